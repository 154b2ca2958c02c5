#pragma once
#include <ioSys/ost_files.h>
#include <stdio.h>

// Shared by the file layer's sources; not part of the public interface.

// True for a name that skips the base paths: one with a drive colon or a leading '/'.
bool is_absolute_name(const char *name);

// Base path followed by name into dest (DF_MAX_PATH chars); false when it does not fit.
bool compose_base_name(char *dest, const char *base, const char *name);

// Drops a leading "./" or ".\".
const char *skip_dot_slash(const char *name);

// C library calls on engine names, made on their native paths (below); a name that
// misses on disk is matched once more letter-case-blind, component by component, as
// the original platform's file system does.
FILE *os_fopen(const char *name, const char *mode);
bool os_access_read(const char *name);
bool os_exists(const char *name);
bool os_is_folder(const char *name); // "" is the current folder
bool os_remove(const char *name);
bool os_rmdir(const char *name);
bool os_mkdir(const char *name); // true also when the folder already exists

// Rewrites path (DF_MAX_PATH chars, '/' separated) to the letter case found on disk.
// With allow_missing_last the last component may be absent. False when nothing matches.
bool os_resolve_case(char *path, bool allow_missing_last);
// Copy with '\' turned into '/' and "." and ".." resolved by text (normalize_path).
void os_native_path(char *dest, const char *src);
