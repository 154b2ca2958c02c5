/*
 * Tests MagneticBonuses, which keeps one record per bonus: position, velocity, age, a ribbon trail
 * and a script pick callback. spawnBonus reuses a record whose age is negative. act drifts each
 * bonus with viscosity and, from stayTime on, pulls one within magnetDistSq toward targetPoint.
 * Within pickUpDistSq it calls the callback once and frees the record, and a bonus past its
 * maximum life is freed without a call. renderTrails and renderStars write quads into a
 * TrailQuadSink run by run, and the script binding refuses vectors that are not finite or are
 * beyond 1e9.
 */
#include "../../gameWorld/worldScriptTestUtil.h"
#include <magneticBonuses.h>
#include <props.h>
#include <math.h>
#include <vector>

namespace
{
// Quads written by the bonuses, in order.
struct MbRecSink final : TrailQuadSink
{
  std::vector<FxVertex> verts;
  std::vector<FxVertex> room;
  int flushes = 0;
  // Four vertices per quad; each reserve replaces the unflushed room, so a run must be flushed
  // before the next reserve or its quads are lost.
  FxVertex *reserve(int quads) override
  {
    room.assign(size_t(quads) * 4, FxVertex{});
    return room.data();
  }
  // Appends the current run to verts and counts the runs.
  void flush() override
  {
    verts.insert(verts.end(), room.begin(), room.end());
    room.clear();
    flushes++;
  }
};

class MagneticBonusTest : public WorldScriptTest
{
protected:
  MagneticBonuses *mb = nullptr;
  void SetUp() override
  {
    WorldScriptTest::SetUp();
    register_props_script_api();
    // t_pick counts its calls in ::t_hits, so tests can check that a pickup happened exactly once.
    run("::t_hits <- 0; ::t_pick <- function() { ::t_hits++; }");
    mb = new MagneticBonuses(nullptr, nullptr);
  }
  // Wraps ::t_pick from the root table in the native callback type that spawnBonus takes.
  SquirrelFunction<void> pickFn() { return SquirrelFunction<void>(SquirrelVM::getRootTable(), eval("::t_pick")); }
};
} // namespace

TEST(MagneticBonusColor, ChannelsPackToBytes)
{
  struct
  {
    float x;
    uint32_t b;
  } cases[] = {{-1.f, 0}, {0.f, 0}, {NAN, 0}, {0.5f, 128}, {0.25f, 64}, {0.999f, 255}, {1.f, 255}, {7.f, 255}};
  for (auto &c : cases)
    EXPECT_EQ(bonus_color_byte(c.x), c.b) << c.x;
  EXPECT_EQ(bonus_pack_color(Color4(0.5f, 0.25f, 0.f, 1.f)), 0xFF804000u);
}

TEST_F(MagneticBonusTest, DefaultsAndTransparentOrder)
{
  EXPECT_EQ(mb->transPr, 100);
  EXPECT_EQ(mb->trailNumSegs, 10);
  EXPECT_FLOAT_EQ(mb->pickUpDistSq, 1.f);
  EXPECT_FLOAT_EQ(mb->magnetDistSq, 9.f);
}

// One segment still gets three trail slots; four get five in the script test. A negative age marks
// a free record, so the next spawn reuses it instead of growing the list. With fromStart false the
// age starts at stayTime.
TEST_F(MagneticBonusTest, OneSegmentTrailGetsThreeSlotsAndRecordsAreReused)
{
  mb->trailNumSegs = 1;
  mb->spawnBonus(Point3(0, 0, 0), Point3(0, 0, 0), true, pickFn());
  ASSERT_EQ(mb->bonuses.size(), 1);
  EXPECT_EQ(mb->bonuses[0].trail.capacity, 3);
  mb->bonuses[0].age = -1.f;
  mb->spawnBonus(Point3(1, 0, 0), Point3(0, 0, 0), true, pickFn());
  EXPECT_EQ(mb->bonuses.size(), 1);
  mb->spawnBonus(Point3(2, 0, 0), Point3(0, 0, 0), false, pickFn());
  EXPECT_EQ(mb->bonuses.size(), 2);
  EXPECT_FLOAT_EQ(mb->bonuses[1].age, mb->stayTime); // fromStart false: pulled at once
}

