// Walker drawing, lighting, shadows and world text; the leg post-controller on a test level.
#include "walkerActTestUtil.h"
#include "walkerIKTestUtil.h"
#include <gameWorld/ost_levelLighting.h>
#include <lightMapWriter.h>
#include <scene/ost_lightMap2d.h>

using namespace tmops;

// Records what a walker draws and what it hands to the game-world services. WdServices captures
// shadow spheres, shadow casters and world-identity calls. WdText captures projected text, and the
// fixture gives the walker a small recording character whose root sits at (0, 10, 0). Each
// drawing, shadow, lighting, debug or world-text test calls walker methods and compares the logs
// or captured values against worked numbers. The last tests use the level fixture to trace leg
// rays against the floor and to check that a legs block installs the leg post-controller.
struct WdServices : RecordingServices
{
  struct Sphere
  {
    Point3 c;
    float r, height, intensity;
  };
  struct Caster
  {
    BSphere3 s;
    float ground;
    void *cb;
    bool hero;
  };
  std::vector<Sphere> spheres;
  std::vector<Caster> casters;
  // Counts the setWorldIdentity calls, so the world-text test can see that beginWorldText makes
  // exactly one.
  int worldIdentity = 0;
  void shadowsAddSphere(const Point3 &c, float r, float h, float i) override { spheres.push_back({c, r, h, i}); }
  void shadowsAddCaster(const BSphere3 &s, const BBox3 &, float ground, void *cb, bool hero) override
  {
    casters.push_back({s, ground, cb, hero});
  }
  void setWorldIdentity() override { worldIdentity++; }
};

// The viewport runs from (10, 20) to (810, 620), so its centre is (410, 320). Each character is 7
// wide.
struct WdText final : IWorldText2D
{
  std::vector<std::string> log;
  void getViewport(float &l, float &t, float &r, float &b) override { l = 10, t = 20, r = 810, b = 620; }
  float textWidth(const char *text) override { return 7.f * float(strlen(text)); }
  void drawText(float x, float y, Z3DCOLOR c, const char *text) override
  {
    char buf[96];
    // Each call is logged as "x,y colour text", with the colour written as 8 hex digits.
    snprintf(buf, sizeof(buf), "%g,%g %08x %s", x, y, c.u, text);
    log.push_back(buf);
  }
};

class WalkerDrawTest : public WalkerScriptTest
{
protected:
  WdServices wds;
  Walker *w = nullptr;
  WikRecChar *ch = nullptr;

  void SetUp() override
  {
    WalkerScriptTest::SetUp();
    set_game_world_services(&wds);
    w = newWalker();
    // Node offsets are relative to their parent, so the shadow node "sh" sits at (0, 11, 0) and
    // the eye at (0, 11.8, 0.1).
    ch = wik_char({{"root", -1, Point3(0, 10, 0)}, {"c0", 0, Point3(0, 0, 0)}, {"c1", 0, Point3(0, 2, 0)},
      {"eye", 0, Point3(0, 1.8f, 0.1f)}, {"sh", 0, Point3(0, 1, 0)}});
    w->animChar = ch;
    lookupWalkerNodes(ch,
      wk_blk("clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; shadow{ node:t=\"sh\"; rad:r=0.3; }"), 1.f,
      *w->nodes);
    w->charState.origin = Point3(0, 10, 0);
  }
  void TearDown() override
  {
    release_level_lighting();
    w->delRef();
    WalkerScriptTest::TearDown();
  }
  // A hero gets a PlayerController, which is what makes the scene's getHero return this walker.
  void addToScene(bool hero)
  {
    if (hero)
      w->controller = new RecController<PlayerController>;
    scene->queueAdd(w);
    scene->addAndRemoveQueuedObjects();
  }
};

TEST_F(WalkerDrawTest, PassesDrawWithTheOpacityWhileVisible)
{
  struct
  {
    bool inView;
    float opacity;
    std::vector<std::string> log;
  } cases[] = {
    {true, 0.f, {"render 0.000000", "trans 0.000000"}},
    {true, 0.5f, {"render 0.500000", "trans 0.500000"}},
    {false, 1.f, {}},
  };
  for (auto &c : cases)
  {
    ch->log.clear();
    ch->inViewFlag = c.inView;
    w->opacity = c.opacity;
    // While the character is in view, both passes log the walker's opacity. Out of view, neither
    // logs anything.
    w->render();
    w->renderTrans();
    EXPECT_EQ(ch->log, c.log) << c.opacity;
  }
}

