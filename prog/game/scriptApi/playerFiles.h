#pragma once
// The files the game writes for the player (settings, hotkeys, the common save) go only into the
// player's data folder, the save folder. Each is written whole into a temporary file beside its
// target and renamed over it: a refused or cut-short write keeps the old file, and nothing is
// ever written into the game folder instead. Refusals are reported on standard output:
// "varnok: "PATH" not saved: REASON".
#include <util/ost_string.h>
#include <string>

class DataBlock;

// The folder ends with '/'; a relative one ("Saves/") is taken against the current folder. An
// empty folder means none: every save is refused.
void set_player_data_folder(const char *folder);
// Absolute path of the named file in the player's data folder; empty when there is no folder or
// the name does not fit.
String player_file_path(const char *name);
// Writes the text as the named file (its folders under the data folder are made); false when
// the file cannot be written whole and renamed into place.
bool save_player_file(const char *name, const std::string &text);
// The block as text, the same way.
bool save_player_blk(const char *name, const DataBlock &blk);
// Renames the named file of the data folder to NAME.bad (an older one is replaced); false when
// it stays.
bool keep_player_file_aside(const char *name);
