#pragma once
#include <math/ost_bbox.h>
#include <math/ost_frustum.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

// The level's software occluders (chunk "OCCL"): boxes and quads. Per view the 16 with the
// largest projected size are turned into plane sets (the hidden side of a plane is n·p + d >= 0);
// a shape is occluded when one set hides it.

class IGenLoad;

// 144-byte shape record, by the kind of its info record.
union OccluderShape
{
  struct
  {
    Point3 corners[8]; // corner i has the maximum x with bit 0, y with bit 1, z with bit 2
    TMatrix worldToBox; // into the box's space, where it spans -0.5..0.5
  } box;
  struct
  {
    Point3 corners[4]; // edges c0-c1, c1-c3, c3-c2, c2-c0
    Point4 plane;
    float unused[20];
  } quad;
};
static_assert(sizeof(OccluderShape) == 144);

struct OccluderInfo
{
  Point3 bmin, bmax;
  float size; // an area, weighed by the distance squared
  int32_t kind; // 0 box, else quad
};
static_assert(sizeof(OccluderInfo) == 32);

struct OccluderPlaneSet
{
  Point4 planes[7];
  uint8_t signs[7]; // bit 0, 1, 2: normal x, y, z negative
  int count;
  int occluder;
};

class OccluderSet
{
public:
  static constexpr int MAX_ACTIVE = 16;
  struct Selected
  {
    int index; // any count of occluders, not only the first 65536
    uint16_t priority;
  };

  OccluderShape *shapes = nullptr;
  int shapeCount = 0;
  OccluderInfo *infos = nullptr;
  int infoCount = 0;
  Selected selected[MAX_ACTIVE];
  int selectedCount = 0;
  OccluderPlaneSet active[MAX_ACTIVE];
  int activeCount = 0;
  Point3 camera = Point3(0, 0, 0); // of the last prepareForView
  // Per active set a cone from the camera around the occluder's corners (axis, cosine and sine
  // of the half angle): what lies outside it cannot be hidden by the set, a quick first test.
  // A set without a usable cone passes it always; slots past activeCount never do.
  alignas(32) float coneX[MAX_ACTIVE], coneY[MAX_ACTIVE], coneZ[MAX_ACTIVE], coneCos[MAX_ACTIVE],
    coneSin[MAX_ACTIVE];
  // The active sets' planes by component for the box test in lanes: an all-ones lane where the
  // set's sign byte has that component's bit; pass has the bits of the lanes past the set's count.
  struct PlaneLanes
  {
    alignas(32) float x[8], y[8], z[8], w[8];
    alignas(32) uint32_t negX[8], negY[8], negZ[8];
    unsigned pass;
  };
  PlaneLanes lanes[MAX_ACTIVE];
  // The box test in eight-lane registers where the processor has them (the answers are the same;
  // tests switch it off to check the four-lane path).
  static bool wideLanes;

  OccluderSet() = default;
  OccluderSet(const OccluderSet &) = delete;
  OccluderSet &operator=(const OccluderSet &) = delete;
  ~OccluderSet() { clear(); }

  void clear();
  // k is the projection's larger scale factor.
  void prepareForView(const Point3 &camera_pos, const Frustum &frustum, float k);
  bool isBoxOccluded(const BBox3 &box) const;
  bool isSphereOccluded(const Point3 &centre, float radius) const;

private:
  void setCone(int i, const float cone[5]);
  void setLanes(int i);
  unsigned coneMask(const Point3 &d, float r, float s) const;
  friend struct OccluderLanes;
};

// Created by the level's first "OCCL" chunk; null without one.
extern OccluderSet *occluder_set;
OccluderSet *create_occluder_set();
void destroy_occluder_set();

// Reads the payload after the sub-version into the global set (made when missing). A count the
// chunk cannot hold is a load exception ("bad occluder count").
void load_occluders(IGenLoad &stream);

// Inline: the per-object visibility test calls it for every object.
inline bool is_box_occluded(const BBox3 &box) { return occluder_set && occluder_set->isBoxOccluded(box); }
bool is_sphere_occluded(const Point3 &centre, float radius);

// Plane set of a box occluder seen from cam: its silhouette, or one face plane from inside.
void make_box_occluder_planes(const OccluderShape &s, const Point3 &cam, OccluderPlaneSet &out);
// Plane set of a quad occluder; false when the camera lies within 0.0001 of its plane.
bool make_quad_occluder_planes(const OccluderShape &s, const Point3 &cam, OccluderPlaneSet &out);
bool plane_set_hides_box(const OccluderPlaneSet &set, const BBox3 &box);
bool plane_set_hides_sphere(const OccluderPlaneSet &set, const Point3 &centre, float radius);
