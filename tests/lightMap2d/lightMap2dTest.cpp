#include <ioSys/ost_memIo.h>
#include <scene/ost_lightMap2d.h>
#include <lightMapWriter.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <algorithm>
#include <functional>

namespace
{
// Record of vertex i in layer l: float k holds 100 l + 10 i + k, so blends are easy to predict.
float rec_value(int i, int l, int k) { return 100.f * l + 10.f * i + k; }

LightMapVertex vertex(int i, float x, float y, float z)
{
  LightMapVertex v;
  v.pos[0] = x, v.pos[1] = y, v.pos[2] = z;
  for (int l = 0; l < 3; l++)
    for (int k = 0; k < 27; k++)
      v.layer[l][k] = rec_value(i, l, k);
  return v;
}

// One flat triangle (0, 0, 0), (4, 0, 0), (0, 0, 4); layers at 1, 3 and 7 above the ground.
LightMapDesc one_triangle(float y = 0)
{
  LightMapDesc d;
  d.heights[0] = 1, d.heights[1] = 3, d.heights[2] = 7;
  for (int k = 0; k < 27; k++)
    d.defaultRecord[k] = -1.f - k;
  d.verts = {vertex(0, 0, y, 0), vertex(1, 4, y, 0), vertex(2, 0, y, 4)};
  d.tris = {make_light_map_triangle(d.verts, 0, 1, 2)};
  bin_light_map_cells(d);
  return d;
}

bool load(LightMap2D &m, const LightMapDesc &d)
{
  std::vector<uint8_t> b = write_light_map(d);
  InPlaceMemLoadCB cb(b.data(), int(b.size()));
  return m.load(cb);
}

// The point of the one-triangle map at barycentric (u, v).
Point3 at(float u, float v, float y) { return Point3(4 * u, y, 4 * v); }

// The blend of the three vertex records of one layer at (u, v), as the map computes it: the wide
// lanes fuse the multiply-adds.
float layer_blend(int l, int k, float u, float v)
{
  const float w = 1.f - u - v;
  if (LightMap2D::wideLanes)
    return fmaf(rec_value(2, l, k), v, fmaf(rec_value(1, l, k), u, rec_value(0, l, k) * w));
  return rec_value(0, l, k) * w + rec_value(1, l, k) * u + rec_value(2, l, k) * v;
}

bool is_default(const LightMapDesc &d, const SH9 &out) { return memcmp(out.data(), d.defaultRecord, sizeof(SH9)) == 0; }

// f(lanes) on the plain lanes, then on the wide ones where the processor has them (else the
// plain ones again); the lane choice is restored afterwards, also when f stops at a failure.
void on_each_lane_set(const std::function<void(bool)> &f)
{
  struct Restore
  {
    bool wide = LightMap2D::wideLanes;
    ~Restore() { LightMap2D::wideLanes = wide; }
  } restore;
  for (bool lanes : {false, restore.wide})
  {
    LightMap2D::wideLanes = lanes;
    f(lanes);
  }
}

TEST(LightMap2D, EdgeToleranceOfTheBarycentricTest)
{
  LightMapDesc d = one_triangle();
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  struct Case
  {
    float u, v;
    bool hit;
  } cases[] = {
    {0.25f, 0.25f, true},
    {-0.009f, 0.5f, true},
    {0.5f, -0.009f, true},
    {-0.011f, 0.5f, false},
    {0.5f, -0.011f, false},
    {0.5f, 0.519f, true},
    {0.5f, 0.521f, false},
    {1.019f, 0.f, true},
    {0.f, 1.021f, false},
  };
  for (const Case &c : cases)
  {
    SH9 out;
    EXPECT_EQ(m.sample(at(c.u, c.v, 0), out), c.hit) << c.u << ", " << c.v;
    EXPECT_EQ(m.lastTri, c.hit ? 0 : -1);
    if (c.hit)
    {
      EXPECT_NEAR(m.lastU, c.u, 1e-5f);
      EXPECT_NEAR(m.lastV, c.v, 1e-5f);
    }
    else
      EXPECT_TRUE(is_default(d, out));
  }
}

TEST(LightMap2D, HeightAboveTheGroundPicksTheLayers)
{
  LightMapDesc d = one_triangle(10);
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  // heights above the ground (10): layers 1, 3, 7
  struct Case
  {
    float h;
    int layer;
    float t;
  } cases[] = {
    {-0.05f, 0, 0.f}, {0.5f, 0, 0.f}, {1.f, 0, 0.f}, {2.f, 0, 0.5f}, {3.f, 1, 0.f},
    {5.f, 1, 0.5f}, {6.5f, 1, 0.875f}, {7.f, 2, 0.f}, {100.f, 2, 0.f},
  };
  const float u = 0.25f, v = 0.5f;
  for (const Case &c : cases)
  {
    SH9 out;
    ASSERT_TRUE(m.sample(at(u, v, 10 + c.h), out)) << c.h;
    for (int k = 0; k < 27; k++)
    {
      float lo = layer_blend(c.layer, k, m.lastU, m.lastV);
      if (c.t == 0.f)
        EXPECT_EQ(out.data()[k], lo) << "h " << c.h << " float " << k;
      else
        EXPECT_NEAR(out.data()[k], lo * (1 - c.t) + layer_blend(c.layer + 1, k, m.lastU, m.lastV) * c.t, 1e-3f) << c.h;
    }
  }
}

TEST(LightMap2D, GroundHeightFollowsTheTriangle)
{
  LightMapDesc d = one_triangle();
  d.verts[1].pos[1] = 4; // rises towards x
  d.tris = {make_light_map_triangle(d.verts, 0, 1, 2)};
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  // ground at u = 0.5 is 2: 2 + 7 is exactly layer 2, 2 + 6.5 is 7/8 of the way from layer 1
  SH9 out;
  ASSERT_TRUE(m.sample(at(0.5f, 0.25f, 9.f), out));
  EXPECT_EQ(out.data()[5], layer_blend(2, 5, m.lastU, m.lastV));
  ASSERT_TRUE(m.sample(at(0.5f, 0.25f, 8.5f), out));
  EXPECT_NEAR(out.data()[5], 0.125f * layer_blend(1, 5, m.lastU, m.lastV) + 0.875f * layer_blend(2, 5, m.lastU, m.lastV), 1e-3f);
}

TEST(LightMap2D, OverhangMoreThanTheSlackAboveIsSkipped)
{
  // triangle 0 floats at 5 over triangle 1 on the ground; the cell lists the upper one first
  LightMapDesc d = one_triangle();
  d.verts.push_back(vertex(3, 0, 5, 0));
  d.verts.push_back(vertex(4, 4, 5, 0));
  d.verts.push_back(vertex(5, 0, 5, 4));
  d.tris = {make_light_map_triangle(d.verts, 3, 4, 5), make_light_map_triangle(d.verts, 0, 1, 2)};
  d.cells.clear();
  bin_light_map_cells(d);
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  struct Case
  {
    float y;
    int tri;
  } cases[] = {{0.f, 1}, {4.85f, 1}, {4.89f, 1}, {4.91f, 0}, {5.f, 0}, {20.f, 0}};
  for (const Case &c : cases)
  {
    SH9 out;
    EXPECT_TRUE(m.sample(at(0.2f, 0.2f, c.y), out));
    EXPECT_EQ(m.lastTri, c.tri) << c.y;
  }
  // beside both circles nothing is found
  SH9 out;
  EXPECT_FALSE(m.sample(Point3(3.9f, 0, 3.9f), out));
}

// The circle test is left out only where it rejects nothing: near the corners of the edge
// tolerance a triangle whose circle only just holds its vertices still rejects, one with the
// written circle (5 % larger) or a NaN circle does not, on both lane sets and in one map.
TEST(LightMap2D, CircleRejectsWhereTheToleranceReachesPastIt)
{
  LightMapDesc d = one_triangle();
  for (int i = 0; i < 3; i++)
  {
    LightMapVertex v = d.verts[i];
    v.pos[0] += 8;
    d.verts.push_back(v);
  }
  d.tris.push_back(make_light_map_triangle(d.verts, 3, 4, 5));
  d.tris[1].radius2 /= 1.05f * 1.05f;
  d.cells.clear();
  bin_light_map_cells(d);
  for (float nan : {0.f, 1.f})
  {
    if (nan)
      d.tris[1].radius2 = NAN;
    LightMap2D m;
    ASSERT_TRUE(load(m, d));
    on_each_lane_set([&](bool lanes) {
      SH9 out;
      // u = -0.005, v = 1.02: outside the vertices' circle, inside the written one
      const Point3 corner = at(-0.005f, 1.02f, 0.5f), inside = at(0.3f, 0.3f, 0.5f);
      EXPECT_TRUE(m.sample(corner, out));
      EXPECT_EQ(m.lastTri, 0);
      EXPECT_EQ(m.sample(Point3(corner.x + 8, corner.y, corner.z), out), nan != 0.f) << lanes;
      EXPECT_TRUE(m.sample(Point3(inside.x + 8, inside.y, inside.z), out));
      EXPECT_EQ(m.lastTri, 1);
    });
  }
}

TEST(LightMap2D, CellZeroZeroWithTrianglesIsARecordNotTheEnd)
{
  LightMapDesc d = one_triangle();
  d.cells.clear();
  d.cells.push_back({0, 0, {0}});
  d.cells.push_back({-1, 0, {0}});
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  GenSlice<const int> tris;
  ASSERT_TRUE(m.getCell(0, 0, tris));
  EXPECT_EQ(tris.size(), 1);
  EXPECT_TRUE(m.getCell(-1, 0, tris));

  // records after (0, 0, 0) are not read
  d.cells.insert(d.cells.begin() + 1, LightMapCell{0, 0, {}});
  ASSERT_TRUE(load(m, d));
  EXPECT_TRUE(m.getCell(0, 0, tris));
  EXPECT_FALSE(m.getCell(-1, 0, tris));
}

// Cells with empty lists: a map whose cells hold no triangle at all (and a place between them
// without a cell), and an empty cell after a full one, answer false with the default record.
TEST(LightMap2D, EmptyCellListsAnswerFalse)
{
  LightMapDesc d = one_triangle();
  d.cells = {{1, 1, {}}, {-1, 1, {}}};
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  SH9 out;
  for (const Point3 &p : {Point3(5, 0.5f, 5), Point3(-3, 0.5f, 5), Point3(6, 9, 7), Point3(1, 0.5f, 5)})
  {
    m.lastTri = 5;
    EXPECT_FALSE(m.sample(p, out));
    EXPECT_TRUE(is_default(d, out));
    EXPECT_EQ(m.lastTri, -1);
  }

  d.cells = {{0, 0, {0}}, {1, 0, {}}};
  d.cellSize = 2;
  ASSERT_TRUE(load(m, d));
  EXPECT_TRUE(m.sample(Point3(1, 0.5f, 1), out));
  EXPECT_FALSE(m.sample(Point3(2.5f, 0.5f, 1), out));
  EXPECT_TRUE(is_default(d, out));
}

TEST(LightMap2D, CellGridKeepsCellsOfManyBlocksApart)
{
  LightMapDesc d = one_triangle();
  d.tris[0].radius2 = INFINITY; // a circle that reaches every cell: cells far from the triangle stay
  d.cells.clear();
  const int coords[][2] = {{5, 5}, {37, 5}, {5, -27}, {-1, -1}, {-32, -32}, {31, 31}, {0x7fffffff, 0x7fffffff},
    {int(0x80000000), int(0x80000000)}, {1000000, -1000000}};
  for (const auto &c : coords)
    d.cells.push_back({c[0], c[1], {0}});
  d.cells.push_back({5, 5, {0, 0, 0}}); // a repeated cell takes the new list
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  GenSlice<const int> tris;
  for (const auto &c : coords)
  {
    ASSERT_TRUE(m.getCell(c[0], c[1], tris)) << c[0] << ", " << c[1];
    EXPECT_EQ(tris.size(), c[0] == 5 && c[1] == 5 ? 3 : 1);
  }
  const int absent[][2] = {{4, 5}, {5, 4}, {6, 5}, {37, 37}, {-1, 0}, {-33, -32}, {0x7ffffffe, 0x7fffffff}, {0, 0}};
  for (const auto &c : absent)
    EXPECT_FALSE(m.getCell(c[0], c[1], tris)) << c[0] << ", " << c[1];
}

// A cell list longer than the tests run at once: the first triangle in list order under the
// point wins, wherever it stands in the list; the same with a second cell far enough to give
// each cell its own slot, and one so far that the grid is sparse.
TEST(LightMap2D, LongCellListsTakeTheFirstTriangleInListOrder)
{
  LightMapDesc d;
  d.heights[0] = 1, d.heights[1] = 3, d.heights[2] = 7;
  // 20 thin triangles along x (triangle k over x in [0.2 k, 0.2 k + 0.2], z in [0, 0.2]), then a
  // large one under all of them
  for (int k = 0; k < 20; k++)
  {
    int i = int(d.verts.size());
    d.verts.push_back(vertex(i, 0.2f * k, 0, 0));
    d.verts.push_back(vertex(i + 1, 0.2f * k + 0.2f, 0, 0));
    d.verts.push_back(vertex(i + 2, 0.2f * k, 0, 0.2f));
    d.tris.push_back(make_light_map_triangle(d.verts, i, i + 1, i + 2));
  }
  int i = int(d.verts.size());
  d.verts.push_back(vertex(i, 0, 0, 0));
  d.verts.push_back(vertex(i + 1, 8, 0, 0));
  d.verts.push_back(vertex(i + 2, 0, 0, 8));
  d.tris.push_back(make_light_map_triangle(d.verts, i, i + 1, i + 2));
  std::vector<int32_t> reversed, big_first = {20};
  for (int k = 19; k >= 0; k--)
    reversed.push_back(k), big_first.push_back(k);
  reversed.push_back(20);
  for (int far : {0, 100, 1000000})
    for (const auto &list : {reversed, big_first})
    {
      d.cells = {{0, 0, list}};
      if (far)
        d.cells.push_back({far, 0, {0}});
      LightMap2D m;
      ASSERT_TRUE(load(m, d));
      on_each_lane_set([&](bool lanes) {
        SH9 out;
        for (int k = 0; k < 20; k++)
        {
          ASSERT_TRUE(m.sample(Point3(0.2f * k + 0.05f, 0.5f, 0.05f), out)) << k << " lanes " << lanes;
          EXPECT_EQ(m.lastTri, list[0] == 20 ? 20 : k) << k << " far " << far << " lanes " << lanes;
        }
        ASSERT_TRUE(m.sample(Point3(1, 0.5f, 2), out));
        EXPECT_EQ(m.lastTri, 20);
        EXPECT_FALSE(m.sample(Point3(5, 0.5f, 1), out)); // no cell
      });
    }
}

// Samples run in wide lanes where the processor has them: the plain lanes give the same answer,
// the same triangle and the same bits of u, v, and the record up to rounding, over a jittered map
// with an overhanging layer and cell lists of many lengths (up to more than one group), at points
// on and between cell borders and at heights around each layer.
TEST(LightMap2D, WideAndPlainLanesFindTheSameTriangle)
{
  if (!LightMap2D::wideLanes)
    GTEST_SKIP() << "no wide lanes on this processor";
  LightMapDesc d;
  d.heights[0] = 0.5f, d.heights[1] = 2, d.heights[2] = 6;
  d.cellSize = 1.7f;
  const int N = 12;
  unsigned seed = 1;
  auto jitter = [&seed]() { return float((seed = seed * 1103515245u + 12345u) >> 8 & 0xffff) / 65536.f - 0.5f; };
  for (int layer = 0; layer < 2; layer++)
    for (int z = 0; z <= N; z++)
      for (int x = 0; x <= N; x++)
      {
        int i = int(d.verts.size());
        LightMapVertex v = vertex(i, x + 0.3f * jitter(), layer * (x % 3 ? 3.f : 0.05f) + 0.1f * jitter(), z + 0.3f * jitter());
        v.layer[1][5] = -0.f, v.layer[2][26] = 1e30f * jitter();
        d.verts.push_back(v);
      }
  for (int layer = 0; layer < 2; layer++)
    for (int z = 0; z < N - 6 * layer; z++)
      for (int x = 0; x < N - 6 * layer; x++)
      {
        int i = layer * (N + 1) * (N + 1) + z * (N + 1) + x;
        d.tris.push_back(make_light_map_triangle(d.verts, i, i + 1, i + N + 1));
        d.tris.push_back(make_light_map_triangle(d.verts, i + 1, i + N + 2, i + N + 1));
      }
  bin_light_map_cells(d, 0.3f);
  size_t longest = 0;
  for (const LightMapCell &c : d.cells)
    longest = std::max(longest, c.tris.size());
  ASSERT_GT(longest, 8u);
  // as written, every hit lies in its triangle's circle; with the circles shrunk to the
  // vertices, points near the corners of the edge tolerance fall outside them
  LightMapDesc tight = d;
  for (LightMapTriangle &t : tight.tris)
    t.radius2 /= 1.05f * 1.05f;
  for (const LightMapDesc *desc : {&d, &tight})
  {
    SCOPED_TRACE(desc == &d ? "written circles" : "tight circles");
    LightMap2D wide, plain;
    ASSERT_TRUE(load(wide, *desc));
    ASSERT_TRUE(load(plain, *desc));

    const float heights[] = {-1, 0.3f, 0.55f, 0.6f, 1.9f, 2.05f, 2.1f, 5.9f, 6.05f, 6.1f, 9, NAN};
    int hits = 0, points = 0;
    for (float z = -1; z < N + 1; z += 0.17f)
      for (float x = -1; x < N + 1; x += 0.17f)
        for (float y : heights)
        {
          Point3 p(x + 0.01f * jitter(), y, z + 0.01f * jitter());
          SH9 a, b;
          memset((void *)&a, 0x11, sizeof(a)), memset((void *)&b, 0x22, sizeof(b));
          LightMap2D::wideLanes = true;
          bool ra = wide.sample(p, a);
          LightMap2D::wideLanes = false;
          bool rb = plain.sample(p, b);
          LightMap2D::wideLanes = true;
          points++, hits += ra;
          ASSERT_EQ(ra, rb) << p.x << " " << p.y << " " << p.z;
          ASSERT_EQ(wide.lastTri, plain.lastTri) << p.x << " " << p.y << " " << p.z;
          if (!ra)
          {
            ASSERT_EQ(memcmp((void *)&a, (void *)&b, sizeof(a)), 0) << p.x << " " << p.y << " " << p.z;
            continue;
          }
          ASSERT_EQ(memcmp(&wide.lastU, &plain.lastU, 4), 0) << p.x << " " << p.z;
          ASSERT_EQ(memcmp(&wide.lastV, &plain.lastV, 4), 0) << p.x << " " << p.z;
          // fused and separate multiply-adds round apart by a few units in the last place of the
          // largest record blended; both NaN from a NaN height
          for (int k = 0; k < 27; k++)
          {
            float scale = 0;
            for (int i : desc->tris[wide.lastTri].idx)
              for (int l = 0; l < 3; l++)
                scale = std::max(scale, fabsf(desc->verts[i].layer[l][k]));
            const float x = a.data()[k], y = b.data()[k];
            ASSERT_TRUE(x == y || (isnan(x) ? isnan(y) : fabsf(x - y) <= 1e-6f * scale)) << x << " " << y << " at " << p.x << " " << p.y << " " << p.z;
          }
        }
    EXPECT_GT(hits, points / 2);
    EXPECT_LT(hits, points);
  }
}

TEST(LightMap2D, PointsFarOutsideTheMapHaveNoCell)
{
  LightMapDesc d = one_triangle();
  d.tris[0].radius2 = INFINITY; // kept in the far cells below
  d.cellSize = 1;
  d.cells.clear();
  d.cells.push_back({int(0x80000000), 0, {0}});
  d.cells.push_back({0x7fffffff, 0, {0}});
  LightMap2D m;
  ASSERT_TRUE(load(m, d));
  const Point3 far[] = {{1e30f, 0, 0}, {-1e30f, 0, 1e30f}, {0, 0, -1e20f}, {2147483648.f, 0, 0},
    {INFINITY, 0, 0}, {0, 0, -INFINITY}, {NAN, 0, 0}, {0, 0, NAN}};
  for (const Point3 &p : far)
  {
    SH9 out;
    EXPECT_FALSE(m.sample(p, out)) << p.x << ", " << p.z;
    EXPECT_EQ(m.lastTri, -1);
    EXPECT_TRUE(is_default(d, out));
  }
  // the extreme cells themselves are reached: a triangle with a corner at x = -2^31 is found
  // there, on both lane sets
  GenSlice<const int> tris;
  EXPECT_TRUE(m.getCell(int(0x80000000), 0, tris));
  const float edge = -2147483648.f;
  d.verts.push_back(vertex(3, edge, 0, 0));
  d.verts.push_back(vertex(4, edge + 512, 0, 0));
  d.verts.push_back(vertex(5, edge, 0, 512));
  d.tris.push_back(make_light_map_triangle(d.verts, 3, 4, 5));
  d.cells[0].tris = {1};
  ASSERT_TRUE(load(m, d));
  on_each_lane_set([&](bool lanes) {
    SH9 out;
    EXPECT_TRUE(m.sample(Point3(edge, 0.5f, 0.5f), out)) << lanes;
    EXPECT_EQ(m.lastTri, 1);
    EXPECT_FALSE(m.sample(Point3(nextafterf(edge, -INFINITY), 0.5f, 0.5f), out)) << lanes;
  });

  // a one-cell map at the low end, its cell at -2^31 or the next one a float reaches, listing a
  // triangle that reaches far beyond it: points there, below -2^31, have no cell
  for (int corner : {INT32_MIN, INT32_MIN + 128})
  {
    LightMapDesc e = one_triangle();
    e.cellSize = 1;
    const float x0 = float(corner);
    e.verts = {vertex(0, -4e30f, 0, 0), vertex(1, x0 + 512, 0, 0), vertex(2, x0, 0, 512)};
    e.tris = {make_light_map_triangle(e.verts, 0, 1, 2)};
    e.cells = {{corner, 0, {0}}};
    ASSERT_TRUE(load(m, e));
    on_each_lane_set([&](bool lanes) {
      SH9 out;
      EXPECT_TRUE(m.sample(Point3(x0, 0.5f, 0.5f), out)) << corner << " lanes " << lanes;
      for (float x : {nextafterf(x0, -INFINITY), -1e30f, -INFINITY, NAN})
        EXPECT_FALSE(m.sample(Point3(x, 0.5f, 0.5f), out)) << corner << " x " << x << " lanes " << lanes;
    });
  }
}

// A stream of a prefix, n zero bytes, then a suffix: large maps without large buffers.
class ZeroRunLoad : public IBaseLoad
{
public:
  ZeroRunLoad(std::vector<uint8_t> pre, int64_t zeros, std::vector<uint8_t> post) :
    pre(std::move(pre)), zeros(zeros), post(std::move(post))
  {}
  void read(void *ptr, int size) override
  {
    if (tryRead(ptr, size) != size)
      throw LoadException("read error", int(pos));
  }
  int tryRead(void *ptr, int size) override
  {
    uint8_t *o = (uint8_t *)ptr;
    int done = 0;
    for (; done < size; done++, pos++)
    {
      int64_t p = pos;
      if (p < int64_t(pre.size()))
        o[done] = pre[p];
      else if ((p -= pre.size()) < zeros)
        o[done] = 0;
      else if ((p -= zeros) < int64_t(post.size()))
        o[done] = post[p];
      else
        break;
    }
    return done;
  }
  int tell() override { return int(pos); }
  void seekto(int p) override { pos = p; }
  void seekrel(int d) override { pos += d; }

private:
  std::vector<uint8_t> pre;
  int64_t zeros;
  std::vector<uint8_t> post;
  int64_t pos = 0;
};

// Memory follows what the cells and triangles can fill: cells without triangles, and triangles
// listed in cells their circle does not reach, take no room; a sample there misses as where the
// map has no cell.
TEST(LightMap2D, CellsNoTriangleCanFillTakeNoRoom)
{
  LightMapDesc small = one_triangle();
  LightMap2D m;
  ASSERT_TRUE(load(m, small));
  const int64_t base = m.heapBytes();
  const int n = 100000;
  auto spread = [](int i, int k) { return (i * 7919 + k * 104729) % 400000 - 200000; };
  for (int kind = 0; kind < 2; kind++)
  {
    SCOPED_TRACE(kind ? "far cells listing the triangle" : "empty cells");
    LightMapDesc d = one_triangle();
    for (int i = 0; i < n; i++)
    {
      LightMapCell c{spread(i, 1), spread(i, 2), {}};
      if (c.cx >= -2 && c.cx <= 2 && c.cz >= -2 && c.cz <= 2)
        continue; // near the triangle's own cells
      if (kind)
        c.tris = {0, 0};
      d.cells.push_back(c);
    }
    ASSERT_TRUE(load(m, d));
    EXPECT_LT(m.heapBytes(), base + 4 * int64_t(n) * 16) << "no more than the records' share of the file";
    EXPECT_LT(m.heapBytes(), base + (int64_t(1) << 20));
    GenSlice<const int> tris;
    EXPECT_FALSE(m.getCell(d.cells.back().cx, d.cells.back().cz, tris));
    SH9 out;
    EXPECT_TRUE(m.sample(at(0.25f, 0.25f, 0.5f), out));
    EXPECT_FALSE(m.sample(Point3(4.f * d.cells.back().cx + 1, 0.5f, 4.f * d.cells.back().cz + 1), out));
    EXPECT_TRUE(is_default(d, out));
  }

  // a cell the circle only just reaches keeps the triangle, and a point of it inside the circle
  // and the tolerance finds it; an empty record after it empties the cell
  LightMapDesc d = one_triangle();
  d.cellSize = 1;
  d.cells = {{4, 0, {0}}, {0, 4, {0}}, {6, 0, {0}}};
  ASSERT_TRUE(load(m, d));
  GenSlice<const int> tris;
  EXPECT_TRUE(m.getCell(4, 0, tris));
  EXPECT_TRUE(m.getCell(0, 4, tris));
  EXPECT_FALSE(m.getCell(6, 0, tris));
  SH9 out;
  EXPECT_TRUE(m.sample(Point3(4.01f, 0.5f, 0.f), out));
  EXPECT_EQ(m.lastTri, 0);
  d.cells.push_back({4, 0, {}});
  ASSERT_TRUE(load(m, d));
  EXPECT_TRUE(m.getCell(4, 0, tris));
  EXPECT_EQ(tris.size(), 0);
  EXPECT_FALSE(m.sample(Point3(4.01f, 0.5f, 0.f), out));
}

TEST(LightMap2D, VertexCountLimit)
{
  for (int n : {LightMap2D::MAX_COUNT, LightMap2D::MAX_COUNT + 1})
  {
    LightMapDesc d;
    d.storedVerts = n;
    std::vector<uint8_t> whole = write_light_map(d);
    std::vector<uint8_t> head(whole.begin(), whole.end() - 16); // up to the vertex records
    std::vector<uint8_t> tail(16, 0);
    float cell = 4;
    memcpy(tail.data(), &cell, 4);
    ZeroRunLoad cb(head, int64_t(n) * 336, tail);
    LightMap2D m;
    EXPECT_EQ(m.load(cb), n == LightMap2D::MAX_COUNT) << n;
    EXPECT_EQ(m.verts.size(), n == LightMap2D::MAX_COUNT ? n : 0);
  }
}

TEST(LightMap2D, BrokenMapsAnswerFalseAndStayEmpty)
{
  struct Case
  {
    const char *what;
    std::function<void(LightMapDesc &)> edit;
    bool loads;
  } cases[] = {
    {"as written", [](LightMapDesc &) {}, true},
    {"magic", [](LightMapDesc &d) { d.magic[3] = 'N'; }, false},
    {"version 1535", [](LightMapDesc &d) { d.version = 1535; }, false},
    {"version 1536", [](LightMapDesc &d) { d.version = 1536; }, true},
    {"type 2", [](LightMapDesc &d) { d.type = 2; }, false},
    {"negative vertex count", [](LightMapDesc &d) { d.storedVerts = -3; }, false},
    {"triangle count 0x100001", [](LightMapDesc &d) { d.storedFaces = 0x100001; }, false},
    {"vertex index V", [](LightMapDesc &d) { d.tris[0].idx[2] = 3; }, false},
    {"negative vertex index", [](LightMapDesc &d) { d.tris[0].idx[1] = -1; }, false},
    {"cell triangle index T", [](LightMapDesc &d) { d.cells[0].tris.push_back(1); }, false},
    {"negative cell triangle index", [](LightMapDesc &d) { d.cells.back().tris[0] = -1; }, false},
    {"cell size 0", [](LightMapDesc &d) { d.cellSize = 0; }, false},
    {"cell size -4", [](LightMapDesc &d) { d.cellSize = -4; }, false},
    {"cell size infinite", [](LightMapDesc &d) { d.cellSize = INFINITY; }, false},
    {"cell size NaN", [](LightMapDesc &d) { d.cellSize = NAN; }, false},
    {"cell size tiny", [](LightMapDesc &d) { d.cellSize = 1e-30f; d.cells.clear(); }, true},
  };
  for (const Case &c : cases)
  {
    LightMapDesc d = one_triangle();
    c.edit(d);
    LightMap2D m;
    ASSERT_EQ(load(m, d), c.loads) << c.what;
    if (!c.loads)
    {
      EXPECT_EQ(m.verts.size(), 0) << c.what;
      SH9 out;
      EXPECT_FALSE(m.sample(at(0.25f, 0.25f, 0), out)) << c.what;
    }
  }

  // a negative cell list length, and one longer than the stream
  LightMapDesc d = one_triangle();
  d.cells.clear();
  d.terminator = false;
  std::vector<uint8_t> b = write_light_map(d);
  const int32_t neg[3] = {1, 1, -1};
  std::vector<uint8_t> bad = b;
  bad.insert(bad.end(), (const uint8_t *)neg, (const uint8_t *)neg + 12);
  LightMap2D m;
  InPlaceMemLoadCB cb(bad.data(), int(bad.size()));
  EXPECT_FALSE(m.load(cb));
}

TEST(LightMapSet, AddReusesTheFirstFreeEntry)
{
  LightMapSet set;
  EXPECT_EQ(set.add(new LightMap2D), 0);
  EXPECT_EQ(set.add(new LightMap2D), 1);
  EXPECT_EQ(set.add(new LightMap2D), 2);
  delete set.entries[1].map;
  set.entries[1].map = nullptr;
  EXPECT_EQ(set.add(new LightMap2D), 1);
  EXPECT_EQ(set.entries[1].id, -1);
  EXPECT_EQ(set.add(new LightMap2D), 3);
  set.clear();
  EXPECT_EQ(set.entries.size(), 0);
}

TEST(LightMapSet, SampleAsksTheMapsInEntryOrder)
{
  LightMapSet set;
  cur_light_map_set = &set;
  for (int k = 0; k < 27; k++)
    set.fallback.data()[k] = 0.5f;
  SH9 out;

  // no map: the fallback
  EXPECT_FALSE(sample_light_map_2d(out, at(0.25f, 0.25f, 0)));
  EXPECT_EQ(out.data()[3], 0.5f);
  set.add(nullptr);
  EXPECT_FALSE(sample_light_map_2d(out, at(0.25f, 0.25f, 0)));
  EXPECT_EQ(out.data()[3], 0.5f);

  // a map beside the point, then one under it, then another under it
  LightMapDesc away = one_triangle();
  for (LightMapVertex &v : away.verts)
    v.pos[0] += 100;
  away.tris = {make_light_map_triangle(away.verts, 0, 1, 2)};
  away.cells.clear();
  bin_light_map_cells(away);
  away.defaultRecord[3] = 77;
  LightMap2D *a = new LightMap2D, *b = new LightMap2D, *c = new LightMap2D;
  ASSERT_TRUE(load(*a, away));
  set.add(a);
  EXPECT_FALSE(sample_light_map_2d(out, at(0.25f, 0.25f, 0)));
  EXPECT_EQ(out.data()[3], 77.f); // the default record of the last map asked

  LightMapDesc here = one_triangle();
  ASSERT_TRUE(load(*b, here));
  for (LightMapVertex &v : here.verts)
    v.layer[0][3] = 1000;
  ASSERT_TRUE(load(*c, here));
  set.add(b);
  set.add(c);
  EXPECT_TRUE(sample_light_map_2d(out, at(0.25f, 0.25f, 0)));
  EXPECT_EQ(out.data()[3], layer_blend(0, 3, b->lastU, b->lastV));
  cur_light_map_set = nullptr;
}
} // namespace
