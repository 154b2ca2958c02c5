#pragma once
// Files written whole, for every program and stand-in that keeps a file of its own (the player's
// files, the launcher's copy of the game settings, the registry, the window directory, the
// games list). The data goes into a temporary file in the target's folder, reaches the disk and
// is renamed over the target: a reader sees the old file or the new one, never a part of either.
//
// Temporary files are named "<target>.tmp-XXXXXX" (six letters or digits) and are locked
// (flock) by their writer from the moment they have a name; where the file system allows it they
// get the name only once written. A killed writer can leave one behind, unlocked:
// remove_stale_write_temps clears those, and nothing else.
#include <string>
#include <stddef.h>

// 0, or the errno of the step that failed; then the old file is kept and no temporary file is
// left. The folder must exist. mode is the new file's (before the umask).
int write_file_whole(const char *path, const void *data, size_t size, unsigned mode = 0644);
// Whether a file name (without folders) has the temporary files' form.
bool is_write_temp_name(const char *name);
// Removes the temporary files no living writer holds, in folder and its subfolders; links inside
// are neither followed nor removed. Answers how many went.
int remove_stale_write_temps(const char *folder);

// The user's own data folder for a program: "<local application data>/<word>/" (see
// SHGetFolderPathA), made when missing if make is set (only its last level; one that cannot be
// made is still answered, so that writes into it are refused rather than sent elsewhere); empty
// when it cannot be named.
std::string user_data_folder(const char *word, bool make = true);
