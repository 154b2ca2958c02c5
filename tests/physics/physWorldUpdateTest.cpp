/*
 * Tests the world step run by updatePhysWorld and the island building beneath it. ProbeDynamics
 * records each integration step length and counts solve passes in totalImpulse, so tests can read
 * the step splitting, the backlog limit and the passes per frame. The fixture adds joints, which
 * it deletes before the base TearDown, hand-set touched lists and a reader of island contents.
 * Further tests cover gravity, damping, flood-fill order, island takeover, growth past
 * PHYS_MAX_ISLANDS, and whether the box query grid answers exactly as the plain registry walk
 * does.
 */
#include "physSceneUtil.h"
#include <math.h>

using namespace physvec;

namespace
{
// Records the step length of every force integration; each contact pass adds 1 to totalImpulse.
struct ProbeDynamics : PhysBodyDynamics
{
  // Tests clear this before each frame so it holds only that frame's steps.
  std::vector<float> steps;
  using PhysBodyDynamics::PhysBodyDynamics;
  void integrateVelocity(float h) override
  {
    steps.push_back(h);
    PhysBodyDynamics::integrateVelocity(h);
  }
  void solveContacts(float h, bool pass) override
  {
    totalImpulse += 1;
    PhysBodyDynamics::solveContacts(h, pass);
  }
};

} // namespace

class PhysWorldUpdate : public PhysSceneTest
{
protected:
  std::vector<PhysJoint *> joints;

  // Joints go first because they refer to bodies that the base TearDown deletes.
  void TearDown() override
  {
    for (PhysJoint *j : joints)
    {
      unregisterPhysJoint(j);
      // Joints are created with new in join, so they are freed with delete, unlike bodies, which
      // use del_obj.
      delete j;
    }
    PhysSceneTest::TearDown();
  }
  ProbeDynamics *probe()
  {
    PhysBody *b = new_obj<PhysBody>();
    ProbeDynamics *d = new_obj<ProbeDynamics>(b);
    b->dynamics = d;
    d->setMass(Point3(1, 1, 1), 1);
    registerPhysBody(b);
    made.push_back(b);
    return d;
  }
  void join(PhysBody *a, PhysBody *b)
  {
    joints.push_back(new NullJoint(a, b));
    registerPhysJoint(joints.back());
  }
  // Bodies with a shape whose touched list is set by hand.
  PhysBody *shaped() { return addBody<PhysSphereShape>(Point3(0, 0, 0), true, 0.5f)->owner; }
  static void touch(PhysBody *b, std::initializer_list<PhysBody *> others)
  {
    // The count is reset before filling, and the shape's list must have room for every body given.
    b->shape->touchedCount = 0;
    for (PhysBody *o : others)
      b->shape->touchedBodies[b->shape->touchedCount++] = o;
  }
  static std::vector<PhysBody *> islandBodies(int i)
  {
    std::vector<PhysBody *> out;
    // Islands hold dynamics entries; body leads back to each entry's PhysBody.
    for (int k = 0; k < physModule.islands[i].bodyCount; k++)
      out.push_back(physModule.islands[i].bodies[k]->body);
    return out;
  }
};

// A 0.02 frame is one step. A 0.25 frame gives three 0.05 steps. Three frames of 0.00004 build up
// to a single 1e-4 step on the third.
TEST_F(PhysWorldUpdate, StepTable)
{
  struct Case
  {
    std::vector<float> frames;
    std::vector<std::vector<float>> steps; // per frame
  } cases[] = {
    {{0.02f}, {{0.02f}}},
    {{0.25f}, {{0.05f, 0.05f, 0.05f}}},
    {{0.00004f, 0.00004f, 0.00004f}, {{}, {}, {1e-4f}}},
    {{0.05f, 0.07f, 0.03f}, {{0.05f}, {0.05f}, {0.03f}}},
  };
  for (const Case &c : cases)
  {
    // timeAccum is module state shared by all cases, so it is reset to keep one case's leftover
    // time out of the next.
    physModule.timeAccum = 0;
    ProbeDynamics *d = probe();
    for (size_t f = 0; f < c.frames.size(); f++)
    {
      d->steps.clear();
      updatePhysWorld(c.frames[f]);
      EXPECT_EQ(d->steps, c.steps[f]) << "frame " << f << " of " << c.frames.size();
    }
  }
}

