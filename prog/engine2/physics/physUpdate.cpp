// World update: the fixed-step loop, island building by flood fill, the island pass order
// and the force and position integrators.
#include <physics/ost_physSolver.h>
#include <physics/ost_physGroups.h>
#include <physics/ost_physQuery.h>
#include <generic/ost_sort.h>
#include <memory/ost_mem.h>

using namespace physvec;

void PhysBodyDynamics::applyGravity(float)
{
  if (state & (PHYS_STATIC | PHYS_NO_GRAVITY))
    return;
  force += physModule.gravity * mass;
}

void PhysBodyDynamics::integrateVelocity(float h)
{
  const PhysModule &m = physModule;
  if (state & PHYS_STATIC)
  {
    prevLinearVelocity.zero();
    linearVelocity.zero();
    angularMomentum.zero();
    angularVelocity.zero();
    return;
  }
  prevLinearVelocity = linearVelocity;
  linearVelocity += force * invMass * h;
  float v = length(linearVelocity);
  if (v > m.maxLinearSpeed)
    linearVelocity = linearVelocity * (m.maxLinearSpeed / v);
  angularMomentum += torque * h;
  angularVelocity = phys_mat3_apply(angularMomentum, invInertiaWorld);
  float w = length(angularVelocity);
  if (w > m.maxAngularSpeed)
  {
    angularMomentum = angularMomentum * (m.maxAngularSpeed / w);
    angularVelocity = phys_mat3_apply(angularMomentum, invInertiaWorld);
  }
}

static float row_length4(const TMatrix4 &m, int r)
{
  return sqrtf(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2] + m.m[r][3] * m.m[r][3]);
}

void PhysBodyDynamics::integratePosition(float h)
{
  Point3 target = position + linearVelocity * h;
  Point3 hit;
  if (!(body->sweepTest && lengthSq(linearVelocity) >= 1e-4f && sweepPhysSegment(target, position, body, hit)))
    position = target;

  for (int r = 0; r < 3; r++)
  {
    Point3 row(rotation.m[r][0], rotation.m[r][1], rotation.m[r][2]);
    row += cross(angularVelocity, row) * h;
    rotation.m[r][0] = row.x, rotation.m[r][1] = row.y, rotation.m[r][2] = row.z;
  }
  phys_orthonormalize(rotation);
  updateWorldInertia();

  for (int r = 0; r < 3; r++)
  {
    float scale = (options & PHYS_OPT_KEEP_TM_SCALE) ? row_length4(tm, r) : 1.f;
    for (int c = 0; c < 3; c++)
      tm.m[r][c] = rotation.m[r][c] * scale;
    tm.m[r][3] = 0;
  }
  tm.m[3][0] = position.x, tm.m[3][1] = position.y, tm.m[3][2] = position.z, tm.m[3][3] = 1;
  matrix44_inverse(tm, invTm);

  // Only the body's own matrices, shape and group test: the block is already up to date.
  body->dynamics = nullptr;
  body->setTm(tm, invTm);
  body->dynamics = this;
}

template <class T>
static void island_append(T **&arr, int &count, int &cap, T *item)
{
  if (count == cap)
  {
    int ncap = cap * 2;
    T **n = (T **)container_allocator->alloc(mem_array_size(size_t(ncap), sizeof(T *)));
    memcpy(n, arr, sizeof(T *) * count);
    container_allocator->free(arr);
    arr = n;
    cap = ncap;
  }
  arr[count++] = item;
}

namespace
{
// Flood fill of one island without recursion. Each frame walks its block's touched bodies,
// then its joints (each joint's body A, then body B), in the order the recursive fill would.
struct FillFrame
{
  PhysBodyDynamics *d;
  int touched, joint;
  bool secondBody; // body A of joints[joint] was visited, body B is next
};

struct IslandFill
{
  PhysModule &m;
  int island;
  Tab<FillFrame> &stack;

  void mergeFrom(int other)
  {
    PhysIsland &dst = m.islands[island], &src = m.islands[other];
    for (int i = 0; i < src.bodyCount; i++)
    {
      src.bodies[i]->islandIndex = island;
      island_append(dst.bodies, dst.bodyCount, dst.bodyCapacity, src.bodies[i]);
    }
    for (int i = 0; i < src.jointCount; i++)
      island_append(dst.joints, dst.jointCount, dst.jointCapacity, src.joints[i]);
    src.bodyCount = src.jointCount = 0;
  }

