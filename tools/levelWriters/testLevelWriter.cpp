/*
 * Generates a small test level and the files a game folder needs to run it. build_test_level_dump
 * assembles the level binary with QbldWriter: a texture table, shader globals and environment,
 * then optional flares, sky, scene geometry with collision and navigation, crate instances, game
 * objects, entities and post effects. The order of the w.tex calls fixes the indices other chunks
 * use: floor 0, boxes 1 to n, glass n + 1, then sky and flare glow when present.
 * build_test_level_files adds settings, configs, generated post-effect textures, a resource pack
 * and the level script. write_test_level saves every file under a folder, creating directories on
 * the way.
 */
#include "testLevelWriter.h"
#include "qbldWriter.h"
#include "rtDumpWriter.h"
#include "rendInstDumpWriter.h"
#include <dynSceneWriter.h>
#include <physResWriter.h>
#include <binSceneWriter.h>
#include <blkCompactWrite.h>
#include <fxBlobWriter.h>
#include <resRecordWriters.h>
#include <grp1Writer.h>
#include <texWriters.h>
#include <ioSys/ost_dataBlock.h>
#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace
{
constexpr uint32_t D3DFMT_A8R8G8B8_CODE = 21;

// A 4 x 4 A8R8G8B8 DDSx texture of one colour.
std::vector<uint8_t> solid_texture(uint32_t argb)
{
  // Every 4 bytes of the body get argb in native byte order. Bytes past the last whole texel, if
  // any, stay 0.
  DdsxDesc d;
  d.format = D3DFMT_A8R8G8B8_CODE;
  d.width = d.height = 4;
  std::vector<uint8_t> body(ddsx_body_size(d));
  for (size_t i = 0; i + 4 <= body.size(); i += 4)
    memcpy(&body[i], &argb, 4);
  return write_ddsx(d, body);
}

// A w x h A8R8G8B8 DDSx texture whose texel (x, y) is argb(x, y).
template <class F>
std::vector<uint8_t> ddsx_image(int w, int h, F argb)
{
  // Texels are row-major at 4 bytes each, so (x, y) starts at (y * w + x) * 4.
  DdsxDesc d;
  d.format = D3DFMT_A8R8G8B8_CODE;
  d.width = w, d.height = h;
  std::vector<uint8_t> body(ddsx_body_size(d));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      uint32_t c = argb(x, y);
      memcpy(&body[(size_t(y) * w + x) * 4], &c, 4);
    }
  return write_ddsx(d, body);
}

// A 16 x 16 round glow: argb's colour and alpha falling off from the middle to nothing at the rim
// (an additive sprite adds colour only where the glow is).
std::vector<uint8_t> flare_glow_texture(uint32_t argb)
{
  // Each texel's distance from the centre is measured in units of 8 texels, and k = 1 - distance,
  // clamped at 0, scales all four channels including alpha, with rounding. Texel (7, 7) is 0.088
  // from the centre, so k is about 0.91. Corner texel (0, 0) is 1.33 away and comes out 0.
  return ddsx_image(16, 16, [argb](int x, int y) {
    const float dx = (x + 0.5f - 8.f) / 8.f, dy = (y + 0.5f - 8.f) / 8.f;
    const float k = std::max(0.f, 1.f - sqrtf(dx * dx + dy * dy));
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
      out |= uint32_t(float((argb >> shift) & 0xFF) * k + 0.5f) << shift;
    return out;
  });
}

// A w x h A8R8G8B8 DDS file whose texel (x, y) is argb(x, y).
template <class F>
std::vector<uint8_t> dds_image(int w, int h, F argb)
{
  // Works like ddsx_image but writes a plain DDS. dds_masks_for_format fills in the format's
  // masks, and the body is exactly w * h * 4 bytes.
  DdsDesc d;
  d.width = w, d.height = h;
  dds_masks_for_format(D3DFMT_A8R8G8B8_CODE, d);
  std::vector<uint8_t> body(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      uint32_t c = argb(x, y);
      memcpy(&body[(size_t(y) * w + x) * 4], &c, 4);
    }
  return write_dds(d, body);
}

uint32_t grey(int v)
{
  // The value is clamped to 0..255 and copied into red, green and blue, fully opaque: grey(300) is
  // 0xFFFFFFFF and grey(-5) is 0xFF000000.
  v = std::min(std::max(v, 0), 255);
  return 0xFF000000u | uint32_t(v) * 0x010101u;
}

// A fixed pseudo-random byte per texel and seed.
int noise_byte(int x, int y, int seed)
{
  // Deterministic: the same x, y and seed always give the same byte, from a multiplicative mix
  // followed by two xor-shifts.
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return int((h ^ (h >> 15)) & 0xFF);
}

// The motion blur's mask (0 in the middle, 255 at the rim), the old TV's 8 x 8 interference
// frames of noise lines, its distortion (red and green wobbling about 128) and the film dirt
// (white with dark specks).
void add_postfx_textures(std::map<std::string, std::vector<uint8_t>> &files)
{
  // The distance from the centre is 1 at the middle of each edge and clamps to 1 beyond that. So
  // the centre is near 0 and the corners are 255.
  files["tex/blurmask.dds"] = dds_image(64, 64, [](int x, int y) {
    float dx = (float(x) + 0.5f) / 32.f - 1.f, dy = (float(y) + 0.5f) / 32.f - 1.f;
    return grey(int(std::min(1.f, sqrtf(dx * dx + dy * dy)) * 255.f));
  });
  // x / 4 stretches each noise value over four texels horizontally, and the seed changes per 32 x
  // 32 block, giving 8 x 8 different frames. Values run from 96 to 181.
  files["fx/interference.dds"] = dds_image(256, 256, [](int x, int y) {
    return grey(96 + noise_byte(x / 4, y, (x / 32) * 8 + y / 32) / 3);
  });
  files["fx/distortion.dds"] = dds_image(64, 64, [](int x, int y) {
    // Red runs 88..168 and green 108..148; blue stays at 128.
    int r = 128 + int(40.f * sinf(float(x) * 0.3f + float(y) * 0.1f));
    int g = 128 + int(20.f * cosf(float(x) * 0.2f));
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | 128u;
  });
  files["fx/dirt.dds"] = dds_image(128, 128, [](int x, int y) {
    // About 4 in 256 texels are dark (40).
    return grey(noise_byte(x, y, 7) < 4 ? 40 : 255);
  });
}

// Vertices: position, diffuse uv, lightmap uv (28 bytes).
struct Mesh
{
  // Seven floats per vertex; the lightmap uv repeats the diffuse uv.
  std::vector<float> v;
  std::vector<uint32_t> idx;
  int vertexCount() const { return int(v.size() / 7); }
  // Appends four new vertices in the given corner order with uvs (0,0), (1,0), (1,1), (0,1), then
  // two triangles 0, 1, 2 and 0, 2, 3. Quads never share vertices.
  void quad(const float p[4][3])
  {
    static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int base = vertexCount();
    for (int i = 0; i < 4; i++)
      v.insert(v.end(), {p[i][0], p[i][1], p[i][2], uv[i][0], uv[i][1], uv[i][0], uv[i][1]});
    for (int k : {0, 1, 2, 0, 2, 3})
      idx.push_back(uint32_t(base + k));
  }
};

void floor_quad(Mesh &m, const TestLevelSpec &s)
{
  // The floor lies at y = 0 and spans floorMin to floorMax in x and z.
  const float p[4][3] = {{s.floorMin[0], 0, s.floorMin[1]}, {s.floorMax[0], 0, s.floorMin[1]},
    {s.floorMax[0], 0, s.floorMax[1]}, {s.floorMin[0], 0, s.floorMax[1]}};
  m.quad(p);
}

