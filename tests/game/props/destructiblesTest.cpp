/*
 * Exercises the destructible-prop system inside a props world. Each fixture writes a pack holding
 * the "crate_debris" physics object and writes the kind settings. It then calls destr_init_kind on
 * instance transforms and acts once before damaging instances by direct destr_damage calls, shots,
 * script sensors or scripts. Kinds made by destr_init_kind reach destr_kinds only when
 * destr_update or destr_act hands them over, and the kind helper relies on destr_act also making
 * their static bodies. destr_kinds, destr_debris, destr_break_counter, destr_emitter and the
 * script array t_money are global and outlive a test, so SetUp and TearDown reset settings and
 * release everything.
 */
#include "propsWorldFixture.h"
#include "../../gameResFactories/gameResFactoryFixture.h"
#include "../../sound/gameSoundRig.h"
#include <destructibles.h>
#include <destructiblesInternal.h>
#include <props.h>
#include <sceneSensor.h>
#include <gameWorld/ost_walker.h>
#include <fx/ost_effectObject.h>
#include <fx/ost_effectParams.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <grp1Writer.h>
#include <physResWriter.h>
#include <resRecordWriters.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <physics/ost_physObjInstance.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physShape.h>
#include <math.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace tmops;
using ::testing::HasSubstr;

// Identity transform with its three axes multiplied by scale and its translation at (x, y, z);
// dst_at(0, 0, 0, 2) gives axes of length 2, which the cylinder test relies on for a uniform scale
// of 2.
TMatrix dst_at(float x, float y, float z, float scale = 1.f)
{
  TMatrix m;
  m.identity();
  for (int r = 0; r < 3; r++)
    m.m[r][r] = scale;
  set_axis(m, 3, Point3(x, y, z));
  return m;
}

// A physics world, the debris resource "crate_debris" and "config/destructible.blk" written from
// the test's text; kinds are made from instance transforms.
class DestrTest : public PropsWorldTest
{
protected:
  void SetUp() override
  {
    PropsWorldTest::SetUp();
    // Both factories are registered before the pack is written and loaded, so "crate_debris" and
    // the "dst_phys" it references are found by name when a kind is made.
    register_physsys_gameres_factory();
    register_physobj_gameres_factory();
    Grp1PackBuilder b;
    // the object's one reference (no model) and its own physics description
    b.add(GRW_PHYSSYS_CLASS, "dst_phys", grftest::phys_res_record());
    b.add(GRW_PHYSOBJ_CLASS, "crate_debris", write_physobj_po1s(grftest::phys_res_record()), {"dst_phys"});
    std::vector<uint8_t> grp = b.build();
    writeFile("res.grp", std::string(grp.begin(), grp.end()));
    load_game_res_pack("res.grp");
    destr_reset_settings();
    // Each payment appends [x, y, z, packs, value, reward], so t_money[n][0..2] is the position
    // and [3], [4], [5] are packs, value and reward type.
    run("::t_money <- []; ::spawn_object_money <- function(p, packs, value, reward) { "
        "t_money.append([p.x, p.y, p.z, packs, value, reward]) }");
  }
  void TearDown() override
  {
    // Kinds and debris are released before the settings reset because kinds point into the
    // settings; the callback is deleted only if present, since some tests remove or replace it.
    destr_release_all();
    destr_reset_settings();
    run("if (\"spawn_object_money\" in getroottable()) delete ::spawn_object_money");
    PropsWorldTest::TearDown();
    term_game_res_system();
  }
  // Overwrites the whole kind config; destr_init_kind looks the kind up by name in this file, as
  // the fatal message naming config/destructible.blk/crate shows.
  void settings(const std::string &text) { writeFile("config/destructible.blk", text); }
  // One kind "crate" with the given keys, of the instances at tms; static bodies made.
  DestrKind &kind(const std::string &keys, std::vector<TMatrix> tms, const char *name = "crate")
  {
    destr_reset_settings(); // no kinds alive: they point into the settings
    // For keys "hitPoints:r=20; staticBox{}" this writes crate{ physObj:t="crate_debris";
    // hitPoints:r=20; staticBox{} }, so every helper-made kind breaks into the same debris object.
    settings(std::string(name) + "{ physObj:t=\"crate_debris\"; " + keys + " }");
    EXPECT_TRUE(destr_init_kind(name, int(tms.size()), tms.data(), nullptr, nullptr, nullptr));
    // A zero-length act hands the new kind over and makes its static bodies, so the returned kind
    // can be hit at once.
    destr_act(0);
    return *destr_kinds.back();
  }
  int moneyCalls() { return i("t_money.len()"); }
  // One hit at the instance's own position; the hit table shows that each such hit removes 20 hit
  // points.
  static void hit(DestrKind &k, int inst) { destr_damage(k, inst, k.position(inst), false); }
};

// Where a segment along dir from far outside, aimed at target, first meets the body.
Point3 dst_hit(PhysBody *b, const Point3 &target, const Point3 &dir)
{
  Point3 from = sub(target, mul(dir, 50.f)), to = add(target, mul(dir, 50.f)), p(0, 0, 0), n(0, 0, 0);
  EXPECT_TRUE(b->shape->intersectSegment(from, to, p, n));
  return p;
}
} // namespace

// hitPoints is the kind's starting value and breakingHit the 1-based number of the hit expected to
// break the instance.
struct DestrHitCase
{
  float hitPoints;
  int breakingHit;
};

class DestrHitTable : public DestrTest, public ::testing::WithParamInterface<DestrHitCase>
{};

