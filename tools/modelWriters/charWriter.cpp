// Generated characters: one-colour models, their skeletons and "Character" records.
#include "charWriter.h"
#include <nodeTreeWriter.h>
#include <resRecordWriters.h>
#include <shaderMeshWriter.h>
#include <array>
#include <stdio.h>
#include <string.h>

namespace
{
// The quads of a shape as corner quadruples (two triangles 0 1 2 and 1 3 2, plus their backs).
std::vector<std::array<std::array<float, 3>, 4>> shape_quads(SolidCharShape shape, float w, float h, float y0)
{
  float hw = w * 0.5f, y1 = y0 + h;
  if (shape == SolidCharShape::CROSS)
    return {{{{-hw, y0, 0}, {hw, y0, 0}, {-hw, y1, 0}, {hw, y1, 0}}},
      {{{0, y0, -hw}, {0, y0, hw}, {0, y1, -hw}, {0, y1, hw}}}};
  return {{{{-hw, y0, -hw}, {hw, y0, -hw}, {-hw, y1, -hw}, {hw, y1, -hw}}},
    {{{-hw, y0, hw}, {hw, y0, hw}, {-hw, y1, hw}, {hw, y1, hw}}},
    {{{-hw, y0, -hw}, {-hw, y0, hw}, {-hw, y1, -hw}, {-hw, y1, hw}}},
    {{{hw, y0, -hw}, {hw, y0, hw}, {hw, y1, -hw}, {hw, y1, hw}}},
    {{{-hw, y0, -hw}, {hw, y0, -hw}, {-hw, y0, hw}, {hw, y0, hw}}},
    {{{-hw, y1, -hw}, {hw, y1, -hw}, {-hw, y1, hw}, {hw, y1, hw}}}};
}
} // namespace

std::vector<uint8_t> write_solid_char_model(SolidCharShape shape, uint32_t argb, float w, float h, float y0)
{
  MatPropsSpec m;
  m.className = "isl_simple";
  for (float *c : {m.diffuse, m.ambient})
    c[0] = c[1] = c[2] = c[3] = 1;
  m.textureIndex[0] = 0;
  VdataSpec v;
  v.stride = 28; // float3 position, packed normal, colour, float2 texture coordinates
  v.channels = {{0x20000, 0, 0}, {0x40000, 1, 0}, {0x40000, 2, 0}, {0x10000, 3, 0}};
  std::vector<uint32_t> idx;
  float hw = w * 0.5f;
  for (const auto &quad : shape_quads(shape, w, h, y0))
  {
    uint32_t b = uint32_t(v.numVerts);
    for (int k = 0; k < 4; k++)
    {
      uint8_t rec[28];
      memcpy(rec, quad[k].data(), 12);
      uint32_t norm = 0xFF80FF80u, col = argb;
      memcpy(rec + 12, &norm, 4);
      memcpy(rec + 16, &col, 4);
      float tc[2] = {float(k & 1), float(k >> 1)};
      memcpy(rec + 20, tc, 8);
      v.vertices.insert(v.vertices.end(), rec, rec + 28);
      v.numVerts++;
    }
    for (uint32_t t : {0u, 1u, 2u, 1u, 3u, 2u, 0u, 2u, 1u, 1u, 2u, 3u})
      idx.push_back(b + t);
  }
  v.indices = index_bytes(idx, false);
  DynLodsSpec s;
  s.texNames = {"#0"};
  s.mv.mats = {m};
  s.mv.vdata = {v};
  s.nodeNames = {"root"};
  DynRigidSpec r;
  ShaderMeshSpec mesh;
  mesh.elems = {{0, 0, 0, 0, v.numVerts, 0, int32_t(idx.size() / 3)}};
  r.meshes = {mesh};
  r.sphRadius = w + h;
  DynLevelSpec l;
  l.rigids = {r};
  s.levels = {l};
  s.bbox = {-hw, y0, -hw, hw, y0 + h, hw};
  return write_dyn_lods(s);
}

void add_generated_character(Grp1PackBuilder &pack, const std::string &name, std::vector<uint8_t> model,
  const std::string &texture, const std::vector<CharNodeSpec> &nodes, const std::string &anim_char)
{
  NodeTreeSpec tree;
  tree.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  for (const CharNodeSpec &n : nodes)
    tree.nodes.push_back({n.name, n.parent, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {n.x, n.y, 0}}});
  pack.add(GRW_DYNMODEL_CLASS, name + "_model", std::move(model), {texture});
  pack.add(GRW_GEOMNODETREE_CLASS, name + "_skel", write_node_tree(tree));
  CharacterRecSpec rec;
  rec.version = 1;
  rec.centerForLod = "root";
  std::vector<std::string> refs = {name + "_model", name + "_skel"};
  if (!anim_char.empty())
    refs.push_back(anim_char);
  pack.add(GRW_CHARACTER_CLASS, name, write_character_record(rec), refs);
}

std::vector<CharNodeSpec> humanoid_char_nodes(int count)
{
  std::vector<CharNodeSpec> nodes = {{"Bip01 Spine", 1.0f}, {"Bip01 Head", 1.6f}, {"Bip01 L Finger00", 1.1f, 0, -0.4f},
    {"Bip01 R Finger00", 1.1f, 0, 0.4f}};
  for (int i = 0; int(nodes.size()) < count; i++)
  {
    char n[32];
    snprintf(n, sizeof(n), "Bip01 Extra%02d", i);
    // the first hangs on the root after the others, each next on the one before
    nodes.push_back({n, i == 0 ? 0.5f : 0.05f, i == 0 ? 0 : int(nodes.size())});
  }
  return nodes;
}
