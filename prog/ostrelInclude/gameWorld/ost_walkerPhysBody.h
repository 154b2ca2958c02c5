#pragma once
// A walker's presence in the physics world: one upright capsule (or cylinder) body while the
// walker lives, four ground probes and a headroom ray, contacts turned into hits, and the ragdoll
// that replaces the capsule at death. The walker writes the body's velocity every act and reads
// its position back in the next one; the body entity joins and leaves the scene with its walker.
#include <gameWorld/ost_gameEntity.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physQuery.h>
#include <anim/ost_animCharacter2.h>

using AnimV20::IAnimCharacter2;
using AnimV20::IAnimCharTreeListener;
class Walker;
class FastPhysSystem;
class PhysicsResource;
class PhysSysInstance;

class WalkerPhysBody : public GameEntity, public IPhysContactListener
{
public:
  struct ContactRecord
  {
    PhysObject *other = nullptr;
    int life = 2;
    bool isNew = true;
    Point3 point = Point3(0, 0, 0), normal = Point3(0, 0, 0);
    int a = -1, b = -1;
    Point3 normalImpulse = Point3(0, 0, 0), frictionImpulse = Point3(0, 0, 0);
    float speed = 0.f; // length of the other body's previous velocity
  };

  // Hands the ragdoll instance the animated character's tree callbacks while it drives the nodes.
  class RagdollPostCtrl final : public IAnimCharTreeListener
  {
  public:
    PhysSysInstance *doll = nullptr;
    void attach(IAnimCharacter2 *ch) override;
    void detach(IAnimCharacter2 *ch) override;
    void afterBlend(GeomNodeTree &tree) override;
    void afterUpdate(float dt, GeomNodeTree &tree) override;
  };

  Walker *walker = nullptr; // not counted; cleared by the walker's destructor
  PhysObject *physObject = nullptr;
  float floorFactor = 1.f;
  Point3 groundNormal = Point3(0, 1, 0);
  PhysShapeDesc *standingDesc = nullptr, *sittingDesc = nullptr;
  PhysBodyGroup *bodyGroup = nullptr;
  PhysRayCast *groundRay = nullptr, *headRay = nullptr;
  int collisionMask = 9;
  float mass = 60.f;
  bool sitShape = false;
  int collisionType = 0;
  String materialName;
  bool useCylinder = false, useSimpleCollision = false;
  FastPhysSystem *fastPhysRes = nullptr;
  PhysicsResource *ragdollRes = nullptr;
  PhysSysInstance *ragdoll = nullptr;
  RagdollPostCtrl ragdollCtrl;
  Point3 lastPos = Point3(0, 0, 0);
  bool lastPosValid = false;
  String fastPhysResName, ragdollResName;
  bool needVerticalAlign = true;
  int probeIndex = 100;
  bool collisionEnabled = true;
  bool collisionCallback = false;
  bool usePhysBody = true;
  Tab<ContactRecord *> contacts{container_allocator};
  bool probeHit[4] = {};
  float probeDist[4] = {};
  Point3 probeNormal[4];

  static const RuntimeClassDesc *classDesc();
  WalkerPhysBody(); // default settings, no walker
  // Settings from the walker's description; unknown resources are fatal.
  WalkerPhysBody(Walker *w, const DataBlock &blk);
  ~WalkerPhysBody() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  void onAddedToScene() override;
  void onRemovedFromScene() override;

  void createBody();
  void destroyBody();
  void applyMaterial();
  void setPhysCollision(bool on);
  void updateShape(bool force);
  void probeGround(bool all);
  bool hasHeadroom();
  // v less the horizontal part that would take the body into static bodies within h.
  Point3 keepOutOfStatic(const Point3 &v, float h);
  // The new foot position and velocity after the physics step; consumes the contact records.
  void step(float dt, Point3 &origin, Point3 &vel);
  Point3 getVelocity();
  void addVelocity(const Point3 &v);
  void syncToWalker(bool with_velocity);
  void startRagdoll(const Point3 &dir);
  PhysBody *body() const { return physObject ? physObject->body : nullptr; }
  PhysBodyDynamics *dynamics() const { return physObject && physObject->body ? physObject->body->dynamics : nullptr; }

  void onPhysContact(PhysObject *other, const Point3 &point, const Point3 &normal, int a, int b,
    const Point3 &normal_impulse, const Point3 &friction_impulse, const Point3 &own_prev_velocity,
    const Point3 &other_prev_velocity) override;

private:
  void readSettings(const DataBlock &blk);
  // The ragdoll instance, the body group and the capsule go.
  void dropPhysics();
  // The quarter turn about z that stands the shape's axis upright.
  static void uprightRotation(TMatrix4 &m);
  void setBodyTm(TMatrix4 &m);
};

extern const RuntimeClassDesc walker_phys_body_class_desc;
