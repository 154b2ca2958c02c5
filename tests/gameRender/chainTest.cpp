/*
 * Checks the post-processing chain (motion blur, colour curve, old TV, HDR effect) and each of its
 * stages. The routing table starts a level with chosen blocks, renders once with the router
 * recording, and compares the logged draws and copies, named by surface, together with the fake
 * HDR effect's calls. Other tests cover how the HDR mode and effect are chosen, which block wins,
 * the graphics motion-blur setting, prev_frame_tex, and update. The rest checks each stage's
 * numbers: colour curve fading and material clamps, motion-blur velocity and blend, old TV
 * parameters and its interference frames. Globals such as create_hdr_post_effect, color_curve,
 * postfx_mode and FakeHdrEffect's statics are shared, so each test sets those it relies on.
 */
#include "gameRenderFixture.h"
#include <console/ost_console.h>
#include <shaders/ost_shaderMaterial.h>
#include <math.h>
#include <iterator>
#include <set>

namespace
{
using PostfxChain = GameRenderFixture;

// The length is passed explicitly from strlen.
bool load_text(DataBlock &blk, const char *text) { return blk.loadFromText(text, int(strlen(text))); }

int hdr_mode_var_value()
{
  // Stays -1 when the shader global cannot be read, alongside the expectation failure.
  int v = -1;
  EXPECT_TRUE(get_global_shader_int(find_shader_var_id("hdr_mode"), v));
  return v;
}

// Builds the game-parameter blocks; for example (false, true, TV_ONLY) gives a postfx block and an
// oldTv block with "tvScale:r=1; filmScale:r=0".
std::string chain_blocks(bool blur, bool colour, const char *tv, bool hdr_use = false)
{
  std::string s;
  if (blur)
    s += "motionBlur{ enabled:b=yes; blur_tex_size:ip2=64, 32; }\n";
  if (colour)
    s += "postfx{ enabled:b=yes; }\n";
  if (tv)
    s += std::string("oldTv{ enabled:b=yes; ") + tv + "; }\n";
  if (hdr_use)
    s += "MirokPostFx{ use:b=yes; }\n";
  return s;
}

struct RouteCase
{
  const char *what;
  bool blur, colour;
  // Null leaves the old TV block out entirely; BOTH_0 includes it but idle.
  const char *tv; // the oldTv scales, null: no old TV
  bool hdr;
  bool source; // false: the frame is already in the back buffer
  // Expected router entries in order, as "draw:TARGET" or "copy:FROM>TO".
  std::vector<std::string> log;
  // Expected FakeHdrEffect calls during render; empty when the effect is absent or passed over.
  std::vector<std::string> hdrCalls;
};

// The blur's four filter draws alternating between the two low-resolution targets, as logged.
const std::vector<std::string> BLUR_FILTERS = {"draw:lowresB", "draw:lowresA", "draw:lowresB", "draw:lowresA"};
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char *const BOTH_0 = "tvScale:r=0; filmScale:r=0", *const TV_ONLY = "tvScale:r=1; filmScale:r=0",
                 *const FILM_ONLY = "tvScale:r=0; filmScale:r=1";
// Sixteen cases, run four per instance starting at 0, 4, 8 and 12; a seventeenth case would also
// need another start value. A pass that must read the back buffer it writes shows up as
// "copy:back>temp" before the draw.
const RouteCase ROUTE_CASES[] = {
  {"nothing enabled: one copy", false, false, nullptr, false, true, {"copy:targ>back"}, {}},
  {"nothing enabled, frame in the back buffer", false, false, nullptr, false, false, {}, {}},
  {"colour curve", false, true, nullptr, false, true, {"draw:back"}, {}},
  {"colour curve, frame in the back buffer", false, true, nullptr, false, false, {"copy:back>temp", "draw:back"}, {}},
  {"motion blur", true, false, nullptr, false, true, cat(BLUR_FILTERS, {"draw:back"}), {}},
  {"blur then colour: the blur in place", true, true, nullptr, false, true,
    cat(cat({"copy:targ>blurTarg"}, BLUR_FILTERS), {"draw:targ", "draw:back"}), {}},
  {"old TV, TV only", false, false, TV_ONLY, false, true, {"draw:back"}, {}},
  {"old TV, film only", false, false, FILM_ONLY, false, true, {"draw:back"}, {}},
  {"old TV with both scales 0 is idle", false, false, BOTH_0, false, true, {"copy:targ>back"}, {}},
  {"colour then old TV", false, true, FILM_ONLY, false, true, {"draw:back", "copy:back>temp", "draw:back"}, {}},
  {"all three", true, true, TV_ONLY, false, true,
    cat(cat({"copy:targ>blurTarg"}, BLUR_FILTERS), {"draw:targ", "draw:back", "copy:back>temp", "draw:back"}), {}},
  {"blur and idle old TV", true, false, BOTH_0, false, true, cat(BLUR_FILTERS, {"draw:back"}), {}},
  {"HDR does the whole pass", true, true, nullptr, true, true, {}, {"render"}},
  {"HDR, frame in the back buffer", false, false, nullptr, true, false, {"copy:back>temp"}, {"render"}},
  {"HDR with an idle old TV", false, true, BOTH_0, true, true, {}, {"render"}},
  {"an active old TV takes the frame from HDR", false, true, TV_ONLY, true, true,
    {"draw:back", "copy:back>temp", "draw:back"}, {}},
};

// Each stage present or not, with the old TV's scales: the passes, their targets and copies; the
// image always ends in the back buffer. Four cases a program run.
class PostfxRouting : public GameRenderFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(PostfxRouting, Table)
{
  bringUp(true);
  // The upper bound also stops at the table's end.
  for (int i = GetParam(); i < GetParam() + 4 && i < int(std::size(ROUTE_CASES)); i++)
  {
    const RouteCase &c = ROUTE_CASES[i];
    SCOPED_TRACE(c.what);
    // A null factory gives no HDR effect, which the assertion below checks against the case.
    create_hdr_post_effect = c.hdr ? FakeHdrEffect::make : nullptr;
    TestLevelSpec spec;
    spec.gameParamsPostfx = chain_blocks(c.blur, c.colour, c.tv, c.hdr);
    startLevel(spec, false);
    ASSERT_EQ(postfx->hdr != nullptr, c.hdr);
    // The temp target is made before the scene so its creation is not part of the recorded render.
    postfx->ensureTempTarget();
    nameSurfaces();
    // Cleared after the level start so only calls made by render are compared.
    FakeHdrEffect::calls.clear();
    ASSERT_TRUE(beginscene());
    // Render starts with the back buffer as the current target, and only the render call itself is
    // logged.
    set_backbuffer_target();
    router->log.clear();
    router->recording = true;
    // Without a source the frame is taken to be in the back buffer already, passed as nullptr and
    // BAD_TEXTUREID.
    if (c.source)
      postfx->render(world_renderer->targetTex, world_renderer->targetTexId);
    else
      postfx->render(nullptr, BAD_TEXTUREID);
    router->recording = false;
    EXPECT_TRUE(endscene());
    EXPECT_EQ(router->log, c.log);
    EXPECT_EQ(FakeHdrEffect::calls, c.hdrCalls);
    // Each case starts its own level, so the previous renderer is torn down first.
    world_renderer->destroy();
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, PostfxRouting, ::testing::Values(0, 4, 8, 12));

// Without pixel shaders the motion blur exists uninitialised and counts as absent: the frame
// still reaches the back buffer.
TEST_F(PostfxChain, UninitialisedMotionBlurCountsAsAbsent)
{
  // The caps must be set before bringUp so the device reports no pixel shaders.
  use_caps([](D3DCAPS9 &c) {
    c.PixelShaderVersion = 0;
    c.PS20Caps.NumInstructionSlots = 0;
  });
  bringUp(true);
  DataBlock blk;
  ASSERT_TRUE(load_text(blk, "motionBlur{ enabled:b=yes; }\n"));
  Postfx chain(&blk, &blk, &postfx_mode);
  ASSERT_NE(chain.motionBlur, nullptr);
  EXPECT_FALSE(chain.motionBlur->isInitialised());
  BaseTexture *src = create_tex(nullptr, 64, 64, TEXCF_RTARGET, 1, "src");
  ASSERT_NE(src, nullptr);
  set_render_target(src, 0, false);
  // Names are keyed by the current target, so the log reads "copy:src>back".
  router->names[router->target] = "src";
  set_backbuffer_target();
  router->names[router->target] = "back";
  ASSERT_TRUE(beginscene());
  router->recording = true;
  chain.render(src, BAD_TEXTUREID);
  router->recording = false;
  EXPECT_TRUE(endscene());
  EXPECT_EQ(router->log, std::vector<std::string>{"copy:src>back"});
  src->destroy();
}

struct HdrCase
{
  const char *mode;
  bool ps20, use;
  int hdrMode;
  bool created;
};

// The user's mode wins over the blocks'; "fake" needs pixel shader 2.0; the effect exists for
// mode 1 or MirokPostFx/use.
TEST_F(PostfxChain, HdrModeAndFallbacks)
{
  // Columns: the user's mode, pixel shader 2.0, MirokPostFx/use, the expected hdr_mode and whether
  // the effect exists. For {"fake", false, true}: without ps2.0 fake falls back to mode 0, yet use
  // still creates the effect.
  const HdrCase cases[] = {
    {"none", true, false, 0, false},
    {"fake", true, false, 1, true},
    {"fake", false, false, 0, false},
    {"fake", false, true, 0, true},
    {"none", true, true, 0, true},
    {"bright", true, false, 0, false}, // unknown: "none" with a console line
  };
  for (const HdrCase &c : cases)
  {
    SCOPED_TRACE(std::string(c.mode) + (c.ps20 ? " ps2.0" : " ps1.4") + (c.use ? " use" : ""));
    // Caps are changed only for the ps1.4 cases; TearDown and SetUp at the loop's end undo them.
    if (!c.ps20)
      use_caps([](D3DCAPS9 &caps) {
        caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
        caps.PS20Caps.NumInstructionSlots = 0;
      });
    bringUp();
    create_hdr_post_effect = FakeHdrEffect::make;
    TestLevelSpec spec;
    // The blocks always ask for "fake", so only the user's mode in m differs between cases.
    spec.gameParamsPostfx = std::string("hdr{ mode:t=\"fake\"; }\n") + (c.use ? "MirokPostFx{ use:b=yes; }\n" : "");
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    ASSERT_TRUE(params.load("config/GameParams.blk"));
    PostfxMode m;
    m.hdrMode = c.mode;
    Postfx chain(&params, &params, &m);
    EXPECT_EQ(hdr_mode, c.hdrMode);
    // Both the global hdr_mode and the shader variable hdr_mode must agree.
    EXPECT_EQ(hdr_mode_var_value(), c.hdrMode);
    EXPECT_EQ(chain.hdr != nullptr, c.created);
    chain.destroy();
    // A full fixture restart stops caps and globals of one case leaking into the next.
    TearDown();
    SetUp();
  }
}

// Console output kept as lines.
struct LineConsole final : ConsoleDriver
{
  std::vector<std::string> lines;
  void init(const char *) override {}
  void deactivate() override {}
  const char *puts(const char *text) override
  {
    lines.push_back(text);
    return text;
  }
  void show() override {}
  void hide() override {}
  bool isVisible() override { return false; }
  void clear() override {}
  void setSize(float) override {}
  void save(const char *) override {}
};

TEST_F(PostfxChain, UnknownHdrModeIsAConsoleLineNotAStop)
{
  bringUp();
  LineConsole console;
  // Installed only around the constructor, so only the chain's own output is counted.
  set_console_driver(&console, nullptr);
  DataBlock blk;
  PostfxMode m;
  m.hdrMode = "ultra";
  Postfx chain(&blk, &blk, &m);
  set_console_driver(nullptr, nullptr);
  EXPECT_EQ(hdr_mode, 0);
  EXPECT_EQ(hdr_mode_var_value(), 0);
  // The rejected mode is replaced by "none" in the second block's hdr block.
  EXPECT_STREQ(chain.second->getBlockByName("hdr")->getStr("mode", ""), "none");
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_NE(console.lines[0].find("invalid hdr mode 'ultra'"), std::string::npos) << console.lines[0];
}

// The level's block is the chain's first block: a MirokPostFx block of the game parameters (the
// second block) wins over it.
TEST_F(PostfxChain, GameParametersBlockWinsOverTheLevelsChunk)
{
  bringUp();
  create_hdr_post_effect = FakeHdrEffect::make;
  TestLevelSpec spec;
  // Game parameters say use:b=no while the level's chunk says yes; no HDR effect must result.
  spec.gameParamsPostfx = "MirokPostFx{ use:b=no; tag:t=\"params\"; }\n";
  spec.levelPostfx = "MirokPostFx{ use:b=yes; tag:t=\"level\"; }\npostfx{ enabled:b=yes; }\n";
  FakeHdrEffect::calls.clear();
  startLevel(spec);
  EXPECT_EQ(postfx->hdr, nullptr) << "the level's use:b=yes lost";
  EXPECT_NE(postfx->colorCurve, nullptr) << "the level's chunk re-initialised the chain";

  // The level is unloaded before starting it again with the other parameters.
  unload_level();
  spec.gameParamsPostfx = "MirokPostFx{ use:b=yes; tag:t=\"params\"; }\n";
  FakeHdrEffect::settingsSeen.clear();
  startLevel(spec);
  ASSERT_NE(postfx->hdr, nullptr);
  // settingsSeen holds the tag of the MirokPostFx block the effect was given, here the game
  // parameters'.
  EXPECT_EQ(FakeHdrEffect::settingsSeen, "params");
}

// The graphics setting motionBlur off leaves the chain's blur stage out (the colour curve stays)
// and the HDR effect's camera blur with it; on, or missing, both run. A mode given again (the
// settings page's apply) is taken whole.
TEST_F(PostfxChain, TheMotionBlurSettingLeavesTheBlurStageOut)
{
  bringUp();
  create_hdr_post_effect = nullptr;
  TestLevelSpec spec;
  spec.gameParamsPostfx = chain_blocks(true, true, nullptr);
  const struct
  {
    const char *settings;
    bool blur;
  } cases[] = {{"", true}, {"graphics{ motionBlur:b=yes; }\n", true}, {"graphics{ motionBlur:b=no; }\n", false}};
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.settings);
    startLevel(spec, false, c.settings);
    EXPECT_EQ(postfx->motionBlur != nullptr, c.blur);
    EXPECT_NE(postfx->colorCurve, nullptr);
    EXPECT_EQ(postfx_mode.motionBlur, c.blur) << "the HDR effect's camera blur reads it";
    // The whole mode is replaced with the blur flipped, so the blur stage must follow the new
    // value.
    PostfxMode flipped = postfx_mode;
    flipped.motionBlur = !c.blur;
    world_renderer->reinitPostfx(flipped);
    EXPECT_EQ(postfx->motionBlur != nullptr, !c.blur);
    world_renderer->destroy();
  }
  // Restores the shared mode so later tests start from its default.
  postfx_mode = PostfxMode();
}

