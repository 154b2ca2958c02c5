/*
 * Exercises MonsterRender, the off-screen character renderer, and GuiMonster, its GUI visual and
 * Lua class. Covered areas are camera placement, the capped time step, trail emitters driven by
 * the shared random state, UV mapping, rendering into the target, texture swaps, fast physics, the
 * GUI pass state after an update, managed texture names and the fatal path on a missing shader
 * variable. SetUp registers the resource factories, writes the generated pack to "monster.grp" and
 * loads it. openLua builds a Lua state on demand. TearDown releases that state's script objects
 * before closing it, then closes the effect interface and the resource system.
 */
#include "../levelFrameFixture.h"
#include <charWriter.h>
#include <fastPhysWriter.h>
#include <fxBlobWriter.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <gameGuiLua.h>
#include <guiMonster.h>
#include <levelRestarter.h>
#include <loadingMonster.h>
#include <anim/ost_animCharacter2.h>
#include <bindLua/ost_scriptSys.h>
#include <fx/ost_effectObject.h>
#include <fx/ost_trailFx.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <guiLua/ost_guiLib.h>
#include <gui/ost_stdGuiRender.h>
#include <guiLua/ost_scriptObject.h>
#include <math/ost_mathBase.h>
#include <shaders/ost_fxInterface.h>
#include <math.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace AnimV20;

namespace
{
// Used both as the generated model's vertex colour and as the reference colour in lit_box, so the
// two must stay the same value.
constexpr uint32_t BOX_COLOUR = 0xFF30C060;

// A channel (bit shift 16 red, 8 green, 0 blue) of the box as the monster shows it: its colour times
// 1 + the irradiance over pi of the monster's light table at the box's normal (straight up, y:
// the 00 and 1m1 terms, the 20 term at 3 z z - 1 = -1 and the 2p2 term at x x - y y = -1).
int lit_box(int sh)
{
  // Maps the shift to a table channel: 16 gives 0 (red), 8 gives 1 (green), 0 gives 2 (blue). The
  // table stores three floats per term in that order.
  const int c = 2 - sh / 8;
  const float *t = monster_light_table;
  // With three floats per term, offsets 3, 18 and 24 select the second, seventh and ninth terms
  // for channel c.
  const float e = 0.282095f * t[c] + 0.325735f * t[3 + c] - 0.078848f * t[18 + c] - 0.136569f * t[24 + c];
  // Adding 0.5 before truncating rounds to the nearest integer, matching the ±2 tolerance the
  // callers allow.
  return int(float((BOX_COLOUR >> sh) & 255) * (1.f + e) + 0.5f);
}

// The pack of the tests: a white texture, a box character on a 30-bone humanoid skeleton (also
// as the loading screen's "small_silver_bonus_char") and a trail effect.
std::vector<uint8_t> monster_pack()
{
  Grp1PackBuilder pack;
  pack.add(GRW_TEXTURE_CLASS, "monster_white", write_texture_ddsx_record(test_level_solid_texture(0xFFFFFFFF)));
  // A second, red texture, so setTexture can swap the white one out and the change shows in the
  // rendered colour.
  pack.add(GRW_TEXTURE_CLASS, "monster_red", write_texture_ddsx_record(test_level_solid_texture(0xFFFF0000)));
  // one point hanging from the head
  Fph3Writer fp;
  fp.points = {{9.8f, 0.1f, 0}};
  // Attaches the single point 0.2 below "Bip01 Head", so the fast physics resource needs that node
  // to exist on the character.
  fp.setPointToNode(true, 0, {0, -0.2f, 0}, "Bip01 Head");
  fp.integrate(false, 0, 1);
  pack.add(GRW_FASTPHYS_CLASS, "monster_fp", fp.build());
  // The same box model is added under both names, so the loading-screen test can find its
  // character in this pack.
  for (const char *name : {"monster_box", "small_silver_bonus_char"})
    add_generated_character(pack, name, write_solid_char_model(SolidCharShape::BOX, BOX_COLOUR, 1.0f, 1.8f, 0.f),
      "monster_white", humanoid_char_nodes(29));
  FxRec trail;
  trail.rec("params").set("maxTrails", 5).set("segments", 4).set("trailTime", 2).rec("shader").set("texture", 0).set(
    "shader", 0);
  // The effect record names "monster_white" as a dependency, so the texture must be added to the
  // pack before it.
  pack.add(GRW_EFFECT_CLASS, "monster_trail", write_fx_effect_record("TrailFx", trail), {"monster_white"});
  return pack.build();
}

// A trail effect recording what its owner gives it.
class RecordingTrails final : public TrailEffectBase
{
public:
  struct Point
  {
    int id;
    Point3 pos, offset, vel;
  };
  // Points are kept in call order, so the trail test indexes them as frame * 5 + emitter.
  std::vector<Point> points;
  // One entry per update call, holding the dt that was passed.
  std::vector<float> updates;

