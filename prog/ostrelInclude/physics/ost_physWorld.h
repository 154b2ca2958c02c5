#pragma once
#include <physics/ost_physMath.h>
#include <generic/ost_tab.h>

// The rigid-body physics world: one world at a time, module-wide parameters and
// registries, bodies with optional dynamics blocks, and the collision filter over
// material indices. Single-threaded; nothing here takes a lock.

class PhysShape;
class PhysBody;
class PhysBodyDynamics;
class PhysJoint;
class PhysBodyGroup;
class PhysObject;

struct PhysMaterial
{
  float staticFriction, friction, restitution, reserved;
};

class PhysWorld
{
public:
  Tab<PhysMaterial> materials;
  Tab<PhysBody *> scratch; // box query results, grown to 1024 on first use

  PhysWorld(); // initPhysWorld
  ~PhysWorld(); // destroyPhysWorld
};

extern PhysWorld *currentPhysWorld;

// One island of the work table; room fixed when the table is made.
struct PhysIsland
{
  PhysBodyDynamics **bodies;
  int bodyCount;
  PhysJoint **joints;
  int jointCount;
};

constexpr int PHYS_MAX_ISLANDS = 1024;
constexpr int PHYS_ISLAND_BODIES = 1024;
constexpr int PHYS_ISLAND_JOINTS = 512;

// Module state: parameters, registries and counters shared by the whole physics.
struct PhysModule
{
  float physTimeStep = 0.01f;
  Point3 gravity = Point3(0, -9.81f, 0);
  float linearDamping = 0.12f, angularDamping = 0.06f;
  float sleepLinearSpeedSq = 0.04f, sleepAngularSpeedSq = 0.06981317f * 0.06981317f;
  float sleepDelay = 0.7f, sleepRecheckTime = 1.5f;
  float maxLinearSpeed = 200.f, maxAngularSpeed = 400.f;
  float positionCorrection = 0.2f;
  int velocityIterations = 2, positionIterations = 4;

  Tab<PhysBody *> bodies;
  Tab<PhysBodyDynamics *> dynamics;
  Tab<PhysJoint *> joints;
  Tab<PhysBodyGroup *> groups;
  Tab<PhysBody *> staticBodies;
  Tab<PhysObject *> worldObjects;

  float timeAccum = 0;
  int stampCounter = 0, curStamp = 0;
  PhysIsland *islands = nullptr; // PHYS_MAX_ISLANDS entries
  int islandsInUse = 0;
  int staticVersion = 0;
  int recheckCount = 0; // sleep re-checks done in the current update
  int rayCastInits = 0, rayCastsRun = 0;
  bool reverseCollisionRunning = false;

  PhysModule();
};

extern PhysModule physModule;

void resetPhysModule();
void reset_phys_params();
void freePhysModule();
void set_phys_time_step(float step);
// Appends a material to the current world's table; answers its index.
int addPhysMaterial(float static_friction, float friction, float restitution);

// Square bit matrix over material indices in 8x8-bit blocks; a set bit keeps a pair apart.
struct PhysCollisionFilter
{
  int blocksX = 1, blocksY = 1;
  uint32_t **blocks = nullptr; // blocksX*blocksY pointers to two words, null until set
};

extern PhysCollisionFilter physCollisionFilter;
void setPhysCollisionFilter(int a, int b, bool collide);
bool physPairCollides(int a, int b);
// Size of the matrix in indices (8·blocksX).
int physCollisionFilterSize();

// Registration of bodies, joints and the static-body registry.
void registerPhysBody(PhysBody *body);
void unregisterPhysBody(PhysBody *body);
void registerPhysJoint(PhysJoint *joint);
void unregisterPhysJoint(PhysJoint *joint);

// Bodies whose mask shares a bit with mask and whose shape box overlaps [bmin, bmax],
// from the last registered to the first; at most capacity of them.
int collectPhysBodiesInBox(const Point3 &bmin, const Point3 &bmax, int capacity, PhysBody **out, int mask);

// Dynamics state bits.
enum : uint32_t
{
  PHYS_SUPPORT_MASK = 0x3FFF,
  PHYS_TOUCH_SHIFT = 14,
  PHYS_TOUCH_MASK = 0xFFFu << PHYS_TOUCH_SHIFT,
  PHYS_SLEEPING = 0x08000000,
  PHYS_WOKEN = 0x10000000,
  PHYS_STATIC = 0x20000000,
  PHYS_NO_GRAVITY = 0x40000000,
  PHYS_UNTOUCHED = 0x80000000,
};

enum
{
  PHYS_OPT_KEEP_TM_SCALE = 1,
};

