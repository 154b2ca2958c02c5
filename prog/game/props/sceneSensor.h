#pragma once
// Least form of the game's scripted scene sensor: lines and spheres that scripts place for a melee
// blow, with a bounding box, and the test of a sensor against a capsule.
#include <generic/ost_tab.h>
#include <math/ost_point3.h>

class SceneSensor
{
public:
  struct Line
  {
    Point3 a, b;
  };
  struct Sphere
  {
    Point3 c;
    float r;
  };
  Tab<Line> lines;
  Tab<Sphere> spheres;
  Point3 boxMin = Point3(1e30f, 1e30f, 1e30f), boxMax = Point3(-1e30f, -1e30f, -1e30f);

  void addLine(const Point3 &a, const Point3 &b);
  // A negative radius is taken as 0.
  void addSphere(const Point3 &c, float r);
  void clear();
};

// A segment with a radius.
struct SensorCapsule
{
  Point3 a, b;
  float r;
};

// Bounding boxes first, then every line and sphere; contact is the sensor's point closest to the
// capsule's axis of the first one that touches.
bool shape_hits_geometry(const SceneSensor &s, const SensorCapsule &shape, Point3 &contact);

// The script class "SceneSensor": constructor without arguments, addLine(from, to),
// addSphere(centre, radius), clear().
void bind_scene_sensor();
