#pragma once
// The files a program writes for the player (settings, hotkeys, saves, the console history, the
// GUI scripts' shortcut files) go only into the player's data folder. Each is written whole
// (write_file_whole, ost_win32_fileSave.h): a refused or cut-short write keeps the old file, and
// nothing is ever written into the game folder or another search path instead. Refusals are
// reported on standard output: "varnok: "PATH" not saved: REASON".
#include <util/ost_string.h>
#include <string>

// The folder ends with '/'; a relative one ("Saves/") is taken against the current folder. An
// empty folder means none: every save is refused.
void set_player_data_folder(const char *folder);
// Absolute path of the named file in the player's data folder; empty when there is no folder or
// the name does not fit (or climbs out with "..").
String player_file_path(const char *name);
// Writes the text as the named file (its folders under the data folder are made); false when
// the file cannot be written whole and renamed into place.
bool save_player_file(const char *name, const std::string &text);
// Renames the named file of the data folder to NAME.bad, or NAME.bad.1, NAME.bad.2... when that is
// taken (a kept copy is never replaced); answers the new path, empty when the file stays.
String keep_player_file_aside(const char *name);
// save_player_blk (the block as text, the same way) is the data block's: ost_dataBlock.h.
