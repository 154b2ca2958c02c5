#include "physSceneUtil.h"
#include "physPileScene.h"
#include <algorithm>
#include <math.h>

using namespace physvec;

using PhysScenes = PhysObjectScene;

static bool asleep(const PhysObject *o) { return o->body->dynamics->state & PHYS_SLEEPING; }

TEST_F(PhysScenes, BoxDroppedOnAStaticBoxRestsAndSleeps)
{
  PhysObject *ground = box(Point3(0, 0, 0), Point3(10, 1, 10), 0);
  PhysObject *b = box(Point3(0, 1.5f, 0), Point3(1, 1, 1), 1);
  PhysBodyDynamics *d = b->body->dynamics;
  std::vector<float> timers;
  int slept_at = -1;
  for (int f = 0; f < 100 && slept_at < 0; f++)
  {
    updatePhysWorld(0.05f);
    timers.push_back(d->sleepTimer);
    if (asleep(b))
      slept_at = f;
  }
  ASSERT_GE(slept_at, 14) << "never slept";
  EXPECT_GT(timers[slept_at], 0.7f);
  EXPECT_LE(timers[slept_at - 1], 0.7f + 1e-5f) << "asleep at the first step past 0.7 s";
  for (int f = slept_at - 13; f <= slept_at; f++)
    EXPECT_NEAR(timers[f] - timers[f - 1], 0.05f, 1e-5f) << "quiet all the way, frame " << f;
  EXPECT_EQ(d->touchSnapshot(), b->body->shape->touchedCount);
  EXPECT_NEAR(b->body->position.y, 1.0f, 0.02f);
  EXPECT_NEAR(b->body->position.x, 0, 0.02f); // the landing may shift it sideways a little
  EXPECT_EQ(d->islandIndex, ground->body->dynamics->islandIndex);

  // Still supported at the re-checks (every 1.5 s): it stays put and asleep.
  Point3 at = b->body->position;
  for (int f = 0; f < 100; f++)
  {
    updatePhysWorld(0.05f);
    ASSERT_TRUE(asleep(b)) << f;
  }
  EXPECT_POINT_NEAR(b->body->position, at, 0);
}

TEST_F(PhysScenes, SleeperWithoutSupportWakesAtTheRecheck)
{
  PhysObject *ground = box(Point3(0, 0, 0), Point3(10, 1, 10), 0);
  PhysObject *b = box(Point3(0, 1.01f, 0), Point3(1, 1, 1), 1);
  for (int f = 0; f < 100 && !asleep(b); f++)
    updatePhysWorld(0.05f);
  ASSERT_TRUE(asleep(b));
  float y = b->body->position.y;
  // Take the support away without touching the sleeper.
  unregisterPhysBody(ground->body);
  ground->body->collisionMask = 0;
  registerPhysBody(ground->body);
  PhysBodyDynamics *d = b->body->dynamics;
  int woke_at = -1;
  float timer_before = 0;
  for (int f = 0; f < 60 && woke_at < 0; f++)
  {
    timer_before = d->sleepTimer;
    updatePhysWorld(0.05f);
    if (!asleep(b))
      woke_at = f;
    else
    {
      EXPECT_EQ(b->body->position.y, y);
    }
  }
  ASSERT_GE(woke_at, 0);
  EXPECT_GT(timer_before + 0.05f, 2.2f - 1e-4f) << "the wake comes from the re-check";
  EXPECT_LE(d->sleepTimer, 0.05f + 1e-6f) << "timer restarted at 0";
  run(0.5f);
  EXPECT_LT(b->body->position.y, y - 0.5f) << "and it falls";
}