  EffectObject *clone() override { return nullptr; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override { updates.push_back(dt); }
  void render(int) override {}
  // Returns -1 because the trail test assigns emitter ids by hand after redirecting to this
  // recorder.
  int getNewTrailId(const Color4 &, int) override { return -1; }
  void addTrailPoint(int id, const Point3 &pos, const Point3 &vel, const Point3 &side) override
  {
    points.push_back({id, pos, vel, side});
  }
};

// Reads the translation row of the node's world matrix. The caller must run updateTree first for
// the value to be current; a missing node yields the origin.
Point3 node_pos(IAnimCharacter2 *ch, const char *name)
{
  GeomNodeTree::Node *n = ch->findNode(name);
  return n ? Point3(n->wtm.m[3][0], n->wtm.m[3][1], n->wtm.m[3][2]) : Point3(0, 0, 0);
}

class GuiMonsterTest : public LevelFrameFixture
{
protected:
  // Stays null unless openLua runs, which is why TearDown checks it before closing.
  lua_State *L = nullptr;

  void SetUp() override
  {
    LevelFrameFixture::SetUp();
    bringUpGame();
    // The factories must be registered before load_game_res_pack, or the pack's records have no
    // creator.
    register_texture_gameres_factory();
    register_dynmodel_gameres_factory();
    register_geomnodetree_gameres_factory();
    register_character_gameres_factory();
    register_anim2data_gameres_factory();
    register_anim_game_res_factories();
    register_fastphys_gameres_factory();
    register_effect_gameres_factory();
    register_common_fx_factories();
    FxInterface::init();
    std::vector<uint8_t> pack = monster_pack();
    // The pack goes through a file because load_game_res_pack takes a path; it is written relative
    // to the working directory.
    FILE *f = fopen("monster.grp", "wb");
    // An ASSERT failure here returns from SetUp early, leaving the pack unloaded.
    ASSERT_TRUE(f);
    fwrite(pack.data(), 1, pack.size(), f);
    fclose(f);
    load_game_res_pack("monster.grp");
    // the box in its vertex colour (brightened by the monster's light table)
    set_global_shader_real(find_shader_var_id("lightmap_scale"), 1.f);
  }
  void TearDown() override
  {
    if (L)
    {
      // Script-created objects are released while the state is still open; as
      // ScriptObjectsGoWithTheirState shows, this also frees their textures.
      release_script_state_objects(L);
      lua_close(L);
    }
    // Shutdown runs in the reverse order of SetUp.
    FxInterface::close();
    term_game_res_system();
    LevelFrameFixture::TearDown();
  }
  // A Lua state with the GUI library and the class GuiMonster.
  void openLua()
  {
    L = luaL_newstate();
    luaL_openlibs(L);
    // Defines the gui and scale globals before the GUI functions are registered, with
    // scale.setDest as a no-op.
    const char *prelude = "gui = {} scale = {setDest = function() end}";
    ASSERT_EQ(luaL_loadbuffer(L, prelude, strlen(prelude), "=prelude"), 0);
    lua_call(L, 0, 0);
    // The registrar is called through lua_call, so it runs with Lua's C-function calling
    // convention.
    lua_pushcfunction(L, lua_register_gui_functions);
    lua_call(L, 0, 0);
    register_gui_monster_lua(L);
  }
  std::string run(const std::string &code)
  {
    // pcall runs only when loading succeeded. Either failure returns the message left on the
    // stack, so success compares equal to "".
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0))
    {
      // A non-string error value is reported as "?".
      std::string err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
      lua_pop(L, 1);
      return err;
    }
    return "";
  }
  GuiMonster *monsterGlobal(const char *name)
  {
    lua_getglobal(L, name);
    // Yields null when the global holds no GuiMonster, which the last check of
    // ScriptObjectsGoWithTheirState relies on.
    GuiMonster *m = lua_get_object<GuiMonster>(L, -1);
    lua_pop(L, 1);
    return m;
  }
  // The target's pixels (A8R8G8B8).
  std::vector<uint32_t> targetPixels(MonsterRender &m)
  {
    // The size_t cast is applied before multiplying TARGET_SIZE by itself.
    std::vector<uint32_t> px(size_t(MonsterRender::TARGET_SIZE) * MonsterRender::TARGET_SIZE);
    // The pitch is four bytes per pixel across one row of the square target.
    EXPECT_TRUE(static_cast<Texture *>(m.target)->readRenderTargetImage((uint8_t *)px.data(),
      MonsterRender::TARGET_SIZE * 4, 0, 0, MonsterRender::TARGET_SIZE, MonsterRender::TARGET_SIZE, 0));
    return px;
  }
};
} // namespace