// An instance breaks only once its hit points go below zero: 41 is left at 21, then 1, and the
// third hit takes it to -19; 20 is left at exactly 0 and survives until the second hit. A break
// drops the static body, counts one break and leaves one debris object.
TEST_P(DestrHitTable, BreaksOnTheHitAfterTwentyEach)
{
  const DestrHitCase c = GetParam();
  DestrKind &k = kind("hitPoints:r=" + std::to_string(c.hitPoints) + "; staticBox{}", {dst_at(0, 0, 0)});
  for (int n = 1; n < c.breakingHit; n++)
  {
    hit(k, 0);
    EXPECT_TRUE(k.alive(0)) << "hit " << n;
  }
  hit(k, 0);
  EXPECT_FALSE(k.alive(0));
  EXPECT_EQ(k.bodies[0], nullptr);
  EXPECT_EQ(destr_break_counter, 1);
  EXPECT_EQ(destr_debris_count(), 1);
}

// The cases sit on and just beside multiples of 20, where the breaking hit changes.
INSTANTIATE_TEST_SUITE_P(Destructibles, DestrHitTable,
  ::testing::Values(DestrHitCase{1, 1}, DestrHitCase{19.5f, 1}, DestrHitCase{20, 2}, DestrHitCase{40, 3},
    DestrHitCase{41, 3}, DestrHitCase{60, 4}));

// Shots only damage kinds with rewardType 2; for types 0 and 1 both shots leave 20 hit points. The
// single payment comes from the type-2 round: 20 goes to 0, then the second shot breaks it, paying
// packs 3 and value 7 but reward 0, half a unit above the instance at (0, 0, 5).
TEST_F(DestrTest, ShotsDamageOnlyRewardTypeTwoAndPayNothing)
{
  for (int reward = 0; reward < 3; reward++)
  {
    // Each round starts with no kinds and a new shared emitter, so the kind made below is the only
    // target and the payment count covers all three rounds.
    destr_release_all();
    destr_new_emitter();
    DestrKind &k = kind("hitPoints:r=20; rewardType:i=" + std::to_string(reward) + "; moneyPacks:i=3; moneyValue:i=7; staticBox{}",
      {dst_at(0, 0, 5)});
    // The ray starts at height 0.75 and runs along +z into the box standing at z 5; its direction
    // has length 2 and still hits.
    destr_process_shoot_attack(Point3(0, 0.75f, 0), Point3(0, 0, 2));
    EXPECT_FLOAT_EQ(k.hitPoints[0], reward == 2 ? 0.f : 20.f) << reward;
    destr_process_shoot_attack(Point3(0, 0.75f, 0), Point3(0, 0, 2));
    EXPECT_EQ(k.alive(0), reward != 2) << reward;
  }
  ASSERT_EQ(moneyCalls(), 1);
  EXPECT_EQ(i("t_money[0][3]"), 3);
  EXPECT_EQ(i("t_money[0][4]"), 7);
  EXPECT_EQ(i("t_money[0][5]"), 0);
  EXPECT_FLOAT_EQ(f("t_money[0][1]"), 0.5f);
  EXPECT_FLOAT_EQ(f("t_money[0][2]"), 5.f);
}

TEST_F(DestrTest, ShotsMissWhatLiesBesideTheRay)
{
  // The ray along +z from x 0 meets only the first crate; the crate at x 3 lies beside it.
  DestrKind &k = kind("hitPoints:r=20; rewardType:i=2; staticBox{}", {dst_at(0, 0, 5), dst_at(3, 0, 5)});
  destr_process_shoot_attack(Point3(0, 0.75f, 0), Point3(0, 0, 1));
  EXPECT_FLOAT_EQ(k.hitPoints[0], 0.f);
  EXPECT_FLOAT_EQ(k.hitPoints[1], 20.f);
  // pointing away, and a zero direction, hit nothing
  destr_process_shoot_attack(Point3(0, 0.75f, 0), Point3(0, 0, -1));
  // From above the second crate, which stands 2 high at x 3, a zero direction leaves it untouched.
  destr_process_shoot_attack(Point3(3, 5, 5), Point3(0, 0, 0));
  EXPECT_TRUE(k.alive(0));
  EXPECT_FLOAT_EQ(k.hitPoints[1], 20.f);
}

// A melee break pays with the kind's own rewardType 2 and moneyPacks 2, at the instance's x and
// half a unit above its y: (1, 2, 3) gives x 1 and y 2.5.
TEST_F(DestrTest, MeleeBreakPaysTheKindsRewardAboveTheInstance)
{
  DestrKind &k = kind("rewardType:i=2; moneyPacks:i=2; staticBox{}", {dst_at(1, 2, 3)});
  hit(k, 0);
  ASSERT_EQ(moneyCalls(), 1);
  EXPECT_FLOAT_EQ(f("t_money[0][0]"), 1.f);
  EXPECT_FLOAT_EQ(f("t_money[0][1]"), 2.5f);
  EXPECT_EQ(i("t_money[0][3]"), 2);
  EXPECT_EQ(i("t_money[0][5]"), 2);
}

// At most four debris objects are alive at once: the fifth hit leaves the instance standing with
// its body, counts no break and pays nothing. 11 acts of 0.1 s outlast the 0.5 s opaque time plus
// the 0.5 s fade, so all debris goes and the same hit then breaks the fifth crate.
TEST_F(DestrTest, AFifthBreakWaitsUntilADebrisObjectIsGone)
{
  DestrKind &k = kind("opaqueTime:r=0.5; transpTime:r=0.5; staticBox{}",
    {dst_at(0, 0, 0), dst_at(2, 0, 0), dst_at(4, 0, 0), dst_at(6, 0, 0), dst_at(8, 0, 0)});
  for (int n = 0; n < 4; n++)
    hit(k, n);
  EXPECT_EQ(destr_debris_count(), 4);
  EXPECT_EQ(destr_get_num_alive(), 1);
  hit(k, 4);
  EXPECT_TRUE(k.alive(4));
  EXPECT_NE(k.bodies[4], nullptr);
  EXPECT_EQ(destr_break_counter, 4);
  EXPECT_EQ(moneyCalls(), 4);
  for (int n = 0; n < 11; n++)
    destr_act(0.1f);
  EXPECT_EQ(destr_debris_count(), 0);
  hit(k, 4);
  EXPECT_FALSE(k.alive(4));
  EXPECT_EQ(destr_get_num_alive(), 0);
}

