// Walker tuning block, node lookup, capsules, body parts, the animation controller on the real
// script host and the walker's creation from its description.
#include "walkerTestUtil.h"

using namespace tmops;


// Parameters are loaded with scale 2 and no keys set, so every value is a default.
TEST(WalkerParamsTest, DefaultsScaleAndDerivedValues)
{
  WalkerParams p;
  loadWalkerParams(p, wk_blk(""), 2.f);
  struct
  {
    const char *what;
    float got, want;
  } cases[] = {{"rad", p.rad, 1.f}, {"rad_sit", p.rad_sit, 1.f}, {"rad_death", p.rad_death, 0.5f},
    {"rad_damage", p.rad_damage, 1.f}, {"footUpOffset", p.footUpOffset, 1.f}, {"footDownOffset", p.footDownOffset, 0.4f},
    {"shadowDown", p.shadowDown, 8.f}, {"capsuleHeight", p.capsuleHeight, 2.f},
    {"capsuleHeightSit", p.capsuleHeightSit, 2.f}, {"walk_ctrl_k", p.walk_ctrl_k, 200.f},
    {"walk_ctrl_d", p.walk_ctrl_d, 20.f}, {"clipcap_extrude", p.clipcap_extrude, 1.f},
    {"max_floor_angle", p.max_floor_angle, cosf(50.f * 0.017453292f)}, {"trace_rad_k", p.trace_rad_k, 0.5f}};
  for (auto &c : cases)
    EXPECT_NEAR(c.got, c.want, 1e-5f) << c.what;

  // The second load reuses `p`. Values that are not given follow the given ones: `rad_damage`
  // takes `rad`, which is 2, and `capsuleHeightSit` takes `capsuleHeight`, which is 3. A
  // `max_walk_accel` of 4 reads back as 16.
  loadWalkerParams(p, wk_blk("rad:r=2; rad_sit:r=0.3; capsuleHeight:r=3; max_walk_accel:r=4"), 1.f);
  EXPECT_FLOAT_EQ(p.rad_sit, 0.3f);
  EXPECT_FLOAT_EQ(p.rad_damage, 2.f);
  EXPECT_FLOAT_EQ(p.capsuleHeightSit, 3.f);
  EXPECT_FLOAT_EQ(p.max_walk_accel, 16.f);
}

// Nodes a and b are 1 apart. With radius 0.25, the expected centres 0.25 and 0.75 are spheres of
// diameter 0.5 laid end to end along that unit. A block whose two nodes are the same gives a
// single sphere at 0. The camera target stays null because none was named.
TEST(WalkerNodesTest, ShadowSpheresAlongTwoNodes)
{
  IAnimCharacter2 *ch = wk_char({{"c0", Point3(0, 0, 0)}, {"c1", Point3(0, 2, 0)}, {"eye", Point3(0, 2, 1)},
    {"a", Point3(1, 0, 0)}, {"b", Point3(2, 0, 0)}});
  WalkerNodes n;
  lookupWalkerNodes(ch,
    wk_blk("clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; shadow{ node:t=\"a\"; node2:t=\"b\"; rad:r=0.25; }\n"
           "shadow{ node:t=\"a\"; node2:t=\"a\"; }\n"),
    1.f, n);
  ASSERT_EQ(n.shadowSpheres.size(), 3);
  EXPECT_NEAR(n.shadowSpheres[0].localPos.x, 0.25f, 1e-5f);
  EXPECT_NEAR(n.shadowSpheres[1].localPos.x, 0.75f, 1e-5f);
  EXPECT_NEAR(n.shadowSpheres[2].localPos.x, 0.f, 1e-5f);
  EXPECT_FLOAT_EQ(n.shadowSpheres[0].radius, 0.25f);
  EXPECT_EQ(n.cameraTarget, nullptr);
  EXPECT_FLOAT_EQ(n.eyesPos->z, 1.f);
  ch->destroy();
}

