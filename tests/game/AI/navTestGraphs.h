#pragma once
// Small navigation graphs the AI tests walk over.
#include <qbldWriter.h>

// A yard (x -10..10, z 0..20) with a strip north of it (z 20..22) and a door 2 m wide in its east
// side (x 10..12, z 9..11), as the level writer cuts a yard with a door: the yard's centre lies
// far off the way from the strip to the door.
inline NavGraphRec nav_yard_with_a_door()
{
  NavGraphRec g;
  auto area = [&](uint32_t id, float x0, float z0, float x1, float z1) {
    NavAreaRec a;
    a.id = id, a.x0 = x0, a.z0 = z0, a.x1 = x1, a.z1 = z1;
    g.areas.push_back(a);
  };
  area(1, -10, 20, 10, 22); // the strip
  area(2, -10, 0, 10, 20);  // the yard
  area(3, 10, 9, 12, 11);   // the door
  g.areas[0].nb[0] = {2};
  g.areas[1].nb[2] = {1};
  g.areas[1].nb[1] = {3};
  g.areas[2].nb[3] = {2};
  return g;
}
