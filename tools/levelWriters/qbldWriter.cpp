/*
 * Assembles level dumps in bytes. The constructor writes the 12-byte header or nothing. Each chunk
 * method builds its payload and passes it through chunk and chunkWithLength to raw, which appends
 * it, so chunks land in call order and calls chain through the returned reference. The free
 * functions build only the payloads of game chunks, which callers hand to chunk with a tag.
 * put_pod copies raw object bytes in host byte order.
 */
#include "qbldWriter.h"
#include <binWriter.h>

void qbld_padded_string(std::vector<uint8_t> &out, const std::string &s)
{
  BinWriter w;
  w.paddedString(s);
  out.insert(out.end(), w.buf.begin(), w.buf.end());
}

QbldWriter::QbldWriter(bool header, int32_t tex_capacity)
{
  if (header)
  {
    BinWriter w;
    w.tag("QBLD");
    w.tag("2112");
    w.i32(tex_capacity);
    bytes = w.buf;
  }
}

QbldWriter &QbldWriter::chunkWithLength(const char *tag, int32_t len, const std::vector<uint8_t> &payload)
{
  BinWriter w;
  w.i32(len);
  w.tag(tag);
  w.bytes(payload.data(), payload.size());
  return raw(w.buf);
}

QbldWriter &QbldWriter::chunk(const char *tag, const std::vector<uint8_t> &payload)
{
  // The length also counts the tag, so end() writes length 4 and "\0END", 8 bytes in all.
  return chunkWithLength(tag, int32_t(payload.size() + 4), payload);
}

