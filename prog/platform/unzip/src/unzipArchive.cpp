// ZIP reader: end record and central directory, local headers, stored and deflated data.
#include <unzip/ost_unzip.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// Signatures and fixed record sizes of the ZIP format. MAX_DEFLATE_RATIO bounds the size an entry
// may claim relative to its compressed size. IO_CHUNK, 256 KiB, is the block size for file reads
// and writes.
enum : uint32_t
{
  SIG_LOCAL = 0x04034b50,
  SIG_CENTRAL = 0x02014b50,
  SIG_END = 0x06054b50,
  SIG_ZIP64_LOCATOR = 0x07064b50,
  END_SIZE = 22,
  CENTRAL_SIZE = 46,
  LOCAL_SIZE = 30,
  MAX_COMMENT = 0xFFFF,
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
  // Deflate cannot expand data more than about 1032 times.
  MAX_DEFLATE_RATIO = 1040,
  IO_CHUNK = 256 << 10,
};

// Reads little-endian values byte by byte, so neither host byte order nor alignment matters.
static uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
static uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A value outside the enum falls through the switch to the generic text.
const char *unzip_result_text(UnzipResult r)
{
  switch (r)
  {
    case UNZ_OK: return "ok";
    case UNZ_ERR_OPEN: return "cannot read the archive";
    case UNZ_ERR_FORMAT: return "not a ZIP archive or a broken central directory";
    case UNZ_ERR_ZIP64: return "ZIP64 is not supported";
    case UNZ_ERR_ENCRYPTED: return "encrypted entry";
    case UNZ_ERR_METHOD: return "unsupported compression method";
    case UNZ_ERR_RANGE: return "entry lies outside the archive";
    case UNZ_ERR_SIZE: return "impossible entry sizes";
    case UNZ_ERR_DATA: return "broken compressed data";
    case UNZ_ERR_CRC: return "CRC mismatch";
    case UNZ_ERR_NAME: return "unsafe entry name or link";
    case UNZ_ERR_WRITE: return "cannot write the destination";
    case UNZ_ERR_NO_MEMORY: return "out of memory";
    case UNZ_ERR_TOO_BIG: return "unpacks to more than the size allowed";
    case UNZ_STOPPED: return "stopped";
  }
  return "unknown error";
}

bool UnzipEntry::isFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
bool UnzipEntry::isEncrypted() const { return (flags & 0x41) != 0; }
// The high byte of madeBy is the host system, where 3 is Unix; for such entries the high 16 bits
// of the external attributes hold the Unix file mode.
bool UnzipEntry::isSymlink() const { return (madeBy >> 8) == 3 && ((externalAttr >> 16) & S_IFMT) == S_IFLNK; }
bool UnzipEntry::isZip64() const
{
  return compSize == 0xFFFFFFFFu || size == 0xFFFFFFFFu || localOffset == 0xFFFFFFFFu;
}

// Any open archive is closed first. On every failure the object is left closed with no entries.
// Anything other than a regular file, such as a folder or a pipe, is refused.
UnzipResult UnzipArchive::open(const char *path)
{
  close();
  if (!path)
    return UNZ_ERR_OPEN;
  fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    close();
    return UNZ_ERR_OPEN;
  }
  fileSize = (uint64_t)st.st_size;
  UnzipResult r = readCentralDirectory();
  if (r != UNZ_OK)
    close();
  return r;
}

// A null pointer with size 0 is accepted here and then fails as UNZ_ERR_FORMAT, being shorter than
// an end record.
UnzipResult UnzipArchive::openMemory(const void *data, size_t size)
{
  close();
  if (!data && size)
    return UNZ_ERR_OPEN;
  mem = (const uint8_t *)data;
  fileSize = size;
  UnzipResult r = readCentralDirectory();
  if (r != UNZ_OK)
    close();
  return r;
}