// 0.25 covers three 0.05 steps, and the 0.10 left after them is dropped. 0.07 makes one step, and
// its 0.02 remainder is kept.
TEST_F(PhysWorldUpdate, BacklogBeyondThreeStepsIsDropped)
{
  probe();
  updatePhysWorld(0.25f);
  EXPECT_EQ(physModule.timeAccum, 0);
  updatePhysWorld(0.07f);
  EXPECT_NEAR(physModule.timeAccum, 0.02f, 1e-6f) << "a short backlog is kept";
  // No island is expected to stay in use once the update returns.
  EXPECT_EQ(physModule.islandsInUse, 0);
}

// Here passes = 2·(velocity + position iterations). After the 0.07 frame the counter equals passes
// / 0.07, so it is divided by the frame time. A zero-length frame runs three 1e-4 steps, and the
// counter is then exactly 3·passes and stays finite.
TEST_F(PhysWorldUpdate, PausedFrameSteppingLeftOverTimeKeepsImpulsesUnscaled)
{
  ProbeDynamics *d = probe();
  updatePhysWorld(0.07f); // one step, 0.02 left over
  const float passes = 2.f * (physModule.velocityIterations + physModule.positionIterations);
  EXPECT_FLOAT_EQ(d->totalImpulse, passes / 0.07f) << "velocity and position passes, each forward and back, per second";
  d->steps.clear();
  updatePhysWorld(0);
  EXPECT_EQ(d->steps, std::vector<float>({1e-4f, 1e-4f, 1e-4f}));
  EXPECT_TRUE(std::isfinite(d->totalImpulse));
  EXPECT_EQ(d->totalImpulse, 3 * passes);
  EXPECT_EQ(physModule.timeAccum, 0);
}

TEST_F(PhysWorldUpdate, FramePrologueDampsByTheFrameTime)
{
  ProbeDynamics *d = probe();
  d->state |= PHYS_NO_GRAVITY;
  d->linearVelocity = Point3(10, 0, 0);
  d->setAngularVelocity(Point3(0, 0, 0));
  updatePhysWorld(0.1f); // two steps of 0.05
  EXPECT_NEAR(d->linearVelocity.x, 10 * (1 - 0.12f * 0.1f), 1e-5f);
}

// Twenty 0.05 frames make 1 s, so the falling body should drop about 0.5·9.81 = 4.905, checked to
// within 10%. The body with PHYS_NO_GRAVITY must not move at all.
TEST_F(PhysWorldUpdate, GravityOnlyWhereItApplies)
{
  PhysBody *floating = dynamicBody({0, 5, 0}, 1, {1, 1, 1}, 0);
  floating->dynamics->state |= PHYS_NO_GRAVITY;
  PhysBody *falling = dynamicBody({2, 5, 0}, 1, {1, 1, 1}, 0);
  for (int i = 0; i < 20; i++)
    updatePhysWorld(0.05f);
  EXPECT_POINT_NEAR(floating->position, Point3(0, 5, 0), 0);
  EXPECT_LT(falling->position.y, 5 - 0.5f * 9.81f * 0.9f);
  EXPECT_GT(falling->position.y, 5 - 0.5f * 9.81f * 1.1f);
}