// steps counts 0.1 s acts since the break, debris the debris objects expected then, opaque whether
// the opaque time is still running and alpha the expected fadeLeft * invFade once it is not.
struct DestrTimelineCase
{
  int steps; // of 0.1 s
  int debris;
  bool opaque;
  float alpha;
};

// With 1 s opaque and 1 s fade, acts 0 to 9 stay opaque and act 10 ends the opaque time with alpha
// 1. Each further 0.1 s takes 0.1 off, so 15 gives 0.5 and 19 gives 0.1, and at 20 the debris is
// gone.
TEST_F(DestrTest, DebrisStaysOpaqueThenFadesLinearly)
{
  DestrKind &k = kind("opaqueTime:r=1.0; transpTime:r=1.0; staticBox{}", {dst_at(0, 0, 0)});
  hit(k, 0);
  const DestrTimelineCase cases[] = {
    {0, 1, true, 1.f}, {5, 1, true, 1.f}, {9, 1, true, 1.f}, {10, 1, false, 1.f}, {11, 1, false, 0.9f},
    {15, 1, false, 0.5f}, {19, 1, false, 0.1f}, {20, 0, false, 0.f},
  };
  int done = 0;
  for (const DestrTimelineCase &c : cases)
  {
    // done carries over between cases, so steps are totals since the break, not counts per case.
    for (; done < c.steps; done++)
      destr_act(0.1f);
    ASSERT_EQ(destr_debris_count(), c.debris) << c.steps;
    if (!c.debris)
      continue;
    const DestrDebris &d = destr_debris[0];
    EXPECT_EQ(d.opaqueLeft > 0, c.opaque) << c.steps;
    if (!c.opaque)
    {
      EXPECT_NEAR(float(d.fadeLeft) * d.invFade, c.alpha, 1e-6f) << c.steps;
    }
  }
}

// Opaque 250 ms, then two 200 ms acts reach 400 ms: the 150 ms past the opaque time comes off the
// 1000 ms fade, leaving fadeLeft 850, and opaqueLeft may end negative.
TEST_F(DestrTest, AnOpaqueOvershootIsTakenFromTheFade)
{
  DestrKind &k = kind("opaqueTime:r=0.25; transpTime:r=1.0; staticBox{}", {dst_at(0, 0, 0)});
  hit(k, 0);
  destr_act(0.2f);
  destr_act(0.2f); // 150 ms into the fade
  ASSERT_EQ(destr_debris_count(), 1);
  EXPECT_EQ(destr_debris[0].fadeLeft, 850);
  EXPECT_LE(destr_debris[0].opaqueLeft, 0);
}

// interactionLayer becomes the debris body's collisionMask, and upImpulse gives the body an upward
// linear velocity right after the break.
TEST_F(DestrTest, DebrisBodiesTakeTheLayerAndAreThrownUp)
{
  DestrKind &k = kind("interactionLayer:i=6; upImpulse:r=4; staticBox{}", {dst_at(0, 0, 0)});
  hit(k, 0);
  ASSERT_EQ(destr_debris_count(), 1);
  PhysBodySet *set = destr_debris[0].obj->bodySet;
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->entryCount, 1);
  PhysBody *b = set->body(0);
  EXPECT_EQ(b->collisionMask, 6);
  ASSERT_NE(b->dynamics, nullptr);
  EXPECT_GT(b->dynamics->linearVelocity.y, 0.f);
}

// A missing physObj key and a physObj naming no loaded resource both end the process with a
// message; the threadsafe death-test style re-executes the test binary for the child.
TEST_F(DestrTest, MissingPhysObjIsFatal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  settings("crate{ hitPoints:r=5; staticBox{} }");
  TMatrix tm = dst_at(0, 0, 0);
  EXPECT_DEATH(destr_init_kind("crate", 1, &tm, nullptr, nullptr, nullptr),
    HasSubstr("physObj str not found in config/destructible.blk/crate"));
  destr_reset_settings();
  settings("jar{ physObj:t=\"no_such\"; staticBox{} }");
  EXPECT_DEATH(destr_init_kind("jar", 1, &tm, nullptr, nullptr, nullptr), HasSubstr("can't load physObj <no_such>"));
}

// A name missing from the settings gives false. 257 instances are refused with a message on stderr
// and leave no kind, while 256 are accepted and all alive.
TEST_F(DestrTest, UnnamedPoolsAndOversizedPoolsStayOrdinary)
{
  settings("crate{ physObj:t=\"crate_debris\"; staticBox{} }");
  std::vector<TMatrix> tms(257, dst_at(0, 0, 0));
  EXPECT_FALSE(destr_init_kind("barrel", 1, tms.data(), nullptr, nullptr, nullptr));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(destr_init_kind("crate", 257, tms.data(), nullptr, nullptr, nullptr));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("destructible pool 'crate' has 257 instances"));
  EXPECT_EQ(destr_kind_count(), 0);
  EXPECT_TRUE(destr_init_kind("crate", 256, tms.data(), nullptr, nullptr, nullptr));
  EXPECT_EQ(destr_get_num_alive(), 256);
}