// A squared distance exactly equal to pickUpDistSq counts as picked: the callback runs once and
// the age goes negative, so a second act calls nothing.
TEST_F(MagneticBonusTest, PickUpAtExactlyTheDistanceCallsOnce)
{
  mb->targetPoint = Point3(1, 0, 0); // r2 exactly 1 after the step (no velocity)
  mb->spawnBonus(Point3(0, 0, 0), Point3(0, 0, 0), false, pickFn());
  mb->act(0.01f, 0);
  EXPECT_EQ(i("::t_hits"), 1);
  EXPECT_LT(mb->bonuses[0].age, 0.f);
  mb->act(0.01f, 0);
  EXPECT_EQ(i("::t_hits"), 1);
}

// The target 2 away is inside magnetDistSq, 4 < 9. A bonus from the start at age 0 is not pulled
// after 0.1 s, one given 1.5 s of age is, and one spawned with fromStart false is pulled at once.
TEST_F(MagneticBonusTest, DriftingSkipsCaptureBeforeHoldTime)
{
  struct
  {
    bool fromStart;
    float startAge;
    bool pulled;
  } cases[] = {{true, 0.f, false}, {true, 1.5f, true}, {false, 0.f, true}};
  for (auto &c : cases)
  {
    mb->targetPoint = Point3(2, 0, 0); // inside magnetDistSq 9
    mb->spawnBonus(Point3(0, 0, 0), Point3(1, 0, 0), c.fromStart, pickFn());
    MagneticBonus &b = mb->bonuses[mb->bonuses.size() - 1];
    b.age += c.startAge;
    mb->act(0.1f, 0);
    EXPECT_EQ(b.age >= mb->stayTime, c.pulled) << c.fromStart << " " << c.startAge;
    b.age = -1.f;
    mb->bonuses.clear();
  }
}

// Velocity 2 with viscosity 1 over 0.5 s: the position moves by the undamped velocity to 1, and
// the velocity drops to 1. Pushing the age past the maximum life frees the record without calling
// the callback.
TEST_F(MagneticBonusTest, DriftSlowsByViscosityAndExpiresAfterMaxLife)
{
  mb->targetPoint = Point3(100, 0, 0);
  mb->spawnBonus(Point3(0, 0, 0), Point3(2, 0, 0), true, pickFn());
  mb->act(0.5f, 0);
  MagneticBonus &b = mb->bonuses[0];
  EXPECT_FLOAT_EQ(b.pos.x, 1.f);
  EXPECT_FLOAT_EQ(b.vel.x, 1.f); // 2 * (1 - 1 * 0.5)
  b.age = 4.99f;
  mb->act(0.1f, 0);
  EXPECT_LT(b.age, 0.f);
  EXPECT_EQ(i("::t_hits"), 0);
}

