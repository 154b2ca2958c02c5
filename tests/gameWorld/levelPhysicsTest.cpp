/*
 * Tests the level physics set-up: engine materials become world materials with friction and
 * restitution from their class pairs, pairs marked disabled stop colliding, gravity comes from
 * config/GameParams.blk, and ray queries combine the static level with the world's bodies. Each
 * fixture test runs in a fresh temporary folder made current, so relative file names resolve
 * there. A TestLevelPhysics object sets up the world for its scope and releases it on exit;
 * TearDown also releases it in case a test set it up directly.
 */
#include "levelPhysicsTestUtil.h"
#include <gameWorld/ost_physCollision.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physShape.h>
#include <phys/ost_physMat.h>
#include <ioSys/ost_files.h>
#include <testMain/fatalReport.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
void lp_write_file(const std::string &path, const char *text)
{
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs(text, f);
  fclose(f);
}

// A scratch folder made current for the test (config/GameParams.blk is read from it).
struct LevelPhysics : ::testing::Test
{
  std::string dir, oldCwd;
  void SetUp() override
  {
    char buf[4096];
    // Falls back to "." when the current folder cannot be read, so TearDown still has somewhere to
    // return to.
    oldCwd = getcwd(buf, sizeof(buf)) ? buf : ".";
    char tmpl[] = "/tmp/lvlphysXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    add_base_path(""); // relative names from the current folder, as the game's
  }
  void TearDown() override
  {
    // Physics, materials and base paths are released before leaving the folder and deleting it, so
    // nothing holds on to its files.
    release_test_level_physics();
    release_phys_mats();
    clear_base_paths();
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void loadMats(const char *text)
  {
    lp_write_file(dir + "/physmat.blk", text);
    load_phys_mats((dir + "/physmat.blk").c_str());
  }
  // A sphere of radius 0.5 at p owned by the world, with the collision mask.
  static PhysObject *addBall(const Point3 &p, int mask)
  {
    // The body goes into the world's object list, so ray casts against bodies find it.
    PhysObject *o = phys_create_object(currentPhysWorld);
    physModule.worldObjects.push_back(o, 8);
    o->body->setShape(new_obj<PhysSphereShape>(o->body, 0.5f));
    TMatrix4 m, inv;
    m.identity();
    m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
    // setTm takes the matrix and its inverse together, so the inverse is worked out first.
    matrix44_inverse(m, inv);
    o->body->setTm(m, inv);
    o->body->collisionMask = mask;
    return o;
  }
};

// Three materials in classes rock, glassy and soft; the pairs from rock give rock-rock fk 0.5 bk
// 0.25, rock-glassy fk 0.125 bk 0.75 with collisions off, and rock-soft fk 1 bk 0.5.
const char *const THREE_MATS = "PhysMats{\n__DefaultParams{\n}\n"
                               "stone{\nbf_class:t=\"rock\"\n}\nglass{\nbf_class:t=\"glassy\"\n}\nwood{\nbf_class:t=\"soft\"\n}\n}\n"
                               "InteractPropsList{\n"
                               "rock{\nrock{\nbk:r=0.25\nfk:r=0.5\n}\nglassy{\nbk:r=0.75\nfk:r=0.125\nen:b=no\n}\n"
                               "soft{\nbk:r=0.5\nfk:r=1\n}\n}\n}\n";
} // namespace

