#pragma once
#include <physics/ost_physWorld.h>

// Game physics objects: one body with a dynamics block registered in the world, its
// collision geometry built from shape descriptions, the contact listener and joint handles.

// The game's contact listener. onPhysContact gets the other body's object (null for the
// level mesh), the contact point and normal, -1, -1, the normal and friction impulses as
// applied to this body, and both bodies' previous linear velocities.
class IPhysContactListener
{
public:
  virtual void onPhysContact(PhysObject *other, const Point3 &point, const Point3 &normal, int a, int b,
    const Point3 &normal_impulse, const Point3 &friction_impulse, const Point3 &own_prev_velocity,
    const Point3 &other_prev_velocity) = 0;

protected:
  ~IPhysContactListener() = default;
};

// Embedded in every PhysObject; a dynamics block's contactListener points at it while a
// listener is set.
class PhysContactReportHolder
{
public:
  IPhysContactListener *listener = nullptr;
  PhysBody *body = nullptr;

  virtual ~PhysContactReportHolder() = default;
  // Forwards one report to the listener; other is never null.
  virtual void report(PhysBody *other, const Point3 &point, const Point3 &normal, int a, int b, const Point3 &normal_impulse,
    const Point3 &friction_impulse);
};

// The holder installed on a dynamics block, or null.
inline PhysContactReportHolder *physContactHolder(const PhysBodyDynamics *d)
{
  return d ? static_cast<PhysContactReportHolder *>(d->contactListener) : nullptr;
}

// Called by the solver when it applies a friction impulse to a contact of own against other:
// own's holder gets the vectors as given, other's holder (if any) gets own as the other body,
// the same point and normal and both impulses negated.
void reportPhysContact(PhysBody *own, PhysBody *other, const Point3 &point, const Point3 &normal, const Point3 &normal_impulse,
  const Point3 &friction_impulse);

class PhysObject
{
public:
  void *ownerEntity = nullptr; // the game entity, not owned
  PhysWorld *world = nullptr;
  PhysBody *body = nullptr; // owned; released by phys_destroy_object or the world
  PhysContactReportHolder listenerHolder;

  PhysObject() = default; // an empty object whose body the caller supplies
  explicit PhysObject(PhysWorld *world);
  virtual ~PhysObject() = default;

  // Keeps index as given; copies the material values of entry index, or of entry 0 when
  // index lies outside the world's table.
  void setMaterial(int index);
  // Sets the velocity; wakes the body unless it was already woken (its sleep timer stays).
  // Velocities, impulses and points that are not finite are refused (a debug-log line; the body
  // keeps its values).
  void setVelocity(const Point3 &v);
  void setAngularVelocity(const Point3 &w);
  void addImpulseAtPoint(const Point3 &point, const Point3 &impulse);
  void enableContactCallback(IPhysContactListener *listener);
};

PhysObject *phys_create_object(PhysWorld *world);
// The owner's release: unregister the body, delete it, free the object.
void phys_destroy_object(PhysObject *obj);

enum
{
  PHYS_DESC_SPHERE = 0,
  PHYS_DESC_BOX = 1,
  PHYS_DESC_CAPSULE = 2,
  PHYS_DESC_CYLINDER = 3,
  PHYS_DESC_CHARACTER_CAPSULE = 4,
  PHYS_DESC_WALKER_CAPSULE = 5,
};

// One primitive of a body's collision geometry; dims by kind: sphere (radius), box (edge
// lengths), capsule (radius, straight length), cylinder (radius, height).
class PhysShapeDesc
{
public:
  TMatrix localTm;
  float dims[3] = {0, 0, 0};
  int kind = PHYS_DESC_SPHERE;

  PhysShapeDesc() { localTm.identity(); }
  virtual ~PhysShapeDesc() = default;
  virtual int getKind() const { return kind; }

  void initSphere(float radius, const TMatrix &local_tm);
  void initBox(const TMatrix &local_tm, float x, float y, float z);
  // Capsules and cylinders lie along the description's z axis after the quarter turn about y.
  void initCapsule(float radius, float length, const TMatrix &local_tm);
  void initCylinder(float radius, float height, const TMatrix &local_tm);
};

PhysShapeDesc *newBoxDesc(float x, float y, float z, const TMatrix &local_tm);
PhysShapeDesc *newCapsuleDesc(float radius, float length, const TMatrix &local_tm);
PhysShapeDesc *newCylinderDesc(float radius, float height, const TMatrix &local_tm);

// Installs the shape of count descriptions on the object's body: none for count < 1, the
// local-transform shape of one description, or a compound of kinds 0-3 for several.
void buildCollisionShape(PhysShapeDesc *const *descs, PhysObject *object, int count);

// Owns a registered joint; deleting the handle unregisters and deletes the joint.
class PhysJointHandle
{
public:
  PhysJoint *joint = nullptr;

  PhysJointHandle() = default;
  explicit PhysJointHandle(PhysJoint *j) : joint(j) {}
  PhysJointHandle(const PhysJointHandle &) = delete;
  PhysJointHandle &operator=(const PhysJointHandle &) = delete;
  virtual ~PhysJointHandle();
};