TEST_F(GuiMonsterTest, DefaultHeightAndScalePutTheCameraFourAndAHalfFromTheAxis)
{
  MonsterRender m;
  m.load("monster_box");
  ASSERT_TRUE(m.character);
  for (float deg : {0.f, 30.f, 135.f})
  {
    // Converts degrees to radians; 135 degrees gives about 2.356.
    m.yAngle = deg * 0.017453292f;
    TMatrix cam = m.cameraTm();
    // After a load, cameraDistance equals the box height of 1.8.
    EXPECT_FLOAT_EQ(m.cameraDistance, 1.8f);
    // The horizontal distance stays 4.5 at every angle, so the camera orbits the vertical axis.
    EXPECT_NEAR(hypotf(cam.m[3][0], cam.m[3][2]), 4.5f, 1e-5f) << deg;
    // The camera sits at half the box height: 1.8 / 2 = 0.9.
    EXPECT_FLOAT_EQ(cam.m[3][1], 0.9f) << deg;
    // looking at the axis
    EXPECT_NEAR(cam.m[2][0] * cam.m[3][0] + cam.m[2][2] * cam.m[3][2], -4.5f, 1e-5f) << deg;
  }
  // height and scale move the camera only from the next load on
  m.height = 4.f, m.scale = 2.f;
  EXPECT_NEAR(m.cameraTm().m[3][1], 0.9f, 1e-6f);
  m.load("monster_box");
  // load resets height to the character's 1.8.
  EXPECT_FLOAT_EQ(m.height, 1.8f);
  m.height = 4.f, m.scale = 2.f;
  // After the load, the same assignments move the camera height from 0.9 to 1.0 and cameraDistance
  // from 1.8 to 2.
  EXPECT_NEAR(m.cameraTm().m[3][1], 1.f, 1e-6f);
  EXPECT_FLOAT_EQ(m.cameraDistance, 2.f);
}