void box_faces(Mesh &m, const TestLevelBox &b)
{
  // Builds six quads from eight corners: 24 vertices and 12 triangles per box, the counts
  // crate_mesh relies on.
  float lo[3], hi[3];
  for (int i = 0; i < 3; i++)
    lo[i] = b.center[i] - b.size[i] / 2, hi[i] = b.center[i] + b.size[i] / 2;
  // Corner c: bit 0 picks x, bit 1 y, bit 2 z.
  auto corner = [&](int c, float *out) {
    out[0] = c & 1 ? hi[0] : lo[0];
    out[1] = c & 2 ? hi[1] : lo[1];
    out[2] = c & 4 ? hi[2] : lo[2];
  };
  static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
  for (const auto &f : faces)
  {
    float p[4][3];
    for (int i = 0; i < 4; i++)
      corner(f[i], p[i]);
    m.quad(p);
  }
}

void trans_quad(Mesh &m, const TestLevelSpec &s)
{
  // A quad in the plane z = quadZ, spanning quadX by quadY.
  const float p[4][3] = {{s.quadX[0], s.quadY[0], s.quadZ}, {s.quadX[1], s.quadY[0], s.quadZ},
    {s.quadX[1], s.quadY[1], s.quadZ}, {s.quadX[0], s.quadY[1], s.quadZ}};
  m.quad(p);
}

VdataSpec vdata_of(const Mesh &m)
{
  const int32_t float2 = 0x10000, float3 = 0x20000;
  VdataSpec vd;
  vd.numVerts = m.vertexCount();
  // Stride 28 is the seven floats of a vertex. The vertices are copied as raw bytes, so their
  // layout must stay the same as Mesh's.
  vd.stride = 28;
  vd.channels = {{float3, 0, 0}, {float2, 3, 0}, {float2, 3, 1}};
  vd.vertices.resize(m.v.size() * 4);
  memcpy(vd.vertices.data(), m.v.data(), vd.vertices.size());
  vd.indices = index_bytes(m.idx, false);
  return vd;
}

Scn2ObjectSpec object_of(const Mesh &m, int mat, int vdata, bool trans)
{
  // The box spans the mesh's positions. The centre is the box's middle and the radius is half its
  // diagonal, from the sum of squared half-extents; a unit cube gives about 0.866.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (size_t i = 0; i < m.v.size(); i += 7)
    for (int k = 0; k < 3; k++)
      lo[k] = std::min(lo[k], m.v[i + k]), hi[k] = std::max(hi[k], m.v[i + k]);
  ShaderMeshSpec mesh;
  ShaderMeshSpec::Elem e{mat, vdata, 0, 0, m.vertexCount(), 0, int32_t(m.idx.size() / 3)};
  (trans ? mesh.transElems : mesh.elems).push_back(e);
  Scn2ObjectSpec o = scn2_single_object(mesh);
  float r2 = 0;
  for (int k = 0; k < 3; k++)
  {
    o.center[k] = (lo[k] + hi[k]) / 2;
    r2 += (hi[k] - lo[k]) * (hi[k] - lo[k]) / 4;
    o.box[k] = lo[k];
    o.box[k + 3] = hi[k];
  }
  o.radius = sqrtf(r2);
  return o;
}

MatPropsSpec material(const char *cls, int tex, int lm)
{
  // Diffuse and ambient are white. The caller's texture index goes into slot 0 and lm into the
  // lightmap byte; the sky, glass and crate pass 255.
  MatPropsSpec m;
  m.className = cls;
  for (float *c : {m.diffuse, m.ambient})
    c[0] = c[1] = c[2] = c[3] = 1;
  m.textureIndex[0] = tex;
  m.lm = uint8_t(lm);
  return m;
}

// int32 image size, then the compact image of the block text.
std::vector<uint8_t> block_image(const std::string &text)
{
  // On a parse or build failure the result is empty, without even the size word.
  DataBlock blk;
  std::vector<uint8_t> image, out;
  if (!blk.loadFromText(text.c_str(), int(text.size())) || !build_compact_block_image(blk, image))
    return out;
  int32_t n = int32_t(image.size());
  out.resize(4);
  memcpy(out.data(), &n, 4);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::string p4(const float v[4])
{
  char b[128];
  // %g keeps short forms: {1, 0.5, 0, 1} gives "1, 0.5, 0, 1".
  snprintf(b, sizeof(b), "%g, %g, %g, %g", v[0], v[1], v[2], v[3]);
  return b;
}

std::vector<uint8_t> envp_chunk(const TestLevelSpec &s)
{
  EnvpParams p;
  p.fogEnabled = s.fog ? 1 : 0;
  p.fogExp2 = s.fogExp2 ? 1 : 0;
  // Density is 0 whenever fog is off, whatever fogDensity holds.
  p.fogDensity = s.fog ? s.fogDensity : 0;
  p.fogColor = s.fogColour;
  p.zNear = s.zNear;
  p.zFar = s.zFar;
  return write_envp_payload(p, 40); // fog, the planes, sky_scale 1, three ignored words
}

RtDumpDesc collision_of(const std::vector<Mesh> &meshes)
{
  // Every triangle keeps the default flags and material 0. Collision cells are 4 units on each
  // axis.
  RtDumpDesc d;
  d.matNames = {"default"};
  // Collision faces wind clockwise seen from outside, so that their normals point out of the
  // surfaces (the drawn faces are not culled, whatever their order).
  for (const Mesh &m : meshes)
    for (size_t i = 0; i + 2 < m.idx.size(); i += 3)
      d.addTriangle(&m.v[m.idx[i] * 7], &m.v[m.idx[i + 2] * 7], &m.v[m.idx[i + 1] * 7]);
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 4;
  return d;
}

// The floor, then the boxes.
std::vector<Mesh> solid_meshes(const TestLevelSpec &s)
{
  // Index 0 is the floor and box i is at index i + 1. The scene's materials, lightmaps and vdata
  // use the same numbering.
  std::vector<Mesh> solid(1);
  floor_quad(solid[0], s);
  for (const TestLevelBox &b : s.boxes)
  {
    Mesh box;
    box_faces(box, b);
    solid.push_back(box);
  }
  return solid;
}

// A crate: the unit cube standing on its place (its model, and the static box of its settings).
TestLevelBox crate_box(float x, float y, float z) { return TestLevelBox{{x, y + 0.5f, z}, {1, 1, 1}, 0, 0}; }

bool make_dirs_for(const std::string &path)
{
  // Creates each directory named by a prefix ending in '/', treating the last component as the
  // file. The search starts at 1 so that a leading '/' is not taken as an empty name.
  // "out/levels/a.bin" creates "out" and "out/levels". Existing paths are skipped, and the first
  // failed mkdir returns false.
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
  {
    std::string d = path.substr(0, p);
    struct stat st;
    if (stat(d.c_str(), &st) != 0 && mkdir(d.c_str(), 0755) != 0)
      return false;
  }
  return true;
}
} // namespace

RtDumpDesc test_level_collision(const TestLevelSpec &s) { return collision_of(solid_meshes(s)); }