  void visit(PhysBodyDynamics *d)
  {
    if (!d || d->islandIndex == island)
      return;
    if (d->islandIndex >= 0)
    {
      mergeFrom(d->islandIndex);
      return;
    }
    d->islandIndex = island;
    PhysIsland &isl = m.islands[island];
    island_append(isl.bodies, isl.bodyCount, isl.bodyCapacity, d);
    stack.push_back(FillFrame{d, 0, 0, false}, 64);
  }

  void run(PhysBodyDynamics *start)
  {
    visit(start);
    while (stack.size())
    {
      FillFrame &f = stack.back();
      PhysBody *body = f.d->body;
      PhysShape *s = body->shape;
      if (s && f.touched < s->touchedCount)
      {
        PhysBody *t = s->touchedBodies[f.touched++];
        if (t && t->dynamics)
          visit(t->dynamics);
        continue;
      }
      if (f.joint >= body->joints.size())
      {
        stack.pop_back();
        continue;
      }
      PhysJoint *j = body->joints[f.joint];
      if (f.secondBody)
      {
        f.secondBody = false;
        f.joint++;
        visit(j->bodyB->dynamics);
        continue;
      }
      if (j->islandMark == m.curStamp)
      {
        f.joint++;
        continue;
      }
      j->islandMark = m.curStamp;
      PhysIsland &isl = m.islands[island];
      island_append(isl.joints, isl.jointCount, isl.jointCapacity, j);
      f.secondBody = true;
      visit(j->bodyA->dynamics);
    }
  }
};
} // namespace

void buildPhysIslands()
{
  PhysModule &m = physModule;
  for (PhysBodyDynamics *d : m.dynamics)
    d->islandIndex = -1;
  for (PhysJoint *j : m.joints)
    j->islandMark = -1;
  m.islandsInUse = 0;
  if (!m.islands)
    physGrowIslandTable(PHYS_MAX_ISLANDS);

  Tab<FillFrame> stack(container_allocator);
  for (PhysBodyDynamics *d : m.dynamics)
  {
    if (d->islandIndex != -1)
      continue;
    int idx = 0;
    while (idx < m.islandsInUse && (m.islands[idx].bodyCount || m.islands[idx].jointCount))
      idx++;
    if (idx == m.islandsInUse)
    {
      physGrowIslandTable(m.islandsInUse + 1);
      m.islandsInUse++;
    }
    m.islands[idx].bodyCount = m.islands[idx].jointCount = 0;
    IslandFill{m, idx, stack}.run(d);
  }
}

static int higher_first(const void *a, const void *b)
{
  const Point3 &g = physModule.gravity;
  float ka = dot((*(PhysBodyDynamics *const *)a)->position, g), kb = dot((*(PhysBodyDynamics *const *)b)->position, g);
  return ka > kb ? 1 : -1;
}

static float joint_mass(const PhysJoint *j) { return j->bodyA->dynamics->mass + j->bodyB->dynamics->mass; }

static int lighter_first(const void *a, const void *b)
{
  return joint_mass(*(PhysJoint *const *)a) > joint_mass(*(PhysJoint *const *)b) ? 1 : -1;
}

static void update_groups()
{
  Tab<PhysBodyGroup *> &groups = physModule.groups;
  for (int i = groups.size() - 1; i >= 0; i--)
    groups[i]->updateFaceCaches();
}

