// Static-scene ray tracer: image checks, cell lookup, the grid walk and the ray, box and capsule
// queries over the sphere trees of the cells.
#include <scene/ost_staticSceneRayTracer.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <string.h>
#include <unordered_map>

namespace
{
inline float dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void sub3(float *r, const float *a, const float *b)
{
  r[0] = a[0] - b[0];
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
}
inline void cross3(float *r, const float *a, const float *b)
{
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}
// Reads a Point3's x, y and z as a float array.
inline const float *fp(const Point3 &p) { return &p.x; }

// Whether a ray from o along unit d misses a sphere that does not hold o.
inline bool ray_misses_sphere(const float *o, const float *d, const float *c, float rad2)
{
  float oc[3];
  sub3(oc, c, o);
  float dist2 = dot3(oc, oc);
  if (dist2 <= rad2)
    return false;
  float proj = dot3(d, oc);
  // With o outside the sphere, a centre behind the origin cannot be reached along d.
  if (proj < 0)
    return true;
  // dist2 - proj * proj is the squared distance from the centre to the ray's line.
  return dist2 - proj * proj > rad2;
}

// Both sphere culls of the nearest-hit search in one pass: the ray misses the sphere (from outside it),
// or the sphere lies beyond the best hit.
inline bool sphere_culled(const float *o, const float *d, const float *c, float rad2, float best)
{
  float oc[3];
  sub3(oc, c, o);
  float dist2 = dot3(oc, oc), proj = dot3(d, oc);
  if (dist2 > rad2 && (proj < 0 || dist2 - proj * proj > rad2))
    return true;
  // The sphere lies wholly beyond best when its centre's projection passes best by more than the
  // radius. Example: proj 10, best 6 and rad2 9 give ahead 4, and 16 > 9, so it is culled.
  float ahead = proj - best;
  return ahead > 0 && ahead * ahead > rad2;
}

// Limits that the checker enforces: the depth of sphere trees, the cells spanned per axis and the
// size of cell coordinates.
constexpr int MAX_TREE_DEPTH = 64;
constexpr int MAX_CELL_RANGE = 1 << 16;
constexpr int MAX_CELL_COORD = 1 << 28;

// NaN fails v >= lo and goes to lo. The value is truncated only after the range checks, so callers
// apply floor first.
inline int clamp_cell(double v, int lo, int hi)
{
  if (!(v >= lo))
    return lo;
  if (v > hi)
    return hi;
  return (int)v;
}

// Image checker: every table in range, indices below their counts, trees sound.
class ImageCheck
{
public:
  ImageCheck(const uint8_t *im, uint32_t sz) : img(im), size(sz) {}

  bool run()
  {
    if (size < sizeof(StaticSceneRayTracer::Header))
      return false;
    memcpy(&h, img, sizeof(h));
    for (int k = 0; k < 3; k++)
    {
      float cs = fp(h.cellSize)[k];
      // Cell sizes must be positive and finite because coordinates are divided by them.
      if (!(cs > 0) || !isfinite(cs))
        return false;
      // Keeps coordinates within ±2^28 and spans under 2^16 cells per axis.
      if (h.firstCell[k] > h.lastCell[k] || h.firstCell[k] < -MAX_CELL_COORD || h.lastCell[k] > MAX_CELL_COORD ||
          h.lastCell[k] - h.firstCell[k] >= MAX_CELL_RANGE)
        return false;
    }
    // Triangle indices must fit the 24 bits that references keep for them. Each table is checked
    // with its record size: 12 bytes for vertices and faces, 28 for face info, 4 for references
    // and 16 for the grid.
    if (h.faceCount > 0xFFFFFFu || !table(h.vertsOfs, h.vertCount, 12) || !table(h.facesOfs, h.faceCount, 12) ||
        !table(h.faceInfoOfs, h.faceCount, 28) || !table(h.refsOfs, h.refCount, 4) || !table(h.gridOfs, 1, 16))
      return false;
    // Every vertex index of every triangle must be below vertCount.
    const uint32_t *faces = (const uint32_t *)(img + h.facesOfs);
    for (uint64_t i = 0; i < uint64_t(h.faceCount) * 3; i++)
      if (faces[i] >= h.vertCount)
        return false;
    const uint32_t *refs = (const uint32_t *)(img + h.refsOfs);
    for (uint32_t i = 0; i < h.refCount; i++)
      if ((refs[i] & 0xFFFFFFu) >= h.faceCount)
        return false;
    StaticSceneRayTracer::Grid g;
    memcpy(&g, img + h.gridOfs, sizeof(g));
    // shift lies in 1..20, blockSize must equal 2^shift and the blocks are 44-byte records.
    if (g.blockCount < 0 || g.shift < 1 || g.shift > 20 || g.blockSize != (1 << g.shift) ||
        !table(g.blocksOfs, uint32_t(g.blockCount), 44))
      return false;
    // One state byte and one height byte per 4-byte word of the image, indexed by offset / 4,
    // since every node is 4-aligned.
    state.resize(int(size / 4));
    memset(state.data, 0, state.size());
    height.resize(int(size / 4));
    memset(height.data, 0, height.size());
    for (int i = 0; i < g.blockCount; i++)
    {
      const StaticSceneRayTracer::GridBlock *b = (const StaticSceneRayTracer::GridBlock *)(img + g.blocksOfs + 44 * i);
      // Block origins must be multiples of the block size, which findCell relies on when it masks
      // coordinates.
      for (int k = 0; k < 3; k++)
        if ((b->cell[k] & (g.blockSize - 1)) != 0 || b->cell[k] < -MAX_CELL_COORD || b->cell[k] > MAX_CELL_COORD)
          return false;
      // A block's child array is the top octree level, with its entries at bit shift - 1.
      if (!octreeEntries(b->child, int(g.shift) - 1))
        return false;
    }
    return true;
  }

private:
  // Per-word visit state. Sphere nodes go from UNSEEN to BUSY to DONE. An octree node is marked
  // OCTREE_BASE plus its bit, so reaching the same node again at the same level is accepted, but
  // reaching it at another level or as a sphere node is refused.
  enum : uint8_t
  {
    UNSEEN = 0,
    SPHERE_BUSY = 1,
    SPHERE_DONE = 2,
    OCTREE_BASE = 3, // + the node's bit
  };

  // The count * elem product is taken in 64 bits so it cannot wrap. Example: ofs 100, count 3 and
  // elem 12 need size >= 136.
  bool table(uint32_t ofs, uint32_t count, uint32_t elem) const
  {
    return (ofs & 3) == 0 && ofs <= size && uint64_t(count) * elem <= size - ofs;
  }