TEST_F(GuiMonsterTest, YAngleHasNoEffectWhileASelfFxIsSet)
{
  openLua();
  ASSERT_EQ(run("m = GuiMonster() m:setResource('monster_box') m:setYAngle(90)"), "");
  GuiMonster *m = monsterGlobal("m");
  ASSERT_TRUE(m);
  // setYAngle takes degrees: 90 is stored as pi / 2.
  EXPECT_NEAR(m->monster.yAngle, 1.5707963f, 1e-6f);
  EXPECT_NEAR(m->monster.cameraTm().m[2][0], 1.f, 1e-6f) << "turned towards +x";
  // The arguments are the effect, the mode and the bone. The bone name is resolved to a node
  // pointer on the current character.
  ASSERT_EQ(run("m:setSelfFx('monster_trail', true, 'Bip01 Head')"), "");
  ASSERT_TRUE(m->monster.selfFx);
  EXPECT_TRUE(m->monster.selfFxMode);
  EXPECT_EQ(m->monster.selfFxNode, m->monster.character->findNode("Bip01 Head"));
  TMatrix cam = m->monster.cameraTm();
  // With a self effect set, the camera faces +z at x = 0 whatever yAngle holds.
  EXPECT_NEAR(cam.m[2][2], 1.f, 1e-6f) << "facing +z whatever the angle";
  EXPECT_NEAR(cam.m[3][0], 0.f, 1e-6f);
  // An empty name clears the effect, and yAngle turns the camera again.
  ASSERT_EQ(run("m:setSelfFx('')"), "");
  EXPECT_FALSE(m->monster.selfFx);
  EXPECT_NEAR(m->monster.cameraTm().m[2][0], 1.f, 1e-6f);
}

TEST_F(GuiMonsterTest, TimeStepIsCappedAtATenthOfASecond)
{
  MonsterRender m;
  const struct
  {
    int gapMs;
    float dt;
  } cases[] = {{0, 0.f}, {16, 0.016f}, {100, 0.1f}, {101, 0.1f}, {60000, 0.1f}};
  for (const auto &c : cases)
  {
    m.lastRenderTime = 1000;
    EXPECT_FLOAT_EQ(m.takeTimeStep(1000 + c.gapMs), c.dt) << c.gapMs;
    // lastRenderTime advances by the full gap even when dt is capped.
    EXPECT_EQ(m.lastRenderTime, 1000 + c.gapMs);
  }
}

// Three frames of the five emitters against the draws made here: three steps of the shared state
// per emitter (z, y, x), each moving the jitter 0.008 of the way.
TEST_F(GuiMonsterTest, TrailEmittersFollowTheSharedRandomDraws)
{
  MonsterRender m;
  m.load("monster_box");
  ASSERT_TRUE(m.character);
  m.setTrailsFx("monster_trail");
  ASSERT_TRUE(m.trails);
  // trailsInUse is the loaded effect seen as a TrailEffectBase; updateTrailEmitters sends its
  // calls there.
  ASSERT_EQ(m.trailsInUse, static_cast<TrailEffectBase *>(m.trails)) << "TrailFx is a trail effect";
  for (int i = 0; i < MonsterRender::TRAILS; i++)
    EXPECT_EQ(m.emitterIds[i], i);
  RecordingTrails rec;
  // Points the emitters at the recorder. Ids 10 + i distinguish its points from the default ids 0
  // to TRAILS - 1.
  m.trailsInUse = &rec;
  for (int i = 0; i < MonsterRender::TRAILS; i++)
    m.emitterIds[i] = 10 + i;

  // Brings the world matrices up to date before node_pos reads them.
  m.character->updateTree();
  Point3 head = node_pos(m.character, "Bip01 Head"), spine = node_pos(m.character, "Bip01 Spine");
  Point3 l = node_pos(m.character, "Bip01 L Finger00"), r = node_pos(m.character, "Bip01 R Finger00");
  // Emitters 2 to 4 sit at the midpoint of the two fingers.
  Point3 fingers((l.x + r.x) * 0.5f, (l.y + r.y) * 0.5f, (l.z + r.z) * 0.5f);
  // Head and spine must differ, or a swap of emitters 0 and 1 would go unnoticed.
  ASSERT_NE(head.y, spine.y);
  // Seeds the engine's shared state; s mirrors it step for step below.
  global_rnd_state = 12345u;
  uint32_t s = global_rnd_state;
  float jitter[5][3] = {};
  for (int frame = 0; frame < 3; frame++)
  {
    m.updateTrailEmitters(0.02f);
    for (int i = 0; i < 5; i++)
    {
      float v[3];
      for (float &x : v)
      {
        // The linear congruential step the emitters are expected to share.
        s = s * 1103515245u + 12345u;
        // Takes 15 bits and maps them to [-20, 20): bits 0 give (0 - 32768) / 32768 * 20 = -20.
        x = float(int((s >> 16) & 0x7FFF) * 2 - 32768) / 32768.f * 20.f;
      }
      // draws in the order z, y, x
      for (int c = 0; c < 3; c++)
        jitter[i][c] += (v[2 - c] - jitter[i][c]) * 0.008f;
      const RecordingTrails::Point &p = rec.points[size_t(frame * 5 + i)];
      EXPECT_EQ(p.id, 10 + i);
      Point3 at = i == 0 ? head : i == 1 ? spine : fingers;
      EXPECT_FLOAT_EQ(p.pos.x, at.x);
      EXPECT_FLOAT_EQ(p.pos.y, at.y);
      EXPECT_FLOAT_EQ(p.pos.z, at.z);
      EXPECT_FLOAT_EQ(p.offset.x, jitter[i][0]) << frame << " " << i;
      // The offset carries a constant lift of 0.3 on y above the jitter.
      EXPECT_FLOAT_EQ(p.offset.y, jitter[i][1] + 0.3f) << frame << " " << i;
      EXPECT_FLOAT_EQ(p.offset.z, jitter[i][2]) << frame << " " << i;
      // The third vector, recorded as vel, is always straight down at 0.1.
      EXPECT_TRUE(p.vel.x == 0.f && p.vel.y == -0.1f && p.vel.z == 0.f);
    }
  }
  // Exactly 3 frames * 5 emitters * 3 draws = 45 steps were consumed from the shared state.
  EXPECT_EQ(global_rnd_state, s);
  EXPECT_EQ(rec.points.size(), 15u);
  // The trail effect is updated once per frame with that frame's dt.
  EXPECT_EQ(rec.updates, std::vector<float>(3, 0.02f));
}

