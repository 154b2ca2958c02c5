// 2D light map: the "2DLM" loader, the sparse cell grid and the layered barycentric sample.
#include <scene/ost_lightMap2d.h>
#include <ioSys/ost_genIo.h>
#include <math.h>
#include <string.h>
#include <immintrin.h>

LightMap2D::LightMap2D() :
  cellSize(128.f), heightSlack(0.1f), layerHeight{0, 0, 0}, lastTri(-1), lastU(0), lastV(0), testAt(nullptr), planeTests(true), slotPerPlace(false), rect{0, 0, 0, 0}
{
  setLanes();
  memset((void *)&defaultRecord, 0, sizeof(defaultRecord));
}

LightMap2D::~LightMap2D() { clear(); }

void LightMap2D::clear()
{
  verts.clearAndShrink();
  faces.clearAndShrink();
  tests.clearAndShrink();
  testAt = nullptr;
  rest.clearAndShrink();
  planeTests = true;
  slotPerPlace = false;
  grid.clearAndShrink();
  rect = Rect{0, 0, 0, 0};
  blocks.clearAndShrink();
  nodes.clearAndShrink();
  cells.clearAndShrink();
  cellTris.clearAndShrink();
  lastTri = -1;
  setLanes();
}

// Grows t to at least n elements, doubling so that many small steps stay linear.
template <class T>
static T *grow_to(Tab<T> &t, int64_t n)
{
  if (n > t.capacity())
    t.reserve(int(n > int64_t(t.capacity()) * 2 ? n : int64_t(t.capacity()) * 2));
  t.resize(int(n));
  return t.data;
}

int LightMap2D::addNode()
{
  Node n;
  n.child[0] = n.child[1] = n.child[2] = n.child[3] = -1;
  return nodes.push_back(n);
}

static inline int quad_child(int cx, int cz, int bit) { return ((cx >> bit) & 1) + 2 * ((cz >> bit) & 1); }

int LightMap2D::findCell(int cx, int cz) const
{
  if (rect.w)
  {
    int at = rect.place(cx, cz);
    return at < 0 ? -1 : grid[at];
  }
  int bx = cx & ~31, bz = cz & ~31;
  for (const Block &b : blocks)
    if (b.bx == bx && b.bz == bz)
    {
      int at = b.root;
      for (int bit = 4; bit > 0 && at >= 0; bit--)
        at = nodes[at].child[quad_child(cx, cz, bit)];
      return at < 0 ? -1 : nodes[at].child[quad_child(cx, cz, 0)];
    }
  return -1;
}

int LightMap2D::addCell(int cx, int cz)
{
  int bx = cx & ~31, bz = cz & ~31;
  int at = -1;
  for (const Block &b : blocks)
    if (b.bx == bx && b.bz == bz)
    {
      at = b.root;
      break;
    }
  if (at < 0)
  {
    at = addNode();
    blocks.push_back(Block{bx, bz, at});
  }
  for (int bit = 4; bit > 0; bit--)
  {
    int c = quad_child(cx, cz, bit);
    if (nodes[at].child[c] < 0)
    {
      int n = addNode();
      nodes[at].child[c] = n;
    }
    at = nodes[at].child[c];
  }
  int c = quad_child(cx, cz, 0);
  if (nodes[at].child[c] < 0)
  {
    int n = cells.push_back(Cell{0, 0, cx, cz});
    nodes[at].child[c] = n;
  }
  return nodes[at].child[c];
}

bool LightMap2D::getCell(int cx, int cz, GenSlice<const int> &tris) const
{
  int ci = findCell(cx, cz);
  if (ci < 0)
    return false;
  tris = GenSlice<const int>(cellTris.data + cells[ci].start, cells[ci].count);
  return true;
}

// False only when no point of cell (cx, cz) can pass the triangle's circle test: the circle and
// the cell's square are apart by more than a wide margin for the float error of the cell of a point
// and of its squared distance. A NaN or infinite circle, or a cell far out, may reach anything.
static bool circle_reaches_cell(const LightMap2D::Triangle &t, int cx, int cz, float cell_size)
{
  if (t.radius2 < 0.f)
    return false; // no squared distance is below it
  if (!isfinite(t.cx) || !isfinite(t.cz) || !isfinite(t.radius2))
    return true;
  const double s = cell_size, x0 = cx * s, x1 = (cx + 1.0) * s, z0 = cz * s, z1 = (cz + 1.0) * s;
  const double r = sqrt(double(t.radius2));
  const double margin = 1e-4 * (r + s + fabs(x0) + fabs(x1) + fabs(z0) + fabs(z1) + fabs(t.cx) + fabs(t.cz)) + 1e-6;
  const double dx = t.cx < x0 ? x0 - t.cx : t.cx > x1 ? t.cx - x1 : 0.0;
  const double dz = t.cz < z0 ? z0 - t.cz : t.cz > z1 ? t.cz - z1 : 0.0;
  return sqrt(dx * dx + dz * dz) <= r + margin;
}

