#pragma once
// The navigation graph: walkable ground cut into axis-aligned areas (x, z plan; y up) with corner
// heights, neighbour lists per side, connectivity groups and cost flags; loaded from the level's
// "\0NAV" chunk, asked for areas under points, nearest areas, area boxes and paths. One graph at a
// time, used by one thread at a time.
#include <generic/ost_tab.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <math/ost_point3.h>
#include <stdint.h>

class IGenLoad;
class NavArea;
struct NavSpot;
struct NavWaypoint;

// Sides: 0 low z, 1 high x, 2 high z, 3 low x.
class INavArea
{
public:
  virtual Point3 getMinCorner() const = 0;
  virtual Point3 getMaxCorner() const = 0;
  virtual Point3 getCenter() const = 0;
  virtual float getHeightMinXMaxZ() const = 0;
  virtual float getHeightMaxXMinZ() const = 0;
  virtual bool hasFlag2() const = 0;
  virtual int getNeighborCount(int side) const = 0;
  // None for an index outside the list or an entry that named no area.
  virtual INavArea *getNeighbor(int side, int index) const = 0;
  virtual int getIndex() const = 0;
  // Cuts the area at z = c (alongZ) or x = c into two new areas; fails within 0.02 of an edge.
  // On success this area is destroyed.
  virtual bool split(bool alongZ, float c, INavArea **first, INavArea **second) = 0;
  // Grows this area over other (their x or z extents must agree within 0.05); other is destroyed.
  virtual bool merge(INavArea *other) = 0;
  virtual void link(INavArea *other) = 0;
  virtual void unlink(INavArea *other) = 0;
  virtual float getHeight(float x, float z) const = 0;
  virtual int getGroup() const = 0;
  virtual const Tab<NavWaypoint *> &getWaypoints() const = 0;
  virtual int getSpotCount() const = 0;
  virtual NavSpot *getSpot(int index) const = 0;

protected:
  ~INavArea() = default;
};

struct NavSpot
{
  Point3 pos{0, 0, 0};
  uint32_t id = 0;
  uint8_t kind = 0;
  virtual ~NavSpot() = default;
  virtual int getKind() const { return kind; }
  virtual Point3 getPos() const { return pos; }
};

struct NavPassage
{
  struct Entry
  {
    float weight = 0;
    NavSpot *spot = nullptr;
    uint32_t spotId = 0;
  };
  NavArea *first = nullptr, *second = nullptr;
  uint32_t firstId = 0, secondId = 0;
  uint8_t firstSide = 0, secondSide = 0;
  Point3 firstPt{0, 0, 0}, secondPt{0, 0, 0};
  Tab<Entry> spots;
};

struct NavAreaRelation
{
  NavArea *a = nullptr, *b = nullptr, *c = nullptr;
  uint32_t aId = 0, bId = 0, cId = 0;
  uint8_t p = 0, q = 0;
};

struct NavWaypoint
{
  NavArea *area = nullptr;
  char *name = nullptr; // string_allocator
  int32_t kind = 0;
  Point3 pos{0, 0, 0};
  float value = 1.f;
  Tab<NavWaypoint *> links; // mutual
  virtual ~NavWaypoint();
};

class NavArea final : public INavArea
{
public:
  static constexpr int MAX_RELATIONS = 16;

  float hMaxXMinZ = 0, hMinXMaxZ = 0;
  uint32_t id = 0;
  int32_t index = 0;
  float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
  Point3 centre{0, 0, 0};
  uint8_t flags = 0;
  int32_t group = 0;
  Tab<NavArea *> nb[4];
  Tab<uint32_t> nbIds[4]; // ids until resolved
  Tab<NavArea *> overlaps; // computed from the rectangles before version 4: at most 64
  Tab<NavSpot *> spots;
  Tab<NavPassage *> passages;
  NavAreaRelation relations[MAX_RELATIONS];
  uint8_t relationCount = 0;
  Tab<NavWaypoint *> waypoints;
  NavArea *bucketPrev = nullptr, *bucketNext = nullptr;
  // Search state.
  uint32_t closedStamp = 0, openStamp = 0;
  NavArea *parent = nullptr;
  int32_t side = 0;
  float f = 0, g = 0;
  uint32_t openSeq = 0, heapIndex = 0; // open list: insertion number, place in the heap
  uint32_t enumStamp = 0; // the last nav_enum_areas call that listed the area
  ScriptRecordSlot *scriptSlot = nullptr; // made when a script first sees the area; freed with it