TEST_F(GuiMonsterTest, AWideVisualSamplesABandCentredOnTheMiddle)
{
  const struct
  {
    float w, h, u0, u1;
  } cases[] = {{100, 100, 1.f, 0.f}, {200, 100, 1.5f, -0.5f}, {50, 100, 0.75f, 0.25f}};
  for (const auto &c : cases)
  {
    float u0, v0, u1, v1;
    gui_monster_rect_uv(c.w, c.h, u0, v0, u1, v1);
    EXPECT_FLOAT_EQ(u0, c.u0) << c.w;
    EXPECT_FLOAT_EQ(u1, c.u1) << c.w;
    EXPECT_FLOAT_EQ((u0 + u1) * 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(v0, 1.f);
    EXPECT_FLOAT_EQ(v1, 0.f);
  }
}

TEST_F(GuiMonsterTest, AOneColourBoxCoversTheTargetCentreAndLeavesTheCornersClear)
{
  openLua();
  ASSERT_EQ(run("m = GuiMonster() m:setResource('monster_box') m:update()"), "");
  GuiMonster *g = monsterGlobal("m");
  // The script's update both renders into the target and sets renderedOnce.
  ASSERT_TRUE(g && g->renderedOnce);
  std::vector<uint32_t> px = targetPixels(g->monster);
  const int N = MonsterRender::TARGET_SIZE;
  uint32_t centre = px[size_t(N / 2) * N + N / 2];
  for (int sh : {0, 8, 16})
    EXPECT_NEAR(int((centre >> sh) & 255), lit_box(sh), 2) << std::hex << centre;
  // The corners stay at zero, so the target is cleared to transparent black around the box.
  for (int y : {0, N - 1})
    for (int x : {0, N - 1})
      EXPECT_EQ(px[size_t(y) * N + x], 0u) << x << "," << y;
  // the driver's state is given back
  RenderTargetDesc d;
  get_render_target_desc(d);
  // A null texture in the current render target means the renderer restored the previous target
  // after drawing.
  EXPECT_EQ(d.tex, nullptr);
}

// The GUI draws the last image only: nothing before the first update, then the box at the middle
// of a wide rectangle and nothing outside it.
TEST_F(GuiMonsterTest, TheVisualDrawsItsLastImageOverItsRectangle)
{
  StdGuiRender::init();
  GuiMonster g;
  g.monster.load("monster_box");
  // Spans x 100 to 300 and y 50 to 150, so its centre is the pixel at 200, 100.
  g.rect.x = 100, g.rect.y = 50, g.rect.width = 200, g.rect.height = 100;
  const DWORD background = 0xFF000040;
  auto frame = [&] {
    EXPECT_TRUE(beginscene());
    EXPECT_TRUE(clearview(1 | 2, Z3DCOLOR(background), 1.f));
    StdGuiRender::start_render();
    StdGuiRender::set_color(Z3DCOLOR(0xFFFFFFFFu));
    g.render(nullptr);
    StdGuiRender::end_render();
    EXPECT_TRUE(endscene());
    EXPECT_TRUE(present_frame(true));
    std::vector<DWORD> px(size_t(W) * H);
    EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, W, H, px.data()));
    for (DWORD &p : px)
      p |= 0xFF000000;
    return px;
  };
  auto at = [&](const std::vector<DWORD> &px, int x, int y) { return px[size_t(y) * W + x]; };
  std::vector<DWORD> px = frame();
  // Before the first update the visual has no image, so it draws nothing.
  EXPECT_EQ(at(px, 200, 100), background) << "not rendered yet";
  g.update();
  px = frame();
  DWORD centre = at(px, 200, 100);
  for (int sh : {0, 8, 16})
    EXPECT_NEAR(int((centre >> sh) & 255), lit_box(sh), 2) << std::hex << centre;
  // Points five pixels outside each edge keep the background, so the image is clipped to the
  // rectangle.
  for (auto [x, y] : {std::pair{95, 100}, {305, 100}, {200, 45}, {200, 155}})
    EXPECT_EQ(at(px, x, y), background) << x << "," << y;
  g.flags |= GuiVisual::FLAG_HIDDEN;
  px = frame();
  EXPECT_EQ(at(px, 200, 100), background) << "hidden";
  StdGuiRender::close();
}