// A tree with no eyes node ends the process, with the node name shown as "n/a".
TEST(WalkerNodesDeathTest, MissingEyesIsFatal)
{
  EXPECT_DEATH(
    {
      IAnimCharacter2 *ch = wk_char({{"c0", Point3(0, 0, 0)}, {"c1", Point3(0, 2, 0)}});
      WalkerNodes n;
      lookupWalkerNodes(ch, wk_blk("clipcap0:t=\"c0\"; clipcap1:t=\"c1\""), 1.f, n);
    },
    "eyes node <-n/a-> not found");
}

// The third argument stretches b away from a: b.y becomes 1 × 1.2 = 1.2, and the box top is 1.2 +
// 0.5 = 1.7.
TEST(WalkerCapsuleTest, ExtrudeCoincidentNodesAndParallelRays)
{
  WalkerCapsule c;
  c.set(Point3(0, 0, 0), Point3(0, 1, 0), 1.2f, 0.5f);
  EXPECT_NEAR(c.b.y, 1.2f, 1e-6f);
  EXPECT_NEAR(c.boxMax.y, 1.7f, 1e-6f);

  // Coincident ends have their squared length raised to 1e-10, so the length is 1e-5 and never
  // zero.
  c.set(Point3(1, 1, 1), Point3(1, 1, 1), 1.f, 0.5f);
  EXPECT_FLOAT_EQ(c.lenSq, 1e-10f);
  EXPECT_NEAR(c.len, 1e-5f, 1e-9f);
  float t;
  struct
  {
    Point3 start, n;
    // Rays along +z against the point capsule at (1, 1, 1) with radius 0.5: y 1 and 1.4 are within
    // 0.5 of the centre and hit, y 1.6 is outside and misses, and a start at z 5 is already past
    // the capsule and misses.
    bool hit;
  } sphere_cases[] = {{Point3(1, 1, 0), Point3(0, 0, 1), true}, {Point3(1, 1.4f, 0), Point3(0, 0, 1), true},
    {Point3(1, 1.6f, 0), Point3(0, 0, 1), false}, {Point3(1, 1, 5), Point3(0, 0, 1), false}};
  for (auto &s : sphere_cases)
    EXPECT_EQ(c.closestApproach(s.start, s.n, 10.f, t), s.hit) << s.start.y << " " << s.start.z;

  // Parallel to the axis: K = min(0.5, len), so the line's closest point is the one level with a + 0.5.
  c.set(Point3(0, 0, 0), Point3(0, 4, 0), 1.f, 0.1f);
  EXPECT_TRUE(c.closestApproach(Point3(0, -1, 0), Point3(0, 1, 0), 10.f, t));
  EXPECT_NEAR(t, 1.5f, 1e-5f);
  // Here len is 0.2, so K is 0.2. The closest point sits at y 0.2, which is 1.2 from the start at
  // y -1.
  c.set(Point3(0, 0, 0), Point3(0, 0.2f, 0), 1.f, 0.1f);
  EXPECT_TRUE(c.closestApproach(Point3(0, -1, 0), Point3(0, 1, 0), 10.f, t));
  EXPECT_NEAR(t, 1.2f, 1e-5f);
}

