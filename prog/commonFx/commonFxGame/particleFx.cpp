// Particle machinery shared by the effect classes.
#include <fx/ost_effectParams.h>
#include <3d/ost_drv3d.h>
#include <math.h>
#include <stdint.h>

uint64_t fx_pool_slots_visited = 0;

// right = b·cos + a·sin and up = b·sin − a·cos, both scaled by size. At angle 0, right is b·size
// and up is −a·size.
void make_rotated_quad_axes(const Point3 &a, const Point3 &b, FxParticle &rec, float size, float angle)
{
  float c = cosf(angle) * size, s = sinf(angle) * size;
  rec.right = Point3(b.x * c + a.x * s, b.y * c + a.y * s, b.z * c + a.z * s);
  rec.up = Point3(b.x * s - a.x * c, b.y * s - a.y * c, b.z * s - a.z * c);
}

// m2 gets column 2 of the combined transform, one entry per row.
void fx_clip_depth_column(float m2[4])
{
  TMatrix4 m;
  get_combined_tm(m);
  for (int r = 0; r < 4; r++)
    m2[r] = m.m[r][2];
}

void fx_render_quads(FxParticle *quads, int n, Tab<int> &sort_order, bool sorted, int shader, TextureId tex)
{
  // The order is reset to 0..n−1 only when its size differs from n; a same-size order from an
  // earlier call is passed on as it is.
  if (sorted && sort_order.size() != n)
  {
    sort_order.resizeExact(n);
    for (int i = 0; i < n; i++)
      sort_order[i] = i;
  }
  if (shader >= 0 && shader <= 3)
    FxInterface::setShader(shader);
  FxInterface::setTexture(tex, 0);
  if (n > 0)
    FxInterface::renderParticles(quads, n, sorted ? sort_order.data : nullptr);
}

// w is v with its part toward the camera removed, and n = w/√|w| has squared length |w|. Each
// axis's part along w therefore grows by the factor 1 + |w|: with |w| of 4, a part of 1 becomes 5.
void fx_stretch_quad(FxParticle &q, const Point3 &v, const Point3 &cam_pos)
{
  const Point3 &p = q.pos;
  Point3 e(cam_pos.x - p.x, cam_pos.y - p.y, cam_pos.z - p.z);
  float el = sqrtf(e.x * e.x + e.y * e.y + e.z * e.z);
  float ie = el > 0 ? 1 / el : 0.f;
  e = el > 0 ? Point3(e.x * ie, e.y * ie, e.z * ie) : Point3(0, 0, 0);
  float ve = v.x * e.x + v.y * e.y + v.z * e.z;
  Point3 w(v.x - e.x * ve, v.y - e.y * ve, v.z - e.z * ve);
  float L = sqrtf(w.x * w.x + w.y * w.y + w.z * w.z);
  if (L == 0)
    return;
  float k = 1 / sqrtf(L);
  Point3 n(w.x * k, w.y * k, w.z * k);
  for (Point3 *a : {&q.right, &q.up})
  {
    float d = a->x * n.x + a->y * n.y + a->z * n.z;
    *a = Point3(a->x + n.x * d, a->y + n.y * d, a->z + n.z * d);
  }
}

int64_t fx_atlas_frame(float x, int64_t frame_count)
{
  if (frame_count <= 1)
    return 0;
  // x·count − 0.5 is rounded to nearest, which is about the floor. x of 0.6 with 4 frames gives
  // 1.9, so frame 2. x of −0.1 gives −0.9, which rounds to −1 and wraps to 3.
  double f = nearbyint(double(x * float(double(frame_count))) - 0.5);
  if (!(f > -9e18 && f < 9e18)) // NaN and huge values take frame 0
    return 0;
  int64_t fi = int64_t(f) % frame_count;
  return fi < 0 ? fi + frame_count : fi;
}

Point3 fx_tm_inverse_dir(const TMatrix &T, const Point3 &v)
{
  // Solves by Cramer's rule with the columns a, b and c: the inverse's rows are b×c, c×a and a×b,
  // each over det. A near-singular matrix gives v back, and translation plays no part.
  Point3 a = T.getcol(0), b = T.getcol(1), c = T.getcol(2);
  auto cross = [](const Point3 &x, const Point3 &y) {
    return Point3(x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x);
  };
  auto dot = [](const Point3 &x, const Point3 &y) { return x.x * y.x + x.y * y.y + x.z * y.z; };
  Point3 bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
  float det = dot(a, bc);
  if (!(fabsf(det) > 1e-20f))
    return v;
  return Point3(dot(v, bc) / det, dot(v, ca) / det, dot(v, ab) / det);
}