// The model's texture rebound by name, and fast physics attached after its warm-up.
TEST_F(GuiMonsterTest, TextureSetsAndFastPhysicsChangeTheCharacter)
{
  MonsterRender m;
  m.load("monster_box");
  ASSERT_TRUE(m.character);
  // Kept only to compare against: setTexture gives the character a new scene resource.
  DynamicRenderableSceneLodsResource *white = m.character->getSceneResource();
  m.setTexture("monster_white", "monster_red");
  EXPECT_NE(m.character->getSceneResource(), white);
  ASSERT_TRUE(beginscene());
  m.render();
  ASSERT_TRUE(endscene());
  const int N = MonsterRender::TARGET_SIZE;
  uint32_t centre = targetPixels(m)[size_t(N / 2) * N + N / 2];
  // With the red texture, only the red channel is lit; green and blue stay near zero.
  EXPECT_NEAR(int((centre >> 16) & 255), lit_box(16), 2) << std::hex << centre;
  EXPECT_LE(int((centre >> 8) & 255), 2) << std::hex << centre;
  EXPECT_LE(int(centre & 255), 2) << std::hex << centre;

  EXPECT_FALSE(m.character->getFastPhys());
  m.setFastPhys("monster_fp");
  EXPECT_TRUE(m.character->getFastPhys());
  EXPECT_STREQ(m.fastPhysName.str(), "monster_fp");
  // Reloading releases the fast physics together with the old character and clears its name.
  m.load("monster_box");
  EXPECT_TRUE(m.fastPhysName.empty()) << "released with the character";
  EXPECT_FALSE(m.character->getFastPhys());
}

