#pragma once
#include <math/ost_point3.h>

// Box of a lower (lim[0]) and an upper (lim[1]) corner.
struct BBox3
{
  Point3 lim[2];

  // Lower corner FLT_MAX, upper corner -FLT_MAX: any point added makes it valid.
  void setEmpty();
  bool isempty() const { return lim[0].x > lim[1].x; }
};