TEST_F(DestrTest, DefaultBoxStandsOnTheInstanceWithItsCapsule)
{
  DestrKind &k = kind("staticBox{}", {dst_at(10, 0, -4)});
  PhysBody *b = k.bodies[0]->body;
  EXPECT_EQ(b->collisionMask, 5);
  EXPECT_TRUE(b->isStatic());
  // 1 wide (x), 2 high (y), 1 deep (z), standing on the position
  EXPECT_NEAR(dst_hit(b, Point3(10, 1, -4), Point3(1, 0, 0)).x, 9.5f, 1e-4f);
  EXPECT_NEAR(dst_hit(b, Point3(10, 1, -4), Point3(-1, 0, 0)).x, 10.5f, 1e-4f);
  EXPECT_NEAR(dst_hit(b, Point3(10, 1, -4), Point3(0, -1, 0)).y, 2.f, 1e-4f);
  EXPECT_NEAR(dst_hit(b, Point3(10, 1, -4), Point3(0, 1, 0)).y, 0.f, 1e-4f);
  EXPECT_NEAR(dst_hit(b, Point3(10, 1, -4), Point3(0, 0, 1)).z, -4.5f, 1e-4f);
  EXPECT_FLOAT_EQ(k.volume[0][0], -0.25f);
  EXPECT_FLOAT_EQ(k.volume[0][1], 0.75f);
  Point3 a, e;
  float r;
  k.volumeAxis(0, a, e, r);
  EXPECT_NEAR(length(sub(a, e)), 0.5f, 1e-6f);
  EXPECT_NEAR(a.y, 0.75f, 1e-6f);
  EXPECT_NEAR((a.z + e.z) * 0.5f, -4.f, 1e-6f);
}

TEST_F(DestrTest, BoxSizeAndScaleFollowTheRowsAndTheRotation)
{
  // turned a quarter about y, x row scaled by 2: size (3, 1, 2) gives 2 along world z, 3 high, 2 along x
  TMatrix tm;
  tm.identity();
  set_axis(tm, 0, Point3(0, 0, -2));
  set_axis(tm, 2, Point3(1, 0, 0));
  set_axis(tm, 3, Point3(0, 1, 0));
  DestrKind &k = kind("staticBox{ size:p3=3, 1, 2 }", {tm});
  PhysBody *b = k.bodies[0]->body;
  // The box stands on y 1 and is centred on the origin in x and z: faces at z -1 and x -1, top at
  // y 4.
  EXPECT_NEAR(dst_hit(b, Point3(0, 2.5f, 0), Point3(0, 0, 1)).z, -1.f, 1e-4f);
  EXPECT_NEAR(dst_hit(b, Point3(0, 2.5f, 0), Point3(1, 0, 0)).x, -1.f, 1e-4f);
  EXPECT_NEAR(dst_hit(b, Point3(0, 2.5f, 0), Point3(0, -1, 0)).y, 4.f, 1e-4f);
  // r = (1 * 2 + 3 * 1) / 4, k = 2 / 2 - r / 1
  EXPECT_FLOAT_EQ(k.volume[0][1], 1.25f);
  EXPECT_FLOAT_EQ(k.volume[0][0], -0.25f);
}

// With both a cylinder and a box in the settings the kind uses the cylinder. The uniform scale 2
// turns radius 0.5 and height 1.5 into 1 and 3, as the hits at x -1, z 1 and y 3 from mid-height
// show.
TEST_F(DestrTest, CylinderTakesTheMeanSideScaleAndStandsUpright)
{
  TMatrix tm = dst_at(0, 0, 0, 2.f);
  DestrKind &k = kind("staticCylinder{ rad:r=0.5; height:r=1.5 } staticBox{}", {tm});
  ASSERT_TRUE(k.cylinder);
  EXPECT_FLOAT_EQ(k.volume[0][0], 1.f);
  EXPECT_FLOAT_EQ(k.volume[0][1], 3.f);
  PhysBody *b = k.bodies[0]->body;
  EXPECT_NEAR(dst_hit(b, Point3(0, 1.5f, 0), Point3(1, 0, 0)).x, -1.f, 1e-3f);
  EXPECT_NEAR(dst_hit(b, Point3(0, 1.5f, 0), Point3(0, -1, 0)).y, 3.f, 1e-3f);
  EXPECT_NEAR(dst_hit(b, Point3(0, 1.5f, 0), Point3(0, 0, -1)).z, 1.f, 1e-3f);
}

