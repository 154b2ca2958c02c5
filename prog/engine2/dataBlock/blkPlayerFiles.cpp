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

static void report_corrupt_file(const char *path, const char *what, const char *instead, bool kept_aside)
{
  char full[PATH_MAX];
  if (!realpath(path, full))
    snprintf(full, sizeof(full), "%s", path);
  if (kept_aside)
    printf("varnok: the %s \"%s\" is corrupt: kept as \"%s.bad\"; %s\n", what, full, full, instead);
  else
    printf("varnok: the %s \"%s\" is corrupt; %s\n", what, full, instead);
  fflush(stdout);
}

bool load_player_blk(DataBlock &blk, const char *name, const char *what, const char *instead)
{
  BlkReportsOff quiet(BlkReportsOff::BAD | BlkReportsOff::SYNTAX | BlkReportsOff::TORN);
  blk.reset();
  String own = player_file_path(name);
  if (!own.empty() && access(own.str(), F_OK) == 0)
  {
    if (load_valid_blk(blk, own.str()))
      return true;
    bool kept_aside = keep_player_file_aside(name);
    report_corrupt_file(own.str(), what, instead, kept_aside);
    // The search paths would find the same file again.
    if (!kept_aside)
      return false;
  }
  if (!file_exists(name))
    return false;
  if (load_valid_blk(blk, name))
    return true;
  const char *found = find_in_base_paths(name);
  report_corrupt_file(found ? found : name, what, instead, false);
  return false;
}

bool save_player_blk(const char *name, const DataBlock &blk) { return save_player_file(name, blk_text(blk)); }