  // The eight entries of an octree node whose children sit at bit `bit`.
  bool octreeEntries(const uint32_t *e, int bit)
  {
    // Zero entries are empty. At bit 0 the entries are sphere-tree roots; above it they are octree
    // nodes one level down.
    for (int i = 0; i < 8; i++)
    {
      if (!e[i])
        continue;
      if (bit == 0)
      {
        int hgt;
        if (!sphereNode(e[i], 0, hgt))
          return false;
      }
      else if (!octreeNode(e[i], bit - 1))
        return false;
    }
    return true;
  }

  // An octree node is 32 bytes: eight entries.
  bool octreeNode(uint32_t ofs, int bit)
  {
    if (!table(ofs, 1, 32))
      return false;
    uint8_t &st = state[ofs / 4];
    if (st == OCTREE_BASE + bit)
      return true;
    if (st != UNSEEN)
      return false;
    st = uint8_t(OCTREE_BASE + bit);
    return octreeEntries((const uint32_t *)(img + ofs), bit);
  }

  // A node is 24 bytes: centre and squared radius as floats, then child offsets a and b. A zero a
  // marks a leaf, which is 28 bytes, with words 5 and 6 giving the start and end offset of its
  // reference range. hgt returns the subtree height, and depth plus height may not exceed
  // MAX_TREE_DEPTH.
  bool sphereNode(uint32_t ofs, int depth, int &hgt)
  {
    if (depth >= MAX_TREE_DEPTH || !table(ofs, 1, 24))
      return false;
    uint8_t &st = state[ofs / 4];
    if (st == SPHERE_DONE)
    {
      hgt = height[ofs / 4];
      // A node shared by several parents is not walked again; its stored height must still fit
      // below the current depth.
      return depth + hgt <= MAX_TREE_DEPTH;
    }
    if (st != UNSEEN)
      return false; // a cycle, or an octree node
    st = SPHERE_BUSY;
    const uint32_t *w = (const uint32_t *)(img + ofs);
    hgt = 1;
    if (w[4])
    {
      for (int i = 0; i < 2; i++)
      {
        int ch = 0;
        if (w[4 + i] && !sphereNode(w[4 + i], depth + 1, ch))
          return false;
        hgt = ch + 1 > hgt ? ch + 1 : hgt;
      }
    }
    else
    {
      if (!table(ofs, 1, 28))
        return false;
      uint32_t first = w[5], end = w[6];
      uint64_t refEnd = uint64_t(h.refsOfs) + uint64_t(h.refCount) * 4;
      // The leaf's range must lie inside the reference table and start and end on record
      // boundaries.
      if (first < h.refsOfs || end > refEnd || first > end || ((first - h.refsOfs) & 3) || ((end - h.refsOfs) & 3))
        return false;
    }
    if (hgt > MAX_TREE_DEPTH)
      return false;
    state[ofs / 4] = SPHERE_DONE;
    height[ofs / 4] = uint8_t(hgt);
    return true;
  }

  const uint8_t *img;
  uint32_t size;
  StaticSceneRayTracer::Header h;
  Tab<uint8_t> state, height;
};
} // namespace

namespace
{
// The octree and sphere-tree nodes of a checked image rewritten where they lie, in depth-first
// order: the blocks in table order, each node before its entries or children, entries in index
// order, child a's tree before child b's, a node that several parents name placed once where the
// first of them meets it. Done only when the nodes fill one stretch of the image that no table
// shares, so the image keeps its size and every table stays where it is.
struct TreeLayout
{
  TreeLayout(const uint8_t *image, uint32_t image_size) : img(image), size(image_size) {}

  const uint8_t *img;
  uint32_t size;
  StaticSceneRayTracer::Header h;
  StaticSceneRayTracer::Grid g;
  std::unordered_map<uint32_t, uint32_t> placed; // old offset -> offset in out
  Tab<uint8_t> out;
  Tab<uint32_t> links; // positions in out holding an offset in out
  // lo and hi bound the old bytes of every node placed so far.
  uint32_t lo = UINT32_MAX, hi = 0;

  // Copies a node to the end of out and records where it went. Its child offsets are still old
  // until link overwrites them.
  uint32_t place(uint32_t ofs, uint32_t len)
  {
    uint32_t at = uint32_t(out.size());
    out.resize(int(at + len));
    memcpy(out.data + at, img + ofs, len);
    placed[ofs] = at;
    lo = ofs < lo ? ofs : lo;
    hi = ofs + len > hi ? ofs + len : hi;
    return at;
  }
  // Stores an offset relative to out's start and remembers its position, so run can add the final
  // base.
  void link(uint32_t pos, uint32_t target)
  {
    memcpy(out.data + pos, &target, 4);
    links.push_back(pos);
  }
  // A node already placed returns its new position, so a shared node is copied once. Inner nodes
  // take 24 bytes and leaves 28. Children follow their parent, child a's whole subtree first.
  uint32_t sphere(uint32_t ofs)
  {
    auto it = placed.find(ofs);
    if (it != placed.end())
      return it->second;
    uint32_t w[7];
    memcpy(w, img + ofs, 24);
    uint32_t at = place(ofs, w[4] ? 24 : 28);
    for (int i = 0; w[4] && i < 2; i++)
      if (w[4 + i])
        link(at + 16 + 4 * i, sphere(w[4 + i]));
    return at;
  }
  // Entries whose targets sit at `bit` (0: sphere-tree roots), read from the image at ofs.
  void entries(uint32_t ofs, int bit, uint32_t out_pos, bool in_out)
  {
    // Links from an octree node lie inside out and go through link. Links from a block's child
    // array lie in the block table, which stays where it is, so they wait in blockLinks until run
    // writes them.
    for (int i = 0; i < 8; i++)
    {
      uint32_t e;
      memcpy(&e, img + ofs + 4 * i, 4);
      if (!e)
        continue;
      uint32_t to = bit == 0 ? sphere(e) : octree(e, bit - 1);
      if (in_out)
        link(out_pos + 4 * i, to);
      else
        blockLinks.push_back({out_pos + 4 * i, to});
    }
  }
  uint32_t octree(uint32_t ofs, int bit)
  {
    auto it = placed.find(ofs);
    if (it != placed.end())
      return it->second;
    uint32_t at = place(ofs, 32);
    entries(ofs, bit, at, true);
    return at;
  }
  struct BlockLink
  {
    uint32_t imagePos, target;
  };
  Tab<BlockLink> blockLinks;

