// The level's occluders: the "OCCL" payload, the per-view choice of the 16 best and their plane
// sets, and the box and sphere tests against them.
#include <scene/ost_occluders.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <immintrin.h>
#include <math.h>
#include <string.h>

using namespace tmops;

// The one occluder set shared by loading, view preparation, the occlusion tests and the debug
// view; it is null until create_occluder_set or load_occluders runs.
OccluderSet *occluder_set = nullptr;

// Creates the set on the first call and returns the same one afterwards.
OccluderSet *create_occluder_set()
{
  if (!occluder_set)
    occluder_set = new OccluderSet;
  return occluder_set;
}

void destroy_occluder_set()
{
  delete occluder_set;
  occluder_set = nullptr;
}

// Frees the loaded shapes and infos and empties the per-view choice, so tests before the next
// prepareForView find no active occluders.
void OccluderSet::clear()
{
  delete[] shapes;
  delete[] infos;
  shapes = nullptr;
  infos = nullptr;
  shapeCount = infoCount = 0;
  selectedCount = activeCount = 0;
}

// Reads an int count followed by that many raw OccluderShape records, then as many OccluderInfo
// records, so the stream layout must match these structs byte for byte.
void load_occluders(IGenLoad &cb)
{
  OccluderSet &set = *create_occluder_set();
  int n = cb.readInt();
  // Earlier data is dropped before the count is checked, so a zero, negative or rejected count
  // leaves an empty set.
  set.clear();
  if (n <= 0)
    return;
  // The 64-bit product is checked against what is left of the block before anything is allocated,
  // so an oversized count raises instead of allocating.
  int64_t bytes = int64_t(n) * (sizeof(OccluderShape) + sizeof(OccluderInfo));
  if (bytes > cb.getBlockRest())
    OST_STREAM_RAISE(IGenLoad::LoadException("bad occluder count", cb.tell()));
  set.shapes = new OccluderShape[n];
  set.infos = new OccluderInfo[n];
  set.shapeCount = set.infoCount = n;
  cb.read(set.shapes, n * int(sizeof(OccluderShape)));
  cb.read(set.infos, n * int(sizeof(OccluderInfo)));
}

static Point3 xyz(const Point4 &p) { return Point3(p.x, p.y, p.z); }

// The plane holds cam, a and b, and swapping a and b flips its sign.
static Point4 plane_through_camera(const Point3 &a, const Point3 &b, const Point3 &cam)
{
  Point3 n = cross(sub(a, cam), sub(b, cam));
  return Point4(n.x, n.y, n.z, -dot(n, cam));
}

// Bits 0, 1 and 2 mark a negative x, y or z in the normal. The box tests use them to pick, per
// axis, the box limit that gives the smallest distance.
static void set_signs(OccluderPlaneSet &s)
{
  for (int i = 0; i < s.count; i++)
    s.signs[i] = uint8_t((s.planes[i].x < 0 ? 1 : 0) | (s.planes[i].y < 0 ? 2 : 0) | (s.planes[i].z < 0 ? 4 : 0));
}