// prev_frame_tex stays unbound without an HDR effect and follows the effect's texture with one.
TEST_F(PostfxChain, PrevFrameTexFollowsTheHdrEffect)
{
  bringUp();
  int var = find_shader_var_id("prev_frame_tex");
  int tex = 0;
  uint32_t drv = 0;
  TestLevelSpec spec;
  startLevel(spec, false);
  ASSERT_TRUE(get_global_shader_texture(var, tex, drv));
  EXPECT_EQ(tex, BAD_TEXTUREID);
  world_renderer->destroy();

  create_hdr_post_effect = FakeHdrEffect::make;
  // The fake effect reports this managed texture as its previous frame; it is removed and reset at
  // the end.
  FakeHdrEffect::prevFrame = add_managed_texture("fake@prevFrame");
  spec.gameParamsPostfx = "MirokPostFx{ use:b=yes; }\n";
  startLevel(spec, false);
  ASSERT_TRUE(get_global_shader_texture(var, tex, drv));
  EXPECT_EQ(tex, FakeHdrEffect::prevFrame);
  PostfxMode none;
  // Re-initialising with a default mode re-makes the effect, so the binding must survive.
  world_renderer->reinitPostfx(none);
  ASSERT_TRUE(get_global_shader_texture(var, tex, drv));
  EXPECT_EQ(tex, FakeHdrEffect::prevFrame) << "re-made with the effect";
  world_renderer->destroy();
  // Destroying the renderer unbinds prev_frame_tex again.
  ASSERT_TRUE(get_global_shader_texture(var, tex, drv));
  EXPECT_EQ(tex, BAD_TEXTUREID);
  remove_managed_texture(FakeHdrEffect::prevFrame);
  FakeHdrEffect::prevFrame = BAD_TEXTUREID;
}