// Three parts are read. Part r names node "x", but it never gets nodes here, so it takes no part
// in the rays. `traceRay` narrows `dist`, so `dist` is reset before each trace.
TEST(WalkerBodyPartsTest, NearestPartFirstOnTiesAndMissWhenNoneHit)
{
  GeomNodeTree::Node a0 = wk_node(Point3(-1, 0, 0)), a1 = wk_node(Point3(-1, 2, 0));
  GeomNodeTree::Node b0 = wk_node(Point3(1, 0, 0)), b1 = wk_node(Point3(1, 2, 0));
  BodyParts bp(nullptr, wk_blk("p{ radius:r=0.2; multiplier:r=3; decay:r=0.5; }\n q{ radius:r=0.2; multiplier:r=7; }\n"
                               " r{ radius:r=0.2; node0:t=\"x\"; }\n"));
  ASSERT_EQ(bp.parts.size(), 3);
  float m = 0, d = 0, dist = 10;
  EXPECT_FALSE(bp.traceRay(Point3(0, 0, 1), Point3(-1, 1, -5), dist, &m, &d)) << "no character";
  bp.animChar = (IAnimCharacter2 *)&bp; // never dereferenced by the ray test
  bp.parts[0].node0 = &a0, bp.parts[0].node1 = &a1;
  bp.parts[1].node0 = &a0, bp.parts[1].node1 = &a1;
  EXPECT_TRUE(bp.traceRay(Point3(0, 0, 1), Point3(-1, 1, -5), dist, &m, &d));
  EXPECT_FLOAT_EQ(m, 3.f) << "the part listed first";
  EXPECT_FLOAT_EQ(d, 0.5f);
  // The 5 is the distance along the ray to the part's axis at z 0, not to its surface at 4.8.
  EXPECT_NEAR(dist, 5.f, 1e-5f);
  bp.parts[1].node0 = &b0, bp.parts[1].node1 = &b1;
  dist = 10;
  EXPECT_TRUE(bp.traceRay(Point3(0, 0, 1), Point3(1, 1, -5), dist, &m, &d));
  EXPECT_FLOAT_EQ(m, 7.f);
  EXPECT_FLOAT_EQ(d, 0.2f) << "default decay";
  dist = 10;
  // The ray at x 0 passes 1 from both axes, which is beyond their 0.2 radius.
  EXPECT_FALSE(bp.traceRay(Point3(0, 0, 1), Point3(0, 1, -5), dist, &m, &d)) << "between the parts";
}

// --- the controller and the walker on the script host ---------------------------------------

TEST_F(WalkerScriptTest, ConstantsAndRecordClasses)
{
  // The loop counts root-table keys that start with the 11-character prefix "ANIM_CLASS_" and have
  // the value 8. None may exist.
  EXPECT_EQ(i("ANIM_CLASS_ROLL"), 9);
  EXPECT_EQ(i("HIT_None"), -1);
  EXPECT_EQ(i("CMT_LEVITATE"), 7);
  EXPECT_EQ(i("(function() { local n = 0; foreach (k, v in ::getroottable()) if (typeof k == \"string\" && k.len() > 11"
              " && k.slice(0, 11) == \"ANIM_CLASS_\" && v == 8) n++; return n; })()"),
    0);
  EXPECT_TRUE(b("(function() { local s = AnimCharState(); return s.origin.x == 0 && s.vel.y == 0 && !s.wantJump &&"
                " s.inAirTime == 0 && s.charMoveType == 0 && s.pitch == 0; })()"));
  EXPECT_TRUE(b("(function() { local t = TpsHeroInput(); return t.j1x == 0 && t.but == 0 && t.turnX == 0 &&"
                " t.j2y == 0; })()"));
}

// A controller with no script methods answers with defaults: every class check is false, the
// velocity is zero and `irq` gives 0. `getShootDir` normalizes (0, 3, 4), whose length is 5, to
// (0, 0.6, 0.8).
TEST_F(WalkerScriptTest, ControllerWithoutMethodsFallsBack)
{
  run("::t_c <- AnimCharController()");
  AnimCharController *c = ctrl("::t_c");
  ASSERT_NE(c, nullptr);
  AnimCharState st;
  c->update(0.1f, 5, st, st.input);
  for (int id : {-1, 0, 3, 5, 10, 11})
    EXPECT_FALSE(c->checkClass(id)) << id;
  Point3 v = c->getVelocity(st);
  EXPECT_EQ(v.x + v.y + v.z, 0.f);
  EXPECT_EQ(c->irq(1, nullptr, 2, 3), 0);
  Point3 d(0, 3, 4);
  Point3 r = c->getShootDir(d, st, 0, Point3(0, 0, 0));
  EXPECT_NEAR(r.y, 0.6f, 1e-6f);
  EXPECT_NEAR(r.z, 0.8f, 1e-6f);
  EXPECT_FALSE(c->isLadderTop());
  EXPECT_FLOAT_EQ(c->ladderTm.m[0][0], 1.f) << "identity before a search succeeded";
}