void UnzipArchive::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
  mem = nullptr;
  fileSize = 0;
  entries.clear();
  cdTruncated = false;
}

int UnzipArchive::find(const char *name) const
{
  if (!name)
    return -1;
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i].name == name)
      return (int)i;
  return -1;
}

// The test is written as size > fileSize - ofs, so that ofs + size is never computed and cannot
// overflow. For example, with fileSize 100, ofs 90 and size 20 the read fails. Short preads
// continue, interrupted ones retry, and a zero-byte read fails.
bool UnzipArchive::readAt(uint64_t ofs, void *dst, size_t size)
{
  if (ofs > fileSize || size > fileSize - ofs)
    return false;
  if (mem)
  {
    memcpy(dst, mem + ofs, size);
    return true;
  }
  uint8_t *out = (uint8_t *)dst;
  while (size)
  {
    ssize_t n = pread(fd, out, size, (off_t)ofs);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    out += n, ofs += (uint64_t)n, size -= (size_t)n;
  }
  return true;
}

UnzipResult UnzipArchive::readCentralDirectory()
{
  if (fileSize < END_SIZE)
    return UNZ_ERR_FORMAT;
  // The end record sits in the last 22 + 65535 bytes; the last one whose comment reaches
  // exactly to the end of the file wins.
  uint64_t tail_size = fileSize < END_SIZE + MAX_COMMENT ? fileSize : END_SIZE + MAX_COMMENT;
  std::vector<uint8_t> tail(tail_size);
  if (!readAt(fileSize - tail_size, tail.data(), tail_size))
    return UNZ_ERR_OPEN;
  int64_t at = -1;
  // Scanning from the back picks the candidate nearest the end. Demanding that the comment length
  // reach exactly to the end rejects signature bytes that happen to lie inside a comment. For
  // example, a 100-byte archive without a comment must have its record at 78.
  for (int64_t i = (int64_t)tail_size - END_SIZE; i >= 0; i--)
    if (rd32(&tail[i]) == SIG_END && (uint64_t)i + END_SIZE + rd16(&tail[i + 20]) == tail_size)
    {
      at = i;
      break;
    }
  if (at < 0)
    return UNZ_ERR_FORMAT;
  const uint8_t *end = &tail[at];
  uint64_t end_pos = fileSize - tail_size + (uint64_t)at;
  // A ZIP64 end locator is 20 bytes long and sits directly before the end record.
  if (at >= 20 && rd32(end - 20) == SIG_ZIP64_LOCATOR)
    return UNZ_ERR_ZIP64;
  uint16_t disk = rd16(end + 4), cd_disk = rd16(end + 6);
  uint16_t disk_count = rd16(end + 8), count = rd16(end + 10);
  uint32_t cd_size = rd32(end + 12), cd_ofs = rd32(end + 16);
  // These all-ones values are the markers saying the real figure lives in ZIP64 records.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_ofs == 0xFFFFFFFFu)
    return UNZ_ERR_ZIP64;
  // Only single-disk archives pass; on a single disk, the entries on this disk equal the total.
  if (disk != 0 || cd_disk != 0 || disk_count != count)
    return UNZ_ERR_FORMAT;
  if (cd_ofs > end_pos)
    return UNZ_ERR_FORMAT;
  uint64_t cd_end = (uint64_t)cd_ofs + cd_size;
  // A directory running past the end record is cut at it; the loop below keeps whatever parses.
  if (cd_end > end_pos)
  {
    cdTruncated = true;
    cd_end = end_pos;
  }
  std::vector<uint8_t> cd(cd_end - cd_ofs);
  if (!cd.empty() && !readAt(cd_ofs, cd.data(), cd.size()))
    return UNZ_ERR_OPEN;
  entries.reserve(count);
  size_t pos = 0;
  for (unsigned i = 0; i < count; i++)
  {
    // pos never passes cd.size(), so these subtractions cannot wrap; the first bad or short record
    // ends the list.
    if (cd.size() - pos < CENTRAL_SIZE || rd32(&cd[pos]) != SIG_CENTRAL)
    {
      cdTruncated = true;
      break;
    }
    const uint8_t *h = &cd[pos];
    size_t name_len = rd16(h + 28), extra_len = rd16(h + 30), comment_len = rd16(h + 32);
    size_t rec = CENTRAL_SIZE + name_len + extra_len + comment_len;
    if (cd.size() - pos < rec)
    {
      cdTruncated = true;
      break;
    }
    UnzipEntry e;
    e.madeBy = rd16(h + 4);
    e.flags = rd16(h + 8);
    e.method = rd16(h + 10);
    e.crc = rd32(h + 16);
    e.compSize = rd32(h + 20);
    e.size = rd32(h + 24);
    e.externalAttr = rd32(h + 38);
    e.localOffset = rd32(h + 42);
    e.name.assign((const char *)h + CENTRAL_SIZE, name_len);
    // The name is cut at a zero byte and flagged, which lets folder extraction refuse it.
    size_t zero = e.name.find('\0');
    if (zero != std::string::npos)
    {
      e.nameHasZero = true;
      e.name.resize(zero);
    }
    entries.push_back(std::move(e));
    pos += rec;
  }
  // A directory with fewer entries than claimed still opens; callers must ask truncated().
  return UNZ_OK;
}