TEST_F(PhysScenes, BoxRestsOnAGentleInclineAndSlidesOnASteepOne)
{
  struct Case
  {
    float deg;
    bool slides;
  } cases[] = {{15, false}, {60, true}};
  for (const Case &c : cases)
  {
    // A long slab tilted about z; the box sits on it in the slab's frame.
    TMatrix4 slab = rotation_z_tm(c.deg, Point3(0, 0, 0));
    PhysObject *ground = box(slab, Point3(40, 1, 4), 0);
    TMatrix4 at = rotation_z_tm(c.deg, phys_transform_point(Point3(0, 1.0f, 0), slab));
    PhysObject *b = box(at, Point3(1, 1, 1), 1);
    Point3 start = b->body->position;
    run(3);
    float moved = length(b->body->position - start);
    if (c.slides)
    {
      EXPECT_GT(moved, 5.f) << c.deg;
      EXPECT_FALSE(asleep(b));
    }
    else
    {
      // It settles within a short way and then stays.
      EXPECT_LT(moved, 1.f) << c.deg;
      EXPECT_TRUE(asleep(b));
      Point3 rest = b->body->position;
      run(3);
      EXPECT_LT(length(b->body->position - rest), 0.02f);
    }
    ground->body->collisionMask = b->body->collisionMask = 0; // out of the next case
  }
}

TEST_F(PhysScenes, StacksOnOneStaticBoxShareItsIsland)
{
  PhysObject *ground = box(Point3(0, 0, 0), Point3(20, 1, 20), 0);
  std::vector<PhysObject *> boxes;
  for (int s = 0; s < 2; s++)
    for (int k = 0; k < 3; k++)
      boxes.push_back(box(Point3(s ? 5.f : -5.f, 1.f + k * 1.0f, 0), Point3(1, 1, 1), 1));
  run(1);
  for (PhysObject *o : boxes)
    EXPECT_EQ(o->body->dynamics->islandIndex, ground->body->dynamics->islandIndex);
  run(5);
  for (int s = 0; s < 2; s++)
    for (int k = 0; k < 3; k++)
    {
      PhysObject *o = boxes[s * 3 + k];
      EXPECT_TRUE(asleep(o));
      // Upper boxes waking above sleeping ones sink into them a little (a sleeper takes the
      // impulse, then its sleep update zeroes the motion).
      EXPECT_NEAR(o->body->position.y, 1.f + k, 0.4f) << "the stack holds";
      EXPECT_NEAR(o->body->position.x, s ? 5.f : -5.f, 0.05f);
      if (k)
      {
        EXPECT_GT(o->body->position.y, boxes[s * 3 + k - 1]->body->position.y + 0.7f);
      }
    }
}

TEST_F(PhysScenes, StackedSleepersStayAsleepThroughTheirRechecks)
{
  // Every sleeper of a stack's island carries the wake form until its own sleep update; the
  // re-check of one box must not take its neighbours' for a wake and wake the stack every 2.2 s.
  box(Point3(0, 0, 0), Point3(20, 1, 20), 0);
  std::vector<PhysObject *> boxes;
  for (int s = 0; s < 2; s++)
    for (int k = 0; k < 3; k++)
      boxes.push_back(box(Point3(s ? 5.f : -5.f, 1.f + k, 0), Point3(1, 1, 1), 1));
  int all_asleep_at = -1;
  for (int f = 0; f < 100 && all_asleep_at < 0; f++)
  {
    updatePhysWorld(0.05f);
    if (std::all_of(boxes.begin(), boxes.end(), asleep))
      all_asleep_at = f;
  }
  ASSERT_GE(all_asleep_at, 0) << "never all asleep";
  for (int f = 0; f < 400; f++) // 20 s: several re-checks of every box
  {
    updatePhysWorld(0.05f);
    for (size_t i = 0; i < boxes.size(); i++)
      ASSERT_TRUE(asleep(boxes[i])) << "box " << i << " woke, frame " << f;
  }
}

TEST_F(PhysScenes, JoinedBodiesDoNotCollideUntilTheJointBreaks)
{
  PhysObject *a = box(Point3(0, 0, 0), Point3(1, 1, 1), 1), *b = box(Point3(0.8f, 0, 0), Point3(1, 1, 1), 1);
  a->body->dynamics->state |= PHYS_NO_GRAVITY;
  b->body->dynamics->state |= PHYS_NO_GRAVITY;
  PhysJointHandle *h = ballJoint(a, b, Point3(0.4f, 0, 0), Point3(-1, -1, -1), Point3(1, 1, 1));
  ASSERT_TRUE(h);
  run(0.5f);
  EXPECT_EQ(a->body->shape->contactCount + b->body->shape->contactCount, 0);
  EXPECT_NEAR(b->body->position.x - a->body->position.x, 0.8f, 0.01f) << "held together, overlapping";

  h->joint->broken = 1;
  run(0.5f);
  EXPECT_GT(a->body->shape->contactCount + b->body->shape->contactCount, 0);
  EXPECT_GT(b->body->position.x - a->body->position.x, 0.805f) << "pushed apart once free";
}

