#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_sh.h>
#include <stdint.h>

class IGenLoad;

// Baked level lighting for moving objects: a triangulated ground surface whose vertices hold a
// lighting record (nine RGB spherical-harmonics coefficients) at three heights above the ground.
// A query finds the triangle under a point through a sparse cell grid, blends the three vertices'
// records barycentrically, then between the two height layers around the point.
//
// Stored form ("2DLM", little-endian): magic, int32 version (above 1535), int32 type (3), int32
// vertex count V and triangle count T (0..0x100000 each), the layer heights h0, h1, h2, the
// default record, V vertex records (position, then a record per layer), T triangle records, the
// float cell size, then cell records (int32 cx, cz, n, n triangle indices) up to (0, 0, 0).
// The loader refuses a vertex index not below V, a cell triangle index not below T, a negative
// count and a cell size that is not positive and finite, so sampling never reads outside the map.

class LightMap2D
{
public:
  static constexpr int MAX_COUNT = 0x100000;
  static constexpr int MIN_VERSION = 1536;
  static constexpr int TYPE = 3;

  struct Vertex
  {
    Point3 pos; // y: the ground height
    SH9 layer[3];
  };
  struct Triangle
  {
    int32_t idx[3];
    float radius2;   // squared radius of the bounding circle in x-z
    float cx, minY, cz; // circle centre x, lowest vertex height, circle centre z
    float ax, az, dx, dz; // barycentric axes: u = (d.p')(d.e1) + (a.p')(a.e1), v likewise with e2
  };
  static_assert(sizeof(Vertex) == 336 && sizeof(Triangle) == 44, "stored record sizes");

  LightMap2D();
  ~LightMap2D();
  LightMap2D(const LightMap2D &) = delete;
  LightMap2D &operator=(const LightMap2D &) = delete;

  // Frees the vertex and triangle arrays and the grid.
  void clear();
  // False (and an empty map) on a bad header or a record pointing outside the map. Stream errors
  // are the stream layer's.
  bool load(IGenLoad &cb);
  // out = the default record, then the blend at p; false when no triangle lies under p.
  bool sample(const Point3 &p, SH9 &out);
  // Samples use 512-bit lanes where the processor has them (the same triangle, u and v; the
  // record may differ in its last bits); tests turn them off to check the plain path.
  static bool wideLanes;

  // The triangle list of cell (cx, cz); false when the map has no such cell.
  bool getCell(int cx, int cz, GenSlice<const int> &tris) const;
  // Bytes of the map's arrays (their capacities).
  int64_t heapBytes() const;

  float cellSize;
  float heightSlack;
  SH9 defaultRecord;
  Tab<Vertex> verts;
  Tab<Triangle> faces;
  float layerHeight[3]; // as loaded: samples read the forms load made of them
  int lastTri;
  float lastU, lastV;

private:
  friend struct LightMapSampler;

  // 32 x 32 cells; a five-level quadtree over the local coordinates (bit 4 down to bit 0, child =
  // x bit + 2 z bit). Inner levels index the node pool, the last one the cell pool (-1: none).
  // A cell's triangle list is a range of cellTris; a repeated cell record gets a new range.
  struct Block
  {
    int bx, bz; // cell coordinates rounded down to multiples of 32
    int root;
  };
  struct Node
  {
    int child[4];
  };
  struct Cell
  {
    int start, count;
    int cx, cz;
  };

  int findCell(int cx, int cz) const;
  int addCell(int cx, int cz);
  int addNode();
  bool loadCells(IGenLoad &cb);