  // Whether [ofs, ofs + len) meets the old node span [lo, hi).
  bool overlaps(uint32_t ofs, uint64_t len) const { return len && ofs < hi && ofs + len > lo; }

  void run(uint8_t *image)
  {
    if (size < sizeof(h))
      return;
    memcpy(&h, img, sizeof(h));
    memcpy(&g, img + h.gridOfs, sizeof(g));
    for (int i = 0; i < g.blockCount; i++)
      entries(g.blocksOfs + 44 * i, int(g.shift) - 1, g.blocksOfs + 44 * i, false);
    // The span is rewritten only when the placed nodes fill [lo, hi) exactly, with no gaps;
    // otherwise the image is left as it was.
    if (!out.size() || hi - lo != uint32_t(out.size()))
      return;
    // No table may share that span, or rewriting it would overwrite the table.
    if (overlaps(0, sizeof(h)) || overlaps(h.vertsOfs, uint64_t(h.vertCount) * 12) ||
        overlaps(h.facesOfs, uint64_t(h.faceCount) * 12) || overlaps(h.faceInfoOfs, uint64_t(h.faceCount) * 28) ||
        overlaps(h.refsOfs, uint64_t(h.refCount) * 4) || overlaps(h.gridOfs, 16) ||
        overlaps(g.blocksOfs, uint64_t(g.blockCount) * 44))
      return;
    // Relative offsets become image offsets by adding lo, the start of the span.
    for (uint32_t pos : links)
    {
      uint32_t v;
      memcpy(&v, out.data + pos, 4);
      v += lo;
      memcpy(out.data + pos, &v, 4);
    }
    memcpy(image + lo, out.data, out.size());
    // Block entries are written last, directly into the image's block table.
    for (const BlockLink &b : blockLinks)
    {
      uint32_t v = b.target + lo;
      memcpy(image + b.imagePos, &v, 4);
    }
  }
};
} // namespace

void StaticSceneRayTracer::lay_out_trees(uint8_t *image, uint32_t size)
{
  TreeLayout t(image, size);
  t.run(image);
}

// Caches the segment, its length and unit direction (zero for a point capsule), the squared radius
// and the segment's box grown by the radius, for collideCapsule and visitBox.
void StaticSceneRayTracer::CapsuleQuery::set(const Point3 &from, const Point3 &to, float radius)
{
  a = from;
  b = to;
  d = Point3(to.x - from.x, to.y - from.y, to.z - from.z);
  len = sqrtf(dot3(fp(d), fp(d)));
  u = len > 0 ? Point3(d.x / len, d.y / len, d.z / len) : Point3(0, 0, 0);
  r = radius;
  r2 = radius * radius;
  for (int k = 0; k < 3; k++)
  {
    bmin[k] = (from[k] < to[k] ? from[k] : to[k]) - radius;
    bmax[k] = (from[k] < to[k] ? to[k] : from[k]) + radius;
  }
}

bool StaticSceneRayTracer::check_image(const uint8_t *image, uint32_t size)
{
  if (!image)
    return false;
  ImageCheck chk(image, size);
  return chk.run();
}

// Takes ownership of an image that check_image accepted. The tree layout runs before anything
// reads node offsets, because it can move every node.
StaticSceneRayTracer::StaticSceneRayTracer(uint8_t *image, uint32_t size) : img(image), imgSize(size)
{
  lay_out_trees(img, imgSize);
  memcpy(&hdr, img, sizeof(hdr));
  // Each reference with its triangle's sphere, so that a leaf's culls read one stretch.
  refSpheres.resize(int(hdr.refCount));
  for (uint32_t i = 0; i < hdr.refCount; i++)
  {
    uint32_t ref = getRef(int(i));
    const FaceInfo &fi = getFaceInfo(int(ref & 0xFFFFFFu));
    refSpheres[i] = RefSphere{{fi.c.x, fi.c.y, fi.c.z}, fi.rad2, ref};
  }
  // One visited bit per triangle. The empty lo/hi range lets clearVisited zero only the words that
  // were touched.
  visited.resize(int((hdr.faceCount + 31) / 32));
  if (visited.size())
    memset(visited.data, 0, visited.size() * sizeof(uint32_t));
  visitedLo = int(hdr.faceCount);
  visitedHi = -1;

  // Block index over the block range, when it is small.
  const Grid &g = getGrid();
  if (g.blockCount > 0)
  {
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; k++)
      lo[k] = hi[k] = getBlock(0).cell[k] >> g.shift;
    for (int i = 1; i < g.blockCount; i++)
      for (int k = 0; k < 3; k++)
      {
        int32_t c = getBlock(i).cell[k] >> g.shift;
        lo[k] = c < lo[k] ? c : lo[k];
        hi[k] = c > hi[k] ? c : hi[k];
      }
    int64_t cells = 1;
    for (int k = 0; k < 3 && cells <= (1 << 20); k++)
      cells *= int64_t(hi[k]) - lo[k] + 1; // each factor below 2^30: no overflow before the stop
    // Example: blocks spanning 4, 3 and 2 block steps give a 24-cell index. Above 2^20 cells no
    // index is built, and findCell scans the block list instead.
    if (cells <= (1 << 20))
    {
      for (int k = 0; k < 3; k++)
      {
        blockOrigin[k] = lo[k];
        blockDim[k] = hi[k] - lo[k] + 1;
      }
      blockIndex.resize(int(cells));
      for (int32_t &b : blockIndex)
        b = -1;
      for (int i = 0; i < g.blockCount; i++)
      {
        const GridBlock &b = getBlock(i);
        // Laid out with x fastest, as (z * dimY + y) * dimX + x. A duplicate keeps the first
        // block, as the linear scan would.
        int64_t at = ((int64_t(b.cell[2] >> g.shift) - lo[2]) * blockDim[1] + ((b.cell[1] >> g.shift) - lo[1])) *
                       blockDim[0] +
                     ((b.cell[0] >> g.shift) - lo[0]);
        if (blockIndex[int(at)] < 0)
          blockIndex[int(at)] = i;
      }
    }
  }
}

StaticSceneRayTracer::~StaticSceneRayTracer() { object_allocator->free(img); }