TEST_F(LevelPhysics, EngineMaterialsBecomeWorldMaterialsWithTheirPairFilter)
{
  loadMats(THREE_MATS);
  ASSERT_EQ(get_phys_mat_count(), 3);
  RtDumpDesc d;
  level_phys_add_floor(d, 0, 10);
  TestLevelPhysics level(d);
  ASSERT_TRUE(level.ok);
  ASSERT_NE(currentPhysWorld, nullptr);

  // default entry, one per engine material (from the pair with the first material), frictionless
  const Tab<PhysMaterial> &wm = currentPhysWorld->materials;
  // Five entries: 0 is the default, 1 to 3 are the three engine materials, and 4 is the
  // frictionless level material.
  ASSERT_EQ(wm.size(), 5);
  struct Expect
  {
    float fk, bk;
  } expect[3] = {{0.5f, 0.25f}, {0.125f, 0.75f}, {1.f, 0.5f}};
  for (int i = 0; i < 3; i++)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(phys_mats.mats[i].physMaterialIndex, i + 1);
    EXPECT_FLOAT_EQ(wm[i + 1].staticFriction, expect[i].fk);
    // Both friction values come from fk and restitution from bk.
    EXPECT_FLOAT_EQ(wm[i + 1].friction, expect[i].fk);
    EXPECT_FLOAT_EQ(wm[i + 1].restitution, expect[i].bk);
  }
  EXPECT_EQ(levelCollisionMaterial, 4);
  EXPECT_EQ(wm[4].staticFriction, 0.f);
  EXPECT_EQ(wm[4].friction, 0.f);
  EXPECT_EQ(wm[4].restitution, 0.f);

  EXPECT_TRUE(physPairCollides(1, 1));
  // Stone against glass comes from the rock-glassy pair with en=no, so it fails in both orders;
  // the other pairs collide.
  EXPECT_FALSE(physPairCollides(1, 2));
  EXPECT_FALSE(physPairCollides(2, 1));
  EXPECT_TRUE(physPairCollides(1, 3));

  // the level body: a static mesh body with mask 35 in the world's level list
  ASSERT_EQ(physModule.worldObjects.size(), 1);
  PhysBody *lb = physModule.worldObjects[0]->body;
  ASSERT_NE(lb->shape, nullptr);
  EXPECT_EQ(lb->shape->type, PHYS_SHAPE_MESH);
  // Mask 35 has bits 0, 1 and 5 set, which is why a ray with flags 1 reaches the level body in the
  // ray test.
  EXPECT_EQ(lb->collisionMask, 35);
  EXPECT_TRUE(lb->isStatic());
  EXPECT_FLOAT_EQ(physModule.physTimeStep, 0.05f);
  ASSERT_NE(gameRayCast, nullptr);
}

// More materials than body-feedback classes: the pairs are found through the classes.
TEST_F(LevelPhysics, PairsAreLookedUpThroughTheMaterialClasses)
{
  loadMats("PhysMats{\n__DefaultParams{\n}\n"
           "a{\nbf_class:t=\"rock\"\n}\nb{\nbf_class:t=\"rock\"\n}\nc{\nbf_class:t=\"rock\"\n}\nd{\nbf_class:t=\"rock\"\n}\n"
           "e{\nbf_class:t=\"glassy\"\n}\n}\n"
           "InteractPropsList{\nrock{\nrock{\nfk:r=0.5\nbk:r=0.25\n}\nglassy{\nen:b=no\nfk:r=0.75\n}\n}\n}\n");
  ASSERT_EQ(get_phys_mat_count(), 5);
  // Fewer classes than materials, so pair data must be found through each material's class and not
  // through its index.
  ASSERT_LT(phys_mats.classCount(), 5);
  TestLevelPhysics level{RtDumpDesc()};
  const Tab<PhysMaterial> &wm = currentPhysWorld->materials;
  ASSERT_EQ(wm.size(), 6);
  for (int i = 1; i <= 4; i++)
    EXPECT_FLOAT_EQ(wm[i].friction, 0.5f) << i;
  EXPECT_FLOAT_EQ(wm[5].friction, 0.75f);
  for (int j = 1; j <= 5; j++)
    for (int k = 1; k <= 5; k++)
      EXPECT_EQ(physPairCollides(j, k), (j == 5) == (k == 5)) << j << " " << k;
}

TEST_F(LevelPhysics, GravityComesFromThePhysicsBlock)
{
  struct Case
  {
    // A null entry deletes the file, so the default gravity is checked with no file at all.
    const char *params; // null: no file
    Point3 gravity;
  } cases[] = {
    {nullptr, Point3(0, -9.81f, 0)},
    {"other{\n}\n", Point3(0, -9.81f, 0)},
    {"physics{\n}\n", Point3(0, -9.81f, 0)},
    {"physics{\ngravity:p3=0,0,-9.81\n}\n", Point3(0, 0, -9.81f)},
  };
  mkdir("config", 0777);
  for (const Case &c : cases)
  {
    // The file from the previous case is removed first, so each case sees only its own parameters.
    unlink("config/GameParams.blk");
    if (c.params)
      lp_write_file("config/GameParams.blk", c.params);
    TestLevelPhysics level{RtDumpDesc()};
    EXPECT_FLOAT_EQ(physModule.gravity.x, c.gravity.x);
    EXPECT_FLOAT_EQ(physModule.gravity.y, c.gravity.y);
    EXPECT_FLOAT_EQ(physModule.gravity.z, c.gravity.z);
    // a level without static collision
    EXPECT_EQ(levelCollisionMaterial, -1);
    EXPECT_EQ(physModule.worldObjects.size(), 0);
  }
}