int64_t LightMap2D::heapBytes() const
{
  auto bytes = [](const auto &t) { return int64_t(t.capacity()) * int64_t(sizeof(*t.data)); };
  return bytes(verts) + bytes(faces) + bytes(tests) + bytes(rest) + bytes(grid) + bytes(blocks) + bytes(nodes) +
         bytes(cells) + bytes(cellTris);
}

bool LightMap2D::loadCells(IGenLoad &cb)
{
  const int numFaces = faces.size();
  for (;;)
  {
    int32_t rec[3];
    cb.read(rec, sizeof(rec));
    if (rec[0] == 0 && rec[1] == 0 && rec[2] == 0)
      return true;
    if (rec[2] < 0)
      return false;
    // the list grows with what the stream holds, so a huge n ends in a short read
    int start = cellTris.size();
    read_growing(cb, int64_t(rec[2]) * 4, [&](int64_t bytes) { return (char *)(grow_to(cellTris, start + (bytes + 3) / 4) + start); });
    for (int i = start; i < cellTris.size(); i++)
      if (cellTris[i] < 0 || cellTris[i] >= numFaces)
        return false;
    // Only triangles whose circle reaches the cell can be found there: the others are left out,
    // and a cell left empty takes no room (a sample there misses as where there is no cell).
    int kept = start;
    for (int i = start; i < cellTris.size(); i++)
      if (circle_reaches_cell(faces[cellTris[i]], rec[0], rec[1], cellSize))
        cellTris[kept++] = cellTris[i];
    cellTris.resize(kept);
    int ci = findCell(rec[0], rec[1]);
    if (kept == start && ci < 0)
      continue;
    Cell &c = cells[ci >= 0 ? ci : addCell(rec[0], rec[1])];
    c.start = start, c.count = kept - start;
  }
}

// Edge tolerance of the barycentric test: u, v >= -0.01 and u + v <= 1.02.
static constexpr float EDGE_LO = -0.01f, EDGE_HI = 1.02f;

// The barycentric rows of a triangle: u = (p - v0).(ux, uz), v = (p - v0).(vx, vz).
struct TriRows
{
  float x0, z0, ux, uz, vx, vz;
};

static TriRows tri_rows(const LightMap2D::Triangle &t, const Point3 &v0, const Point3 &v1, const Point3 &v2)
{
  float e1x = v1.x - v0.x, e1z = v1.z - v0.z, e2x = v2.x - v0.x, e2z = v2.z - v0.z;
  float de1 = t.dx * e1x + t.dz * e1z, ae1 = t.ax * e1x + t.az * e1z;
  float de2 = t.dx * e2x + t.dz * e2z, ae2 = t.ax * e2x + t.az * e2z;
  return TriRows{v0.x, v0.z, t.dx * de1 + t.ax * ae1, t.dz * de1 + t.az * ae1, t.dx * de2 + t.ax * ae2, t.dz * de2 + t.az * ae2};
}

// True when every float point passing the float barycentric test of these rows passes the float
// circle test too. The points passing lie in the tolerance triangle widened by a bound of the
// float error of u and v; its corners must lie in the circle with a margin for the error of the
// squared distance. A NaN circle and an infinite radius reject nothing.
static bool circle_implied(const LightMap2D::Triangle &t, const TriRows &r)
{
  if (isnan(t.cx) || isnan(t.cz) || isnan(t.radius2) || t.radius2 == INFINITY)
    return true;
  const double m[4] = {r.ux, r.uz, r.vx, r.vz}, det = m[0] * m[3] - m[1] * m[2];
  if (!isfinite(t.cx) || !isfinite(t.cz) || !isfinite(t.radius2) || !isfinite(r.x0) || !isfinite(r.z0) || !isfinite(det) ||
      det == 0)
    return false;
  // the corners of u, v >= -lo, u + v <= hi in x-z, offsets from v0
  auto corners = [&](double lo, double hi, double (*q)[2]) {
    const double uv[3][2] = {{-lo, -lo}, {hi + lo, -lo}, {-lo, hi + lo}};
    for (int k = 0; k < 3; k++)
      q[k][0] = (m[3] * uv[k][0] - m[1] * uv[k][1]) / det, q[k][1] = (m[0] * uv[k][1] - m[2] * uv[k][0]) / det;
  };
  const double lo = -double(EDGE_LO), hi = double(EDGE_HI);
  double q[3][2];
  corners(lo, hi, q);
  // |u - u exact| <= 4 ulp of |qx ux| + |qz uz|; a much larger bound, and some absolute slack
  double size = 0;
  for (const double *c : q)
  {
    size = fmax(size, fabs(c[0] * m[0]) + fabs(c[1] * m[1]));
    size = fmax(size, fabs(c[0] * m[2]) + fabs(c[1] * m[3]));
  }
  const double eps = 1e-6 * (size + 1);
  corners(lo + eps, hi + 2 * eps + 1e-6, q);
  for (const double *c : q)
  {
    double ox = double(r.x0) + c[0] - t.cx, oz = double(r.z0) + c[1] - t.cz;
    if (!((ox * ox + oz * oz) * (1 + 1e-5) + 1e-30 <= double(t.radius2)))
      return false;
  }
  return true;
}

