// The physics world: module parameters, registries, the island work table and the
// collision filter over material indices.
#include <physics/ost_physShape.h>
#include <physics/ost_physObject.h>
#include <memory/ost_mem.h>
#include <algorithm>
#include <stdarg.h>
#include <stdio.h>

// addPhysMaterial dereferences this without a check, so it must point at a world before any
// material is added.
PhysWorld *currentPhysWorld = nullptr;
PhysModule physModule;
PhysCollisionFilter physCollisionFilter;

PhysModule::PhysModule() = default;

// Assigns container_allocator only while the table holds no storage, so a table that already owns
// memory keeps the allocator that memory came from. Then it empties the table and reserves room
// when reserve is positive.
template <class T>
static void bind_registry(Tab<T> &t, int reserve)
{
  if (!t.data)
    t.allocator = container_allocator;
  t.clear();
  if (reserve > 0)
    t.reserve(reserve);
}

// Gravity runs along -z here. The PhysWorld constructor calls resetPhysModule first and then sets
// gravity along -y, so the constructor's values are the ones a new world ends up with.
void reset_phys_params()
{
  PhysModule &m = physModule;
  m.physTimeStep = 0.01f;
  m.linearDamping = 0.12f;
  m.angularDamping = 0.06f;
  m.gravity = Point3(0, 0, -9.81f);
  m.sleepLinearSpeedSq = 0.2f * 0.2f;
  m.sleepAngularSpeedSq = 0.06981317f * 0.06981317f;
  m.sleepDelay = 0.7f;
  m.sleepRecheckTime = 1.5f;
  m.bodies.clear();
  m.dynamics.clear();
  m.joints.clear();
  m.islandsInUse = 0;
  m.curStamp = m.stampCounter;
}

// Walks the whole capacity, not just islandsInUse, because an entry keeps its arrays once they are
// allocated, even when no island uses it now.
static void free_island_table()
{
  PhysModule &m = physModule;
  if (!m.islands)
    return;
  for (int i = 0; i < m.islandCapacity; i++)
  {
    if (m.islands[i].bodies)
      container_allocator->free(m.islands[i].bodies);
    if (m.islands[i].joints)
      container_allocator->free(m.islands[i].joints);
  }
  container_allocator->free(m.islands);
  m.islands = nullptr;
  m.islandCapacity = 0;
}

// Makes room for n islands.
void physGrowIslandTable(int n)
{
  PhysModule &m = physModule;
  if (n <= m.islandCapacity)
    return;
  // Capacity starts at PHYS_MAX_ISLANDS, or at the current capacity, and doubles until it reaches
  // n. For example, from an empty table with n = 3 * PHYS_MAX_ISLANDS, it grows to 4 *
  // PHYS_MAX_ISLANDS.
  int cap = m.islandCapacity ? m.islandCapacity : PHYS_MAX_ISLANDS;
  while (cap < n)
    cap *= 2;
  PhysIsland *t = (PhysIsland *)container_allocator->alloc(mem_array_size(size_t(cap), sizeof(PhysIsland)));
  // The byte copy moves each entry's array pointers into the new table. The old table is then
  // freed on its own, so those arrays now belong to the new entries.
  if (m.islands)
    memcpy(t, m.islands, sizeof(PhysIsland) * m.islandCapacity);
  // an entry's arrays are allocated when an island first needs them
  for (int i = m.islandCapacity; i < cap; i++)
    t[i] = PhysIsland{nullptr, 0, 0, nullptr, 0, 0};
  if (m.islands)
    container_allocator->free(m.islands);
  m.islands = t;
  m.islandCapacity = cap;
}

void resetPhysModule()
{
  PhysModule &m = physModule;
  m.timeAccum = 0;
  reset_phys_params();
  m.maxLinearSpeed = 200.f;
  m.maxAngularSpeed = 400.f;
  m.positionCorrection = 0.2f;
  m.velocityIterations = 2;
  // 16 rather than 4: a stack of three boxes stands within a centimetre; bodies that came to rest
  // are skipped in later passes, so the extra passes cost little where nothing moves. Joints
  // keep 4: each of their passes corrects a whole separation, and more passes pump energy
  // into a swinging chain and push limits past themselves.
  m.positionIterations = 16;
  m.jointIterations = 16;
  bind_registry(m.bodies, 128);
  bind_registry(m.dynamics, 128);
  bind_registry(m.joints, 128);
  bind_registry(m.groups, 64);
  bind_registry(m.staticBodies, 8);
  bind_registry(m.worldObjects, 0);

  // Freeing first leaves the capacity at zero, so the table is rebuilt with exactly
  // PHYS_MAX_ISLANDS entries, all holding null arrays.
  free_island_table();
  physGrowIslandTable(PHYS_MAX_ISLANDS);
  m.islandsInUse = 0;
  m.staticVersion = 0;
  m.curStamp = m.stampCounter;
}