// With no viscosity the bonus flies along +x for 20 acts of 0.02 s, filling at least three trail
// points. Seen from z -10, the ribbon's sides run along y, 2 * trailRadius apart. Each star is a
// quad with half size 0.5 along the given right and up axes, white by default.
TEST_F(MagneticBonusTest, RibbonQuadsFadeFromNewestAndStarsFaceTheCamera)
{
  mb->targetPoint = Point3(100, 0, 0);
  mb->viscosity = 0.f;
  mb->spawnBonus(Point3(0, 0, 0), Point3(1, 0, 0), true, pickFn());
  for (int k = 0; k < 20; k++)
    mb->act(0.02f, 0);
  const RibbonTrail &t = mb->bonuses[0].trail;
  ASSERT_GE(t.count, 3);
  MbRecSink sink;
  mb->renderTrails(sink, Point3(0, 0, -10));
  sink.flush();
  ASSERT_EQ(sink.verts.size(), size_t(mb->trailQuadCount()) * 4);
  // the first quad starts at the newest point, whose colour is fully faded
  EXPECT_EQ(sink.verts[0].color, 0u);
  EXPECT_NEAR(sink.verts[0].pos.x, t.at(0).pos.x, 1e-4f);
  // the side is across the motion and the view: along y here, width trailRadius
  EXPECT_NEAR(fabsf(sink.verts[0].pos.y - sink.verts[1].pos.y), 2 * mb->trailRadius, 1e-4f);
  EXPECT_FLOAT_EQ(sink.verts[1].tc.y, 1.f); // previous minus
  EXPECT_FLOAT_EQ(sink.verts[0].tc.y, 0.f); // previous plus
  EXPECT_NE(sink.verts[2].color, 0u);       // older samples are visible

  MbRecSink stars;
  mb->renderStars(stars, Point3(1, 0, 0), Point3(0, 1, 0));
  stars.flush();
  ASSERT_EQ(stars.verts.size(), 4u);
  Point3 p = mb->bonuses[0].pos;
  EXPECT_NEAR(stars.verts[0].pos.x, p.x - 0.5f, 1e-5f);
  EXPECT_NEAR(stars.verts[0].pos.y, p.y + 0.5f, 1e-5f);
  EXPECT_EQ(stars.verts[0].color, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(stars.verts[2].tc.x, 1.f);
}

TEST_F(MagneticBonusTest, ScriptSpawnsAndCollects)
{
  // The target 0.5 away, squared 0.25 below pickUpDistSq, and fromStart false make the first act
  // pick the bonus. A non-vector position or a non-function callback raises an argument error.
  run("::t_mb <- MagneticBonuses(\"trail\", \"star\"); ::t_mb.targetPoint = Point3(0.5, 0, 0);"
      "::t_mb.trailNumSegs = 4; ::t_mb.spawnBonus(Point3(0,0,0), Point3(0,0,0), false, ::t_pick)");
  MagneticBonuses *m = native<MagneticBonuses>("::t_mb");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->bonuses[0].trail.capacity, 5);
  m->act(0.01f, 0);
  EXPECT_EQ(i("::t_hits"), 1);
  EXPECT_THAT(err("::t_mb.spawnBonus(1, Point3(0,0,0), true, ::t_pick)"), ::testing::HasSubstr("Incorrect function argument"));
  EXPECT_THAT(err("::t_mb.spawnBonus(Point3(0,0,0), Point3(0,0,0), true, 3)"), ::testing::HasSubstr("Incorrect function argument"));
}

TEST_F(MagneticBonusTest, ColoursAreScriptMembers)
{
  run("::t_mb <- MagneticBonuses(\"trail\", \"star\");"
      "::t_mb.trailColor = Color4(0.5, 0.25, 0, 1); ::t_mb.starColor = Color4(1, 0, 0, 0.5)");
  MagneticBonuses *m = native<MagneticBonuses>("::t_mb");
  ASSERT_NE(m, nullptr);
  // Colours set from script pack as set: a star alpha of 0.5 gives 0x80 in the top byte.
  EXPECT_EQ(bonus_pack_color(m->trailColor), 0xFF804000u);
  EXPECT_EQ(bonus_pack_color(m->starColor), 0x80FF0000u);
  EXPECT_FLOAT_EQ(f("::t_mb.starColor.a"), 0.5f);
  EXPECT_FLOAT_EQ(f("::t_mb.trailColor.g"), 0.25f);
}