void solvePhysIsland(PhysIsland &island, float h)
{
  const PhysModule &m = physModule;
  PhysBodyDynamics **bodies = island.bodies;
  int n = island.bodyCount;
  sort_array(higher_first, sizeof(void *), bodies, n);
  sort_array(lighter_first, sizeof(void *), island.joints, island.jointCount);

  // Every buffer of the island is emptied before the first collection: a same-kind pair handler
  // takes records left in the other body's buffer as that pair already handled in this step,
  // and records of an earlier step would hide the pair from the body for good.
  for (int i = 0; i < n; i++)
    if (PhysShape *s = bodies[i]->body->shape)
      s->contactCount = 0;
  for (int i = 0; i < n; i++)
  {
    PhysBodyDynamics *d = bodies[i];
    if (!d->body->shape)
      continue;
    if (d->state & PHYS_SLEEPING)
      d->wakeState();
    else
    {
      d->state &= ~PHYS_SUPPORT_MASK;
      d->collide(h);
    }
  }

  for (int i = 0; i < n; i++)
    bodies[i]->state &= ~PHYS_UNTOUCHED;
  for (int it = 0; it < m.velocityIterations; it++)
  {
    for (int i = 0; i < n; i++)
      bodies[i]->solveContacts(h, false);
    for (int i = n - 1; i >= 0; i--)
      bodies[i]->solveContacts(h, false);
  }

  for (int i = 0; i < island.jointCount; i++)
    island.joints[i]->preStep(h);

  for (int i = 0; i < n; i++)
  {
    PhysBodyDynamics *d = bodies[i];
    bool was_asleep = d->state & PHYS_SLEEPING;
    d->updateSleep(h);
    if (d->state & PHYS_SLEEPING)
      continue;
    if (d->sleepTimer <= 1e-6f)
      d->applyGravity(h);
    d->integrateVelocity(h);
    if (was_asleep)
    {
      d->integratePosition(h);
      if (d->body->shape)
        d->collide(h);
    }
  }
  update_groups();

  for (int i = 0; i < n; i++)
    bodies[i]->state &= ~PHYS_UNTOUCHED;
  for (int i = 0; i < n; i++)
    bodies[i]->restoreForces();

  auto position_solvable = [](const PhysBodyDynamics *d) { return !(d->state & PHYS_SLEEPING) || (d->state & PHYS_STATIC); };
  for (int it = 0; it < m.positionIterations; it++)
  {
    for (int i = 0; i < island.jointCount; i++)
      island.joints[i]->solve(h);
    for (int i = 0; i < n; i++)
      if (position_solvable(bodies[i]))
        bodies[i]->solveContacts(h, true);
    for (int i = island.jointCount - 1; i >= 0; i--)
      island.joints[i]->solve(h);
    for (int i = n - 1; i >= 0; i--)
      if (position_solvable(bodies[i]))
        bodies[i]->solveContacts(h, true);
  }

  for (int i = 0; i < n; i++)
    if (!(bodies[i]->state & (PHYS_SLEEPING | PHYS_STATIC)))
      bodies[i]->integratePosition(h);
  update_groups();
}

void updatePhysWorld(float dt)
{
  PhysModule &m = physModule;
  float h = m.physTimeStep;
  if (!(dt > m.physTimeStep))
    h = dt < 1e-4f ? 1e-4f : dt;

  m.timeAccum += dt;
  m.recheckCount = 0;
  if (m.timeAccum < h)
  {
    m.curStamp = m.stampCounter;
    m.islandsInUse = 0;
    return;
  }

  for (PhysBody *b : m.bodies)
    b->stamp = m.stampCounter;
  for (PhysBodyDynamics *d : m.dynamics)
  {
    if (!(d->state & PHYS_SLEEPING))
    {
      d->linearVelocity = d->linearVelocity * (1.f - m.linearDamping * dt);
      d->angularVelocity = d->angularVelocity * (1.f - m.angularDamping * dt);
    }
    d->saveForces();
    d->maxImpulse = d->totalImpulse = 0;
  }

  for (int step = 0; step < 3 && m.timeAccum >= h; step++)
  {
    m.timeAccum -= h;
    buildPhysIslands();
    for (int i = 0; i < m.islandsInUse; i++)
      if (m.islands[i].bodyCount)
        solvePhysIsland(m.islands[i], h);
  }
  if (m.timeAccum >= h)
    m.timeAccum = 0;

  // A frame of no time (game paused) still steps left-over time; its impulses stay unscaled.
  float inv_dt = dt > 0 ? 1.f / dt : 1.f;
  for (PhysBodyDynamics *d : m.dynamics)
  {
    d->state &= ~PHYS_WOKEN;
    d->force.zero();
    d->torque.zero();
    d->totalImpulse *= inv_dt;
  }
  m.stampCounter++;
  m.islandsInUse = 0;
  m.curStamp = m.stampCounter;
}
