// RTdump builder: grid cells by triangle bounds, octrees per block, median-split sphere trees per cell.
#include "rtDumpWriter.h"
#include "binWriter.h"
#include <algorithm>
#include <map>
#include <set>
#include <math.h>
#include <stdexcept>
#include <zlib.h>

// Each call appends three new vertices and never reuses earlier ones, so base is the current
// vertex count. After one triangle, verts holds 9 floats and the next triangle's indices are 3, 4,
// 5. faceFlags and faceMat grow along with faces, one entry per triangle.
void RtDumpDesc::addTriangle(const float *a, const float *b, const float *c, uint8_t flags, uint8_t mat)
{
  uint32_t base = uint32_t(verts.size() / 3);
  for (const float *p : {a, b, c})
    verts.insert(verts.end(), p, p + 3);
  faces.insert(faces.end(), {base, base + 1, base + 2});
  faceFlags.push_back(flags);
  faceMat.push_back(mat);
}

void RtDumpDesc::addQuad(const float *a, const float *b, const float *c, const float *d, uint8_t flags, uint8_t mat)
{
  addTriangle(a, b, c, flags, mat);
  addTriangle(a, c, d, flags, mat);
}

void RtDumpDesc::addHeightGrid(float x0, float z0, float cell, int nx, int nz, const float *heights, uint8_t flags,
  uint8_t mat)
{
  // Vertex (i, k) takes its height from heights[k * (nx + 1) + i]. With nx = 2 a row holds 3
  // heights, so (1, 1) reads index 4.
  auto at = [&](int i, int k, float *out) {
    out[0] = x0 + i * cell, out[1] = heights[k * (nx + 1) + i], out[2] = z0 + k * cell;
  };
  for (int k = 0; k < nz; k++)
    for (int i = 0; i < nx; i++)
    {
      float a[3], b[3], c[3], d[3];
      // The corners are a (i, k), b (i, k + 1), c (i + 1, k + 1) and d (i + 1, k). For a flat cell
      // the first triangle has edges (0, 0, 1) and (1, 0, 1), and the cross product as build
      // computes it is (0, 1, 0).
      at(i, k, a), at(i, k + 1, b), at(i + 1, k + 1, c), at(i + 1, k, d);
      addQuad(a, b, c, d, flags, mat);
    }
}

namespace
{
// A bounding sphere with centre c and radius r. The image stores r squared.
struct Sphere
{
  float c[3], r;
};

// Used once per image: build appends everything to w. faceSph holds each face's bounding sphere
// and must be filled before any sphere tree is built. refs collects leaf references, which are
// written only after all trees because the reference table's offset is not known until then.
struct Builder
{
  const RtDumpDesc &d;
  BinWriter w;
  std::vector<Sphere> faceSph;
  std::vector<uint32_t> refs;
  struct LeafPatch
  {
    // at is the image offset of a leaf's two range words. first and end index refs (end exclusive)
    // and are turned into byte offsets once the reference table is placed.
    int at;
    uint32_t first, end;
  };
  std::vector<LeafPatch> leaves;

  explicit Builder(const RtDumpDesc &desc) : d(desc) {}

  const float *vert(uint32_t i) const { return &d.verts[size_t(i) * 3]; }
  // Faces without a flag byte get 3.
  uint8_t flags(int f) const { return f < (int)d.faceFlags.size() ? d.faceFlags[f] : 3; }

  // The centre is the middle of the box around the member spheres. The radius is the largest
  // member centre distance plus that member's radius, then grown by 0.01 % and 1e-5 so rounding
  // cannot leave a member outside. With two unit spheres at x = 0 and x = 4, the box spans -1..5,
  // the centre is x = 2 and the radius is 3 before growth.
  Sphere sphereOf(const int *f, int n) const
  {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < n; i++)
      for (int k = 0; k < 3; k++)
      {
        const Sphere &s = faceSph[f[i]];
        lo[k] = std::min(lo[k], s.c[k] - s.r);
        hi[k] = std::max(hi[k], s.c[k] + s.r);
      }
    Sphere s;
    for (int k = 0; k < 3; k++)
      s.c[k] = (lo[k] + hi[k]) * 0.5f;
    s.r = 0;
    for (int i = 0; i < n; i++)
    {
      const Sphere &fs = faceSph[f[i]];
      float dd = sqrtf((fs.c[0] - s.c[0]) * (fs.c[0] - s.c[0]) + (fs.c[1] - s.c[1]) * (fs.c[1] - s.c[1]) +
                       (fs.c[2] - s.c[2]) * (fs.c[2] - s.c[2]));
      s.r = std::max(s.r, dd + fs.r);
    }
    s.r = s.r * 1.0001f + 1e-5f;
    return s;
  }

