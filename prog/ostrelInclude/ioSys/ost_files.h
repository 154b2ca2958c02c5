#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The file layer: files opened by name along the base path list, names held in the
// mounted packed image served from memory, paths, case tables and folder search.

// Engine file handle: 0 is no file, an even value a C library file, an odd value a
// read-only file served from the packed image. Handles index a process-wide table so
// that they stay 32 bits wide; the value 1 alone is never a file, and a closed handle
// stays invalid after its slot is reused.
typedef uint32_t file_ptr_t;

enum
{
  DF_READ = 1,
  DF_WRITE = 2,
  DF_RDWR = 3,
  DF_CREATE = 4,
  DF_APPEND = 8,
};

enum
{
  DF_MAX_BASE_PATH = 16,
  DF_MAX_PATH = 260, // path limit, terminator included
};

// Caller-owned base path pointers, filled from the front; the first null ends the list.
extern const char *df_base_path[DF_MAX_BASE_PATH];

// A name with a colon (a drive) or, on this platform, a leading '/' is absolute and
// opened directly. Names reach the C library with '\' turned into '/'.
file_ptr_t file_open(const char *name, int flags);
const char *file_open_mode_string(int flags); // "rb", "wb", "r+b", "w+b", "ab" or "a+b"
int file_close(file_ptr_t fp);
int file_read(file_ptr_t fp, void *buf, int size);
int file_printf(file_ptr_t fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int file_length(file_ptr_t fp);

// Stream helpers over a handle. In-memory files take no writes (0 written) and seek
// only inside 0..size; failures answer -1.
int file_write(file_ptr_t fp, const void *buf, int size);
int file_tell(file_ptr_t fp);
int file_seek_to(file_ptr_t fp, int pos);
int file_seek_rel(file_ptr_t fp, int delta);
int file_seek_to_end(file_ptr_t fp, int ofs);
bool file_is_in_memory(file_ptr_t fp);
FILE *file_stdio(file_ptr_t fp); // the C library file of a disk handle, else null

bool file_exists(const char *name);
// Path of the first base path's file or folder of that name, for readers that need a
// disk file (the packed image is not consulted); the text stays valid until the same
// thread calls again.
const char *find_in_base_paths(const char *name);
// Absolute path a new version of the file is written to: under the first base path whose folder
// exists, where reads look first. Base paths that do not exist are passed over; one that exists
// but refuses the write is the caller's failure, never a reason to write further down, where the
// older file would hide the new one. Null when no base path exists or the name does not fit;
// the text stays valid until the same thread calls again.
const char *base_path_for_writing(const char *name);
bool file_delete(const char *name);
bool add_base_path(const char *path);
void clear_base_paths();

// Launcher operations.
bool path_exists(const char *name);
bool folder_create(const char *folder);
bool folder_delete(const char *folder);
bool create_file_folders(const char *file_path);

// Paths.
void normalize_path(char *path);
bool paths_equal(const char *a, const char *b);
char *get_file_folder(const char *src, char *dest); // dest holds DF_MAX_PATH chars
const char *get_file_ext(const char *path);

// Case tables for single-byte text. This platform fills them with the Windows-1252
// mapping: a-z, the accented letters E0-FE (but F7) with C0-DE (but D7), and the pairs
// 9A/8A, 9C/8C, 9E/8E, FF/9F; every other byte maps to itself.
extern unsigned char upper_case_table[256];
extern unsigned char lower_case_table[256];
void init_case_tables();
int stricmp_ci(const char *a, const char *b);
int strnicmp_ci(const char *a, const char *b, int n);

bool find_loaded_module(const char *path, void **base_addr, size_t *size);

// Folder search over every base path in turn.
enum
{
  DA_READONLY = 0x01,
  DA_HIDDEN = 0x02,
  DA_SYSTEM = 0x04,
  DA_SUBDIR = 0x10,
};

struct FindFileData
{
  int basePathIdx; // -1 before the first hit
  int flags;       // DA_SUBDIR: folders are wanted
  char mask[232];
  void *search; // state of the folder being read
  char name[DF_MAX_PATH];
  int size;
  int attr;
};

bool find_first_file(const char *mask, int flags, FindFileData *fd);
bool find_next_file(FindFileData *fd);
void find_close(FindFileData *fd);