// These accessors stop with a fatal report on an index outside their table instead of reading past
// it.
const Point3 &StaticSceneRayTracer::getVert(int i) const
{
  if (i < 0 || uint32_t(i) >= hdr.vertCount)
    OST_FATAL("ray tracer vertex %d out of %d", i, int(hdr.vertCount));
  return ((const Point3 *)(img + hdr.vertsOfs))[i];
}
const StaticSceneRayTracer::Face &StaticSceneRayTracer::getFace(int i) const
{
  if (i < 0 || uint32_t(i) >= hdr.faceCount)
    OST_FATAL("ray tracer triangle %d out of %d", i, int(hdr.faceCount));
  return ((const Face *)(img + hdr.facesOfs))[i];
}
const StaticSceneRayTracer::FaceInfo &StaticSceneRayTracer::getFaceInfo(int i) const
{
  if (i < 0 || uint32_t(i) >= hdr.faceCount)
    OST_FATAL("ray tracer triangle %d out of %d", i, int(hdr.faceCount));
  return ((const FaceInfo *)(img + hdr.faceInfoOfs))[i];
}
uint32_t StaticSceneRayTracer::getRef(int i) const
{
  if (i < 0 || uint32_t(i) >= hdr.refCount)
    OST_FATAL("ray tracer reference %d out of %d", i, int(hdr.refCount));
  return ((const uint32_t *)(img + hdr.refsOfs))[i];
}
const StaticSceneRayTracer::Grid &StaticSceneRayTracer::getGrid() const { return *(const Grid *)(img + hdr.gridOfs); }
const StaticSceneRayTracer::GridBlock &StaticSceneRayTracer::getBlock(int i) const
{
  const Grid &g = getGrid();
  if (i < 0 || i >= g.blockCount)
    OST_FATAL("ray tracer block %d out of %d", i, g.blockCount);
  return ((const GridBlock *)(img + g.blocksOfs))[i];
}
// The offset must be 4-aligned, past the header and have room for a 28-byte leaf.
const StaticSceneRayTracer::SphereNode &StaticSceneRayTracer::getNode(uint32_t ofs) const
{
  if ((ofs & 3) || ofs < sizeof(Header) || uint64_t(ofs) + 28 > imgSize)
    OST_FATAL("ray tracer node offset %u out of %u", ofs, imgSize);
  return *(const SphereNode *)(img + ofs);
}
// ofs may equal the table's end, as a leaf's end offset does.
int StaticSceneRayTracer::refIndexAt(uint32_t ofs) const
{
  if (ofs < hdr.refsOfs || ((ofs - hdr.refsOfs) & 3) || (ofs - hdr.refsOfs) / 4 > hdr.refCount)
    OST_FATAL("ray tracer reference offset %u out of the table", ofs);
  return int((ofs - hdr.refsOfs) / 4);
}
// Linear scan over the references: returns the top byte of the first reference to the triangle, or
// 0 when none refers to it.
uint8_t StaticSceneRayTracer::getFaceFlags(int face) const
{
  for (uint32_t i = 0; i < hdr.refCount; i++)
    if ((getRef(int(i)) & 0xFFFFFFu) == uint32_t(face))
      return uint8_t(getRef(int(i)) >> 24);
  return 0;
}
// Keeps the triangle index in the low 24 bits and replaces the top byte, both in the image and in
// the refSpheres copy, so the two agree.
void StaticSceneRayTracer::setRefFlags(int ref, uint8_t flags)
{
  uint32_t r = getRef(ref);
  ((uint32_t *)(img + hdr.refsOfs))[ref] = (r & 0xFFFFFFu) | (uint32_t(flags) << 24);
  refSpheres[ref].ref = (r & 0xFFFFFFu) | (uint32_t(flags) << 24);
}

// Finds the block holding cell (x, y, z) through the index or by scan, then descends its octree
// one bit per level from shift - 1 to 0. The child index takes bit values 1 for x, 2 for y and 4
// for z. At bit 0 it returns the slot, a sphere-tree root offset that may be 0. Otherwise skip is
// shift for a missing block, or bit + 1 for an empty entry at bit; walkRay skips the region
// covered by skip - 1 low bits.
StaticSceneRayTracer::CellLookup StaticSceneRayTracer::findCell(int x, int y, int z) const
{
  const Grid &g = getGrid();
  const int32_t mask = ~(g.blockSize - 1);
  const GridBlock *blk = nullptr;
  if (blockIndex.size())
  {
    int32_t bx = (x >> g.shift) - blockOrigin[0], by = (y >> g.shift) - blockOrigin[1], bz = (z >> g.shift) - blockOrigin[2];
    if (bx >= 0 && by >= 0 && bz >= 0 && bx < blockDim[0] && by < blockDim[1] && bz < blockDim[2])
    {
      int i = blockIndex[(bz * blockDim[1] + by) * blockDim[0] + bx];
      if (i >= 0)
        blk = &getBlock(i);
    }
  }
  else
    for (int i = 0; i < g.blockCount; i++)
    {
      const GridBlock &b = getBlock(i);
      // Block origins are multiples of blockSize, so masking off the low shift bits of a cell
      // gives its block's origin.
      if (b.cell[0] == (x & mask) && b.cell[1] == (y & mask) && b.cell[2] == (z & mask))
      {
        blk = &b;
        break;
      }
    }
  CellLookup res;
  if (!blk)
  {
    res.skip = int(g.shift);
    return res;
  }
  const uint32_t *e = blk->child;
  for (int bit = int(g.shift) - 1;; bit--)
  {
    int idx = ((x >> bit) & 1) + 2 * ((y >> bit) & 1) + 4 * ((z >> bit) & 1);
    if (bit == 0)
    {
      res.slot = &e[idx];
      return res;
    }
    if (!e[idx])
    {
      res.skip = bit + 1;
      return res;
    }
    e = (const uint32_t *)(img + e[idx]);
  }
}

// Zeroes only the words between the lowest and highest triangle marked since the last clear.
// Example: marks at 40 and 100 clear words 1 to 3.
void StaticSceneRayTracer::clearVisited()
{
  if (visitedHi >= visitedLo)
    memset(visited.data + visitedLo / 32, 0, (visitedHi / 32 - visitedLo / 32 + 1) * sizeof(uint32_t));
  visitedLo = int(hdr.faceCount);
  visitedHi = -1;
}

// Returns true only the first time a triangle is seen since clearVisited, so a triangle listed in
// several cells is tested once per query.
inline bool StaticSceneRayTracer::markVisited(int face)
{
  uint32_t &w = visited.data[face >> 5];
  uint32_t bit = 1u << (face & 31);
  if (w & bit)
    return false;
  w |= bit;
  visitedLo = face < visitedLo ? face : visitedLo;
  visitedHi = face > visitedHi ? face : visitedHi;
  return true;
}