// An update from inside an open GUI pass gives the pass back with its viewports.
TEST_F(GuiMonsterTest, AnUpdateInsideTheGuiPassGivesThePassBack)
{
  StdGuiRender::init();
  GuiMonster g;
  g.monster.load("monster_box");
  ASSERT_TRUE(beginscene());
  StdGuiRender::start_render(640, 360);
  StdGuiRender::set_viewport({10, 20, 300, 200});
  // The GUI state is recorded before update renders into the target in the middle of the pass.
  int depth = StdGuiRender::get_viewport_depth();
  g.update();
  EXPECT_TRUE(StdGuiRender::render_started);
  EXPECT_EQ(StdGuiRender::get_viewport_depth(), depth);
  StdGuiRender::Rect r = StdGuiRender::get_viewport();
  EXPECT_TRUE(r.x0 == 10.f && r.y0 == 20.f && r.x1 == 300.f && r.y1 == 200.f);
  float w = 0, h = 0;
  StdGuiRender::get_logical_size(w, h);
  EXPECT_TRUE(w == 640.f && h == 360.f);
  StdGuiRender::restore_viewport();
  StdGuiRender::end_render();
  EXPECT_TRUE(endscene());
  EXPECT_TRUE(g.renderedOnce);
  StdGuiRender::close();
}

TEST_F(GuiMonsterTest, ThreeLiveRenderersHoldThreeTextureNames)
{
  MonsterRender *a = new MonsterRender, *b = new MonsterRender, *c = new MonsterRender;
  std::set<std::string> names;
  for (MonsterRender *m : {a, b, c})
  {
    // Each renderer registers its target under its own managed name on construction.
    ASSERT_GE(m->textureId, 0);
    names.insert(get_managed_texture_name(m->textureId));
    EXPECT_EQ(acquire_managed_texture(m->textureId), m->target);
    release_managed_texture(m->textureId);
  }
  EXPECT_EQ(names.size(), 3u);
  // Deleting b frees its name while a and c stay live; d must still get a name different from
  // both.
  delete b;
  MonsterRender *d = new MonsterRender;
  EXPECT_EQ(acquire_managed_texture(d->textureId), d->target);
  release_managed_texture(d->textureId);
  EXPECT_NE(d->textureId, a->textureId);
  EXPECT_NE(d->textureId, c->textureId);
  delete a;
  delete c;
  delete d;
  // After every other renderer is gone, a new one still registers and resolves its target.
  MonsterRender e;
  EXPECT_EQ(acquire_managed_texture(e.textureId), e.target);
  release_managed_texture(e.textureId);
}

// The loading screen draws the character's texture while the loading thread may hold the texture
// manager's lock (creating a texture, waiting for the driver the drawing thread holds): reaching
// the target's texture must not wait for that lock.
TEST_F(GuiMonsterTest, TheTargetIsReachedWhileTheLoadingThreadHoldsTheTextureManager)
{
  MonsterRender m;
  // createTexture blocks while holding the texture manager's lock until go is set.
  struct BlockingFactory final : TextureFactory
  {
    std::atomic<bool> entered{false}, go{false};
    BaseTexture *createTexture(TextureId) override
    {
      entered = true;
      while (!go)
        std::this_thread::yield();
      return nullptr;
    }
    void releaseTexture(BaseTexture *, TextureId) override {}
  } factory;
  enable_tex_mgr_mt(true, 0);
  TextureId slow = add_managed_texture_from_texfactory("monster_slow_texture", &factory);
  std::thread loader([&] { acquire_managed_texture(slow); });
  // Waits until the loader is inside createTexture, so the lock is held before the main thread
  // acquires.
  while (!factory.entered)
    std::this_thread::yield();
  std::atomic<bool> done{false}, timedOut{false};
  std::thread watchdog([&] {
    // Gives up after 500 * 10 ms = 5 s, then records the timeout and releases the factory so the
    // test ends instead of hanging.
    for (int i = 0; i < 500 && !done; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done)
      timedOut = true, factory.go = true;
  });
  // The main thread must get its target back without taking the lock the loader holds.
  EXPECT_EQ(acquire_managed_texture(m.textureId), m.target);
  release_managed_texture(m.textureId);
  done = true;
  EXPECT_FALSE(timedOut) << "waited for the loading thread's lock";
  factory.go = true;
  loader.join();
  watchdog.join();
  // Drops the loader's reference, then removes the slow texture and turns multithreading back off.
  release_managed_texture(slow);
  remove_managed_texture(slow);
  enable_tex_mgr_mt(false, 0);
}