TEST_F(PostfxChain, UpdateReachesEveryStage)
{
  bringUp();
  create_hdr_post_effect = FakeHdrEffect::make;
  TestLevelSpec spec;
  spec.gameParamsPostfx = chain_blocks(false, true, "tvScale:r=1", true);
  startLevel(spec, false);
  FakeHdrEffect::calls.clear();
  postfx->update(0.25f);
  // One call, with dt formatted by std::to_string: "time 0.250000".
  EXPECT_EQ(FakeHdrEffect::calls, std::vector<std::string>{"time " + std::to_string(0.25f)});
  EXPECT_FLOAT_EQ(postfx->oldTv->time, 0.25f);
}

using ColorCurve = GameRenderFixture;

// Per-channel linear interpolation: t 0 gives a, t 1 gives b.
Color3 mix(const Color3 &a, const Color3 &b, float t)
{
  return Color3(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t);
}
void expect_colour(const Color3 &got, const Color3 &want, const char *what)
{
  EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
}

TEST_F(ColorCurve, BlendsTowardTheTargetAtTheFadeSpeed)
{
  bringUp();
  DataBlock blk;
  // Colours are given as 0..255: gray 51, 102, 204 reads back as 0.2, 0.4, 0.8, and centre 51 as
  // 0.2.
  ASSERT_TRUE(load_text(blk, "enabled:b=yes\nfade_speed:r=0\ndead{ gray_color:p3=51, 102, 204\n"
                           "saturation:p3=0, 0, 0\ncontrast:p3=510, 510, 510\ncontrast_center:r=51; }\n"));
  ColorCurveFx fx(blk);
  const ColorCurveMode normal = color_curve.modes[COLOR_CURVE_NORMAL], dead = color_curve.modes[COLOR_CURVE_DEAD];
  expect_colour(normal.gray, Color3(1, 1, 1), "normal defaults");
  EXPECT_FLOAT_EQ(normal.centre, 0.5f);
  expect_colour(dead.gray, Color3(0.2f, 0.4f, 0.8f), "dead gray");
  EXPECT_FLOAT_EQ(dead.centre, 0.2f);

  // fade_speed 0: a non-immediate target is never reached.
  color_curve_set_mode(false, COLOR_CURVE_DEAD);
  for (int i = 0; i < 10; i++)
    fx.update(1.f);
  expect_colour(color_curve.current.gray, normal.gray, "fade 0");

  // a = fade speed x dt, at most 1.
  color_curve.fadeSpeed = 2;
  // Fade speed 2 times dt 0.1 gives a = 0.2 from the still-normal current values; the centre
  // becomes 0.5 + (0.2 - 0.5) * 0.2 = 0.44.
  fx.update(0.1f);
  expect_colour(color_curve.current.gray, mix(normal.gray, dead.gray, 0.2f), "a 0.2");
  expect_colour(color_curve.current.contrast, mix(normal.contrast, dead.contrast, 0.2f), "a 0.2");
  EXPECT_NEAR(color_curve.current.centre, 0.5f + (0.2f - 0.5f) * 0.2f, 1e-6f);
  // 2 times 100 is clamped to 1, so current lands exactly on the target.
  fx.update(100.f);
  expect_colour(color_curve.current.gray, dead.gray, "large dt jumps");
  expect_colour(color_curve.current.saturation, dead.saturation, "large dt jumps");
  EXPECT_FLOAT_EQ(color_curve.current.centre, dead.centre);
}

