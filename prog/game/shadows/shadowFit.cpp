// The light-space fit of a shadow map: the records seen by the view (or throwing a shadow into
// it), then an orthographic or a perspective-warped light projection around them.
#include "shadows.h"
#include <math/ost_frustum.h>
#include <float.h>
#include <math.h>
#include <string.h>

// Shared by the gather, the fit and the renderer: shadow_fit_gather fills the caster and receiver
// boxes and visibleCasters, which the fit functions and draw_blobs then read.
ShadowFitContext shadow_fit_context;

namespace
{
Point3 normalised(const Point3 &v)
{
  float l = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 ? Point3(v.x / l, v.y / l, v.z / l) : Point3(0, 0, 0);
}
Point3 cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
Point3 neg(const Point3 &a) { return Point3(-a.x, -a.y, -a.z); }

void empty_box(BBox3 &b)
{
  b.lim[0] = Point3(FLT_MAX, FLT_MAX, FLT_MAX);
  b.lim[1] = Point3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}
// False for a box as empty_box leaves it, because its minimum is above its maximum; widening it by
// any point makes it valid.
bool valid(const BBox3 &b) { return b.lim[0].x <= b.lim[1].x && b.lim[0].y <= b.lim[1].y && b.lim[0].z <= b.lim[1].z; }
void widen(BBox3 &b, const Point3 &p)
{
  for (int i = 0; i < 3; i++)
  {
    b.lim[0][i] = fminf(b.lim[0][i], p[i]);
    b.lim[1][i] = fmaxf(b.lim[1][i], p[i]);
  }
}
void widen(BBox3 &b, const BBox3 &o)
{
  for (int i = 0; i < 3; i++)
  {
    b.lim[0][i] = fminf(b.lim[0][i], o.lim[0][i]);
    b.lim[1][i] = fmaxf(b.lim[1][i], o.lim[1][i]);
  }
}

// The frustum of the last gather, kept for the fit that follows it.
struct FrustumCache
{
  TMatrix4 vp;
  Frustum frustum;
  bool valid = false;
};
FrustumCache frustum_cache;

// Rebuilt only when view x projection differs byte for byte from the cached matrix, so a gather
// and the projection fit that follows it share one construction.
const Frustum &frustum_of(const ShadowFitContext &ctx)
{
  TMatrix4 vp;
  matrix44_mul(ctx.viewTm, ctx.projTm, vp);
  FrustumCache &c = frustum_cache;
  if (!c.valid || memcmp(&vp, &c.vp, sizeof(vp)) != 0)
  {
    c.vp = vp;
    c.frustum.construct(vp);
    c.valid = true;
  }
  return c.frustum;
}
// Bit 0 picks x, bit 1 picks y and bit 2 picks z, each from the minimum (0) or the maximum (1);
// corner 5 is (max x, min y, max z).
Point3 corner(const BBox3 &b, int i) { return Point3(b.lim[i & 1].x, b.lim[(i >> 1) & 1].y, b.lim[(i >> 2) & 1].z); }

// (x, y, z, w) = (p, 1) x m.
void transform(const TMatrix4 &m, const Point3 &p, float out[4])
{
  for (int c = 0; c < 4; c++)
    out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
}

// Projected bounds of points: x / w, y / w and z / w (0 below minW).
void project_into(BBox3 &b, const TMatrix4 &x, const Point3 &p, float min_w)
{
  float v[4];
  transform(x, p, v);
  widen(b, Point3(v[0] / v[3], v[1] / v[3], v[3] >= min_w ? v[2] / v[3] : 0.f));
}

bool overlap_xy(const BBox3 &a, const BBox3 &b)
{
  return a.lim[0].x <= b.lim[1].x && b.lim[0].x <= a.lim[1].x && a.lim[0].y <= b.lim[1].y && b.lim[0].y <= a.lim[1].y;
}
bool overlap(const BBox3 &a, const BBox3 &b) { return overlap_xy(a, b) && a.lim[0].z <= b.lim[1].z && b.lim[0].z <= a.lim[1].z; }
// Works limit by limit; the result is a proper box only on the axes where a and b overlap.
BBox3 intersection(const BBox3 &a, const BBox3 &b)
{
  BBox3 r;
  for (int i = 0; i < 3; i++)
  {
    r.lim[0][i] = fmaxf(a.lim[0][i], b.lim[0][i]);
    r.lim[1][i] = fminf(a.lim[1][i], b.lim[1][i]);
  }
  return r;
}

// Fills row by row: element i goes to row i / 4, column i % 4, so the last four values form the
// translation row of the row-vector product in transform.
TMatrix4 rows(const float (&v)[16])
{
  TMatrix4 m;
  for (int i = 0; i < 16; i++)
    m.m[i / 4][i % 4] = v[i];
  return m;
}

// Light direction in view space: L x the view matrix's rotation.
Point3 view_light(const ShadowFitContext &ctx)
{
  const Point3 &l = ctx.lightDir;
  Point3 r;
  for (int c = 0; c < 3; c++)
    r[c] = l.x * ctx.viewTm.m[0][c] + l.y * ctx.viewTm.m[1][c] + l.z * ctx.viewTm.m[2][c];
  return r;
}

// Scales depthBiasUnit by the fitted depth range: a range zf - zn of 0.5 doubles it.
void finish_fit(ShadowFitContext &ctx, const TMatrix4 &w)
{
  float zn, zf;
  shadow_fit_projection(ctx, w, ctx.result, zn, zf);
  ctx.depthBiasScale = ctx.depthBiasUnit / (zf - zn);
}
} // namespace