bool make_quad_occluder_planes(const OccluderShape &shape, const Point3 &cam, OccluderPlaneSet &out)
{
  // The edges run 0–1–3–2 and back to 0, so corners 0 and 3 are opposite.
  static const uint8_t EDGES[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
  const Point3 *c = shape.quad.corners;
  const Point4 &pl = shape.quad.plane;
  float s = dot(xyz(pl), cam) + pl.w;
  // !(s == s) is true only for NaN.
  if (fabsf(s) <= 0.0001f || !(s == s))
    return false;
  out.planes[0] = pl;
  for (int e = 0; e < 4; e++)
    out.planes[1 + e] = plane_through_camera(c[EDGES[e][0]], c[EDGES[e][1]], cam);
  out.count = 5;
  // From the negative side nothing changes: with plane (0,0,1,0) and the camera at z = −5, s is −5
  // and points behind the quad have z > 0. From the positive side all five planes are negated
  // together, because the edge planes built through the camera also reverse with the side.
  if (s > 0.0001f)
    for (int i = 0; i < 5; i++)
      out.planes[i] = Point4(-out.planes[i].x, -out.planes[i].y, -out.planes[i].z, -out.planes[i].w);
  set_signs(out);
  return true;
}

// Per region of the camera around the box (x + 3y + 9z by side): three corners of the first
// plane, then the silhouette edges as seen from there. Region 13 (inside) is not used.
struct SilhouetteEntry
{
  // Corner indices of the face whose plane comes first; their order sets the plane's sign.
  uint8_t first[3];
  // Up to six silhouette edges, each a pair of corner indices passed to plane_through_camera in
  // that order.
  uint8_t edgeCount;
  uint8_t edges[6][2];
};

// Indexed by side_class per axis; the inside case reuses the entries of the six regions that face
// a box side straight on.
static const SilhouetteEntry SILHOUETTE[27] = {
  {{3, 6, 5}, 6, {{4, 5}, {5, 1}, {1, 3}, {3, 2}, {2, 6}, {6, 4}}},
  {{4, 5, 3}, 6, {{5, 1}, {1, 3}, {3, 2}, {2, 0}, {0, 4}, {4, 5}}},
  {{7, 2, 4}, 6, {{0, 4}, {4, 5}, {5, 7}, {7, 3}, {3, 2}, {2, 0}}},
  {{6, 4, 1}, 6, {{4, 0}, {0, 1}, {1, 3}, {3, 2}, {2, 6}, {6, 4}}},
  {{3, 2, 1}, 4, {{3, 2}, {2, 0}, {0, 1}, {1, 3}}},
  {{5, 7, 2}, 6, {{7, 3}, {3, 2}, {2, 0}, {0, 1}, {1, 5}, {5, 7}}},
  {{7, 4, 1}, 6, {{0, 1}, {1, 3}, {3, 7}, {7, 6}, {6, 4}, {4, 0}}},
  {{7, 6, 0}, 6, {{6, 2}, {2, 0}, {0, 1}, {1, 3}, {3, 7}, {7, 6}}},
  {{5, 6, 0}, 6, {{2, 0}, {0, 1}, {1, 5}, {5, 7}, {7, 6}, {6, 2}}},
  {{5, 1, 2}, 6, {{1, 0}, {0, 2}, {2, 6}, {6, 4}, {4, 5}, {5, 1}}},
  {{0, 4, 1}, 4, {{0, 4}, {4, 5}, {5, 1}, {1, 0}}},
  {{0, 4, 7}, 6, {{4, 5}, {5, 7}, {7, 3}, {3, 1}, {1, 0}, {0, 4}}},
  {{4, 0, 6}, 4, {{4, 0}, {0, 2}, {2, 6}, {6, 4}}},
  {{0, 0, 0}, 0, {}},
  {{5, 7, 1}, 4, {{5, 7}, {7, 3}, {3, 1}, {1, 5}}},
  {{3, 7, 4}, 6, {{7, 6}, {6, 4}, {4, 0}, {0, 2}, {2, 3}, {3, 7}}},
  {{7, 6, 3}, 4, {{7, 6}, {6, 2}, {2, 3}, {3, 7}}},
  {{1, 5, 6}, 6, {{5, 7}, {7, 6}, {6, 2}, {2, 3}, {3, 1}, {1, 5}}},
  {{1, 2, 7}, 6, {{6, 7}, {7, 5}, {5, 1}, {1, 0}, {0, 2}, {2, 6}}},
  {{1, 0, 6}, 6, {{0, 4}, {4, 6}, {6, 7}, {7, 5}, {5, 1}, {1, 0}}},
  {{0, 6, 3}, 6, {{7, 3}, {3, 1}, {1, 0}, {0, 4}, {4, 6}, {6, 7}}},
  {{7, 5, 0}, 6, {{5, 4}, {4, 0}, {0, 2}, {2, 6}, {6, 7}, {7, 5}}},
  {{5, 4, 7}, 4, {{5, 4}, {4, 6}, {6, 7}, {7, 5}}},
  {{4, 6, 3}, 6, {{6, 7}, {7, 3}, {3, 1}, {1, 5}, {5, 4}, {4, 6}}},
  {{5, 0, 3}, 6, {{2, 3}, {3, 7}, {7, 5}, {5, 4}, {4, 0}, {0, 2}}},
  {{5, 4, 2}, 6, {{4, 6}, {6, 2}, {2, 3}, {3, 7}, {7, 5}, {5, 4}}},
  {{4, 2, 1}, 6, {{3, 1}, {1, 5}, {5, 4}, {4, 6}, {6, 2}, {2, 3}}},
};

// The normal comes from the two edges leaving the first corner, so the order of the three indices
// sets its direction.
static Point4 plane_of_corners(const Point3 *c, const uint8_t idx[3])
{
  const Point3 &a = c[idx[0]];
  Point3 n = cross(sub(c[idx[1]], a), sub(c[idx[2]], a));
  return Point4(n.x, n.y, n.z, -dot(n, a));
}

// Classifies a box-space coordinate against the faces at ±0.5: 0.7 gives 2 and −0.2 gives 1.
static int side_class(float v) { return v < -0.5f ? 0 : v < 0.5f ? 1 : 2; }

// Builds the plane set of a box occluder in box space, reached through worldToBox, where the box
// is the cube from −0.5 to 0.5. A camera inside gets one face plane; otherwise the set is the
// first face plane plus one plane through the camera per silhouette edge.
void make_box_occluder_planes(const OccluderShape &shape, const Point3 &cam, OccluderPlaneSet &out)
{
  const Point3 *c = shape.box.corners;
  Point3 p = transform(shape.box.worldToBox, cam);
  float ax = fabsf(p.x), ay = fabsf(p.y), az = fabsf(p.z);
  // The 0.0001 margin makes a camera on a face count as inside. Region 13 is therefore never
  // reached below, since class 1 on every axis means every coordinate is under 0.5 in size.
  if (ax < 0.5001f && ay < 0.5001f && az < 0.5001f)
  {
    // Inside: one face plane, chosen by the axis the camera is farthest out along.
    int entry = ax >= ay && ax >= az ? (p.x > 0 ? 14 : 12) : ay >= az ? (p.y > 0 ? 16 : 10) : (p.z > 0 ? 22 : 4);
    out.planes[0] = plane_of_corners(c, SILHOUETTE[entry].first);
    out.count = 1;
  }
  else
  {
    // For p = (0.7, 0, −2) the region is 2 + 3·1 + 9·0 = 5.
    const SilhouetteEntry &e = SILHOUETTE[side_class(p.x) + 3 * side_class(p.y) + 9 * side_class(p.z)];
    out.planes[0] = plane_of_corners(c, e.first);
    for (int i = 0; i < e.edgeCount; i++)
      out.planes[1 + i] = plane_through_camera(c[e.edges[i][0]], c[e.edges[i][1]], cam);
    out.count = 1 + e.edgeCount;
  }
  set_signs(out);
}

// The box is hidden when it lies wholly on the non-negative side of every plane. Testing the one
// corner the signs pick, the one with the smallest distance, is enough: if it passes, every other
// corner does too.
bool plane_set_hides_box(const OccluderPlaneSet &set, const BBox3 &box)
{
  for (int i = 0; i < set.count; i++)
  {
    const Point4 &pl = set.planes[i];
    uint8_t s = set.signs[i];
    float x = box.lim[(s & 1) ? 1 : 0].x, y = box.lim[(s & 2) ? 1 : 0].y, z = box.lim[(s & 4) ? 1 : 0].z;
    // Written as a negated >= test so that a NaN distance also counts as not hidden.
    if (!(pl.x * x + pl.y * y + pl.z * z + pl.w >= 0))
      return false;
  }
  return true;
}

// The sphere is hidden when its centre lies on the non-negative side of every plane by at least r.
// The planes are not normalised, so e ≥ |n|·r is checked squared: normal (0,0,2) with w 0, centre
// z = 3 and r = 1 gives e = 6, and 36 ≥ 4 means hidden.
bool plane_set_hides_sphere(const OccluderPlaneSet &set, const Point3 &c, float r)
{
  for (int i = 0; i < set.count; i++)
  {
    const Point4 &pl = set.planes[i];
    float e = pl.x * c.x + pl.y * c.y + pl.z * c.z + pl.w;
    if (!(e >= 0) || !(e * e >= (pl.x * pl.x + pl.y * pl.y + pl.z * pl.z) * r * r))
      return false;
  }
  return true;
}

static BBox3 info_box(const OccluderInfo &info)
{
  BBox3 b;
  b.lim[0] = info.bmin;
  b.lim[1] = info.bmax;
  return b;
}

// The cone holds the pyramid of every plane set seen from outside (the planes through the camera
// run along the occluder's corners), when all corners lie well in front of the camera. Answers
// {axis, cos, sin}; a cone that always passes when there is none.
static void make_cone(const OccluderPlaneSet &set, const OccluderShape &shape, bool box, const Point3 &cam,
  float out[5])
{
  // With a zero axis and a sine of 1e30, the cone test reduces to 0 ≥ −1e30·r, which holds for any
  // r ≥ 0.
  static const float ALWAYS[5] = {0, 0, 0, 0, 1e30f};
  memcpy(out, ALWAYS, sizeof(ALWAYS));
  if (set.count < 5)
    return; // camera inside a box: one half-space
  int n = box ? 8 : 4;
  const Point3 *c = box ? shape.box.corners : shape.quad.corners;
  Point3 dir[8], sum(0, 0, 0);
  for (int i = 0; i < n; i++)
  {
    Point3 d = sub(c[i], cam);
    float l = length(d);
    // A corner at the camera gives no direction, so the cone stays always-passing; a zero mean
    // direction below does the same.
    if (!(l > 1e-6f))
      return;
    dir[i] = mul(d, 1.f / l);
    sum = add(sum, dir[i]);
  }
  float l = length(sum);
  if (!(l > 1e-6f))
    return;
  Point3 axis = mul(sum, 1.f / l);
  float cmin = 1;
  // cmin ends as the cosine of the widest angle between the axis and any corner direction.
  for (int i = 0; i < n; i++)
    cmin = fminf(cmin, dot(dir[i], axis));
  // A corner whose cosine to the axis is at most 0.01, about 89.4° away, leaves the cone always
  // passing.
  if (!(cmin > 0.01f))
    return;
  // A little wider than measured, against rounding.
  float sn = sqrtf(fmaxf(0.f, 1 - cmin * cmin));
  // Scaling cmin down and subtracting sn·0.0141 both lower the cosine, so the stored half-angle is
  // slightly wider than the measured one.
  float cw = cmin * 0.9999f - sn * 0.0141f;
  const float cone[5] = {axis.x, axis.y, axis.z, cw, sqrtf(fmaxf(0.f, 1 - cw * cw))};
  memcpy(out, cone, sizeof(cone));
}

// Picks up to MAX_ACTIVE occluders for the camera in priority order and builds their plane sets
// and cones. It then drops those hidden by a higher-ranked one and fills the lanes the box test
// reads. It must run before each view's occlusion tests.
void OccluderSet::prepareForView(const Point3 &cam, const Frustum &frustum, float k)
{
  selectedCount = activeCount = 0;
  camera = cam;
  int n = infoCount < shapeCount ? infoCount : shapeCount;
  for (int i = 0; i < n; i++)
  {
    const OccluderInfo &info = infos[i];
    Point3 centre = mul(add(info.bmin, info.bmax), 0.5f);
    // The metric grows with size over squared distance, scaled by k². Values below 0.04, NaN
    // values and boxes outside the frustum are skipped.
    float metric = info.size / length_sq(sub(centre, cam)) * k * k - 0.04f;
    if (!(metric >= 0) || frustum.testBox(info.bmin, info.bmax) == Frustum::OUTSIDE)
      continue;
    // Priority is the metric times 16383, so metric 1 gives 16383, and any metric above 4 gives
    // 65535.
    uint16_t prio = metric > 4.0f ? 65535 : uint16_t(metric * 16383);
    // When the list is full, a priority below the lowest is dropped, while an equal or higher one
    // pushes out the last entry.
    if (selectedCount == MAX_ACTIVE)
    {
      if (prio < selected[MAX_ACTIVE - 1].priority)
        continue;
      selectedCount--;
    }
    int at = selectedCount;
    // Insertion keeps the list in descending priority, and a new entry goes after any existing
    // entries of equal priority.
    while (at > 0 && selected[at - 1].priority < prio)
    {
      selected[at] = selected[at - 1];
      at--;
    }
    selected[at] = {i, prio};
    selectedCount++;
  }

  for (int i = 0; i < selectedCount; i++)
  {
    int idx = selected[i].index;
    OccluderPlaneSet &set = active[activeCount];
    set.occluder = idx;
    bool box = infos[idx].kind == 0;
    // A rejected quad leaves activeCount unchanged, so the next set reuses this slot.
    if (box)
      make_box_occluder_planes(shapes[idx], cam, set);
    else if (!make_quad_occluder_planes(shapes[idx], cam, set))
      continue;
    float cone[5];
    make_cone(set, shapes[idx], box, cam, cone);
    setCone(activeCount, cone);
    activeCount++;
  }

  // Each set removes the later, lower-priority sets whose bounding boxes it hides. j stays put
  // after a removal because the next entry has moved into its place.
  for (int i = 0; i < activeCount; i++)
    for (int j = i + 1; j < activeCount;)
      if (plane_set_hides_box(active[i], info_box(infos[active[j].occluder])))
      {
        for (int k = j; k + 1 < activeCount; k++)
        {
          active[k] = active[k + 1];
          // Cones move with their sets; lanes need no moving because they are built after this
          // loop.
          float cone[5] = {coneX[k + 1], coneY[k + 1], coneZ[k + 1], coneCos[k + 1], coneSin[k + 1]};
          setCone(k, cone);
        }
        activeCount--;
      }
      else
        j++;
  // Unused cone slots are filled so the full-width loads over all MAX_ACTIVE slots read set
  // values; their bits are masked off by activeCount anyway.
  static const float NEVER[5] = {0, 0, 0, 0, -1e30f};
  for (int k = activeCount; k < MAX_ACTIVE; k++)
    setCone(k, NEVER);
  for (int k = 0; k < activeCount; k++)
    setLanes(k);
}

// Transposes one plane set into per-component arrays for the vector box test, with unused lanes
// zeroed.
void OccluderSet::setLanes(int i)
{
  const OccluderPlaneSet &set = active[i];
  PlaneLanes &l = lanes[i];
  memset(&l, 0, sizeof(l));
  for (int k = 0; k < set.count; k++)
  {
    l.x[k] = set.planes[k].x;
    l.y[k] = set.planes[k].y;
    l.z[k] = set.planes[k].z;
    l.w[k] = set.planes[k].w;
    // An all-ones mask makes the vector tests take the box maximum on that axis, matching the sign
    // bits plane_set_hides_box reads.
    l.negX[k] = set.signs[k] & 1 ? ~0u : 0;
    l.negY[k] = set.signs[k] & 2 ? ~0u : 0;
    l.negZ[k] = set.signs[k] & 4 ? ~0u : 0;
  }
  // Marks lanes past count as passing: count 5 gives 0xE0, so only the five real planes decide.
  l.pass = 0xFFu << set.count & 0xFF;
}

void OccluderSet::setCone(int i, const float cone[5])
{
  coneX[i] = cone[0];
  coneY[i] = cone[1];
  coneZ[i] = cone[2];
  coneCos[i] = cone[3];
  coneSin[i] = cone[4];
}

// Square root of a value that is not negative (or NaN): the instruction alone, no errno to keep.
static inline float sqrt_of(float v) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v))); }

