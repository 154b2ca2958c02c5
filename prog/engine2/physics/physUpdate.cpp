// World update: the fixed-step loop, island building by flood fill, the island pass order
// and the force and position integrators.
#include <physics/ost_physSolver.h>
#include <physics/ost_physGroups.h>
#include <physics/ost_physQuery.h>
#include <generic/ost_sort.h>
#include <memory/ost_mem.h>
#include <algorithm>
#include <math.h>
#include <string.h>
#include <vector>

using namespace physvec;

void PhysBodyDynamics::applyGravity(float)
{
  if (state & (PHYS_STATIC | PHYS_NO_GRAVITY))
    return;
  force += physModule.gravity * mass;
}

// |v|, also when its square passes the float range (components beyond about 1e19).
static float safe_length(const Point3 &v)
{
  float len = length(v);
  if (len != INFINITY)
    return len;
  float big = std::max(std::max(fabsf(v.x), fabsf(v.y)), fabsf(v.z));
  return big * length(v * (1.f / big));
}

// v scaled down to the length limit when longer.
static void clamp_length(Point3 &v, float limit)
{
  float len = safe_length(v);
  if (len > limit)
    v = v * (limit / len);
}

// The angular momentum scaled so that the angular velocity is no faster than the limit.
static void clamp_spin(PhysBodyDynamics &d, float limit)
{
  float w = safe_length(d.angularVelocity);
  if (w > limit)
  {
    d.angularMomentum = d.angularMomentum * (limit / w);
    d.angularVelocity = phys_mat3_apply(d.angularMomentum, d.invInertiaWorld);
  }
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
  clamp_length(linearVelocity, m.maxLinearSpeed);
  angularMomentum += torque * h;
  angularVelocity = phys_mat3_apply(angularMomentum, invInertiaWorld);
  clamp_spin(*this, m.maxAngularSpeed);
}

static float row_length4(const TMatrix4 &m, int r)
{
  return sqrtf(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2] + m.m[r][3] * m.m[r][3]);
}