void freePhysModule()
{
  PhysModule &m = physModule;
  m.staticBodies.clearAndShrink();
  // Raising staticVersion tells anything that compares it that the static set changed, even though
  // the set is now empty.
  m.staticVersion++;
  destroyAllPhysBodyGroups();
  m.groups.clearAndShrink();
  m.bodies.clearAndShrink();
  m.dynamics.clearAndShrink();
  m.joints.clearAndShrink();
  free_island_table();
  m.islandsInUse = 0;
}

PhysWorld::PhysWorld() : materials(container_allocator), scratch(container_allocator)
{
  physModule.rayCastInits = physModule.rayCastsRun = 0;
  resetPhysModule();
  physModule.physTimeStep = 0.01f;
  physModule.linearDamping = 0.12f;
  physModule.angularDamping = 0.06f;
  physModule.gravity = Point3(0, -9.81f, 0);
  materials.push_back(PhysMaterial{0.9f, 0.7f, 0.f, 1.f}, 8);
}

// Each body is unregistered before it is deleted, so the registries and other shapes' touched
// lists hold no pointer to freed memory. Only then are the module tables released.
PhysWorld::~PhysWorld()
{
  Tab<PhysObject *> &objs = physModule.worldObjects;
  for (int i = 0; i < objs.size(); i++)
  {
    PhysObject *o = objs[i];
    if (o->body)
    {
      unregisterPhysBody(o->body);
      del_obj(o->body);
      o->body = nullptr;
    }
    del_obj(o);
  }
  objs.clearAndShrink();
  freePhysModule();
  materials.clearAndShrink();
  scratch.clearAndShrink();
}

void set_phys_time_step(float step) { physModule.physTimeStep = step; }

void (*phys_debug_log_hook)(const char *text) = nullptr;

// Nothing is formatted when no hook is set. Text longer than 255 characters is cut off by
// vsnprintf.
void phys_debug_log(const char *fmt, ...)
{
  if (!phys_debug_log_hook)
    return;
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  phys_debug_log_hook(text);
}

// Returns the index of the new material; index 0 is the default one that the world constructor
// adds.
int addPhysMaterial(float static_friction, float friction, float restitution)
{
  return currentPhysWorld->materials.push_back(PhysMaterial{static_friction, friction, restitution, 1.f}, 8);
}

int physCollisionFilterSize() { return physCollisionFilter.blocksX * 8; }

// The pointer grid is n by n blocks, with n = (size + 7) / 8. For example, size 20 gives n = 3,
// which covers indices 0..23. Each block stays null until a pair inside it is blocked. The caller
// passes at least 8 * blocksX, so the grid never shrinks.
static void filter_grow(int size)
{
  PhysCollisionFilter &f = physCollisionFilter;
  int n = (size + 7) >> 3;
  uint32_t **blocks = (uint32_t **)container_allocator->alloc(mem_array_size(size_t(n) * n, sizeof(uint32_t *)));
  memset(blocks, 0, sizeof(uint32_t *) * n * n);
  if (f.blocks)
  {
    // blocks keep their bit layout, so each old block moves to the same row and column
    for (int i = 0; i < f.blocksY; i++)
      for (int j = 0; j < f.blocksX; j++)
        blocks[i * n + j] = f.blocks[i * f.blocksX + j];
    container_allocator->free(f.blocks);
  }
  f.blocks = blocks;
  f.blocksX = f.blocksY = n;
}

// A block covers 8 by 8 index pairs in two 32-bit words: the word is (a >> 2) & 1 and the bit is
// (a & 3) * 8 + (b & 7). For example, a = 13, b = 10 uses block (1, 1), word 1, bit 10. A set bit
// means the pair does not collide. Clearing a bit in a missing block does nothing, because a
// missing block already means everything collides.
static void filter_write(int a, int b, bool set)
{
  PhysCollisionFilter &f = physCollisionFilter;
  uint32_t *&block = f.blocks[(a >> 3) * f.blocksX + (b >> 3)];
  uint32_t bit = 1u << ((a & 3) * 8 + (b & 7));
  if (!set)
  {
    if (block)
      block[(a >> 2) & 1] &= ~bit;
    return;
  }
  if (!block)
  {
    block = (uint32_t *)container_allocator->alloc(2 * sizeof(uint32_t));
    block[0] = block[1] = 0;
  }
  block[(a >> 2) & 1] |= bit;
}

