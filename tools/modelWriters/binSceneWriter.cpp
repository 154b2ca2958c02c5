/*
 * Builds a binary "scn2" scene stream. write_scn2 first renders every object's levels into mesh
 * dumps and lays out the object block around their sizes. It then writes the header, the texture
 * indices, a zeroed lightmap offset table and the material/vertex data. The object block, the
 * dumps, the trailing ints and the 40-byte extras are joined and zlib-packed as one stream. The
 * lightmaps come last, each one's offset patched back into the table relative to the table's first
 * byte, while Scn2Layout records where the table, the packed stream and the object records landed.
 */
#include "binSceneWriter.h"
#include <string.h>

namespace
{
// Sun kinds add the sun colour and direction to the header; packed kinds store each lightmap part
// zlib-packed with its two sizes instead of as a block.
bool is_sun_kind(uint32_t k) { return k == SCN2_LM_SB2 || k == SCN2_LM_SB1 || k == SCN2_LM_SBMP; }
bool is_packed_kind(uint32_t k) { return k == SCN2_LM_SBMP || k == SCN2_LM_BUMP; }

std::vector<uint8_t> mesh_dump(const ShaderMeshSpec &m)
{
  BinWriter w;
  // Each dump is 20 zero bytes followed by the shader mesh.
  w.zeros(20);
  write_shader_mesh(w, 0, m);
  return w.buf;
}

// The object block: header, records, then each object's level array and extra data.
std::vector<uint8_t> object_block(const Scn2Spec &s, const std::vector<std::vector<std::vector<uint8_t>>> &dumps,
  Scn2Layout &layout)
{
  BinWriter w;
  // The records start at offset 8, right after these two ints; an empty scene stores 0.
  w.i32(s.objects.empty() ? 0 : 8);
  w.i32(int32_t(s.objects.size()));
  int recs = w.size();
  // All 96-byte records are reserved up front and filled in the loop, because each one points at
  // level arrays and extra data that are appended after all the records.
  w.zeros(int(96 * s.objects.size()));
  for (size_t i = 0; i < s.objects.size(); i++)
  {
    const Scn2ObjectSpec &o = s.objects[i];
    int rec = recs + int(96 * i);
    layout.objectRecords.push_back(rec);
    int lodsOfs = w.size();
    // Each level is 8 bytes: its dump's size, then its squared distance.
    for (size_t l = 0; l < o.lods.size(); l++)
    {
      w.i32(int32_t(dumps[i][l].size()));
      w.f32(o.lods[l].dist2);
    }
    // An offset of -1 marks an object without extra data.
    int extraOfs = -1;
    if (!o.extra.empty())
    {
      extraOfs = w.size();
      w.bytes(o.extra);
      // Keeps the next object's level array 4-byte aligned.
      w.align(4);
    }
    // The pointer is taken only after this object's appends, since they may reallocate w.buf;
    // bytes of the record not put here stay zero.
    uint8_t *r = &w.buf[size_t(rec)];
    auto put = [&](int at, const void *v, size_t n) { memcpy(r + at, v, n); };
    int32_t lodCount = int32_t(o.lods.size());
    put(16, &lodsOfs, 4);
    put(20, &lodCount, 4);
    float sphere[5] = {o.center[0], o.center[1], o.center[2], o.radius, o.radius * o.radius};
    put(24, sphere, 20);
    put(44, &o.visRange, 4);
    put(48, o.box.data(), 24);
    put(72, &o.flags, 2);
    r[77] = o.transOrder;
    r[78] = o.lodFlags;
    put(80, &o.minDist2, 4);
    put(84, &o.maxDist2, 4);
    put(92, &extraOfs, 4);
  }
  // Runs before packing, so fixtures can corrupt the block as it will be read.
  if (s.patchObjectBlock)
    s.patchObjectBlock(w.buf);
  return w.buf;
}

void write_lightmap(BinWriter &w, uint32_t kind, const std::vector<std::vector<uint8_t>> &parts, size_t from)
{
  // Packed kinds write the raw size, the packed size and the zlib bytes; the others wrap each part
  // in a sized block.
  for (size_t p = from; p < parts.size(); p++)
    if (is_packed_kind(kind))
    {
      std::vector<uint8_t> z = zlib_pack(parts[p]);
      w.i32(int32_t(parts[p].size()));
      w.i32(int32_t(z.size()));
      w.bytes(z);
    }
    else
    {
      w.beginBlock();
      w.bytes(parts[p]);
      w.endBlock();
    }
}
} // namespace

