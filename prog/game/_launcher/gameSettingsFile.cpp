// The game's "settings.blk" for the launcher's Settings page: read as the game reads it, written
// to the player's copy through a temporary file and a rename.
#include "gameSettingsFile.h"
#include "launcherLog.h"
#include "launcherUtils.h"
#include "scriptDispatch.h"
#include "scriptFunctions.h"
#include <ioSys/ost_dataBlock.h>
#include <util/ost_videoMode.h>
#include <win32/ost_win32_process.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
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
  std::string path = player_game_settings_path();
  if (path.empty())
    return false;
  std::string folder = path.substr(0, path.rfind('/'));
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
  {
    launcher_log("couldn't make %s: %s", folder.c_str(), strerror(errno));
    return false;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
  {
    launcher_log("couldn't write %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  close(fd);
  bool ok = blk.saveToTextFile(temp.c_str());
  if (ok)
  {
    fd = open(temp.c_str(), O_RDONLY);
    ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
      close(fd);
  }
  chmod(temp.c_str(), 0644);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0)
  {
    launcher_log("couldn't write %s: %s", path.c_str(), strerror(errno));
    unlink(temp.c_str());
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

std::string player_game_settings_path()
{
  char local[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local) != S_OK || !*local)
    return std::string();
  std::string path = local;
  if (path.back() != '/')
    path += "/";
  return path + GAME_FOLDER_WORD + "/" + SETTINGS_FILE;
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
