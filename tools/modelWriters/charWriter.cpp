// Generated characters: one-colour models, their skeletons and "Character" records.
#include "charWriter.h"
#include <nodeTreeWriter.h>
#include <resRecordWriters.h>
#include <shaderMeshWriter.h>
#include <array>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{
// The quads of a shape as corner quadruples (two triangles 0 1 2 and 1 3 2, plus their backs).
std::vector<std::array<std::array<float, 3>, 4>> shape_quads(SolidCharShape shape, float w, float h, float y0)
{
  // hw is the half width; the shape spans y0 to y1.
  float hw = w * 0.5f, y1 = y0 + h;
  // CROSS is two upright quads crossing on the y axis, in the planes z = 0 and x = 0; any other
  // shape is a box of four sides, a bottom and a top.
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
  // Diffuse and ambient are white, so the vertex colour decides the drawn colour.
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
    // Index of this quad's first vertex, so the quad's indices are offset by it.
    uint32_t b = uint32_t(v.numVerts);
    for (int k = 0; k < 4; k++)
    {
      uint8_t rec[28];
      memcpy(rec, quad[k].data(), 12);
      uint32_t norm = 0xFF80FF80u, col = argb;
      memcpy(rec + 12, &norm, 4);
      memcpy(rec + 16, &col, 4);
      // Corners 0 to 3 get (0,0), (1,0), (0,1) and (1,1), matching the quad's corner order.
      float tc[2] = {float(k & 1), float(k >> 1)};
      memcpy(rec + 20, tc, 8);
      v.vertices.insert(v.vertices.end(), rec, rec + 28);
      v.numVerts++;
    }
    // The first six indices are the two front triangles; the last six repeat them with reversed
    // winding to draw the back.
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
  // One element over all vertices; a box gives 24 vertices, 72 indices and 24 triangles.
  mesh.elems = {{0, 0, 0, 0, v.numVerts, 0, int32_t(idx.size() / 3)}};
  r.meshes = {mesh};
  // For w 1 and h 2 the radius is 3.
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
  // The root sits at index 0 with the identity matrix; each node's parent is a tree index, so it
  // counts the root, and its offset goes into the translation row.
  tree.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  for (const CharNodeSpec &n : nodes)
    tree.nodes.push_back({n.name, n.parent, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {n.x, n.y, n.z}}});
  // The character record refers to the model and the skeleton by these names, plus anim_char when
  // it is not empty.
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
  // Fields run name, y, parent, then x; the fixed four always stay, so a count below four still
  // returns four.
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