template <class G>
static void fill_lane(G &o, int l, const LightMap2D::Triangle &t, const TriRows &r, const Point3 &v0, const Point3 &v1,
  const Point3 &v2, int tri)
{
  if constexpr (G::CIRCLE)
    o.cx[l] = t.cx, o.cz[l] = t.cz, o.radius2[l] = t.radius2;
  o.minY[l] = t.minY;
  o.x0[l] = r.x0, o.z0[l] = r.z0, o.ux[l] = r.ux, o.uz[l] = r.uz, o.vx[l] = r.vx, o.vz[l] = r.vz;
  o.y0[l] = v0.y, o.dy1[l] = v1.y - v0.y, o.dy2[l] = v2.y - v0.y;
  for (int k = 0; k < 3; k++)
    o.vertAt[k][l] = t.idx[k] * int(sizeof(LightMap2D::Vertex));
  o.tri[l] = tri;
}

bool LightMap2D::buildTests()
{
  // plane groups when every entry has its circle implied
  planeTests = true;
  for (const Cell &c : cells)
    for (int i = 0; i < c.count && planeTests; i++)
    {
      const Triangle &t = faces[cellTris[c.start + i]];
      planeTests = circle_implied(t, tri_rows(t, verts[t.idx[0]].pos, verts[t.idx[1]].pos, verts[t.idx[2]].pos));
    }
  buildGrid();
  // a slot per place where the rectangle wastes no more than its cells take
  const int64_t places = int64_t(rect.w) * rect.h;
  slotPerPlace = rect.w && rect.x != INT32_MIN && rect.z != INT32_MIN && places <= 2 * int64_t(cells.size()) + 64;
  const int64_t slots = slotPerPlace ? places : cells.size();
  return planeTests ? fillTests<PlaneGroup>(slots) : fillTests<TestGroup>(slots);
}

template <class G>
bool LightMap2D::fillTests(int64_t slots)
{
  constexpr int LANES = G::LANES;
  // the groups of a list after its first
  auto further_groups = [](int count) { return count > LANES ? (count - 1) / LANES : 0; };
  int64_t groups = slots;
  for (const Cell &c : cells)
    groups += further_groups(c.count);
  const int64_t lines = groups * int64_t(sizeof(G) / sizeof(Line));
  if (lines >= (int64_t(1) << 29))
    return false;
  tests.resize(int(lines + 1));
  testAt = (Line *)((uintptr_t(tests.data) + 63) & ~uintptr_t(63));
  G *g = (G *)testAt;
  // lanes no point passes: zero, and a circle no point is in or a NaN row
  memset((void *)g, 0, sizeof(G) * groups);
  for (int64_t i = 0; i < groups; i++)
    for (int l = 0; l < LANES; l++)
      if constexpr (G::CIRCLE)
        g[i].radius2[l] = -1.f;
      else
        g[i].ux[l] = g[i].vx[l] = NAN;
  rest.resize(int(slots));
  for (Rest &r : rest)
    r = Rest{0, 0};
  int next = int(slots);
  for (int ci = 0; ci < cells.size(); ci++)
  {
    const Cell &c = cells[ci];
    const int slot = slotPerPlace ? rect.place(c.cx, c.cz) : ci;
    const int more = further_groups(c.count);
    rest[slot] = Rest{next, more};
    for (int i = 0; i < c.count; i++)
    {
      int tri = cellTris[c.start + i];
      const Triangle &t = faces[tri];
      const Point3 &v0 = verts[t.idx[0]].pos, &v1 = verts[t.idx[1]].pos, &v2 = verts[t.idx[2]].pos;
      G &o = i < LANES ? g[slot] : g[next + i / LANES - 1];
      fill_lane(o, i % LANES, t, tri_rows(t, v0, v1, v2), v0, v1, v2, tri);
    }
    next += more;
  }
  return true;
}