// Six class queries reach the script only five times, so at least one answer came from a cache.
// After the next update, `checkClass(3)` reaches the script again, so `update` drops the cached
// answers.
TEST_F(WalkerScriptTest, ClassCacheAndScriptCalls)
{
  run("class t_C extends AnimCharController { calls = null; constructor() { ::AnimCharController.constructor(); calls = []; }"
      " function checkClass(id) { calls.append(id); return id == 3; }"
      " function update(dt, now, st, inp) { st.wantJump = true; inp.but = now; ::t_kept <- st; }"
      " function getVelocity(st) { return Point3(1, 2, 3); }"
      " function irq(id, a, b, v) { return id + a + b; } }\n"
      "::t_c <- t_C()");
  AnimCharController *c = ctrl("::t_c");
  ASSERT_NE(c, nullptr);
  AnimCharState st;
  c->update(0.1f, 42, st, st.input);
  EXPECT_TRUE(st.wantJump) << "script writes reach the record";
  EXPECT_EQ(st.input.but, 42);
  // The record passed to `update` is valid only during the call, so a reference kept by the script
  // raises an error afterwards.
  EXPECT_NE(err("::t_kept.wantJump"), "") << "stale after the call";
  EXPECT_TRUE(c->checkClass(3));
  EXPECT_TRUE(c->checkClass(3));
  EXPECT_FALSE(c->checkClass(11));
  EXPECT_FALSE(c->checkClass(11));
  EXPECT_FALSE(c->checkClass(-1));
  EXPECT_FALSE(c->checkClass(-1));
  EXPECT_EQ(i("::t_c.calls.len()"), 5);
  c->update(0.1f, 43, st, st.input);
  EXPECT_TRUE(c->checkClass(3));
  EXPECT_EQ(i("::t_c.calls.len()"), 6);
  EXPECT_FLOAT_EQ(c->getVelocity(st).y, 2.f);
  // The result 6 is 1 + 2 + 3, so the script's id, a and b receive the integers 1, 2 and 3.
  EXPECT_EQ(c->irq(1, nullptr, 2, 3), 6);
}

// An object named in lowercase at y 2.5 is not taken as the ladder bottom. An object at the same
// height named in capitals is found as the top, so the name match ignores case. Its matrix is
// copied into `ladderTm`.
TEST_F(WalkerScriptTest, LadderSearchIgnoresCaseAndUsesTheUpperReach)
{
  run("::t_c <- AnimCharController()");
  AnimCharController *c = ctrl("::t_c");
  Walker *w = newWalker();
  c->owner = w;
  auto add_obj = [&](const char *name, Point3 p) {
    ScriptObject *o = new ScriptObject;
    o->name = name;
    o->tm.identity();
    set_axis(o->tm, 3, p);
    scene->scriptObjects.list.push_back(o);
  };
  add_obj("ladderbottom", Point3(0, 2.5f, 0));
  EXPECT_FALSE(c->isLadderBottom());
  add_obj("LADDERTOP", Point3(0, 2.5f, 0));
  EXPECT_TRUE(c->isLadderTop());
  EXPECT_FLOAT_EQ(c->ladderTm.m[3][1], 2.5f);
  // Unlinks the controller before the walker is released, then frees the added script objects.
  c->owner = nullptr;
  w->delRef();
  clear_script_objects(scene->scriptObjects);
}

TEST_F(WalkerScriptTest, ZeroShootDirIsFatal)
{
  EXPECT_DEATH(
    {
      run("::t_c <- AnimCharController()");
      AnimCharState st;
      Point3 d(0, 0, 0);
      ctrl("::t_c")->getShootDir(d, st, 0, d);
    },
    "shootDir is NULL !!!");
}

