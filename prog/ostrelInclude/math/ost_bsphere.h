#pragma once
#include <math/ost_point3.h>

// Bounding sphere: centre, radius and squared radius; both radii -1 when empty.
struct BSphere3
{
  Point3 c = Point3(0.f, 0.f, 0.f);
  float r = -1.f;
  float r2 = -1.f;

  BSphere3() = default;
  BSphere3(const Point3 &centre, float radius) : c(centre), r(radius), r2(radius * radius) {}

  bool isempty() const { return r < 0.f; }
};
