// ZIP writer with hostile variants for reader tests.
#include "zipWriter.h"
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <algorithm>
#include <zlib.h>

// Writes little-endian as ZIP requires and keeps only the low 16 bits of v, so callers may pass
// 32-bit values such as name sizes.
static void put16(std::vector<uint8_t> &out, uint32_t v)
{
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Low half first, giving four bytes in little-endian order.
static void put32(std::vector<uint8_t> &out, uint32_t v)
{
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Copies the bytes and appends the entry. The returned reference lets callers set falsification
// fields, but the next add may reallocate entries and invalidate it.
ZipWriterEntry &ZipWriter::addData(const std::string &name, const void *data, size_t size, uint16_t method)
{
  ZipWriterEntry e;
  e.name = name;
  e.data.assign((const uint8_t *)data, (const uint8_t *)data + size);
  e.method = method;
  entries.push_back(std::move(e));
  return entries.back();
}

ZipWriterEntry &ZipWriter::add(const std::string &name, const std::string &text, uint16_t method)
{
  return addData(name, text.data(), text.size(), method);
}

// A stored, empty entry; the name is kept exactly as given, so any trailing slash must come from
// the caller.
ZipWriterEntry &ZipWriter::addFolder(const std::string &name) { return addData(name, "", 0, 0); }

ZipWriterEntry &ZipWriter::addSymlink(const std::string &name, const std::string &target)
{
  // The link target becomes the entry's stored data, and the mode marks the entry as a link.
  ZipWriterEntry &e = add(name, target, 0);
  e.unixMode = S_IFLNK | 0777;
  return e;
}

ZipWriterEntry &ZipWriter::addFill(const std::string &name, uint64_t size, uint8_t byte)
{
  // Method 8 with empty data; build treats a nonzero fillSize as the sign of a fill entry, so a
  // size of 0 yields an ordinary empty deflated entry.
  ZipWriterEntry &e = addData(name, "", 0, 8);
  e.fillSize = size;
  e.fillByte = byte;
  return e;
}

// The deflated form and CRC-32 of a fill entry, made a piece at a time.
static std::vector<uint8_t> deflate_fill(uint64_t size, uint8_t byte, uint32_t &crc)
{
  // A 1 MiB buffer of the byte is fed again and again, so memory stays bounded whatever the size;
  // output is drained in 64 KiB chunks.
  std::vector<uint8_t> piece(1 << 20, byte), out, chunk(1 << 16);
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  // Negative window bits give raw deflate with no zlib wrapper, the form ZIP stores; Z_RLE suits a
  // run of one byte.
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE);
  uLong c = crc32(0, Z_NULL, 0);
  uint64_t left = size;
  int flush = Z_NO_FLUSH;
  do
  {
    size_t n = left < piece.size() ? (size_t)left : piece.size();
    c = crc32(c, piece.data(), (uInt)n);
    left -= n;
    // Z_FINISH goes with the last piece, and the outer loop runs at least once, so a size of 0
    // still ends the stream.
    flush = left ? Z_NO_FLUSH : Z_FINISH;
    zs.next_in = piece.data();
    zs.avail_in = (uInt)n;
    do
    {
      zs.next_out = chunk.data();
      zs.avail_out = (uInt)chunk.size();
      deflate(&zs, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + chunk.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  crc = (uint32_t)c;
  return out;
}

static std::vector<uint8_t> deflate_raw(const std::vector<uint8_t> &src)
{
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so one Z_FINISH call completes the stream; out is then cut to
  // total_out.
  std::vector<uint8_t> out(deflateBound(&zs, src.size()));
  zs.next_in = (Bytef *)src.data();
  zs.avail_in = (uInt)src.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<uint8_t> ZipWriter::build() const
{
  std::vector<uint8_t> out, cd;
  const ZipWriterEntry *last_fill = nullptr; // fill entries alike share their deflated form
  std::vector<uint8_t> fill_body;
  uint32_t fill_crc = 0;
  for (const ZipWriterEntry &e : entries)
  {
    uint32_t crc = 0;
    std::vector<uint8_t> body;
    if (e.fillSize)
    {
      // Only consecutive fill entries with equal size and byte reuse the cached stream; last_fill
      // points into entries, which build does not change.
      if (!last_fill || last_fill->fillSize != e.fillSize || last_fill->fillByte != e.fillByte)
        fill_body = deflate_fill(e.fillSize, e.fillByte, fill_crc);
      last_fill = &e;
      body = fill_body;
      crc = fill_crc;
    }
    else
    {
      body = e.method == 8 ? deflate_raw(e.data) : e.data;
      crc = (uint32_t)crc32(0, e.data.data(), (uInt)e.data.size());
    }
    // A crcXor of 0 leaves the CRC true; any other value falsifies it in both headers alike.
    crc ^= e.crcXor;
    uint32_t size = e.fillSize ? (uint32_t)e.fillSize : (uint32_t)e.data.size();
    // recordedMethod replaces the method in both headers, while body keeps its real encoding.
    uint16_t method = e.recordedMethod != 0xFFFF ? e.recordedMethod : e.method;
    uint16_t flags = e.extraFlags;
    // The start of the local header, which the central directory points to unless recordedOffset
    // overrides it.
    uint32_t offset = (uint32_t)out.size();

    put32(out, 0x04034b50);
    // Version needed 2.0, then flags, method, time and date, CRC, compressed and uncompressed
    // sizes, name length and a zero extra length.
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, (uint32_t)body.size());
    put32(out, size);
    put16(out, (uint32_t)e.name.size());
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    // The data follows the name directly and no data descriptor is written, so the sizes and CRC
    // must be known here.
    out.insert(out.end(), body.begin(), body.end());

    put32(cd, 0x02014b50);
    // Version-made-by upper byte 3 marks Unix, so readers take unixMode from the high half of the
    // external attributes.
    put16(cd, e.unixMode ? (3 << 8) | 20 : 20);
    put16(cd, 20);
    put16(cd, flags);
    put16(cd, method);
    put16(cd, 0);
    put16(cd, 0x21);
    put32(cd, crc);
    // Size and offset falsifications touch only the central directory; the local header above
    // keeps the real values.
    put32(cd, e.recordedCompSize >= 0 ? (uint32_t)e.recordedCompSize : (uint32_t)body.size());
    put32(cd, e.recordedSize >= 0 ? (uint32_t)e.recordedSize : size);
    put16(cd, (uint32_t)e.name.size());
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, e.unixMode << 16);
    put32(cd, e.recordedOffset >= 0 ? (uint32_t)e.recordedOffset : offset);
    cd.insert(cd.end(), e.name.begin(), e.name.end());
  }
  // The central directory follows all local entries; its offset and size go into the end record.
  uint32_t cd_ofs = (uint32_t)out.size();
  out.insert(out.end(), cd.begin(), cd.end());
  if (zip64Locator)
  {
    // The ZIP64 locator names disk 0, offset 0 and one disk; no ZIP64 end record is written for it
    // to point at.
    put32(out, 0x07064b50);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 1);
  }
  // recordedCount lets the end record claim a count other than the entries written, in both its
  // per-disk and total fields.
  uint32_t count = recordedCount >= 0 ? (uint32_t)recordedCount : (uint32_t)entries.size();
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, (uint32_t)cd.size());
  put32(out, cd_ofs);
  put16(out, (uint32_t)comment.size());
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

bool ZipWriter::write(const char *path) const
{
  std::vector<uint8_t> bytes = build();
  // The whole archive is built in memory first, so a failed fopen leaves nothing written.
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // After a successful open, fclose always runs; success needs both a full write and a clean
  // close.
  return fclose(f) == 0 && ok;
}

static bool collect_files(const std::string &root, const std::string &rel, std::vector<std::string> &names)
{
  // rel is the path below root and is empty at the top, so collected names never start with a
  // slash.
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return false;
  while (dirent *de = readdir(d))
  {
    if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, ".."))
      continue;
    std::string name = rel.empty() ? de->d_name : rel + "/" + de->d_name;
    struct stat st;
    // lstat does not follow links, so links are neither dirs nor regular files and are skipped;
    // entries that cannot be stat'ed are skipped too.
    if (lstat((root + "/" + name).c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
      collect_files(root, name, names);
    else if (S_ISREG(st.st_mode))
      names.push_back(name);
  }
  closedir(d);
  return true;
}

bool zip_pack_folder(const char *folder, const char *archive)
{
  std::vector<std::string> names;
  if (!collect_files(folder, "", names))
    return false;
  // Sorting gives the same archive order for the same tree, whatever order readdir returns.
  std::sort(names.begin(), names.end());
  ZipWriter zip;
  for (const std::string &name : names)
  {
    FILE *f = fopen((std::string(folder) + "/" + name).c_str(), "rb");
    if (!f)
      return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      data.insert(data.end(), buf, buf + n);
    fclose(f);
    zip.addData(name, data.data(), data.size(), 8);
  }
  return zip.write(archive);
}