TEST(LevelPhysicsGravity, SetPhysGravityTurnsTheWorldUpVector)
{
  struct Case
  {
    Point3 g, up;
    bool tilted;
  } cases[] = {
    {Point3(0, -9.81f, 0), Point3(0, 1, 0), false},
    {Point3(0, 0, -2), Point3(0, 0, 1), true},
    {Point3(3, 4, 0), Point3(-0.6f, -0.8f, 0), true},
    {Point3(0, 0, 0), Point3(0, 0, 0), true},
    {Point3(INFINITY, 0, 0), Point3(0, 0, 0), true},
  };
  for (const Case &c : cases)
  {
    set_phys_gravity(c.g);
    EXPECT_NEAR(worldUp.x, c.up.x, 1e-6f);
    EXPECT_NEAR(worldUp.y, c.up.y, 1e-6f);
    EXPECT_NEAR(worldUp.z, c.up.z, 1e-6f);
    EXPECT_EQ(worldUpTilted, c.tilted);
    // The gravity itself is stored unchanged, whatever up it gives.
    EXPECT_EQ(physModule.gravity.z, c.g.z);
  }
  // Puts the default gravity back so later tests see an upright world.
  set_phys_gravity(Point3(0, -9.81f, 0));
}

TEST_F(LevelPhysics, RayQueriesNearestOfLevelAndBodies)
{
  const Point3 X(1, 0, 0), O(0, 0, 0);
  struct Case
  {
    const char *name;
    float wallAt, ballAt; // 0: none
    int flags;
    bool hit;
    float dist;
  } cases[] = {
    {"level only", 10, 4.5f, 2, true, 10},
    {"body nearer", 10, 4.5f, 0x82, true, 4},
    {"level nearer", 4, 10.5f, 0x82, true, 4},
    {"body alone", 0, 4.5f, 0x80, true, 4},
    {"nothing", 0, 0, 0x80, false, 50},
    {"other mask", 0, 4.5f, 0x40, false, 50},
    {"level body through its mask", 10, 0, 1, true, 10},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    RtDumpDesc d;
    if (c.wallAt)
      level_phys_add_wall_x(d, c.wallAt, 5);
    TestLevelPhysics level(d);
    if (c.ballAt)
      addBall(Point3(c.ballAt, 0, 0), 0x80);
    int casts = physModule.rayCastsRun;
    float dist = 50;
    // phys_trace_ray takes the direction first and the origin second; dist goes in as the limit
    // and comes out as the hit distance, left at 50 on a miss.
    EXPECT_EQ(phys_trace_ray(X, O, c.flags, dist), c.hit);
    EXPECT_NEAR(dist, c.dist, 1e-4f);
    // Counts body ray casts: none for the level-only flags 2, one for every other case.
    EXPECT_EQ(physModule.rayCastsRun - casts, c.flags == 2 ? 0 : 1);

    float dn = 50;
    Point3 n(7, 7, 7);
    // The normal variant takes the origin first; on a miss it leaves the normal untouched, which
    // is why it starts as (7, 7, 7).
    EXPECT_EQ(phys_trace_ray_normal(O, X, c.flags, dn, n), c.hit);
    EXPECT_NEAR(dn, c.dist, 1e-4f);
    if (c.hit)
      EXPECT_NEAR(n.x, -1, 1e-4f);
    else
      EXPECT_EQ(n.x, 7);
  }
}