std::vector<BipBone> bip01_bones(const BipBodySpec &b)
{
  // The root sits at the sum of the leg lengths; g and d are half the limb thickness and body
  // depth, chest half the spine.
  float hip = b.thigh + b.calf + b.foot, g = b.limb * 0.5f, d = b.bodyD * 0.5f, chest = b.spine * 0.5f;
  float sh = b.shoulderW;
  auto part = [](float x0, float y0, float z0, float x1, float y1, float z1) {
    return std::array<float, 6>{x0, y0, z0, x1, y1, z1};
  };
  struct Def
  {
    const char *name;
    int parent;
    float ofs[3];
    std::array<float, 6> box;
    uint32_t argb;
  };
  // Parents index this table (-1 the root); boxes are min then max corners in the bone's own
  // frame, left limbs on negative x; an all-zero box draws nothing.
  const Def defs[] = {
    {"Bip01", -1, {0, hip, 0}, {}, 0},
    {"Bip01 Pelvis", 0, {0, 0, 0}, part(-sh * 0.7f, -0.1f, -d, sh * 0.7f, 0.08f, d), b.legs},
    {"Bip01 Spine", 1, {0, 0.08f, 0}, part(-sh * 0.7f, 0, -d, sh * 0.7f, chest, d), b.body},
    {"Bip01 L Thigh", 1, {-b.hipW, -0.05f, 0}, part(-g, -b.thigh, -g, g, 0, g), b.legs},
    {"Bip01 R Thigh", 1, {b.hipW, -0.05f, 0}, part(-g, -b.thigh, -g, g, 0, g), b.legs},
    {"Bip01 Spine1", 2, {0, chest, 0}, part(-sh, 0, -d, sh, chest - 0.08f, d), b.body},
    {"Bip01 L Calf", 3, {0, -b.thigh, 0}, part(-g * 0.9f, -b.calf, -g * 0.9f, g * 0.9f, 0, g * 0.9f), b.legs},
    {"Bip01 R Calf", 4, {0, -b.thigh, 0}, part(-g * 0.9f, -b.calf, -g * 0.9f, g * 0.9f, 0, g * 0.9f), b.legs},
    {"Bip01 Neck", 5, {0, chest - 0.08f, 0}, part(-0.04f, 0, -0.04f, 0.04f, b.neck, 0.04f), b.skin},
    {"Bip01 L UpperArm", 5, {-sh - g, chest - 0.12f, 0}, part(-g, -b.upperArm, -g, g, 0.04f, g), b.body},
    {"Bip01 R UpperArm", 5, {sh + g, chest - 0.12f, 0}, part(-g, -b.upperArm, -g, g, 0.04f, g), b.body},
    {"Bip01 L Foot", 6, {0, -b.calf, 0}, part(-g, -b.foot, -g, g, 0, g + 0.12f), b.legs},
    {"Bip01 R Foot", 7, {0, -b.calf, 0}, part(-g, -b.foot, -g, g, 0, g + 0.12f), b.legs},
    {"Bip01 Head", 8, {0, b.neck, 0}, part(-b.head * 0.5f, 0, -b.head * 0.5f, b.head * 0.5f, b.head * 1.2f, b.head * 0.5f),
      b.skin},
    {"Bip01 L Forearm", 9, {0, -b.upperArm, 0}, part(-g * 0.85f, -b.forearm, -g * 0.85f, g * 0.85f, 0, g * 0.85f), b.skin},
    {"Bip01 R Forearm", 10, {0, -b.upperArm, 0}, part(-g * 0.85f, -b.forearm, -g * 0.85f, g * 0.85f, 0, g * 0.85f), b.skin},
    {"Bip01 L Hand", 14, {0, -b.forearm, 0}, part(-g, -b.hand, -g, g, 0, g), b.skin},
    {"Bip01 R Hand", 15, {0, -b.forearm, 0}, part(-g, -b.hand, -g, g, 0, g), b.skin},
    {"Bip01 L Finger0", 16, {0, -b.hand, 0}, part(-g * 0.3f, -b.hand * 0.6f, -g * 0.5f, g * 0.3f, 0, g * 0.5f), b.skin},
    {"Bip01 R Finger0", 17, {0, -b.hand, 0}, part(-g * 0.3f, -b.hand * 0.6f, -g * 0.5f, g * 0.3f, 0, g * 0.5f), b.skin},
    {"Bip01 L Finger00", 18, {0, -b.hand * 0.6f, 0}, {}, 0},
    {"Bip01 R Finger00", 19, {0, -b.hand * 0.6f, 0}, {}, 0},
  };
  std::vector<BipBone> out;
  for (const Def &e : defs)
  {
    BipBone bone{e.name, e.parent, {e.ofs[0], e.ofs[1], e.ofs[2]}, {}, e.argb};
    // The box is copied apart because bone.box is a plain array.
    memcpy(bone.box, e.box.data(), sizeof(bone.box));
    out.push_back(bone);
  }
  return out;
}