void PhysBodyDynamics::integratePosition(float h)
{
  // Impulses of the position passes come after the clamp of the force integration.
  clamp_length(linearVelocity, physModule.maxLinearSpeed);
  clamp_spin(*this, physModule.maxAngularSpeed);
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

namespace
{
// A stretch of the visit buffer belonging to one island; islands are chains of stretches.
struct IslandRun
{
  int start, end, next;
};

// Per table entry while the islands are built.
struct IslandDraft
{
  int id; // current island id of the entry
  int bodyHead, bodyTail, jointHead, jointTail; // run chains
  int bodyCount, jointCount;
};

// Each flood fill frame walks its block's touched bodies, then its joints (each joint's body A,
// then body B), in the order a recursive fill would.
struct FillFrame
{
  PhysBodyDynamics *d;
  int touched, joint;
  bool secondBody; // body A of joints[joint] was visited, body B is next
};

// The island builder. Bodies are appended to one visit buffer as they are reached, so an island
// is a chain of runs of that buffer; a merge links the other island's chain behind this one's and
// forwards the other island's id, instead of copying and relabelling its bodies. Blocks carry
// island ids in islandIndex until the table is written out. The order of bodies and joints in
// every island is the one the plain append-and-merge fill gives.
struct IslandBuilder
{
  PhysModule &m;
  Tab<PhysBodyDynamics *> bodies{container_allocator};
  Tab<PhysJoint *> joints{container_allocator};
  Tab<IslandRun> runs{container_allocator};
  Tab<int> parent{container_allocator}, entryOf{container_allocator};
  Tab<IslandDraft> drafts{container_allocator};
  Tab<FillFrame> stack{container_allocator};
  int entry = -1; // being filled
  int firstFree = 0; // no entry before it is empty

  // Emptied for the next step; the buffers keep their room.
  void clear()
  {
    bodies.clear();
    joints.clear();
    runs.clear();
    parent.clear();
    entryOf.clear();
    drafts.clear();
    stack.clear();
    entry = -1;
    firstFree = 0;
  }

  int find(int id)
  {
    int root = id;
    while (parent[root] != root)
      root = parent[root];
    while (parent[id] != root)
    {
      int next = parent[id];
      parent[id] = root;
      id = next;
    }
    return root;
  }

  template <class T>
  void appendOwn(Tab<T *> &buf, T *item, int &head, int &tail, int &count)
  {
    int at = buf.size();
    buf.push_back(item, 256);
    count++;
    if (tail >= 0 && runs[tail].end == at)
    {
      runs[tail].end++;
      return;
    }
    int r = runs.push_back(IslandRun{at, at + 1, -1}, 256);
    if (tail >= 0)
      runs[tail].next = r;
    else
      head = r;
    tail = r;
  }

  void link(int &head, int &tail, int &count, int &o_head, int &o_tail, int &o_count)
  {
    if (o_head < 0)
      return;
    if (tail >= 0)
      runs[tail].next = o_head;
    else
      head = o_head;
    tail = o_tail;
    count += o_count;
    o_head = o_tail = -1;
    o_count = 0;
  }

  void merge(int other)
  {
    IslandDraft &dst = drafts[entry], &src = drafts[other];
    link(dst.bodyHead, dst.bodyTail, dst.bodyCount, src.bodyHead, src.bodyTail, src.bodyCount);
    link(dst.jointHead, dst.jointTail, dst.jointCount, src.jointHead, src.jointTail, src.jointCount);
    parent[src.id] = dst.id;
    if (other < firstFree)
      firstFree = other;
  }

  void visit(PhysBodyDynamics *d)
  {
    if (!d)
      return;
    IslandDraft &cur = drafts[entry];
    if (d->islandIndex >= 0)
    {
      int root = find(d->islandIndex);
      if (root != cur.id)
        merge(entryOf[root]);
      return;
    }
    d->islandIndex = cur.id;
    appendOwn(bodies, d, cur.bodyHead, cur.bodyTail, cur.bodyCount);
    stack.push_back(FillFrame{d, 0, 0, false}, 64);
  }

  void fill(PhysBodyDynamics *start)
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
      IslandDraft &cur = drafts[entry];
      appendOwn(joints, j, cur.jointHead, cur.jointTail, cur.jointCount);
      f.secondBody = true;
      visit(j->bodyA->dynamics);
    }
  }

  // Into the first entry left empty by a merge, else a new one.
  void start(PhysBodyDynamics *d)
  {
    int idx = firstFree;
    while (idx < drafts.size() && (drafts[idx].bodyCount || drafts[idx].jointCount))
      idx++;
    firstFree = idx + 1;
    if (idx == drafts.size())
      drafts.push_back(IslandDraft{}, 64);
    int id = parent.push_back(parent.size(), 64);
    entryOf.push_back(idx, 64);
    drafts[idx] = IslandDraft{id, -1, -1, -1, -1, 0, 0};
    entry = idx;
    fill(d);
  }

  template <class T>
  void writeOut(const Tab<T *> &buf, int head, int count, T **&arr, int &out_count, int &cap, int initial)
  {
    if (count > cap)
    {
      int ncap = cap ? cap : initial;
      while (ncap < count)
        ncap *= 2;
      if (arr)
        container_allocator->free(arr);
      arr = (T **)container_allocator->alloc(mem_array_size(size_t(ncap), sizeof(T *)));
      cap = ncap;
    }
    out_count = 0;
    for (int r = head; r >= 0; r = runs[r].next)
      for (int i = runs[r].start; i < runs[r].end; i++)
        arr[out_count++] = buf[i];
  }

  void finish()
  {
    physGrowIslandTable(drafts.size());
    m.islandsInUse = drafts.size();
    for (int e = 0; e < drafts.size(); e++)
    {
      PhysIsland &isl = m.islands[e];
      const IslandDraft &dr = drafts[e];
      writeOut(bodies, dr.bodyHead, dr.bodyCount, isl.bodies, isl.bodyCount, isl.bodyCapacity, PHYS_ISLAND_BODIES);
      writeOut(joints, dr.jointHead, dr.jointCount, isl.joints, isl.jointCount, isl.jointCapacity, PHYS_ISLAND_JOINTS);
      for (int i = 0; i < isl.bodyCount; i++)
        isl.bodies[i]->islandIndex = e;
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

  static IslandBuilder b{m};
  b.clear();
  for (PhysBodyDynamics *d : m.dynamics)
    if (d->islandIndex == -1)
      b.start(d);
  b.finish();
}

// Island bodies with their sort key (position·gravity). Equal keys (a layer of boxes on the
// floor) keep their island order: the sort is stable, so ties are ordered the same every run.
struct KeyedBody
{
  float key;
  PhysBodyDynamics *d;
};

// Below this many registered bodies the plain walk of the registry is as quick as the grid.
static const int PHYS_GRID_MIN_BODIES = 64;

static float joint_mass(const PhysJoint *j) { return j->bodyA->dynamics->mass + j->bodyB->dynamics->mass; }

// Scratch of the island sort, kept from step to step.
static KeyedBody *keyed_scratch = nullptr;
static int keyed_capacity = 0;

static KeyedBody *keyed_bodies(int n)
{
  if (n > keyed_capacity)
  {
    if (keyed_scratch)
      container_allocator->free(keyed_scratch);
    keyed_capacity = n < 256 ? 256 : n * 2;
    keyed_scratch = (KeyedBody *)container_allocator->alloc(mem_array_size(size_t(keyed_capacity), sizeof(KeyedBody)));
  }
  return keyed_scratch;
}

static void update_groups()
{
  Tab<PhysBodyGroup *> &groups = physModule.groups;
  for (int i = groups.size() - 1; i >= 0; i--)
    groups[i]->updateFaceCaches();
}

// The last sort of a large set: its input (bodies and keys) and its order. A set that comes again
// unchanged (a sleeping pile) takes that order instead of being sorted anew.
struct SortMemo
{
  Tab<KeyedBody> in{container_allocator};
  Tab<PhysBodyDynamics *> out{container_allocator};
};
static const int SORT_MEMO_MIN = 64;

// Bodies sorted by position·gravity, the highest against gravity first.
static void sort_highest_first(PhysBodyDynamics **bodies, int n, SortMemo *memo = nullptr)
{
  const PhysModule &m = physModule;
  KeyedBody *keyed = keyed_bodies(n);
  for (int i = 0; i < n; i++)
    keyed[i] = KeyedBody{dot(bodies[i]->position, m.gravity), bodies[i]};
  if (memo && n < SORT_MEMO_MIN)
    memo = nullptr;
  if (memo && memo->in.size() == n)
  {
    int i = 0;
    while (i < n && memo->in[i].d == keyed[i].d && memo->in[i].key == keyed[i].key)
      i++;
    if (i == n)
    {
      memcpy(bodies, memo->out.data, sizeof(PhysBodyDynamics *) * n);
      return;
    }
  }
  if (memo)
  {
    memo->in.resize(n);
    for (int i = 0; i < n; i++)
      memo->in[i] = keyed[i];
  }
  std::stable_sort(keyed, keyed + n, [](const KeyedBody &a, const KeyedBody &b) { return a.key < b.key; });
  for (int i = 0; i < n; i++)
    bodies[i] = keyed[i].d;
  if (memo)
  {
    memo->out.resize(n);
    memcpy(memo->out.data, bodies, sizeof(PhysBodyDynamics *) * n);
  }
}

static SortMemo collect_sort_memo;
// Per island index.
static std::vector<SortMemo> island_sort_memos;

// Scratch of the collection order, kept from step to step.
static PhysBodyDynamics **order_scratch = nullptr;
static int order_capacity = 0;

void collectPhysContacts(float h)
{
  PhysModule &m = physModule;
  int n = m.dynamics.size();
  if (n > order_capacity)
  {
    if (order_scratch)
      container_allocator->free(order_scratch);
    order_capacity = n < 256 ? 256 : n * 2;
    order_scratch = (PhysBodyDynamics **)container_allocator->alloc(mem_array_size(size_t(order_capacity), sizeof(void *)));
  }
  PhysBodyDynamics **bodies = order_scratch;
  for (int i = 0; i < n; i++)
    bodies[i] = m.dynamics[i];
  sort_highest_first(bodies, n, &collect_sort_memo);

  // Every buffer is emptied before the first collection: a same-kind pair handler takes records
  // left in the other body's buffer as that pair already handled in this step, and records of
  // an earlier step would hide the pair from the body for good.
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
}

// A body in contact that moves faster than it crosses its own size in the step meets its
// neighbours only at the contacts collected before it moved, and the passes cannot share out what
// it brings before it has pushed them through their support (a box shot down and sideways into
// the box under it sent that one off its floor at 20 m/s). Both sides of a contact enter the step
// no faster than that; a body in flight keeps its speed.
static void clamp_crossing(PhysBodyDynamics *d, float h)
{
  if (!d || (d->state & PHYS_STATIC))
    return;
  if (PhysShape *s = d->body->shape)
    clamp_length(d->linearVelocity, 2.f * s->getBoundingRadius() / h);
}

// Island positions of the bodies the position passes solve, kept from step to step.
static Tab<int> solvable_scratch(container_allocator);

void solvePhysIsland(PhysIsland &island, float h)
{
  const PhysModule &m = physModule;
  PhysBodyDynamics **bodies = island.bodies;
  int n = island.bodyCount;
  SortMemo *memo = nullptr;
  if (n >= SORT_MEMO_MIN)
  {
    size_t at = size_t(&island - m.islands);
    if (island_sort_memos.size() <= at)
      island_sort_memos.resize(at + 1);
    memo = &island_sort_memos[at];
  }
  sort_highest_first(bodies, n, memo);
  std::stable_sort(island.joints, island.joints + island.jointCount,
    [](const PhysJoint *a, const PhysJoint *b) { return joint_mass(a) < joint_mass(b); });

  // The speed limits hold from the first pass: a velocity set or pushed beyond them would
  // otherwise reach the contact rows (and the friction they allow) unclamped.
  for (int i = 0; i < n; i++)
  {
    bodies[i]->state &= ~PHYS_UNTOUCHED;
    if (!(bodies[i]->state & PHYS_STATIC))
    {
      clamp_length(bodies[i]->linearVelocity, m.maxLinearSpeed);
      clamp_spin(*bodies[i], m.maxAngularSpeed);
    }
  }
  for (int i = 0; i < n; i++)
  {
    PhysShape *s = bodies[i]->body->shape;
    if (s && s->contactCount)
      clamp_crossing(bodies[i], h);
    for (int k = 0; s && k < s->contactCount; k++)
      clamp_crossing(s->contacts[k].body->dynamics, h);
  }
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

  // The position passes walk the island positions of the awake and static bodies, gathered
  // again whenever a block's sleep or static state changes (a pass waking a sleeper): a pass
  // meets the bodies a walk over the whole island checking each state would meet, without
  // reading every sleeper's block in every pass.
  Tab<int> &solvable = solvable_scratch;
  unsigned seen = ~m.sleepChanges;
  auto regather = [&] {
    if (seen == m.sleepChanges)
      return false;
    seen = m.sleepChanges;
    solvable.clear();
    for (int i = 0; i < n; i++)
      if (!(bodies[i]->state & PHYS_SLEEPING) || (bodies[i]->state & PHYS_STATIC))
        solvable.push_back(i, 256);
    return true;
  };
  for (int it = 0; it < m.positionIterations; it++)
  {
    int joints = it < m.jointIterations ? island.jointCount : 0;
    for (int i = 0; i < joints; i++)
      island.joints[i]->solve(h);
    regather();
    for (int k = 0; k < solvable.size(); k++)
    {
      int i = solvable[k];
      bodies[i]->solveContacts(h, true);
      if (regather()) // go on after i
        k = int(std::upper_bound(solvable.data, solvable.data + solvable.size(), i) - solvable.data) - 1;
    }
    for (int i = joints - 1; i >= 0; i--)
      island.joints[i]->solve(h);
    regather();
    for (int k = solvable.size() - 1; k >= 0; k--)
    {
      int i = solvable[k];
      bodies[i]->solveContacts(h, true);
      if (regather()) // go on before i
        k = int(std::lower_bound(solvable.data, solvable.data + solvable.size(), i) - solvable.data);
    }
  }

  for (int i = 0; i < n; i++)
    if (!(bodies[i]->state & (PHYS_SLEEPING | PHYS_STATIC)))
      bodies[i]->integratePosition(h);
  update_groups();
}

void updatePhysWorld(float dt)
{
  // A frame time that is not finite is no time at all: nothing changes.
  if (!__builtin_isfinite(dt))
    return;
  if (dt < 0)
    dt = 0;
  PhysModule &m = physModule;
  // The step is clamped (a zero or NaN step would divide by nothing in the bias).
  float step = m.physTimeStep >= PHYS_MIN_STEP ? m.physTimeStep : PHYS_MIN_STEP;
  float h = step;
  if (!(dt > step))
    h = dt < PHYS_MIN_STEP ? PHYS_MIN_STEP : dt;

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
  // A long frame damps to standstill, never past it (the factor would turn negative).
  float lin_keep = std::max(0.f, 1.f - m.linearDamping * dt), ang_keep = std::max(0.f, 1.f - m.angularDamping * dt);
  for (PhysBodyDynamics *d : m.dynamics)
  {
    if (!(d->state & PHYS_SLEEPING))
    {
      d->linearVelocity = d->linearVelocity * lin_keep;
      d->angularVelocity = d->angularVelocity * ang_keep;
    }
    d->saveForces();
    d->maxImpulse = d->totalImpulse = 0;
  }

  for (int step = 0; step < 3 && m.timeAccum >= h; step++)
  {
    m.timeAccum -= h;
    if (m.bodies.size() >= PHYS_GRID_MIN_BODIES)
      physBuildBoxGrid();
    // Islands come from this step's contacts: a body that has just come to touch another
    // (or was just placed on it) is solved together with it.
    collectPhysContacts(h);
    buildPhysIslands();
    for (int i = 0; i < m.islandsInUse; i++)
      if (m.islands[i].bodyCount)
        solvePhysIsland(m.islands[i], h);
  }
  physDropBoxGrid();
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
