// The walker's act on a level: the ground spring against hand-computed steps, the ground probes on
// slopes, the headroom, the body's defaults and switching, the auto-target blend and turning.
#include "walkerActTestUtil.h"
#include <physics/ost_physSolver.h>
#include <workCycle/ost_workCycle.h>

using namespace tmops;

// Drives walkers spawned on the shared test level through their act and checks the results against
// hand-worked numbers. Most tests spawn through the fixture, which loads, adds and acts a walker
// once. They then call applyMovementToBody or probeGround directly, or run cycle(), which steps
// physics before every walker's act. After each teleport, probeIndex is set to 100 so that the
// next probe casts all four rays from the new place. The fixture's script controller t_ctrl
// supplies the desired velocity through its vel field and records each height state it is sent.
// The tests after the "without a level" marker build a walker or matrices directly and check
// turning, aiming, transform blending and auto-target modes.
TEST_F(WalkerLevelTest, BodyDefaults)
{
  Walker *w = spawn(Point3(0, 0, 0));
  WalkerPhysBody *b = w->physBody.get();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->body(), nullptr);
  EXPECT_FLOAT_EQ(b->mass, 60.f);
  EXPECT_FLOAT_EQ(w->getMass(), 60.f);
  EXPECT_FLOAT_EQ(b->dynamics()->mass, 60.f);
  EXPECT_STREQ(b->materialName.str(), "characters");
  EXPECT_EQ(b->body()->materialIndex, phys_mats.mats[get_phys_mat_id("characters")].physMaterialIndex);
  EXPECT_EQ(b->body()->sceneFilterKind, 3);
  EXPECT_EQ(b->body()->collisionMask, 9);
  EXPECT_EQ(b->body()->group, b->bodyGroup);
  // 0.9 is half the capsuleHeight of 1.8 from the description, and the feet stand at y 0, so the
  // expected centre is that half height plus 0.5.
  EXPECT_NEAR(b->body()->position.y, 0.9f + 0.5f, 1e-5f) << "capsule centre above the feet";
}

// Hand-computed vertical corrections with t = 0.05, walk_ctrl_k 100, walk_ctrl_d 10, footDownOffset 0.2.
TEST_F(WalkerLevelTest, GroundSpringSteps)
{
  // wantVy is vy plus the correction named in each case comment. For "above, falling" the
  // correction is 3 - 0.1/(2·0.05) = 2, which takes -3 to -1. For "below, falling" it is 1 -
  // 100·(-0.1)·0.05 = 1.5, which takes -1 to 0.5. For "above, rising" it is -100·0.1·0.05 -
  // min(10·0.05, 1)·1 = -1, which takes 1 to 0.
  struct
  {
    float height, vy;
    bool jumpVel;
    float wantVy;
    bool gravityOff, jumpVelAfter;
  } cases[] = {
    {0.f, 0.f, false, 0.f, true, false},    // standing
    {0.f, -0.1f, false, 0.f, true, false},  // standing: v.y·t ≤ 0.01 is cleared
    {0.1f, -3.f, false, -1.f, true, false}, // above, falling: -v.y - g/2t
    {-0.1f, -1.f, false, 0.5f, true, false}, // below, falling: -v.y - k·g·t
    {0.1f, 1.f, false, 0.f, true, false},   // above, rising: -k·g·t - min(d·t, 1)·v.y
    {0.1f, 1.f, true, 1.f, true, true},     // jump velocity keeps the rise
    {3.f, -10.f, true, -10.f, false, false}, // in the air
    {1.f, -100.f, false, -22.f, false, false}, // a fall that would pass the ground
  };
  Walker *w = spawn(Point3(0, 0, 0));
  for (auto &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " v.y " << c.vy);
    w->motionFacet.teleportTo(Point3(0, c.height, 0));
    w->physBody->probeIndex = 100; // all four probes from the new place
    w->physBody->physObject->setVelocity(Point3(0, c.vy, 0));
    w->hasJumpVel = c.jumpVel;
    w->charState.inAirTime = 1.f;
    w->applyMovementToBody(0.05f);
    EXPECT_NEAR(w->groundDist, c.height, 1e-4f);
    EXPECT_NEAR(w->charState.vel.y, c.wantVy, 1e-3f);
    // The correction must land in both the character state and the physics body's velocity.
    EXPECT_NEAR(w->physBody->getVelocity().y, c.wantVy, 1e-3f);
    // Gravity is switched off exactly in the cases that count as standing on the ground, and left
    // on for the two falls.
    EXPECT_EQ((w->physBody->dynamics()->state & PHYS_NO_GRAVITY) != 0, c.gravityOff);
    EXPECT_EQ(w->hasJumpVel, c.jumpVelAfter);
    EXPECT_EQ(w->charState.inAirTime == 0.f, c.height <= 0.2f);
  }
}