  // Splits f[0..n) at the median along the axis where the triangle centres spread most.
  void splitFaces(int *f, int n)
  {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < n; i++)
      for (int k = 0; k < 3; k++)
      {
        lo[k] = std::min(lo[k], faceSph[f[i]].c[k]);
        hi[k] = std::max(hi[k], faceSph[f[i]].c[k]);
      }
    int ax = 0;
    for (int k = 1; k < 3; k++)
      if (hi[k] - lo[k] > hi[ax] - lo[ax])
        ax = k;
    // nth_element puts the median at n / 2, with no larger centre before it and no smaller one
    // after it. n = 5 gives halves of 2 and 3. Order within each half is unspecified.
    std::nth_element(f, f + n / 2, f + n, [&](int a, int b) { return faceSph[a].c[ax] < faceSph[b].c[ax]; });
  }

  // Sphere tree over faces f[0..n); answers the node's offset.
  uint32_t sphereTree(int *f, int n)
  {
    // Each node is a centre (3 floats), r² and two words. An interior node stores its child
    // offsets there; a leaf stores 0 followed by the byte range of its references. Child offsets
    // are never 0 because the image opens with a 112-byte header, so a first word of 0 marks a
    // leaf.
    Sphere s = sphereOf(f, n);
    // With childrenFirst, both subtrees are written before their parent, so c0 and c1 are already
    // known. Otherwise the node comes first and its child words are patched afterwards.
    if (d.childrenFirst && n > d.leafSize)
    {
      splitFaces(f, n);
      uint32_t c0 = sphereTree(f, n / 2);
      uint32_t c1 = sphereTree(f + n / 2, n - n / 2);
      uint32_t at = uint32_t(w.size());
      w.floats(s.c, 3);
      w.f32(s.r * s.r);
      w.u32(c0);
      w.u32(c1);
      return at;
    }
    uint32_t at = uint32_t(w.size());
    w.floats(s.c, 3);
    w.f32(s.r * s.r);
    if (n <= d.leafSize)
    {
      w.u32(0);
      // The recorded position is that of the two range words just after the leading 0; build
      // patches them at its end.
      leaves.push_back({w.size(), uint32_t(refs.size()), uint32_t(refs.size() + n)});
      w.u32(0);
      w.u32(0);
      for (int i = 0; i < n; i++)
        refs.push_back(uint32_t(f[i]) | uint32_t(flags(f[i])) << 24);
      return at;
    }
    splitFaces(f, n);
    // The reserved child words are filled once both recursive calls return their offsets.
    int childAt = w.size();
    w.u32(0);
    w.u32(0);
    uint32_t c0 = sphereTree(f, n / 2);
    uint32_t c1 = sphereTree(f + n / 2, n - n / 2);
    w.patch32(childAt, c0);
    w.patch32(childAt + 4, c1);
    return at;
  }

  typedef std::map<std::tuple<int, int, int>, std::vector<int>> CellMap;
  // occupied[b] holds every cell coordinate shifted right by b, so one lookup tells whether a
  // region 2^b cells wide holds any cell. Index 0 stays empty.
  std::vector<std::set<std::tuple<int, int, int>>> occupied; // regions holding cells, by bit

  // Octree entries for the region at (x, y, z) of 2^(bit+1) cells; writes the eight entries at `at`.
  void octree(int at, int x, int y, int z, int bit, const CellMap &cells)
  {
    // Child i uses bit 0 of i for x, bit 1 for y and bit 2 for z, each offset by 2^bit cells. At
    // bit 0 the children are single cells, and each entry is that cell's sphere-tree offset. Above
    // that, an occupied child gets a new 32-byte node of eight entries, filled recursively. Empty
    // children keep 0.
    for (int i = 0; i < 8; i++)
    {
      int cx = x + ((i & 1) << bit), cy = y + (((i >> 1) & 1) << bit), cz = z + (((i >> 2) & 1) << bit);
      uint32_t ofs = 0;
      if (bit == 0)
      {
        auto it = cells.find({cx, cy, cz});
        if (it != cells.end())
        {
          // The face list is copied because splitFaces reorders it and cells is const.
          std::vector<int> f = it->second;
          ofs = sphereTree(f.data(), (int)f.size());
        }
      }
      else
      {
        // With bit = 2, a child at cx = 4 covers cells 4..7, all of which map to key 1 in
        // occupied[2].
        bool any = occupied[bit].count({cx >> bit, cy >> bit, cz >> bit}) > 0;
        if (any)
        {
          ofs = uint32_t(w.size());
          w.zeros(32);
          octree(int(ofs), cx, cy, cz, bit - 1, cells);
        }
      }
      w.patch32(at + 4 * i, ofs);
    }
  }

  std::vector<uint8_t> build()
  {
    // With no vertices, both bounds stay 0.
    int nf = d.faceCount(), nv = int(d.verts.size() / 3);
    float bmin[3] = {0, 0, 0}, bmax[3] = {0, 0, 0};
    for (int i = 0; i < nv; i++)
      for (int k = 0; k < 3; k++)
      {
        float v = d.verts[size_t(i) * 3 + k];
        bmin[k] = i ? std::min(bmin[k], v) : v;
        bmax[k] = i ? std::max(bmax[k], v) : v;
      }
    float sc[3], sr = 0;
    for (int k = 0; k < 3; k++)
      sc[k] = (bmin[k] + bmax[k]) * 0.5f;
    for (int i = 0; i < nv; i++)
    {
      const float *v = &d.verts[size_t(i) * 3];
      sr = std::max(sr, sqrtf((v[0] - sc[0]) * (v[0] - sc[0]) + (v[1] - sc[1]) * (v[1] - sc[1]) + (v[2] - sc[2]) * (v[2] - sc[2])));
    }
    // The scene sphere is centred on the bounding box and reaches the farthest vertex, grown
    // slightly like the face spheres.
    sr = sr * 1.0001f + 1e-4f;
    int first[3], last[3];
    for (int k = 0; k < 3; k++)
    {
      // floorf rounds negative coordinates down: bmin = -0.5 with cell size 1 gives first cell -1.
      first[k] = (int)floorf(bmin[k] / d.cellSize[k]);
      last[k] = (int)floorf(bmax[k] / d.cellSize[k]);
    }

    // Header, filled at the end.
    w.zeros(112);
    int vertsOfs = w.size();
    w.floats(d.verts.data(), int(d.verts.size()));
    int facesOfs = w.size();
    for (uint32_t v : d.faces)
      w.u32(v);
    // Each face gets 28 bytes here: unit normal, sphere centre and r², in face order.
    int infoOfs = w.size();
    CellMap cells;
    faceSph.resize(nf);
    for (int f = 0; f < nf; f++)
    {
      const float *a = vert(d.faces[f * 3]), *b = vert(d.faces[f * 3 + 1]), *c = vert(d.faces[f * 3 + 2]);
      float e1[3], e2[3], n[3];
      for (int k = 0; k < 3; k++)
      {
        e1[k] = b[k] - a[k];
        e2[k] = c[k] - a[k];
      }
      n[0] = e1[1] * e2[2] - e1[2] * e2[1];
      n[1] = e1[2] * e2[0] - e1[0] * e2[2];
      n[2] = e1[0] * e2[1] - e1[1] * e2[0];
      float nl = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float &x : n)
        x = nl > 0 ? x / nl : 0;
      float lo[3], hi[3];
      Sphere &s = faceSph[f];
      for (int k = 0; k < 3; k++)
      {
        lo[k] = std::min({a[k], b[k], c[k]});
        hi[k] = std::max({a[k], b[k], c[k]});
        s.c[k] = (lo[k] + hi[k]) * 0.5f;
      }
      s.r = 0;
      for (const float *p : {a, b, c})
        s.r = std::max(s.r, sqrtf((p[0] - s.c[0]) * (p[0] - s.c[0]) + (p[1] - s.c[1]) * (p[1] - s.c[1]) +
                                  (p[2] - s.c[2]) * (p[2] - s.c[2])));
      s.r = s.r * 1.0001f + 1e-5f;
      w.floats(n, 3);
      w.floats(s.c, 3);
      w.f32(s.r * s.r);
      // Every cell the triangle's slightly grown bounds touch.
      int c0[3], c1[3];
      for (int k = 0; k < 3; k++)
      {
        // The bounds grow by a thousandth of a cell, so a triangle lying on a boundary also lands
        // in the neighbouring cell. With cell size 4 and hi = 4, floor(4.004 / 4) = 1 adds cell 1.
        // Clamping to first..last keeps cells within the scene's range.
        float eps = d.cellSize[k] * 1e-3f;
        c0[k] = std::max(first[k], (int)floorf((lo[k] - eps) / d.cellSize[k]));
        c1[k] = std::min(last[k], (int)floorf((hi[k] + eps) / d.cellSize[k]));
      }
      for (int z = c0[2]; z <= c1[2]; z++)
        for (int y = c0[1]; y <= c1[1]; y++)
          for (int x = c0[0]; x <= c1[0]; x++)
            cells[{x, y, z}].push_back(f);
    }
    int gridOfs = w.size();
    // blockShift 3 gives blocks of 8 cells per axis.
    int bs = 1 << d.blockShift;
    occupied.resize(d.blockShift + 1);
    for (auto &c : cells)
      for (int b = 1; b <= d.blockShift; b++)
        occupied[b].insert({std::get<0>(c.first) >> b, std::get<1>(c.first) >> b, std::get<2>(c.first) >> b});
    std::map<std::tuple<int, int, int>, int> blockIds;
    for (auto &c : cells)
    {
      auto [x, y, z] = c.first;
      // Masking rounds a cell coordinate down to its block's corner in two's complement: with bs =
      // 8, x = 13 gives 8 and x = -3 gives -8. The map keeps one entry per block in sorted order,
      // which is also the order of the block table.
      blockIds.emplace(std::make_tuple(x & ~(bs - 1), y & ~(bs - 1), z & ~(bs - 1)), 0);
    }
    // The grid starts with four words: the block table's offset (just past these words), the block
    // count, the shift and the block size in cells.
    w.u32(uint32_t(gridOfs + 16));
    w.i32(int(blockIds.size()));
    w.u32(uint32_t(d.blockShift));
    w.i32(bs);
    int blocksAt = w.size();
    for (auto &b : blockIds)
    {
      // Each block record is 44 bytes: eight octree entries, filled later by octree, then the
      // block's corner cell.
      w.zeros(32);
      w.i32(std::get<0>(b.first));
      w.i32(std::get<1>(b.first));
      w.i32(std::get<2>(b.first));
    }
    int i = 0;
    for (auto &b : blockIds)
    {
      auto [x, y, z] = b.first;
      // The root level covers the whole block, with children 2^(shift - 1) cells wide. Nodes and
      // trees are appended after the block table.
      octree(blocksAt + 44 * i++, x, y, z, d.blockShift - 1, cells);
    }
    w.align(4);
    int refsOfs = w.size();
    for (uint32_t r : refs)
      w.u32(r);
    // Leaf ranges become byte offsets into the reference table, end exclusive.
    for (const LeafPatch &l : leaves)
    {
      w.patch32(l.at, uint32_t(refsOfs + 4 * l.first));
      w.patch32(l.at + 4, uint32_t(refsOfs + 4 * l.end));
    }

    // The header is written to its own writer and then copied over the reserved zeros.
    BinWriter h;
    h.floats(bmin, 3);
    h.floats(bmax, 3);
    h.floats(sc, 3);
    h.f32(sr);
    h.f32(sr * sr);
    h.floats(d.cellSize, 3);
    for (int k = 0; k < 3; k++)
      h.i32(first[k]);
    for (int k = 0; k < 3; k++)
      h.i32(last[k]);
    for (uint32_t v : {uint32_t(vertsOfs), uint32_t(nv), uint32_t(facesOfs), uint32_t(nf), uint32_t(infoOfs),
           uint32_t(refsOfs), uint32_t(refs.size()), uint32_t(gridOfs)})
      h.u32(v);
    std::copy(h.buf.begin(), h.buf.end(), w.buf.begin());
    return w.buf;
  }
};
} // namespace

