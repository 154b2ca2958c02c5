/*
 * Serializes dynamic-model lods streams and render-instance streams into byte vectors.
 * write_dyn_lods lays out, in order: the lods-header size, the material/vertex-data stream, the
 * lods header with one size and range pair per level, the node-name map, then each level's data
 * block followed by its mesh bytes. A skin-variant section comes last, and only when some level
 * declares skinned meshes. The overload without a layout calls the one that records these section
 * offsets into a DynLodsLayout. write_dyn_scene_with_tree puts a caller-given tree stream in front
 * of the lods stream, and write_rend_inst writes a shorter header of per-level ranges followed by
 * size-prefixed shader meshes.
 */
#include "dynSceneWriter.h"
#include <algorithm>

namespace
{
// The header holds the texture count, material count, vertex-data count and the dataSize from
// write_mat_vdata, called unpacked here so the size stays positive. Then comes the block, then one
// zlib stream with, for each level, all skinned-mesh sizes before all their bytes.
std::vector<uint8_t> write_variant(const DynSkinVariantSpec &v, int tex_count)
{
  BinWriter w;
  int32_t size;
  std::vector<uint8_t> block = write_mat_vdata(v.mv, false, size);
  w.i32(tex_count);
  w.i32(int32_t(v.mv.mats.size()));
  w.i32(int32_t(v.mv.vdata.size()));
  w.i32(size);
  w.bytes(block);
  BinWriter z;
  for (const auto &level : v.skins)
  {
    // A level's meshes are serialized first so that its size list can come before the data. Two
    // meshes of 100 and 80 bytes give the words 100 and 80, then 180 bytes.
    std::vector<std::vector<uint8_t>> data;
    for (const SkinnedMeshSpec &s : level)
      data.push_back(write_skinned_mesh_res(s));
    for (const auto &d : data)
      z.i32(int32_t(d.size()));
    for (const auto &d : data)
      z.bytes(d);
  }
  w.bytes(zlib_pack(z.buf));
  return w.buf;
}
} // namespace

// Node indices are sorted by strcmp of their names. The name table is then in byte order, while
// the u16 id array keeps each name's original index: names {"b", "a"} give order {1, 0}, so the
// names "a", "b" and the ids 1, 0.
std::vector<uint8_t> write_dyn_name_map(const std::vector<std::string> &names)
{
  std::vector<int> order(names.size());
  for (size_t i = 0; i < order.size(); i++)
    order[i] = int(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return strcmp(names[a].c_str(), names[b].c_str()) < 0; });
  BinWriter d;
  // The 48 bytes are three 16-byte map headers (names offset, count, ids offset, count), patched
  // once the arrays are placed.
  d.zeros(48);
  int n = int(names.size());
  int namesOfs = d.size();
  // This reserves one 4-byte name offset per name, filled in as the names are appended. The
  // offsets count from the start of d, without the size prefix.
  d.zeros(4 * n);
  int idsOfs = d.size();
  for (int i : order)
    d.u16(uint16_t(i));
  // With an odd count the u16 ids end off a 4-byte boundary. With n = 3 they take 6 bytes, and the
  // names start after 2 bytes of padding.
  d.align(4);
  for (int k = 0; k < n; k++)
  {
    d.patch32(namesOfs + 4 * k, uint32_t(d.size()));
    d.bytes(names[order[k]].c_str(), names[order[k]].size() + 1);
  }
  d.align(4);
  // The first map holds the nodes; the other two are empty.
  for (int m = 0; m < 3; m++)
  {
    // The empty maps still point at the same name and id arrays, with counts of zero.
    d.patch32(16 * m, uint32_t(namesOfs));
    d.patch32(16 * m + 4, uint32_t(m == 0 ? n : 0));
    d.patch32(16 * m + 8, uint32_t(idsOfs));
    d.patch32(16 * m + 12, uint32_t(m == 0 ? n : 0));
  }
  BinWriter w;
  // The prefix counts only the map data, not itself.
  w.i32(d.size());
  w.bytes(d.buf);
  return w.buf;
}

std::vector<uint8_t> write_dyn_lods(const DynLodsSpec &s)
{
  DynLodsLayout l;
  return write_dyn_lods(s, l);
}