TEST_F(GuiMonsterTest, ScriptObjectsGoWithTheirState)
{
  openLua();
  // setScale('2') converts the string to 2, and setHeight('x') gives 0. The two given bonus colour
  // components fill slots 0 and 1, while 2 and 3 receive 0 and 1.
  ASSERT_EQ(run("m = GuiMonster() s = tostring(m) m:setScale('2') m:setHeight('x') m:setBonusColor(0.5, 0.25)"), "");
  GuiMonster *m = monsterGlobal("m");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->createdByScript);
  EXPECT_FLOAT_EQ(m->monster.scale, 2.f);
  EXPECT_FLOAT_EQ(m->monster.height, 0.f);
  EXPECT_FLOAT_EQ(m->monster.bonusColor[1], 0.25f);
  EXPECT_FLOAT_EQ(m->monster.bonusColor[2], 0.f);
  EXPECT_FLOAT_EQ(m->monster.bonusColor[3], 1.f);
  lua_getglobal(L, "s");
  std::string s = lua_tostring(L, -1);
  lua_pop(L, 1);
  // tostring gives "<GuiMonster (" then something, ending in ") ''>".
  EXPECT_EQ(s.rfind("<GuiMonster (", 0), 0u) << s;
  EXPECT_EQ(s.substr(s.size() - 5), ") ''>") << s;
  EXPECT_TRUE(m->isSubOf(CLSID_GuiMonster));
  EXPECT_TRUE(m->isSubOf(CLSID_GuiVisual));
  // without a character nothing is rendered or drawn
  ASSERT_EQ(run("m:update()"), "");
  // With no character, update neither renders nor sets renderedOnce.
  EXPECT_FALSE(m->renderedOnce);
  TextureId id = m->monster.textureId;
  release_script_state_objects(L);
  // Releasing the state's script objects destroys the visual, and its managed texture name goes
  // with it.
  EXPECT_EQ(get_managed_texture_name(id), nullptr) << "the texture went with the visual";
  EXPECT_EQ(monsterGlobal("m"), nullptr);
}

TEST_F(GuiMonsterTest, UnknownResourcesLeaveTheSlotsEmpty)
{
  MonsterRender m;
  m.load("no_such_char");
  EXPECT_FALSE(m.character);
  // A failed load still records the requested name.
  EXPECT_STREQ(m.resourceName.str(), "no_such_char");
  m.load("monster_box");
  ASSERT_TRUE(m.character);
  m.setTrailsFx("no_such_fx");
  EXPECT_FALSE(m.trails);
  // A name that resolves to a non-effect resource leaves trails empty.
  m.setTrailsFx("monster_box"); // a character, not an effect
  EXPECT_FALSE(m.trails);
  // The effect loads even though the bone is missing; only the node stays null.
  m.setEyesFx("monster_trail", "no bone", Point3(0, 0.1f, 0));
  EXPECT_TRUE(m.eyesFx);
  EXPECT_FALSE(m.eyesNode);
  // An effect name is not a fast physics resource, so no name is stored.
  m.setFastPhys("monster_trail");
  EXPECT_TRUE(m.fastPhysName.empty());
  m.setAnim("no_state");
  // An unknown animation state name is still stored.
  EXPECT_STREQ(m.animStateName.str(), "no_state");
  // render runs with an eyes effect that has no node.
  m.render(); // effects without bones are not placed
}

TEST_F(GuiMonsterTest, TheLoadingCharacterRendersTheBonusCharacter)
{
  LoadingCharacter *ch = create_loading_monster("small_silver_bonus_char", 5.0f);
  ASSERT_TRUE(ch);
  EXPECT_GE(ch->textureId(), 0);
  ch->render();
  delete ch;
  LoadingCharacter *none = create_loading_monster("no_such_char", 5.0f);
  ASSERT_TRUE(none);
  // A missing character still yields an object, with texture id -1.
  EXPECT_EQ(none->textureId(), -1);
  delete none;
}

using GuiMonsterDeathTest = GuiMonsterTest;
TEST_F(GuiMonsterDeathTest, MissingShaderVariableIsFatal)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = report_to_stderr;
      release_shader_dump();
      MonsterRender m;
      _exit(0);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("Shader variable 'is_frozen' not found."));
}