// The length of the tangents from the camera to a sphere at d, -1 when the sphere holds the camera.
static inline float tangent_length(const Point3 &d, float r)
{
  float t = length_sq(d) - r * r;
  return t > 0 ? sqrt_of(t) : -1.f;
}

// Bit i: the sphere (centre d from the camera) may lie in the cone of set i. s is the length of
// the tangents from the camera, negative when the camera is inside the sphere.
unsigned OccluderSet::coneMask(const Point3 &d, float r, float s) const
{
  // Keeps only activeCount bits. A camera inside the sphere lets every active set through, since
  // no cone can rule it out.
  unsigned all = (1u << activeCount) - 1;
  if (s < 0)
    return all;
  const __m128 dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
  const __m128 vs = _mm_set1_ps(s), vr = _mm_set1_ps(r);
  unsigned mask = 0;
  // Takes four slots per step over all MAX_ACTIVE, so the cone arrays must be 16-byte aligned for
  // _mm_load_ps and sized to a multiple of four.
  for (int i = 0; i < MAX_ACTIVE; i += 4)
  {
    // A sphere may meet a cone of half-angle θ when dot(d, axis) ≥ cos θ·s − sin θ·r. The right
    // side is |d| times the cosine of θ plus the sphere's angular radius, whose cosine and sine
    // are s/|d| and r/|d|.
    __m128 lhs = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, _mm_load_ps(coneX + i)), _mm_mul_ps(dy, _mm_load_ps(coneY + i))),
      _mm_mul_ps(dz, _mm_load_ps(coneZ + i)));
    __m128 rhs = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(coneCos + i), vs), _mm_mul_ps(_mm_load_ps(coneSin + i), vr));
    mask |= unsigned(_mm_movemask_ps(_mm_cmpge_ps(lhs, rhs))) << i;
  }
  return mask & all;
}