TEST_F(PhysScenes, BoxPlacedOnTheFloorIsSupportedFromTheFirstStepAndStaysPut)
{
  struct Case
  {
    const char *what;
    bool sleeping;
    int frames;
  } cases[] = {{"sleeping on", true, 200}, {"sleeping off", false, 10000}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (!c.sleeping)
      physModule.sleepLinearSpeedSq = physModule.sleepAngularSpeedSq = 0;
    PhysObject *ground = box(Point3(0, 0, 0), Point3(40, 1, 40), 0);
    PhysObject *b = box(Point3(0, 1, 0), Point3(1, 1, 1), 1);
    PhysBodyDynamics *d = b->body->dynamics;
    updatePhysWorld(0.05f);
    EXPECT_EQ(d->islandIndex, ground->body->dynamics->islandIndex) << "one island from the first step";
    EXPECT_GE(d->supportCount(), 2) << "standing on the floor";
    float lowest = d->position.y, highest = d->position.y, drift = 0;
    for (int f = 1; f < c.frames; f++)
    {
      updatePhysWorld(0.05f);
      lowest = std::min(lowest, d->position.y);
      highest = std::max(highest, d->position.y);
      drift = std::max(drift, sqrtf(d->position.x * d->position.x + d->position.z * d->position.z));
    }
    EXPECT_GT(lowest, 0.99f) << "sinks less than a centimetre";
    EXPECT_LT(highest, 1.f + 1e-4f) << "never lifts off";
    EXPECT_LT(drift, 0.01f) << "stays within a centimetre sideways";
    // The box's x axis still points along x: it has not turned about the vertical.
    EXPECT_GT(d->rotation.m[0][0], cosf(1.f * 3.14159265f / 180.f)) << "turns less than a degree";
    EXPECT_TRUE(phys_finite(d->position));
  }
}

TEST_F(PhysScenes, BoxLandingTiltedComesToRestAndThenStaysPutWithSleepingOff)
{
  // It lands on an edge, one side deeper, and levels out about the other as the penetration bias
  // lifts the deep side (slowly: the bias is soft); once level, friction must not turn what is
  // left of the tilt into sliding or spin.
  struct Case
  {
    float height, deg;
  } cases[] = {{1.f, 1.f}, {1.2f, 2.f}, {1.5f, 5.f}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.deg);
    TearDown();
    SetUp();
    physModule.sleepLinearSpeedSq = physModule.sleepAngularSpeedSq = 0;
    box(Point3(0, 0, 0), Point3(40, 1, 40), 0);
    TMatrix4 tm = rotation_z_tm(c.deg, Point3(0, c.height + 0.5f * sinf(c.deg * 3.14159265f / 180.f), 0));
    PhysBodyDynamics *d = box(tm, Point3(1, 1, 1), 1)->body->dynamics;
    run(50);
    EXPECT_GT(d->rotation.m[1][1], cosf(1.f * 3.14159265f / 180.f)) << "nearly level";
    Point3 rest = d->position;
    float drift = 0;
    for (int f = 0; f < 10000; f++)
    {
      updatePhysWorld(0.05f);
      Point3 m = d->position - rest;
      drift = std::max(drift, sqrtf(m.x * m.x + m.z * m.z));
    }
    EXPECT_LT(drift, 0.01f) << "stays within a centimetre sideways";
    EXPECT_NEAR(d->position.y, 1.f, 0.01f) << "lies flat on the floor";
    EXPECT_GT(d->rotation.m[1][1], cosf(0.1f * 3.14159265f / 180.f)) << "and stays level";
  }
}