std::vector<uint8_t> write_bip01_model(const std::vector<BipBone> &bones)
{
  MatPropsSpec m;
  m.className = "isl_simple";
  for (float *c : {m.diffuse, m.ambient})
    c[0] = c[1] = c[2] = c[3] = 1;
  m.textureIndex[0] = 0;
  DynLodsSpec s;
  s.texNames = {"#0"};
  s.mv.mats = {m};
  s.nodeNames = {"root"};
  DynLevelSpec l;
  for (size_t bi = 0; bi < bones.size(); bi++)
  {
    const BipBone &bone = bones[bi];
    // Every bone gets a node name after "root", so bone bi is node bi + 1, which is what nodeId
    // uses below.
    s.nodeNames.push_back(bone.name);
    const float *b = bone.box;
    // A box with equal corners draws nothing, but its node name was already added so node indices
    // stay aligned.
    if (b[0] == b[3] && b[1] == b[4] && b[2] == b[5])
      continue;
    // the six faces of the box, each drawn from both sides
    const float x[2] = {b[0], b[3]}, y[2] = {b[1], b[4]}, z[2] = {b[2], b[5]};
    VdataSpec v;
    v.stride = 28; // float3 position, packed normal, colour, float2 texture coordinates
    v.channels = {{0x20000, 0, 0}, {0x40000, 1, 0}, {0x40000, 2, 0}, {0x10000, 3, 0}};
    std::vector<uint32_t> idx;
    for (int axis = 0; axis < 3; axis++)
      for (int side = 0; side < 2; side++)
      {
        uint32_t base = uint32_t(v.numVerts);
        for (int k = 0; k < 4; k++)
        {
          int u = k & 1, w = k >> 1;
          float p[3];
          p[axis] = axis == 0 ? x[side] : axis == 1 ? y[side] : z[side];
          int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
          const float *r1 = a1 == 0 ? x : a1 == 1 ? y : z, *r2 = a2 == 0 ? x : a2 == 1 ? y : z;
          // The face's fixed axis takes the side's coordinate, and the other two axes cycle
          // through their min and max by u and w.
          p[a1] = r1[u], p[a2] = r2[w];
          uint8_t rec[28];
          memcpy(rec, p, 12);
          // lit from above and the front: the faces' shades tell the parts apart; the face's own
          // normal (x, y, z in the red, green and blue bytes) takes the lights near the character
          uint32_t norm = 0xFF808080u & ~(0xFFu << (16 - 8 * axis)), col = bone.argb;
          // The face axis's byte becomes 0xFF on the max side and 0x00 on the min side, and the
          // other bytes stay 0x80; axis 0 shifts by 16, into the red byte.
          norm |= uint32_t(side ? 0xFF : 0x00) << (16 - 8 * axis);
          // Every face except the top is darkened: the bottom to 70%, x faces to 85%, z faces kept
          // at 100%; a red of 200 on an x face becomes 170.
          if (axis != 1 || side == 0)
          {
            int shade = axis == 1 ? 70 : axis == 0 ? 85 : 100;
            uint32_t r = ((col >> 16) & 0xFF) * shade / 100, gg = ((col >> 8) & 0xFF) * shade / 100, bb = (col & 0xFF) * shade / 100;
            col = (col & 0xFF000000u) | r << 16 | gg << 8 | bb;
          }
          memcpy(rec + 12, &norm, 4);
          memcpy(rec + 16, &col, 4);
          float tc[2] = {float(u), float(w)};
          memcpy(rec + 20, tc, 8);
          v.vertices.insert(v.vertices.end(), rec, rec + 28);
          v.numVerts++;
        }
        for (uint32_t t : {0u, 1u, 2u, 1u, 3u, 2u, 0u, 2u, 1u, 1u, 2u, 3u})
          idx.push_back(base + t);
      }
    v.indices = index_bytes(idx, false);
    // Each bone's box gets its own vertex data, and the element refers to it by this index.
    int vd = int(s.mv.vdata.size());
    ShaderMeshSpec mesh;
    mesh.elems = {{0, vd, 0, 0, v.numVerts, 0, int32_t(idx.size() / 3)}};
    s.mv.vdata.push_back(v);
    DynRigidSpec r;
    r.meshes = {mesh};
    r.nodeId = int16_t(bi + 1);
    r.sphCenter = {(x[0] + x[1]) * 0.5f, (y[0] + y[1]) * 0.5f, (z[0] + z[1]) * 0.5f};
    // The sphere sits at the box's centre with half its diagonal as radius; a 2 x 2 x 2 box gives
    // about 1.73.
    r.sphRadius = 0.5f * sqrtf((x[1] - x[0]) * (x[1] - x[0]) + (y[1] - y[0]) * (y[1] - y[0]) + (z[1] - z[0]) * (z[1] - z[0]));
    l.rigids.push_back(r);
  }
  s.levels = {l};
  // The bounding box is fixed, whatever the bones' sizes.
  s.bbox = {-1, 0, -1, 1, 2.5f, 1};
  return write_dyn_lods(s);
}

std::vector<CharNodeSpec> bip01_char_nodes(const std::vector<BipBone> &bones)
{
  std::vector<CharNodeSpec> nodes;
  for (const BipBone &b : bones)
  {
    // Fields run name, y, parent, x; parents shift by one because add_generated_character puts
    // "root" first, so the bone root's -1 becomes the tree root 0.
    CharNodeSpec n{b.name, b.ofs[1], b.parent + 1, b.ofs[0]};
    n.z = b.ofs[2];
    nodes.push_back(n);
  }
  return nodes;
}
