/*
 * Keeps six normalized clip planes derived from a view-projection matrix and tests spheres, boxes
 * and moving spheres against them. construct fills camPlanes, the per-plane sign masks,
 * per-component copies padded to eight, and the eight corner points. The tests shown read only
 * camPlanes and signMasks. They answer INSIDE, INTERSECT or OUTSIDE, and a point counts as inside
 * a plane when its signed distance is non-negative.
 */
#include <math/ost_frustum.h>
#include <math/ost_intersect.h>
#include "vecOps.h"
#include <float.h>
#include <math.h>
#include <string.h>

using namespace vec;

Frustum::Frustum()
{
  memset(camPlanes, 0, sizeof(camPlanes));
  memset(signMasks, 0, sizeof(signMasks));
  memset(points, 0, sizeof(points));
  memset(planeX, 0, sizeof(planeX));
  memset(planeY, 0, sizeof(planeY));
  memset(planeZ, 0, sizeof(planeZ));
  memset(planeW, 0, sizeof(planeW));
  memset(negX, 0, sizeof(negX));
  memset(negY, 0, sizeof(negY));
  memset(negZ, 0, sizeof(negZ));
}

void Frustum::construct(const TMatrix4 &vp)
{
  auto col = [&](int j) { return Point4(vp.m[0][j], vp.m[1][j], vp.m[2][j], vp.m[3][j]); };
  Point4 c0 = col(0), c1 = col(1), c2 = col(2), c3 = col(3);
  auto diff = [](const Point4 &a, const Point4 &b) { return Point4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); };
  auto sum = [](const Point4 &a, const Point4 &b) { return Point4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); };

  // The planes combine the matrix columns as clip w - x, w + x, w - y, w + y, w - z and z alone,
  // so points with clip z below 0 lie outside plane 5.
  Point4 raw[6] = {diff(c3, c0), sum(c3, c0), diff(c3, c1), sum(c3, c1), diff(c3, c2), c2};
  for (int i = 6; i < 8; i++)
  {
    planeX[i] = planeY[i] = planeZ[i] = planeW[i] = 0.f;
    negX[i] = negY[i] = negZ[i] = 0;
  }
  for (int i = 0; i < 6; i++)
  {
    const Point4 &p = raw[i];
    // A bit is set where the normal component is negative, so box tests take the minimum on that
    // axis for the corner farthest along the normal.
    signMasks[i] = uint8_t((p.x < 0.f ? 1 : 0) | (p.y < 0.f ? 2 : 0) | (p.z < 0.f ? 4 : 0));
    float len = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z);
    float k = len > 0.f ? 1.f / len : 0.f;
    camPlanes[i] = Point4(p.x * k, p.y * k, p.z * k, p.w * k);
    planeX[i] = camPlanes[i].x;
    planeY[i] = camPlanes[i].y;
    planeZ[i] = camPlanes[i].z;
    planeW[i] = camPlanes[i].w;
    negX[i] = (signMasks[i] & 1) ? ~0u : 0u;
    negY[i] = (signMasks[i] & 2) ? ~0u : 0u;
    negZ[i] = (signMasks[i] & 4) ? ~0u : 0u;
  }

  // Corner i uses bit 1 to choose between planes 2 and 3, bit 2 between planes 1 and 0, and bit 0
  // between planes 5 and 4; if the planes do not meet in one point, the corner is left at the
  // origin.
  for (int i = 0; i < 8; i++)
    if (!intersect_three_planes(camPlanes[(i & 2) ? 3 : 2], camPlanes[(i & 4) ? 0 : 1], camPlanes[(i & 1) ? 4 : 5],
          points[i]))
      points[i] = Point3(0.f, 0.f, 0.f);
}

int Frustum::testSphere(const Point3 &c, float r) const
{
  int res = INSIDE;
  for (int i = 0; i < 6; i++)
  {
    float d = plane_dist(camPlanes[i], c);
    if (d < -r)
      return OUTSIDE;
    if (d < r)
      res = INTERSECT;
  }
  return res;
}

// Distances of the box corner farthest along the plane's normal and of the opposite one.
static inline void box_plane_dists(const Point4 &p, uint8_t mask, const Point3 &mn, const Point3 &mx, float &far_d,
  float &near_d)
{
  Point3 f((mask & 1) ? mn.x : mx.x, (mask & 2) ? mn.y : mx.y, (mask & 4) ? mn.z : mx.z);
  Point3 n((mask & 1) ? mx.x : mn.x, (mask & 2) ? mx.y : mn.y, (mask & 4) ? mx.z : mn.z);
  far_d = plane_dist(p, f);
  near_d = plane_dist(p, n);
}