TEST_F(WalkerLevelTest, DesiredVelocityReachedInOneActAtTheDefaultAcceleration)
{
  Walker *w = spawn(Point3(0, 0, 0));
  // The script controller's getVelocity returns t_ctrl.vel, so this sets the desired velocity,
  // whose length is 5.
  run("::t_ctrl.vel = Point3(3, 0, -4)");
  w->applyMovementToBody(0.05f);
  EXPECT_FLOAT_EQ(w->charState.vel.x, 3.f);
  EXPECT_FLOAT_EQ(w->charState.vel.z, -4.f);
  EXPECT_FLOAT_EQ(w->charState.vel.y, 0.f);
}

TEST_F(WalkerLevelTest, StandingOnFlatGroundAndWalkingOffTheLedge)
{
  Walker *w = spawn(Point3(0, 0, 0));
  for (int i = 0; i < 20; i++)
  {
    cycle();
    // vel.y must stay exactly zero, not merely small, across 20 physics steps on flat ground.
    EXPECT_EQ(w->charState.vel.y, 0.f) << i << " ground " << w->groundDist << " y " << w->charState.origin.y;
    EXPECT_NE(w->physBody->dynamics()->state & PHYS_NO_GRAVITY, 0u) << i;
  }
  EXPECT_NEAR(w->charState.origin.y, 0.f, 1e-3f);

  // Over the drop: the first act beyond footDownOffset clears the jump velocity and falls.
  w->motionFacet.teleportTo(Point3(8, 0, 0));
  w->physBody->probeIndex = 100;
  w->hasJumpVel = true;
  cycle();
  EXPECT_FALSE(w->hasJumpVel);
  EXPECT_EQ(w->physBody->dynamics()->state & PHYS_NO_GRAVITY, 0u);
  EXPECT_GT(w->groundDist, 5.f);
  // 60 acts of 0.05 give 3 seconds, which is enough for the 6-unit fall to land.
  for (int i = 0; i < 60; i++)
    cycle();
  EXPECT_NEAR(w->charState.origin.y, LEDGE_LOW, 0.05f) << "landed on the lower floor";
  EXPECT_EQ(w->charState.inAirTime, 0.f);
}

TEST_F(WalkerLevelTest, ProbesOnSlopes)
{
  // c is the cosine of 50 degrees, about 0.643. A normal.y above c keeps the full factor of 1.
  float c = cosf(50.f * 0.017453292f);
  struct
  {
    float ny;
    bool ground;
    float factor;
  } cases[] = {{0.70f, true, 1.f}, {0.55f, true, (0.55f - c) * 6.6666667f + 1.f}, {0.45f, false, 1.f}};
  ASSERT_NEAR(cases[1].factor, 0.381f, 1e-3f);
  for (auto &s : cases)
  {
    SCOPED_TRACE(s.ny);
    // slope_x places the three slopes at x -20, 0 and 20 for ny 0.70, 0.55 and 0.45.
    float xc = slope_x(s.ny);
    Walker *w = spawn(Point3(xc, 0, SLOPE_Z));
    WalkerPhysBody *b = w->physBody.get();
    b->probeGround(true);
    EXPECT_NEAR(b->groundNormal.y, s.ny, 1e-3f);
    EXPECT_NEAR(b->floorFactor, s.factor, 1e-3f);
    if (s.ground)
    {
      // slope is the tangent of the incline. For ny 0.70 it is sqrt(0.51)/0.7 ≈ 1.02, which gives
      // a groundDist of about -0.153. The value is negative because the uphill floor is above the
      // feet.
      float slope = sqrtf(1 - s.ny * s.ny) / s.ny;
      EXPECT_NEAR(w->groundDist, -slope * 0.5f * 0.3f, 1e-3f) << "the uphill probe";
    }
    else
      EXPECT_EQ(w->groundDist, FLT_MAX);
    // Uphill the desired velocity is cut by the factor, downhill it is kept.
    run("::t_ctrl.vel = Point3(-1, 0, 0)");
    // The surface height is -k(x - xc), so -x climbs the slope and the desired velocity is scaled
    // by the factor.
    EXPECT_NEAR(w->getDesiredVelocity().x, -s.factor, 1e-4f);
    run("::t_ctrl.vel = Point3(1, 0, 0)");
    // Downhill the factor applies only when it is below 1 and the slope's sine is at most 0.5. For
    // ny 0.55 the sine is about 0.835, so all three cases expect 1 here.
    EXPECT_NEAR(w->getDesiredVelocity().x, s.factor < 1.f && sqrtf(1 - s.ny * s.ny) <= 0.5f ? s.factor : 1.f, 1e-4f);
    despawn(w);
  }
}