// Two-sided references use an inline Möller–Trumbore test with 1e-6 tolerances on u and v, and the
// hit must lie strictly between 0 and best. One-sided references call ray_intersect_triangle, with
// the edges swapped and u and v swapped back for the back side. On a hit the barycentrics are kept
// in hitU and hitV.
bool StaticSceneRayTracer::testFace(int face, uint8_t flags, const float *o, const float *d, float &best)
{
  const Face &f = ((const Face *)(img + hdr.facesOfs))[face];
  const Point3 *verts = (const Point3 *)(img + hdr.vertsOfs);
  const float *v0 = fp(verts[f.v[0]]);
  Point3 e1, e2;
  sub3(&e1.x, fp(verts[f.v[1]]), v0);
  sub3(&e2.x, fp(verts[f.v[2]]), v0);
  // forceSides adds sides to every reference's own flags. A reference with neither side never
  // hits.
  int sides = (flags | forceSides) & FLG_SIDES;
  if (sides == FLG_SIDES)
  {
    float p[3], s[3], q[3];
    cross3(p, d, &e2.x);
    float det = dot3(&e1.x, p);
    if (fabsf(det) < 1e-6f)
      return false;
    float inv = 1.0f / det;
    sub3(s, o, v0);
    float u = dot3(s, p) * inv;
    if (u < -1e-6f || u > 1.000001f)
      return false;
    cross3(q, s, &e1.x);
    float v = dot3(d, q) * inv;
    if (v < -1e-6f || u + v > 1.000001f)
      return false;
    float t = dot3(&e2.x, q) * inv;
    if (!(t > 0 && t < best))
      return false;
    best = t;
    hitU = u;
    hitV = v;
    return true;
  }
  Point3 org(o[0], o[1], o[2]), dir(d[0], d[1], d[2]), pv0(v0[0], v0[1], v0[2]);
  float u, v;
  if (sides == FLG_SIDE_FRONT)
  {
    if (!ray_intersect_triangle(e1, e2, pv0, org, dir, best, u, v))
      return false;
    hitU = u;
    hitV = v;
    return true;
  }
  if (sides == FLG_SIDE_BACK)
  {
    if (!ray_intersect_triangle(e2, e1, pv0, org, dir, best, v, u))
      return false;
    hitU = u;
    hitV = v;
    return true;
  }
  return false;
}

// ANY uses the plain miss test and returns at the first hit. The nearest search also culls spheres
// beyond best and searches both children while best shrinks, so a hit from child b is nearer than
// one from child a.
template <bool ANY>
int StaticSceneRayTracer::searchTree(uint32_t ofs, const float *o, const float *d, float &best, int depth)
{
  const SphereNode &n = *(const SphereNode *)(img + ofs);
  if (depth > 64 || (ANY ? ray_misses_sphere(o, d, fp(n.c), n.rad2) : sphere_culled(o, d, fp(n.c), n.rad2, best)))
    return -1;
  if (n.a)
  {
    int r0 = searchTree<ANY>(n.a, o, d, best, depth + 1);
    if (ANY && r0 >= 0)
      return r0;
    int r1 = n.b ? searchTree<ANY>(n.b, o, d, best, depth + 1) : -1;
    return r1 >= 0 ? r1 : r0;
  }
  const uint32_t *w = (const uint32_t *)(img + ofs);
  // Words 5 and 6 of a leaf are byte offsets into the reference table; (ofs - refsOfs) / 4 turns
  // them into refSpheres indices.
  const RefSphere *r = refSpheres.data + (w[5] - hdr.refsOfs) / 4, *re = refSpheres.data + (w[6] - hdr.refsOfs) / 4;
  int res = -1;
  for (; r < re; r++)
  {
    int face = int(r->ref & 0xFFFFFFu);
    uint8_t flags = uint8_t(r->ref >> 24);
    // Skips triangles already tested in this query and references that refPasses rejects.
    if (!markVisited(face) || !refPasses(flags))
      continue;
    if (ANY ? ray_misses_sphere(o, d, r->c, r->rad2) : sphere_culled(o, d, r->c, r->rad2, best))
      continue;
    if (testFace(face, flags, o, d, best))
    {
      res = face;
      if (ANY)
        return res;
    }
  }
  return res;
}