std::vector<uint8_t> write_scn2(const Scn2Spec &s, Scn2Layout *out_layout)
{
  Scn2Layout layout;
  std::vector<std::vector<std::vector<uint8_t>>> dumps(s.objects.size());
  for (size_t i = 0; i < s.objects.size(); i++)
    for (const Scn2LodSpec &l : s.objects[i].lods)
      dumps[i].push_back(l.noMesh ? std::vector<uint8_t>() : mesh_dump(l.mesh));
  std::vector<uint8_t> block = object_block(s, dumps, layout);
  int32_t dataSize = 0;
  // dataSize is filled by write_mat_vdata and goes into the header below.
  std::vector<uint8_t> mv = write_mat_vdata(s.mv, s.packedMv, dataSize);

  BinWriter w;
  w.u32(s.label);
  w.i32(s.revision);
  w.i32(int32_t(s.texIndices.size()));
  w.i32(int32_t(s.mv.mats.size()));
  w.i32(int32_t(s.mv.vdata.size()));
  w.i32(dataSize);
  w.i32(int32_t(s.lightmaps.size()));
  w.u32(s.kind);
  w.f32(s.scale);
  w.f32(s.factor);
  w.i32(0);
  w.i32(int32_t(s.trailingInts.size()));
  w.i32(int32_t(s.extras.size()));
  w.i32(int32_t(block.size()));
  if (is_sun_kind(s.kind))
  {
    w.floats(s.sunColor.data(), 3);
    w.floats(s.sunDir.data(), 3);
  }
  w.i32(0);
  for (int32_t t : s.texIndices)
    w.i32(t);
  const bool dual = s.kind == SCN2_LM_DUAL;
  layout.offsetTable = w.size();
  // DUAL keeps two entries per lightmap, so three lightmaps take 24 bytes here.
  w.zeros(int(4 * s.lightmaps.size() * (dual ? 2 : 1)));
  w.bytes(mv);

  BinWriter packed;
  packed.bytes(block);
  for (auto &obj : dumps)
    for (auto &d : obj)
      packed.bytes(d);
  for (int32_t v : s.trailingInts)
    packed.i32(v);
  for (auto &e : s.extras)
    packed.bytes(e.data(), e.size());
  layout.packed = w.size();
  w.bytes(zlib_pack(packed.buf));

  for (size_t i = 0; i < s.lightmaps.size(); i++)
  {
    const auto &parts = s.lightmaps[i];
    if (dual)
    {
      // part 0 at the first entry (never read), part 1 (or part 0 again) at the second
      for (int e = 0; e < 2; e++)
      {
        // Entry e of lightmap i sits at 8*i + 4*e from the table; the stored value counts from the
        // table's start, not the file's.
        w.patch32(layout.offsetTable + int(8 * i + 4 * e), uint32_t(w.size() - layout.offsetTable));
        // The second entry takes part 1 when there is one, else part 0 again; a lightmap without
        // parts gets one empty part.
        size_t p = e == 1 && parts.size() > 1 ? 1 : 0;
        write_lightmap(w, s.kind, {parts.empty() ? std::vector<uint8_t>() : parts[p]}, 0);
      }
    }
    else
    {
      w.patch32(layout.offsetTable + int(4 * i), uint32_t(w.size() - layout.offsetTable));
      write_lightmap(w, s.kind, parts, 0);
    }
  }
  if (out_layout)
    *out_layout = layout;
  return w.buf;
}

// The one level has squared distance 0 and a mesh.
Scn2ObjectSpec scn2_single_object(const ShaderMeshSpec &mesh)
{
  Scn2ObjectSpec o;
  o.lods.push_back(Scn2LodSpec{mesh, 0, false});
  return o;
}
