/*
 * Turns a VRFS image, held in memory or read from a file, into a VromfsImage and finds files in it
 * by name. Both loaders check the fixed header, then copy or zlib-inflate the body and pass it to
 * wrap_checked_body, which checks every directory offset against the body size before building the
 * name pointers. mount_vromfs picks the image vromfs_find_file searches, without taking or freeing
 * either image.
 */
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <memory/ost_mem.h>
#include <util/ost_nameMap.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

// Image searched by vromfs_find_file; while null, every lookup finds nothing.
VromfsImage *mounted_vromfs = nullptr;

// Builds a little-endian 32-bit value byte by byte, so any alignment and host byte order work:
// bytes 01 02 00 00 give 513.
static int rd32(const void *p)
{
  const unsigned char *b = (const unsigned char *)p;
  return int(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// The sum is 64-bit, so a large offset plus length cannot wrap past the check.
static bool range_inside(int64_t ofs, int64_t len, int64_t size) { return ofs >= 0 && len >= 0 && ofs + len <= size; }

// Checks that count 4-byte entries lie inside base and each holds an offset in [0, base_size);
// with ptrs null it only checks. Returns 0 for an empty table, -1 on a bad entry, else count;
// count 3 at ofs 16 needs base_size of at least 28.
int relocate_ptr_table(const PatchablePtrTable &tab, const char *base, int base_size, const char **ptrs)
{
  if (tab.count == 0)
    return 0;
  if (tab.count < 0 || !range_inside(tab.ofs, int64_t(tab.count) * 4, base_size))
    return -1;
  for (int i = 0; i < tab.count; i++)
  {
    int ofs = rd32(base + tab.ofs + i * 4);
    if (ofs < 0 || ofs >= base_size)
      return -1;
    if (ptrs)
      ptrs[i] = base + ofs;
  }
  return tab.count;
}

// Takes ownership of body (from global_allocator) when it answers an image.
static VromfsImage *wrap_checked_body(char *body, int body_size)
{
  if (body_size < VROMFS_BODY_HEADER_SIZE)
    return nullptr;
  // The body opens with four 32-bit fields: name table offset and count, then file table offset
  // and count.
  PatchablePtrTable names = {rd32(body), rd32(body + 4)};
  int file_ofs = rd32(body + 8), file_count = rd32(body + 12);
  // Names and file entries pair up by index, so the two counts must match.
  if (names.count != file_count || relocate_ptr_table(names, body, body_size, nullptr) < 0)
    return nullptr;
  // Each file entry is 8 bytes: data offset, then size.
  if (file_count && !range_inside(file_ofs, int64_t(file_count) * 8, body_size))
    return nullptr;
  for (int i = 0; i < names.count; i++)
  {
    int name_ofs = rd32(body + names.ofs + i * 4);
    // name_ofs already lies inside the body; requiring a zero before the end keeps each name
    // string inside it too.
    if (!memchr(body + name_ofs, 0, body_size - name_ofs))
      return nullptr;
    int data_ofs = rd32(body + file_ofs + i * 8), size = rd32(body + file_ofs + i * 8 + 4);
    // A zero-size file skips the range check, so its offset goes unchecked.
    if (size < 0 || (size && !range_inside(data_ofs, size, body_size)))
      return nullptr;
  }
  VromfsImage *img = (VromfsImage *)global_allocator->alloc(sizeof(VromfsImage));
  img->body = body;
  img->bodySize = body_size;
  img->count = names.count;
  img->names = (const char **)global_allocator->alloc(sizeof(char *) * (names.count + 1));
  relocate_ptr_table(names, body, body_size, img->names);
  img->fileTableOfs = file_ofs;
  return img;
}

struct VromfsHeader
{
  int bodySize, packedSize;
};

// Null when the header is sound and its sizes fit the bytes that follow it, else what is wrong.
static const char *check_header(const unsigned char *hdr, int64_t bytes_after_header, VromfsHeader &h)
{
  static const unsigned char magic[8] = {'V', 'R', 'F', 'S', 0, 0, 'P', 'C'};
  if (memcmp(hdr, magic, 8) != 0)
    return "not a VRFS image";
  h.bodySize = rd32(hdr + 8);
  h.packedSize = rd32(hdr + 12);
  if (h.bodySize < VROMFS_BODY_HEADER_SIZE || h.packedSize < 0)
    return "a bad header";
  // A packed image needs packedSize bytes after the header, an unpacked one bodySize.
  if ((h.packedSize ? h.packedSize : h.bodySize) > bytes_after_header)
    return "truncated";
  // zlib cannot inflate beyond about 1032:1; a larger claimed body is a broken header
  if (h.packedSize && int64_t(h.bodySize) > int64_t(h.packedSize) * 1032 + 1024)
    return "a bad header";
  return nullptr;
}

static char *inflate_body(const char *packed, const VromfsHeader &h)
{
  void *body = nullptr;
  global_allocator->allocAligned(h.bodySize, 16, &body);
  uLongf dest_len = h.bodySize;
  // Output shorter than bodySize is rejected just like a zlib error.
  if (uncompress((Bytef *)body, &dest_len, (const Bytef *)packed, h.packedSize) != Z_OK || dest_len != uLongf(h.bodySize))
  {
    global_allocator->free(body);
    return nullptr;
  }
  return (char *)body;
}

VromfsImage *load_vromfs_from_mem(const void *file_data, int file_size)
{
  const char *src = (const char *)file_data;
  VromfsHeader h;
  if (!src || file_size < VROMFS_HEADER_SIZE ||
      check_header((const unsigned char *)src, file_size - VROMFS_HEADER_SIZE, h))
    return nullptr;
  char *body;
  if (h.packedSize)
    body = inflate_body(src + VROMFS_HEADER_SIZE, h);
  else
  {
    void *mem = nullptr;
    body = (char *)global_allocator->allocAligned(h.bodySize, 16, &mem);
    memcpy(body, src + VROMFS_HEADER_SIZE, h.bodySize);
  }
  if (!body)
    return nullptr;
  VromfsImage *img = wrap_checked_body(body, h.bodySize);
  if (!img)
    global_allocator->free(body);
  return img;
}

VromfsImage *load_vromfs_file(const char *name, const char **why)
{
  const char *ignored;
  // reason aliases *why when given, else a local, so later steps can set it unconditionally.
  const char *&reason = why ? *why : ignored;
  reason = nullptr;
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
  {
    struct stat st;
    // A missing path leaves reason null; one that exists but cannot be opened is told apart as a
    // folder or not.
    if (stat(name, &st) == 0)
      reason = S_ISDIR(st.st_mode) ? "a folder" : "unreadable";
    return nullptr;
  }
  unsigned char hdr[VROMFS_HEADER_SIZE];
  VromfsHeader h;
  int file_size = file_length(fp);
  reason = file_read(fp, hdr, sizeof(hdr)) != (int)sizeof(hdr)
    ? "truncated"
    : check_header(hdr, int64_t(file_size) - VROMFS_HEADER_SIZE, h);
  if (reason)
  {
    file_close(fp);
    return nullptr;
  }

  char *body = nullptr;
  if (h.packedSize)
  {
    char *packed = (char *)global_allocator->alloc(h.packedSize);
    bool read_ok = file_read(fp, packed, h.packedSize) == h.packedSize;
    file_close(fp);
    if (read_ok)
      body = inflate_body(packed, h);
    global_allocator->free(packed);
    // A short read is reported ahead of an inflate failure; success leaves reason null.
    reason = !read_ok ? "truncated" : !body ? "its packed body does not inflate" : nullptr;
  }
  else
  {
    void *mem = nullptr;
    global_allocator->allocAligned(h.bodySize, 16, &mem);
    bool read_ok = file_read(fp, mem, h.bodySize) == h.bodySize;
    file_close(fp);
    if (read_ok)
      body = (char *)mem;
    else
      global_allocator->free(mem);
    reason = !read_ok ? "truncated" : nullptr;
  }
  if (!body)
    return nullptr;
  VromfsImage *img = wrap_checked_body(body, h.bodySize);
  // wrap_checked_body owns the body only on success, so it is freed here otherwise.
  if (!img)
  {
    global_allocator->free(body);
    reason = "a bad directory";
  }
  return img;
}

void free_vromfs_image(VromfsImage *img)
{
  if (!img)
    return;
  global_allocator->free(img->body);
  global_allocator->free(img->names);
  global_allocator->free(img);
}

VromfsImage *mount_vromfs(VromfsImage *img)
{
  // Returns the image mounted before; neither image is freed.
  VromfsImage *prev = mounted_vromfs;
  mounted_vromfs = img;
  return prev;
}

// out_size must not be null; it stays 0 unless data is returned.
const char *vromfs_find_file_in(const VromfsImage *img, const char *name, int *out_size)
{
  *out_size = 0;
  if (!img || !name)
    return nullptr;
  char key[DF_MAX_PATH];
  strncpy(key, name, DF_MAX_PATH - 1);
  key[DF_MAX_PATH - 1] = 0;
  // The name is cut to DF_MAX_PATH-1 chars, normalized and lowered byte by byte, so it matches
  // only names stored in that same form.
  normalize_path(key);
  for (unsigned char *p = (unsigned char *)key; *p; p++)
    *p = lower_case_table[*p];
  int found = sorted_name_list_find(img->names, img->count, key);
  if (found < 0)
    return nullptr;
  const char *data = img->data(found);
  if (data)
    *out_size = img->size(found);
  return data;
}

const char *vromfs_find_file(const char *name, int *out_size) { return vromfs_find_file_in(mounted_vromfs, name, out_size); }
