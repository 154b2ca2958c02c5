// Walkers on a test level: a tracer level with a flat floor ending in a ledge, three slopes and a
// ceiling, engine materials with footstep names, a ragdoll resource and a scripted controller
// that answers a set velocity and records the states it is given.
#pragma once
#include "walkerTestUtil.h"
#include "levelPhysicsTestUtil.h"
#include <phys/ost_physMat.h>
#include <phys/ost_physResource.h>
#include <physics/ost_physSolver.h>
#include <physResWriter.h>
#include <float.h>
#include <vector>

constexpr float LEDGE_X = 5.f, LEDGE_LOW = -6.f, SLOPE_Z = 40.f, CEILING_Z = -40.f;
// Centre of the slope with that normal.y.
inline float slope_x(float ny) { return ny > 0.6f ? -20.f : ny > 0.5f ? 0.f : 20.f; }

// Materials: 1 "characters", 2 "stone" (footsteps "stone"), 3 "metal" (footsteps "metal", a name
// the sound project has no group for), 4 "mud" (no footstep name).
inline const char *const WALKER_LEVEL_MATS = "PhysMats{\n__DefaultParams{\n}\n"
                                             "characters{\n}\nstone{\nsndMat:t=\"stone\"\n}\n"
                                             "metal{\nsndMat:t=\"metal\"\n}\nmud{\n}\n}\nInteractPropsList{\n}\n";

inline RtDumpDesc walker_test_level()
{
  RtDumpDesc d;
  d.matNames = {"stone", "metal", "mud"};
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 4.f;
  auto quad = [&](Point3 a, Point3 b, Point3 c, Point3 e, uint8_t mat) {
    float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z}, pe[3] = {e.x, e.y, e.z};
    d.addQuad(pa, pb, pc, pe, 3, mat);
  };
  auto floor = [&](float x0, float x1, float z0, float z1, float y, uint8_t mat) {
    quad(Point3(x0, y, z0), Point3(x0, y, z1), Point3(x1, y, z1), Point3(x1, y, z0), mat);
  };
  floor(-10, 0, -10, 10, 0, 0);
  floor(0, LEDGE_X, -10, 10, 0, 1); // metal strip up to the ledge
  floor(LEDGE_X, 20, -10, 10, LEDGE_LOW, 2);
  for (float ny : {0.70f, 0.55f, 0.45f})
  {
    float xc = slope_x(ny), k = sqrtf(1 - ny * ny) / ny; // y = -k (x - xc): the normal leans to +x
    auto h = [&](float x) { return -k * (x - xc); };
    quad(Point3(xc - 3, h(xc - 3), SLOPE_Z - 3), Point3(xc - 3, h(xc - 3), SLOPE_Z + 3), Point3(xc + 3, h(xc + 3), SLOPE_Z + 3),
      Point3(xc + 3, h(xc + 3), SLOPE_Z - 3), 0);
  }
  floor(-4, 4, CEILING_Z - 4, CEILING_Z + 4, 0, 0);
  floor(-4, 4, CEILING_Z - 4, CEILING_Z + 4, 1.5f, 0); // 1.0 above origin + footUpOffset
  return d;
}

// Ragdolls made from the sample ragdoll.
struct WkRagdollFactory final : WkPackFactory
{
  unsigned getClassId() override { return RAGDOLL_GAMERES_CLASSID; }
  const char *getClassName() override { return "Ragdoll"; }
  GameResource *make() override
  {
    std::vector<uint8_t> bytes = write_sample_ragdoll();
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    PhysicsResource *r = load_physics_resource(cb);
    r->addRef();
    return (GameResource *)r;
  }
  void drop(GameResource *r) override { ((PhysicsResource *)r)->delRef(); }
};
inline WkRagdollFactory wk_ragdolls;

inline const char *const WK_LEVEL_DESC = "resource:t=\"hero_char\"\n"
                                         "walker{ clip{ rad:r=0.3; capsuleHeight:r=1.8; walk_ctrl_k:r=100; walk_ctrl_d:r=10; }\n"
                                         "  nodes{ clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; footL:t=\"footL\";"
                                         " footR:t=\"footR\"; }\n}\n";

class WalkerLevelTest : public WalkerCreateTest
{
protected:
  std::vector<Walker *> spawned;
  int clock = 0;

  virtual RtDumpDesc levelCollision() { return walker_test_level(); }

  void SetUp() override
  {
    WalkerCreateTest::SetUp();
    FILE *f = fopen("physmat.blk", "wb");
    fputs(WALKER_LEVEL_MATS, f);
    fclose(f);
    load_phys_mats("physmat.blk");
    ASSERT_TRUE(setup_test_level_physics(levelCollision()));
    add_game_resource_factory(&wk_ragdolls);
    wk_load_pack("dolls.grp", {{RAGDOLL_GAMERES_CLASSID, "doll"}});
    run("class t_Ctrl extends AnimCharController { vel = null; states = null; dead = false; sit = false;\n"
        " constructor() { ::AnimCharController.constructor(); vel = Point3(0, 0, 0); states = []; }\n"
        " function getVelocity(st) { return vel; }\n"
        " function checkClass(id) { return (id == ANIM_CLASS_DEAD && dead) || (id == ANIM_CLASS_SIT && sit); }\n"
        " function setState(id, v) { states.append([id, v]); } }\n"
        "::create_anim_controller <- function(name) { ::t_ctrl <- t_Ctrl(); return ::t_ctrl; }");
  }
  void TearDown() override
  {
    scene->clear();
    for (Walker *w : spawned)
      w->delRef();
    spawned.clear();
    release_test_level_physics();
    release_phys_mats();
    remove("physmat.blk");
    remove("dolls.grp");
    WalkerCreateTest::TearDown();
  }
  // A walker from the description at p, added to the scene with its body and acted once.
  Walker *spawn(const Point3 &p, const std::string &extra = "")
  {
    Walker *w = newWalker();
    TMatrix m;
    m.identity();
    tmops::set_axis(m, 3, p);
    std::string desc = extra + WK_LEVEL_DESC;
    EXPECT_TRUE(w->loadFromBlk(wk_blk(desc.c_str()), nullptr, nullptr, nullptr, m));
    scene->queueAdd(w);
    flush2();
    w->act(0.05f, clock); // the scene act that added it acts it too, before the next physics step
    spawned.push_back(w);
    return w;
  }
  void despawn(Walker *w)
  {
    scene->queueRemove(w);
    flush2();
    for (size_t i = 0; i < spawned.size(); i++)
      if (spawned[i] == w)
      {
        spawned.erase(spawned.begin() + i);
        w->delRef();
        break;
      }
  }
  void flush2()
  {
    scene->addAndRemoveQueuedObjects();
    scene->addAndRemoveQueuedObjects();
  }
  // One game act: the physics step, then every walker's act.
  void cycle(float dt = 0.05f)
  {
    updatePhysWorld(dt);
    clock += int(dt * 1000);
    for (Walker *w : spawned)
      w->act(dt, clock);
  }
};