UnzipResult UnzipArchive::check(int i)
{
  uint64_t ofs;
  return locateData(i, ofs);
}

// Checks run in this order: index, encryption, ZIP64, method, then sizes. Stored data needs equal
// sizes. Deflated data may claim at most compSize * 1040 + 64 bytes, so compSize 10 allows up to
// 10464. A non-empty entry with no compressed bytes is refused.
UnzipResult UnzipArchive::locateData(int i, uint64_t &data_ofs)
{
  if (i < 0 || i >= count())
    return UNZ_ERR_RANGE;
  const UnzipEntry &e = entries[i];
  if (e.isEncrypted())
    return UNZ_ERR_ENCRYPTED;
  if (e.isZip64())
    return UNZ_ERR_ZIP64;
  if (e.method != METHOD_STORED && e.method != METHOD_DEFLATED)
    return UNZ_ERR_METHOD;
  if (e.size > 0x7FFFFFFFu)
    return UNZ_ERR_SIZE;
  if (e.method == METHOD_STORED && e.compSize != e.size)
    return UNZ_ERR_SIZE;
  if (e.method == METHOD_DEFLATED && ((uint64_t)e.size > (uint64_t)e.compSize * MAX_DEFLATE_RATIO + 64 || (e.size && !e.compSize)))
    return UNZ_ERR_SIZE;
  uint8_t h[LOCAL_SIZE];
  if (!readAt(e.localOffset, h, LOCAL_SIZE) || rd32(h) != SIG_LOCAL)
    return UNZ_ERR_RANGE;
  // The name and extra lengths come from the local header, since they may differ from the central
  // directory's.
  uint64_t ofs = (uint64_t)e.localOffset + LOCAL_SIZE + rd16(h + 26) + rd16(h + 28);
  if (ofs > fileSize || e.compSize > fileSize - ofs)
    return UNZ_ERR_RANGE;
  data_ofs = ofs;
  return UNZ_OK;
}

// Output windows of an extraction: into one buffer, or through a chunk into a file.
namespace
{
// space hands out the rest of dst. Once dst is full it hands out the 64-byte overflow instead, so
// inflate can still show it would produce more. inflateEntry then rejects that because produced
// exceeds the recorded size.
struct MemorySink
{
  uint8_t *dst;
  size_t size;
  size_t pos = 0;
  uint8_t overflow[64] = {};

