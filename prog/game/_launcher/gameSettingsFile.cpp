// The game's "settings.blk" for the launcher's Settings page: read as the game reads it, written
// whole to the player's copy.
#include "gameSettingsFile.h"
#include "launcherLog.h"
#include "launcherUtils.h"
#include "scriptDispatch.h"
#include "scriptFunctions.h"
#include <ioSys/ost_dataBlock.h>
#include <util/ost_videoMode.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_fileSave.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char GAME_FOLDER_WORD[] = "Varnok", SETTINGS_FILE[] = "settings.blk";

enum class Loaded
{
  NONE,
  OK,
  BROKEN,
};

Loaded load_file(const std::string &path, DataBlock &blk)
{
  if (access(path.c_str(), F_OK) != 0)
    return Loaded::NONE;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == 0)
    return Loaded::OK; // an empty file is an empty block
  return load_blk_file(path.c_str(), blk) ? Loaded::OK : Loaded::BROKEN;
}

// The settings as the game reads them: the player's copy, else the game folder's. False when
// the player's copy exists but does not parse (it is then left alone).
bool load_game_settings(const char *game_folder, DataBlock &blk)
{
  std::string player = player_game_settings_path();
  Loaded l = player.empty() ? Loaded::NONE : load_file(player, blk);
  if (l == Loaded::BROKEN)
  {
    launcher_log("not changing %s: it does not parse", player.c_str());
    return false;
  }
  if (l == Loaded::NONE && game_folder && *game_folder)
  {
    blk.reset();
    if (load_file(make_path(game_folder, SETTINGS_FILE).str(), blk) == Loaded::BROKEN)
      blk.reset();
  }
  return true;
}

bool save_game_settings(const DataBlock &blk)
{
  std::string folder = player_game_data_folder(true);
  if (folder.empty())
    return false;
  std::string path = folder + SETTINGS_FILE;
  if (int err = save_blk_text_whole(blk, path.c_str()))
  {
    launcher_log("couldn't write %s: %s", path.c_str(), strerror(err));
    return false;
  }
  return true;
}

// The block a key path names and the key's name in it; null when a block is missing and not made.
DataBlock *key_block(DataBlock &root, const char *key_path, std::string &key, bool make)
{
  DataBlock *b = &root;
  std::string path = key_path ? key_path : "";
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
  {
    std::string name = path.substr(start, slash - start);
    b = make ? b->addBlock(name.c_str()) : b->getBlockByName(name.c_str());
    if (!b)
      return nullptr;
  }
  key = path.substr(start);
  return b;
}
} // namespace

std::string player_game_data_folder(bool make) { return user_data_folder(GAME_FOLDER_WORD, make); }

void remove_killed_game_saves() { remove_stale_write_temps(player_game_data_folder(false).c_str()); }

std::string player_game_settings_path()
{
  std::string folder = player_game_data_folder(false);
  return folder.empty() ? folder : folder + SETTINGS_FILE;
}

const char *getGameSettingStr(const char *game_folder, const char *key_path, const char *def)
{
  DataBlock blk;
  std::string key;
  load_game_settings(game_folder, blk);
  DataBlock *b = key_block(blk, key_path, key, false);
  const char *value = b ? b->getStr(key.c_str(), def) : def;
  // The page's mode list spells a mode as "1280 x 720"; the shipped settings "1280x720".
  char spelled[64];
  if (b && (key == "resolution" || key == "testResolution") && b->findParam(key.c_str()) >= 0)
    value = video_resolution_spelling(value, spelled, sizeof(spelled));
  shared_result_string = value;
  return shared_result_string.str();
}

bool getGameSettingBool(const char *game_folder, const char *key_path, bool def)
{
  DataBlock blk;
  std::string key;
  load_game_settings(game_folder, blk);
  DataBlock *b = key_block(blk, key_path, key, false);
  return b ? b->getBool(key.c_str(), def) : def;
}

bool setGameVideoMode(const char *game_folder, const char *resolution, bool windowed)
{
  DataBlock blk;
  if (!resolution || !*resolution || !load_game_settings(game_folder, blk))
    return false;
  DataBlock *video = blk.addBlock("video");
  bool stored = same_video_resolution(video->getStr("resolution", ""), resolution) &&
                video->getBool("windowed", false) == windowed;
  // The stored mode chosen again with no test pending: nothing to write.
  if (stored && video->findParam("testResolution") < 0 && video->findParam("testWindowed") < 0)
    return true;
  video->removeParam("testResolution");
  video->removeParam("testWindowed");
  if (!stored)
  {
    video->setStr("testResolution", resolution);
    video->setBool("testWindowed", windowed);
  }
  return save_game_settings(blk);
}

bool setGameLanguage(const char *game_folder, const char *language)
{
  DataBlock blk;
  if (!language || !*language || !load_game_settings(game_folder, blk))
    return false;
  blk.setStr("language", language);
  return save_game_settings(blk);
}

void register_game_settings_functions()
{
  register_script_function(getGameSettingStr, "getGameSettingStr");
  register_script_function(getGameSettingBool, "getGameSettingBool");
  register_script_function(setGameVideoMode, "setGameVideoMode");
  register_script_function(setGameLanguage, "setGameLanguage");
}