// Ids come from destr_make_id(kind, instance), with kinds numbered in creation order. Lookup tests
// the instance's volume, not its box: a point inside the box can miss, and the cylinder's volume
// reaches past its top within its radius.
TEST_F(DestrTest, PointLookupNamesIntactInstancesOnly)
{
  settings("crate{ physObj:t=\"crate_debris\"; staticBox{} }\n"
           "jar{ physObj:t=\"crate_debris\"; staticCylinder{ rad:r=0.5; height:r=2 } }");
  TMatrix crates[2] = {dst_at(0, 0, 0), dst_at(5, 0, 0)};
  TMatrix jar = dst_at(0, 0, 10);
  ASSERT_TRUE(destr_init_kind("crate", 2, crates, nullptr, nullptr, nullptr));
  ASSERT_TRUE(destr_init_kind("jar", 1, &jar, nullptr, nullptr, nullptr));
  destr_act(0);
  const int crate1 = destr_make_id(0, 1), jar0 = destr_make_id(1, 0);
  EXPECT_EQ(destr_find_at_point(-1, Point3(0, 1, 0)), destr_make_id(0, 0));
  EXPECT_EQ(destr_find_at_point(-1, Point3(5, 1.4f, 0)), crate1);
  // inside the box, but 1.94 from its origin
  EXPECT_EQ(destr_find_at_point(-1, Point3(0, 1.9f, 0.4f)), DESTR_NONE);
  EXPECT_EQ(destr_find_at_point(-1, Point3(0.4f, 1.9f, 10)), jar0);
  EXPECT_EQ(destr_find_at_point(-1, Point3(0.6f, 1.f, 10)), DESTR_NONE);
  EXPECT_EQ(destr_find_at_point(-1, Point3(0, 2.4f, 10)), jar0); // within the radius of the segment's end
  EXPECT_EQ(destr_find_at_point(-1, Point3(0, 2.6f, 10)), DESTR_NONE);
  // A hint naming an intact instance is returned without testing the point. Once that instance is
  // broken, or when the hint's kind or instance is out of range, the result is DESTR_NONE, even at
  // a point inside crate 0.
  EXPECT_EQ(destr_find_at_point(crate1, Point3(100, 100, 100)), crate1);
  hit(*destr_kinds[0], 1);
  EXPECT_EQ(destr_find_at_point(crate1, Point3(5, 1, 0)), DESTR_NONE);
  EXPECT_EQ(destr_find_at_point(-1, Point3(5, 1, 0)), DESTR_NONE);
  EXPECT_EQ(destr_find_at_point(destr_make_id(7, 0), Point3(0, 1, 0)), DESTR_NONE);
  EXPECT_EQ(destr_find_at_point(destr_make_id(0, 200), Point3(0, 1, 0)), DESTR_NONE);
}

// destr_break_counter is -1 while no kinds are handed over and becomes 0 at the act that makes
// their bodies. It then counts each break and goes back to -1 on release.
TEST_F(DestrTest, BreakCounterRunsFromLoadToRelease)
{
  settings("crate{ physObj:t=\"crate_debris\"; staticBox{} }");
  destr_act(0.f); // before the level: nothing to make
  TMatrix tm = dst_at(0, 0, 0);
  ASSERT_TRUE(destr_init_kind("crate", 1, &tm, nullptr, nullptr, nullptr));
  EXPECT_EQ(destr_break_counter, 0);
  EXPECT_EQ(destr_kinds.size(), 0) << "made on the loading thread, taken by the main thread";
  EXPECT_EQ(destr_kind_count(), 1);
  destr_update(); // taken: the bodies come with the next act
  ASSERT_EQ(destr_kinds.size(), 1);
  EXPECT_EQ(destr_break_counter, -1);
  EXPECT_EQ(destr_kinds[0]->bodies[0], nullptr);
  destr_act(0.f);
  EXPECT_EQ(destr_break_counter, 0);
  EXPECT_NE(destr_kinds[0]->bodies[0], nullptr);
  hit(*destr_kinds[0], 0);
  EXPECT_EQ(destr_break_counter, 1);
  destr_release_all();
  EXPECT_EQ(destr_break_counter, -1);
  EXPECT_EQ(destr_kind_count(), 0);
  EXPECT_EQ(destr_debris_count(), 0);
}

// z0 and z1 are two view depths of the instance, z1 the top's, and heroDepth the hero's. fades is
// whether destr_fade_alpha reports a fade, and alpha the value it should write.
struct DestrFadeCase
{
  float z0, z1, heroDepth;
  bool fades;
  float alpha;
};

TEST(DestrFade, AlphaTable)
{
  const DestrFadeCase cases[] = {
    {2, 3, 5, true, 0.8f},     // between camera and hero, near
    {1, 0.9f, 5, true, 0.36f}, // the top is nearer
    {0.4f, 3, 5, true, 0.2f},  // almost at the camera
    {3, 3.5f, 5, false, 0},    // between, but beyond 2.5
    {2, 2.2f, 1, false, 0},    // behind the hero
    {6, 7, 5, false, 0},       // far behind
  };
  for (const DestrFadeCase &c : cases)
  {
    // a starts at -1 so that a case which fades without writing alpha fails the check.
    float a = -1;
    EXPECT_EQ(destr_fade_alpha(c.z0, c.z1, c.heroDepth, a), c.fades) << c.z0 << " " << c.z1;
    if (c.fades)
    {
      EXPECT_NEAR(a, c.alpha, 1e-6f) << c.z0 << " " << c.z1;
    }
  }
}

// Three crates lie on the view axis at depths 2, 9 and 4. Only instance 0 fades, with alpha 0.8;
// the crate at 4 and the one behind the hero at 9 do not. Passing no hero position, or breaking
// the crate, leaves nothing faded.
TEST_F(DestrTest, APropBetweenCameraAndHeroFadesOneBehindDoesNot)
{
  // camera at the origin looking along +z, hero at z 6
  DestrKind &k = kind("staticBox{}", {dst_at(0, 0, 2), dst_at(0, 0, 9), dst_at(0, 0, 4)});
  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  CurrentView view = current_view;
  Point3 hero(0, 0, 6);
  destr_collect_fades(view, &hero, false);
  ASSERT_EQ(destr_faded.size(), 1);
  EXPECT_EQ(destr_faded[0].inst, 0);
  EXPECT_NEAR(destr_faded[0].alpha, 0.8f, 1e-5f);
  destr_collect_fades(view, nullptr, false);
  EXPECT_EQ(destr_faded.size(), 0);
  hit(k, 0);
  destr_collect_fades(view, &hero, false);
  EXPECT_EQ(destr_faded.size(), 0);
}

