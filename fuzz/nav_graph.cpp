// Navigation data of level chunk "\0NAV" (after the name and the ignored word) loaded into the
// graph; on success the areas are queried, paths searched, a box enumerated, and an area split and
// merged back.
#include "fuzzCommon.h"
#include <AI/navGraph.h>

static volatile float sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Large enough for a level's graph of some ten thousand areas.
  if (size > 1 << 20)
    return 0;
  nav_graph_acquire();
  int rc = -1;
  fuzz_guard([&] { rc = nav_graph_load_data(data, int(size)); });
  if (rc == NAV_LOAD_OK)
  {
    const Point3 points[] = {{0, 0, 0}, {5, 0, 5}, {-3, 2, 7}, {25, 1, 5}, {12, -1, 30}};
    Tab<Point3> path;
    for (const Point3 &a : points)
    {
      if (NavArea *area = nav_nearest_area(a))
        sink = area->getHeight(a.x, a.z);
      for (const Point3 &b : points)
        if (nav_find_path(path, a, b))
          sink = path[0].x;
    }
    Tab<NavArea *> areas;
    const float box[6] = {-20, -20, -20, 40, 40, 40};
    nav_enum_areas(areas, box);
    if (nav_areas().size())
    {
      NavArea *a = nav_areas()[0];
      INavArea *lo = nullptr, *hi = nullptr;
      if (a->split(true, (a->z0 + a->z1) * 0.5f, &lo, &hi))
        static_cast<NavArea *>(lo)->merge(hi);
    }
  }
  nav_graph_release();
  return 0;
}
