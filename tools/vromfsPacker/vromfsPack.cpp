/*
 * Packs a folder tree into one vromfs image. vromfs_pack_subfolders gathers files from the folder,
 * or from the named subfolders, through vromfs_collect_folder. With newest_wins it thins name
 * clashes through keep_newest. vromfs_build_image then lays out the name and file tables,
 * optionally zlib-compresses the body, and the image is written to the output file. A failure
 * returns false, with a message in err when err is non-null.
 */
#include "vromfsPack.h"
#include <map>
#include <stdio.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string.h>
#include <zlib.h>

namespace fs = std::filesystem;

// Only records the message; callers pair it with ", false" in a comma expression so one return
// both reports and fails.
static void fail(std::string *err, const std::string &text)
{
  if (err)
    *err = text;
}

// Writes x little-endian into four bytes that must already exist, which is why build_image sizes
// body before filling its tables.
static void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
  v[at] = uint8_t(x), v[at + 1] = uint8_t(x >> 8), v[at + 2] = uint8_t(x >> 16), v[at + 3] = uint8_t(x >> 24);
}

// Gives the key under which an entry is stored and compared: the path passed through
// normalize_path, then lower-cased byte by byte. Names that differ only in case, or in what
// normalize_path changes, collide.
static std::string stored_name(const std::string &name)
{
  char buf[DF_MAX_PATH];
  snprintf(buf, sizeof(buf), "%s", name.c_str());
  normalize_path(buf);
  for (char *p = buf; *p; p++)
    *p = (char)lower_case_table[(unsigned char)*p];
  return buf;
}

