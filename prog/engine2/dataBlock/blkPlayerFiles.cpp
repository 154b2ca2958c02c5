// The player's blk files: loaded from the data folder, or the shipped copy when the player's own
// does not load, and saved whole into the data folder.
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_playerFiles.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static bool load_valid_blk(DataBlock &blk, const char *name)
{
  if (blk.load(name) && blk.isValid())
    return true;
  blk.reset();
  return false;
}

static String full_path(const char *path)
{
  char full[PATH_MAX];
  return realpath(path, full) ? String(full) : String(path);
}

// kept: the path the file was moved to, empty when it stays.
static void report_corrupt_file(const char *path, const char *what, const char *instead, const String &kept)
{
  String full = full_path(path);
  if (!kept.empty())
    printf("varnok: the %s \"%s\" is corrupt: kept as \"%s\"; %s\n", what, full.str(), full_path(kept.str()).str(),
      instead);
  else
    printf("varnok: the %s \"%s\" is corrupt; %s\n", what, full.str(), instead);
  fflush(stdout);
}

bool load_player_blk(DataBlock &blk, const char *name, const char *what, const char *instead, String *loaded_from)
{
  BlkReportsOff quiet(BlkReportsOff::BAD | BlkReportsOff::SYNTAX);
  blk.reset();
  String own = player_file_path(name);
  if (!own.empty() && access(own.str(), F_OK) == 0)
  {
    if (load_valid_blk(blk, own.str()))
    {
      if (loaded_from)
        *loaded_from = full_path(own.str());
      return true;
    }
    String kept = keep_player_file_aside(name);
    report_corrupt_file(own.str(), what, instead, kept);
    // The search paths would find the same file again.
    if (kept.empty())
      return false;
  }
  if (!file_exists(name))
    return false;
  const char *found = find_in_base_paths(name);
  String path(found ? found : name);
  if (load_valid_blk(blk, name))
  {
    if (loaded_from)
      *loaded_from = full_path(path.str());
    return true;
  }
  report_corrupt_file(path.str(), what, instead, String());
  return false;
}

bool save_player_blk(const char *name, const DataBlock &blk) { return save_player_file(name, blk_text(blk)); }
