#pragma once
#include <stdint.h>

// The packed read-only file image "ob.vromfs.bin".
//
// File: "VRFS", 00 00 'P' 'C', int32 body size, int32 packed size (0: stored), then the
// body, zlib-packed or stored. Body: int32 name-table offset, int32 name count, int32
// file-table offset, int32 file count; the name table holds int32 offsets of normalised,
// lower-case, zero-terminated names sorted by strcmp; the file table holds (int32 data
// offset, int32 size) records in name order. Offsets count from the body's first byte.

enum
{
  VROMFS_HEADER_SIZE = 16,
  VROMFS_BODY_HEADER_SIZE = 16,
};

// A loaded image. The names are a sorted name list (sorted_name_list_find, ost_nameMap.h) of
// pointers into the body; the file table keeps its 32-bit offsets, which the loader checks and
// the accessors resolve into pointers.
struct VromfsImage
{
  char *body;
  int bodySize;
  int count;
  const char **names;
  int fileTableOfs;

  const char *name(int i) const { return names[i]; }
  int size(int i) const { return rd32(fileTableOfs + i * 8 + 4); }
  // Null for a file of size 0: such files are never served from the image.
  const char *data(int i) const { return size(i) ? body + rd32(fileTableOfs + i * 8) : nullptr; }

  int rd32(int ofs) const
  {
    const unsigned char *p = (const unsigned char *)body + ofs;
    return int(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
};

// Reads, inflates and checks the image; null when it is missing or broken. why (when given) gets
// what is wrong with a broken one ("not a VRFS image", "a bad header", "truncated", "its packed body
// does not inflate", "a bad directory", "a folder", "unreadable"), null for a missing one.
VromfsImage *load_vromfs_file(const char *name = "ob.vromfs.bin", const char **why = nullptr);
// Checks and wraps an image file already in memory; null when broken.
VromfsImage *load_vromfs_from_mem(const void *file_data, int file_size);
void free_vromfs_image(VromfsImage *img);

// The mounted image (null until start-up mounts one). Mounting answers the image it
// replaces; the game mounts once and never replaces it.
extern VromfsImage *mounted_vromfs;
VromfsImage *mount_vromfs(VromfsImage *img);

// Looks the name up (normalised and lower-cased) in the mounted image; a miss, or a file
// of size 0, gives a null data pointer and size 0.
const char *vromfs_find_file(const char *name, int *out_size);
const char *vromfs_find_file_in(const VromfsImage *img, const char *name, int *out_size);

// A stored table: 32-bit offset of its first entry and its entry count; each entry is
// a 32-bit offset. Both count from the same base.
struct PatchablePtrTable
{
  int32_t ofs;
  int32_t count;
};

// Resolves the table against base[0..base_size): ptrs receives the count entries as
// pointers. Answers the count, or -1 when the table or an entry lies outside (an entry
// must leave at least one byte behind it).
int relocate_ptr_table(const PatchablePtrTable &tab, const char *base, int base_size, const char **ptrs);