// Setting HUID_TM keeps only the position: the axis set to (0, 5, 0) reads back with x 1, and
// HUID_VELOCITY is not answered. For each pair of random values the emit point is at the
// position's height with a unit normal and zero velocity. The centre is the position, with radius
// 0.1.
TEST_F(DestrTest, SharedEmitterSpreadsOverTheSphereFromItsPosition)
{
  ASSERT_NE(destr_emitter, nullptr);
  TMatrix tm = dst_at(1, 2, 3);
  set_axis(tm, 0, Point3(0, 5, 0));
  destr_emitter->setParam(HUID_TM, &tm);
  TMatrix got;
  ASSERT_NE(destr_emitter->getParam(HUID_TM, &got), nullptr);
  EXPECT_EQ(axis(got, 0).x, 1.f);
  EXPECT_EQ(axis(got, 3).z, 3.f);
  EXPECT_EQ(destr_emitter->getParam(HUID_VELOCITY, &got), nullptr);
  const float ab[][2] = {{0, 0}, {0.25f, 0.5f}, {0.5f, 0.5f}, {0.9f, 0.999f}, {0.3f, 0.1f}};
  for (const auto &v : ab)
  {
    Point3 p, n, vel;
    destr_emitter->getEmitPoint(p, n, vel, v[0], v[1], 0.5f);
    EXPECT_EQ(p.y, 2.f);
    EXPECT_NEAR(length(n), 1.f, 1e-3f) << v[0] << " " << v[1];
    EXPECT_EQ(length(vel), 0.f);
  }
  Point3 c;
  float r = 0;
  destr_emitter->getEmitterCenter(c, r);
  EXPECT_EQ(c.x, 1.f);
  EXPECT_FLOAT_EQ(r, 0.1f);
}

// The line sensor at height 1 crosses the crate at z 0: the first melee takes 20 to 0 and the
// second breaks it. The sphere around (0, 3, 5) reaches the second crate and takes it to 0, then
// the shot along +z breaks it. The melee break pays reward 2, the shot break reward 0.
TEST_F(DestrTest, ScriptsCountBreakAndShoot)
{
  kind("hitPoints:r=20; rewardType:i=2; staticBox{}", {dst_at(0, 0, 0), dst_at(0, 0, 5)});
  EXPECT_EQ(i("destr_get_num_alive()"), 2);
  run("::t_s <- SceneSensor(); t_s.addLine(Point3(-1, 1, 0), Point3(2, 0, 0))");
  run("destr_process_melee_attack(t_s)");
  EXPECT_EQ(i("destr_get_num_alive()"), 2);
  run("destr_process_melee_attack(t_s)");
  EXPECT_EQ(i("destr_get_num_alive()"), 1);
  run("::t_s = SceneSensor(); t_s.addSphere(Point3(0, 3, 5), 2.5)");
  run("destr_process_melee_attack(t_s)");
  EXPECT_FLOAT_EQ(destr_kinds[0]->hitPoints[1], 0.f);
  run("destr_process_shoot_attack(Point3(0, 0.75, -10), Point3(0, 0, 1))");
  EXPECT_EQ(i("destr_get_num_alive()"), 0);
  EXPECT_EQ(i("t_money.len()"), 2);
  EXPECT_EQ(i("t_money[0][5]"), 2);
  EXPECT_EQ(i("t_money[1][5]"), 0);
}

// Each call with a wrong or missing argument raises a script error and leaves the crate standing.
TEST_F(DestrTest, ScriptsGetArgumentErrors)
{
  kind("staticBox{}", {dst_at(0, 0, 0)});
  const char *bad[] = {"destr_process_melee_attack(1)", "destr_process_melee_attack(null)",
    "destr_process_melee_attack(Point3(0, 0, 0))", "destr_process_shoot_attack(1, Point3(0, 0, 1))",
    "destr_process_shoot_attack(Point3(0, 0, 1))"};
  for (const char *call : bad)
    EXPECT_THAT(err(call), HasSubstr("Incorrect function argument")) << call;
  EXPECT_EQ(destr_get_num_alive(), 1);
}

// The break calls spawn_object_money; an exception thrown there ends the process with the
// call-failure message.
TEST_F(DestrTest, AFailingMoneyCallbackEndsTheProcess)
{
  DestrKind &k = kind("staticBox{}", {dst_at(0, 0, 0)});
  run("::spawn_object_money <- function(p, a, b, c) { throw \"no\" }");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(hit(k, 0), HasSubstr("SquirrelFunction<> call failed"));
}

// With spawn_object_money removed, the break still counts and nothing fails.
TEST_F(DestrTest, WithoutTheCallbackABreakStillCounts)
{
  DestrKind &k = kind("staticBox{}", {dst_at(0, 0, 0)});
  run("delete ::spawn_object_money");
  hit(k, 0);
  EXPECT_EQ(destr_break_counter, 1);
}

// Shadow bits come from one value of each instance's lighting record at init: of 0.5, 0.001 and
// 0.002 only 0.001 clears the bit, and breaking an instance clears it too.
TEST_F(DestrTest, ShadowBitsFollowTheLightRecordAndTheBreaks)
{
  settings("crate{ physObj:t=\"crate_debris\"; staticBox{} }");
  TMatrix tms[3] = {dst_at(0, 0, 0), dst_at(2, 0, 0), dst_at(4, 0, 0)};
  ObjectLighting light[3];
  memset(light, 0, sizeof(light));
  light[0].data()[26] = 0.5f;
  light[1].data()[26] = 0.001f;
  light[2].data()[26] = 0.002f;
  ASSERT_TRUE(destr_init_kind("crate", 3, tms, nullptr, light, nullptr));
  destr_act(0);
  DestrKind &k = *destr_kinds[0];
  EXPECT_TRUE(k.castsShadow(0));
  EXPECT_FALSE(k.castsShadow(1));
  EXPECT_TRUE(k.castsShadow(2));
  hit(k, 2);
  EXPECT_FALSE(k.castsShadow(2));
  // the handles mark what the kind then draws and forgets
  k.handles[0].renderShadow();
  EXPECT_EQ(k.markedCount, 1);
  k.renderShadow();
  EXPECT_EQ(k.markedCount, 0);
}

