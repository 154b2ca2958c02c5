// A uniform grid over the registered bodies' boxes, used during a step. A body whose box reaches
// other cells than it was entered in is entered again (its old cells keep a stale entry, which
// the exact test drops), so box queries test only the bodies of the cells they touch, in registry
// order from the last to the first, and answer exactly what the linear walk over the registry
// answers. The grid is kept from step to step: a step enters again only the bodies that moved to
// other cells (sleepers cost nothing), and builds it anew when the registry changed or stale
// entries pile up. A change of the registry drops the grid for the rest of the step.
#include <physics/ost_physSolver.h>
#include <algorithm>
#include <memory/ost_mem.h>
#include <math.h>

namespace
{
struct CellEntry
{
  int body, next;
};

// The cells a body was entered in; x0 > x1: none.
struct CellRange
{
  int x0 = 1, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
  bool big = false; // on the always-tested list
  bool operator==(const CellRange &o) const
  {
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1 && z0 == o.z0 && z1 == o.z1;
  }
};

struct BoxGrid
{
  float inv = 1;
  Tab<int> buckets{container_allocator}; // heads of entry lists, -1 empty
  Tab<uint64_t> keys{container_allocator};
  Tab<CellEntry> entries{container_allocator};
  Tab<int> big{container_allocator}; // bodies spanning too many cells, always tested
  Tab<int> seen{container_allocator}; // per registry index: query stamp
  Tab<int> candidates{container_allocator};
  Tab<CellRange> ranges{container_allocator}; // per registry index
  int stamp = 0;
  int used = 0; // buckets holding a cell
  int live = 0; // entries at the cells their bodies are entered in now
  bool built = false; // for the current registry
};

BoxGrid grid;
const int MAX_CELLS_PER_BODY = 8;

uint64_t cell_key(int x, int y, int z)
{
  return (uint64_t(uint32_t(x) & 0x1FFFFF) << 42) | (uint64_t(uint32_t(y) & 0x1FFFFF) << 21) | uint64_t(uint32_t(z) & 0x1FFFFF);
}

int bucket_of(uint64_t key, bool insert)
{
  int mask = grid.buckets.size() - 1;
  uint64_t h = key * 0x9E3779B97F4A7C15ull;
  for (int i = int(h >> 40) & mask;; i = (i + 1) & mask)
  {
    if (grid.buckets[i] < 0 && grid.keys[i] == ~0ull)
    {
      if (!insert)
        return -1;
      grid.keys[i] = key;
      grid.used++;
      return i;
    }
    if (grid.keys[i] == key)
      return i;
  }
}

// Far-off coordinates share the outermost cells (the exact test sorts them out).
int cell_of(float v)
{
  float c = floorf(v * grid.inv);
  return int(c > 1e6f ? 1e6f : c > -1e6f ? c : -1e6f);
}

bool overlaps(const PhysShape *s, const Point3 &lo, const Point3 &hi)
{
  return !(s->boundsMin.x > hi.x || s->boundsMax.x < lo.x || s->boundsMin.y > hi.y || s->boundsMax.y < lo.y ||
           s->boundsMin.z > hi.z || s->boundsMax.z < lo.z);
}

void build_grid();

// Enters body i where its box is now, unless it is there already.
void insert_body(int i)
{
  const PhysShape *s = physModule.bodies[i]->shape;
  if (!s || !s->boundsValid())
    return;
  CellRange r;
  r.x0 = cell_of(s->boundsMin.x), r.x1 = cell_of(s->boundsMax.x), r.y0 = cell_of(s->boundsMin.y), r.y1 = cell_of(s->boundsMax.y),
  r.z0 = cell_of(s->boundsMin.z), r.z1 = cell_of(s->boundsMax.z);
  CellRange &was = grid.ranges[i];
  if (was == r)
    return;
  int x0 = r.x0, x1 = r.x1, y0 = r.y0, y1 = r.y1, z0 = r.z0, z1 = r.z1;
  // the cells of a range that has entries (none when empty or on the always-tested list)
  auto cells = [](const CellRange &c) {
    int64_t k = c.x0 > c.x1 ? 0 : int64_t(c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1) * (c.z1 - c.z0 + 1);
    return int(k > MAX_CELLS_PER_BODY ? 0 : k);
  };
  if (int64_t(x1 - x0 + 1) * (y1 - y0 + 1) * (z1 - z0 + 1) > MAX_CELLS_PER_BODY)
  {
    grid.live -= cells(was);
    if (!was.big)
      grid.big.push_back(i, 16);
    r.big = true;
    was = r;
    return;
  }
  if (grid.used * 2 > grid.buckets.size())
  {
    build_grid(); // everything again at the current boxes, in a larger table
    return;
  }
  r.big = was.big;
  grid.live += cells(r) - cells(was);
  was = r;
  for (int x = x0; x <= x1; x++)
    for (int y = y0; y <= y1; y++)
      for (int z = z0; z <= z1; z++)
      {
        int b = bucket_of(cell_key(x, y, z), true);
        int e = grid.entries.push_back(CellEntry{i, grid.buckets[b]}, 1024);
        grid.buckets[b] = e;
      }
}

int grid_query(const Point3 &lo, const Point3 &hi, int capacity, PhysBody **out, int mask)
{
  Tab<PhysBody *> &bodies = physModule.bodies;
  auto passes = [&](const PhysBody *b) {
    return (b->collisionMask & mask) && b->shape && b->shape->boundsValid() && overlaps(b->shape, lo, hi);
  };
  int x0 = cell_of(lo.x), x1 = cell_of(hi.x), y0 = cell_of(lo.y), y1 = cell_of(hi.y), z0 = cell_of(lo.z), z1 = cell_of(hi.z);
  int count = 0;
  if (int64_t(x1 - x0 + 1) * (y1 - y0 + 1) * (z1 - z0 + 1) > int64_t(bodies.size()) * MAX_CELLS_PER_BODY)
  {
    // larger than walking everything
    for (int i = bodies.size() - 1; i >= 0 && count < capacity; i--)
      if (passes(bodies[i]))
        out[count++] = bodies[i];
    return count;
  }
  // The bodies that pass, each once, then put in registry order from the last.
  grid.stamp++;
  grid.candidates.clear();
  auto take = [&](int i) {
    if (grid.seen[i] != grid.stamp)
    {
      grid.seen[i] = grid.stamp;
      if (passes(bodies[i]))
        grid.candidates.push_back(i, 256);
    }
  };
  for (int i : grid.big)
    take(i);
  for (int x = x0; x <= x1; x++)
    for (int y = y0; y <= y1; y++)
      for (int z = z0; z <= z1; z++)
      {
        int b = bucket_of(cell_key(x, y, z), false);
        for (int e = b < 0 ? -1 : grid.buckets[b]; e >= 0; e = grid.entries[e].next)
          take(grid.entries[e].body);
      }
  std::sort(grid.candidates.data, grid.candidates.data + grid.candidates.size(), [](int a, int b) { return a > b; });
  for (int k = 0; k < grid.candidates.size() && count < capacity; k++)
    out[count++] = bodies[grid.candidates[k]];
  return count;
}
} // namespace