  uint8_t *space(size_t &avail)
  {
    if (pos < size)
    {
      avail = size - pos;
      return dst + pos;
    }
    avail = sizeof(overflow);
    return overflow;
  }
  bool commit(const uint8_t *p, size_t n)
  {
    pos += n;
    return true;
  }
};

// Each block is inflated into the one caller-owned buffer and written out before the buffer is
// reused.
struct FileSink
{
  int fd;
  uint8_t *buf;
  size_t cap;
  UnzipLimits *limits = nullptr;
  UnzipResult refused = UNZ_OK; // why a block was not written, when the limits refused it

  uint8_t *space(size_t &avail)
  {
    avail = cap;
    return buf;
  }
  // The limits are counted before writing, so a block that would cross the cap is never written.
  // For example, with a cap of 1000 and 900 already written, a 200-byte block raises written to
  // 1100 and is refused. refused lets extractToFile tell this apart from a write error, since both
  // return false.
  bool commit(const uint8_t *p, size_t n)
  {
    if (limits)
    {
      limits->written += n;
      if (limits->maxTotalSize && limits->written > limits->maxTotalSize)
        refused = UNZ_ERR_TOO_BIG;
      else if (limits->stopRequested && limits->stopRequested())
        refused = UNZ_STOPPED;
      if (refused != UNZ_OK)
        return false;
    }
    while (n)
    {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return false;
      p += w, n -= (size_t)w;
    }
    return true;
  }
};
} // namespace

// The entry is validated through locateData and then streamed into the sink while its CRC-32 and
// byte count are updated. The result is UNZ_OK only when the count equals the recorded size and
// the CRC matches.
template <class Sink>
UnzipResult UnzipArchive::inflateEntry(int i, Sink &sink)
{
  uint64_t data_ofs = 0;
  UnzipResult r = locateData(i, data_ofs);
  if (r != UNZ_OK)
    return r;
  const UnzipEntry &e = entries[i];
  uLong crc = crc32(0, Z_NULL, 0);
  uint64_t produced = 0;
  std::vector<uint8_t> in_buf;
  // A buffer is needed only for a file-backed archive; it holds the smaller of compSize and
  // IO_CHUNK.
  if (!mem)
    in_buf.resize(e.compSize < IO_CHUNK ? e.compSize : IO_CHUNK);
  uint64_t in_left = e.compSize, in_ofs = data_ofs;

  // Next piece of compressed data: straight from memory, else read into the buffer.
  auto next_input = [&](const uint8_t *&p, size_t &n) -> bool {
    n = 0;
    if (!in_left)
      return true;
    if (mem)
    {
      p = mem + in_ofs;
      // Pieces from memory are capped at 1 GiB so they fit zlib's uInt avail_in.
      n = in_left > 0x40000000u ? 0x40000000u : (size_t)in_left;
    }
    else
    {
      n = in_left < in_buf.size() ? (size_t)in_left : in_buf.size();
      if (!readAt(in_ofs, in_buf.data(), n))
        return false;
      p = in_buf.data();
    }
    in_ofs += n, in_left -= n;
    return true;
  };

  // Stored data is copied straight into the sink's space and never passes through zlib.
  if (e.method == METHOD_STORED)
  {
    while (in_left)
    {
      size_t avail;
      uint8_t *out = sink.space(avail);
      const uint8_t *p;
      size_t n;
      uint64_t want = in_left < avail ? in_left : avail;
      if (mem)
      {
        n = (size_t)want;
        memcpy(out, mem + in_ofs, n);
        in_ofs += n, in_left -= n;
      }
      else
      {
        n = (size_t)want;
        if (!readAt(in_ofs, out, n))
          return UNZ_ERR_OPEN;
        in_ofs += n, in_left -= n;
      }
      p = out;
      crc = crc32(crc, p, (uInt)n);
      produced += n;
      if (!sink.commit(out, n))
        return UNZ_ERR_WRITE;
    }
  }
  else
  {
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    // A negative window size selects raw deflate, which is how ZIP stores data: with no zlib
    // header or trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
      return UNZ_ERR_NO_MEMORY;
    int zr = Z_OK;
    r = UNZ_OK;
    while (zr != Z_STREAM_END && r == UNZ_OK)
    {
      if (zs.avail_in == 0)
      {
        const uint8_t *p = nullptr;
        size_t n = 0;
        if (!next_input(p, n))
        {
          r = UNZ_ERR_OPEN;
          break;
        }
        zs.next_in = (Bytef *)p;
        zs.avail_in = (uInt)n;
      }
      size_t avail;
      uint8_t *out = sink.space(avail);
      // Capped so the count fits zlib's uInt avail_out.
      if (avail > 0x40000000u)
        avail = 0x40000000u;
      zs.next_out = out;
      zs.avail_out = (uInt)avail;
      uInt had_in = zs.avail_in;
      zr = inflate(&zs, Z_NO_FLUSH);
      size_t n = avail - zs.avail_out;
      // Z_BUF_ERROR only means no progress was possible. It is accepted if bytes moved in either
      // direction; without any movement, the input has run out before the stream's end.
      if (zr != Z_OK && zr != Z_STREAM_END && !(zr == Z_BUF_ERROR && (n || had_in != zs.avail_in)))
        r = UNZ_ERR_DATA;
      else if (n == 0 && had_in == zs.avail_in && zr != Z_STREAM_END)
        r = UNZ_ERR_DATA; // no progress: the input ran out before the stream's end
      produced += n;
      // Checking after every step stops a stream that inflates beyond its recorded size, and keeps
      // MemorySink's overflow bytes from being counted as output.
      if (r == UNZ_OK && produced > e.size)
        r = UNZ_ERR_DATA;
      if (r == UNZ_OK && n)
      {
        crc = crc32(crc, out, (uInt)n);
        if (!sink.commit(out, n))
          r = UNZ_ERR_WRITE;
      }
    }
    // Runs on every path after a successful inflateInit2, including breaks for read or write
    // failures.
    inflateEnd(&zs);
    if (r != UNZ_OK)
      return r;
  }
  // This applies to stored data too, which catches a file that ends early.
  if (produced != e.size)
    return UNZ_ERR_DATA;
  if ((uint32_t)crc != e.crc)
    return UNZ_ERR_CRC;
  return UNZ_OK;
}