// Finds a hit along p0 + dir * t for t in (0, a), treating dir as unit. From outside the scene box
// it tests the bounding sphere, then starts just before the box entry. A grid walk then steps cell
// by cell toward the end point, skips empty octree regions and searches each cell's sphere tree.
// dist is set only on a hit.
template <bool ANY>
int StaticSceneRayTracer::walkRay(const Point3 &dir, const Point3 &p0, float a, float &dist)
{
  if (!(a > 0) || !getGrid().blockCount)
    return -1;
  const float *o = fp(p0), *d = fp(dir);
  float e[3] = {o[0] + d[0] * a, o[1] + d[1] * a, o[2] + d[2] * a};
  float h = 0;
  const float *bmin = fp(hdr.bmin), *bmax = fp(hdr.bmax);
  bool outside = false;
  for (int k = 0; k < 3; k++)
    outside |= o[k] < bmin[k] || o[k] > bmax[k];
  if (outside)
  {
    float oc[3];
    sub3(oc, fp(hdr.sphCenter), o);
    float dist2 = dot3(oc, oc);
    if (dist2 > hdr.sphRad2)
    {
      float proj = dot3(d, oc);
      // The ray misses when the sphere is behind o, when the line passes outside it, or when it is
      // first reached at or after a.
      float perp2 = dist2 - proj * proj;
      if (proj < 0 || perp2 > hdr.sphRad2 || proj - sqrtf(hdr.sphRad2 - perp2) >= a)
        return -1;
    }
    // Entry into the box: the nearest face crossing of the segment o..e.
    float best = 2;
    for (int k = 0; k < 3; k++)
    {
      float den = e[k] - o[k];
      if (den == 0)
        continue;
      for (float plane : {bmin[k], bmax[k]})
      {
        // An end point within float epsilon of a plane counts as t = 1, so a segment that ends on
        // a face still enters.
        float t = fabsf(e[k] - plane) < 1.1920929e-7f ? 1.0f : (plane - o[k]) / den;
        if (!(t >= 0 && t <= 1) || t >= best)
          continue;
        bool inFace = true;
        for (int j = 0; j < 3 && inFace; j++)
          if (j != k)
          {
            // A tolerance of a millionth of the box extent plus 1e-6 keeps crossings that fall on
            // edges.
            float pj = o[j] + (e[j] - o[j]) * t, eps = (bmax[j] - bmin[j]) * 1e-6f + 1e-6f;
            inFace = pj >= bmin[j] - eps && pj <= bmax[j] + eps;
          }
        if (inFace)
          best = t;
      }
    }
    if (best > 1)
      return -1;
    // Scaling by 0.9999 starts the walk just short of the entry, so rounding cannot skip the first
    // cell. Example: a 100 and an entry at 0.25 give h 24.9975.
    h = a * best * 0.9999f;
  }

  float s[3] = {o[0] + d[0] * h, o[1] + d[1] * h, o[2] + d[2] * h};
  const float *cs = fp(hdr.cellSize);
  int cur[3], end[3], step[3];
  double tMax[3], tDelta[3];
  int64_t span = 0;
  for (int k = 0; k < 3; k++)
  {
    // Cells are clamped to one beyond the grid on each side, so a far start or end still gives a
    // short walk.
    int lo = hdr.firstCell[k] - 1, hi = hdr.lastCell[k] + 1;
    cur[k] = clamp_cell(floor(double(s[k]) / cs[k]), lo, hi);
    end[k] = clamp_cell(floor(double(e[k]) / cs[k]), lo, hi);
    // span is the number of cell steps along the axes from start to end.
    span += cur[k] > end[k] ? cur[k] - end[k] : end[k] - cur[k];
    step[k] = d[k] > 0 ? 1 : -1;
    if (d[k] == 0)
    {
      // An axis the ray does not move along is never chosen to step.
      tMax[k] = 3.4028234663852886e38;
      tDelta[k] = 3.4028234663852886e38;
    }
    else
    {
      // tMax is the distance from s to the next cell boundary on each axis, and tDelta the
      // distance between boundaries.
      double bound = (d[k] > 0 ? double(cur[k]) + 1 : double(cur[k])) * cs[k];
      tMax[k] = (bound - s[k]) / d[k];
      tDelta[k] = cs[k] / fabs(double(d[k]));
    }
  }
  clearVisited();
  // best is measured from s, so the full limit a becomes a - h.
  float best = a - h;
  int res = -1;
  int skipBits = 0, skipBase[3] = {0, 0, 0};
  // The walk is bounded at 4 * span + 1 cells, and it also stops on reaching the end cell or
  // leaving the grid.
  for (int64_t n = span * 4 + 1; n > 0; n--)
  {
    bool inRange = true;
    for (int k = 0; k < 3; k++)
      inRange &= cur[k] >= hdr.firstCell[k] && cur[k] <= hdr.lastCell[k];
    if (inRange)
    {
      // A cell inside the empty region found last, sharing its coordinates above skipBits, needs
      // no lookup.
      bool skipped = skipBits > 0 && (cur[0] >> skipBits) == skipBase[0] && (cur[1] >> skipBits) == skipBase[1] &&
                     (cur[2] >> skipBits) == skipBase[2];
      if (!skipped)
      {
        skipBits = 0;
        CellLookup c = findCell(cur[0], cur[1], cur[2]);
        if (!c.isSlot())
        {
          // A skip of 1 covers only this cell, so no region is remembered.
          if (c.skip > 1)
          {
            skipBits = c.skip - 1;
            for (int k = 0; k < 3; k++)
              skipBase[k] = cur[k] >> skipBits;
          }
        }
        else if (*c.slot)
        {
          int f = searchTree<ANY>(*c.slot, s, d, best, 0);
          if (f >= 0)
          {
            res = f;
            if (ANY)
              break;
          }
        }
      }
    }
    if (cur[0] == end[0] && cur[1] == end[1] && cur[2] == end[2])
      break;
    // Steps the axis whose next boundary is nearest; ties go to the later axis.
    int ax = (tMax[0] < tMax[1] && tMax[0] < tMax[2]) ? 0 : (tMax[1] <= tMax[0] && tMax[1] < tMax[2]) ? 1 : 2;
    // Every triangle sits in each cell its bounds touch, so once the next cell starts beyond the best
    // hit no later cell can improve it.
    if (!ANY && res >= 0 && tMax[ax] > best)
      break;
    cur[ax] += step[ax];
    tMax[ax] += tDelta[ax];
    // Leaving the grid on the stepped axis ends the walk.
    if (step[ax] > 0 ? cur[ax] > hdr.lastCell[ax] : cur[ax] < hdr.firstCell[ax])
      break;
  }
  // The distance from p0 adds back the start offset h.
  if (res >= 0)
    dist = h + best;
  return res;
}

// mt is the limit on the way in and the hit distance on the way out; it is unchanged on a miss.
int StaticSceneRayTracer::traceRay(const Point3 &dir, const Point3 &p0, float &mt)
{
  float dist = mt;
  int f = walkRay<false>(dir, p0, mt, dist);
  if (f >= 0)
    mt = dist;
  return f;
}

// f is a fraction of v. The trace runs over f * |v| along the unit direction and converts back.
// Example: v of length 10 with f 1 traces 10 units, and a hit at 4 gives f 0.4.
int StaticSceneRayTracer::traceRayVec(const Point3 &v, const Point3 &p0, float &f)
{
  float len = sqrtf(dot3(fp(v), fp(v)));
  if (!(len > 0))
    return -1;
  Point3 dir(v.x / len, v.y / len, v.z / len);
  float mt = f * len;
  int id = traceRay(dir, p0, mt);
  if (id >= 0)
    f = mt / len;
  return id;
}

// Any-hit search: it stops at the first triangle hit within mt.
bool StaticSceneRayTracer::rayHit(const Point3 &dir, const Point3 &p0, float mt)
{
  float dist = mt;
  return walkRay<true>(dir, p0, mt, dist) >= 0;
}

// Squared distance from a point to a box.
static inline float box_dist2(const float *c, const Point3 *box)
{
  // Example: the point (5, 0, 0) and the box [0, 2] on every axis give 9.
  float d2 = 0;
  for (int k = 0; k < 3; k++)
  {
    float d = c[k] < box[0][k] ? box[0][k] - c[k] : (c[k] > box[1][k] ? c[k] - box[1][k] : 0.f);
    d2 += d * d;
  }
  return d2;
}

// Reports each triangle of a sphere tree once per query through markVisited, with its flags and no
// mask applied. When near is set, a subtree whose sphere lies farther than its radius from that
// box is pruned.
template <class F>
void StaticSceneRayTracer::visitTree(uint32_t ofs, F &on_ref, int depth, const Point3 *near)
{
  const uint32_t *w = (const uint32_t *)(img + ofs);
  if (depth > 64)
    return;
  if (near)
  {
    const float *f = (const float *)w; // centre, squared radius
    if (box_dist2(f, near) > f[3])
      return;
  }
  if (w[4])
  {
    visitTree(w[4], on_ref, depth + 1, near);
    if (w[5])
      visitTree(w[5], on_ref, depth + 1, near);
    return;
  }
  for (const uint32_t *r = (const uint32_t *)(img + w[5]), *re = (const uint32_t *)(img + w[6]); r < re; r++)
  {
    int face = int(*r & 0xFFFFFFu);
    if (markVisited(face))
      on_ref(face, uint8_t(*r >> 24));
  }
}

