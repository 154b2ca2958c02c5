// Particle machinery shared by the effect classes.
#include <fx/ost_effectParams.h>
#include <math.h>

void make_rotated_quad_axes(const Point3 &a, const Point3 &b, FxParticle &rec, float size, float angle)
{
  float c = cosf(angle) * size, s = sinf(angle) * size;
  rec.right = Point3(b.x * c + a.x * s, b.y * c + a.y * s, b.z * c + a.z * s);
  rec.up = Point3(b.x * s - a.x * c, b.y * s - a.y * c, b.z * s - a.z * c);
}