TEST_F(WalkerLevelTest, WithoutLegsOneProbePerActAfterTheFirst)
{
  Walker *w = spawn(Point3(0, 0, 0));
  WalkerPhysBody *b = w->physBody.get();
  b->probeIndex = 100; // as created
  // rayCastsRun counts the ray casts, so a difference across a call gives the number of probes
  // that call made.
  int before = physModule.rayCastsRun;
  b->probeGround(false);
  EXPECT_EQ(physModule.rayCastsRun - before, 4);
  std::vector<int> order;
  for (int n = 0; n < 5; n++)
  {
    // Every distance is set to -1 as a marker, so the one entry that changes shows which probe
    // ran.
    for (int i = 0; i < 4; i++)
      b->probeDist[i] = -1.f;
    before = physModule.rayCastsRun;
    b->probeGround(false);
    EXPECT_EQ(physModule.rayCastsRun - before, 1);
    for (int i = 0; i < 4; i++)
      if (b->probeDist[i] != -1.f)
        order.push_back(i);
  }
  // After the first full probe, the single probe rotates through the indices, starting at 1 and
  // wrapping from 3 to 0.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0, 1}));
  before = physModule.rayCastsRun;
  b->probeGround(true);
  EXPECT_EQ(physModule.rayCastsRun - before, 4) << "with legs every act";
}

TEST_F(WalkerLevelTest, CeilingGivesHeightState)
{
  // The walker spawns at CEILING_Z, where the level has a ceiling at 1.5 over the floor.
  Walker *w = spawn(Point3(0, 0, CEILING_Z));
  Point3 o, v;
  w->physBody->step(0.05f, o, v);
  EXPECT_FALSE(w->physBody->hasHeadroom());
  // states.top() is the last [id, value] pair the controller's setState appended.
  EXPECT_TRUE(b("::t_ctrl.states.top()[0] == ANIM_STATE_HEIGHT && ::t_ctrl.states.top()[1] == 0.5"));
  w->motionFacet.teleportTo(Point3(0, 0, 0));
  w->physBody->step(0.05f, o, v);
  EXPECT_TRUE(b("::t_ctrl.states.top()[0] == ANIM_STATE_HEIGHT && ::t_ctrl.states.top()[1] == 1.5"));
}

TEST_F(WalkerLevelTest, EnablePhysBodyOffThenOnInOneFrame)
{
  Walker *w = spawn(Point3(0, 0, 0));
  WalkerPhysBody *b = w->physBody.get();
  int bodies = physModule.bodies.size();
  // Switching the body is deferred to the main-thread actions. Off, then on and off again, must
  // reduce to a single switch off.
  w->enablePhysBody(false);
  w->enablePhysBody(true); // still active when asked: ignored
  w->enablePhysBody(false);
  EXPECT_EQ(w->physBody.get(), b) << "nothing before the next cycle";
  run_main_thread_actions();
  EXPECT_EQ(w->physBody.get(), nullptr);
  EXPECT_EQ(w->parkedPhysBody, b);
  EXPECT_EQ(physModule.bodies.size(), bodies - 1) << "switched off once";
  cycle(); // moves without physics
  w->enablePhysBody(true);
  run_main_thread_actions();
  EXPECT_EQ(w->physBody.get(), b);
  EXPECT_EQ(w->parkedPhysBody, nullptr);
  EXPECT_EQ(physModule.bodies.size(), bodies);
}

TEST_F(WalkerLevelTest, DeferredSwitchOutlivingItsWalkerOrWorldDoesNothing)
{
  Walker *w = spawn(Point3(0, 0, 0));
  WalkerPhysBody *b = w->physBody.get();
  int bodies = physModule.bodies.size();
  // The extra reference keeps the walker readable after despawn, while the queued action still
  // holds it.
  w->addRef();
  w->enablePhysBody(false);
  despawn(w);
  run_main_thread_actions();
  EXPECT_EQ(w->parkedPhysBody, nullptr) << "the walker left the scene";
  EXPECT_EQ(physModule.bodies.size(), bodies - 1) << "its capsule went with the scene removal";
  w->delRef(); // the action held the walker until it ran

  Walker *v = spawn(Point3(1, 0, 0));
  v->enablePhysBody(false);
  unsigned serial = levelPhysWorldSerial;
  // The changed serial makes the queued switch see a replaced world, so it does nothing. The
  // serial is restored right after.
  levelPhysWorldSerial++; // the level's world was replaced
  run_main_thread_actions();
  levelPhysWorldSerial = serial;
  EXPECT_NE(v->physBody.get(), nullptr);
  (void)b;

  // A body without a physics object ignores the request.
  v->physBody->destroyBody();
  v->enablePhysBody(false);
  run_main_thread_actions();
  EXPECT_NE(v->physBody.get(), nullptr);
}