TEST_F(WalkerDrawTest, ShadowsFollowOpacityGroundAndSpheres)
{
  struct
  {
    const char *what;
    float opacity, groundDist;
    bool drawShadow, spheres;
    int count;
    float height, casterGround;
  } cases[] = {
    {"faded", 0.f, 1.f, true, true, 1, 2.f, 9.f},
    {"high", 1.f, 12.f, true, true, 1, 6.f, -2.f},
    {"switched off", 1.f, 1.f, false, true, 0, 0, 0},
    {"no spheres", 1.f, 1.f, true, false, 0, 0, 0},
  };
  for (auto &c : cases)
  {
    wds.spheres.clear();
    wds.casters.clear();
    w->opacity = c.opacity;
    w->groundDist = c.groundDist;
    w->drawShadow = c.drawShadow;
    // The walker's spheres are copied before the "no spheres" case clears them, and restored after
    // the call.
    Tab<ShadowSphere> keep = w->nodes->shadowSpheres;
    if (!c.spheres)
      w->nodes->shadowSpheres.clear();
    w->collectShadows();
    w->nodes->shadowSpheres = keep;
    ASSERT_EQ(int(wds.spheres.size()), c.count) << c.what;
    ASSERT_EQ(int(wds.casters.size()), c.count) << c.what;
    if (!c.count)
      continue;
    EXPECT_P3_NEAR(wds.spheres[0].c, Point3(0, 11, 0), 1e-5f);
    EXPECT_FLOAT_EQ(wds.spheres[0].r, 0.3f);
    EXPECT_NEAR(wds.spheres[0].height, c.height, 1e-5f) << c.what;
    EXPECT_FLOAT_EQ(wds.spheres[0].intensity, c.opacity) << c.what;
    EXPECT_NEAR(wds.casters[0].ground, c.casterGround, 1e-5f) << c.what;
    EXPECT_EQ(wds.casters[0].cb, &w->shadowDraw);
    EXPECT_FALSE(wds.casters[0].hero);
  }
  ch->log.clear();
  // The shadow callback draws at full opacity, whatever opacity the walker has.
  w->shadowDraw.draw();
  EXPECT_EQ(ch->log, std::vector<std::string>{"render 1.000000"});
}

TEST_F(WalkerDrawTest, LightingIsExtraPlusTintedSample)
{
  // No light map and no earlier sample: nothing but the script light.
  w->lightMul = Point3(2, 3, 4);
  w->addExtraAmbLight(Point3(1, 0, 0));
  // 0.282095 is the band-0 spherical-harmonic factor, here multiplied by the red 1. The 27 values
  // hold 9 coefficients for each of 3 channels.
  EXPECT_FLOAT_EQ(w->extraLight[0], 0.282095f);
  EXPECT_EQ(w->extraLight[1], 0.f);
  w->lightingFacet.updateLighting();
  EXPECT_FLOAT_EQ(ch->lit.data()[0], 0.282095f);
  for (int i = 1; i < 27; i++)
    EXPECT_EQ(ch->lit.data()[i], 0.f) << i;
  EXPECT_FALSE(w->hasLastLight);

  float rec[27];
  for (int i = 0; i < 27; i++)
    rec[i] = 0.1f * float(i + 1);
  std::vector<uint8_t> map = write_uniform_light_map(rec);
  InPlaceMemLoadCB cb(map.data(), int(map.size()));
  auto *m = new LightMap2D;
  ASSERT_TRUE(m->load(cb));
  set_level_light_map(m);
  w->updateLighting();
  ASSERT_TRUE(w->hasLastLight);
  for (int i = 0; i < 27; i++)
    EXPECT_NEAR(ch->lit.data()[i], w->extraLight[i] + (&w->lightMul.x)[i % 3] * rec[i], 1e-5f) << i;

  // Within 0.2 the cached sample is kept even when the map changes; the map gone keeps the last.
  float rec2[27] = {};
  std::vector<uint8_t> map2 = write_uniform_light_map(rec2);
  InPlaceMemLoadCB cb2(map2.data(), int(map2.size()));
  auto *m2 = new LightMap2D;
  ASSERT_TRUE(m2->load(cb2));
  set_level_light_map(m2);
  // Moving by 0.19, which is within 0.2, reuses the cached sample even though the map has changed,
  // so index 5 still reads 4 × 0.6.
  w->lightingOffset = Point3(0.19f, 0, 0);
  w->updateLighting();
  EXPECT_NEAR(ch->lit.data()[5], 4.f * rec[5], 1e-5f);
  // Moving by 0.21 takes a fresh sample from the all-zero map.
  w->lightingOffset = Point3(0.21f, 0, 0);
  w->updateLighting();
  EXPECT_EQ(ch->lit.data()[5], 0.f);
  set_level_light_map(nullptr);
  w->useLightCache = false;
  w->updateLighting();
  // With no map and the cache off, the last sample taken, which is all zeros, stays in use.
  EXPECT_EQ(ch->lit.data()[5], 0.f); // the last sample taken

  w->resetExtraLight();
  for (float f : w->extraLight)
    EXPECT_EQ(f, 0.f);
  w->addExtraLight(Point3(0, 0, 0), 1.f, Point3(0, 2, 0));
  EXPECT_NEAR(w->extraLight[1], 2.f * 3.5449102f, 1e-4f);
}

