/*
 * Builds DxP2 and QTBP texture pack images in memory from named DDSx streams, and finds an entry's
 * data in a built DxP2 image. Every integer is written little-endian through put32. put32 grows
 * the vector when it writes past the end, so directory slots can be reserved first and patched
 * once the data offsets are known. write_dxp2 lays out the directory in name order but appends
 * data in entry order, so it maps each entry back to its sorted slot. dxp2_data_offset reads that
 * layout back by walking the name offsets.
 */
#include "packWriters.h"
#include <algorithm>
#include <string.h>

// Writes v little-endian at offset at, first growing o with zeros if the four bytes reach past its
// end.
static void put32(std::vector<uint8_t> &o, size_t at, uint32_t v)
{
  if (o.size() < at + 4)
    o.resize(at + 4);
  for (int i = 0; i < 4; i++)
    o[at + i] = uint8_t(v >> (8 * i));
}
static void push32(std::vector<uint8_t> &o, uint32_t v) { put32(o, o.size(), v); }
static uint32_t get32(const std::vector<uint8_t> &o, size_t at)
{
  // Reads four little-endian bytes; a read past the end gives 0, so on a short buffer
  // dxp2_data_offset finds nothing and returns 0.
  return at + 4 <= o.size() ? o[at] | (o[at + 1] << 8) | (o[at + 2] << 16) | (uint32_t(o[at + 3]) << 24) : 0;
}

std::vector<uint8_t> write_dxp2(std::vector<PackEntry> entries)
{
  size_t n = entries.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++)
    order[i] = i;
  // After sorting, order[k] is the entry whose directory slot is k; strcmp compares names byte by
  // byte.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return strcmp(entries[a].name.c_str(), entries[b].name.c_str()) < 0; });

  // directory: fixed part, name offsets, headers, records, names
  std::vector<uint8_t> dir(32);
  // Section offsets within the directory; for n = 2 the names table is at 32, headers at 40,
  // records at 104 and strings at 136.
  uint32_t namesOfs = 32, hdrOfs = namesOfs + 4 * n, recOfs = hdrOfs + 32 * n, strOfs = recOfs + 16 * n;
  put32(dir, 0, namesOfs);
  put32(dir, 4, n);
  put32(dir, 8, hdrOfs);
  put32(dir, 12, n);
  put32(dir, 16, recOfs);
  put32(dir, 20, n);
  dir.resize(strOfs);
  for (size_t k = 0; k < n; k++)
  {
    const PackEntry &e = entries[order[k]];
    // Name offsets are relative to the directory start, and each string is appended at the current
    // end, so the strings follow in sorted order.
    put32(dir, namesOfs + 4 * k, dir.size());
    dir.insert(dir.end(), e.name.begin(), e.name.end());
    dir.push_back(0);
    // Only the first 32 bytes of a stream (its DDSx header) go in the directory; a shorter stream
    // leaves the rest of its slot zero.
    memcpy(&dir[hdrOfs + 32 * k], e.ddsx.data(), std::min<size_t>(32, e.ddsx.size()));
  }
  std::vector<uint8_t> out{'D', 'x', 'P', '2'};
  push32(out, 1);
  push32(out, 0);
  // The 16-byte file header ends with the directory size; offsets inside the directory are
  // relative to dirAt, while data offsets are absolute in out.
  push32(out, dir.size());
  size_t dirAt = out.size();
  out.insert(out.end(), dir.begin(), dir.end());
  for (size_t i = 0; i < n; i++)
  {
    const PackEntry &e = entries[i];
    out.insert(out.end(), e.gap, 0xCC);
    // A linear search from the entry back to its sorted slot, so each record gets its own entry's
    // offset and size.
    size_t k = std::find(order.begin(), order.end(), i) - order.begin();
    size_t data = e.ddsx.size() > 32 ? e.ddsx.size() - 32 : 0;
    // Each record holds the absolute data offset at +0, 0xFFFFFFFF at +8 and the data size after
    // the header at +12; bytes +4 to +7 stay zero.
    put32(out, dirAt + recOfs + 16 * k, out.size());
    put32(out, dirAt + recOfs + 16 * k + 8, 0xFFFFFFFF);
    put32(out, dirAt + recOfs + 16 * k + 12, data);
    if (data)
      out.insert(out.end(), e.ddsx.begin() + 32, e.ddsx.end());
  }
  return out;
}

uint32_t dxp2_data_offset(const std::vector<uint8_t> &pack, const std::string &name)
{
  const size_t dir = 16;
  uint32_t n = get32(pack, dir + 4), names = get32(pack, dir), recs = get32(pack, dir + 16);
  for (uint32_t k = 0; k < n; k++)
  {
    uint32_t at = get32(pack, dir + names + 4 * k);
    // The stored name is compared up to its terminating zero.
    if (dir + at < pack.size() && name == (const char *)&pack[dir + at])
      return get32(pack, dir + recs + 16 * k);
  }
  return 0;
}

std::vector<uint8_t> write_qtbp(const std::vector<PackEntry> &entries, const char *version)
{
  std::vector<uint8_t> names;
  std::vector<uint32_t> nameOfs;
  for (const PackEntry &e : entries)
  {
    // QTBP name offsets are relative to the start of the name table.
    nameOfs.push_back(names.size());
    names.insert(names.end(), e.name.begin(), e.name.end());
    names.push_back(0);
  }
  std::vector<uint8_t> out{'Q', 'T', 'B', 'P'};
  uint32_t v;
  // Exactly four version bytes are copied, so version must point at four or more bytes.
  memcpy(&v, version, 4);
  push32(out, v);
  push32(out, entries.size());
  push32(out, names.size());
  out.insert(out.end(), names.begin(), names.end());
  size_t recAt = out.size();
  // Records are reserved after the names and filled while data is appended, because each one needs
  // the absolute offset where its data begins after its gap.
  out.resize(recAt + 16 * entries.size());
  for (size_t i = 0; i < entries.size(); i++)
  {
    out.insert(out.end(), entries[i].gap, 0xCC);
    put32(out, recAt + 16 * i, nameOfs[i]);
    put32(out, recAt + 16 * i + 4, out.size());
    put32(out, recAt + 16 * i + 8, 0x11111111);
    put32(out, recAt + 16 * i + 12, 0x22222222);
    // Unlike DxP2, QTBP stores the whole stream, header included.
    out.insert(out.end(), entries[i].ddsx.begin(), entries[i].ddsx.end());
  }
  return out;
}