// With `deleted` already set, the destructor that runs when the count drops to zero must abort.
TEST_F(WalkerScriptTest, DestroyingTwiceIsFatal)
{
  EXPECT_DEATH(
    {
      AnimCharController *c = new AnimCharController;
      c->deleted = true;
      c->addRef();
      c->delRef();
    },
    "AnimCharController::dtor\\(\\), already deleted");
}

// Without a body, mass and look direction have their defaults. The controller reports the walker
// as dead so that `updateCorpse` runs the fade.
TEST_F(WalkerScriptTest, WalkerDefaultsMassAndCorpseTimeline)
{
  Walker *w = newWalker();
  EXPECT_FLOAT_EQ(w->getMass(), 100.f);
  EXPECT_FLOAT_EQ(w->getInvMass(), 0.01f);
  EXPECT_FLOAT_EQ(w->charState.lookDir.z, 1.f);
  EXPECT_FLOAT_EQ(w->charState.up.y, 1.f);
  run("class t_Dead extends AnimCharController { function checkClass(id) { return id == ANIM_CLASS_DEAD; } }\n"
      "::t_c <- t_Dead()");
  w->animController = ctrl("::t_c");
  w->animController->owner = w;
  struct
  {
    int now;
    float opacity;
  } fade[] = {{0, 1.f}, {1000, 1.f}, {3000, 1.f}, {4000, 0.5f}, {4999, 0.0005f}};
  for (auto &f : fade)
  {
    w->updateCorpse(f.now);
    EXPECT_NEAR(w->opacity, f.opacity, 1e-4f) << f.now;
  }
  w->updateCorpse(6000);
  EXPECT_EQ(scene->corpses.size(), 1) << "no character: off screen";
  // A delay of 5000 from the time 0 seen first: removal is queued at 5000 and not at 4999.
  w->setCorpseDelay(5000, 2000, 0);
  w->corpseTime = INT_MAX;
  w->updateCorpse(0);
  w->updateCorpse(4999);
  EXPECT_FALSE(BaseGameScene::isQueuedForRemove(w));
  w->updateCorpse(5000);
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(w));
  scene->clear();
  w->delRef();
}

// Releasing the walker clears the controller's owner, so `getOwner` from script returns null
// without an error.
TEST_F(WalkerScriptTest, OwnerIsClearedWhenTheWalkerDies)
{
  run("::t_c <- AnimCharController()");
  AnimCharController *c = ctrl("::t_c");
  Walker *w = newWalker();
  w->animController = c;
  c->owner = w;
  run("::t_state <- null");
  w->delRef();
  EXPECT_EQ(c->owner, nullptr);
  EXPECT_EQ(err("::t_c.getOwner()"), "");
  EXPECT_TRUE(b("::t_c.getOwner() == null"));
}

// --- creation from a walker description -----------------------------------------------------

