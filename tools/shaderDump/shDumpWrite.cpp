// Compiled shader dump writer: lays the sections out in a fixed order, 4-byte aligned.
#include "shDumpWrite.h"
#include <algorithm>
#include <map>
#include <string.h>

namespace
{
struct Out
{
  std::vector<uint8_t> b;
  uint32_t pos() const { return uint32_t(b.size()); }
  // Rounds the size up to a multiple of 4 with zero padding; for example, a size of 5 becomes 8.
  void align() { b.resize((b.size() + 3) & ~size_t(3)); }
  uint32_t u32(uint32_t v)
  {
    uint32_t at = pos();
    b.resize(at + 4);
    memcpy(&b[at], &v, 4);
    return at;
  }
  // Writes the low byte first. Unlike u32, it does not align, so callers mix it with raw byte
  // pushes to build packed records.
  void u16(uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  void put32(uint32_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
  void put16(uint32_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
  uint32_t zeros(uint32_t n)
  {
    uint32_t at = pos();
    b.resize(at + n);
    return at;
  }
  uint32_t words(const std::vector<uint32_t> &w)
  {
    align();
    uint32_t at = pos();
    for (uint32_t v : w)
      u32(v);
    // Aligns even for an empty list, but returns offset 0 then, so a slice or directory entry with
    // no data points nowhere.
    return w.empty() ? 0 : at;
  }
  uint32_t halves(const std::vector<uint16_t> &w)
  {
    align();
    uint32_t at = pos();
    for (uint16_t v : w)
      u16(v);
    // Pads after the halves too, so the next data stays word aligned; for example, 3 halves take 6
    // bytes and are padded to 8.
    align();
    return w.empty() ? 0 : at;
  }
  uint32_t str(const std::string &s)
  {
    uint32_t at = pos();
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return at;
  }
  // Type 0 writes the integer, type 1 one float, type 2 four floats (their bits copied through
  // memcpy), and any other type writes the integer followed by a zero word.
  uint32_t value(int type, const float *v, int i)
  {
    align();
    uint32_t at = pos();
    if (type == 0)
      u32(uint32_t(i));
    else if (type == 1 || type == 2)
      for (int k = 0; k < (type == 1 ? 1 : 4); k++)
      {
        uint32_t w;
        memcpy(&w, &v[k], 4);
        u32(w);
      }
    else
      u32(uint32_t(i)), u32(0);
    return at;
  }
};

// Sorts by strcmp byte order, then drops adjacent duplicates. A name's position in the result is
// its id everywhere in the dump.
std::vector<std::string> sorted_unique(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end(), [](const std::string &a, const std::string &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Returns v.size() when s is absent.
int index_of(const std::vector<std::string> &v, const std::string &s)
{
  return int(std::find(v.begin(), v.end(), s) - v.begin());
}
} // namespace

// Collects the explicit names, the global names and every class variable name into one sorted,
// deduplicated list. The index of a name in this list is the id written for intervals, globals and
// class variables.
std::vector<std::string> shader_dump_var_names(const ShdDesc &d)
{
  std::vector<std::string> names = d.varNames;
  for (auto &g : d.globals)
    names.push_back(g.name);
  for (auto &c : d.classes)
    for (auto &v : c.vars)
      names.push_back(v.name);
  return sorted_unique(names);
}

std::vector<uint8_t> write_shader_dump(const ShdDesc &d, char version)
{
  Out o;
  // Lays out a 16-byte header (magic at 0, version byte at 11, payload size at 12) plus 16
  // directory entries of (offset, count). The directory is patched once all data is written.
  o.b.assign(16 + 128, 0);
  memcpy(&o.b[0], "VSPSdump", 8);
  o.b[11] = uint8_t(version);
  uint32_t dir[16][2] = {};
  // Leaves the offset 0 when the count is zero.
  auto section = [&](int i, uint32_t ofs, uint32_t count) { dir[i][0] = count ? ofs : 0, dir[i][1] = count; };

  // Writes each word list first, then a table of (offset, word count) pairs. The section entry
  // points at that table, not at the lists.
  auto streams = [&](int sec, const std::vector<std::vector<uint32_t>> &list) {
    std::vector<uint32_t> at;
    for (auto &w : list)
      at.push_back(o.words(w));
    o.align();
    uint32_t ofs = o.pos();
    for (size_t i = 0; i < list.size(); i++)
      o.u32(at[i]), o.u32(uint32_t(list[i].size()));
    section(sec, ofs, uint32_t(list.size()));
  };
  streams(0, d.code);
  streams(1, d.vs);
  streams(2, d.ps);
  // Sections 3 and 4 hold one 0xFFFFFFFF word per vertex or pixel shader.
  for (int sec : {3, 4})
  {
    uint32_t ofs = o.pos();
    size_t n = sec == 3 ? d.vs.size() : d.ps.size();
    for (size_t i = 0; i < n; i++)
      o.u32(0xFFFFFFFFu);
    section(sec, ofs, uint32_t(n));
  }

  std::vector<std::string> names = shader_dump_var_names(d);
  {
    std::vector<uint32_t> bounds;
    for (auto &iv : d.intervals)
    {
      std::vector<uint32_t> w;
      for (float f : iv.bounds)
      {
        uint32_t x;
        memcpy(&x, &f, 4);
        w.push_back(x);
      }
      // An interval with no bounds gets 0xFFFFFFFF instead of the 0 that words() would return.
      bounds.push_back(w.empty() ? 0xFFFFFFFFu : o.words(w));
    }
    uint32_t ofs = o.pos();
    for (size_t i = 0; i < d.intervals.size(); i++)
    {
      auto &iv = d.intervals[i];
      // A variable name, when present, wins and is resolved through names; otherwise the stored id
      // is used. Each record is 8 bytes: the bounds offset, a 16-bit id, a kind byte and a
      // bound-count byte.
      int id = iv.varName.empty() ? iv.id : index_of(names, iv.varName);
      o.u32(bounds[i]);
      o.u16(uint16_t(id));
      o.b.push_back(uint8_t(iv.kind));
      o.b.push_back(uint8_t(iv.bounds.size()));
    }
    section(5, ofs, uint32_t(d.intervals.size()));
  }
  auto name_table = [&](int sec, const std::vector<std::string> &list) {
    std::vector<uint32_t> at;
    for (auto &n : list)
      at.push_back(o.str(n));
    section(sec, o.words(at), uint32_t(list.size()));
  };
  name_table(6, names);

  // Pairs of (name id, global index) are sorted by id into section 9. Each word packs the id in
  // the low 16 bits and the index in the high 16 bits; for example, id 5 and index 2 give
  // 0x00020005.
  std::vector<std::pair<uint16_t, uint16_t>> map;
  {
    std::vector<uint32_t> vals;
    for (auto &g : d.globals)
      vals.push_back(o.value(g.type, g.v, g.i));
    uint32_t ofs = o.pos();
    for (size_t i = 0; i < d.globals.size(); i++)
    {
      uint16_t id = uint16_t(index_of(names, d.globals[i].name));
      o.u32(vals[i]);
      o.u16(id);
      o.b.push_back(uint8_t(d.globals[i].type));
      o.b.push_back(0);
      map.push_back({id, uint16_t(i)});
    }
    section(7, ofs, uint32_t(d.globals.size()));
  }
  std::sort(map.begin(), map.end());
  {
    std::vector<uint32_t> w;
    for (auto &m : map)
      w.push_back(m.first | uint32_t(m.second) << 16);
    section(9, o.words(w), uint32_t(w.size()));
  }
  // Section 10 carries only the register count, and its offset stays 0.
  dir[10][1] = uint32_t(d.regCount);

  // Classes in the order of their sorted names.
  std::vector<std::string> cnames;
  for (auto &c : d.classes)
    cnames.push_back(c.name);
  std::vector<std::string> sorted_cnames = sorted_unique(cnames);
  name_table(11, sorted_cnames);
  // Records are 72 bytes each, kept in sorted-name order in a side buffer. They are appended only
  // after the pools, codes and variables they point to have been written.
  std::vector<uint8_t> class_recs(sorted_cnames.size() * 72, 0);
  for (auto &c : d.classes)
  {
    // Classes with the same name share one record, so a later class overwrites an earlier one.
    uint8_t *rec = &class_recs[index_of(sorted_cnames, c.name) * 72];
    auto slice = [](uint8_t *at, uint32_t ofs, uint32_t count) {
      uint32_t w[2] = {count ? ofs : 0, count};
      memcpy(at, w, 8);
    };
    // Pool of dynamic variants.
    std::vector<uint32_t> pool_at;
    for (auto &dv : c.pool)
    {
      // Only the first four passes are stored, and unused pass slots stay 0xFFFFFFFF. Each pass
      // takes 8 bytes: vs, ps, dynamic code and static code.
      uint32_t pass_at[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
      for (size_t p = 0; p < dv.passes.size() && p < 4; p++)
      {
        o.align();
        pass_at[p] = o.pos();
        o.u16(uint16_t(dv.passes[p].vs)), o.u16(uint16_t(dv.passes[p].ps));
        o.u16(uint16_t(dv.passes[p].dynCode)), o.u16(uint16_t(dv.passes[p].stCode));
      }
      uint32_t code_at = o.words(dv.code), ovr_at = o.words(dv.overrides);
      // Each pool entry is 8 words, or 32 bytes, which the dynFirst * 32 below relies on.
      // Overrides are counted in pairs.
      pool_at.insert(pool_at.end(), {pass_at[0], pass_at[1], pass_at[2], pass_at[3], code_at, uint32_t(dv.code.size()),
                                      ovr_at, uint32_t(dv.overrides.size() / 2)});
    }
    uint32_t pool_ofs = o.words(pool_at);
    std::vector<uint8_t> codes(c.codes.size() * 72, 0);
    for (size_t k = 0; k < c.codes.size(); k++)
    {
      auto &cd = c.codes[k];
      uint8_t *r = &codes[k * 72];
      slice(r + 0, o.halves(cd.dynMap), uint32_t(cd.dynMap.size()));
      slice(r + 8, o.words(cd.dynKey), uint32_t(cd.dynKey.size()));
      memcpy(r + 16, &cd.dynMapMode, 4);
      // For example, dynFirst 3 points at pool_ofs + 96. A zero dynCount stores offset 0.
      slice(r + 24, pool_ofs + cd.dynFirst * 32, uint32_t(cd.dynCount));
      slice(r + 32, o.words(cd.matVars), uint32_t(cd.matVars.size()));
      std::vector<uint32_t> ch;
      for (auto &x : cd.channels)
        ch.insert(ch.end(), {uint32_t(x.u), uint32_t(x.ui), uint32_t(x.t), uint32_t(x.vbu), uint32_t(x.vbui), uint32_t(x.mod)});
      slice(r + 40, o.words(ch), uint32_t(cd.channels.size()));
      slice(r + 48, o.words(cd.localInit), uint32_t(cd.localInit.size()));
      // Version '4' stores four 32-bit ints at bytes 56 to 71. Other versions truncate them to
      // int16 at bytes 56 to 63 and write 0xFFFFFFFF at byte 64.
      int v[4] = {cd.localSize, cd.lightmapOfs, cd.flags, cd.value};
      if (version == '4')
        for (int j = 0; j < 4; j++)
          memcpy(r + 56 + j * 4, &v[j], 4);
      else
      {
        for (int j = 0; j < 4; j++)
        {
          int16_t h = int16_t(v[j]);
          memcpy(r + 56 + j * 2, &h, 2);
        }
        uint32_t none = 0xFFFFFFFFu;
        memcpy(r + 64, &none, 4);
      }
    }
    o.align();
    uint32_t codes_ofs = o.pos();
    o.b.insert(o.b.end(), codes.begin(), codes.end());
    std::vector<uint32_t> vars;
    for (auto &cv : c.vars)
    {
      uint32_t at = o.value(cv.type, cv.v, cv.i);
      // Packs the name id in bits 0 to 15, the type in bits 16 to 23 and the notScripted flag in
      // bit 24.
      vars.insert(vars.end(), {at, uint32_t(index_of(names, cv.name)) | uint32_t(cv.type) << 16 | uint32_t(cv.notScripted ? 1 : 0) << 24});
    }
    slice(rec + 0, codes_ofs, uint32_t(c.codes.size()));
    slice(rec + 8, o.halves(c.staticMap), uint32_t(c.staticMap.size()));
    slice(rec + 16, o.words(c.staticKey), uint32_t(c.staticKey.size()));
    memcpy(rec + 24, &c.staticMapMode, 4);
    slice(rec + 32, o.words(vars), uint32_t(c.vars.size()));
    uint32_t none = 0xFFFFFFFFu;
    memcpy(rec + 48, &none, 4);
    // The name id is the record's own index in the sorted class names.
    int16_t name_id = int16_t(index_of(sorted_cnames, c.name)), cv = int16_t(c.classValue);
    memcpy(rec + 52, &name_id, 2);
    memcpy(rec + 54, &cv, 2);
    slice(rec + 56, pool_ofs, uint32_t(c.pool.size()));
    slice(rec + 64, o.words(c.texAssign), uint32_t(c.texAssign.size()));
  }
  o.align();
  section(12, o.pos(), uint32_t(sorted_cnames.size()));
  o.b.insert(o.b.end(), class_recs.begin(), class_recs.end());

  std::vector<std::string> bnames;
  for (auto &b : d.blocks)
    bnames.push_back(b.name);
  bnames = sorted_unique(bnames);
  name_table(13, bnames);
  o.align();
  uint32_t blocks_ofs = o.pos();
  // The table is zero-filled with 16 bytes per distinct block name, then filled in place.
  // Duplicate names share a slot, and the last one written wins.
  o.zeros(uint32_t(bnames.size() * 16));
  for (auto &b : d.blocks)
  {
    uint32_t at = blocks_ofs + index_of(bnames, b.name) * 16;
    o.put16(at, uint16_t(b.layerMask));
    o.put16(at + 2, uint16_t(b.bits));
    o.put16(at + 8, uint16_t(int16_t(b.codeIndex)));
    o.put32(at + 12, 0xFFFFFFFFu);
  }
  // When there are no blocks, section 14 gets offset 0xFFFFFFFF, and its count is never set.
  dir[14][0] = bnames.empty() ? 0xFFFFFFFFu : blocks_ofs;
  o.align();
  for (int i = 0; i < 16; i++)
    o.put32(16 + i * 8, dir[i][0]), o.put32(20 + i * 8, dir[i][1]);
  // The stored size excludes the 16-byte header but includes the directory.
  o.put32(12, o.pos() - 16);
  return o.b;
}