void LightMap2D::buildGrid()
{
  if (cells.empty())
    return;
  int64_t x0 = cells[0].cx, x1 = x0, z0 = cells[0].cz, z1 = z0;
  for (const Cell &c : cells)
  {
    x0 = c.cx < x0 ? c.cx : x0, x1 = c.cx > x1 ? c.cx : x1;
    z0 = c.cz < z0 ? c.cz : z0, z1 = c.cz > z1 ? c.cz : z1;
  }
  // at most four entries per cell and a little more for small maps
  int64_t limit = 4 * int64_t(cells.size()) + 4096, w = x1 - x0 + 1, h = z1 - z0 + 1;
  if (w > limit || h > limit || w * h > limit)
    return;
  rect = Rect{int(x0), int(z0), int(w), int(h)};
  grid.resize(int(w * h));
  for (int &g : grid)
    g = -1;
  for (int i = 0; i < cells.size(); i++)
    grid[rect.place(cells[i].cx, cells[i].cz)] = i;
}

bool LightMap2D::load(IGenLoad &cb)
{
  clear();
  char magic[4];
  cb.read(magic, 4);
  if (memcmp(magic, "2DLM", 4) != 0)
    return false;
  if (cb.readInt() < MIN_VERSION)
    return false;
  int type = cb.readInt();
  int numVerts = cb.readInt();
  int numFaces = cb.readInt();
  if (type != TYPE || numVerts < 0 || numVerts > MAX_COUNT || numFaces < 0 || numFaces > MAX_COUNT)
    return false;

  cb.read(layerHeight, sizeof(layerHeight));
  cb.read(&defaultRecord, sizeof(defaultRecord));
  read_growing(cb, int64_t(numVerts) * sizeof(Vertex),
    [&](int64_t bytes) { return (char *)grow_to(verts, (bytes + sizeof(Vertex) - 1) / sizeof(Vertex)); });
  read_growing(cb, int64_t(numFaces) * sizeof(Triangle),
    [&](int64_t bytes) { return (char *)grow_to(faces, (bytes + sizeof(Triangle) - 1) / sizeof(Triangle)); });
  bool ok = true;
  for (const Triangle &t : faces)
    for (int i = 0; i < 3; i++)
      ok &= t.idx[i] >= 0 && t.idx[i] < numVerts;

  cb.read(&cellSize, sizeof(cellSize));
  ok = ok && isfinite(cellSize) && cellSize > 0.f && loadCells(cb) && buildTests();
  if (!ok)
    clear();
  else
    setLanes();
  return ok;
}

// floor(q) as an int when it fits one (-2^31 <= q < 2^31, the same test on floor(q)), without
// the library call: truncation, one less for a negative fraction.
static inline bool floor_to_int(float q, int &out)
{
  if (!(q >= -2147483648.f && q < 2147483648.f))
    return false;
  int i = int(q);
  out = float(i) > q ? i - 1 : i;
  return true;
}

#define WIDE_TARGET __attribute__((target("avx512f,avx512vl,avx512dq")))

// The lane work of a sample: the tests of a group of list entries, and the blend of the three
// vertex records of one or two layers. Both sets find the same triangle with the same bits of u, v
// and the height, doing the same float operations in the same order (the file is built without
// contracted multiply-adds); the wide blend fuses its multiply-adds, so its record may differ from
// the plain one in the last bits.
struct LightMapSampler
{
  using TestGroup = LightMap2D::TestGroup;

  // 128-bit lanes, which every x86-64 processor has.
  struct NarrowLanes
  {
    // The slot of p, false when its cell would not fit an int or the map has no such cell.
    static inline bool slot(const LightMap2D &m, const Point3 &p, int &slot)
    {
      int cx, cz;
      if (!floor_to_int(p.x / m.cellSize, cx) || !floor_to_int(p.z / m.cellSize, cz))
        return false;
      slot = m.slotPerPlace ? m.rect.place(cx, cz) : m.findCell(cx, cz);
      return slot >= 0;
    }

