#pragma once
#include <generic/ost_tab.h>
#include <util/ost_string.h>

class DataBlock;

// Path, file and text helpers of the launcher. Paths use '/' or '\' as separators; relative
// names resolve through the engine file layer's base paths (in the launcher only the empty
// one, so against the current folder). All report failure through their result.

// Joins a folder and a name: an absolute name or an empty folder gives the name alone; the
// result is normalized and gets "./" in front when it holds no separator. An empty name gives
// the folder with one trailing separator (unchanged when it has one).
String make_path(const char *folder, const char *name);
// A letter followed by ':', two leading '\', or a leading '/'.
bool is_absolute_path(const char *path);
// Splits at the last '/', '\' or ':': folder part without it (a zero-terminated text, empty
// when there is none) and the name after it.
void split_path(const char *path, Tab<char> &folder, String &name);
// The last path element without its last extension.
String file_name_without_ext(const char *path);
// Normalizes the path and cuts it after its last '/'; empty without one.
void path_folder(String &path);

// The launcher's path order: letters without regard to case, '/' equal to '\', one trailing
// separator ignored. A missing text sorts first.
struct PathCompare
{
  static int compare(const char *a, const char *b);
};

// Copies the source (found through the base paths) to the destination. False when the
// destination exists and overwrite is off, when both name the same file, or when any read or
// write fails; a failed copy leaves no destination behind.
bool copy_file(const char *src, const char *dest, bool overwrite);
// The whole file into the array (false for a missing or empty file or a short read).
bool read_whole_file(const char *path, Tab<char> &data);
// The same with a terminating zero added.
bool read_text_file(const char *path, Tab<char> &text);
// A DataBlock file (text or binary) read as above, at any path length: false for a missing or
// empty file or one that does not parse.
bool load_blk_file(const char *path, DataBlock &blk);
// Deletes the folder with everything below it, at any depth the system allows; symbolic links
// are removed, never followed. An entry that cannot go is logged and the walk goes on. True
// when the folder itself was removed.
bool delete_folder_tree(const char *path);

// UTF-16 to the system code page (the locale's character set) and back. Characters the
// target cannot hold become '?' (U+FFFD for undecodable bytes). The targets are sized to the
// converted text, zero-terminated; ansi_to_wide answers the UTF-16 units written.
void wide_to_ansi(const char16_t *text, Tab<char> &out);
int ansi_to_wide(const char *text, Tab<char16_t> &out);