// The box test over the plane lanes, in four-lane registers and, where the processor has them,
// in eight-lane ones; both give the answers of plane_set_hides_box over the sets the cones let
// through. Each lane's distance is ((x·cx + y·cy) + z·cz) + w as in the plane-by-plane test.
struct OccluderLanes
{
  using Lanes = OccluderSet::PlaneLanes;

  // The box's bounding sphere as the cone test takes it: centre from the camera, radius, tangent.
  __attribute__((always_inline)) static inline void probe(const OccluderSet &o, const BBox3 &box, Point3 &d, float &r,
    float &s)
  {
    Point3 c = mul(add(box.lim[0], box.lim[1]), 0.5f);
    // The radius is half the box diagonal, so the sphere holds the whole box.
    r = sqrt_of(length_sq(sub(box.lim[1], c)));
    d = sub(c, o.camera);
    s = tangent_length(d, r);
  }

  // Four planes of the set (from h) at once: the bits of those that have the box behind them.
  __attribute__((always_inline)) static inline unsigned narrowBehind(const Lanes &p, int h, const __m128 lo[3],
    const __m128 hi[3])
  {
    const float *comp[3] = {p.x, p.y, p.z};
    const uint32_t *neg[3] = {p.negX, p.negY, p.negZ};
    __m128 dist = _mm_setzero_ps();
    for (int k = 0; k < 3; k++)
    {
      __m128 m = _mm_load_ps(reinterpret_cast<const float *>(neg[k] + h));
      // Per lane this takes the box maximum where the plane's component is negative and the
      // minimum elsewhere, the same corner plane_set_hides_box takes.
      __m128 corner = _mm_or_ps(_mm_and_ps(m, hi[k]), _mm_andnot_ps(m, lo[k]));
      __m128 term = _mm_mul_ps(_mm_load_ps(comp[k] + h), corner);
      dist = k ? _mm_add_ps(dist, term) : term;
    }
    dist = _mm_add_ps(dist, _mm_load_ps(p.w + h));
    // Results are shifted to plane positions h..h+3 within the eight-bit set.
    return unsigned(_mm_movemask_ps(_mm_cmpge_ps(dist, _mm_setzero_ps()))) << h;
  }