TEST_F(WalkerLevelTest, PlaceOnGroundAndFallOutKill)
{
  Walker *w = spawn(Point3(0, 2.f, 0));
  w->charState.origin = Point3(0, 0.3f, 0);
  // From 0.3 above the floor the walker snaps down to 0. From 6 it stays where it is, because
  // nothing lies within 5 below.
  w->placeOnGround();
  EXPECT_NEAR(w->charState.origin.y, 0.f, 1e-4f);
  w->charState.origin = Point3(0, 6.f, 0);
  w->placeOnGround();
  EXPECT_NEAR(w->charState.origin.y, 6.f, 1e-6f) << "nothing within 5";

  // Destroying the body makes act read charState.origin directly, and -501 counts as having fallen
  // out of the level.
  w->physBody->destroyBody();
  w->charState.origin = Point3(0, -501.f, 0);
  w->act(0.05f, 100);
  EXPECT_FLOAT_EQ(w->life, -1.f);
  EXPECT_EQ(w->lastHitKind, 0);
}

TEST_F(WalkerLevelTest, AnOriginAtNoPlaceHasFallenOut)
{
  const Point3 origins[] = {Point3(NAN, 0, 0), Point3(0, NAN, 0), Point3(0, 0, NAN), Point3(INFINITY, 0, 0),
    Point3(0, INFINITY, 0), Point3(0, -INFINITY, 0), Point3(0, 0, -INFINITY)};
  for (const Point3 &o : origins)
  {
    Walker *w = spawn(Point3(0, 2.f, 0));
    w->physBody->destroyBody();
    // Each origin has one NaN or infinite component, and act must treat every one of them as
    // fallen out.
    w->charState.origin = o;
    w->act(0.05f, 100);
    EXPECT_LE(w->life, 0.f) << o.x << " " << o.y << " " << o.z;
  }
}

// --- without a level --------------------------------------------------------------------------

TEST(WalkerTurnTest, TurnByAndAimAngles)
{
  BaseGameScene *cur = BaseGameScene::currentScene;
  // currentScene is cleared while the walker is constructed and restored straight after, so the
  // walker is built with no scene.
  BaseGameScene::currentScene = nullptr;
  Walker *w = new Walker;
  BaseGameScene::currentScene = cur;
  w->addRef();
  w->charState.lookDir = Point3(1, 0, 0);
  // A quarter turn from +x ends on +z.
  w->turnBy(1.5707964f);
  EXPECT_NEAR(w->charState.lookDir.x, 0.f, 1e-6f);
  EXPECT_NEAR(w->charState.lookDir.z, 1.f, 1e-6f);
  // alignMode 2 marks a running blend, during which turnBy has no effect.
  w->alignMode = 2;
  w->turnBy(1.f);
  EXPECT_NEAR(w->charState.lookDir.z, 1.f, 1e-6f) << "ignored during a blend";
  w->alignMode = 0;

  w->aimDir = Point3(1, 0, 0);
  float pitch, yaw;
  // A target almost straight behind must give a yaw close to ±π but never past it.
  w->aimAngles(Point3(-1, 0, -0.001f), pitch, yaw);
  EXPECT_NEAR(fabsf(yaw), 3.1415927f, 2e-3f);
  EXPECT_LE(fabsf(yaw), 3.1415927f);
  w->aimAngles(Point3(0, 1, 0), pitch, yaw);
  EXPECT_NEAR(pitch, 1.5707964f, 1e-6f);
  w->delRef();
}