int (*physBoxQueryAccel)(const Point3 &bmin, const Point3 &bmax, int capacity, PhysBody **out, int mask) = nullptr;

namespace
{
// Every body entered anew, in a table sized for the registry.
void build_grid()
{
  physBoxQueryAccel = nullptr;
  grid.built = false;
  Tab<PhysBody *> &bodies = physModule.bodies;
  int n = bodies.size();
  // Cell size: twice the median box extent of the bodies.
  Tab<float> extents(container_allocator);
  for (PhysBody *b : bodies)
    if (b->shape && b->shape->boundsValid())
    {
      const PhysShape *s = b->shape;
      extents.push_back(fmaxf(s->boundsMax.x - s->boundsMin.x, fmaxf(s->boundsMax.y - s->boundsMin.y, s->boundsMax.z - s->boundsMin.z)), 256);
    }
  if (!extents.size())
    return;
  std::nth_element(extents.data, extents.data + extents.size() / 2, extents.data + extents.size());
  float cell = extents[extents.size() / 2] * 2.f;
  if (!(cell > 1e-3f) || !isfinite(cell))
    return;
  grid.inv = 1.f / cell;

  int nb = 64;
  while (nb < n * MAX_CELLS_PER_BODY * 2 || nb < grid.used * 4)
    nb *= 2;
  grid.used = 0;
  grid.buckets.resize(nb);
  grid.keys.resize(nb);
  for (int i = 0; i < nb; i++)
    grid.buckets[i] = -1, grid.keys[i] = ~0ull;
  grid.entries.clear();
  grid.live = 0;
  grid.big.clear();
  grid.seen.resize(n);
  grid.ranges.resize(n);
  for (int i = 0; i < n; i++)
    grid.seen[i] = 0, grid.ranges[i] = CellRange();
  grid.stamp = 0;
  grid.built = true;

  for (int i = 0; i < n && grid.built; i++)
  {
    bodies[i]->queryIndex = i;
    insert_body(i);
  }
  if (grid.built)
    physBoxQueryAccel = grid_query;
}
} // namespace

void physBuildBoxGrid()
{
  Tab<PhysBody *> &bodies = physModule.bodies;
  int n = bodies.size();
  // Kept while the registry stands and stale entries stay under a third of all (queries walk them).
  if (!grid.built || grid.ranges.size() != n || grid.entries.size() > grid.live + grid.live / 2 + 64)
  {
    build_grid();
    return;
  }
  for (int i = 0; i < n && grid.built; i++)
    insert_body(i);
  physBoxQueryAccel = grid.built ? grid_query : nullptr;
}

void physDropBoxGrid() { physBoxQueryAccel = nullptr; }

void physForgetBoxGrid()
{
  physBoxQueryAccel = nullptr;
  grid.built = false;
}

void physBoxGridMoved(PhysBody *b)
{
  int i = b->queryIndex;
  if (i >= 0 && i < physModule.bodies.size() && physModule.bodies[i] == b && grid.built)
    insert_body(i);
  else
    physForgetBoxGrid();
}