NavGraphRec test_level_nav_graph(const TestLevelSpec &s, float cell, float clearance)
{
  // the boxes and crates a walker's body would touch, grown by the clearance: x0, z0, x1, z1
  std::vector<std::array<float, 4>> grown;
  // Builds rectangular walkable areas over the floor. Blockers are grown by the clearance, and the
  // floor is cut into cells along grid lines and blocker edges. Free cells are then merged
  // greedily into the largest rectangles, linked where their edges touch and grouped by
  // connectivity.
  std::vector<TestLevelBox> blockers = s.boxes;
  if (s.withCrates)
    for (const auto &p : s.cratePos)
      blockers.push_back(crate_box(p[0], p[1], p[2]));
  for (const TestLevelBox &b : blockers)
  {
    const float y0 = b.center[1] - b.size[1] / 2, y1 = b.center[1] + b.size[1] / 2;
    // Only boxes reaching into the band 0.1 to 1.8 above the floor count as blockers.
    if (y1 <= 0.1f || y0 >= 1.8f)
      continue; // flat on the floor or overhead
    grown.push_back({b.center[0] - b.size[0] / 2 - clearance, b.center[2] - b.size[2] / 2 - clearance,
      b.center[0] + b.size[0] / 2 + clearance, b.center[2] + b.size[2] / 2 + clearance});
  }
  // the grid's lines: every `cell` units, and on the grown edges, so that a gap between two boxes
  // keeps its width whatever the cells (a line within a centimetre of an edge gives way to it)
  auto lines = [&](float lo, float hi, int axis) {
    std::vector<float> out = {lo, hi};
    for (const auto &b : grown)
      for (float e : {b[axis], b[axis + 2]})
        if (e > lo && e < hi)
          out.push_back(e);
    // A grid line is tested for nearness only against the floor ends and blocker edges, not
    // against grid lines added before it.
    const size_t edges = out.size();
    for (int i = 1; lo + float(i) * cell < hi - 0.001f; i++)
    {
      const float v = lo + float(i) * cell;
      bool near = false;
      for (size_t k = 0; k < edges && !near; k++)
        near = fabsf(out[k] - v) < 0.01f;
      if (!near)
        out.push_back(v);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const std::vector<float> xs = lines(s.floorMin[0], s.floorMax[0], 0), zs = lines(s.floorMin[1], s.floorMax[1], 1);
  // cols and rows are at least 1. When lo equals hi only one line remains, and cx and cz clamp
  // index 1 to it.
  const int cols = std::max(1, int(xs.size()) - 1), rows = std::max(1, int(zs.size()) - 1);
  auto cx = [&](int c) { return xs[std::min(size_t(c), xs.size() - 1)]; };
  auto cz = [&](int r) { return zs[std::min(size_t(r), zs.size() - 1)]; };
  // free[c + r * cols]: no grown box stands on the cell
  std::vector<uint8_t> free(size_t(cols) * rows, 1);
  // A cell is blocked only if it overlaps the grown box with positive area; a cell that merely
  // touches the box's edge stays free.
  for (const auto &b : grown)
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < cols; c++)
        if (cx(c) < b[2] && cx(c + 1) > b[0] && cz(r) < b[3] && cz(r + 1) > b[1])
          free[size_t(r) * cols + c] = 0;
  // the largest free rectangle first, then the largest of what is left, and so on: open floor
  // makes few large areas, and a narrow gap an area of its own rather than a strip along a wall
  struct Rect
  {
    int c0, r0, c1, r1; // cells [c0, c1) x [r0, r1)
  };
  // rects[i] becomes area i + 1, and owner records which rectangle has taken each cell.
  std::vector<Rect> rects;
  std::vector<int> owner(free.size(), -1);
  auto open = [&](int c, int r) { return free[size_t(r) * cols + c] && owner[size_t(r) * cols + c] < 0; };
  std::vector<int> run(size_t(cols), 0); // open cells in a column, ending at the row
  std::vector<int> stack;
  // Each pass rescans the whole grid for the largest rectangle of open cells by world area, since
  // cells differ in width. It takes that rectangle and repeats until nothing open is left; on a
  // tie the first one found is kept.
  for (;;)
  {
    float best = 0;
    Rect pick{};
    std::fill(run.begin(), run.end(), 0);
    for (int r = 0; r < rows; r++)
    {
      for (int c = 0; c < cols; c++)
        run[size_t(c)] = open(c, r) ? run[size_t(c)] + 1 : 0;
      // the largest rectangle under the runs, the columns by their widths (a stack of rising runs)
      stack.clear();
      // c == cols acts as a zero-height sentinel that empties the stack. Popping a run gives a
      // rectangle from just past the next lower run up to c. For runs [2, 1]: at c = 1, run 2 pops
      // with left 0 and covers column 0 over two rows; at c = 2, run 1 pops with an empty stack
      // and covers columns 0..1 over one row.
      for (int c = 0; c <= cols; c++)
      {
        const int h = c < cols ? run[size_t(c)] : 0;
        while (!stack.empty() && run[size_t(stack.back())] >= h)
        {
          const int top = run[size_t(stack.back())];
          stack.pop_back();
          const int left = stack.empty() ? 0 : stack.back() + 1;
          // A zero run has no area.
          const float area = top ? (cx(c) - cx(left)) * (cz(r + 1) - cz(r + 1 - top)) : 0.f;
          if (area > best)
            best = area, pick = {left, r + 1 - top, c, r + 1};
        }
        stack.push_back(c);
      }
    }
    if (best <= 0)
      break;
    for (int j = pick.r0; j < pick.r1; j++)
      for (int k = pick.c0; k < pick.c1; k++)
        owner[size_t(j) * cols + k] = int(rects.size());
    rects.push_back(pick);
  }
  NavGraphRec g;
  for (size_t i = 0; i < rects.size(); i++)
  {
    NavAreaRec a;
    // Ids are index + 1, the same numbers the neighbour lists and group walk use.
    a.id = uint32_t(i + 1);
    a.x0 = cx(rects[i].c0), a.x1 = cx(rects[i].c1), a.z0 = cz(rects[i].r0), a.z1 = cz(rects[i].r1);
    g.areas.push_back(a);
  }
  // neighbours where two rectangles share a stretch of edge
  for (size_t i = 0; i < rects.size(); i++)
    for (size_t j = 0; j < rects.size(); j++)
    {
      const Rect &a = rects[i], &b = rects[j];
      // Slot 1 lists neighbours on the +x side and slot 3 those on -x; slot 2 lists +z and slot 0
      // lists -z. The overlap tests are strict, so rectangles meeting only at a corner are not
      // neighbours. Each touching pair matches in only one order, adding one entry on each side.
      if (a.c1 == b.c0 && a.r0 < b.r1 && b.r0 < a.r1)
      {
        g.areas[i].nb[1].push_back(uint32_t(j + 1));
        g.areas[j].nb[3].push_back(uint32_t(i + 1));
      }
      if (a.r1 == b.r0 && a.c0 < b.c1 && b.c0 < a.c1)
      {
        g.areas[i].nb[2].push_back(uint32_t(j + 1));
        g.areas[j].nb[0].push_back(uint32_t(i + 1));
      }
    }
  // a group per connected part, so that a search between parts fails at once
  std::vector<int32_t> group(rects.size(), 0);
  int32_t groups = 0;
  for (size_t i = 0; i < rects.size(); i++)
  {
    if (group[i])
      continue;
    // Groups are numbered from 1. A depth-first walk over neighbour ids (index id - 1) gives every
    // reachable area the same group.
    group[i] = ++groups;
    std::vector<size_t> todo = {i};
    while (!todo.empty())
    {
      size_t k = todo.back();
      todo.pop_back();
      for (const auto &side : g.areas[k].nb)
        for (uint32_t id : side)
          if (!group[id - 1])
            group[id - 1] = groups, todo.push_back(id - 1);
    }
  }
  for (size_t i = 0; i < rects.size(); i++)
    g.areas[i].group = group[i];
  return g;
}

std::vector<uint8_t> build_test_level_dump(const TestLevelSpec &s)
{
  // Chunks are written in a fixed order, and w.end closes the writer before the bytes are
  // returned.
  QbldWriter w;
  // The level's texture table: floor, each box, the quad.
  w.tex("testlevel_floor", solid_texture(s.floorDiffuse));
  for (size_t i = 0; i < s.boxes.size(); i++)
    w.tex("testlevel_box" + std::to_string(i), solid_texture(s.boxes[i].diffuse));
  w.tex("testlevel_glass", solid_texture(s.quadColour));
  if (s.withSky)
    w.tex("testlevel_sky", solid_texture(s.skyColour));
  // The glow texture is needed if any point-flare or lens-flare list is non-empty.
  const bool flares = !s.flares.pointFlares[0].empty() || !s.flares.pointFlares[1].empty() || !s.flares.lensFlares.empty();
  if (flares)
    w.tex("testlevel_flare", flare_glow_texture(s.flareColour));
  w.chunk("ShGV", block_image("level_tint:p4=" + p4(s.tint) + "\n"));
  w.chunk("ENVP", envp_chunk(s));
  if (flares)
  {
    FlarDesc d = s.flares;
    // This is the flare glow's texture index. The floor, n boxes and the glass take 0 to n + 1 and
    // the sky takes n + 2 when present, so the glow comes next; for example, 3 boxes with a sky
    // give 6.
    const int32_t tex = int32_t(2 + s.boxes.size() + (s.withSky ? 1 : 0));
    for (auto &list : d.pointFlares)
      for (FlarPointFlare &f : list)
        f.texIndex = tex;
    for (FlarLensFlare &f : d.lensFlares)
    {
      f.own.texIndex = tex;
      for (FlarElement &e : f.elements)
        e.texIndex = tex;
    }
    w.raw(write_flar_chunk(d));
  }
  if (s.withSky)
  {
    Scn2Spec sky;
    // The sky texture's level index is n + 2, right after the glass.
    sky.texIndices.push_back(int(s.boxes.size()) + 2);
    Mesh box;
    // The sky is a cube with edge twice skySize, centred on the origin.
    const float k = s.skySize * 2;
    box_faces(box, TestLevelBox{{0, 0, 0}, {k, k, k}, s.skyColour, 0});
    sky.mv.mats.push_back(material("level_alpha", 0, 255));
    sky.mv.vdata.push_back(vdata_of(box));
    sky.objects.push_back(object_of(box, 0, 0, false));
    w.chunk("ENVI", write_scn2(sky));
  }
  if (s.withScenes)
  {
    Scn2Spec scn;
    // The scene uses level textures 0..n + 1: floor, boxes and glass.
    int texCount = int(s.boxes.size()) + 2;
    for (int i = 0; i < texCount; i++)
      scn.texIndices.push_back(i);
    const std::vector<Mesh> solid = solid_meshes(s);
    scn.lightmaps.push_back({solid_texture(s.floorLightmap)});
    // Material 0 is the floor with lightmap 0, and material i + 1 is box i with texture and
    // lightmap i + 1. The glass material comes last at index n + 1, equal to solid.size(), which
    // the glass object and its vdata also use.
    scn.mv.mats.push_back(material("level_lightmap", 0, 0));
    for (size_t i = 0; i < s.boxes.size(); i++)
    {
      scn.lightmaps.push_back({solid_texture(s.boxes[i].lightmap)});
      scn.mv.mats.push_back(material("level_lightmap", int(i) + 1, int(i) + 1));
    }
    Mesh glass;
    trans_quad(glass, s);
    scn.mv.mats.push_back(material("level_alpha", texCount - 1, 255));
    for (size_t i = 0; i < solid.size(); i++)
    {
      scn.mv.vdata.push_back(vdata_of(solid[i]));
      scn.objects.push_back(object_of(solid[i], int(i), int(i), false));
    }
    scn.mv.vdata.push_back(vdata_of(glass));
    scn.objects.push_back(object_of(glass, int(solid.size()), int(solid.size()), true));
    w.chunk("\0SCN", write_scn2(scn));
    // Collision and navigation come only from the floor and boxes; the glass quad is not solid.
    w.chunk("\0FRT", write_rt_entry(collision_of(solid), true, false));
    // Navigation over the floor, round the boxes.
    NavGraphRec nav = test_level_nav_graph(s);
    w.chunk("\0NAV", write_nav_payload("testlevel", write_nav_graph(nav)));
  }
  if (s.withCrates)
  {
    RendInstDumpDesc pool;
    pool.resName = "testlevel_crate";
    for (const auto &p : s.cratePos)
    {
      RendInstDumpInstance in;
      in.tm[3][0] = p[0], in.tm[3][1] = p[1], in.tm[3][2] = p[2];
      in.lod = 0;
      // 0.9 covers the crate's bounding sphere, about 0.866 for a unit cube.
      in.radius = 0.9f;
      pool.instances.push_back(in);
      // white ambient light, and a shadow caster
      std::array<float, 27> light{};
      light[0] = light[1] = light[2] = 1.f;
      light[26] = 1.f;
      pool.lighting.push_back(light);
    }
    w.chunk("RIns", write_rins_payload({pool}));
  }
  // The marker entity is always present, so REpr always has at least one entry.
  std::string entities = "entity{ name:t=\"testlevel_marker\"; }\n";
  if (s.withGameObjects)
  {
    // A camera zone over the boxes with one fixed camera, an animated object and a sound emitter.
    AcamEntry zone;
    zone.kind = 0;
    zone.name = "testlevel_zone";
    // The zone's position (0, 1, 9) and extents 6, 3, 4 match the trigger box written to SObj
    // below.
    zone.tm[9] = 0, zone.tm[10] = 1, zone.tm[11] = 9;
    zone.extra[0] = 6, zone.extra[1] = 3, zone.extra[2] = 4;
    AcamEntry path;
    path.kind = 1;
    path.name = "testlevel_cam";
    path.tm[9] = 0, path.tm[10] = 4, path.tm[11] = 2;
    path.zoneRefs = {0};
    path.priority = 1;
    // Cameras given in the spec replace both defaults.
    w.chunk("aCAM", write_acam_payload(s.cameras.empty() ? std::vector<AcamEntry>{zone, path} : s.cameras));
    // Level script markers: a spawn point, a trigger box over the boxes and a sphere round the emitter.
    w.chunk("SObj", block_image(!s.scriptObjects.empty() ? s.scriptObjects :
                                "point{ name:t=\"testlevel_spawn\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [0,0,2]]; }\n"
                                "box{ name:t=\"testlevel_trigger\"; property:t=\"once\"; "
                                "matrix:m=[[6,0,0] [0,3,0] [0,0,4] [0,1,9]]; }\n"
                                "sphere{ name:t=\"testlevel_hearing\"; matrix:m=[[5,0,0] [0,5,0] [0,0,5] [3,1,10]]; }\n"));
    entities += "anim{ name:t=\"@anim_obj_dummy\"; numericName:t=\"testlevel_anim\"; "
                "matrix:m=[[1,0,0] [0,1,0] [0,0,1] [-3,2,8]]; }\n"
                "sound{ name:t=\"testlevel_sound\"; soundName:t=\"ambient/wind\"; "
                "matrix:m=[[1,0,0] [0,1,0] [0,0,1] [3,1,10]]; }\n";
  }
  if (s.withFlowPs)
  {
    char b[256];
    snprintf(b, sizeof(b), "effect{ name:t=\"testlevel_flowps\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [%g,%g,%g]]; }\n",
      s.flowPsPos[0], s.flowPsPos[1], s.flowPsPos[2]);
    entities += b;
  }
  if (s.withRain)
  {
    char b[256];
    snprintf(b, sizeof(b), "effect{ name:t=\"testlevel_rain\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [%g,%g,%g]]; }\n",
      s.rainPos[0], s.rainPos[1], s.rainPos[2]);
    entities += b;
  }
  entities += s.extraEntities;
  w.chunk("REpr", block_image(entities));
  // POFX is written only when the spec gives level post effects.
  if (!s.levelPostfx.empty())
    w.chunk("POFX", block_image(s.levelPostfx));
  w.end();
  return w.bytes;
}

std::vector<uint8_t> test_level_solid_texture(uint32_t argb) { return solid_texture(argb); }

std::string test_level_default_postfx()
{
  // blur_mask names the texture that add_postfx_textures writes as tex/blurmask.dds.
  return "postfx{\n  enabled:b=yes\n  fade_speed:r=2\n  normal{}\n"
         "  dead{\n    gray_color:p3=220, 200, 180\n    saturation:p3=40, 40, 40\n    contrast:p3=320, 320, 320\n"
         "    contrast_center:r=110\n  }\n"
         "  timeback{\n    saturation:p3=0, 0, 0\n  }\n  slomo{\n    gray_color:p3=200, 220, 255\n  }\n}\n"
         "motionBlur{\n  enabled:b=yes\n  blur_mask:t=\"tex/blurmask.dds\"\n}\n"
         "oldTv{\n  enabled:b=yes\n  tvScale:r=0\n  filmScale:r=0\n}\n";
}

// The actions the demo's heroine has, each button bound once. Keyboard (device 2, DirectInput scan
// codes): W/A/S/D move, Space jumps, C crouches, Left Shift switches the run mode; the level
// scripts' keys: F5 and F9 save and load quickly, F (with the left mouse button, device 1, and the
// pad's X) strikes in the demo's melee, G shows the demo's gate. Pad (device 3): A jumps, B
// crouches, LB switches the run mode. The menus read Escape, Enter and the pad's Start themselves.
std::string test_level_hotkeys()
{
  struct Key
  {
    const char *name;
    int dev, button;
  } keys[] = {{"tps/fwd", 2, 0x11}, {"tps/back", 2, 0x1F}, {"tps/left", 2, 0x1E}, {"tps/right", 2, 0x20},
    {"tps/jump", 2, 0x39}, {"tps/crouch", 2, 0x2E}, {"tps/run_mode", 2, 0x2A}, {"script/quick_save", 2, 0x3F},
    {"script/quick_load", 2, 0x43}, {"script/attack", 2, 0x21}, {"script/attack", 1, 0}, {"script/attack", 3, 14},
    {"script/show_gate", 2, 0x22}, {"tps/jump", 3, 12}, {"tps/crouch", 3, 13}, {"tps/run_mode", 3, 8}};
  // one event block per action, one shortcut per binding
  std::vector<std::pair<std::string, std::string>> events;
  // Bindings are grouped by action name, in the order the names first appear. script/attack gets
  // three shortcuts, one per device, and tps/jump gets two.
  for (const Key &k : keys)
  {
    std::string sc = "  shortcut{\n    button{\n      deviceId:i=" + std::to_string(k.dev) + "\n      buttonId:i=" +
      std::to_string(k.button) + "\n    }\n  }\n";
    auto it = std::find_if(events.begin(), events.end(), [&](const auto &e) { return e.first == k.name; });
    if (it == events.end())
      events.push_back({k.name, sc});
    else
      it->second += sc;
  }
  std::string out;
  // Each action becomes one event block holding all its shortcuts.
  for (const auto &e : events)
    out += "event{\n  name:t=\"" + e.first + "\"\n" + e.second + "}\n";
  return out;
}

std::map<std::string, std::vector<uint8_t>> build_test_level_files(const TestLevelSpec &s)
{
  // Paths are relative to the game folder. The map's sort order is the order in which
  // write_test_level saves the files.
  auto text = [](const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  std::map<std::string, std::vector<uint8_t>> files;
  files["levels/" + s.name + ".bin"] = build_test_level_dump(s);
  std::string settings = "video{\n  resolution:t=\"" + s.resolution + "\"\n}\nsound{\n  fmod_sound_enable:b=yes\n}\n";
  if (!s.settingsScene.empty())
    settings += "game_start{\n  scene:t=\"" + s.settingsScene + "\"\n}\n";
  files["settings.blk"] = text(settings);
  files["config/GameParams.blk"] = text("postfx_rt{\n  use_w:i=0\n  use_h:i=0\n}\n" + s.gameParamsPostfx);
  add_postfx_textures(files);
  files["config/shdef.blk"] = text("level_tint:p4=" + p4(s.shdefTint) + "\n");
  files["config/hotkey.default.blk"] = text(test_level_hotkeys());
  Grp1PackBuilder pack;
  // The white fx texture is added either here or at the later check, whose condition excludes this
  // one, so it enters the pack exactly once.
  if (s.withFlowPs || s.withRain || s.withBlood || s.withHumanoid)
    pack.add(GRW_TEXTURE_CLASS, "testlevel_fx_white", write_texture_ddsx_record(solid_texture(0xFFFFFFFF)));
  if (s.withFlowPs)
    pack.add(GRW_EFFECT_CLASS, "testlevel_flowps", write_effect_record("FlowPs", test_level_flowps_blob(s)),
      {"testlevel_fx_white"});
  if (s.withRain)
    pack.add(GRW_EFFECT_CLASS, "testlevel_rain", write_effect_record("RainPs", test_level_rain_blob(s)),
      {"testlevel_fx_white"});
  if (s.withBlood)
    pack.add(GRW_EFFECT_CLASS, "blood_fx", write_effect_record("Blood2Ps", test_level_blood_blob(s)),
      {"testlevel_fx_white"});
  std::string script;
  if (s.withCrates)
  {
    pack.add(GRW_TEXTURE_CLASS, "testlevel_crate_tex", write_texture_ddsx_record(solid_texture(s.crateColour)));
    // the models name their texture by reference ("#0"), so that the texture resource is bound
    pack.add(GRW_RENDINST_CLASS, "testlevel_crate", test_level_crate_rendinst(), {"testlevel_crate_tex"});
    pack.add(GRW_DYNMODEL_CLASS, "testlevel_crate_model", test_level_crate_debris_model(), {"testlevel_crate_tex"});
    pack.add(GRW_PHYSOBJ_CLASS, "testlevel_crate_debris", write_physobj_po1s(test_level_crate_debris_phys()),
      {"testlevel_crate_model"});
    files["config/destructible.blk"] = text(test_level_crate_settings());
    script += test_level_crate_script(s);
  }
  if (s.withLensFlare)
  {
    // a round white glow: the elements are soft discs, not squares
    pack.add(GRW_TEXTURE_CLASS, "testlevel_lensflare_tex", write_texture_ddsx_record(flare_glow_texture(0xFFFFFFFF)));
    pack.add(GRW_EFFECT_CLASS, "testlevel_lensflare", write_effect_record("LensFlareFx", test_level_lens_flare_blob()),
      {"testlevel_lensflare_tex"});
    script += "add_envi_lens_flare(\"testlevel_lensflare\", 90, -2, 120)\n";
  }
  if (s.withWater)
  {
    pack.add(GRW_TEXTURE_CLASS, "water_waves_tex", write_texture_ddsx_record(ddsx_image(32, 32, [](int x, int y) {
      return grey(128 + int(60.f * sinf(float(x) * 0.19634954f) * cosf(float(y) * 0.19634954f)));
    })));
    pack.add(GRW_TEXTURE_CLASS, "testlevel_water_dist", write_texture_ddsx_record(solid_texture(0xFF808080)));
    pack.add(GRW_TEXTURE_CLASS, "testlevel_droplets", write_texture_ddsx_record(solid_texture(0xFFFFFFFF)));
    pack.add(GRW_TEXTURE_CLASS, "testlevel_water_fx", write_texture_ddsx_record(solid_texture(0xFFFFFFFF)));
    pack.add(GRW_EFFECT_CLASS, "testlevel_ripple", write_effect_record("FlowPs", test_level_ripple_blob()),
      {"testlevel_water_fx"});
    pack.add(GRW_EFFECT_CLASS, "testlevel_mist", write_effect_record("FlowPs", test_level_mist_blob()),
      {"testlevel_water_fx"});
    script += test_level_water_script(s);
  }
  if (s.withHumanoid)
  {
    // The burn effect depends on the white texture added above, which withHumanoid ensures.
    pack.add(GRW_EFFECT_CLASS, "burn_people_fx", write_effect_record("FlowPs", test_level_burn_blob(s)),
      {"testlevel_fx_white"});
    // The humanoid script, including the heroine's create_anim_controller, is appended before the
    // lizardman's, which wraps it.
    script += test_level_humanoid_script(s);
    if (s.withHeroine)
      files["config/heroine.blk"] = text(test_level_heroine_blk());
  }
  if ((s.withProps || s.withLizardman) && !(s.withFlowPs || s.withRain || s.withBlood || s.withHumanoid))
    pack.add(GRW_TEXTURE_CLASS, "testlevel_fx_white", write_texture_ddsx_record(solid_texture(0xFFFFFFFF)));
  if (s.withLizardman)
    files["config/lizardman.blk"] = text(test_level_lizardman_blk());
  test_level_add_props(s, pack, script);
  // The chase script targets ::burning_humanoid, so it needs both the humanoid and the heroine.
  // The behaviour class and test_level_chase are appended before the lines that call them.
  if (s.withAiChase && s.withHumanoid && s.withHeroine)
  {
    char b[512];
    snprintf(b, sizeof(b),
      "// the AI demo: a walker under an AI controller walks a path to the heroine and faces her\n"
      "::ai_chaser <- ::ParagraphWalker()\n"
      "::ai_chaser_tm <- ::TMatrix()\n"
      "::ai_chaser_tm[3] = ::Point3(%g, %g, %g)\n"
      "::ai_chaser.setOrigin(::ai_chaser_tm)\n"
      "::GameScene.placeSapiensActor(::ai_chaser, ::ai_chaser_tm, \"%s\")\n"
      "::ai_chaser_bhv <- ::test_level_chase(::ai_chaser.getAIController(), ::burning_humanoid)\n",
      s.aiChaserPos[0], s.aiChaserPos[1], s.aiChaserPos[2], s.aiChaserBlk.c_str());
    script += test_level_ai_chase_script() + b;
  }
  script += s.extraScript;
  files["scripts/levels/" + s.name + ".nut"] = text(script); // a level always has its script
  // The pack is built only after every resource has been added.
  files["res/level.grp"] = pack.build();
  // the pack list the game registers its packs from at start
  files["res/resPacks.blk"] = text("gameResPacks{\n  pack:t=\"level.grp\"\n}\n");
  // the game's texts: the window title
  files["lang/localization.blk"] = text("locTable{\n  file:t=\"lang/varnok.csv\"\n}\n");
  // The CSV uses ';' separators and CRLF line ends.
  files["lang/varnok.csv"] = text("key;<English>\r\nwindow_title;Varnok\r\n");
  return files;
}

std::vector<uint8_t> test_level_lens_flare_blob()
{
  // There are two elements: the light, and a smaller ghost with a negative position scale and a
  // spin. The emitter is a box of no size.
  FxRec blob;
  FxRec &p = blob.rec("params");
  p.rec("life").set("life", 1e6);
  p.set("occlusionSize", 2).set("fadeAngle", 60);
  p.rec("shader").set("texture", 0).set("shader", 1);
  FxRec light, ghost;
  light.rec("color").set("baseColor", double(0xFFFFE0A0u));
  light.rec("size").set("scale", 0.15);
  ghost.rec("color").set("baseColor", double(0xFF4080C0u));
  ghost.rec("size").set("scale", 0.06);
  ghost.rec("position").set("scale", -0.6);
  ghost.rec("spin").set("scale", 0.1).rec("time").set("wrapMode", 0);
  p.arrays["elements"] = {light, ghost};
  blob.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  return write_fx_record(*find_fx_effect_schema("LensFlareFx"), blob);
}

std::vector<uint8_t> test_level_flowps_blob(const TestLevelSpec &s)
{
  FxRec blob;
  FxRec &par = blob.rec("params");
  // particleCount, colour and size come from the spec. The colour and size curves go from 1 at key
  // 0 to 0 at key 1.
  par.set("particleCount", s.flowPsCount).set("burstMode", 1).set("life", 1e6).set("texture", 0).set("shaderMode", 1);
  FxRec &col = par.rec("color");
  col.set("baseColor", s.flowPsColour).set("additiveAlphaScale", 4); // alpha × 4 × 0.25: as stored
  for (const char *c : {"red", "green", "blue", "alpha"})
    col.set(std::string(c) + "0", 1).set(std::string(c) + "1", 0);
  par.rec("size").set("sizeScale", s.flowPsSize).set("size0", 1).set("size1", 0);
  // a box of no size: every particle starts at the effect's position
  blob.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  // With a positive spread, the emitter record is set again with geometry 0, a radius and
  // isVolume, after the zero-size box values.
  if (s.flowPsSpread > 0)
    blob.rec("emitter").set("geometry", 0).set("radius", s.flowPsSpread).set("isVolume", 1);
  return write_fx_record(*find_fx_effect_schema("FlowPs"), blob);
}

std::string test_level_water_script(const TestLevelSpec &s)
{
  if (!s.withWater)
    return "";
  char b[512];
  // The rain and mist lines are appended only with waterRain and waterMist.
  snprintf(b, sizeof(b),
    "load_water_map(\"testlevel_water_dist\", %g, %g, %g, %g, %g, 0)\nset_rain_ripple_fx(\"testlevel_ripple\")\n%s%s",
    s.waterRect[0], s.waterRect[1], s.waterRect[2], s.waterRect[3], s.waterLevel,
    s.waterRain ? "enable_rain_fx(\"testlevel_droplets\")\n" : "", s.waterMist ? "set_mist_fx_name(\"testlevel_mist\")\n" : "");
  return b;
}

namespace
{
// A FlowPs of count everlasting particles of half size size and colour, alpha-blended, from the
// effect's emitter (the owner's).
std::vector<uint8_t> still_flowps_blob(int count, float size, uint32_t colour)
{
  // Unlike test_level_flowps_blob, it uses shaderMode 0 and a 0.5 by 0.5 volume emitter.
  FxRec blob;
  FxRec &par = blob.rec("params");
  par.set("particleCount", count).set("burstMode", 1).set("life", 1e6).set("texture", 0).set("shaderMode", 0);
  FxRec &col = par.rec("color");
  col.set("baseColor", colour);
  for (const char *c : {"red", "green", "blue", "alpha"})
    col.set(std::string(c) + "0", 1).set(std::string(c) + "1", 0);
  par.rec("size").set("sizeScale", size).set("size0", 1).set("size1", 0);
  blob.rec("emitter").set("geometry", 2).set("width", 0.5).set("height", 0).set("depth", 0.5).set("isVolume", 1);
  return write_fx_record(*find_fx_effect_schema("FlowPs"), blob);
}
} // namespace

std::vector<uint8_t> test_level_ripple_blob() { return still_flowps_blob(8, 0.05f, 0xFFFFFFFF); }

// Forty-eight large particles at half alpha (0x80).
std::vector<uint8_t> test_level_mist_blob() { return still_flowps_blob(48, 30, 0x80E0E8F0); }

namespace
{
// Constant colour curves giving argb's channels (0-1) for the whole life.
void constant_colour_curves(FxRec &col, uint32_t argb)
{
  // Channels are read from the top byte down: 0x80FF0000 gives alpha0 ≈ 0.502, red0 1, green0 0
  // and blue0 0. Every channel's second key is 0.
  const char *names[4] = {"alpha", "red", "green", "blue"};
  for (int c = 0; c < 4; c++)
    col.set(std::string(names[c]) + "0", double((argb >> (24 - 8 * c)) & 255) / 255.0).set(std::string(names[c]) + "1", 0);
}
} // namespace

std::vector<uint8_t> test_level_rain_blob(const TestLevelSpec &s)
{
  FxRec blob;
  FxRec &par = blob.rec("params");
  // There is one splash per drop. fallHeight is the effect's own height, rainPos[1], and the
  // emitter box covers rainArea in x and z.
  par.set("dropCount", s.rainDrops).set("splashCount", s.rainDrops);
  FxRec &rain = par.rec("rain");
  rain.set("rainColor", s.rainColour).set("gravity", 10).set("dropVelocityY", -2).set("fallHeight", s.rainPos[1]);
  rain.rec("streakLength").set("sizeScale", 0.15).set("size0", 1).set("size1", 0);
  rain.rec("streakWidth").set("sizeScale", 0.02).set("size0", 1).set("size1", 0);
  FxRec &splash = par.rec("splash");
  constant_colour_curves(splash.rec("splashColor"), s.rainSplashColour);
  splash.rec("splashSize").set("sizeScale", 0.12).set("size0", 1).set("size1", 0);
  splash.set("splashOffset", s.rainSplashOffset).set("splashLife", 0.4).set("splashLifeSpread", 0);
  par.rec("shader").set("texture", 0).set("shader", 0);
  blob.rec("emitter").set("geometry", 2).set("width", s.rainArea[0]).set("height", 0).set("depth", s.rainArea[1]);
  return write_fx_record(*find_fx_effect_schema("RainPs"), blob);
}

std::vector<uint8_t> test_level_blood_blob(const TestLevelSpec &s)
{
  FxRec blob;
  FxRec &par = blob.rec("params");
  par.set("maxDrops", 16).set("maxSplashes", 16).set("dropsPerUnit", 1);
  FxRec &drops = par.rec("drops");
  drops.set("dropColor", s.bloodDropColour).set("gravity", 10).set("speed", 1.5).set("spread", 2.5).set("fallHeight", 3);
  drops.rec("length").set("scale", 0.03).set("c0", 1).set("c1", 0);
  drops.rec("width").set("scale", 0.02).set("c0", 1).set("c1", 0);
  FxRec &splash = par.rec("splash");
  FxRec &col = splash.rec("color");
  col.set("baseColor", s.bloodSplashColour);
  for (const char *c : {"red", "green", "blue", "alpha"})
    col.set(std::string(c) + "0", 1).set(std::string(c) + "1", 0);
  splash.rec("size").set("scale", 0.1).set("c0", 1).set("c1", 0);
  splash.set("offset", s.bloodSplashOffset).set("life", s.bloodSplashLife);
  par.rec("shader").set("texture", 0).set("shader", 0);
  return write_fx_record(*find_fx_effect_schema("Blood2Ps"), blob);
}

bool write_test_level(const std::string &dir, const TestLevelSpec &spec)
{
  // Files are saved in path order. The first failure returns false, and files already saved stay
  // on disk.
  for (const auto &f : build_test_level_files(spec))
  {
    std::string path = dir + "/" + f.first;
    if (!make_dirs_for(path) || !save_bytes(path, f.second))
      return false;
  }
  return true;
}

void test_level_lit_colour(uint32_t diffuse, uint32_t lightmap, const float tint[4], float out_rgb[3])
{
  // Channels come from bits 16, 8 and 0 (red, green, blue); alpha is ignored. Diffuse 0xFF808080,
  // lightmap 0xFFFFFFFF and tint 1 give 128 per channel.
  for (int c = 0; c < 3; c++)
  {
    int shift = 16 - 8 * c;
    float d = float((diffuse >> shift) & 0xFF) / 255.f, l = float((lightmap >> shift) & 0xFF) / 255.f;
    out_rgb[c] = d * l * tint[c] * 255.f;
  }
}

std::vector<uint8_t> test_level_burn_blob(const TestLevelSpec &s)
{
  FxRec blob;
  FxRec &par = blob.rec("params");
  // no burst and no emitter of its own: every particle is spawned by the humanoid's emitter
  par.set("particleCount", 256).set("life", s.burnLife).set("lifeSpread", 0.2).set("startVelocityY", s.burnRise);
  par.set("randomSpeed", 0.3).set("texture", 0).set("shaderMode", 1);
  FxRec &col = par.rec("color");
  col.set("baseColor", s.burnColour).set("additiveAlphaScale", 4);
  for (const char *c : {"red", "green", "blue", "alpha"})
    col.set(std::string(c) + "0", 1).set(std::string(c) + "1", 0);
  par.rec("size").set("sizeScale", 0.15).set("size0", 1).set("size1", 0);
  blob.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  return write_fx_record(*find_fx_effect_schema("FlowPs"), blob);
}

std::string test_level_humanoid_script(const TestLevelSpec &s)
{
  if (!s.withHumanoid)
    return "";
  // The hero lines use ::burning_humanoid, so they come after the humanoid's own lines. Without
  // withHeroine, hero stays empty.
  std::string hero;
  if (s.withHeroine)
    hero = "// she is the heroine, walking under the player's input\n"
           "class TestLevelHeroAnim extends ::AnimCharController {\n"
           "  function getVelocity(state) {\n"
           "    local k = state.charMoveType == ::CMT_RUN ? 4.0 : state.charMoveType == ::CMT_WALK ? 1.5 : 0.0\n"
           "    return state.moveDir * k\n"
           "  }\n"
           "}\n"
           "::create_anim_controller <- function(name) { return ::TestLevelHeroAnim() }\n" +
      s.heroineScript + "::GameScene.createHeroByBlk(::burning_humanoid, ::burning_humanoid_tm, \"" + s.heroineBlk + "\")\n::set_hero_control(::burning_humanoid, true)\n";
  // the hero's lines come whole after the formatted ones: they may be any length
  char b[512];
  snprintf(b, sizeof(b),
    "// a humanoid that burns for 2 s; the irqs handed to her go to the level's hero_irq\n"
    "::burning_humanoid <- ::ParagraphWalker({ irq = function(id, a, node, v) {\n"
    "  return (\"hero_irq\" in ::getroottable()) ? ::hero_irq(id, a, node, v) : 0 } })\n"
    "::burning_humanoid_tm <- ::TMatrix()\n"
    "::burning_humanoid_tm[3] = ::Point3(%g, %g, %g)\n"
    "::burning_humanoid.setOrigin(::burning_humanoid_tm)\n"
    "::burning_humanoid.initBurnEffect()\n"
    "%s",
    s.humanoidPos[0], s.humanoidPos[1], s.humanoidPos[2],
    s.humanoidBurns ? "::burning_humanoid.spawnBurn(2.0, 100.0, 0.0)\n" : "");
  return b + hero;
}

namespace
{
// The level's textured surface class (position, two texture coordinates), whose only global the
// render-instance batches fetch; the crate's colour is its texture's.
MatVdataSpec crate_mat_vdata()
{
  // The crate model is crate_box(0, 0, 0), a unit cube from y = 0 to 1, which matches the debris
  // bounding box and sphere centre below.
  MatVdataSpec mv;
  mv.mats.push_back(material("level_alpha", 0, 255));
  Mesh m;
  box_faces(m, crate_box(0, 0, 0));
  mv.vdata.push_back(vdata_of(m));
  return mv;
}

ShaderMeshSpec crate_mesh()
{
  ShaderMeshSpec mesh;
  // 24 vertices and 12 triangles: the counts box_faces gives for one box.
  mesh.elems.push_back(ShaderMeshSpec::Elem{0, 0, 0, 0, 24, 0, 12});
  return mesh;
}
} // namespace

std::vector<uint8_t> test_level_crate_rendinst()
{
  RendInstSpec r;
  r.texNames = {"#0"};
  r.mv = crate_mat_vdata();
  RendInstLevelSpec l;
  l.mesh = crate_mesh();
  l.range = 1000;
  r.levels.push_back(l);
  return write_rend_inst(r);
}

std::vector<uint8_t> test_level_crate_debris_model()
{
  DynLodsSpec d;
  d.texNames = {"#0"};
  d.mv = crate_mat_vdata();
  d.nodeNames = {"root"};
  DynRigidSpec rigid;
  rigid.meshes = {crate_mesh()};
  rigid.nodeId = 0;
  rigid.sphCenter = {0, 0.5f, 0};
  rigid.sphRadius = 0.9f;
  DynLevelSpec level;
  level.rigids = {rigid};
  level.range = 1000;
  d.levels = {level};
  d.bbox = {-0.5f, 0, -0.5f, 0.5f, 1, 0.5f};
  return write_dyn_lods(d);
}

std::vector<uint8_t> test_level_crate_debris_phys()
{
  // One body named crate, holding a 1 x 1 x 1 box. box_tm differs from ident only by 0.5, the
  // crate model's centre height.
  PhysResWriter w;
  PhysResWriter::Tm ident = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  PhysResWriter::Tm box_tm = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, 0};
  PhysResWriter::V3 inertia = {0.3f, 0.3f, 0.3f}, size = {1, 1, 1};
  w.beginBody("crate", ident, 2.f, inertia);
  w.box(box_tm, size);
  w.endBody();
  return w.finish();
}

std::string test_level_crate_settings()
{
  // physObj names the debris resource the pack adds, and the static box matches the unit crate.
  return "testlevel_crate{\n"
         "  hitPoints:r=20\n"
         "  physObj:t=\"testlevel_crate_debris\"\n"
         "  rewardType:i=2\n"
         "  opaqueTime:r=1\n"
         "  transpTime:r=1\n"
         "  upImpulse:r=8\n"
         "  sideImpulse:r=3\n"
         "  staticBox{ size:p3=1, 1, 1; }\n"
         "}\n";
}

std::string test_level_crate_script(const TestLevelSpec &s)
{
  if (!s.withCrates || s.cratePos.empty())
    return "";
  // The shot starts 3 units left of the leftmost crate, at the first crate's z and half a unit
  // above its base, and travels along +x.
  float x0 = s.cratePos[0][0], y = s.cratePos[0][1] + 0.5f, z = s.cratePos[0][2];
  for (const auto &p : s.cratePos)
    x0 = std::min(x0, p[0]);
  char b[512];
  snprintf(b, sizeof(b),
    "// a shot along the crates every 2 s: each breaks on the second\n"
    "::crate_shot_clock <- 0.0\n"
    "::script_update_cutscene <- function(dt) {\n"
    "  ::crate_shot_clock += dt\n"
    "  if (::crate_shot_clock < 2.0) return\n"
    "  ::crate_shot_clock = 0.0\n"
    "  ::destr_process_shoot_attack(::Point3(%g, %g, %g), ::Point3(1, 0, 0))\n"
    "}\n",
    x0 - 3.f, y, z);
  return b;
}

std::string test_level_ai_chase_script()
{
  // The script defines the behaviour class and test_level_chase, which sets the target and
  // installs the behaviour on the controller. build_test_level_files calls it for the chaser.
  return "// an AI walker chasing a target: a path to it, walked; within reach it stands, faces it and\n"
         "// attacks while the target lives\n"
         "class TestLevelChaseBhv extends ::AIScriptBhv {\n"
         "  target = null\n"
         "  reach = 1.5\n"
         "  replan = 0.25 // how far the target may move from the path's end before it plans again\n"
         "  move = ::CMT_WALK // how it goes to the target\n"
         "  function getName() { return \"chase\" }\n"
         "  function updateActive(dt) {\n"
         "    local c = getAIController()\n"
         "    local me = c.getGameWalker()\n"
         "    c.curWeaponFire = ::FIRE_NONE\n"
         "    if (me == null || target == null)\n"
         "      return\n"
         "    local pos = me.getAnimCharState().origin\n"
         "    local goal = target.getAnimCharState().origin\n"
         "    local dx = goal.x - pos.x, dz = goal.z - pos.z\n"
         "    local pw = c.getPathWalker()\n"
         "    if (dx * dx + dz * dz <= reach * reach) {\n"
         "      pw.reset(false)\n"
         "      c.turnTo(::Point3(goal.x, pos.y, goal.z))\n"
         "      c.setWalkerMove(::CMT_STAND, ::Point3(dx, 0, dz))\n"
         "      if (target.state.life > 0)\n"
         "        c.curWeaponFire = ::FIRE_PRIMARY // the walker's attack does the rest\n"
         "      return\n"
         "    }\n"
         "    // plan again when there is no path or the target has stepped off its end\n"
         "    local end = pw.inProgress() ? pw.getFinishPt() : null\n"
         "    if (end == null || (end.x - goal.x) * (end.x - goal.x) + (end.z - goal.z) * (end.z - goal.z) > replan * replan)\n"
         "      pw.findPath(goal)\n"
         "    local d = pw.getDestDir()\n"
         "    if (d.x * d.x + d.z * d.z > 0.0001)\n"
         "      c.turnTo(::Point3(pos.x + d.x, pos.y, pos.z + d.z))\n"
         "    c.setWalkerMove(move, ::Point3(d.x, 0, d.z))\n"
         "  }\n"
         "}\n"
         "::test_level_chase <- function(controller, target) {\n"
         "  local b = ::TestLevelChaseBhv(controller)\n"
         "  b.target = target\n"
         "  controller.initScriptBehaviors(b, \"\")\n"
         "  return b\n"
         "}\n";
}
