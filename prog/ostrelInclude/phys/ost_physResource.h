#pragma once
#include <generic/ost_tab.h>
#include <math/ost_tmatrix.h>
#include <util/ost_zObject.h>
#include <stdint.h>

class IGenLoad;

// Loaded description of rigid bodies (transform, mass, inertia, material, collision shapes,
// named markers) and the joints between them, as exported for ragdolls and physical
// objects. Read-only after loading; joints refer to bodies by index, taken as stored.

struct PhysResMarker
{
  TMatrix tm;
  char *name;
};
struct PhysResSphere
{
  Point3 center;
  float radius;
  char *material; // null when none
};
struct PhysResBox
{
  TMatrix tm;
  Point3 size;
  char *material;
};
struct PhysResCapsule
{
  Point3 a, b;
  float radius;
  char *material;
};

struct PhysResBody
{
  char *name = nullptr;
  TMatrix tm, invTm;
  float mass = 0.f;
  Point3 inertia = Point3(0, 0, 0);
  char *material = nullptr;
  Tab<PhysResMarker> markers;
  Tab<PhysResSphere> spheres;
  Tab<PhysResBox> boxes;
  Tab<PhysResCapsule> capsules;

  // First marker whose name equals name byte for byte (null counts as empty); -1 when none.
  int findMarker(const char *name) const;
};

struct PhysResBallJoint
{
  int body1, body2;
  TMatrix tm;
  Point3 vec1, vec2;
  float val1, val2;
  char *name;
};
struct PhysResHingeJoint
{
  int body1, body2;
  Point3 vec1, vec2, vec3, vec4;
  float val1, val2;
  char *name;
};
struct PhysResRevJoint
{
  int32_t i1, i2;
  Point3 p1, p2;
  float vals[8]; // seven before the two int16 values, one after
  int16_t s1, s2;
  char *name;
};
struct PhysResSphJoint
{
  int32_t i1, i2;
  Point3 p1, p2, p3;
  float vals[13];
  int16_t s1, s2;
  char *name;
};

class PhysicsResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(PhysicsResource, ZObject, 0x50485253)

  PhysicsResource() = default;
  ~PhysicsResource() OST_ZOBJECT_DTOR_THROWS override;
  PhysicsResource(const PhysicsResource &) = delete;
  PhysicsResource &operator=(const PhysicsResource &) = delete;

  // One block of tagged chunks ("body", "RJba", "RJhi", "Jrev", "Jsph"); other tags are
  // skipped. Truncated data and negative string lengths are the stream's load exceptions.
  void load(IGenLoad &cb);

  Tab<PhysResBody *> bodies;
  Tab<PhysResBallJoint> ballJoints;
  Tab<PhysResHingeJoint> hingeJoints;
  Tab<PhysResRevJoint> revJoints;
  Tab<PhysResSphJoint> sphJoints;
};

// A new resource with one reference for the caller.
PhysicsResource *load_physics_resource(IGenLoad &cb);