// A capsule from (0, 0, 0) to (0, 2, 0). Lines along x at z 0.4 and 0.6 fall on either side of its
// reach of 0.5, and the hit reports contact on the axis at (0, 1). A sphere of radius 0.9 at (1,
// 3, 0) lies 1.41 from the end, just beyond 0.9 + 0.5, so it misses. One of radius 0.6 at (1, 2,
// 0) hits with contact (0.5, 2), and a negative radius never hits.
TEST(DestrSensor, LinesAndSpheresAgainstACapsule)
{
  WalkerCapsule c;
  c.set(Point3(0, 0, 0), Point3(0, 2, 0), 1.f, 0.5f);
  Point3 contact;
  {
    SceneSensor s;
    EXPECT_FALSE(shape_hits_geometry(c, s, contact));
    s.addLine(Point3(-2, 1, 0.4f), Point3(4, 0, 0));
    ASSERT_TRUE(shape_hits_geometry(c, s, contact));
    EXPECT_NEAR(contact.x, 0.f, 1e-5f);
    EXPECT_NEAR(contact.y, 1.f, 1e-5f);
  }
  SceneSensor s;
  s.addLine(Point3(-2, 1, 0.6f), Point3(4, 0, 0));
  EXPECT_FALSE(shape_hits_geometry(c, s, contact));
  s.addSphere(Point3(1, 3, 0), 0.9f);
  EXPECT_FALSE(shape_hits_geometry(c, s, contact));
  s.addSphere(Point3(1, 2, 0), 0.6f);
  ASSERT_TRUE(shape_hits_geometry(c, s, contact));
  EXPECT_NEAR(contact.x, 0.5f, 1e-5f);
  EXPECT_NEAR(contact.y, 2.f, 1e-5f);
  SceneSensor neg;
  neg.addSphere(Point3(0, 1, 0), -3);
  EXPECT_FALSE(shape_hits_geometry(c, neg, contact));
}

// The first damage plays the hit event and the breaking second one plays another. Both are placed
// at the damage point, not the instance, reading back x 0.5 and -0.5 in start order. Names that
// resolve to no event, or name only the project, give no sound.
TEST_F(DestrTest, HitAndBreakPlayTheirSoundsWhereTheyHappen)
{
  GameSoundRig rig;
  rig.wav("w.wav", game_sound_dc(0.25f, 48000));
  rig.project("p.fev", "name:t=\"p\"\ngroup{ name:t=\"crate\"\n"
                       "  event{ name:t=\"hit\"; maxInstances:i=4; sound{ wave:t=\"w.wav\"; loop:b=yes; } }\n"
                       "  event{ name:t=\"break\"; maxInstances:i=4; sound{ wave:t=\"w.wav\"; loop:b=yes; } }\n}\n");
  DestrKind &k = kind("hitPoints:r=20; hitSound:t=\"p/crate/hit\"; deathSound:t=\"p/crate/break\"; staticBox{}",
    {dst_at(0, 0, 0)});
  ASSERT_TRUE(k.hasHitSound && k.hasDeathSound);
  destr_damage(k, 0, Point3(0.5f, 1, 0), false);
  ASSERT_EQ(sound_system_playing_count(), 1);
  destr_damage(k, 0, Point3(-0.5f, 2, 0), false);
  ASSERT_EQ(sound_system_playing_count(), 2);
  const float xs[2] = {0.5f, -0.5f};
  for (int n = 0; n < 2; n++)
  {
    FMOD::Event *e = sound_system_playing_event(n);
    ASSERT_NE(e, nullptr);
    int index = -1;
    e->getInfo(&index, nullptr, nullptr);
    EXPECT_EQ(index, n);
    FMOD_VECTOR pos{};
    e->get3DAttributes(&pos, nullptr, nullptr);
    EXPECT_EQ(pos.x, xs[n]);
  }
  // names that resolve to nothing are none
  destr_release_all();
  DestrKind &q = kind("hitSound:t=\"p/crate/none\"; deathSound:t=\"p\"; staticBox{}", {dst_at(0, 0, 0)});
  EXPECT_FALSE(q.hasHitSound || q.hasDeathSound);
}

// A loader thread makes 24 kinds of 9 crates while the main thread keeps acting, updating and
// looking up. The alive count staying a multiple of 9 shows that no kind is handed over half-made.
// The loop runs at least three rounds and until the loader ends; afterwards index and each
// handle's kind follow creation order.
TEST_F(DestrTest, KindsMadeOnALoadingThreadReachTheMainThreadWhole)
{
  settings("crate{ physObj:t=\"crate_debris\"; hitPoints:r=40; staticBox{} }");
  constexpr int kinds = 24, per_kind = 9;
  std::vector<TMatrix> tms;
  for (int i = 0; i < per_kind; i++)
    tms.push_back(dst_at(float(i) * 3.f, 0, 0));
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int n = 0; n < kinds; n++)
      destr_init_kind("crate", per_kind, tms.data(), nullptr, nullptr, nullptr);
    done = true;
  });
  int rounds = 0;
  while (!done || rounds < 3)
  {
    destr_act(0.01f);
    destr_update();
    EXPECT_EQ(destr_get_num_alive() % per_kind, 0);
    destr_find_at_point(-1, Point3(3, 1, 0));
    rounds++;
  }
  loader.join();
  destr_act(0.01f);
  ASSERT_EQ(destr_kinds.size(), kinds);
  EXPECT_EQ(destr_get_num_alive(), kinds * per_kind);
  for (int n = 0; n < kinds; n++)
  {
    EXPECT_EQ(destr_kinds[n]->index, n);
    EXPECT_EQ(destr_kinds[n]->handles[per_kind - 1].kind, n);
    EXPECT_NE(destr_kinds[n]->bodies[per_kind - 1], nullptr) << n;
  }
  // Crate 1 of the first kind stands at x 3, so the lookup finds it.
  EXPECT_EQ(destr_find_at_point(-1, Point3(3, 1, 0)), destr_make_id(0, 1));
}

