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

// One island of the work table. The arrays are made with room for PHYS_ISLAND_BODIES bodies and
// PHYS_ISLAND_JOINTS joints when first used and grow when an island needs more (everything
// resting on the level body is one island).
struct PhysIsland
{
  PhysBodyDynamics **bodies;
  int bodyCount, bodyCapacity;
  PhysJoint **joints;
  int jointCount, jointCapacity;
};

// Initial room of the island table; the table grows past it as needed.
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
  int velocityIterations = 2, positionIterations = 16;
  int jointIterations = 16; // the first position iterations also solve the joints

  Tab<PhysBody *> bodies;
  Tab<PhysBodyDynamics *> dynamics;
  Tab<PhysJoint *> joints;
  Tab<PhysBodyGroup *> groups;
  Tab<PhysBody *> staticBodies;
  Tab<PhysObject *> worldObjects;

  float timeAccum = 0;
  int stampCounter = 0, curStamp = 0;
  PhysIsland *islands = nullptr; // islandCapacity entries
  int islandCapacity = 0;
  int islandsInUse = 0;
  int staticVersion = 0;
  int recheckCount = 0; // sleep re-checks done in the current update
  unsigned sleepChanges = 0; // counts blocks falling asleep, waking or turning static or dynamic
  int rayCastInits = 0, rayCastsRun = 0;
  bool reverseCollisionRunning = false;
  bool sleepRecheckRunning = false; // a sleeper's re-check collects: contacts wake nothing

  PhysModule();
};

extern PhysModule physModule;

void resetPhysModule();
// Makes room for n entries in the island work table.
void physGrowIslandTable(int n);
void reset_phys_params();
void freePhysModule();
// Stores the fixed step as given; the update clamps it to at least PHYS_MIN_STEP.
void set_phys_time_step(float step);
constexpr float PHYS_MIN_STEP = 1e-4f;

// The physics debug log: one text per call, for refused calls of the object API (null: texts
// are dropped; the game keeps no debug log).
extern void (*phys_debug_log_hook)(const char *text);
void phys_debug_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// All three components finite.
inline bool phys_finite(const Point3 &v) { return __builtin_isfinite(v.x) && __builtin_isfinite(v.y) && __builtin_isfinite(v.z); }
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
// Same answers from the solver's grid while a step has one (null otherwise).
extern int (*physBoxQueryAccel)(const Point3 &bmin, const Point3 &bmax, int capacity, PhysBody **out, int mask);
// Keeps the grid right when a body moves; a registry change drops it.
void physBoxGridMoved(PhysBody *body);
void physDropBoxGrid();
// Drops the grid and builds it anew at the next step (the registry changed).
void physForgetBoxGrid();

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

constexpr int PHYS_CONTACT_ROWS = 128;
// Depth to which the position passes let resting bodies settle into their support.
constexpr float PHYS_SETTLE_DEPTH = 0.002f;

// Solver row of one contact of the block's shape, prepared once per step.
struct PhysContactRow
{
  int skipRow; // the two bodies are joined by an unbroken joint
  float bounce, staticMu, dynamicMu;
  float normalInvMass;
  float biasSpeed; // below zero: approach speed allowed while shallower than PHYS_SETTLE_DEPTH
  float applied; // normal impulse the row gave in this step's passes so far (never below zero)
  Point3 frictionApplied; // friction impulse the row gave in this step's passes so far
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
  int queryIndex = -1; // registry index while the solver's box-query grid is built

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
  uint32_t state = 0;
  float sleepTimer;
  int islandIndex = -1;
  uint32_t options = 0;
  float maxImpulse = 0, totalImpulse = 0;
  float mass = 1, invMass = 1;
  float restitution = 0.5f, staticFriction = 0.5f, friction = 0.5f;
  Point3 position;
  PhysMat3 rotation;
  TMatrix4 tm, invTm;
  Point3 linearVelocity, angularVelocity, angularMomentum, prevLinearVelocity;
  Point3 force, torque, savedForce, savedTorque;
  PhysMat3 inertiaBody, inertiaWorld, invInertiaBody, invInertiaWorld;
  void *contactListener = nullptr;
  PhysContactRow contactRows[PHYS_CONTACT_ROWS]; // last: the fields every pass reads share the first lines

  explicit PhysBodyDynamics(PhysBody *body);
  virtual ~PhysBodyDynamics() = default;
  // Slot order matters to derived blocks: saveForces, restoreForces, collide, updateSleep,
  // applyGravity, integrateVelocity, integratePosition, solveContacts.
  virtual void saveForces();
  virtual void restoreForces();
  virtual void collide(float dt);
  virtual void updateSleep(float dt);
  virtual void applyGravity(float dt);
  virtual void integrateVelocity(float dt);
  virtual void integratePosition(float dt);
  virtual void solveContacts(float dt, bool position_pass);

  void prepareContactRows(float dt);

  void setTm(const TMatrix4 &tm);
  // inertiaWorld and invInertiaWorld from rotation and the body-space tensors.
  void updateWorldInertia();
  // Refuses (debug log, nothing changes) a mass that is not finite or below zero (beyond the
  // tiny masses that make a body static), or an inertia that is not finite.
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
    {
      state |= PHYS_WOKEN;
      physModule.sleepChanges++;
    }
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

class PhysMeshFaceCache;

// Bodies moving as one object (a ragdoll, the parts of a destructible). The group keeps a box
// around its members and one face cache per static body whose shape offers one, so members meet
// a static mesh through the cache instead of its cell grid. Members are not owned; caches are.
class PhysBodyGroup
{
public:
  Tab<PhysBody *> bodies; // in the order added, each at most once
  Tab<PhysMeshFaceCache *> caches;
  Point3 boxMin, boxMax; // empty (FLT_MAX / -FLT_MAX) at creation
  int cacheVersion = -1; // static-registry version the caches were built for
  bool dirty = false; // once set it stays set: the box is rebuilt on every refresh

  PhysBodyGroup();
  ~PhysBodyGroup();
  void addBody(PhysBody *body);
  void removeBody(PhysBody *body);
  // Per-step refresh: caches rebuilt on a static-registry change, box rebuilt, caches pruned and extended.
  void updateFaceCaches();
  // True when a valid box [lo, hi] has a corner outside the group box.
  bool boxLeaves(const Point3 &lo, const Point3 &hi) const;

  // A member's shape s against a static body, through the cache the group keeps for it.
  int collideThroughGroupCache(PhysShape *s, PhysBody *other, PhysShape *other_shape);
  // A static body's shape s against a member of this group, through the cache kept for s.
  int collideStaticThroughGroupCache(PhysShape *s, PhysBody *other, PhysShape *other_shape);
};

PhysBodyGroup *createPhysBodyGroup();
void destroyPhysBodyGroup(PhysBodyGroup *group);
void destroyAllPhysBodyGroups();

// PhysObject, the game physics object owning one body: physics/ost_physObject.h.