TEST_F(ColorCurve, ModeIndexesAndTheMaterialsClamps)
{
  bringUp();
  DataBlock blk;
  ASSERT_TRUE(load_text(blk, "enabled:b=yes\ndead{ gray_color:p3=0, 0, 0; }\ntimeback{ gray_color:p3=51, 51, 51; }\n"
                           "slomo{ gray_color:p3=102, 102, 102; }\n"));
  ColorCurveFx fx(blk);
  const struct
  {
    int index;
    float gray;
  } cases[] = {{1, 0}, {2, 0.2f}, {3, 0.4f}, {0, 1}, {5, 1}, {-1, 1}, {4, 1}};
  for (const auto &c : cases)
  {
    // Starting each case from dead (gray 0) makes every expected 1 an actual change; immediate
    // mode sets current and target alike.
    color_curve_set_mode(true, 1);
    color_curve_set_mode(true, c.index);
    EXPECT_NEAR(color_curve.current.gray.r, c.gray, 1e-6f) << c.index;
    EXPECT_NEAR(color_curve.target.gray.r, c.gray, 1e-6f) << c.index;
  }
  // Contrast 2.5 is halved and clamped to 1; the centre goes halved into w and negated apart.
  color_curve_set_values(Color3(1.5f, -0.5f, 0.5f), Color3(2.5f, 1.f, -1.f), Color3(3.f, 0.5f, 1.f), 0.6f, true);
  ShaderMaterial *m = color_curve.pass.getMat();
  Color4 v;
  ASSERT_TRUE(m->getColor4Variable(color_curve.contrastVar, v));
  EXPECT_EQ(v.r, 1.f);
  EXPECT_EQ(v.g, 0.5f);
  EXPECT_EQ(v.b, 0.f);
  EXPECT_FLOAT_EQ(v.a, 0.3f);
  ASSERT_TRUE(m->getColor4Variable(color_curve.grayVar, v));
  EXPECT_EQ(v.r, 1.f);
  EXPECT_EQ(v.g, 0.f);
  EXPECT_EQ(v.b, 0.5f);
  EXPECT_EQ(v.a, 1.f);
  ASSERT_TRUE(m->getColor4Variable(color_curve.saturationVar, v));
  EXPECT_EQ(v.r, 1.f);
  EXPECT_EQ(v.g, 0.25f);
  EXPECT_EQ(v.b, 0.5f);
  float neg = 0;
  ASSERT_TRUE(m->getRealVariable(color_curve.contrastNegZeroVar, neg));
  EXPECT_FLOAT_EQ(neg, -0.6f);
  Color3 g, s, k;
  float centre;
  // The getters return the unclamped values as set.
  color_curve_get_values(g, s, k, centre);
  expect_colour(k, Color3(2.5f, 1.f, -1.f), "the values themselves are kept");
  EXPECT_FLOAT_EQ(centre, 0.6f);
}