// Places, speeds and colours from scripts pass the vector check of every native: a NaN, an
// infinity or an absurd value spawns nothing and changes no member, and a refused member says so.
TEST_F(MagneticBonusTest, ScriptVectorsAreChecked)
{
  run("::t_mb <- MagneticBonuses(\"trail\", \"star\"); ::t_mb.trailColor = Color4(0.5, 0.25, 0, 1);"
      "::t_mb.targetPoint = Point3(1, 2, 3); ::t_nan <- 1.0e300 - 1.0e300; ::t_inf <- 1.0e300 * 10");
  MagneticBonuses *m = native<MagneticBonuses>("::t_mb");
  ASSERT_NE(m, nullptr);
  const char *spawns[] = {"Point3(::t_nan, 0, 0), Point3(0, 0, 0)", "Point3(0, 0, 0), Point3(0, ::t_inf, 0)",
    "Point3(0, 0, -::t_inf), Point3(0, 0, 0)", "Point3(0, 2.0e9, 0), Point3(0, 0, 0)"};
  for (const char *args : spawns)
    EXPECT_EQ(err(std::string("::t_mb.spawnBonus(") + args + ", false, ::t_pick)"), "Incorrect function argument") << args;
  // None of the four refused spawns added a record.
  EXPECT_EQ(m->bonuses.size(), 0);
  struct
  {
    const char *member, *value;
  } members[] = {{"trailColor", "Color4(::t_nan, 1, 1, 1)"}, {"trailColor", "Color4(1, ::t_inf, -::t_inf, ::t_nan)"},
    {"starColor", "Color4(1, 1, 1, 2.0e9)"}, {"targetPoint", "Point3(::t_nan, 0, 0)"},
    {"targetVel", "Point3(0, 0, -::t_inf)"}};
  for (auto &c : members)
  {
    std::string want = std::string("Incorrect value for '") + c.member + "': a component is not finite or beyond 1e9";
    EXPECT_EQ(err(std::string("::t_mb.") + c.member + " = " + c.value), want) << c.value;
    EXPECT_EQ(err(std::string("::t_mb.") + c.member + " += " + c.value), want) << c.value;
  }
  // Every refused assignment, plain or compound, leaves the member as it was: the trail colour set
  // first, the star's white default, target z 3 and zero target velocity.
  EXPECT_EQ(bonus_pack_color(m->trailColor), 0xFF804000u);
  EXPECT_EQ(bonus_pack_color(m->starColor), 0xFFFFFFFFu);
  EXPECT_EQ(m->targetPoint.z, 3.f);
  EXPECT_EQ(m->targetVel.z, 0.f);
  // An unknown member is reported as missing, not as a bad value.
  EXPECT_THAT(err("::t_mb.noSuchMember = Point3(::t_nan, 0, 0)"), ::testing::HasSubstr("does not exist"));
}

TEST_F(MagneticBonusTest, ConstructorNeedsTwoArguments)
{
  // The reported counts include the implicit this, so one argument reports 2 and three report 4.
  EXPECT_SQ_FATAL_MSG(run("MagneticBonuses(\"a\")"), "Invalid param count 2");
  EXPECT_SQ_FATAL_MSG(run("MagneticBonuses(\"a\", \"b\", \"c\")"), "Invalid param count 4");
}

// 1001 stars fill one run of 1000 quads, which renderStars flushes itself. The last quad stays
// reserved until the test flushes it, and the star at x 1000 starts at 999.5.
TEST_F(MagneticBonusTest, StarsGoInRunsOfAThousandQuads)
{
  for (int k = 0; k < 1001; k++)
    mb->spawnBonus(Point3(float(k), 0, 0), Point3(0, 0, 0), true, SquirrelFunction<void>());
  EXPECT_EQ(mb->bonuses.size(), 1001);
  MbRecSink stars;
  mb->renderStars(stars, Point3(1, 0, 0), Point3(0, 1, 0));
  EXPECT_EQ(stars.flushes, 1); // the first full run
  stars.flush();
  ASSERT_EQ(stars.verts.size(), 1001u * 4);
  EXPECT_NEAR(stars.verts[1000 * 4].pos.x, 1000.f - 0.5f, 1e-4f);
}