  // The first four planes, and the rest only when those hide the box.
  __attribute__((always_inline)) static inline bool narrowHides(const Lanes &p, const __m128 lo[3], const __m128 hi[3])
  {
    // pass makes unused lanes count as behind, so a five-plane set needs only lane 4 of the second
    // group.
    unsigned behind = p.pass | narrowBehind(p, 0, lo, hi);
    // The second group is loaded only when all four planes of the first hide the box.
    return (behind & 15) == 15 && (behind | narrowBehind(p, 4, lo, hi)) == 0xFF;
  }

  static bool narrow(const OccluderSet &o, const BBox3 &box)
  {
    Point3 d;
    float r, s;
    probe(o, box, d, r, s);
    unsigned m = o.coneMask(d, r, s);
    const Point3 &mn = box.lim[0], &mx = box.lim[1];
    const __m128 lo[3] = {_mm_set1_ps(mn.x), _mm_set1_ps(mn.y), _mm_set1_ps(mn.z)};
    const __m128 hi[3] = {_mm_set1_ps(mx.x), _mm_set1_ps(mx.y), _mm_set1_ps(mx.z)};
    // Sets are tried from the lowest bit, which after prepareForView is the highest priority.
    for (; m; m &= m - 1)
      if (narrowHides(o.lanes[__builtin_ctz(m)], lo, hi))
        return true;
    return false;
  }