using MotionBlur = GameRenderFixture;

TEST_F(MotionBlur, CameraVelocityBlurStepAndSideBlend)
{
  bringUp();
  DataBlock blk;
  // blur_dt and blur_side give the step and side-blend percentages at rest (x) and at 100 km/h
  // (y); max_blur_vel caps the speed used in km/h.
  ASSERT_TRUE(load_text(blk, "enabled:b=yes\nblur_tex_size:ip2=64, 32\nblur_dt:p2=0.1, 0.5\nblur_side:p2=20, 80\n"
                           "max_blur_vel:r=150\n"));
  MotionBlurFx fx(blk, 128, 64);
  ASSERT_TRUE(fx.isInitialised());
  // The target size comes from the constructor's 128 x 64, not blur_tex_size.
  EXPECT_EQ(fx.targSize.x, 128);
  TMatrix view;
  view.identity();
  fx.updateCamera(0.1f, Point3(5, 0, 0), view);
  EXPECT_EQ(tmops::length(fx.velocity), 0.f) << "the first update has no previous position";
  // Standing still: N = blur_dt.x, L = blur_side.x / 100.
  fx.updateCamera(0.1f, Point3(5, 0, 0), view);
  EXPECT_EQ(tmops::length(fx.velocity), 0.f);
  EXPECT_FLOAT_EQ(fx.blurStep(0), 0.1f);
  EXPECT_FLOAT_EQ(fx.sideBlend(0), 0.2f);
  // 100 km/h reaches the y values.
  EXPECT_NEAR(fx.blurStep(100 * 0.2777778f), 0.5f, 1e-5f);
  EXPECT_NEAR(fx.sideBlend(100 * 0.2777778f), 0.8f, 1e-5f);
  // A speed far above 100 km/h keeps the side blend at 1.
  EXPECT_EQ(fx.sideBlend(1000), 1.f);
  // 2 m in 0.1 s: 20 m/s, against the motion, in view space.
  fx.updateCamera(0.1f, Point3(5, 0, 2), view);
  EXPECT_NEAR(fx.velocity.z, -20.f, 1e-4f);
  // A tiny step changes nothing.
  fx.updateCamera(0.000001f, Point3(50, 0, 0), view);
  EXPECT_NEAR(fx.velocity.z, -20.f, 1e-4f);
  // A jump faster than 500 km/h is no motion.
  fx.updateCamera(0.1f, Point3(5, 0, 20), view);
  EXPECT_EQ(tmops::length(fx.velocity), 0.f);
  // 13.8 m from z 20 in 0.1 s is 138 m/s, so the rejected jump's position was still kept as the
  // previous one.
  fx.updateCamera(0.1f, Point3(5, 0, 33.8f), view); // 138 m/s, just below 500 km/h
  EXPECT_NEAR(fx.velocity.z, -138.f, 1e-2f);

  // The final pass blends by L (the speed limited to 150 km/h).
  ASSERT_TRUE(beginscene());
  // At 138 m/s the speed is above the 150 km/h cap, so the level equals the side blend at 150
  // km/h.
  fx.render(fx.targ, fx.targId, nullptr);
  EXPECT_TRUE(endscene());
  Color4 level;
  ASSERT_TRUE(fx.pass.getMat()->getColor4Variable(fx.levelVar, level));
  EXPECT_NEAR(level.r, fx.sideBlend(150 * 0.2777778f), 1e-5f);
  EXPECT_EQ(level.a, 0.f);
}