// s = sqrt(|height / radius| x 0.7) and r = sqrt(64 - s^2); the box is a cube of half side r x
// radius. Example: radius 0.5 and height 1 give s^2 = 1.4, r ≈ 7.91 and a half side of about 3.95.
// A radius that is not positive, or a |height| of about 91.4 radii or more, yields no record.
bool make_sphere_shadow_record(ShadowRecord &out, const Point3 &point, float radius, float height, float strength)
{
  if (!(radius > 0))
    return false;
  float s = sqrtf(fabsf(height / radius * 0.7f));
  float t = 64.f - s * s;
  if (!(t > 0))
    return false;
  float r = sqrtf(t), half = r * radius;
  out.box.lim[0] = Point3(point.x - half, point.y - half, point.z - half);
  out.box.lim[1] = Point3(point.x + half, point.y + half, point.z + half);
  out.centre = point;
  out.radius = half;
  out.blobSide = r;
  out.blobHeight = s;
  out.blobStrength = strength;
  // Casts only: the record is not a receiver and has no object to render.
  out.flags = SHADOW_CASTS;
  out.object = nullptr;
  return true;
}

// A caster is kept when its box meets the view or when sweep_sphere_hits_frustum accepts its
// sphere swept along the negated light direction; receivers count only when seen. The given box
// joins the receivers, so an empty list still gives a receiver area. visibleCasters holds pointers
// into records, so records must outlive its use.
void shadow_fit_gather(const BBox3 &box, const ShadowRecord *records, int count, ShadowFitContext &ctx)
{
  const Frustum &f = frustum_of(ctx);
  BBox3 casters, receivers;
  empty_box(casters);
  empty_box(receivers);
  ctx.casterBoxes.clear();
  ctx.receiverBoxes.clear();
  ctx.visibleCasters.resize(count > 0 ? count : 0, 128); // trimmed below
  const ShadowRecord **visible = ctx.visibleCasters.data;
  int seenCount = 0;
  const Point3 sweep = neg(ctx.lightDir);
  for (int i = 0; i < count; i++)
  {
    const ShadowRecord &r = records[i];
    bool seen = f.testBox(r.box.lim[0], r.box.lim[1]) != Frustum::OUTSIDE;
    bool casts = (r.flags & SHADOW_CASTS) != 0;
    if (casts && (seen || sweep_sphere_hits_frustum(sweep, r.centre, f, r.radius)))
    {
      // A caster with an invalid box is still listed for drawing but adds nothing to the caster
      // bounds.
      if (valid(r.box))
        widen(casters, r.box);
      visible[seenCount++] = &r;
    }
    if (seen && (r.flags & SHADOW_RECEIVES) && valid(r.box))
      widen(receivers, r.box);
  }
  ctx.visibleCasters.resize(seenCount);
  if (valid(box))
    widen(receivers, box);
  // Each gather leaves exactly one box in each list, and the fit reads index 0.
  ctx.casterBoxes.push_back(casters);
  ctx.receiverBoxes.push_back(receivers);
}

void make_look_along_matrix(const Point3 &v, TMatrix4 &out)
{
  Point3 z = normalised(v);
  Point3 up = fabsf(v.y) > 0.99f ? Point3(0, 0, 1) : Point3(0, 1, 0);
  Point3 x = normalised(cross(up, z));
  Point3 y = cross(z, x);
  out = rows({x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, 0, 0, 0, 1});
}