  // What a sample reads of a cell's triangles, eight list entries per group in lanes: the
  // circle and height tests, the barycentric rows (u = p'.(ux, uz), the same sum as the stored
  // axes give, regrouped), then for the one found the ground, the byte offsets of its vertices
  // in verts and the triangle index. Each group is whole cache lines. Lanes past the list's end
  // never pass (negative squared radius, or a NaN row where there is no circle).
  struct TestGroup
  {
    static constexpr int LANES = 8;
    static constexpr bool CIRCLE = true;
    float cx[LANES], cz[LANES], radius2[LANES], minY[LANES];
    float x0[LANES], z0[LANES], ux[LANES], uz[LANES], vx[LANES], vz[LANES];
    float y0[LANES], dy1[LANES], dy2[LANES];
    int32_t vertAt[3][LANES];
    int32_t tri[LANES];
    int32_t pad[LANES]; // nine whole cache lines
  };
  static_assert(sizeof(TestGroup) == 576, "test group size");
  // The same without the circle, for maps where every point passing an entry's barycentric test
  // (with the float error of computing it) lies in its circle: seven cache lines.
  struct PlaneGroup
  {
    static constexpr int LANES = 8;
    static constexpr bool CIRCLE = false;
    float minY[LANES];
    float x0[LANES], z0[LANES], ux[LANES], uz[LANES], vx[LANES], vz[LANES];
    float y0[LANES], dy1[LANES], dy2[LANES];
    int32_t vertAt[3][LANES];
    int32_t tri[LANES];
  };
  static_assert(sizeof(PlaneGroup) == 448, "plane group size");

  // tests holds a slot per cell, each the first group of the cell's list (all plane groups or
  // all test groups), then the further groups of longer lists, rest[slot] naming them. Maps whose
  // cell rectangle (rect) holds at most twice their cells and 64 more places, its corner not at
  // INT_MIN, have a slot per place of it, row by row from the corner, so a sample finds its tests
  // from the point alone; places without a cell hold a group nothing passes. Others have a slot
  // per cell, numbered as cells, found through the grid or the quadtree.
  struct Rest
  {
    int at, groups; // the first further group, their number
  };
  bool buildTests(); // false when the tests would not fit
  template <class G>
  bool fillTests(int64_t slots);

  // Cells of a map whose cell rectangle holds at most four times its cells and 4096 more places
  // get a dense index of cell numbers (-1: none), row by row over rect; others walk the quadtree.
  void buildGrid();

  // tests holds a spare line so that testAt, its first line on a 64-byte boundary, fits
  struct Line
  {
    uint8_t b[64];
  };
  Tab<Line> tests;
  Line *testAt;
  Tab<Rest> rest;
  bool planeTests;
  bool slotPerPlace;
  Tab<int> grid;
  // The cell rectangle of the dense index (w = 0: none).
  struct Rect
  {
    int x, z, w, h;
    // the place of cell (cx, cz), row by row, -1 outside
    int place(int cx, int cz) const
    {
      uint64_t px = uint64_t(int64_t(cx) - x), pz = uint64_t(int64_t(cz) - z);
      return px < uint64_t(w) && pz < uint64_t(h) ? int(pz * w + px) : -1;
    }
  };
  Rect rect;
  // What samples compare and divide by: the layer heights as rows of "below" (h0, h1) and "at or
  // above" (h2) tests whose NaN lanes never pass and the spans h1 - h0 and h2 - h1 (both lane
  // sets), the rectangle's corner (x, z, 0, 0) and size (w, h, 1, 1), and the wide sample for this
  // map's slots and groups (the wide lanes). setLanes() makes them from the map as loaded (or
  // cleared).
  alignas(16) float layerBelow[4];
  alignas(16) float layerAbove[4];
  alignas(16) float layerSpan[4];
  alignas(16) int32_t rectCorner[4];
  alignas(16) int32_t rectSize[4];
  bool (*wideSample)(LightMap2D &m, const Point3 &p, SH9 &out);
  void setLanes();
  Tab<Block> blocks;
  Tab<Node> nodes;
  Tab<Cell> cells;
  Tab<int> cellTris;
};

// A level's light maps, asked in entry order.
class LightMapSet
{
public:
  struct Entry
  {
    LightMap2D *map;
    int32_t id;
  };

  LightMapSet();
  ~LightMapSet();
  LightMapSet(const LightMapSet &) = delete;
  LightMapSet &operator=(const LightMapSet &) = delete;

  // Takes ownership; reuses the first entry without a map, else appends. Answers the entry index.
  int add(LightMap2D *map);
  // Destroys every light map and empties the list.
  void clear();

  // Answered while the set holds no light map: no light at all unless the game sets one.
  SH9 fallback;
  Tab<Entry> entries;
};

// The game's set for the current level (null without a level).
extern LightMapSet *cur_light_map_set;

// The first record found among the current set's maps. Without any map: the set's fallback and
// false; when no map covers p: false, out holding the default record of the last map asked.
bool sample_light_map_2d(SH9 &out, const Point3 &p);