// With a positive sleep timer the joined pair gets no gravity in the step; with a negative one,
// gravity adds -9.81·0.05 = -0.4905 to the y velocity.
TEST_F(PhysWorldUpdate, QuietBodyWithPositiveTimerGetsNoGravity)
{
  struct Case
  {
    float timer;
    bool gravity;
  } cases[] = {{0.1f, false}, {-0.7f, true}};
  for (const Case &c : cases)
  {
    PhysBody *a = dynamicBody({0, 0, 0}, 1, {1, 1, 1}, 0), *b = dynamicBody({0, 1, 0}, 1, {1, 1, 1}, 0);
    join(a, b); // a joint makes them rest candidates
    a->dynamics->sleepTimer = b->dynamics->sleepTimer = c.timer;
    updatePhysWorld(0.05f);
    if (c.gravity)
    {
      EXPECT_NEAR(a->dynamics->linearVelocity.y, -9.81f * 0.05f, 1e-5f);
    }
    else
    {
      EXPECT_EQ(a->dynamics->linearVelocity.y, 0);
    }
  }
}

TEST_F(PhysWorldUpdate, FloodFillKeepsTheVisitingOrder)
{
  // The expected order: b0, then its touched b2, then b2's touched b1, and last b3, joined to b0.
  // The entries in b4's list are a body without dynamics and a null, and neither joins its island.
  PhysBody *b0 = shaped(), *b1 = shaped(), *b2 = shaped(), *b3 = shaped(), *b4 = shaped();
  touch(b0, {b2});
  touch(b2, {b1});
  join(b0, b3);
  PhysBody *bare = addBareBody(false); // no dynamics: never in an island
  touch(b4, {bare, nullptr});
  buildPhysIslands();
  ASSERT_EQ(physModule.islandsInUse, 2);
  EXPECT_EQ(islandBodies(0), std::vector<PhysBody *>({b0, b2, b1, b3}));
  EXPECT_EQ(islandBodies(1), std::vector<PhysBody *>({b4}));
  EXPECT_EQ(physModule.islands[0].jointCount, 1);
  EXPECT_EQ(b1->dynamics->islandIndex, 0);
  EXPECT_EQ(b4->dynamics->islandIndex, 1);
}

TEST_F(PhysWorldUpdate, IslandReachingAnEarlierOneTakesItOverAndTheEmptyEntryIsReused)
{
  // Only b1 lists b0. b0 first gets island 0 alone; b1's fill then reaches b0 and takes it into
  // island 1, and b2 reuses the emptied entry 0.
  PhysBody *b0 = shaped(), *b1 = shaped(), *b2 = shaped();
  touch(b1, {b0});
  buildPhysIslands();
  ASSERT_EQ(physModule.islandsInUse, 2);
  EXPECT_EQ(islandBodies(0), std::vector<PhysBody *>({b2}));
  EXPECT_EQ(islandBodies(1), std::vector<PhysBody *>({b1, b0}));
  EXPECT_EQ(b0->dynamics->islandIndex, 1);
}

TEST_F(PhysWorldUpdate, EverythingOnOneStaticBodyIsOneIslandOfAnySize)
{
  // The static ground's dynamics carry an island index, and the ground joins the island: 2000
  // boxes plus the ground make 2001.
  PhysBody *ground = staticBody({0, 0, 0});
  std::vector<PhysBody *> boxes;
  for (int i = 0; i < 2000; i++)
  {
    boxes.push_back(shaped());
    touch(boxes.back(), {ground});
  }
  buildPhysIslands();
  int non_empty = 0;
  // Emptied entries can remain within islandsInUse, so only non-empty islands are counted.
  for (int i = 0; i < physModule.islandsInUse; i++)
    if (physModule.islands[i].bodyCount)
    {
      non_empty++;
      EXPECT_EQ(physModule.islands[i].bodyCount, 2001);
    }
  EXPECT_EQ(non_empty, 1);
  for (PhysBody *b : boxes)
    EXPECT_EQ(b->dynamics->islandIndex, ground->dynamics->islandIndex);
}