  __attribute__((target("avx2"), always_inline)) static inline __m256 wideCorner(const uint32_t *neg, __m256 lo, __m256 hi)
  {
    // blendv picks by each lane's sign bit, so an all-ones mask takes hi.
    return _mm256_blendv_ps(lo, hi, _mm256_load_ps(reinterpret_cast<const float *>(neg)));
  }

  __attribute__((target("avx2"), always_inline)) static inline bool wideHides(const Lanes &p, const __m256 lo[3],
    const __m256 hi[3])
  {
    __m256 dist = _mm256_mul_ps(_mm256_load_ps(p.x), wideCorner(p.negX, lo[0], hi[0]));
    dist = _mm256_add_ps(dist, _mm256_mul_ps(_mm256_load_ps(p.y), wideCorner(p.negY, lo[1], hi[1])));
    dist = _mm256_add_ps(dist, _mm256_mul_ps(_mm256_load_ps(p.z), wideCorner(p.negZ, lo[2], hi[2])));
    dist = _mm256_add_ps(dist, _mm256_load_ps(p.w));
    // _CMP_GE_OQ is false for NaN, like _mm_cmpge_ps, so the two paths agree there.
    return (unsigned(_mm256_movemask_ps(_mm256_cmp_ps(dist, _mm256_setzero_ps(), _CMP_GE_OQ))) | p.pass) == 0xFF;
  }