std::vector<uint8_t> write_dyn_lods(const DynLodsSpec &s, DynLodsLayout &out_layout)
{
  BinWriter lods;
  int n = int(s.levels.size());
  // 32 equals this header's own length: two int32 plus six bbox floats. One size and range pair
  // per level follows.
  lods.i32(32);
  lods.i32(n);
  lods.floats(s.bbox.data(), 6);
  std::vector<std::vector<uint8_t>> levelBlocks, levelMeshes;
  for (const DynLevelSpec &lv : s.levels)
  {
    // Level block: header, rigid records, mesh entries, skin array.
    BinWriter d, meshes;
    int rc = int(lv.rigids.size());
    // Level header: the value 16, the rigid count, the skin-array offset (patched below) and the
    // skin count. Then one 36-byte record per rigid is reserved.
    d.i32(16);
    d.i32(rc);
    d.i32(0);
    d.i32(lv.skinCount);
    d.zeros(36 * rc);
    for (int i = 0; i < rc; i++)
    {
      const DynRigidSpec &r = lv.rigids[size_t(i)];
      // Record layout from rec: mesh-entry offset, mesh count, morph-entry offset, morph count,
      // 12-byte sphere centre, radius, then a 16-bit node id and 2 zero bytes. All offsets are
      // into d.
      int rec = 16 + 36 * i;
      d.patch32(rec, uint32_t(d.size()));
      d.patch32(rec + 4, uint32_t(r.meshes.size()));
      for (size_t m = 0; m < r.meshes.size(); m++)
      {
        // The entry holds the size, a zero u16 and the disabled flag. The mesh bytes go to the
        // separate meshes buffer, which is written right after this block, in entry order.
        std::vector<uint8_t> md = write_shader_mesh_res(r.meshes[m]);
        d.i32(int32_t(md.size()));
        d.u16(0);
        // A missing flag counts as 0, so meshDisabled may be shorter than meshes.
        d.u16(uint16_t(m < r.meshDisabled.size() ? r.meshDisabled[m] : 0));
        meshes.bytes(md);
      }
      d.patch32(rec + 8, uint32_t(d.size()));
      d.patch32(rec + 12, uint32_t(r.morphs.size()));
      for (const MorphMeshSpec &m : r.morphs)
      {
        std::vector<uint8_t> md = write_morph_mesh_res(m);
        d.i32(int32_t(md.size()));
        d.u32(0);
        meshes.bytes(md);
      }
      // memcpy is used instead of patch32 because these fields are floats and a 16-bit id.
      memcpy(&d.buf[size_t(rec) + 16], r.sphCenter.data(), 12);
      memcpy(&d.buf[size_t(rec) + 28], &r.sphRadius, 4);
      int16_t node = r.nodeId;
      memcpy(&d.buf[size_t(rec) + 32], &node, 2);
    }
    // The skin array starts here: 4 zero bytes per skinned mesh.
    d.patch32(8, uint32_t(d.size()));
    d.zeros(4 * lv.skinCount);
    // The lods-header entry gives the size of the block d only, not of the mesh bytes that follow
    // it in the stream.
    lods.i32(d.size());
    lods.f32(lv.range);
    levelBlocks.push_back(d.buf);
    levelMeshes.push_back(meshes.buf);
  }

  BinWriter w;
  // The stream starts with the lods header's size, even though that header is written after the
  // material/vertex-data stream.
  w.i32(lods.size());
  w.bytes(write_mat_vdata_stream(s.texNames, s.mv, s.packed));
  // The layout offsets count from the start of the whole stream w.
  out_layout.lodsData = w.size();
  w.bytes(lods.buf);
  out_layout.nameMap = w.size();
  w.bytes(write_dyn_name_map(s.nodeNames));
  out_layout.levelData.clear();
  for (int i = 0; i < n; i++)
  {
    out_layout.levelData.push_back(w.size());
    w.bytes(levelBlocks[size_t(i)]);
    w.bytes(levelMeshes[size_t(i)]);
  }

  int skins = 0;
  for (const DynLevelSpec &lv : s.levels)
    skins += lv.skinCount;
  // With no skinned meshes no variant section is written, and skinSection keeps whatever value the
  // layout had.
  if (!skins)
    return w.buf;
  std::vector<DynSkinVariantSpec> variants = s.variants;
  // When the last variant has a nonzero minimum, a copy with minimum 0 is appended: minimums {64,
  // 32} become {64, 32, 0}. An empty list gets nothing.
  if (!s.noFallbackVariant && !variants.empty() && variants.back().minConsts != 0)
  {
    variants.push_back(variants.back());
    variants.back().minConsts = 0;
  }
  std::vector<std::vector<uint8_t>> data;
  for (const DynSkinVariantSpec &v : variants)
    data.push_back(write_variant(v, int(s.texNames.size())));
  int count = int(variants.size());
  out_layout.skinSection = w.size();
  BinWriter sec;
  sec.i32(count);
  sec.i32(0);
  // Offsets count from the end of each entry.
  int dataAt = 8 + 8 * count;
  for (int i = 0; i < count; i++)
  {
    sec.i32(variants[size_t(i)].minConsts);
    sec.i32(dataAt - (8 + 8 * (i + 1)));
    dataAt += int(data[size_t(i)].size());
  }
  for (const auto &d : data)
    sec.bytes(d);
  // The second header word becomes the size of the whole section.
  sec.patch32(4, uint32_t(sec.size()));
  w.bytes(sec.buf);
  return w.buf;
}

std::vector<uint8_t> write_dyn_scene_with_tree(const std::vector<uint8_t> &tree, const DynLodsSpec &s)
{
  BinWriter w;
  w.bytes(tree);
  w.bytes(write_dyn_lods(s));
  return w.buf;
}

// The header is the value 8, the level count, then a zero word and the range per level. As in the
// lods stream, its size comes before the material/vertex-data stream.
std::vector<uint8_t> write_rend_inst(const RendInstSpec &s)
{
  BinWriter d;
  int n = int(s.levels.size());
  d.i32(8);
  d.i32(n);
  for (const RendInstLevelSpec &l : s.levels)
  {
    d.i32(0);
    d.f32(l.range);
  }
  BinWriter w;
  w.i32(d.size());
  w.bytes(write_mat_vdata_stream(s.texNames, s.mv, s.packed));
  w.bytes(d.buf);
  for (const RendInstLevelSpec &l : s.levels)
  {
    std::vector<uint8_t> md = write_shader_mesh_res(l.mesh);
    w.i32(int32_t(md.size()));
    // Five extra int32 follow each mesh size, then the mesh bytes.
    for (int32_t v : l.extra)
      w.i32(v);
    w.bytes(md);
  }
  return w.buf;
}