// Clears the visited bits and clamps the box to the grid's cell range, then visits cells one by
// one or through the octrees.
template <class F>
void StaticSceneRayTracer::visitBox(const Point3 &bmin, const Point3 &bmax, F &&on_ref, const Point3 *near)
{
  clearVisited();
  int lo[3], hi[3];
  for (int k = 0; k < 3; k++)
  {
    lo[k] = clamp_cell(floor(double(bmin[k]) / hdr.cellSize[k]), hdr.firstCell[k], hdr.lastCell[k]);
    hi[k] = clamp_cell(floor(double(bmax[k]) / hdr.cellSize[k]), hdr.firstCell[k], hdr.lastCell[k]);
  }
  auto visitCells = [&](const int *a, const int *b) {
    for (int z = a[2]; z <= b[2]; z++)
      for (int y = a[1]; y <= b[1]; y++)
        for (int x = a[0]; x <= b[0]; x++)
        {
          CellLookup c = findCell(x, y, z);
          if (c.isSlot() && *c.slot)
            visitTree(*c.slot, on_ref, 0, near);
        }
  };
  int64_t cells = 1;
  for (int k = 0; k < 3; k++)
    cells *= int64_t(hi[k]) - lo[k] + 1;
  // Up to 2^15 cells are looked up one by one.
  if (cells <= (1 << 15))
  {
    visitCells(lo, hi);
    return;
  }
  // A large box: down the octrees instead, into the regions that meet it, so that the work follows
  // what the image holds rather than the box's cell count.
  const Grid &g = getGrid();
  for (int i = 0; i < g.blockCount; i++)
  {
    const GridBlock &b = getBlock(i);
    visitOctreeBox(b.child, b.cell[0], b.cell[1], b.cell[2], int(g.shift) - 1, lo, hi, on_ref, near);
  }
}

// Only octants whose cells meet [lo, hi] are entered.
template <class F>
void StaticSceneRayTracer::visitOctreeBox(const uint32_t *e, int x, int y, int z, int bit, const int *lo, const int *hi,
  F &on_ref, const Point3 *near)
{
  int size = 1 << bit;
  for (int i = 0; i < 8; i++)
  {
    if (!e[i])
      continue;
    // Child i's origin adds size along x, y and z for bits 1, 2 and 4 of i, as in findCell.
    // Example: at bit 2 the size is 4, so child 5 of a node at (0, 0, 0) covers cells 4..7 in x
    // and z and 0..3 in y.
    int c[3] = {x + ((i & 1) ? size : 0), y + ((i & 2) ? size : 0), z + ((i & 4) ? size : 0)};
    bool meets = true;
    for (int k = 0; k < 3; k++)
      meets &= c[k] <= hi[k] && c[k] + size - 1 >= lo[k];
    if (!meets)
      continue;
    if (bit == 0)
      visitTree(e[i], on_ref, 0, near);
    else
      visitOctreeBox((const uint32_t *)(img + e[i]), c[0], c[1], c[2], bit - 1, lo, hi, on_ref, near);
  }
}

// Reports every reference in the cells the box touches, with no mask and no distance test, so some
// triangles may lie outside the box.
void StaticSceneRayTracer::forEachRefInBox(const Point3 &bmin, const Point3 &bmax,
  void (*fn)(void *ctx, int face, uint8_t flags), void *ctx)
{
  if (!getGrid().blockCount)
    return;
  visitBox(bmin, bmax, [&](int face, uint8_t flags) { fn(ctx, face, flags); });
}

// Same as forEachRefInBox, but visitTree also prunes trees whose spheres lie farther than their
// radius from the box.
void StaticSceneRayTracer::forEachRefNearBox(const Point3 &bmin, const Point3 &bmax,
  void (*fn)(void *ctx, int face, uint8_t flags), void *ctx)
{
  if (!getGrid().blockCount)
    return;
  const Point3 box[2] = {bmin, bmax};
  visitBox(bmin, bmax, [&](int face, uint8_t flags) { fn(ctx, face, flags); }, box);
}

// Appends triangles whose flags pass and whose bounding sphere's box meets the query box, and
// returns how many were added; what faces held before is kept.
int StaticSceneRayTracer::getFacesInBox(const Point3 &bmin, const Point3 &bmax, Tab<int> &faces)
{
  int was = faces.size();
  if (!getGrid().blockCount)
    return 0;
  const FaceInfo *info = (const FaceInfo *)(img + hdr.faceInfoOfs);
  visitBox(bmin, bmax, [&](int face, uint8_t flags) {
    if (!refPasses(flags))
      return;
    float r = sqrtf(info[face].rad2);
    for (int k = 0; k < 3; k++)
      if (info[face].c[k] + r < bmin[k] || info[face].c[k] - r > bmax[k])
        return;
    faces.push_back(face, 512);
  });
  return faces.size() - was;
}