TEST_F(WalkerDrawTest, ScriptLightNatives)
{
  set_script_walker("t_w", w);
  run("::t_w.addExtraAmbLight(Color3(1, 0, 0)); ::t_w.addExtraLight(Point3(0, 0, 0), 2.0, Color3(0, 0, 1))");
  EXPECT_FLOAT_EQ(w->extraLight[0], 0.282095f);
  EXPECT_NEAR(w->extraLight[2], 3.5449102f, 1e-4f);
  run("::t_w.resetExtraLight()");
  for (float f : w->extraLight)
    EXPECT_EQ(f, 0.f);
}

TEST_F(WalkerDrawTest, LevelLightsMatchTheHeroMask)
{
  add_level_light(Point3(0, 13, 0), Point3(1, 1, 1), 1);
  for (bool hero : {false, true})
  {
    if (hero)
      addToScene(true);
    w->updateLighting();
    SH9 want{};
    // The expected values come from the same level-light helper, with light mask 1 for the hero
    // and 0 otherwise.
    addLevelLightsToSH(Point3(0, 10, 0), want, hero ? 1 : 0);
    EXPECT_FLOAT_EQ(ch->lit.data()[0], want.data()[0]) << hero;
    EXPECT_FLOAT_EQ(ch->lit.data()[3], want.data()[3]) << hero;
  }
  EXPECT_EQ(currentGameScene->getHero(), w);
  w->drawShadow = true;
  w->collectShadows();
  ASSERT_EQ(wds.casters.size(), 1u);
  EXPECT_TRUE(wds.casters[0].hero);
  scene->clear();
}