TEST(WalkerBlendTest, InterpolateHalfwayAndZeroDuration)
{
  TMatrix a, b, out;
  a.identity();
  b.identity();
  // b: a quarter turn about y, at (2, 0, 0)
  set_axis(b, 0, Point3(0, 0, -1));
  set_axis(b, 2, Point3(1, 0, 0));
  set_axis(b, 3, Point3(2, 0, 0));
  // Mode 1 halfway gives a 45-degree turn, with cos and sin both √0.5, and the position halfway,
  // at x 1.
  ASSERT_TRUE(interpolateTm(1, a, b, 0.5f, 1.f, out));
  float h = sqrtf(0.5f);
  EXPECT_NEAR(out.m[0][0], h, 1e-5f);
  EXPECT_NEAR(out.m[0][2], -h, 1e-5f);
  EXPECT_NEAR(out.m[3][0], 1.f, 1e-5f);
  ASSERT_TRUE(interpolateTm(3, a, b, 0.5f, 1.f, out));
  EXPECT_NEAR(out.m[3][0], 0.f, 1e-6f) << "turn only";
  // A duration that is zero, negative or NaN returns false and leaves out holding b.
  for (float d : {0.f, -1.f, NAN})
  {
    EXPECT_FALSE(interpolateTm(1, a, b, 0.f, d, out)) << d;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++)
        EXPECT_EQ(out.m[r][c], b.m[r][c]);
  }
  // A time of 1.5 past a duration of 1 also returns false.
  EXPECT_FALSE(interpolateTm(1, a, b, 1.5f, 1.f, out));
}

TEST_F(WalkerCreateTest, AutoTargetModes)
{
  Walker *w = create(WK_DESC);
  TMatrix t;
  t.identity();
  set_axis(t, 0, Point3(0, 0, -1));
  set_axis(t, 2, Point3(1, 0, 0));
  set_axis(t, 3, Point3(4, 0, 3));

  // Six acts of 0.05 cover 0.3 seconds, past the 0.2-second blend, so alignMode is back at 0
  // afterwards.
  w->autoTarget(t, 3, 0.2f);
  for (int i = 0; i < 6; i++)
    w->act(0.05f, i * 50);
  EXPECT_EQ(w->alignMode, 0);
  EXPECT_NEAR(w->charState.origin.x, 0.f, 1e-5f) << "mode 3 keeps the origin";
  // dir ends along the target's third axis, (1, 0, 0). Mode 3 moves the direction but not the
  // origin.
  EXPECT_NEAR(w->charState.dir.x, 1.f, 1e-5f);

  w->autoTarget(t, 1, 0.2f);
  TMatrix mid;
  // After one act of 0.05, the drawn matrix is partway from x 0 to the target's x 4.
  w->act(0.05f, 400);
  w->animChar->getTm(mid);
  EXPECT_GT(mid.m[3][0], 0.5f);
  EXPECT_LT(mid.m[3][0], 3.5f);
  for (int i = 0; i < 6; i++)
    w->act(0.05f, 450 + i * 50);
  EXPECT_EQ(w->alignMode, 0);
  EXPECT_NEAR(w->charState.origin.x, 4.f, 1e-5f) << "mode 1 ends at the target";
  EXPECT_NEAR(w->charState.origin.z, 3.f, 1e-5f);

  // A blend without duration ends at once; no NaN reaches the matrix.
  set_axis(t, 3, Point3(1, 0, 1));
  // A zero duration with a zero dt ends the blend in a single act, at the target's position x 1.
  w->autoTarget(t, 1, 0.f);
  w->act(0.f, 800);
  EXPECT_EQ(w->alignMode, 0);
  TMatrix m;
  w->animChar->getTm(m);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_TRUE(isfinite(m.m[r][c]));
  EXPECT_NEAR(w->charState.origin.x, 1.f, 1e-5f);
  w->delRef();
}

TEST_F(WalkerLevelTest, SittingShapeAndCollisionSwitch)
{
  Walker *w = spawn(Point3(0, 0, 0));
  WalkerPhysBody *b = w->physBody.get();
  PhysShape *standing = b->body()->shape;
  ASSERT_NE(standing, nullptr);
  run("::t_ctrl.sit = true");
  // The act updates the controller, whose checkClass answers ANIM_CLASS_SIT from t_ctrl.sit.
  w->act(0.05f, 1000); // the controller update clears its class answers
  EXPECT_TRUE(b->sitShape);
  EXPECT_NE(b->body()->shape, nullptr);
  // With collision off, the body has no shape and a collision mask of 0.
  b->setPhysCollision(false);
  EXPECT_EQ(b->body()->shape, nullptr);
  EXPECT_EQ(b->body()->collisionMask, 0);
  b->setPhysCollision(false);
  // A second switch-off and a shape update must not bring the shape back while collision is off.
  b->updateShape(true);
  EXPECT_EQ(b->body()->shape, nullptr) << "no shape while collision is off";
  // Switching collision back on restores both the shape and the mask of 9.
  b->setPhysCollision(true);
  EXPECT_NE(b->body()->shape, nullptr);
  EXPECT_EQ(b->body()->collisionMask, 9);
  run("::t_ctrl.sit = false");
  w->act(0.05f, 1050);
  EXPECT_FALSE(b->sitShape);
}