// For each triangle in the capsule's box that passes the masks and the side test, finds a gap g:
// negative means penetration, with contact on the capsule surface and tri_point on the triangle.
// The smallest g below best is kept, and the result is that triangle, or -1 when no triangle
// improves best.
int StaticSceneRayTracer::collideCapsule(const CapsuleQuery &c, const Point3 &side, Point3 &contact, Point3 &tri_point,
  float &best)
{
  // A scene box with min above max, or one that does not meet the capsule's box, gives no contact.
  for (int k = 0; k < 3; k++)
    if (!(hdr.bmin[k] <= hdr.bmax[k]) || c.bmin[k] > hdr.bmax[k] || c.bmax[k] < hdr.bmin[k])
      return -1;
  if (!getGrid().blockCount)
    return -1;
  const FaceInfo *info = (const FaceInfo *)(img + hdr.faceInfoOfs);
  const Point3 *verts = (const Point3 *)(img + hdr.vertsOfs);
  const Face *facesTab = (const Face *)(img + hdr.facesOfs);
  const float *A = fp(c.a), *D = fp(c.d), *U = fp(c.u);
  const float r = c.r;
  int res = -1;
  visitBox(c.bmin, c.bmax, [&](int face, uint8_t flags) {
    if ((flags & excludeMask) || !(flags & includeMask))
      return;
    int sides = (flags | forceSides) & FLG_SIDES;
    const FaceInfo &fi = info[face];
    const float *n = fp(fi.n);
    float ns = dot3(n, fp(side));
    // A normal along side needs the back side and one against it the front side; within 0.001
    // either passes.
    if ((ns > 0.001f && !(sides & FLG_SIDE_BACK)) || (ns < -0.001f && !(sides & FLG_SIDE_FRONT)))
      return;
    const float *V[3] = {fp(verts[facesTab[face].v[0]]), fp(verts[facesTab[face].v[1]]), fp(verts[facesTab[face].v[2]])};
    float tmp[3];
    // Broad test.
    if (c.len > 0)
    {
      sub3(tmp, A, V[0]);
      float dA = dot3(n, tmp);
      sub3(tmp, fp(c.b), V[0]);
      float dB = dot3(n, tmp);
      // Rejected when both ends lie more than r from the plane on the same side.
      float nearD = fabsf(dA) < fabsf(dB) ? dA : dB, farD = fabsf(dA) < fabsf(dB) ? dB : dA;
      if (farD >= 0 ? nearD > r : nearD < -r)
        return;
    }
    else
    {
      // A point capsule is a sphere, tested against the plane and against the triangle's bounding
      // sphere within the plane.
      sub3(tmp, A, fp(fi.c));
      float dn = dot3(n, tmp);
      if (fabsf(dn) > r)
        return;
      float inPlane2 = dot3(tmp, tmp) - dn * dn;
      float rr = r + sqrtf(fi.rad2);
      if (inPlane2 > rr * rr)
        return;
    }
    // Clip the segment against the edge planes.
    float lo = 0, hi = 1;
    bool edgeStep = false;
    for (int i = 0; i < 3 && !edgeStep; i++)
    {
      const float *P = V[i], *Q = V[(i + 1) % 3];
      float ed[3], m[3];
      sub3(ed, Q, P);
      // m is the in-plane normal of edge PQ. sA and sB are the signed distances of the segment's
      // ends from the edge, and the part where they are not negative narrows [lo, hi].
      cross3(m, n, ed);
      float ml = sqrtf(dot3(m, m));
      if (!(ml > 0))
      {
        edgeStep = true;
        break;
      }
      for (float &x : m)
        x /= ml;
      sub3(tmp, A, P);
      float sA = dot3(m, tmp);
      float sB = sA + dot3(m, D);
      // Both ends lie outside this edge. More than r out means no contact; otherwise the edge step
      // decides.
      if (sA < 0 && sB < 0)
      {
        if (sA < -r && sB < -r)
          return;
        edgeStep = true;
      }
      else if (sA < 0)
        lo = fmaxf(lo, sA / (sA - sB));
      else if (sB < 0)
        hi = fminf(hi, sA / (sA - sB));
    }
    float g = 0;
    float cp[3], tp[3];
    bool found = false;
    // Face case: the clipped end nearer the plane gives g = distance - r. contact lies r along -n
    // from the axis, and tri_point lies g back along n from the contact.
    if (!edgeStep && lo <= hi)
    {
      float pl[3], ph[3];
      for (int k = 0; k < 3; k++)
      {
        pl[k] = A[k] + D[k] * lo - V[0][k];
        ph[k] = A[k] + D[k] * hi - V[0][k];
      }
      float L = dot3(n, pl), M = dot3(n, ph);
      // Both clipped ends lie more than r from the plane on the same side: no contact.
      if ((L <= -r && M <= -r) || (L >= r && M >= r))
        return;
      float t = L < M ? lo : hi;
      g = (L < M ? L : M) - r;
      for (int k = 0; k < 3; k++)
      {
        cp[k] = A[k] + D[k] * t - r * n[k];
        tp[k] = cp[k] - g * n[k];
      }
      found = true;
    }
    else
    {
      // Edge step: closest points between the axis and each edge.
      float bestLocal = 0;
      // For each edge, the axis line's closest point on the edge is found, the axis point is
      // clamped to the segment, and the edge point is taken again from it.
      for (int i = 0; i < 3; i++)
      {
        const float *P = V[i], *Q = V[(i + 1) % 3];
        float E[3], r0[3];
        sub3(E, Q, P);
        sub3(r0, A, P);
        float b = dot3(U, E), cc = dot3(E, E), ee = dot3(E, r0), f = dot3(U, r0);
        float den = cc - b * b;
        // A near-parallel edge takes t 0.5 and a zero-length edge t 0.
        float t = cc > 0 ? (fabsf(den) > 1e-12f * (cc > 1 ? cc : 1) ? (ee - b * f) / den : 0.5f) : 0;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        float ax[3], ep[3];
        for (int k = 0; k < 3; k++)
          ep[k] = P[k] + E[k] * t;
        sub3(tmp, ep, A);
        float sp = dot3(U, tmp);
        sp = sp < 0 ? 0 : sp > c.len ? c.len : sp;
        for (int k = 0; k < 3; k++)
          ax[k] = A[k] + U[k] * sp;
        if (cc > 0)
        {
          sub3(tmp, ax, P);
          t = dot3(E, tmp) / cc;
          t = t < 0 ? 0 : t > 1 ? 1 : t;
          for (int k = 0; k < 3; k++)
            ep[k] = P[k] + E[k] * t;
        }
        sub3(tmp, ax, ep);
        float dl = sqrtf(dot3(tmp, tmp));
        // Only edges closer than r count, and the deepest of them is kept.
        if (!(dl - r < 0 && dl - r < bestLocal))
          continue;
        float nrm[3];
        if (dl > 0)
          for (int k = 0; k < 3; k++)
            nrm[k] = tmp[k] / dl;
        else
        {
          // When the axis touches the edge, the normal comes from the cross product of the edge
          // and the axis.
          cross3(nrm, E, U);
          float nl = sqrtf(dot3(nrm, nrm));
          for (float &x : nrm)
            x = nl > 0 ? x / nl : 0;
        }
        bestLocal = dl - r;
        for (int k = 0; k < 3; k++)
        {
          cp[k] = ax[k] - r * nrm[k];
          tp[k] = ep[k];
        }
        found = true;
      }
      g = bestLocal;
    }
    // best is shared with the caller, so contacts from earlier tracers also filter this one.
    if (!found || !(g < best))
      return;
    best = g;
    contact = Point3(cp[0], cp[1], cp[2]);
    tri_point = Point3(tp[0], tp[1], tp[2]);
    res = face;
  });
  return res;
}