class PhysBody
{
public:
  int isIdentity = 1;
  TMatrix4 tm, invTm;
  Point3 position = Point3(0, 0, 0);
  int stamp = -1;
  PhysShape *shape = nullptr;
  PhysBodyDynamics *dynamics = nullptr;
  Tab<PhysJoint *> joints;
  PhysBodyGroup *group = nullptr;
  float boundingRadius = 0.1f;
  int collisionMask = 1;
  int materialIndex = 0;
  int sceneFilterKind = 0;
  PhysObject *owner = nullptr;
  uint8_t sweepTest = 0;

  PhysBody();
  virtual ~PhysBody();

  void setTm(const TMatrix4 &tm, const TMatrix4 &inv_tm);
  void setShape(PhysShape *shape);
  // No dynamics block, or one marked static.
  bool isStatic() const;
};

class PhysBodyDynamics
{
public:
  PhysBody *body;
  float mass = 1, invMass = 1;
  float restitution = 0.5f, staticFriction = 0.5f, friction = 0.5f;
  Point3 position;
  PhysMat3 rotation;
  TMatrix4 tm, invTm;
  Point3 linearVelocity, angularVelocity, angularMomentum, prevLinearVelocity;
  Point3 force, torque, savedForce, savedTorque;
  PhysMat3 inertiaBody, inertiaWorld, invInertiaBody, invInertiaWorld;
  float maxImpulse = 0, totalImpulse = 0;
  float sleepTimer;
  uint32_t state = 0;
  uint32_t options = 0;
  int islandIndex = -1;
  void *contactListener = nullptr;

  explicit PhysBodyDynamics(PhysBody *body);
  virtual ~PhysBodyDynamics() = default;
  // Slot order matters to derived blocks: saveForces, restoreForces, collide, updateSleep,
  // applyGravity, integrateVelocity, integratePosition, solveContacts.
  virtual void saveForces();
  virtual void restoreForces();
  virtual void collide(float dt);
  virtual void updateSleep(float dt);
  virtual void applyGravity(float dt) {}
  virtual void integrateVelocity(float dt) {}
  virtual void integratePosition(float dt) {}
  virtual void solveContacts(float dt, bool position_pass) {}

  void setTm(const TMatrix4 &tm);
  void setMass(const Point3 &inertia, float mass);
  void setLinearVelocity(const Point3 &v);
  void setAngularVelocity(const Point3 &w);
  void applyImpulseAtPoint(const Point3 &impulse, const Point3 &point);
  void applyAngularImpulseAtPoint(const Point3 &impulse, const Point3 &point);
  void addForceAtPoint(const Point3 &f, const Point3 &point);
  void addTorqueAtPoint(const Point3 &t, const Point3 &point);

  // Zero velocities, momentum and every force accumulator.
  void stopMotion();

  int supportCount() const { return int(state & PHYS_SUPPORT_MASK); }
  int touchSnapshot() const { return int((state & PHYS_TOUCH_MASK) >> PHYS_TOUCH_SHIFT); }
  void setTouchSnapshot(int n) { state = (state & ~PHYS_TOUCH_MASK) | ((uint32_t(n) << PHYS_TOUCH_SHIFT) & PHYS_TOUCH_MASK); }
  // The wake form of the state: sleeping cleared, woken set when it was asleep.
  void wakeState()
  {
    bool was = state & PHYS_SLEEPING;
    state &= ~(PHYS_SLEEPING | PHYS_WOKEN);
    if (was)
      state |= PHYS_WOKEN;
  }
};

void wakePhysBody(PhysBodyDynamics *d);

// Joint base: two bodies with dynamics, kept apart from collision while not broken.
class PhysJoint
{
public:
  PhysBody *bodyA, *bodyB;
  int broken = 0;
  float breakDistance = 1e6f;
  int islandMark = -1;

  PhysJoint(PhysBody *a, PhysBody *b) : bodyA(a), bodyB(b) {}
  virtual ~PhysJoint() = default;
  virtual void preStep(float dt) = 0;
  virtual void solve(float dt) = 0;
};

// The part of a body group that bodies and collection need: its box and member list.
class PhysBodyGroup
{
public:
  Point3 boxMin = Point3(0, 0, 0), boxMax = Point3(-1, -1, -1);
  bool dirty = false;
  Tab<PhysBody *> bodies;

  virtual ~PhysBodyGroup() = default;
  virtual void removeBody(PhysBody *body);
  // Pair collection of a member S against a static body through the group's face cache;
  // without a cache this is the plain pair.
  virtual int collideThroughGroupCache(PhysShape *s, PhysBody *other, PhysShape *other_shape);
  virtual int collideStaticThroughGroupCache(PhysShape *s, PhysBody *other, PhysShape *other_shape);
};

void destroyAllPhysBodyGroups();

// PhysObject, the game physics object owning one body: physics/ost_physObject.h.