bool vromfs_build_image(std::vector<VromfsPackEntry> entries, bool packed, std::vector<uint8_t> &out, std::string *err)
{
  for (VromfsPackEntry &e : entries)
  {
    // Rejecting names of DF_MAX_PATH bytes or more keeps stored_name's fixed buffer from
    // truncating them.
    if (e.name.size() >= DF_MAX_PATH)
      return fail(err, "name too long: " + e.name), false;
    e.name = stored_name(e.name);
  }
  // The byte-order sort puts equal stored names side by side, so a single pass below finds any
  // duplicate.
  std::sort(entries.begin(), entries.end(),
    [](const VromfsPackEntry &a, const VromfsPackEntry &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  for (size_t i = 1; i < entries.size(); i++)
    if (entries[i].name == entries[i - 1].name)
      return fail(err, "duplicate name: " + entries[i].name), false;

  size_t count = entries.size();
  // Body layout: a header, count 4-byte name offsets, count 8-byte (offset, size) records, then
  // the names, then the data. With count 2: name_tab = H, file_tab = H+8, and the tables end at
  // H+24.
  size_t name_tab = VROMFS_BODY_HEADER_SIZE, file_tab = name_tab + count * 4;
  std::vector<uint8_t> body(file_tab + count * 8);
  // The header gives offset and count for each table, so count appears twice.
  put32(body, 0, uint32_t(name_tab));
  put32(body, 4, uint32_t(count));
  put32(body, 8, uint32_t(file_tab));
  put32(body, 12, uint32_t(count));
  for (size_t i = 0; i < count; i++)
  {
    // Each name slot holds the body offset where its NUL-terminated name starts.
    put32(body, name_tab + i * 4, uint32_t(body.size()));
    body.insert(body.end(), entries[i].name.begin(), entries[i].name.end());
    body.push_back(0);
  }
  for (size_t i = 0; i < count; i++)
  {
    const std::vector<uint8_t> &data = entries[i].data;
    // Each file's data starts on a 16-byte boundary; a size of 37 pads to 48.
    body.resize((body.size() + 15) & ~size_t(15));
    // An empty file gets offset 0 with size 0 instead of a padded position.
    put32(body, file_tab + i * 8, data.empty() ? 0 : uint32_t(body.size()));
    put32(body, file_tab + i * 8 + 4, uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    // Stops once the body passes 0x7FFFFFFF bytes, so the 32-bit offsets stay within 31 bits.
    if (body.size() > 0x7FFFFFFF)
      return fail(err, "image too large"), false;
  }

  std::vector<uint8_t> stored;
  if (packed)
  {
    // compressBound gives the worst-case size; compress2 returns the real size in len, and stored
    // is shrunk to it.
    uLongf len = compressBound(body.size());
    stored.resize(len);
    if (compress2(stored.data(), &len, body.data(), body.size(), Z_BEST_COMPRESSION) != Z_OK)
      return fail(err, "compression failed"), false;
    stored.resize(len);
  }
  // A 16-byte header of magic bytes follows. At offset 8 goes the body size, and at 12 the
  // compressed size, where 0 means the body follows uncompressed.
  out.assign({'V', 'R', 'F', 'S', 0, 0, 'P', 'C', 0, 0, 0, 0, 0, 0, 0, 0});
  put32(out, 8, uint32_t(body.size()));
  put32(out, 12, packed ? uint32_t(stored.size()) : 0);
  const std::vector<uint8_t> &payload = packed ? stored : body;
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

bool vromfs_collect_folder(const char *folder, std::vector<VromfsPackEntry> &entries, std::string *err)
{
  std::error_code ec;
  fs::path root(folder);
  // A path that is missing or not a directory fails before iteration; passing ec keeps
  // is_directory from throwing.
  if (!fs::is_directory(root, ec))
    return fail(err, std::string("not a folder: ") + folder), false;
  // The error_code overloads keep iteration from throwing; a listing error ends the loop and is
  // reported after it.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
  {
    // Only regular files become entries; directories and other kinds are skipped.
    if (!it->is_regular_file(ec))
      continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in)
      return fail(err, "cannot read " + it->path().string()), false;
    VromfsPackEntry e;
    // The name is relative to root with '/' separators, so root/scripts/a.nut becomes
    // scripts/a.nut.
    e.name = it->path().lexically_relative(root).generic_string();
    e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    entries.push_back(std::move(e));
  }
  if (ec)
    return fail(err, "cannot list " + root.string() + ": " + ec.message()), false;
  return true;
}

bool vromfs_pack_folder(const char *folder, const char *out_file, bool packed, std::string *err)
{
  // An empty subfolder list packs the whole folder, with newest_wins off.
  return vromfs_pack_subfolders(folder, {}, out_file, packed, err);
}

// Of the files whose names fall together after normalising and lower-casing, the newest.
static void keep_newest(const char *folder, std::vector<VromfsPackEntry> &entries)
{
  // seen maps each stored name to its index in kept. The first file of a clashing group takes the
  // slot, and later ones may replace it.
  std::map<std::string, size_t> seen;
  std::vector<VromfsPackEntry> kept;
  for (VromfsPackEntry &e : entries)
  {
    auto it = seen.find(stored_name(e.name));
    if (it == seen.end())
    {
      seen[stored_name(e.name)] = kept.size();
      kept.push_back(std::move(e));
      continue;
    }
    VromfsPackEntry &other = kept[it->second];
    std::error_code ec1, ec2;
    // Only a strictly newer time replaces the kept file, so on equal times the file met first
    // stays.
    bool newer = fs::last_write_time(fs::path(folder) / e.name, ec1) > fs::last_write_time(fs::path(folder) / other.name, ec2);
    fprintf(stderr, "vromfs_packer: %s and %s fall together; packing %s\n", other.name.c_str(), e.name.c_str(),
      (newer ? e : other).name.c_str());
    if (newer)
      other = std::move(e);
  }
  // Leaves one entry per stored name, so vromfs_build_image finds no duplicates.
  entries = std::move(kept);
}

bool vromfs_pack_subfolders(const char *folder, const std::vector<std::string> &subfolders, const char *out_file,
  bool packed, std::string *err, bool newest_wins)
{
  std::vector<VromfsPackEntry> entries;
  std::vector<uint8_t> image;
  // Without subfolders the whole folder is collected; with them, files directly in folder are
  // never listed.
  if (subfolders.empty() && !vromfs_collect_folder(folder, entries, err))
    return false;
  for (const std::string &sub : subfolders)
  {
    std::vector<VromfsPackEntry> part;
    // A missing subfolder fails the whole pack, because collect_folder rejects non-directories.
    if (!vromfs_collect_folder((fs::path(folder) / sub).string().c_str(), part, err))
      return false;
    for (VromfsPackEntry &e : part)
    {
      // The prefix restores the path relative to folder: subfolder scripts and file a.nut give
      // scripts/a.nut.
      e.name = sub + "/" + e.name;
      entries.push_back(std::move(e));
    }
  }
  if (newest_wins)
    keep_newest(folder, entries);
  if (!vromfs_build_image(std::move(entries), packed, image, err))
    return false;
  // The file is opened only after the image is built, so a failed build leaves any existing output
  // untouched.
  std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
  out.write((const char *)image.data(), image.size());
  // The stream state covers both a failed open and a failed write.
  if (!out)
    return fail(err, std::string("cannot write ") + out_file), false;
  return true;
}
