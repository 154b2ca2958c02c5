// GRP1 pack writer: header, names, real-resource and resource tables, reference lists, data.
#include "grp1Writer.h"
#include <map>

// Builds the whole pack in one pass with back-patching. Fixed-size parts (header, name-offset
// table, both resource tables) are first written with zero placeholders. Strings, reference lists
// and data are then appended, and their offsets are patched into the placeholders. The header's
// sizes and (offset, count) pairs are patched last, once every size is known.
std::vector<uint8_t> Grp1PackBuilder::build(Layout *out_layout) const
{
  std::vector<std::string> names;
  std::map<std::string, int> index;
  // Interns each name once and gives indices in first-seen order. An empty string is interned like
  // any other name: it gets its own index.
  auto name_idx = [&](const std::string &s) -> int {
    auto it = index.find(s);
    if (it != index.end())
      return it->second;
    names.push_back(s);
    return index[s] = int(names.size()) - 1;
  };
  // All names are collected before any table is written, so names.size() is final when the
  // name-offset table is reserved. The later name_idx calls in the table loops only find existing
  // entries.
  for (const RealRes &r : realRes)
    name_idx(r.realName);
  for (const Res &r : res)
  {
    name_idx(r.name);
    name_idx(r.realName);
    for (const std::string &ref : r.refs)
      if (!ref.empty())
        name_idx(ref);
  }

  Layout l;
  BinWriter w;
  w.tag("GRP1");
  // These 12 bytes are later patched at offsets 4, 8 and 12 with dirSize, fullDirSize and the byte
  // count after the 16-byte header.
  w.zeros(12);
  w.zeros(24); // three (offset, count) pairs
  l.namesOfs = w.size();
  w.zeros(int(names.size()) * 4);
  l.realOfs = w.size();
  for (const RealRes &r : realRes)
  {
    w.u32(r.classId);
    // Data offset, patched at realOfs + i * 12 + 4 only when the real resource has data; otherwise
    // it stays 0.
    w.u32(0);
    // Name indices are cast to 16 bits, so an index above 65535 wraps.
    w.u16(uint16_t(name_idx(r.realName)));
    w.u16(0);
  }
  l.resOfs = w.size();
  for (const Res &r : res)
  {
    w.u32(r.classId);
    w.u16(uint16_t(name_idx(r.name)));
    w.u16(uint16_t(name_idx(r.realName)));
    // Reference-list offset, patched at resOfs + i * 16 + 8; it stays 0 for a resource without
    // references.
    w.u32(0);
    w.u32(uint32_t(r.refs.size()));
  }
  l.stringsOfs = w.size();
  for (size_t i = 0; i < names.size(); i++)
  {
    // Each name slot gets its string's offset from the buffer start. An empty name gets 0xFFFFFFFF
    // and no characters.
    w.patch32(l.namesOfs + int(i) * 4, names[i].empty() ? 0xFFFFFFFFu : uint32_t(w.size()));
    if (!names[i].empty())
      w.bytes(names[i].c_str(), names[i].size() + 1);
  }
  w.align(4);
  // dirSize runs from the end of the 16-byte header to the end of the aligned strings; buildCache
  // keeps exactly this much.
  l.dirSize = w.size() - 16;
  l.refsOfs = w.size();
  for (size_t i = 0; i < res.size(); i++)
  {
    if (res[i].refs.empty())
      continue;
    w.patch32(l.resOfs + int(i) * 16 + 8, uint32_t(w.size()));
    for (const std::string &ref : res[i].refs)
      w.u16(ref.empty() ? 0xFFFF : uint16_t(name_idx(ref)));
  }
  w.align(4);
  l.fullDirSize = w.size() - 16;
  l.dataOfs = w.size();
  for (size_t i = 0; i < realRes.size(); i++)
  {
    // at stays 0 for a real resource without data, so realDataOfs records 0 for it.
    int at = 0;
    if (realRes[i].hasData)
    {
      at = w.size();
      w.bytes(realRes[i].data.data(), realRes[i].data.size());
      w.align(4);
      w.patch32(l.realOfs + int(i) * 12 + 4, uint32_t(at));
    }
    l.realDataOfs.push_back(at);
  }
  w.patch32(4, uint32_t(l.dirSize));
  w.patch32(8, uint32_t(l.fullDirSize));
  w.patch32(12, uint32_t(w.size() - 16));
  w.patch32(16, uint32_t(l.namesOfs));
  w.patch32(20, uint32_t(names.size()));
  w.patch32(24, uint32_t(l.realOfs));
  w.patch32(28, uint32_t(realRes.size()));
  w.patch32(32, uint32_t(l.resOfs));
  w.patch32(36, uint32_t(res.size()));
  if (out_layout)
    *out_layout = l;
  return w.buf;
}

std::vector<uint8_t> Grp1PackBuilder::buildCache() const
{
  Layout l;
  // The cache keeps 16 + dirSize bytes: the header, tables and strings, but no reference lists or
  // data. The header still holds the full pack's fullDirSize and total size.
  std::vector<uint8_t> file = build(&l);
  file.resize(16 + size_t(l.dirSize));
  return file;
}