TEST_F(PhysScenes, SmallBodyInFlightKeepsASpeedBeyondItsSizePerStep)
{
  // 0.2 m at 20 m/s crosses five times its size per step; only bodies in contact are held to it.
  PhysObject *b = box(Point3(0, 5, 0), Point3(0.2f, 0.2f, 0.2f), 1);
  b->body->dynamics->state |= PHYS_NO_GRAVITY;
  b->setVelocity(Point3(20, 0, 0));
  updatePhysWorld(0.05f);
  EXPECT_GT(b->body->position.x, 0.9f);
}

TEST_F(PhysScenes, StackOfThreeStandsWithinTwoCentimetres)
{
  PhysObject *ground = box(Point3(0, 0, 0), Point3(20, 1, 20), 0);
  std::vector<PhysObject *> stack;
  for (int k = 0; k < 3; k++)
    stack.push_back(box(Point3(0, 1.f + k, 0), Point3(1, 1, 1), 1));
  float worst_sag = 0, worst_drift = 0;
  for (int f = 0; f < 400; f++)
  {
    updatePhysWorld(0.05f);
    for (int k = 0; k < 3; k++)
    {
      const Point3 &p = stack[k]->body->position;
      worst_sag = std::max(worst_sag, 1.f + k - p.y);
      worst_drift = std::max(worst_drift, sqrtf(p.x * p.x + p.z * p.z));
    }
  }
  EXPECT_LT(worst_sag, 0.02f);
  EXPECT_LT(worst_drift, 0.02f);
  for (PhysObject *o : stack)
  {
    EXPECT_TRUE(asleep(o));
    EXPECT_EQ(o->body->dynamics->islandIndex, ground->body->dynamics->islandIndex);
  }
}

TEST_F(PhysScenes, SmallBoxFlatOnALargeOneFindsItsContactsWhicheverFaceRoundingPicks)
{
  PhysObject *ground = box(Point3(0, 0, 0), Point3(40, 1, 40), 0);
  // A turn of about 1e-7 rad left by the integration: the two faces' overlaps differ by less than
  // rounding, and the small box's face may be taken as the reference.
  TMatrix4 tm = translation_tm(Point3(0, 0.998f, 0));
  const float rows[3][3] = {{1, 0x1.9b2214p-25f, 0x1.263f26p-46f}, {-0x1.9b2214p-25f, 1, 0x1.5b38e4p-24f},
    {-0x1.c115a8p-47f, -0x1.5b38e4p-24f, 1}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      tm.m[r][c] = rows[r][c];
  PhysObject *b = box(tm, Point3(1, 1, 1), 1);
  b->body->shape->collectContacts();
  ASSERT_EQ(b->body->shape->contactCount, 4);
  for (int i = 0; i < 4; i++)
  {
    const PhysContact &c = b->body->shape->contacts[i];
    EXPECT_EQ(c.body, ground->body);
    EXPECT_NEAR(c.normal.y, 1, 1e-5f);
    EXPECT_NEAR(c.depth, 0.002f, 1e-4f);
  }
}

TEST(PhysChainScene, ChainOfTenSwingsDownHeldAtItsJointsAndNoFasterThanFreeFall)
{
  PhysWorld *world = new_obj<PhysWorld>();
  currentPhysWorld = world;
  set_phys_time_step(0.05f);
  PhysPileScene scene;
  PhysSceneSpec spec = PhysSceneSpec::chain(10);
  scene.build(world, spec);
  float worst_gap = 0, fastest = 0;
  for (int f = 0; f < 400; f++)
  {
    updatePhysWorld(0.05f);
    worst_gap = std::max(worst_gap, scene.worstJointGap());
    for (size_t i = 2; i < scene.objects.size(); i++)
      fastest = std::max(fastest, length(scene.objects[i]->body->dynamics->linearVelocity));
  }
  EXPECT_LT(worst_gap, 0.8f) << "within 1.5 times the 0.53 m of the peer engine";
  // The end of the chain falls at most the chain's length and half the box's side: 10.5 m.
  EXPECT_LT(fastest, sqrtf(2 * 9.81f * 10.5f)) << "no faster than free fall";
  scene.releaseJoints();
  currentPhysWorld = nullptr;
  del_obj(world);
}