TEST_F(WalkerDrawTest, DebugPassColours)
{
  WikDebugRec rec;
  w->groundDist = 0.5f;
  w->bodyParts = new BodyParts(ch, wk_blk("arm{ node0:t=\"c0\"; node1:t=\"c1\"; radius:r=0.2; }\n"));
  for (float air : {0.f, 0.5f})
  {
    rec.prims.clear();
    w->charState.inAirTime = air;
    w->renderDebug();
    // The debug pass draws five primitives. The second one's colour depends on whether inAirTime
    // is above zero.
    ASSERT_EQ(rec.prims.size(), 5u);
    EXPECT_EQ(rec.prims[0].kind, 'c');
    EXPECT_EQ(rec.prims[0].color, 0xFF00FF00u); // the body part
    EXPECT_FLOAT_EQ(rec.prims[0].r, 0.2f);
    EXPECT_EQ(rec.prims[1].kind, 'c');
    EXPECT_EQ(rec.prims[1].color, air > 0.f ? 0x78787800u : 0x78007800u);
    EXPECT_EQ(rec.prims[2].color, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(rec.prims[2].r, 0.1f);
    EXPECT_EQ(rec.prims[3].color, 0xFFFFFF00u);
    EXPECT_FLOAT_EQ(rec.prims[3].r, 0.01f);
    EXPECT_EQ(rec.prims[4].color, 0xFFFF0000u);
    // The last primitive is drawn at the ground: origin y 10 minus groundDist 0.5 gives 9.5.
    EXPECT_P3_NEAR(rec.prims[4].a, Point3(0, 9.5f, 0), 1e-6f);
  }
}

TEST_F(WalkerDrawTest, WorldTextProjectsAndShadows)
{
  WdText text;
  set_world_text_2d(&text);
  beginWorldText();
  EXPECT_EQ(wds.worldIdentity, 1);
  // x and y pass through, w = z.
  world_text_view_proj.identity();
  // This puts the point's z into w, so the projected x and y are x/z and y/z.
  world_text_view_proj.m[2][3] = 1.f, world_text_view_proj.m[3][3] = 0.f;
  struct
  {
    Point3 p;
    std::vector<std::string> log;
  } cases[] = {
    {Point3(0, 0, 10), {"404,321 ff000000 ab", "403,320 ffffffff ab"}},
    {Point3(5, -5, 10), {"604,471 ff000000 ab", "603,470 ffffffff ab"}},
    {Point3(0, 0, 0), {}},
    {Point3(0, 0, -1), {}},
    {Point3(0, 0, 100.5f), {}},
    {Point3(12.5f, 0, 10), {}},
    {Point3(0, -12.5f, 10), {}},
  };
  for (auto &c : cases)
  {
    text.log.clear();
    drawWorldText(0.f, c.p, "ab");
    EXPECT_EQ(text.log, c.log) << c.p.x << "," << c.p.y << "," << c.p.z;
  }
  text.log.clear();
  // At depth 100, which is still drawn, the first argument of 4 moves the text from y 320 to 324.
  drawWorldText(4.f, Point3(0, 0, 100), "ab");
  EXPECT_EQ(text.log, (std::vector<std::string>{"404,325 ff000000 ab", "403,324 ffffffff ab"}));
  set_world_text_2d(nullptr);
}

// --- legs on the test level ------------------------------------------------------------------

TEST_F(WalkerLevelTest, LegRaysFindTheFloor)
{
  struct
  {
    const char *blk;
    float ground;
  } cases[] = {
    {"foot:t=\"foot\"", 1.f},
    {"foot:t=\"foot\"; trace_up_offset:r=0.5", 1.f},
    {"foot:t=\"foot\"; trace_dist:r=0.1", FLT_MAX}, // the floor is out of reach
    {"foot:t=\"foot\"; trace_pos:p3=0,0,0; trace_pos:p3=7,0,0", 1.f},
  };
  for (auto &c : cases)
  {
    GeomNodeTree tree;
    // The root stands at x -5 over the floor at y 0, and the foot ends 0.15 above that floor.
    std::vector<WikNode> n = {{"root", -1, Point3(-5, 0, 0)}, {"hip", 0, Point3(0, 1, 0)},
      {"knee", 1, Point3(0, -0.45f, 0)}, {"foot", 2, Point3(0, -0.4f, 0)}};
    wik_load(tree, n);
    LegIK leg;
    leg.initLeg(wk_blk(c.blk), tree);
    ASSERT_TRUE(leg.active());
    leg.traceLegGround();
    EXPECT_NEAR(leg.groundDepth, c.ground, 1e-4f) << c.blk;
  }
  LegIK none;
  // An inactive leg must not trace, so groundDepth keeps its initial FLT_MAX.
  none.traceLegGround(); // inactive: untouched
  EXPECT_EQ(none.groundDepth, FLT_MAX);
}

TEST_F(WalkerLevelTest, LegsBlockInstallsThePostController)
{
  const char *desc = "resource:t=\"hero_char\"\n"
                     "walker{ clip{ rad:r=0.3; }\n"
                     "  nodes{ clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; }\n"
                     "  legs{ leg{ foot:t=\"footL\"; }\n head{ head:t=\"EYE\"; base:t=\"root\"; }\n }\n}\n";
  Walker *w = create(desc);
  ASSERT_NE(w->legs, nullptr);
  EXPECT_EQ(w->animChar->getTreeListener(), w->legs);
  ASSERT_EQ(w->legs->legList.num, 1);
  // footL hangs directly on the root of this character, so the leg stays inactive.
  EXPECT_FALSE(w->legs->legList[0].active()); // the foot hangs on the root
  ASSERT_NE(w->legs->lookAt, nullptr);
  EXPECT_NE(w->legs->lookAt->baseNode, nullptr);
  w->legs->setLookTarget(Point3(0, 1.8f, 5));
  for (int i = 0; i < 3; i++)
    w->act(0.05f, 50 * i);
  float o;
  // The leg is inactive, so getBodyOffset reports no offset.
  EXPECT_FALSE(w->legs->getBodyOffset(o));
  w->delRef();

  // A description without a legs block gets no leg post-controller.
  Walker *plain = create(WK_DESC);
  EXPECT_EQ(plain->legs, nullptr);
  plain->delRef();
}