// Projects the view corners and the receiver and caster bounds through viewTm x w. The x,y
// rectangle is where the seen receivers meet the casters, also cut to the view where it overlaps.
// Depth runs from the nearest caster to the far side of the seen receivers. The fit maps all of
// this to 0..1, and n then turns x and y into -1..1.
void shadow_fit_projection(const ShadowFitContext &ctx, const TMatrix4 &w, TMatrix4 &out, float &zn, float &zf)
{
  TMatrix4 x;
  matrix44_mul(ctx.viewTm, w, x);
  BBox3 c, r, v;
  empty_box(c);
  empty_box(r);
  empty_box(v);
  const BBox3 &cb = ctx.casterBoxes[0], &rb = ctx.receiverBoxes[0];
  for (int i = 0; i < 8; i++)
  {
    if (valid(cb))
      project_into(c, x, corner(cb, i), ctx.minW);
    if (valid(rb))
      project_into(r, x, corner(rb, i), ctx.minW);
  }
  const Frustum &f = frustum_of(ctx);
  for (const Point3 &p : f.points)
    project_into(v, x, p, ctx.minW);

  BBox3 e;
  // The part of the receivers inside the view; it is empty when either box is empty or the two do
  // not meet.
  if (valid(v) && valid(r) && overlap(v, r))
    e = intersection(v, r);
  else
    empty_box(e);
  BBox3 rect = e;
  // When the casters miss e in x and y, rect stays e.
  if (overlap_xy(e, c))
  {
    rect = intersection(e, c);
    if (overlap_xy(rect, v))
      rect = intersection(rect, v);
  }
  zn = c.lim[0].z;
  zf = e.lim[1].z;
  float x0 = rect.lim[0].x, x1 = rect.lim[1].x, y0 = rect.lim[0].y, y1 = rect.lim[1].y;
  // Example: x0 = -2 and x1 = 2 give a scale of 0.25 and an offset of 0.5, mapping -2..2 to 0..1,
  // which n then maps to -1..1.
  TMatrix4 fit = rows({1 / (x1 - x0), 0, 0, 0, 0, 1 / (y1 - y0), 0, 0, 0, 0, 1 / (zf - zn), 0, -x0 / (x1 - x0),
    -y0 / (y1 - y0), -zn / (zf - zn), 1});
  const TMatrix4 n = rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1});
  TMatrix4 xf;
  matrix44_mul(x, fit, xf);
  matrix44_mul(xf, n, out);
}

void shadow_fit_ortho(ShadowFitContext &ctx)
{
  TMatrix4 w;
  // The light is carried into view space first, because shadow_fit_projection multiplies viewTm by
  // w itself.
  make_look_along_matrix(neg(view_light(ctx)), w);
  finish_fit(ctx, w);
}

// a and b are the view-z parts of the light basis x and y, so h is the sine of the angle between
// the light and the view's z axis. Only above 0.22 (about 12.7 degrees off that axis, either way)
// is a warp built; otherwise p stays identity and the fit is orthographic.
void shadow_fit_perspective(ShadowFitContext &ctx)
{
  TMatrix4 m;
  make_look_along_matrix(neg(view_light(ctx)), m);
  float a = m.m[2][0], b = m.m[2][1];
  float h = sqrtf(a * a + b * b);
  TMatrix4 p;
  p.identity();
  if (h > 0.22f)
  {
    float u = a / h, v = b / h;
    TMatrix4 vm;
    matrix44_mul(ctx.viewTm, m, vm);
    // The smallest g = u x' + v y' over a box's corners, at most 1.
    auto least = [&](const BBox3 &box) {
      float g = 1.f;
      if (valid(box))
        for (int i = 0; i < 8; i++)
        {
          float t[4];
          transform(vm, corner(box, i), t);
          g = fminf(g, u * t[0] + v * t[1]);
        }
      return g;
    };
    float gc = least(ctx.casterBoxes[0]), gr = least(ctx.receiverBoxes[0]);
    // u a + v b equals h, so k = warpStrength x 0.05 / h; for example, warpStrength 2 and h 0.5
    // give 0.2. k is capped at d only when d is positive.
    float k = ctx.warpStrength * 0.05f / (u * a + v * b);
    float d = (ctx.minW - 1.f) / fmaxf(gc, gr);
    if (d > 0 && k > d)
      k = d;
    TMatrix4 w = rows({1, 0, 0, k * u, 0, 1, 0, k * v, 0, 0, 1, 0, 0, 0, 0, 1});
    // r turns the basis so that its x axis points along (u, v), and w then adds k times that
    // coordinate to w: a point with g = -2 and k = 0.2 gets w = 0.6.
    TMatrix4 r = rows({u, v, 0, 0, v, -u, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    matrix44_mul(w, r, p);
  }
  TMatrix4 mp;
  matrix44_mul(m, p, mp);
  finish_fit(ctx, mp);
}

// Mode 1 warps and mode 2 is orthographic. Any other mode fits nothing, and out receives whatever
// result the previous fit left.
void shadow_fit_compute(const BBox3 &box, const ShadowRecord *records, int count, ShadowFitContext &ctx,
  TMatrix4 &out)
{
  shadow_fit_gather(box, records, count, ctx);
  if (ctx.mode == 1)
    shadow_fit_perspective(ctx);
  else if (ctx.mode == 2)
    shadow_fit_ortho(ctx);
  out = ctx.result;
}