    // Bits of the group's entries passing every test. !(a > b) keeps a NaN passing as the scalar
    // "skip when a > b" does.
    template <class G>
    static inline unsigned test(const G &t, const Point3 &p, float top)
    {
      const __m128 px = _mm_set1_ps(p.x), pz = _mm_set1_ps(p.z), top4 = _mm_set1_ps(top);
      const __m128 lo = _mm_set1_ps(EDGE_LO), hi = _mm_set1_ps(EDGE_HI);
      unsigned bits = 0;
      for (int at = 0; at < G::LANES; at += 4)
      {
        __m128 pass = _mm_cmpngt_ps(_mm_loadu_ps(t.minY + at), top4);
        if constexpr (G::CIRCLE)
        {
          __m128 ox = _mm_sub_ps(px, _mm_loadu_ps(t.cx + at)), oz = _mm_sub_ps(pz, _mm_loadu_ps(t.cz + at));
          pass = _mm_and_ps(pass, _mm_cmpngt_ps(_mm_add_ps(_mm_mul_ps(ox, ox), _mm_mul_ps(oz, oz)), _mm_loadu_ps(t.radius2 + at)));
        }
        __m128 qx = _mm_sub_ps(px, _mm_loadu_ps(t.x0 + at)), qz = _mm_sub_ps(pz, _mm_loadu_ps(t.z0 + at));
        __m128 tu = _mm_add_ps(_mm_mul_ps(qx, _mm_loadu_ps(t.ux + at)), _mm_mul_ps(qz, _mm_loadu_ps(t.uz + at)));
        __m128 tv = _mm_add_ps(_mm_mul_ps(qx, _mm_loadu_ps(t.vx + at)), _mm_mul_ps(qz, _mm_loadu_ps(t.vz + at)));
        pass = _mm_and_ps(pass, _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(tu, lo), _mm_cmpge_ps(tv, lo)), _mm_cmple_ps(_mm_add_ps(tu, tv), hi)));
        bits |= unsigned(_mm_movemask_ps(pass)) << at;
      }
      return bits;
    }

    // from the layer rows the wide lanes read too
    static inline void layer(const LightMap2D &m, float h, int &layer, float &t)
    {
      if (h < m.layerBelow[0])
        layer = 0, t = 0;
      else if (h >= m.layerAbove[2])
        layer = 2, t = 0;
      else if (h < m.layerBelow[1])
        layer = 0, t = (h - m.layerBelow[0]) / m.layerSpan[0];
      else
        layer = 1, t = (h - m.layerBelow[1]) / m.layerSpan[1];
    }

    // rec = (r0 a + r1 b) + r2 c per float
    static inline __m128 blend_group(const float *r0, const float *r1, const float *r2, __m128 a, __m128 b, __m128 c, int at)
    {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(r0 + at), a), _mm_mul_ps(_mm_loadu_ps(r1 + at), b)),
        _mm_mul_ps(_mm_loadu_ps(r2 + at), c));
    }

    // The 27 floats as seven groups of four, the last one from 23 (float 23 is computed twice, to
    // the same value). One layer when s is null, else (1 - t) of layer r and t of layer s.
    static inline void blend(float *o, const float *const r[3], const float *const s[3], float w, float u, float v, float t)
    {
      static constexpr int GROUPS[7] = {0, 4, 8, 12, 16, 20, 23};
      const __m128 w4 = _mm_set1_ps(w), u4 = _mm_set1_ps(u), v4 = _mm_set1_ps(v);
      if (!s)
      {
        for (int at : GROUPS)
          _mm_storeu_ps(o + at, blend_group(r[0], r[1], r[2], w4, u4, v4, at));
        return;
      }
      const __m128 t4 = _mm_set1_ps(t), rt4 = _mm_set1_ps(1.f - t);
      for (int at : GROUPS)
      {
        __m128 lower = blend_group(r[0], r[1], r[2], w4, u4, v4, at), upper = blend_group(s[0], s[1], s[2], w4, u4, v4, at);
        _mm_storeu_ps(o + at, _mm_add_ps(_mm_mul_ps(lower, rt4), _mm_mul_ps(upper, t4)));
      }
    }

    // the first entry of the slot's list passing all tests, a group of entries at a time (the
    // tests of one entry are independent of each other, so their order does not matter)
    template <class G>
    static inline bool hit(LightMap2D &m, const Point3 &p, SH9 &out, int slot)
    {
      const G *g;
      const float top = p.y + m.heightSlack;
      const unsigned bits = first_passing(m, slot, offsetof(G, y0), g, [&](const G &t) { return test(t, p, top); });
      if (!bits)
        return miss(m, out);

      // the lane's u and v again, with the same operations
      const G &hit = *g;
      int l = __builtin_ctz(bits);
      float qx = p.x - hit.x0[l], qz = p.z - hit.z0[l];
      float u = qx * hit.ux[l] + qz * hit.uz[l], v = qx * hit.vx[l] + qz * hit.vz[l];
      m.lastTri = hit.tri[l];
      m.lastU = u, m.lastV = v;

      const char *base = (const char *)m.verts.data;
      const LightMap2D::Vertex *vert[3] = {(const LightMap2D::Vertex *)(base + hit.vertAt[0][l]),
        (const LightMap2D::Vertex *)(base + hit.vertAt[1][l]), (const LightMap2D::Vertex *)(base + hit.vertAt[2][l])};
      float h = p.y - (hit.y0[l] + hit.dy1[l] * u + hit.dy2[l] * v);
      // below h0 layer 0 and at or above h2 layer 2, alone; else the layer under h and the next,
      // mixed by the height between them
      int layer;
      float t;
      NarrowLanes::layer(m, h, layer, t);

      const float *r[3], *s[3];
      for (int k = 0; k < 3; k++)
        r[k] = vert[k]->layer[layer].data();
      if (t != 0.f)
        for (int k = 0; k < 3; k++)
          s[k] = vert[k]->layer[layer + 1].data();
      blend(out.data(), r, t == 0.f ? nullptr : s, 1.f - u - v, u, v, t);
      return true;
    }
  };

  // 256-bit tests and 512-bit blends, where the processor has them. The tests give u, v and the
  // height above the ground of every entry, and the layer comes from a table of the height
  // comparisons, so only the choice between one layer and two waits for the ground height.
  struct WideLanes
  {
    // The slot of p through the cell index: both quotients at once and floor() in lanes, the same
    // cell and the same "fits an int" test. A quotient out of range (or NaN) converts to INT_MIN,
    // as one of exactly -2^31 does, so only INT_MIN asks the range.
    WIDE_TARGET static inline bool cell_slot(const LightMap2D &m, const Point3 &p, int &slot)
    {
      const __m128 q = _mm_div_ps(_mm_setr_ps(p.x, p.z, 0, 0), _mm_set1_ps(m.cellSize));
      const __m128i c = _mm_cvttps_epi32(_mm_floor_ps(q));
      if (_mm_cmpeq_epi32_mask(c, _mm_set1_epi32(INT32_MIN)) & 3)
      {
        const __m128 fits = _mm_and_ps(_mm_cmpge_ps(q, _mm_set1_ps(-2147483648.f)), _mm_cmplt_ps(q, _mm_set1_ps(2147483648.f)));
        if ((_mm_movemask_ps(fits) & 3) != 3)
          return false;
      }
      return (slot = m.findCell(_mm_cvtsi128_si32(c), _mm_extract_epi32(c, 1))) >= 0;
    }

    // The slot of p as its place in the rectangle. Its corner is never at INT_MIN, so a quotient
    // out of range, converting to INT_MIN, lies outside; places are compared in 32 bits, which no
    // cell outside wraps into. Lanes 2 and 3 (0 - 0 against 1) never leave.
    WIDE_TARGET static inline bool place_slot(const LightMap2D &m, const Point3 &p, int &slot)
    {
      const __m128 q = _mm_div_ps(_mm_unpacklo_ps(_mm_load_ss(&p.x), _mm_load_ss(&p.z)), _mm_set1_ps(m.cellSize));
      const __m128i at = _mm_sub_epi32(_mm_cvttps_epi32(_mm_floor_ps(q)), _mm_load_si128((const __m128i *)m.rectCorner));
      const __mmask8 outside = _mm_cmpge_epu32_mask(at, _mm_load_si128((const __m128i *)m.rectSize));
      if (!_kortestz_mask8_u8(outside, outside))
        return false;
      slot = _mm_extract_epi32(at, 1) * m.rect.w + _mm_cvtsi128_si32(at);
      return true;
    }

    // The tests of one group; u, v and the height above each entry's ground for the hit.
    struct Lanes8
    {
      __m256 u, v, h;
    };
    template <class G>
    WIDE_TARGET static inline unsigned test(const G &t, const Point3 &p, float top, Lanes8 &o)
    {
      const __m256 px = _mm256_set1_ps(p.x), pz = _mm256_set1_ps(p.z), top8 = _mm256_set1_ps(top);
      __mmask8 pass = _mm256_cmp_ps_mask(_mm256_load_ps(t.minY), top8, _CMP_NGT_UQ);
      if constexpr (G::CIRCLE)
      {
        __m256 ox = _mm256_sub_ps(px, _mm256_load_ps(t.cx)), oz = _mm256_sub_ps(pz, _mm256_load_ps(t.cz));
        pass = _mm256_mask_cmp_ps_mask(pass, _mm256_add_ps(_mm256_mul_ps(ox, ox), _mm256_mul_ps(oz, oz)), _mm256_load_ps(t.radius2), _CMP_NGT_UQ);
      }
      __m256 qx = _mm256_sub_ps(px, _mm256_load_ps(t.x0)), qz = _mm256_sub_ps(pz, _mm256_load_ps(t.z0));
      o.u = _mm256_add_ps(_mm256_mul_ps(qx, _mm256_load_ps(t.ux)), _mm256_mul_ps(qz, _mm256_load_ps(t.uz)));
      o.v = _mm256_add_ps(_mm256_mul_ps(qx, _mm256_load_ps(t.vx)), _mm256_mul_ps(qz, _mm256_load_ps(t.vz)));
      const __m256 lo = _mm256_set1_ps(EDGE_LO);
      pass = _mm256_mask_cmp_ps_mask(pass, o.u, lo, _CMP_GE_OQ);
      pass = _mm256_mask_cmp_ps_mask(pass, o.v, lo, _CMP_GE_OQ);
      pass = _mm256_mask_cmp_ps_mask(pass, _mm256_add_ps(o.u, o.v), _mm256_set1_ps(EDGE_HI), _CMP_LE_OQ);
      __m256 ground = _mm256_add_ps(_mm256_add_ps(_mm256_load_ps(t.y0), _mm256_mul_ps(_mm256_load_ps(t.dy1), o.u)),
        _mm256_mul_ps(_mm256_load_ps(t.dy2), o.v));
      o.h = _mm256_sub_ps(_mm256_set1_ps(p.y), ground);
      return pass;
    }

    // The layer choice by its three comparisons (bit 0: below h0, bit 1: below h1, bit 2: at or
    // above h2): byte offset of the (lower) record in a vertex, the lane of the quotient giving
    // t and a mask keeping it (none for one layer alone).
    struct alignas(16) Layer
    {
      int32_t at, lane;
      __mmask16 keep;
    };
    static constexpr int REC = int(sizeof(SH9)), FIRST = int(offsetof(LightMap2D::Vertex, layer));
    static constexpr Layer LAYERS[8] = {{FIRST + REC, 1, 0xffff}, {FIRST, 0, 0}, {FIRST, 0, 0xffff}, {FIRST, 0, 0}, {FIRST + 2 * REC, 0, 0},
      {FIRST, 0, 0}, {FIRST + 2 * REC, 0, 0}, {FIRST, 0, 0}};

    // rec = r0 a, plus r1 b, plus r2 c, fused
    WIDE_TARGET static inline __m512 blend_group(const char *r0, const char *r1, const char *r2, __m512 a, __m512 b, __m512 c, int at)
    {
      const __m512 r0a = _mm512_mul_ps(_mm512_loadu_ps((const float *)r0 + at), a);
      return _mm512_fmadd_ps(_mm512_loadu_ps((const float *)r2 + at), c, _mm512_fmadd_ps(_mm512_loadu_ps((const float *)r1 + at), b, r0a));
    }

    // the first entry of the slot's list passing all tests, a group of entries at a time
    template <class G>
    WIDE_TARGET static inline bool hit(LightMap2D &m, const Point3 &p, SH9 &out, int slot)
    {
      // no line from vertAt[1] on holds a field the tests read
      const G *g;
      const float top = p.y + m.heightSlack;
      Lanes8 lanes;
      const unsigned bits =
        first_passing(m, slot, offsetof(G, vertAt[1]), g, [&](const G &t) WIDE_TARGET { return test(t, p, top, lanes); });
      if (!bits)
        return miss(m, out);

      // the hit lane's u, v and height in every lane (the zero-masking permutes: the plain ones
      // trip a false "uninitialized" warning in GCC 12)
      const int l = __builtin_ctz(bits);
      const __m512i li = _mm512_set1_epi32(l);
      const __m512 u16 = _mm512_maskz_permutexvar_ps(0xffff, li, _mm512_castps256_ps512(lanes.u));
      const __m512 v16 = _mm512_maskz_permutexvar_ps(0xffff, li, _mm512_castps256_ps512(lanes.v));
      const __m128 hv = _mm256_castps256_ps128(_mm256_permutexvar_ps(_mm256_set1_epi32(l), lanes.h));
      m.lastTri = g->tri[l];
      m.lastU = _mm512_cvtss_f32(u16), m.lastV = _mm512_cvtss_f32(v16);

      // below h0 layer 0 and at or above h2 layer 2, alone; else the layer under h and the next,
      // mixed by t, the height between them
      const __mmask8 below = _mm_cmp_ps_mask(hv, _mm_load_ps(m.layerBelow), _CMP_LT_OQ);
      const __mmask8 above = _mm_cmp_ps_mask(hv, _mm_load_ps(m.layerAbove), _CMP_GE_OQ);
      const Layer &c = LAYERS[_cvtmask8_u32(_kor_mask8(below, above))];
      // (h - h0) / (h1 - h0) and (h - h1) / (h2 - h1), the one chosen in every lane (none: 0)
      const __m128 q = _mm_div_ps(_mm_sub_ps(hv, _mm_load_ps(m.layerBelow)), _mm_load_ps(m.layerSpan));
      const __m512 t16 = _mm512_maskz_permutexvar_ps(c.keep, _mm512_set1_epi32(c.lane), _mm512_castps128_ps512(q));

      const char *base = (const char *)m.verts.data + c.at;
      const char *r0 = base + g->vertAt[0][l], *r1 = base + g->vertAt[1][l], *r2 = base + g->vertAt[2][l];
      const __m512 w16 = _mm512_sub_ps(_mm512_sub_ps(_mm512_set1_ps(1.f), u16), v16);
      // two groups of sixteen, the second from 11 (floats 11 to 15 are computed twice); one layer
      // when t is +0 or -0
      if (_mm512_fpclass_ps_mask(t16, 0x06))
      {
        for (int at : {0, 11})
          _mm512_storeu_ps(out.data() + at, blend_group(r0, r1, r2, w16, u16, v16, at));
        return true;
      }
      const __m512 rt16 = _mm512_sub_ps(_mm512_set1_ps(1.f), t16);
      for (int at : {0, 11})
      {
        __m512 lower = blend_group(r0, r1, r2, w16, u16, v16, at), upper = blend_group(r0 + REC, r1 + REC, r2 + REC, w16, u16, v16, at);
        _mm512_storeu_ps(out.data() + at, _mm512_fmadd_ps(upper, t16, _mm512_mul_ps(lower, rt16))); // lower (1 - t) + upper t
      }
      return true;
    }
  };

  // The bits of the first group of the slot's list with an entry passing pass(group), g that
  // group; 0 when none does. The first group's lines from byte `from` on, which pass() does not
  // read, are fetched alongside its tests rather than after them.
  template <class G, class Pass>
  static inline unsigned first_passing(const LightMap2D &m, int slot, int from, const G *&g, Pass pass)
  {
    g = (const G *)m.testAt + slot;
    for (int at = from; at < int(sizeof(G)); at += 64)
      _mm_prefetch((const char *)g + at, _MM_HINT_T0);
    if (unsigned bits = pass(*g))
      return bits;
    const LightMap2D::Rest &r = m.rest[slot];
    g = (const G *)m.testAt + r.at;
    for (const G *end = g + r.groups; g < end; g++)
      if (unsigned bits = pass(*g))
        return bits;
    return 0;
  }

  static inline bool miss(LightMap2D &m, SH9 &out)
  {
    out = m.defaultRecord;
    m.lastTri = -1;
    return false;
  }

  // cells of points far outside the map would not fit an int: no cell there
  static bool narrow(LightMap2D &m, const Point3 &p, SH9 &out)
  {
    int slot;
    if (!NarrowLanes::slot(m, p, slot))
      return miss(m, out);
    return m.planeTests ? NarrowLanes::hit<LightMap2D::PlaneGroup>(m, p, out, slot) : NarrowLanes::hit<TestGroup>(m, p, out, slot);
  }

  // the same for a map of G groups whose slots are places (PLACE) or cells
  template <class G, bool PLACE>
  WIDE_TARGET __attribute__((flatten)) static bool wide(LightMap2D &m, const Point3 &p, SH9 &out)
  {
    int slot;
    if (!(PLACE ? WideLanes::place_slot(m, p, slot) : WideLanes::cell_slot(m, p, slot)))
      return miss(m, out);
    return WideLanes::hit<G>(m, p, out, slot);
  }

  using Fn = bool (*)(LightMap2D &m, const Point3 &p, SH9 &out);
  static Fn wide_for(const LightMap2D &m)
  {
    if (m.planeTests)
      return m.slotPerPlace ? wide<LightMap2D::PlaneGroup, true> : wide<LightMap2D::PlaneGroup, false>;
    return m.slotPerPlace ? wide<TestGroup, true> : wide<TestGroup, false>;
  }
};