using OldTvLook = GameRenderFixture;

TEST_F(OldTvLook, FilmScaleAloneLeavesTheTvPartsAtZero)
{
  bringUp();
  DataBlock blk;
  // Only filmScale is given, so the TV-side parameters must come out as zero.
  ASSERT_TRUE(load_text(blk, "enabled:b=yes\nfilmScale:r=1\n"));
  OldTv tv(blk);
  EXPECT_TRUE(tv.isActive());
  tv.setParams(BAD_TEXTUREID, 64, 64);
  ShaderMaterial *m = tv.pass.getMat();
  float r = -1;
  Color4 c;
  ASSERT_TRUE(m->getRealVariable(tv.vars[OldTv::INTERFERENCE_SCALE], r));
  EXPECT_EQ(r, 0.f);
  ASSERT_TRUE(m->getRealVariable(tv.vars[OldTv::DISTORTION_BRIGHTNESS], r));
  EXPECT_EQ(r, 0.f);
  ASSERT_TRUE(m->getColor4Variable(tv.vars[OldTv::DISTORTION_SCALE], c));
  EXPECT_EQ(c.r, 0.f);
  EXPECT_FLOAT_EQ(c.g, 0.1f);
  ASSERT_TRUE(m->getRealVariable(tv.vars[OldTv::SEPIA_DESATURATE], r));
  EXPECT_FLOAT_EQ(r, 0.5f);
  ASSERT_TRUE(m->getRealVariable(tv.vars[OldTv::SEPIA_TONING], r));
  EXPECT_FLOAT_EQ(r, 0.5f);
  ASSERT_TRUE(m->getRealVariable(tv.vars[OldTv::DIRT_SCALE], r));
  EXPECT_FLOAT_EQ(r, 1.f);
  ASSERT_TRUE(m->getColor4Variable(tv.vars[OldTv::SEPIA_DARK], c));
  EXPECT_FLOAT_EQ(c.r, 50.f / 255);
  EXPECT_FLOAT_EQ(c.g, 12.f / 255);
  tv.filmScale = 0;
  EXPECT_FALSE(tv.isActive());
  // The stage counts as active when either scale is non-zero, negative values included.
  tv.tvScale = -0.5f;
  EXPECT_TRUE(tv.isActive());
}

