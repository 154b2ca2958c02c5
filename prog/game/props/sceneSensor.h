#pragma once
// Scene sensors: probe shapes of line segments and spheres that level scripts build, move with a
// transform and test against one entity's collision capsule (a weapon swing, an area check); the
// destructible objects test their hit volumes with the same shapes (shape_hits_geometry). Shapes
// are only ever added; a transform makes a new sensor. Main thread (or the loading thread while a
// level script runs).
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

class GameEntity;
struct WalkerCapsule;

class SceneSensor
{
public:
  struct Line
  {
    Point3 start, dir; // dir has unit length unless the line is shorter than 2^-64
    float length;
  };
  struct Sphere
  {
    Point3 centre;
    float radius, radiusSq;
  };
  Tab<Line> lines;
  Tab<Sphere> spheres;
  // Empty at creation (min above max).
  Point3 boxMin = Point3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
  Point3 boxMax = Point3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);

  // The segment from start to start + vec.
  void addLine(const Point3 &start, const Point3 &vec);
  // A negative radius never hits and leaves the box unchanged.
  void addSphere(const Point3 &centre, float radius);
  // A new sensor with every shape taken through tm (points as rows (x, y, z, 1)); sphere radii
  // scale by the root mean square of the lengths of tm's three rotation rows.
  void transformTo(const TMatrix &tm, SceneSensor &out) const;
  // The entity's collision capsule: lines by the body's ray test, then spheres; the first hit
  // writes its point into hit. Null or an entity without a collision body: false, hit untouched.
  bool testObject(GameEntity *e, Point3 &hit) const;
  // Queues the outline as fading debug lines: one per segment, 51 per sphere (three circles of
  // 16 segments and three diameters).
  void drawDebug() const;

  bool boxEmpty() const { return boxMin.x > boxMax.x || boxMin.y > boxMax.y || boxMin.z > boxMax.z; }
  bool boxOverlaps(const Point3 &lo, const Point3 &hi) const
  {
    return !(lo.x > boxMax.x || lo.y > boxMax.y || lo.z > boxMax.z || hi.x < boxMin.x || hi.y < boxMin.y ||
             hi.z < boxMin.z);
  }
};

// The debug colour of sensors (alpha 255, red 255, green 20, blue 20).
constexpr uint32_t SCENE_SENSOR_DEBUG_COLOR = 0xFFFF1414u;

// Sphere (centre, radius) against the capsule c: the point of the capsule surface toward the
// sphere's centre on an overlap.
bool sensor_sphere_hits_capsule(const SceneSensor::Sphere &s, const WalkerCapsule &c, Point3 &contact);
// The capsule test of the destructibles: lines by the closest points of the segment and the
// capsule's axis (out: the point on the line), then spheres (out: the contact point).
bool shape_hits_geometry(const WalkerCapsule &c, const SceneSensor &sensor, Point3 &out);

// The script class "SceneSensor": constructor without arguments, addLine(start, vector),
// addSphere(centre, radius), transform(tm) -> SceneSensor, testObject(entity or null, hit) -> bool,
// drawDebug().
void bind_scene_sensor();