void LightMap2D::setLanes()
{
  const float h0 = layerHeight[0], h1 = layerHeight[1], h2 = layerHeight[2];
  const float below[4] = {h0, h1, NAN, NAN}, above[4] = {NAN, NAN, h2, NAN}, span[4] = {h1 - h0, h2 - h1, 1, 1};
  memcpy(layerBelow, below, sizeof(below));
  memcpy(layerAbove, above, sizeof(above));
  memcpy(layerSpan, span, sizeof(span));
  const int32_t corner[4] = {rect.x, rect.z, 0, 0}, size[4] = {rect.w, rect.h, 1, 1};
  memcpy(rectCorner, corner, sizeof(corner));
  memcpy(rectSize, size, sizeof(size));
  wideSample = LightMapSampler::wide_for(*this);
}

static bool has_wide_lanes()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

bool LightMap2D::wideLanes = has_wide_lanes();

bool LightMap2D::sample(const Point3 &p, SH9 &out)
{
  return wideLanes ? wideSample(*this, p, out) : LightMapSampler::narrow(*this, p, out);
}

LightMapSet *cur_light_map_set = nullptr;

LightMapSet::LightMapSet() { memset((void *)&fallback, 0, sizeof(fallback)); }

LightMapSet::~LightMapSet() { clear(); }

int LightMapSet::add(LightMap2D *map)
{
  for (int i = 0; i < entries.size(); i++)
    if (!entries[i].map)
    {
      entries[i].map = map;
      return i;
    }
  return entries.push_back(Entry{map, -1});
}

void LightMapSet::clear()
{
  for (Entry &e : entries)
    delete e.map;
  entries.clearAndShrink();
}

bool sample_light_map_2d(SH9 &out, const Point3 &p)
{
  LightMapSet *set = cur_light_map_set;
  bool any = false;
  if (set)
    for (const LightMapSet::Entry &e : set->entries)
      if (e.map)
      {
        any = true;
        if (e.map->sample(p, out))
          return true;
      }
  if (!any)
  {
    if (set)
      out = set->fallback;
    else
      memset((void *)&out, 0, sizeof(out));
  }
  return false;
}