int Frustum::testBox(const Point3 &bmin, const Point3 &bmax) const
{
  int res = INSIDE;
  for (int i = 0; i < 6; i++)
  {
    float far_d, near_d;
    box_plane_dists(camPlanes[i], signMasks[i], bmin, bmax, far_d, near_d);
    if (far_d < 0.f)
      return OUTSIDE;
    if (near_d < 0.f)
      res = INTERSECT;
  }
  return res;
}

int Frustum::testBoxMasked(const BBox3 &box, int &last_plane, unsigned plane_mask, unsigned &out_mask) const
{
  out_mask = 0;
  int res = INSIDE;
  // The plane that rejected the previous box is tried first and the others follow in order. A
  // rejection writes its index back into last_plane, and planes cleared in plane_mask are skipped
  // entirely.
  int first = (last_plane >= 0 && last_plane < 6 && (plane_mask & (1u << last_plane))) ? last_plane : -1;
  for (int k = -1; k < 6; k++)
  {
    int i = k < 0 ? first : k;
    if (i < 0 || (k >= 0 && i == first) || !(plane_mask & (1u << i)))
      continue;
    float far_d, near_d;
    box_plane_dists(camPlanes[i], signMasks[i], box.lim[0], box.lim[1], far_d, near_d);
    if (far_d < 0.f)
    {
      last_plane = i;
      return OUTSIDE;
    }
    if (near_d < 0.f)
    {
      out_mask |= 1u << i;
      res = INTERSECT;
    }
  }
  return res;
}

int Frustum::testSphereMasked(const Point3 &c, float r, int last_plane, unsigned &out_mask) const
{
  out_mask = 0;
  int res = INSIDE;
  // Unlike the box version, this one only reads last_plane and has no plane mask, so every plane
  // is tested.
  int first = (last_plane >= 0 && last_plane < 6) ? last_plane : -1;
  for (int k = -1; k < 6; k++)
  {
    int i = k < 0 ? first : k;
    if (i < 0 || (k >= 0 && i == first))
      continue;
    float d = plane_dist(camPlanes[i], c);
    if (d < -r)
      return OUTSIDE;
    if (d < r)
    {
      out_mask |= 1u << i;
      res = INTERSECT;
    }
  }
  return res;
}

static bool swept_sphere_passes(const Frustum &f, const Point3 &at, float r)
{
  for (int i = 0; i < 6; i++)
    if (plane_dist(f.camPlanes[i], at) < -r)
      return false;
  return true;
}

bool sweep_sphere_hits_frustum(const Point3 &v, const Point3 &c, const Frustum &f, float r)
{
  // The start position is a candidate too: a sphere that already touches the frustum
  // hits it even when it does not move.
  float cand[1 + 6 * 2];
  int n = 0;
  cand[n++] = 0.f;
  for (int i = 0; i < 6; i++)
  {
    const Point4 &p = f.camPlanes[i];
    float nv = dot(normal(p), v);
    float d = plane_dist(p, c);
    if (fabsf(nv) >= FLT_MIN)
    {
      // t0 and t1 are the multiples of v at which the centre's distance reaches -r and +r.
      // Negative times are dropped and t has no upper bound, so candidate positions lie anywhere
      // forward of c along v.
      float t0 = (-r - d) / nv, t1 = (r - d) / nv;
      if (t0 >= 0.f)
        cand[n++] = t0;
      if (t1 >= 0.f)
        cand[n++] = t1;
    }
    else if (fabsf(d) <= r)
    {
      cand[n++] = 0.f;
      // A move parallel to a plane keeps its distance fixed; when the sphere overlaps that plane,
      // time 0 and a very large time are added.
      cand[n++] = 1e32f;
    }
  }
  // A candidate passes when its sphere, grown by 10%, is not wholly behind any plane; the margin
  // keeps a position at exactly -r from failing through rounding.
  float rr = r * 1.1f;
  for (int i = 0; i < n; i++)
    if (swept_sphere_passes(f, add(c, mul(v, cand[i])), rr))
      return true;
  return false;
}