UnzipResult UnzipArchive::extract(int i, void *dst)
{
  // The index is checked before entries[i] is read for the destination size.
  if (i < 0 || i >= count())
    return UNZ_ERR_RANGE;
  MemorySink sink{(uint8_t *)dst, entries[i].size, 0, {}};
  return inflateEntry(i, sink);
}

UnzipResult UnzipArchive::extractToFile(int i, const char *path, UnzipLimits *limits)
{
  // An unusable entry returns before anything at path is removed or created.
  UnzipResult r = check(i);
  if (r != UNZ_OK)
    return r;
  // Unlinking first replaces a link or a read-only file instead of writing through it.
  unlink(path);
  // O_EXCL together with O_NOFOLLOW makes the open fail, rather than reuse the file, if something
  // appeared at path after the unlink.
  int out = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0)
    return UNZ_ERR_WRITE;
  std::vector<uint8_t> chunk(IO_CHUNK);
  FileSink sink{out, chunk.data(), chunk.size(), limits};
  r = inflateEntry(i, sink);
  // A refusal by the limits replaces the UNZ_ERR_WRITE that the refused commit produced.
  if (sink.refused != UNZ_OK)
    r = sink.refused;
  // A failing close turns an otherwise successful extraction into UNZ_ERR_WRITE.
  if (::close(out) != 0 && r == UNZ_OK)
    r = UNZ_ERR_WRITE;
  // Any failure, including a stop or an exceeded cap, removes the partial file.
  if (r != UNZ_OK)
    unlink(path);
  return r;
}