std::vector<uint8_t> build_rtdump_image(const RtDumpDesc &desc)
{
  Builder b(desc);
  return b.build();
}

// Writes the signature and version, then the size. The size is positive for a stored image and
// negated for a zlib stream at level 6 that runs to the end. A 1000-byte image written packed gets
// -1000. A compression failure throws runtime_error.
std::vector<uint8_t> write_rtdump(const std::vector<uint8_t> &image, bool packed, int version)
{
  BinWriter w;
  w.bytes("RTdump", 6);
  w.u16(uint16_t(version));
  if (!packed)
  {
    w.i32(int(image.size()));
    w.bytes(image.data(), image.size());
    return w.buf;
  }
  w.i32(-int(image.size()));
  // compressBound gives the worst case. compress2 sets len to the stream's real length, and only
  // that many bytes are written.
  uLongf len = compressBound(uLong(image.size()));
  std::vector<uint8_t> z(len);
  if (compress2(z.data(), &len, image.data(), uLong(image.size()), 6) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  w.bytes(z.data(), len);
  return w.buf;
}

// In the tagged form, the name image starts with 8 (the offset of its offset table), then the
// count, one offset per name, and the names with terminating zeros. Names "a" and "bc" get offsets
// 16 and 18. The whole name image is prefixed with its size.
std::vector<uint8_t> write_rt_entry(const std::vector<uint8_t> &rtdump, const std::vector<uint8_t> &face_mats,
  const std::vector<std::string> &names, bool tagged)
{
  BinWriter w;
  if (tagged)
    w.u32(0xFF3176FFu);
  w.beginBlock();
  w.bytes(rtdump.data(), rtdump.size());
  w.endBlock();
  if (tagged)
  {
    w.bytes(face_mats.data(), face_mats.size());
    w.align(4);
    BinWriter n;
    n.u32(8);
    n.u32(uint32_t(names.size()));
    int arr = n.size();
    n.zeros(int(names.size()) * 4);
    for (size_t i = 0; i < names.size(); i++)
    {
      n.patch32(arr + int(i) * 4, uint32_t(n.size()));
      n.bytes(names[i].c_str(), names[i].size() + 1);
    }
    w.i32(n.size());
    w.bytes(n.buf.data(), n.buf.size());
  }
  else
  {
    // The older form widens each material byte to a u32 and writes names with u16 lengths and no
    // terminator.
    for (uint8_t m : face_mats)
      w.u32(m);
    w.i32(int(names.size()));
    for (const std::string &s : names)
    {
      w.u16(uint16_t(s.size()));
      w.bytes(s.data(), s.size());
    }
  }
  return w.buf;
}

std::vector<uint8_t> write_rt_entry(const RtDumpDesc &desc, bool tagged, bool packed)
{
  // The material list covers exactly faceCount faces: missing entries become 0 and extra ones are
  // dropped. An empty name list becomes "default".
  std::vector<uint8_t> mats(desc.faceCount(), 0);
  for (size_t i = 0; i < desc.faceMat.size() && i < mats.size(); i++)
    mats[i] = desc.faceMat[i];
  std::vector<std::string> names = desc.matNames;
  if (names.empty())
    names.push_back("default");
  return write_rt_entry(write_rtdump(build_rtdump_image(desc), packed), mats, names, tagged);
}