TEST_F(PhysWorldUpdate, LongJointChainIsOneIsland)
{
  std::vector<PhysBody *> chain;
  for (int i = 0; i <= 600; i++)
  {
    // 601 bodies in a row, each joined to the one before: 600 joints.
    chain.push_back(dynamicBody({float(i), 0, 0}, 1, {1, 1, 1}, 0));
    if (i)
      join(chain[i - 1], chain[i]);
  }
  buildPhysIslands();
  ASSERT_EQ(physModule.islandsInUse, 1);
  EXPECT_EQ(physModule.islands[0].bodyCount, 601);
  ASSERT_EQ(physModule.islands[0].jointCount, 600);
  for (int i = 0; i < 600; i++)
    EXPECT_EQ(physModule.islands[0].joints[i], joints[i]) << "each joint once, in chain order";
  // This only checks that stepping the grown island completes.
  updatePhysWorld(0.05f); // solving the grown island
}

TEST_F(PhysWorldUpdate, MoreIslandsThanTheInitialTable)
{
  // Each body without joints or contacts forms its own island, so the table has to grow past
  // PHYS_MAX_ISLANDS.
  for (int i = 0; i < PHYS_MAX_ISLANDS + 100; i++)
    dynamicBody({float(i), 0, 0}, 1, {1, 1, 1}, 0);
  buildPhysIslands();
  EXPECT_EQ(physModule.islandsInUse, PHYS_MAX_ISLANDS + 100);
  EXPECT_GE(physModule.islandCapacity, PHYS_MAX_ISLANDS + 100);
  updatePhysWorld(0.05f);
}

TEST_F(PhysWorldUpdate, BoxQueryGridAnswersAsTheRegistryWalk)
{
  // Boxes of mixed sizes, a floor spanning many cells, masks and a body far away.
  std::vector<PhysBody *> bodies;
  bodies.push_back(addBody<PhysBoxShape>(Point3(0, -1, 0), false, Point3(60, 1, 60))->owner);
  for (int i = 0; i < 300; i++)
  {
    // Positions come from modular arithmetic rather than a random generator, so every run sees the
    // same scene.
    float x = float((i * 37) % 41) - 20, y = float((i * 11) % 7), z = float((i * 53) % 29) - 14;
    PhysBody *b = addBody<PhysBoxShape>(Point3(x * 0.9f, y, z * 1.1f), true, Point3(0.5f + (i % 3), 1, 0.7f))->owner;
    // Every fifth body has mask 2 and the rest mask 1; queries use masks 1 to 3.
    b->collisionMask = (i % 5) ? 1 : 2;
    bodies.push_back(b);
  }
  bodies.push_back(addBody<PhysSphereShape>(Point3(1e7f, 0, 0), true, 1.f)->owner);

  auto compare = [&](const char *when) {
    for (int q = 0; q < 200; q++)
    {
      Point3 lo(float((q * 13) % 50) - 25, float(q % 6) - 1, float((q * 7) % 40) - 20);
      Point3 hi = lo + Point3(0.5f + (q % 4) * 3.f, 1.f + (q % 3), 0.5f + (q % 5) * 2.f);
      int mask = (q % 3) + 1;
      PhysBody *a[128], *b[128];
      // Odd queries allow 128 results and even ones only 5, so a truncated result must also list
      // the same bodies in the same order.
      int na = collectPhysBodiesInBox(lo, hi, (q % 2) ? 128 : 5, a, mask);
      auto *saved = physBoxQueryAccel;
      // A null accelerator makes the same query walk the registry; the grid is restored right
      // after.
      physBoxQueryAccel = nullptr;
      int nb = collectPhysBodiesInBox(lo, hi, (q % 2) ? 128 : 5, b, mask);
      physBoxQueryAccel = saved;
      ASSERT_EQ(na, nb) << when << " query " << q;
      for (int i = 0; i < na; i++)
        ASSERT_EQ(a[i], b[i]) << when << " query " << q << " result " << i;
    }
  };
  physBuildBoxGrid();
  ASSERT_TRUE(physBoxQueryAccel);
  compare("built");
  for (int i = 1; i < 300; i += 3)
    place_body(bodies[i], Point3(float(i % 17) - 8, 3, float(i % 13) - 6)); // moved while the grid lives
  ASSERT_TRUE(physBoxQueryAccel);
  compare("after moves");
  addBareBody(true);
  EXPECT_FALSE(physBoxQueryAccel) << "a registry change drops the grid";
}