  NavArea(); // takes the next id
  ~NavArea();

  void setCorners(const Point3 &lo, const Point3 &hi);
  bool overlapsPlan(const NavArea &o) const { return x1 > o.x0 && o.x1 > x0 && z1 > o.z0 && o.z1 > z0; }

  Point3 getMinCorner() const override { return {x0, y0, z0}; }
  Point3 getMaxCorner() const override { return {x1, y1, z1}; }
  Point3 getCenter() const override { return centre; }
  float getHeightMinXMaxZ() const override { return hMinXMaxZ; }
  float getHeightMaxXMinZ() const override { return hMaxXMinZ; }
  bool hasFlag2() const override { return flags & 2; }
  int getNeighborCount(int s) const override { return s >= 0 && s < 4 ? nb[s].size() : 0; }
  INavArea *getNeighbor(int s, int i) const override;
  int getIndex() const override { return index; }
  bool split(bool alongZ, float c, INavArea **first, INavArea **second) override;
  bool merge(INavArea *other) override;
  void link(INavArea *other) override;
  void unlink(INavArea *other) override;
  float getHeight(float x, float z) const override;
  int getGroup() const override { return group; }
  const Tab<NavWaypoint *> &getWaypoints() const override { return waypoints; }
  int getSpotCount() const override { return spots.size(); }
  NavSpot *getSpot(int i) const override { return spots[i]; }
};

// Results of nav_graph_load.
enum
{
  NAV_LOAD_OK = 0,
  // a count, length, index, corner or grid size the data cannot hold, or (before version 4) areas
  // crowding grid cells past the overlap search's bound
  NAV_LOAD_BAD_DATA = 2,
  NAV_LOAD_BAD_VERSION = 3,
};
// Largest grid (columns x rows) a chunk may ask for.
constexpr int64_t NAV_MAX_GRID_CELLS = 1 << 20;

void nav_graph_acquire();
void nav_graph_release();
// A fresh empty graph in place of the current one (the reference count stays).
void nav_graph_reset();
// Reads the graph after the chunk's name and ignored word; any failure leaves the graph empty.
int nav_graph_load(IGenLoad &cb);
// The same from the data in memory (what follows the name and the ignored word).
int nav_graph_load_data(const void *data, int size);
void nav_graph_clear();
bool nav_graph_loaded();
int nav_area_count();
// The areas in load order (split parts appended, destroyed areas removed).
const Tab<NavArea *> &nav_areas();
const Tab<NavWaypoint *> &nav_waypoints();
const Tab<NavSpot *> &nav_spots();

NavArea *nav_find_area_by_id(uint32_t id);
NavArea *nav_find_area(const Point3 &p, float tolerance);
NavArea *nav_nearest_area(const Point3 &p);
// The areas a path from `from` to `to` runs between: the one under each point, else the nearest;
// off_graph when none lies under `from`. False when there is no area.
bool nav_path_ends(const Point3 &from, const Point3 &to, NavArea *&start, NavArea *&goal, bool &off_graph);
// The path from the destination back to the start (first element: the destination).
bool nav_find_path(Tab<Point3> &out, const Point3 &from, const Point3 &to);
// The walking path from `from` to `to` over the areas nav_find_path would take, pulled tight: one
// point where the line crosses each area's edge, turning only at an edge's end (kept `margin` in
// from it), the destination first. Where `from` lies on no area, the nearest point of the nearest
// area is the first step. An empty list and false when nav_find_path finds no path.
bool nav_find_walk_path(Tab<Point3> &out, const Point3 &from, const Point3 &to, float margin);
bool nav_search(NavArea *start, NavArea *goal, const Point3 *target);
bool nav_build_path(Tab<Point3> &out, NavArea *start, NavArea *goal, const Point3 *target, bool keep_start_centre);
// Middle of the stretch where a's edge on side faces b (y = 0).
Point3 nav_portal_point(const NavArea &a, int side, const NavArea &b);
// Every distinct area whose box overlaps {min x, min y, min z, max x, max y, max z}.
void nav_enum_areas(Tab<NavArea *> &out, const float box[6]);

// The height above the surface of the points of a passage.
constexpr float NAV_PASSAGE_LIFT = 1.2f;