  __attribute__((target("avx2"))) static bool wide(const OccluderSet &o, const BBox3 &box)
  {
    Point3 d;
    float r, s;
    probe(o, box, d, r, s);
    unsigned m = (1u << o.activeCount) - 1;
    // This is the coneMask test eight slots at a time, skipped when the camera is inside the
    // sphere.
    if (!(s < 0))
    {
      const __m256 dx = _mm256_set1_ps(d.x), dy = _mm256_set1_ps(d.y), dz = _mm256_set1_ps(d.z);
      const __m256 vs = _mm256_set1_ps(s), vr = _mm256_set1_ps(r);
      unsigned in = 0;
      for (int i = 0; i < OccluderSet::MAX_ACTIVE; i += 8)
      {
        __m256 lhs = _mm256_add_ps(
          _mm256_add_ps(_mm256_mul_ps(dx, _mm256_load_ps(o.coneX + i)), _mm256_mul_ps(dy, _mm256_load_ps(o.coneY + i))),
          _mm256_mul_ps(dz, _mm256_load_ps(o.coneZ + i)));
        __m256 rhs =
          _mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(o.coneCos + i), vs), _mm256_mul_ps(_mm256_load_ps(o.coneSin + i), vr));
        in |= unsigned(_mm256_movemask_ps(_mm256_cmp_ps(lhs, rhs, _CMP_GE_OQ))) << i;
      }
      m &= in;
    }
    const Point3 &mn = box.lim[0], &mx = box.lim[1];
    const __m256 lo[3] = {_mm256_set1_ps(mn.x), _mm256_set1_ps(mn.y), _mm256_set1_ps(mn.z)};
    const __m256 hi[3] = {_mm256_set1_ps(mx.x), _mm256_set1_ps(mx.y), _mm256_set1_ps(mx.z)};
    for (; m; m &= m - 1)
      if (wideHides(o.lanes[__builtin_ctz(m)], lo, hi))
        return true;
    return false;
  }
};

static bool has_wide_lanes()
{
  __builtin_cpu_init(); // may run before the library's own set-up
  return __builtin_cpu_supports("avx2");
}

// Decided once during static initialisation; isBoxOccluded reads it on each call.
bool OccluderSet::wideLanes = has_wide_lanes();

bool OccluderSet::isBoxOccluded(const BBox3 &box) const
{
  if (!activeCount)
    return false;
  return wideLanes ? OccluderLanes::wide(*this, box) : OccluderLanes::narrow(*this, box);
}

bool OccluderSet::isSphereOccluded(const Point3 &c, float r) const
{
  if (!activeCount)
    return false;
  Point3 d = sub(c, camera);
  // The cones first narrow the candidates, then plane_set_hides_sphere gives the exact answer for
  // each remaining set.
  for (unsigned m = coneMask(d, r, tangent_length(d, r)); m; m &= m - 1)
    if (plane_set_hides_sphere(active[__builtin_ctz(m)], c, r))
      return true;
  return false;
}

// False when no occluder set exists.
bool is_sphere_occluded(const Point3 &c, float r) { return occluder_set && occluder_set->isSphereOccluded(c, r); }