TEST_F(WalkerCreateTest, ControllerNameCapsulesAndBodyParts)
{
  // The walker is built from the test description. The controller name "Walker" is the name given
  // to the script factory, and the controller's owner is set to the new walker.
  Walker *w = create(WK_DESC);
  ASSERT_NE(w->animChar, nullptr);
  EXPECT_STREQ(w->controllerName.str(), "Walker");
  EXPECT_EQ(s("::t_asked"), "Walker");
  ASSERT_NE(w->getAnimController(), nullptr);
  EXPECT_EQ(w->getAnimController()->owner, w);
  EXPECT_NEAR(w->getEyePos().y, 1.8f, 1e-5f);
  const WalkerCapsule &c = w->getClipCapsule();
  EXPECT_NEAR(c.b.y, 2.f, 1e-5f);
  EXPECT_FLOAT_EQ(c.radius, 1.2f);
  // A walker that is not clippable gets a clip capsule of radius 0.25 on its next `updateNodes`,
  // and making it clippable again restores it.
  w->collisionFacet.setClippable(false);
  w->updateNodes();
  EXPECT_FLOAT_EQ(w->getClipCapsule().radius, 0.25f);
  w->collisionFacet.setClippable(true);
  w->updateNodes();

  // Through the damage capsule between the arms: a miss when a multiplier is asked for.
  float t = 10, mul_ = 0;
  // A ray at x 0 meets only the damage capsule between the arms. It counts as a hit only when no
  // multiplier is asked for. At x 1 it meets a body part with multiplier 3.
  EXPECT_FALSE(w->collisionFacet.traceRay(Point3(0, 1, -5), Point3(0, 0, 1), t, &mul_, nullptr));
  t = 10;
  EXPECT_TRUE(w->collisionFacet.traceRay(Point3(0, 1, -5), Point3(0, 0, 1), t, nullptr, nullptr));
  t = 10;
  EXPECT_TRUE(w->collisionFacet.traceRay(Point3(1, 1, -5), Point3(0, 0, 1), t, &mul_, nullptr));
  EXPECT_FLOAT_EQ(mul_, 3.f);
  // A segment of length 10 from z -5 reaches the walker, while one of length 1 stops at z -4.
  EXPECT_TRUE(w->collisionFacet.testSegment(Point3(0, 1, -5), Point3(0, 0, 10), 1.f));
  EXPECT_FALSE(w->collisionFacet.testSegment(Point3(0, 1, -5), Point3(0, 0, 1), 1.f));
  w->delRef();
}

TEST_F(WalkerCreateTest, RetexturingOnlyForDifferentNames)
{
  // Skin names that differ only in case cause no retexturing. A different name makes one scene
  // set, through the cached copy.
  WkSkeletonChar::sceneSets = 0;
  Walker *a = create(WK_DESC, "Skin", "SKIN");
  EXPECT_EQ(WkSkeletonChar::sceneSets, 0);
  Walker *b = create(WK_DESC, "skin", "skin_red");
  EXPECT_EQ(WkSkeletonChar::sceneSets, 1) << "the cached copy replaces the model";
  ASSERT_NE(b->animChar, nullptr);
  a->delRef();
  b->delRef();
}

// A script `update` writes the walker's own record. A record reference kept in script raises an
// error once the walker is released.
TEST_F(WalkerCreateTest, UpdateScriptWritesTheWalkersRecord)
{
  run("class t_W extends AnimCharController { function update(dt, now, st, inp) { st.wantJump = true; } }\n"
      "::create_anim_controller <- function(name) { return t_W(); }");
  std::string desc = std::string("controllerName:t=\"hero\"\n") + WK_DESC;
  Walker *w = create(desc.c_str());
  w->act(0.1f, 100);
  EXPECT_TRUE(w->charState.wantJump);
  set_script_walker("t_w", w);
  EXPECT_TRUE(b("::t_w.getAnimCharState().wantJump"));
  run("::t_st <- ::t_w.getAnimCharState()");
  w->delRef();
  EXPECT_NE(err("::t_st.wantJump"), "") << "the walker is gone";
}

TEST_F(WalkerCreateTest, MissingResourceOrControllerIsFatal)
{
  // The children start afresh: earlier tests of the same process may leave worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Creation is fatal for an unknown or empty resource name, for a factory that returns something
  // other than a controller, and for a missing factory function.
  EXPECT_WORLD_FATAL(create("resource:t=\"nosuch\"\nwalker{ nodes{ clipcap0:t=\"c0\"; }\n}\n"),
    "walker resource <nosuch> not found");
  EXPECT_WORLD_FATAL(create("walker{}"), "walker resource <> not found");
  EXPECT_WORLD_FATAL(
    {
      run("::create_anim_controller <- function(name) { return 5; }");
      create(WK_DESC);
    },
    "create_anim_controller\\(Walker\\) gave no AnimCharController");
  EXPECT_WORLD_FATAL(
    {
      run("delete ::create_anim_controller");
      create(WK_DESC);
    },
    "SquirrelFunction<> call failed");
}
