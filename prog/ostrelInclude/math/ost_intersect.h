#pragma once
#include <math/ost_bsphere.h>
#include <math/ost_point3.h>
#include <math/ost_point4.h>

// True when the sphere's squared radius exceeds the squared distance from its centre to
// the triangle a, b, c.
bool sphere_hits_triangle(const Point3 &a, const Point3 &b, const Point3 &c, const BSphere3 &sphere);

// The point common to three planes (normal x, y, z and distance w; n·p + w = 0). False,
// leaving out alone, when the normals are dependent (a determinant that is zero, denormal,
// infinite or NaN).
bool intersect_three_planes(const Point4 &a, const Point4 &b, const Point4 &c, Point3 &out);