// Both (a, b) and (b, a) are written, so a lookup gives the same answer in either order. Negative
// indices are ignored.
void setPhysCollisionFilter(int a, int b, bool collide)
{
  if (a < 0 || b < 0)
    return;
  PhysCollisionFilter &f = physCollisionFilter;
  if (!f.blocks || a >= 8 * f.blocksX || b >= 8 * f.blocksX)
    filter_grow(std::max(std::max(a, b) + 1, 8 * f.blocksX));
  filter_write(a, b, !collide);
  filter_write(b, a, !collide);
}

// Indices outside the grid, or pairs in a block never allocated, collide by default.
bool physPairCollides(int a, int b)
{
  const PhysCollisionFilter &f = physCollisionFilter;
  if (a < 0 || b < 0 || a >= 8 * f.blocksX || b >= 8 * f.blocksX || !f.blocks)
    return true;
  const uint32_t *block = f.blocks[(a >> 3) * f.blocksX + (b >> 3)];
  if (!block)
    return true;
  return !(block[(a >> 2) & 1] & (1u << ((a & 3) * 8 + (b & 7))));
}

// Removes only the first match and reports whether there was one. The scan is linear.
template <class T>
static bool erase_item(Tab<T> &t, T item)
{
  for (int i = 0; i < t.size(); i++)
    if (t[i] == item)
    {
      t.erase(i);
      return true;
    }
  return false;
}

// The box grid is indexed by registry position, so any change to the registry drops it. The next
// physBuildBoxGrid finds it not built and builds it again.
void registerPhysBody(PhysBody *body)
{
  physForgetBoxGrid();
  physModule.bodies.push_back(body, 128);
  if (body->dynamics)
    physModule.dynamics.push_back(body->dynamics, 128);
}

// Entries in other shapes' touched lists that point at this body are set to null rather than
// removed, so touchedCount stays valid.
void unregisterPhysBody(PhysBody *body)
{
  physForgetBoxGrid();
  PhysModule &m = physModule;
  if (body->dynamics)
    erase_item(m.dynamics, body->dynamics);
  erase_item(m.bodies, body);
  if (erase_item(m.staticBodies, body))
    m.staticVersion++;
  for (PhysBody *other : m.bodies)
    if (other->shape)
      for (int i = 0; i < other->shape->touchedCount; i++)
        if (other->shape->touchedBodies[i] == body)
          other->shape->touchedBodies[i] = nullptr;
}

// Both bodyA and bodyB must be set, because the joint is appended to each body's own list.
void registerPhysJoint(PhysJoint *joint)
{
  physModule.joints.push_back(joint, 8);
  joint->bodyA->joints.push_back(joint);
  joint->bodyB->joints.push_back(joint);
}

void unregisterPhysJoint(PhysJoint *joint)
{
  erase_item(joint->bodyA->joints, joint);
  erase_item(joint->bodyB->joints, joint);
  erase_item(physModule.joints, joint);
}

// Without the grid, this walks the registry from the last body to the first and stops at capacity,
// so the most recently registered bodies come first. Boxes that only touch at a face still count
// as overlapping.
int collectPhysBodiesInBox(const Point3 &bmin, const Point3 &bmax, int capacity, PhysBody **out, int mask)
{
  if (physBoxQueryAccel)
    return physBoxQueryAccel(bmin, bmax, capacity, out, mask);
  int count = 0;
  Tab<PhysBody *> &bodies = physModule.bodies;
  for (int i = bodies.size() - 1; i >= 0 && count < capacity; i--)
  {
    PhysBody *b = bodies[i];
    if (!(b->collisionMask & mask) || !b->shape || !b->shape->boundsValid())
      continue;
    const PhysShape *s = b->shape;
    if (s->boundsMin.x > bmax.x || s->boundsMax.x < bmin.x || s->boundsMin.y > bmax.y || s->boundsMax.y < bmin.y ||
        s->boundsMin.z > bmax.z || s->boundsMax.z < bmin.z)
      continue;
    out[count++] = b;
  }
  return count;
}
