#pragma once
// The folder game scripts keep their save games in: the script table saveload with
// getSaveLoadPath(name), which creates and answers "<local application data>/<name>" (the XDG
// data home here), or "Saves" in the current folder when there is no data home. The first
// accepted call decides the folder for the rest of the run; later names are ignored.

// Creates the root table saveload and binds getSaveLoadPath into it.
void bind_saveload();
// The native behind getSaveLoadPath: the folder path, or null (the call then fails with
// "Incorrect function argument" and nothing is cached) for a name that is empty, holds a "/"
// or "\" or is "." or "..", which would leave the data home.
const char *get_save_load_path(const char *name);
// Forgets the decided folder, so that a test can decide it again.
void forget_save_load_path();