QbldWriter &QbldWriter::raw(const std::vector<uint8_t> &b)
{
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

// The image sits after the name, inside a block with its own length.
QbldWriter &QbldWriter::tex(const std::string &name, const std::vector<uint8_t> &ddsx)
{
  BinWriter w;
  w.paddedString(name);
  w.beginBlock();
  w.bytes(ddsx.data(), ddsx.size());
  w.endBlock();
  return chunk("\0TEX", w.buf);
}

QbldWriter &QbldWriter::dxp2(const std::string &pack_list, const std::vector<std::string> &tex_names)
{
  BinWriter w;
  w.paddedString(pack_list);
  w.i32(int32_t(tex_names.size()));
  for (const std::string &n : tex_names)
    w.paddedString(n);
  return chunk("DxP2", w.buf);
}

QbldWriter &QbldWriter::texp(const std::string &pack_name, const std::vector<int32_t> &pack_indices)
{
  BinWriter w;
  w.paddedString(pack_name);
  w.i32(int32_t(pack_indices.size()));
  for (int32_t k : pack_indices)
    w.i32(k);
  return chunk("TEXP", w.buf);
}

QbldWriter &QbldWriter::stxp(const std::vector<int32_t> &shared_indices)
{
  BinWriter w;
  w.i32(int32_t(shared_indices.size()));
  for (int32_t k : shared_indices)
    w.i32(k);
  return chunk("sTXP", w.buf);
}

QbldWriter &QbldWriter::include(const std::string &name)
{
  BinWriter w;
  w.paddedString(name);
  return chunk("\0INC", w.buf);
}

QbldWriter &QbldWriter::port(const std::vector<uint8_t> &mesh_stream)
{
  BinWriter w;
  w.i32(0);
  w.bytes(mesh_stream.data(), mesh_stream.size());
  return chunk("PORT", w.buf);
}

QbldWriter &QbldWriter::end() { return chunk("\0END", {}); }

namespace
{
// Not inlined: GCC 12, seeing a small write into a new vector inlined, takes the grown storage for
// an empty one and warns of a write past it (-Wstringop-overflow).
template <class T>
__attribute__((noinline)) void put_pod(std::vector<uint8_t> &out, const T &v)
{
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}
} // namespace

std::vector<uint8_t> write_acam_payload(const std::vector<AcamEntry> &entries, int32_t version, std::optional<int32_t> entry_count)
{
  std::vector<uint8_t> out;
  put_pod(out, version);
  put_pod(out, entry_count.value_or(int32_t(entries.size())));
  for (const AcamEntry &e : entries)
  {
    put_pod(out, e.kind);
    // A kind outside 0..2 writes only the kind.
    if (e.kind < 0 || e.kind > 2)
      continue;
    put_pod(out, e.tag);
    put_pod(out, e.nameLength.value_or(int32_t(e.name.size())));
    // The name has no terminator or padding, and the real characters follow even when nameLength
    // is overridden. A zone named "ab" takes 4 + 4 + 4 + 2 + 48 + 12 = 74 bytes.
    out.insert(out.end(), e.name.begin(), e.name.end());
    for (float f : e.tm)
      put_pod(out, f);
    for (float f : e.extra)
      put_pod(out, f);
    // Zones (kinds 0 and 2) end here; only paths go on.
    if (e.kind != 1)
      continue;
    put_pod(out, e.zoneRefCount.value_or(int32_t(e.zoneRefs.size())));
    for (int32_t r : e.zoneRefs)
      put_pod(out, r);
    put_pod(out, e.fovAngle);
    put_pod(out, e.lookWeight);
    put_pod(out, e.priority);
    // segmentMode, the zero byte and anywhere are single bytes, so the fields after priority are
    // not 4-byte aligned.
    put_pod(out, e.segmentMode);
    put_pod(out, e.lookType);
    put_pod(out, uint8_t(0));
    put_pod(out, e.anywhere);
    // hasKeys is written as an int32 0 or 1. Keys and flags follow only when it is 1.
    put_pod(out, int32_t(e.hasKeys ? 1 : 0));
    if (!e.hasKeys)
      continue;
    put_pod(out, e.keyCount.value_or(int32_t(e.keys.size())));
    // Each key is the raw 52-byte AcamKey.
    for (const AcamKey &k : e.keys)
      put_pod(out, k);
    put_pod(out, e.flags);
  }
  return out;
}

std::vector<uint8_t> write_envp_payload(const EnvpParams &p, int size)
{
  std::vector<uint8_t> out;
  put_pod(out, p.fogEnabled);
  put_pod(out, p.fogExp2);
  put_pod(out, p.fogDensity);
  put_pod(out, p.fogColor);
  put_pod(out, p.zNear);
  put_pod(out, p.zFar);
  put_pod(out, p.skyScale);
  // These three words move the offset from 28 to 40, so the rotation sits at 40 and the layered
  // fog level at 52.
  for (int i = 0; i < 3; i++)
    put_pod(out, int32_t(0));
  put_pod(out, p.envRotation);
  put_pod(out, p.layeredFogColor);
  put_pod(out, p.layeredFogDensity);
  put_pod(out, p.layeredFogLevel);
  // Cuts the record to size bytes, or pads it with zeros past 56. Size 24 keeps the fields from
  // fog enable through the far plane.
  out.resize(size_t(size));
  return out;
}

std::vector<uint8_t> write_block_image_payload(const std::vector<uint8_t> &image)
{
  std::vector<uint8_t> out;
  put_pod(out, int32_t(image.size()));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::vector<uint8_t> write_nav_payload(const std::string &name, const std::vector<uint8_t> &graph, std::optional<int32_t> name_length)
{
  std::vector<uint8_t> out;
  put_pod(out, name_length.value_or(int32_t(name.size())));
  out.insert(out.end(), name.begin(), name.end());
  // The 4-byte length keeps the start aligned, so this pads the name: "abc" takes 4 + 3 + 1 bytes.
  // Padding follows the real name size even when name_length is overridden.
  while (out.size() % 4)
    out.push_back(0);
  put_pod(out, int32_t(0));
  out.insert(out.end(), graph.begin(), graph.end());
  return out;
}

std::vector<uint8_t> write_nav_graph(const NavGraphRec &g)
{
  std::vector<uint8_t> out;
  put_pod(out, g.version);
  put_pod(out, g.buildValue);
  // An overridden areaCount changes only this field; every area is still written.
  put_pod(out, g.areaCount.value_or(uint32_t(g.areas.size())));
  for (const NavAreaRec &a : g.areas)
  {
    put_pod(out, a.id);
    put_pod(out, a.flags);
    put_pod(out, a.group);
    for (float v : {a.x0, a.y0, a.z0, a.x1, a.y1, a.z1, a.hMaxXMinZ, a.hMinXMaxZ})
      put_pod(out, v);
    // Four neighbour lists, each a uint32 count followed by ids. make_nav_area_grid uses side 0
    // for -z, 1 for +x, 2 for +z and 3 for -x.
    for (const auto &side : a.nb)
    {
      put_pod(out, uint32_t(side.size()));
      for (uint32_t id : side)
        put_pod(out, id);
    }
    put_pod(out, uint32_t(a.spots.size()));
    for (const NavSpotRec &s : a.spots)
    {
      put_pod(out, s.id);
      put_pod(out, s.x);
      put_pod(out, s.y);
      put_pod(out, s.z);
      put_pod(out, s.kind);
    }
    put_pod(out, uint32_t(a.relations.size()));
    for (const NavRelationRec &r : a.relations)
      for (uint32_t v : {r.a, r.b, r.p, r.c, r.q})
        put_pod(out, v);
    put_pod(out, uint32_t(a.passages.size()));
    for (const NavPassageRec &p : a.passages)
    {
      for (uint32_t v : {p.first, p.firstSide, p.second, p.secondSide, uint32_t(p.spots.size())})
        put_pod(out, v);
      for (const auto &e : p.spots)
      {
        put_pod(out, e.first);
        put_pod(out, e.second);
      }
    }
  }
  put_pod(out, int32_t(g.waypoints.size()));
  for (const NavWaypointRec &w : g.waypoints)
  {
    put_pod(out, w.area);
    put_pod(out, int32_t(w.name.size()));
    out.insert(out.end(), w.name.begin(), w.name.end());
    // Every earlier field is 4 bytes long, so aligning the buffer pads the name itself.
    while (out.size() % 4)
      out.push_back(0);
    put_pod(out, w.kind);
    for (float v : {w.x, w.y, w.z, w.value})
      put_pod(out, v);
  }
  put_pod(out, int32_t(g.links.size()));
  for (const auto &l : g.links)
  {
    put_pod(out, l.first);
    put_pod(out, l.second);
  }
  // Only version 4 changes the output here: a length-prefixed "OVLP" block with one
  // count-and-indices list per area, in area order, and no area count.
  if (g.version == 4)
  {
    std::vector<uint8_t> block;
    block.insert(block.end(), {'O', 'V', 'L', 'P'});
    for (const NavAreaRec &a : g.areas)
    {
      put_pod(block, int32_t(a.overlaps.size()));
      for (int32_t i : a.overlaps)
        put_pod(block, i);
    }
    put_pod(out, g.overlapBlockLength.value_or(int32_t(block.size())));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

NavGraphRec make_nav_area_grid(int cols, int rows, float size, float x, float y, float z)
{
  NavGraphRec g;
  // Areas go row by row, so an area's index is id - 1. In a 3 x 3 grid, area (1, 1) has id 5 and
  // neighbours 2, 6, 8 and 4 on sides 0 to 3.
  auto id = [&](int c, int r) { return uint32_t(1 + c + r * cols); };
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++)
    {
      NavAreaRec a;
      a.id = id(c, r);
      a.x0 = x + c * size;
      a.z0 = z + r * size;
      a.x1 = a.x0 + size;
      a.z1 = a.z0 + size;
      a.y0 = a.y1 = a.hMaxXMinZ = a.hMinXMaxZ = y;
      if (r > 0)
        a.nb[0].push_back(id(c, r - 1));
      if (c + 1 < cols)
        a.nb[1].push_back(id(c + 1, r));
      if (r + 1 < rows)
        a.nb[2].push_back(id(c, r + 1));
      if (c > 0)
        a.nb[3].push_back(id(c - 1, r));
      g.areas.push_back(a);
    }
  return g;
}
