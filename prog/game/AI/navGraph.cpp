// Navigation graph: load, grid and id buckets, queries, the stamped A* search and path building,
// area editing.
#include "navGraph.h"
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <algorithm>
#include <math.h>
#include <string.h>
#include <unordered_map>
#include <vector>

namespace
{
// Edge of a grid cell before grid_build doubles it; also the unit of the extent check in
// load_body.
constexpr float NAV_CELL_SIZE = 6.f;
// Cells plus area registrations a loaded grid may hold: a base any level of modest size fits in,
// and a share per area. Areas claiming far more than that (a few areas each spanning the whole
// grid) get coarser cells, so that the grid's memory and build time follow the data, not the
// extents it claims.
constexpr int64_t NAV_GRID_WORK_BASE = 1 << 16;
// With 1000 areas the grid's limit is 65536 + 256000 = 321536 cells plus registrations.
constexpr int64_t NAV_GRID_WORK_PER_AREA = 256;
// Data before version 4 has its overlap lists computed from the rectangles through the grid.
// Stacked floors give an area a few; areas piled on one rectangle would give lists growing with
// the square of the area count, so an area keeps at most this many. The cell entries the search
// looks at are bounded like the grid's own work: areas crowding one cell without overlapping
// (empty rectangles) past that are refused as bad data.
constexpr int NAV_MAX_COMPUTED_OVERLAPS = 64;
// With 1000 areas a load before version 4 may look at 1048576 + 1024000 cell or list entries in
// all before it is refused.
constexpr int64_t NAV_OVERLAP_WORK_BASE = 1 << 20;
constexpr int64_t NAV_OVERLAP_WORK_PER_AREA = 1024;

// The single graph, made by nav_graph_acquire or nav_graph_reset. Cells are row-major (column +
// row * cols) and hold every area whose rectangle touches them; buckets chain areas by the low
// byte of their id through bucketPrev and bucketNext, newest first.
struct NavGraphState
{
  std::vector<Tab<NavArea *>> cells;
  int cols = 0, rows = 0;
  float originX = 0, originZ = 0;
  float cellSize = NAV_CELL_SIZE;
  NavArea *buckets[256] = {};
  int areaCount = 0;
  bool loaded = false;
  // The truncated value keeps whole 1/32 steps, rounded down: 1.1 gives floor(35.2) / 32 =
  // 1.09375; a non-finite value gives 0.
  float buildValue = 0, buildValueTrunc = 0;
  Tab<NavWaypoint *> waypoints;
  // Set while nav_graph_clear destroys every area, so destroy_area skips scrubbing the others'
  // lists and the grid, which are dropped wholesale.
  bool clearing = false;
};

NavGraphState *graph = nullptr;
// Holders counted by acquire and release; nav_graph_reset replaces the state without touching the
// count.
int graph_refs = 0;
Tab<NavArea *> global_areas(object_allocator);
Tab<NavSpot *> global_spots(object_allocator);
// Area ids start at 1 because id 0 resolves to no area; search_stamp skips 0 on wrap, the value an
// area's open stamp takes when popped.
uint32_t next_area_id = 1, next_spot_id = 0, search_stamp = 1, enum_stamp = 0;
// Shared by every search and cleared at its start; open_seq numbers the inserts within one search.
std::vector<NavArea *> open_heap;
uint32_t open_seq = 0;

float dist3(const Point3 &a, const Point3 &b)
{
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

template <class T>
bool tab_contains(const Tab<T> &t, const T &v)
{
  for (const T &e : t)
    if (e == v)
      return true;
  return false;
}

template <class T>
bool tab_remove_first(Tab<T> &t, const T &v)
{
  for (int i = 0; i < t.size(); i++)
    if (t[i] == v)
    {
      t.erase(i);
      return true;
    }
  return false;
}

template <class T>
void tab_remove_all(Tab<T> &t, const T &v)
{
  // Walks backward so an erase never shifts an unvisited entry under the index.
  for (int i = t.size() - 1; i >= 0; i--)
    if (t[i] == v)
      t.erase(i);
}

// Requires the graph to exist.
NavGraphState &g() { return *graph; }

// A new visit mark: an area in several cells is seen once per visit when its stamp is checked.
uint32_t next_visit_stamp()
{
  // On wrap every area's stamp is reset and counting resumes at 1, so a stamp left from before the
  // wrap cannot match a new visit.
  if (++enum_stamp == 0)
  {
    for (NavArea *a : global_areas)
      a->enumStamp = 0;
    enum_stamp = 1;
  }
  return enum_stamp;
}

// Truncated toward zero, then clamped (a non-finite coordinate gives cell 0).
int cell_index(float v, float cell_size, int count)
{
  v *= 1.f / cell_size;
  if (!(v >= 0.f))
    return 0;
  return v >= float(count - 1) ? count - 1 : int(v);
}

int cell_col(float x) { return cell_index(x - g().originX, g().cellSize, g().cols); }
int cell_row(float z) { return cell_index(z - g().originZ, g().cellSize, g().rows); }

// Adds the area to every cell its rectangle spans and at the head of its id bucket. The cell range
// comes from the rectangle as it is now, so the rectangle must not change before grid_remove,
// which recomputes the same range.
void grid_insert(NavArea *a)
{
  NavGraphState &s = g();
  if (s.cols > 0 && s.rows > 0)
    for (int r = cell_row(a->z0); r <= cell_row(a->z1); r++)
      for (int c = cell_col(a->x0); c <= cell_col(a->x1); c++)
        s.cells[c + r * s.cols].push_back(a);
  NavArea *&head = s.buckets[a->id & 0xFF];
  a->bucketPrev = nullptr;
  a->bucketNext = head;
  if (head)
    head->bucketPrev = a;
  head = a;
  s.areaCount++;
}

void grid_remove(NavArea *a)
{
  NavGraphState &s = g();
  if (s.cols > 0 && s.rows > 0)
    for (int r = cell_row(a->z0); r <= cell_row(a->z1); r++)
      for (int c = cell_col(a->x0); c <= cell_col(a->x1); c++)
        tab_remove_first(s.cells[c + r * s.cols], a);
  NavArea *&head = s.buckets[a->id & 0xFF];
  // The bucket head moves on only when the area is the head itself.
  if (a->bucketPrev)
    a->bucketPrev->bucketNext = a->bucketNext;
  else if (head == a)
    head = a->bucketNext;
  if (a->bucketNext)
    a->bucketNext->bucketPrev = a->bucketPrev;
  a->bucketPrev = a->bucketNext = nullptr;
  s.areaCount--;
}

// Cells plus registrations of the loaded areas for a grid of the given cell size over the
// extents; counting stops past limit.
int64_t grid_work(float cell_size, float min_x, float max_x, float min_z, float max_z, int64_t limit)
{
  int cols = int((max_x - min_x) / cell_size) + 1, rows = int((max_z - min_z) / cell_size) + 1;
  int64_t work = int64_t(cols) * rows;
  for (int i = 0; i < global_areas.size() && work <= limit; i++)
  {
    const NavArea *a = global_areas[i];
    int64_t c = cell_index(a->x1 - min_x, cell_size, cols) - cell_index(a->x0 - min_x, cell_size, cols) + 1;
    int64_t r = cell_index(a->z1 - min_z, cell_size, rows) - cell_index(a->z0 - min_z, cell_size, rows) + 1;
    if (c > 0 && r > 0)
      work += c * r;
  }
  return work;
}

void grid_build(float min_x, float max_x, float min_z, float max_z)
{
  NavGraphState &s = g();
  // One area spanning 0..6000 square: the limit is 65792; cell 6 gives 1001² cells, 12 gives 501²,
  // 24 gives 251² * 2 = 126002 with the area's registrations, and 48 gives 126² * 2 = 31752, which
  // fits.
  int64_t limit = NAV_GRID_WORK_BASE + NAV_GRID_WORK_PER_AREA * global_areas.size();
  float cell_size = NAV_CELL_SIZE;
  // Ends at a single cell at the latest: the extents were checked against the grid-cell cap.
  while (grid_work(cell_size, min_x, max_x, min_z, max_z, limit) > limit)
    cell_size *= 2.f;
  s.cells.clear();
  s.cellSize = cell_size;
  s.originX = min_x;
  s.originZ = min_z;
  s.cols = int((max_x - min_x) / cell_size) + 1;
  s.rows = int((max_z - min_z) / cell_size) + 1;
  s.cells.resize(size_t(s.cols) * size_t(s.rows));
}

// Detaches the waypoint from its area and from every waypoint it links to before deleting it; its
// own list goes with it, so a self-link needs no scrub.
void destroy_waypoint(NavWaypoint *w)
{
  if (w->area)
    tab_remove_first(w->area->waypoints, w);
  for (NavWaypoint *o : w->links)
    if (o != w)
      tab_remove_all(o->links, w);
  del_obj(w);
}

// Open list: a binary heap on (f, insertion number). An area whose f drops is numbered anew, one
// whose f stays keeps its number, so equal f comes out in insertion order, as from a list kept in
// ascending f where an insert goes behind every equal f and a lowered f moves in front of every
// greater one.
bool open_before(const NavArea *a, const NavArea *b) { return a->f < b->f || (a->f == b->f && a->openSeq < b->openSeq); }

void open_place(NavArea *a, uint32_t i)
{
  // heapIndex follows the slot while the area is in the heap, so open_lowered finds an open area
  // without a search.
  open_heap[i] = a;
  a->heapIndex = i;
}

void open_sift_up(uint32_t i)
{
  // Moves parents down into the hole and writes the rising area once at the end.
  NavArea *a = open_heap[i];
  while (i > 0)
  {
    uint32_t up = (i - 1) / 2;
    if (!open_before(a, open_heap[up]))
      break;
    open_place(open_heap[up], i);
    i = up;
  }
  open_place(a, i);
}

void open_insert(NavArea *a)
{
  a->openStamp = search_stamp;
  a->openSeq = open_seq++;
  open_heap.push_back(a);
  open_sift_up(uint32_t(open_heap.size() - 1));
}

// The area with the least (f, number), taken out (its open stamp becomes 0).
NavArea *open_pop()
{
  // The last leaf is sifted down from the root into the hole; with a single area left the heap
  // simply empties.
  NavArea *top = open_heap[0];
  top->openStamp = 0;
  NavArea *last = open_heap.back();
  open_heap.pop_back();
  uint32_t n = uint32_t(open_heap.size());
  if (n)
  {
    uint32_t i = 0;
    for (;;)
    {
      uint32_t c = 2 * i + 1;
      if (c >= n)
        break;
      if (c + 1 < n && open_before(open_heap[c + 1], open_heap[c]))
        c++;
      if (!open_before(open_heap[c], last))
        break;
      open_place(open_heap[c], i);
      i = c;
    }
    open_place(last, i);
  }
  return top;
}

// a's f went down from old_f. An area whose open stamp is left over from a search 2^32 searches
// ago is not in the heap: it goes in.
void open_lowered(NavArea *a, float old_f)
{
  // A stale index points past the heap or at another area, which is how a leftover open stamp is
  // caught.
  if (a->heapIndex >= open_heap.size() || open_heap[a->heapIndex] != a)
  {
    open_insert(a);
    return;
  }
  // An equal f keeps the old insertion number, so the area stays behind equal ones queued earlier;
  // f only falls here, so sifting up is enough.
  if (a->f == old_f)
    return;
  a->openSeq = open_seq++;
  open_sift_up(a->heapIndex);
}

// Ids of the areas and spots just read, found as the buckets and the spot list would find them
// (an area id by the area registered last, a spot id by the first spot listed) without walking a
// bucket or the list for every reference.
struct NavLoadIds
{
  // Filled by assignment, so a later area with the same id replaces an earlier one, matching the
  // bucket order where the newest is met first.
  std::unordered_map<uint32_t, NavArea *> areas;
  // Filled by emplace, which keeps the first spot of each id.
  std::unordered_map<uint32_t, NavSpot *> spots;

  NavLoadIds()
  {
    areas.reserve(size_t(global_areas.size()));
    for (NavArea *a : global_areas)
      areas[a->id] = a;
    spots.reserve(size_t(global_spots.size()));
    for (NavSpot *s : global_spots)
      spots.emplace(s->id, s);
  }
  NavArea *area(uint32_t id) const
  {
    // Id 0 is never looked up and resolves to no area.
    auto it = id ? areas.find(id) : areas.end();
    return it != areas.end() ? it->second : nullptr;
  }
  NavSpot *spot(uint32_t id) const
  {
    auto it = spots.find(id);
    return it != spots.end() ? it->second : nullptr;
  }
};

// The other areas whose rectangles overlap a's, in global list order, at most
// NAV_MAX_COMPUTED_OVERLAPS of them; false once the entries looked at pass the budget. An area
// spanning more cells than there are areas is checked against the list instead of its cells.
bool find_overlaps(NavArea *a, int64_t &budget)
{
  NavGraphState &s = g();
  Tab<NavArea *> &out = a->overlaps;
  auto check = [&](NavArea *o) {
    if (o != a && a->overlapsPlan(*o))
      out.push_back(o);
  };
  int r0 = cell_row(a->z0), r1 = cell_row(a->z1), c0 = cell_col(a->x0), c1 = cell_col(a->x1);
  // With 100 areas, an area covering 20 by 20 = 400 cells is checked against the 100 areas
  // instead.
  if (s.cols <= 0 || s.rows <= 0 || int64_t(r1 - r0 + 1) * (c1 - c0 + 1) > global_areas.size())
  {
    for (int i = 0; i < global_areas.size() && out.size() < NAV_MAX_COMPUTED_OVERLAPS; i++)
    {
      if (--budget < 0)
        return false;
      check(global_areas[i]);
    }
    return true;
  }
  uint32_t stamp = next_visit_stamp();
  a->enumStamp = stamp;
  for (int r = r0; r <= r1 && out.size() < NAV_MAX_COMPUTED_OVERLAPS; r++)
    for (int c = c0; c <= c1 && out.size() < NAV_MAX_COMPUTED_OVERLAPS; c++)
    {
      const Tab<NavArea *> &cell = s.cells[c + r * s.cols];
      for (int i = 0; i < cell.size() && out.size() < NAV_MAX_COMPUTED_OVERLAPS; i++)
      {
        if (--budget < 0)
          return false;
        NavArea *o = cell[i];
        if (o->enumStamp == stamp)
          continue;
        o->enumStamp = stamp;
        check(o);
      }
    }
  std::sort(out.begin(), out.end(), [](const NavArea *l, const NavArea *r) { return l->index < r->index; });
  return true;
}

// Turns the ids read into pointers. An unknown id becomes a null entry rather than being dropped,
// so neighbour lists keep their length and may hold nulls, which nav_search skips and getNeighbor
// returns.
bool resolve_area(NavArea *a, int version, const NavLoadIds &ids, int64_t &overlap_budget)
{
  auto area_or_none = [&](uint32_t id) { return ids.area(id); };
  for (int s = 0; s < 4; s++)
  {
    a->nb[s].clear();
    for (uint32_t id : a->nbIds[s])
      a->nb[s].push_back(area_or_none(id));
    a->nbIds[s].clearAndShrink();
  }
  for (int i = 0; i < a->relationCount; i++)
  {
    NavAreaRelation &r = a->relations[i];
    r.a = area_or_none(r.aId);
    r.b = area_or_none(r.bId);
    r.c = area_or_none(r.cId);
  }
  for (NavPassage *p : a->passages)
  {
    p->first = area_or_none(p->firstId);
    p->second = area_or_none(p->secondId);
    // Portal points are placed only when both ends resolve; each sits NAV_PASSAGE_LIFT above its
    // area's surface at the shared edge's midpoint.
    if (p->first && p->second)
    {
      p->firstPt = nav_portal_point(*a, p->firstSide, *p->first);
      p->firstPt.y = p->first->getHeight(p->firstPt.x, p->firstPt.z) + NAV_PASSAGE_LIFT;
      p->secondPt = nav_portal_point(*a, p->secondSide, *p->second);
      p->secondPt.y = p->second->getHeight(p->secondPt.x, p->secondPt.z) + NAV_PASSAGE_LIFT;
    }
    for (NavPassage::Entry &e : p->spots)
      e.spot = ids.spot(e.spotId);
  }
  // Version 4 data carries its own overlap lists, read after the links; older data computes them
  // here against the shared budget.
  return version >= 4 || find_overlaps(a, overlap_budget);
}

// Bounded reads: every count is checked against the bytes left before anything is made.
struct NavReader
{
  IGenLoad &cb;
  int end; // stream position past the readable bytes
  bool bad = false;

  // The end is the current position plus what the enclosing block says is left.
  explicit NavReader(IGenLoad &c) : cb(c), end(c.tell() + c.getBlockRest()) {}
  int64_t left() { return bad ? 0 : int64_t(end) - cb.tell(); }
  bool have(int64_t n)
  {
    // A negative size, such as from an overflowed count, marks the reader bad as well.
    if (n < 0 || left() < n)
      bad = true;
    return !bad;
  }
  uint32_t u32()
  {
    uint32_t v = 0;
    if (have(4))
      cb.read(&v, 4);
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
  // A one-byte value stored in a four-byte field; only the low byte is kept.
  uint8_t byte4() { return uint8_t(u32() & 0xFF); }
  float f32()
  {
    uint32_t v = u32();
    float f;
    memcpy(&f, &v, 4);
    return f;
  }
  // A count of records of at least min_size bytes each that must fit in what is left.
  bool fits(int64_t count, int64_t min_size) { return have(count * min_size); }
};

bool read_area(NavReader &rd, NavArea *a)
{
  uint32_t id = rd.u32();
  a->id = id;
  // Raising the counter past every id read keeps areas made later by split from reusing one.
  if (id >= next_area_id)
    next_area_id = id + 1;
  a->flags = rd.byte4();
  a->group = rd.i32();
  float c[6];
  for (float &v : c)
    v = rd.f32();
  a->hMaxXMinZ = rd.f32();
  a->hMinXMaxZ = rd.f32();
  // Non-finite corners or heights would poison the extents and the grid, so the area is refused.
  for (float v : c)
    if (!isfinite(v))
      return false;
  if (!isfinite(a->hMaxXMinZ) || !isfinite(a->hMinXMaxZ))
    return false;
  // Stored as the min corner, then the max corner.
  a->setCorners({c[0], c[1], c[2]}, {c[3], c[4], c[5]});
  for (int s = 0; s < 4; s++)
  {
    uint32_t n = rd.u32();
    // Each id is 4 bytes, so n ids need 4n bytes left before the list is reserved.
    if (!rd.fits(n, 4))
      return false;
    a->nbIds[s].reserve(int(n));
    for (uint32_t i = 0; i < n; i++)
      a->nbIds[s].push_back(rd.u32());
  }
  int spots = rd.byte4();
  // A spot record is 20 bytes: id, three coordinates and the kind.
  if (!rd.fits(spots, 20))
    return false;
  for (int i = 0; i < spots; i++)
  {
    NavSpot *sp = new_obj<NavSpot>();
    sp->id = rd.u32();
    if (sp->id >= next_spot_id)
      next_spot_id = sp->id + 1;
    sp->pos.x = rd.f32();
    sp->pos.y = rd.f32();
    sp->pos.z = rd.f32();
    sp->kind = rd.byte4();
    // Listed globally before the area goes on, so nav_graph_clear frees it even when this read
    // fails later.
    global_spots.push_back(sp);
    a->spots.push_back(sp);
  }
  int rels = rd.byte4();
  // Five 4-byte fields per relation, at most MAX_RELATIONS of them in the area's fixed array.
  if (rels > NavArea::MAX_RELATIONS || !rd.fits(rels, 20))
    return false;
  a->relationCount = uint8_t(rels);
  for (int i = 0; i < rels; i++)
  {
    NavAreaRelation &r = a->relations[i];
    r.aId = rd.u32();
    r.bId = rd.u32();
    r.p = rd.byte4();
    r.cId = rd.u32();
    r.q = rd.byte4();
  }
  uint32_t passages = rd.u32();
  if (!rd.fits(passages, 20))
    return false;
  for (uint32_t i = 0; i < passages && !rd.bad; i++)
  {
    NavPassage *p = new_obj<NavPassage>();
    // Attached before its fields are read, so the area's destructor frees it on failure.
    a->passages.push_back(p);
    p->firstId = rd.u32();
    p->firstSide = rd.byte4();
    p->secondId = rd.u32();
    p->secondSide = rd.byte4();
    int n = rd.byte4();
    if (!rd.fits(n, 8))
      return false;
    for (int k = 0; k < n; k++)
    {
      NavPassage::Entry e;
      e.spotId = rd.u32();
      // The weight byte maps onto 0..1: 255 gives 1, 128 gives about 0.502.
      e.weight = rd.byte4() / 255.f;
      p->spots.push_back(e);
    }
  }
  return !rd.bad;
}

bool read_string(NavReader &rd, char *&out)
{
  int32_t n = rd.i32();
  // Strings are padded to 4 bytes: n = 5 needs 8 bytes, reads 5 and skips 3; n = 0 reads nothing
  // and yields an empty string.
  int64_t padded = (int64_t(n) + 3) & ~int64_t(3);
  if (n < 0 || !rd.have(padded))
    return false;
  out = (char *)string_allocator->alloc(n + 1);
  if (n)
    rd.cb.read(out, n);
  out[n] = 0;
  rd.cb.seekrel(int(padded - n));
  return true;
}

// The link records, each linking both ways: every list ends holding each waypoint once, in the
// order of its last link. Appended first and thinned after, so that many links of one waypoint
// cost no more than the records.
bool read_links(NavReader &rd, int32_t count)
{
  const Tab<NavWaypoint *> &wps = g().waypoints;
  std::vector<std::vector<int32_t>> links(size_t(wps.size()));
  for (int32_t i = 0; i < count; i++)
  {
    int32_t a = rd.i32(), b = rd.i32();
    if (rd.bad || a < 0 || b < 0 || a >= wps.size() || b >= wps.size())
      return false;
    // A self-link is recorded once.
    links[size_t(a)].push_back(b);
    if (a != b)
      links[size_t(b)].push_back(a);
  }
  // seen[x] == w marks x as already added to w's list. Walking each list backward keeps the latest
  // occurrence, and the reverse restores forward order: records (w, b), (w, c), (w, b) give [b, c,
  // b], kept as b then c, reversed to [c, b].
  std::vector<int32_t> seen(size_t(wps.size()), -1);
  for (int32_t w = 0; w < wps.size(); w++)
  {
    std::vector<int32_t> &l = links[size_t(w)];
    if (l.empty())
      continue;
    Tab<NavWaypoint *> &out = wps[w]->links;
    size_t first = size_t(out.size());
    for (size_t k = l.size(); k-- > 0;)
      if (seen[size_t(l[k])] != w)
      {
        seen[size_t(l[k])] = w;
        out.push_back(wps[l[k]]);
      }
    // Only the newly appended part is reversed; entries already in the list stay in front.
    std::reverse(out.begin() + first, out.end());
  }
  return true;
}

// Reads in file order: build value, areas, then the grid over their extents, pointer resolution,
// waypoints, links and, for version 4, the overlap block. Anything created before a failure is
// already listed, so the caller's clear reclaims it.
bool load_body(NavReader &rd, int version)
{
  float build = rd.f32();
  g().buildValue = build;
  g().buildValueTrunc = isfinite(build) ? floorf(build * 32.f) / 32.f : 0.f;
  // Reset so the ids read decide the next free one.
  next_area_id = 1;
  uint32_t count = rd.u32();
  // An area record is at least 72 bytes: id, flags, group, six corner floats, two heights, four
  // neighbour counts and the spot, relation and passage counts.
  if (!rd.fits(count, 72))
    return false;
  global_areas.reserve(int(count));
  float min_x = 1e10f, min_z = 1e10f, max_x = -1e10f, max_z = -1e10f;
  for (uint32_t i = 0; i < count; i++)
  {
    NavArea *a = new_obj<NavArea>();
    // The area's place in the global list, used to sort computed overlaps and by the version 4
    // overlap indices.
    a->index = int32_t(i);
    global_areas.push_back(a);
    // Listed before reading, so a half-read area is freed with the rest on failure.
    if (!read_area(rd, a))
      return false;
    min_x = fminf(min_x, a->x0);
    min_z = fminf(min_z, a->z0);
    max_x = fmaxf(max_x, a->x1);
    max_z = fmaxf(max_z, a->z1);
  }
  // No areas gives a single cell at the origin.
  if (!count)
    min_x = min_z = max_x = max_z = 0;
  float fc = (max_x - min_x) / NAV_CELL_SIZE, fr = (max_z - min_z) / NAV_CELL_SIZE;
  // Compared as floats before any cast, so a huge or NaN extent is refused instead of overflowing
  // the int conversion.
  if (!(fc >= 0 && fr >= 0 && fc < float(NAV_MAX_GRID_CELLS) && fr < float(NAV_MAX_GRID_CELLS)))
    return false;
  if ((int64_t(fc) + 1) * (int64_t(fr) + 1) > NAV_MAX_GRID_CELLS)
    return false;
  grid_build(min_x, max_x, min_z, max_z);
  for (NavArea *a : global_areas)
    grid_insert(a);
  const NavLoadIds ids;
  int64_t overlap_budget = NAV_OVERLAP_WORK_BASE + NAV_OVERLAP_WORK_PER_AREA * global_areas.size();
  for (NavArea *a : global_areas)
    if (!resolve_area(a, version, ids, overlap_budget))
      return false;

  int32_t wcount = rd.i32();
  // A waypoint is at least 28 bytes: area id, string length, kind, three coordinates and the
  // value.
  if (wcount > 0 && !rd.fits(wcount, 28))
    return false;
  for (int32_t i = 0; i < wcount; i++)
  {
    int32_t area_id = rd.i32();
    NavWaypoint *w = new_obj<NavWaypoint>();
    // 0 and -1 both mean no stored area.
    w->area = (area_id == 0 || area_id == -1) ? nullptr : ids.area(uint32_t(area_id));
    if (w->area)
      w->area->waypoints.push_back(w);
    g().waypoints.push_back(w);
    if (!read_string(rd, w->name))
      return false;
    w->kind = rd.i32();
    w->pos.x = rd.f32();
    w->pos.y = rd.f32();
    w->pos.z = rd.f32();
    if (rd.bad)
      return false;
    // The stored area only lasts until the position is read: the waypoint then goes to the area
    // found under it, whose surface is within 0.1 of its height.
    if (w->area)
      tab_remove_first(w->area->waypoints, w);
    w->area = nav_find_area(w->pos, 0.1f);
    if (w->area)
      w->area->waypoints.push_back(w);
    w->value = rd.f32();
  }
  int32_t lcount = rd.i32();
  if (lcount > 0 && !rd.fits(lcount, 8))
    return false;
  if (!read_links(rd, lcount))
    return false;
  if (version == 4)
  {
    int32_t len = rd.i32();
    // The block is at least its 4-byte tag long; narrowing end to it keeps the per-area counts
    // from reaching past it, and the final seek skips anything left at its end.
    if (rd.bad || len < 4 || !rd.have(len))
      return false;
    int block_end = rd.cb.tell() + len;
    int saved_end = rd.end;
    rd.end = block_end;
    rd.u32(); // tag
    // One index list per area, in global list order; each index is a position in that list.
    for (NavArea *a : global_areas)
    {
      int32_t n = rd.i32();
      if (n < 0 || !rd.fits(n, 4))
        return false;
      for (int32_t k = 0; k < n; k++)
      {
        int32_t idx = rd.i32();
        if (idx < 0 || idx >= global_areas.size())
          return false;
        a->overlaps.push_back(global_areas[idx]);
      }
    }
    if (rd.bad)
      return false;
    rd.end = saved_end;
    rd.cb.seekto(block_end);
  }
  return !rd.bad;
}

void destroy_area(NavArea *a)
{
  // Waypoints lose the area first so none keeps a dangling pointer. Outside clearing, the callers
  // here have already taken the area out of global_areas, so the scrub below never visits it.
  for (NavWaypoint *w : g().waypoints)
    if (w->area == a)
      w->area = nullptr;
  if (!g().clearing)
  {
    for (NavArea *o : global_areas)
    {
      for (int s = 0; s < 4; s++)
        tab_remove_all(o->nb[s], a);
      tab_remove_all(o->overlaps, a);
    }
    grid_remove(a);
  }
  del_obj(a);
}

void remove_from_global(NavArea *a) { tab_remove_first(global_areas, a); }
} // namespace

// The name came from string_allocator in read_string, so it goes back there.
NavWaypoint::~NavWaypoint()
{
  if (name)
    string_allocator->free(name);
}

// Each new area takes the next id; read_area then overwrites it with the stored one.
NavArea::NavArea() : id(next_area_id++) {}

// The area owns its script slot and passages; spots belong to the global list.
NavArea::~NavArea()
{
  delete scriptSlot;
  for (NavPassage *p : passages)
    del_obj(p);
}

void NavArea::setCorners(const Point3 &lo, const Point3 &hi)
{
  x0 = lo.x, y0 = lo.y, z0 = lo.z;
  x1 = hi.x, y1 = hi.y, z1 = hi.z;
  centre = {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f, (z0 + z1) * 0.5f};
}

INavArea *NavArea::getNeighbor(int s, int i) const
{
  // Out-of-range sides or indexes give null, and so can an entry whose id did not resolve.
  if (s < 0 || s > 3 || i < 0 || i >= nb[s].size())
    return nullptr;
  return nb[s][i];
}

// Bilinear over the four corner heights: y0 at (x0, z0), hMaxXMinZ at (x1, z0), hMinXMaxZ at (x0,
// z1) and y1 at (x1, z1), with the point clamped to the rectangle. Corner heights 0, 2, 4 and 6
// give 3 at the centre. A zero-width or zero-depth area answers hMaxXMinZ.
float NavArea::getHeight(float x, float z) const
{
  float w = x1 - x0, d = z1 - z0;
  if (w == 0.f || d == 0.f)
    return hMaxXMinZ;
  float u = (x - x0) / w, v = (z - z0) / d;
  u = u < 0 ? 0 : (u > 1 ? 1 : u);
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  float a = y0 + (hMaxXMinZ - y0) * u;
  float b = hMinXMaxZ + (y1 - hMinXMaxZ) * u;
  return a + (b - a) * v;
}

// Sides follow link and nav_portal_point: 0 faces lower z, 1 higher x, 2 higher z, 3 lower x. The
// part inherits the parent's neighbours on every side but the cut, keeping those whose span along
// that side overlaps its own, and is appended next to the parent in each such neighbour's opposite
// list. Group 0 makes nav_build_path refuse it as a start or goal.
static void attach_split_part(NavArea *s, NavArea *n, int excluded)
{
  n->hMaxXMinZ = s->getHeight(n->x1, n->z0);
  n->hMinXMaxZ = s->getHeight(n->x0, n->z1);
  n->flags = s->flags;
  n->group = 0;
  for (int i = 0; i < 4; i++)
  {
    if (i == excluded)
      continue;
    for (NavArea *r : s->nb[i])
    {
      if (!r)
        continue;
      // x sides (1, 3) need a shared z span, z sides (0, 2) a shared x span; touching edges alone
      // do not count.
      bool keep = (i == 1 || i == 3) ? (n->z1 > r->z0 && r->z1 > n->z0) : (n->x1 > r->x0 && r->x1 > n->x0);
      if (!keep || tab_contains(n->nb[i], r))
        continue;
      n->nb[i].push_back(r);
      Tab<NavArea *> &back = r->nb[(i + 2) & 3];
      if (tab_contains(back, s) && !tab_contains(back, n))
        back.push_back(n);
    }
  }
  global_areas.push_back(n);
  grid_insert(n);
}

bool NavArea::split(bool alongZ, float c, INavArea **first, INavArea **second)
{
  if (!graph)
    return false;
  NavArea *a = new_obj<NavArea>(), *b = new_obj<NavArea>();
  if (alongZ)
  {
    if (!(z0 + 0.02f < c && c < z1 - 0.02f))
    {
      del_obj(a), del_obj(b);
      return false;
    }
    // The cut edge's heights come from this area's surface at c.
    a->setCorners({x0, y0, z0}, {x1, getHeight(x1, c), c});
    b->setCorners({x0, getHeight(x0, c), c}, {x1, y1, z1});
    a->nb[2].push_back(b);
    b->nb[0].push_back(a);
    attach_split_part(this, a, 2);
    attach_split_part(this, b, 0);
  }
  else
  {
    if (!(x0 + 0.02f < c && c < x1 - 0.02f))
    {
      del_obj(a), del_obj(b);
      return false;
    }
    a->setCorners({x0, y0, z0}, {c, getHeight(c, z1), z1});
    b->setCorners({c, getHeight(c, z0), z0}, {x1, y1, z1});
    a->nb[1].push_back(b);
    b->nb[3].push_back(a);
    attach_split_part(this, a, 1);
    attach_split_part(this, b, 3);
  }
  if (first)
    *first = a;
  if (second)
    *second = b;
  // Taken out of the list first so destroy_area's scrub does not visit it.
  remove_from_global(this);
  destroy_area(this);
  return true;
}

// Two areas sharing an x span or a z span within 0.05 become one rectangle covering both;
// adjacency is not checked. This x 0..10, z 0..5 and other x 0..10, z 5..10 give x 0..10, z 0..10,
// with the new far-z corner height taken from the other's surface.
bool NavArea::merge(INavArea *other_i)
{
  NavArea *o = static_cast<NavArea *>(other_i);
  if (!graph || !o || o == this)
    return false;
  bool xs = fabsf(x0 - o->x0) < 0.05f && fabsf(x1 - o->x1) < 0.05f;
  bool zs = fabsf(z0 - o->z0) < 0.05f && fabsf(z1 - o->z1) < 0.05f;
  if (!xs && !zs)
    return false;
  // Unregistered under the old rectangle before setCorners changes it, since grid_remove
  // recomputes the cells from the rectangle.
  grid_remove(this);
  float ox0 = x0, oz0 = z0, ox1 = x1, oz1 = z1;
  Point3 lo = getMinCorner(), hi = getMaxCorner();
  if (o->x0 < x0 || o->z0 < z0)
    lo = o->getMinCorner();
  if (o->x1 > x1 || o->z1 > z1)
    hi = o->getMaxCorner();
  setCorners(lo, hi);
  // A corner height is replaced only when the rectangle grew toward that corner.
  if (x1 > ox1 || z0 < oz0)
    hMaxXMinZ = o->getHeight(x1, z0);
  if (x0 < ox0 || z1 > oz1)
    hMinXMaxZ = o->getHeight(x0, z1);
  for (int i = 0; i < 4; i++)
  {
    for (NavArea *r : o->nb[i])
      if (r && r != o && r != this && !tab_contains(nb[i], r))
        nb[i].push_back(r);
    tab_remove_all(nb[i], o);
  }
  // Every other area listing the other one now lists this area instead, once, at the end of that
  // side's list.
  for (NavArea *r : global_areas)
  {
    if (r == this || r == o)
      continue;
    for (int i = 0; i < 4; i++)
      if (tab_contains(r->nb[i], o))
      {
        tab_remove_all(r->nb[i], o);
        tab_remove_all(r->nb[i], this);
        r->nb[i].push_back(this);
      }
  }
  grid_insert(this); // registered over the grown rectangle
  remove_from_global(o);
  destroy_area(o);
  return true;
}

void NavArea::link(INavArea *other_i)
{
  NavArea *o = static_cast<NavArea *>(other_i);
  if (!o || o == this)
    return;
  float dx = o->centre.x - centre.x, dz = o->centre.z - centre.z;
  // The side is the dominant axis of the centre offset, x winning ties: dx = 3, dz = -5 gives side
  // 0 here and side 2 on the other area.
  int s = fabsf(dz) > fabsf(dx) ? (dz < 0 ? 0 : 2) : (dx > 0 ? 1 : 3);
  if (!tab_contains(nb[s], o))
    nb[s].push_back(o);
  if (!tab_contains(o->nb[(s + 2) & 3], this))
    o->nb[(s + 2) & 3].push_back(this);
}

void NavArea::unlink(INavArea *other_i)
{
  NavArea *o = static_cast<NavArea *>(other_i);
  if (!o)
    return;
  // Removes one entry per side in each direction, whatever side it was on.
  for (int s = 0; s < 4; s++)
  {
    tab_remove_first(nb[s], o);
    tab_remove_first(o->nb[s], this);
  }
}

void nav_graph_clear()
{
  if (!graph)
    return;
  NavGraphState &s = g();
  // Waypoints are detached before their areas go; areas then die without per-area scrubbing, and
  // waypoints last, each removing itself from the links of those still left.
  s.clearing = true;
  for (NavWaypoint *w : s.waypoints)
  {
    if (w->area)
      tab_remove_first(w->area->waypoints, w);
    w->area = nullptr;
  }
  for (NavArea *a : global_areas)
    destroy_area(a);
  global_areas.clear();
  s.clearing = false;
  for (NavSpot *sp : global_spots)
    del_obj(sp);
  global_spots.clear();
  // next_area_id is left alone here; load_body resets it.
  next_spot_id = 0;
  s.cells.clear();
  s.cells.shrink_to_fit();
  s.cols = s.rows = 0;
  for (NavArea *&b : s.buckets)
    b = nullptr;
  s.areaCount = 0;
  s.loaded = false;
  while (s.waypoints.size())
  {
    NavWaypoint *w = s.waypoints.back();
    s.waypoints.pop_back();
    destroy_waypoint(w);
  }
  s.buildValue = s.buildValueTrunc = 0;
  open_heap.clear();
}

int nav_graph_load_data(const void *data, int size)
{
  if (size < 0 || (size && !data))
    return NAV_LOAD_BAD_DATA;
  // The size is prepended as the block length beginBlock reads, so nav_graph_load sees exactly the
  // given bytes: 100 bytes of data make a 104-byte buffer.
  std::vector<uint8_t> block(size_t(size) + 4);
  memcpy(block.data(), &size, 4);
  if (size)
    memcpy(block.data() + 4, data, size_t(size));
  InPlaceMemLoadCB cb(block.data(), int(block.size()));
  cb.beginBlock();
  return nav_graph_load(cb);
}

void nav_graph_acquire()
{
  // The first holder makes and clears the state; later ones only count.
  if (!graph)
  {
    graph = new_obj<NavGraphState>();
    nav_graph_clear();
  }
  graph_refs++;
}

void nav_graph_release()
{
  // A release with no holders is ignored; the last one clears and frees the graph.
  if (graph_refs <= 0 || --graph_refs > 0)
    return;
  nav_graph_clear();
  del_obj(graph);
  graph = nullptr;
}

void nav_graph_reset()
{
  // Replaces the state whatever the holder count, which stays as it was.
  if (graph)
  {
    nav_graph_clear();
    del_obj(graph);
  }
  graph = new_obj<NavGraphState>();
  nav_graph_clear();
}

int nav_graph_load(IGenLoad &cb)
{
  if (!graph)
    return NAV_LOAD_BAD_DATA;
  // Cleared up front and again on bad data, so a failed load leaves an empty, unloaded graph.
  nav_graph_clear();
  NavReader rd(cb);
  int32_t version = rd.i32();
  if (rd.bad)
    return NAV_LOAD_BAD_DATA;
  // Versions 0 to 4 are accepted.
  if (version > 4 || version < 0)
    return NAV_LOAD_BAD_VERSION;
  if (!load_body(rd, version))
  {
    nav_graph_clear();
    return NAV_LOAD_BAD_DATA;
  }
  g().loaded = true;
  return NAV_LOAD_OK;
}

bool nav_graph_loaded() { return graph && g().loaded; }
int nav_area_count() { return graph ? g().areaCount : 0; }
const Tab<NavArea *> &nav_areas() { return global_areas; }
const Tab<NavSpot *> &nav_spots() { return global_spots; }

const Tab<NavWaypoint *> &nav_waypoints()
{
  static const Tab<NavWaypoint *> none;
  return graph ? g().waypoints : none;
}

NavArea *nav_find_area_by_id(uint32_t id)
{
  if (!graph)
    return nullptr;
  // Walks only the bucket of the id's low byte, newest first.
  for (NavArea *a = g().buckets[id & 0xFF]; a; a = a->bucketNext)
    if (a->id == id)
      return a;
  return nullptr;
}

NavArea *nav_find_area(const Point3 &p, float tolerance)
{
  if (!graph || g().cols <= 0 || g().rows <= 0)
    return nullptr;
  // Only the cell under p is searched, which suffices because each area is registered in every
  // cell it covers.
  const Tab<NavArea *> &cell = g().cells[cell_col(p.x) + cell_row(p.z) * g().cols];
  NavArea *best = nullptr;
  float best_h = -1e8f;
  for (NavArea *a : cell)
  {
    if (!(a->x0 <= p.x && p.x <= a->x1 && a->z0 <= p.z && p.z <= a->z1))
      continue;
    float h = a->getHeight(p.x, p.z);
    // The surface may be at most 0.1 above p and at most tolerance below; the highest such area
    // wins. With p.y = 10 and tolerance 3.048, heights 12, 10.05 and 9 leave 10.05.
    if (h <= p.y + 0.1f && h >= p.y - tolerance && h > best_h)
    {
      best = a;
      best_h = h;
    }
  }
  return best;
}

NavArea *nav_nearest_area(const Point3 &p)
{
  if (!graph || g().cols <= 0 || g().rows <= 0)
    return nullptr;
  if (NavArea *a = nav_find_area(p, 3.048f))
    return a;
  NavArea *best = nullptr;
  float best_d2 = 1e8f;
  // Falls back to scanning every area for the nearest point of its rectangle whose surface is not
  // above p; the start value of 1e8 leaves out areas 10^4 or more away.
  for (NavArea *a : global_areas)
  {
    float cx = fminf(fmaxf(p.x, a->x0), a->x1), cz = fminf(fmaxf(p.z, a->z0), a->z1);
    float cy = a->getHeight(cx, cz);
    if (cy > p.y)
      continue;
    float dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
    float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < best_d2)
    {
      best_d2 = d2;
      best = a;
    }
  }
  return best;
}

// The middle of the stretch of a's edge on that side shared with b's span, clamped to the edge; y
// is 0 for the caller to set. a x 0..10, b x 6..20, side 2 gives x 8 at a's z1.
Point3 nav_portal_point(const NavArea &a, int side, const NavArea &b)
{
  auto clampv = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
  if (side == 0 || side == 2)
  {
    float lo = clampv(fmaxf(a.x0, b.x0), a.x0, a.x1), hi = clampv(fminf(a.x1, b.x1), a.x0, a.x1);
    return {(lo + hi) * 0.5f, 0.f, side == 0 ? a.z0 : a.z1};
  }
  float lo = clampv(fmaxf(a.z0, b.z0), a.z0, a.z1), hi = clampv(fminf(a.z1, b.z1), a.z0, a.z1);
  return {side == 3 ? a.x0 : a.x1, 0.f, (lo + hi) * 0.5f};
}

// A* over the area graph: g is the travelled cost and f adds the straight distance to the target
// (the goal's centre when none is given). Open and closed are marked by search_stamp, so no area
// is reset per search. The path is left in parent and side, with side 5 on the start.
bool nav_search(NavArea *start, NavArea *goal, const Point3 *target)
{
  if (!start || (!goal && !target))
    return false;
  start->parent = nullptr;
  start->side = 5;
  if (start == goal)
  {
    goal->parent = nullptr;
    goal->side = 5;
    return true;
  }
  Point3 tgt = target ? *target : goal->centre;
  if (++search_stamp == 0)
    search_stamp = 1;
  open_heap.clear();
  if (open_heap.capacity() < size_t(global_areas.size()))
    open_heap.reserve(global_areas.size());
  open_seq = 0;
  start->g = 0;
  start->f = dist3(start->centre, tgt);
  open_insert(start);
  while (!open_heap.empty())
  {
    NavArea *cur = open_pop();
    if (cur == goal)
      return true;
    for (int s = 0; s < 4; s++)
      for (NavArea *n : cur->nb[s])
      {
        if (!n || n == cur)
          continue;
        float d = dist3(cur->centre, n->centre);
        float cost = d + cur->g;
        // Flag bit 1 makes a step cost 21 times its length, bit 2 6 times, both 26: a step of 2
        // costs 2, 42, 12 or 52.
        if (n->flags & 1)
          cost += 20.f * d;
        if (n->flags & 2)
          cost += 5.f * d;
        if (cost < 0)
          continue;
        bool open = n->openStamp == search_stamp;
        // A closed area whose cost improves is put back in the open list.
        if ((open || n->closedStamp == search_stamp) && cost >= n->g)
          continue;
        float oldF = n->f;
        n->f = dist3(n->centre, tgt) + cost;
        n->parent = cur;
        n->side = s;
        n->g = cost;
        if (open)
          open_lowered(n, oldF);
        else
          open_insert(n);
      }
    cur->closedStamp = search_stamp;
  }
  return false;
}

// The path is built goal first: the target, then for each step back the portal on the parent's
// side and the parent's centre, the start's centre only when keep_start_centre is set. For start
// S, middle M and goal G: target, portal M to G, M's centre, portal S to M, then S's centre if
// kept. Groups 0 and -1, or differing groups, are refused before searching.
bool nav_build_path(Tab<Point3> &out, NavArea *start, NavArea *goal, const Point3 *target, bool keep_start_centre)
{
  out.clear();
  if (!start || !goal || start == goal)
    return false;
  if (start->group == 0 || goal->group == 0 || start->group == -1 || start->group != goal->group)
    return false;
  if (!nav_search(start, goal, target))
    return false;
  out.push_back(target ? *target : goal->centre);
  for (NavArea *cur = goal; cur->parent; cur = cur->parent)
  {
    NavArea *p = cur->parent;
    Point3 pt = nav_portal_point(*p, cur->side, *cur);
    // The portal's height is the parent's surface at that point.
    pt.y = p->getHeight(pt.x, pt.z);
    out.push_back(pt);
    if (keep_start_centre || p->parent)
      out.push_back(p->centre);
  }
  return true;
}

bool nav_path_ends(const Point3 &from, const Point3 &to, NavArea *&start, NavArea *&goal, bool &off_graph)
{
  start = nav_find_area(from, 3.048f);
  // off_graph is true when from lies on no area within the tolerance; nav_find_path passes it on
  // as keep_start_centre.
  off_graph = !start;
  if (!start)
    start = nav_nearest_area(from);
  goal = nav_find_area(to, 3.048f);
  if (!goal)
    goal = nav_nearest_area(to);
  return start && goal;
}

bool nav_find_path(Tab<Point3> &out, const Point3 &from, const Point3 &to)
{
  out.clear();
  NavArea *start, *goal;
  bool keep;
  if (!nav_path_ends(from, to, start, goal, keep))
    return false;
  // Both ends in one area: the path is just the destination.
  if (start == goal)
  {
    out.push_back(to);
    return true;
  }
  return nav_build_path(out, start, goal, &to, keep);
}

void nav_enum_areas(Tab<NavArea *> &out, const float box[6])
{
  out.clear();
  if (!graph || g().cols <= 0 || g().rows <= 0)
    return;
  // box is min x, y, z, then max x, y, z; an inverted box finds nothing.
  if (box[0] > box[3] || box[1] > box[4] || box[2] > box[5])
    return;
  next_visit_stamp();
  for (int r = cell_row(box[2]); r <= cell_row(box[5]); r++)
    for (int c = cell_col(box[0]); c <= cell_col(box[3]); c++)
      for (NavArea *a : g().cells[c + r * g().cols])
      {
        // The visit stamp lists an area spanning several cells once; its vertical range takes the
        // smaller and larger of y0 and y1.
        if (a->enumStamp == enum_stamp)
          continue;
        a->enumStamp = enum_stamp;
        float lo = fminf(a->y0, a->y1), hi = fmaxf(a->y0, a->y1);
        if (box[0] > a->x1 || a->x0 > box[3] || hi < box[1] || lo > box[4] || box[2] > a->z1 || a->z0 > box[5])
          continue;
        out.push_back(a);
      }
}