namespace
{
// A particle effect that records what it is asked to do.
struct DstFxLog
{
  std::vector<std::pair<Point3, float>> spawns; // emitter position, amount
  // The pass number of each render call, in call order.
  std::vector<int> renders;
  // Sum of every dt passed to update, across all effect objects.
  float updated = 0;
  // Counts setParam(HUID_EMITTER, null) calls, one per effect made for the kind below.
  int emitterNulls = 0;
};
// Global so that every clone writes to the same log; the test clears it before use.
DstFxLog dst_fx_log;

// Accepts any parameters and logs spawn, update and render calls into dst_fx_log; spawnParticles
// reads the emitter's centre, so the log shows where the shared emitter stood at each spawn.
class DstRecordingFx final : public ParticleEffectBase
{
public:
  EffectObject *clone() override { return new DstRecordingFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *value) override
  {
    if (id == HUID_EMITTER && !value)
      dst_fx_log.emitterNulls++;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override { dst_fx_log.updated += dt; }
  void render(int pass) override { dst_fx_log.renders.push_back(pass); }
  void spawnParticles(EmitterObject *e, float amount) override
  {
    Point3 c;
    float r = 0;
    e->getEmitterCenter(c, r);
    dst_fx_log.spawns.push_back({c, amount});
  }
};

class DstRecordingFxFactory final : public EffectFactory
{
public:
  EffectObject *create() override { return new DstRecordingFx; }
  void release() override {}
  const char *getName() override { return "DstRecordingFx"; }
  // Claims both the particle-effect and the plain effect class ids.
  bool isSubOf(uint32_t id) override { return id == PARTICLE_EFFECT_CLASS_ID || id == EFFECT_CLASS_ID; }
};
DstRecordingFxFactory dst_fx_factory;
} // namespace

TEST_F(DestrTest, HitsAndBreaksSpawnParticlesFromTheSharedEmitter)
{
  // The effect factory is registered and the recording factory added before the pack naming
  // "DstRecordingFx" is loaded.
  register_effect_gameres_factory();
  add_effect_factory(effect_factory_list(), &dst_fx_factory);
  Grp1PackBuilder b;
  b.add(GRW_EFFECT_CLASS, "dst_fx", write_effect_record("DstRecordingFx", {}));
  std::vector<uint8_t> grp = b.build();
  writeFile("fx.grp", std::string(grp.begin(), grp.end()));
  load_game_res_pack("fx.grp");
  // The log is global, so it is cleared before the kind's effects are made.
  dst_fx_log = DstFxLog();
  DestrKind &k = kind("hitPoints:r=20; hitEffect:t=\"dst_fx\"; hitEffectParts:i=7; deathEffect:t=\"dst_fx\"; "
                      "deathEffectParts:i=11; staticBox{}",
    {dst_at(4, 0, 2)});
  ASSERT_NE(k.hitFx, nullptr);
  ASSERT_NE(k.deathFx, nullptr);
  // Making the kind cleared the emitter on each of its two effects.
  EXPECT_EQ(dst_fx_log.emitterNulls, 2);
  // The first damage is a hit and spawns 7 at the damage point. The second breaks the crate and
  // spawns 11 at the instance position (4, 0, 2), not at x 3.5.
  destr_damage(k, 0, Point3(4.5f, 1, 2), false);
  destr_damage(k, 0, Point3(3.5f, 1, 2), false);
  ASSERT_EQ(dst_fx_log.spawns.size(), 2);
  EXPECT_EQ(dst_fx_log.spawns[0].first.x, 4.5f);
  EXPECT_EQ(dst_fx_log.spawns[0].second, 7.f);
  EXPECT_EQ(dst_fx_log.spawns[1].first.x, 4.f) << "a break spawns at the instance";
  EXPECT_EQ(dst_fx_log.spawns[1].first.y, 0.f);
  EXPECT_EQ(dst_fx_log.spawns[1].second, 11.f);
  destr_act(0.25f);
  // One 0.25 s act updates both effects, 0.5 s in total; the opaque render gives each pass 1 and
  // the transparent render pass 2.
  EXPECT_FLOAT_EQ(dst_fx_log.updated, 0.5f) << "both effects act";
  destr_render_opaque();
  destr_render_trans();
  EXPECT_EQ(dst_fx_log.renders, (std::vector<int>{1, 1, 2, 2}));
  // a name that is no effect gives none
  destr_release_all();
  destr_new_emitter();
  // A physics object's name and a name with no resource both give no effect, and the break then
  // spawns nothing.
  DestrKind &q = kind("hitEffect:t=\"crate_debris\"; deathEffect:t=\"nothing\"; staticBox{}", {dst_at(0, 0, 0)});
  EXPECT_EQ(q.hitFx, nullptr);
  EXPECT_EQ(q.deathFx, nullptr);
  hit(q, 0);
  EXPECT_EQ(dst_fx_log.spawns.size(), 2);
}