TEST_F(LevelPhysics, WithoutAWorldQueriesAnswerFalseAndKeepOutputs)
{
  RtDumpDesc d;
  level_phys_add_wall_x(d, 3, 5);
  ASSERT_TRUE(setup_test_level_physics(d));
  float dist = 20;
  // While the world exists, both the traced distance and the static hit answer true.
  EXPECT_TRUE(phys_trace_ray(Point3(1, 0, 0), Point3(0, 0, 0), 2, dist));
  EXPECT_TRUE(phys_rayhit_static(Point3(6, 0, 0), Point3(0, 0, 0), 1));
  release_test_level_physics();
  EXPECT_EQ(currentPhysWorld, nullptr);
  EXPECT_EQ(gameRayCast, nullptr);

  // a tracer added again after the release is not asked either
  std::vector<uint8_t> e = write_rt_entry(d, true, false);
  InPlaceMemLoadCB cb(e.data(), int(e.size()));
  ASSERT_GE(add_static_ray_tracer(cb), 0);
  dist = 20;
  Point3 n(7, 8, 9);
  EXPECT_FALSE(phys_trace_ray(Point3(1, 0, 0), Point3(0, 0, 0), 0x82, dist));
  EXPECT_FALSE(phys_trace_ray_normal(Point3(0, 0, 0), Point3(1, 0, 0), 0x82, dist, n));
  EXPECT_FALSE(phys_rayhit_static(Point3(6, 0, 0), Point3(0, 0, 0), 1));
  // All three queries answer false and leave dist and n as they were.
  EXPECT_EQ(dist, 20);
  EXPECT_EQ(n.x, 7);
  EXPECT_EQ(n.y, 8);
  EXPECT_EQ(n.z, 9);
  clear_static_ray_tracers();
}

TEST_F(LevelPhysics, RayHitStatic)
{
  RtDumpDesc d;
  level_phys_add_wall_x(d, 3, 5);
  TestLevelPhysics level(d);
  // A zero direction reaches nowhere, however long the limit.
  EXPECT_FALSE(phys_rayhit_static(Point3(0, 0, 0), Point3(0, 0, 0), 100));
  // The reach is the direction's length times the limit: (2, 0, 0) with 2 reaches 4, past the wall
  // at 3, and with 1 only 2.
  EXPECT_TRUE(phys_rayhit_static(Point3(2, 0, 0), Point3(0, 0, 0), 2));
  EXPECT_FALSE(phys_rayhit_static(Point3(2, 0, 0), Point3(0, 0, 0), 1));
  addBall(Point3(1, 0, 0), -1); // bodies are not asked
  // The ball at 1 lies on the path but the static test still misses, as it looks only at the
  // level.
  EXPECT_FALSE(phys_rayhit_static(Point3(2, 0, 0), Point3(0, 0, 0), 1));
}

TEST_F(LevelPhysics, DirectionLengthIsChecked)
{
  TestLevelPhysics level{RtDumpDesc()};
  float dist = 5;
  Point3 n;
  // A direction a little over unit length passes, one a bit further off is fatal; both rays miss
  // in an empty level.
  const Point3 ok(1.001f, 0, 0), bad(1.01f, 0, 0);
  EXPECT_FALSE(phys_trace_ray(ok, Point3(0, 0, 0), 0x80, dist));
  EXPECT_FALSE(phys_trace_ray_normal(Point3(0, 0, 0), ok, 0x80, dist, n));
  // Each fatal check gives its own report: phys_trace_ray's starts with "oops", the normal
  // variant's with the direction.
  EXPECT_DEATH(phys_trace_ray(bad, Point3(0, 0, 0), 0x80, dist), fatal_report_starts("oops"));
  EXPECT_DEATH(phys_trace_ray_normal(Point3(0, 0, 0), bad, 0x80, dist, n), fatal_report_starts("dir=1.010,0.000,0.000"));
}

// A second set-up without a release replaces the world and the record (nothing leaks).
TEST_F(LevelPhysics, SetUpTwiceReplacesTheWorld)
{
  RtDumpDesc d;
  level_phys_add_floor(d, 0, 10);
  ASSERT_TRUE(setup_test_level_physics(d));
  ASSERT_TRUE(setupLevelPhysics());
  EXPECT_EQ(physModule.worldObjects.size(), 1);
  // The second set-up did not pile up objects or materials on top of the first.
  EXPECT_EQ(currentPhysWorld->materials.size(), 2); // default and frictionless (no engine materials loaded)
  float dist = 20;
  // From (0, 5, 0) straight down, the floor at height 0 is 5 away.
  EXPECT_TRUE(phys_trace_ray(Point3(0, -1, 0), Point3(0, 5, 0), 3, dist));
  EXPECT_NEAR(dist, 5, 1e-4f);
}