TEST_F(OldTvLook, EightFramesASideCycle64FramesAPeriod)
{
  bringUp();
  DataBlock blk;
  // interferenceFramesSqrt 8 gives an 8 x 8 grid of 64 frames over a 0.5 s period; each tile is
  // 1/8 wide, hence the 0.125.
  ASSERT_TRUE(load_text(blk, "enabled:b=yes\ntvScale:r=1\ninterferenceFramesSqrt:i=8\ninterferencePeriod:r=0.5\n"
                           "dirtPeriod:r=100\n"));
  OldTv tv(blk);
  std::set<std::pair<float, float>> frames;
  ShaderMaterial *m = tv.pass.getMat();
  auto frame_at = [&](float t) {
    tv.time = t;
    tv.setParams(BAD_TEXTUREID, 64, 64);
    Color4 c;
    EXPECT_TRUE(m->getColor4Variable(tv.vars[OldTv::INTERFERENCE_OFFSET_REPEAT_SCALE], c));
    EXPECT_EQ(c.b, 4.f);
    EXPECT_EQ(c.a, 0.125f);
    return std::make_pair(c.r, c.g);
  };
  // The middle of each 1/64 of the period, in this period and the next.
  for (int k = 0; k < 64; k++)
  {
    // For k = 10, t = 10.5 * 0.5 / 64 ≈ 0.082 s gives offset (1/8, 2/8).
    std::pair<float, float> f = frame_at((float(k) + 0.5f) * 0.5f / 64);
    EXPECT_EQ(f, std::make_pair(float(k / 8) / 8, float(k % 8) / 8)) << k;
    EXPECT_EQ(frame_at(0.5f + (float(k) + 0.5f) * 0.5f / 64), f) << "the next period repeats, frame " << k;
    frames.insert(f);
  }
  EXPECT_EQ(frames.size(), 64u);
  // The time wraps above 10000 s.
  tv.time = 9999.9f;
  tv.update(0.2f);
  EXPECT_EQ(tv.time, 0.f);
}
} // namespace
