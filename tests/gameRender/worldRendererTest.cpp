/*
 * Tests the world renderer that starting a level creates. It covers the render target sized from
 * sceneRtSizeScale and its removal at unload, the order and target of the main scene's callbacks,
 * the paused frame being captured, blurred and shown, the motion backdrop, the two script
 * functions, and fatal stops when a shader variable or material is missing. When recording is on,
 * the fixture's router logs copies and draws by the names given to surfaces.
 */
#include "gameRenderFixture.h"
#include <sqstdaux.h>
#include <squirrel.h>
#include <string.h>
#include <mainScene.h>

namespace
{
using WorldRendering = GameRenderFixture;

// A recording double of the main scene's callbacks: the call and the target it drew into.
struct RecordingCallbacks final : WorldRenderCallbacks
{
  // Entries are the callback's name with "@targ" or "@other" appended.
  std::vector<std::string> calls;
  void note(const char *what)
  {
    RenderTargetDesc d;
    get_render_target_desc(d);
    // Comparing the bound texture with the renderer's target shows where each callback drew.
    calls.push_back(std::string(what) + (d.tex == world_renderer->targetTex ? "@targ" : "@other"));
  }
  void renderOpaque() override { note("opaque"); }
  void renderPostOpaque() override { note("postOpaque"); }
  void renderTransparent() override { note("transparent"); }
};

TEST_F(WorldRendering, TargetSizeFromTheSettingsAndTheChainsSize)
{
  bringUp();
  TestLevelSpec spec;
  // A scale of 0.5 gives the same 640x384 as scene_render_size's 0.5 case on 1280x720.
  startLevel(spec, false, "graphics{ sceneRtSizeScale:r=0.5; }\n");
  EXPECT_EQ(world_renderer->targetW, 640);
  EXPECT_EQ(world_renderer->targetH, 384);
  // The chain learns its size through the postfx_rt block, and its use_w and use_h must match the
  // target.
  const DataBlock *rt = params.getBlockByName("postfx_rt");
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->getInt("use_w", 0), 640);
  EXPECT_EQ(rt->getInt("use_h", 0), 384);
  EXPECT_EQ(postfx->width, 640);
  EXPECT_EQ(postfx->height, 384);
  EXPECT_EQ(scene_renderer, world_renderer);
  int tex = -1;
  uint32_t drv = 0;
  // The scene_tex shader global must point at the renderer's scene texture.
  ASSERT_TRUE(get_global_shader_texture(find_shader_var_id("scene_tex"), tex, drv));
  EXPECT_EQ(tex, world_renderer->sceneTexId);
  EXPECT_STRCASEEQ(get_managed_texture_name(world_renderer->targetTexId), "WorldRenderer@targtex");
  EXPECT_STRCASEEQ(get_managed_texture_name(world_renderer->sceneTexId), "WorldRenderer@sceneTex");
  ASSERT_NE(motion_background, nullptr);
  // Unloading clears all three objects, restores the default scene renderer, resets scene_tex to
  // BAD_TEXTUREID and unregisters the target texture.
  unload_level();
  EXPECT_EQ(world_renderer, nullptr);
  EXPECT_EQ(postfx, nullptr);
  EXPECT_EQ(motion_background, nullptr);
  EXPECT_EQ(scene_renderer, default_scene_renderer);
  ASSERT_TRUE(get_global_shader_texture(find_shader_var_id("scene_tex"), tex, drv));
  EXPECT_EQ(tex, BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("WorldRenderer@targtex"), BAD_TEXTUREID);
}

TEST_F(WorldRendering, CallbacksRunInOrderIntoTheTarget)
{
  bringUp();
  RecordingCallbacks rec;
  // The renderer takes its callbacks at level start. Calls keep reaching rec after the main
  // scene's pointer is restored.
  game_main_scene.callbacks = &rec;
  TestLevelSpec spec;
  startLevel(spec, false);
  game_main_scene.callbacks = &game_main_scene;
  ASSERT_TRUE(beginscene());
  // Two renders give the three passes twice, each into the target.
  world_renderer->render(&game_main_scene);
  world_renderer->render(&game_main_scene);
  EXPECT_TRUE(endscene());
  EXPECT_THAT(rec.calls, testing::ElementsAre("opaque@targ", "postOpaque@targ", "transparent@targ", "opaque@targ",
                           "postOpaque@targ", "transparent@targ"));
  RenderTargetDesc d;
  get_render_target_desc(d);
  // render leaves the render target as it found it.
  EXPECT_EQ(d.tex, nullptr) << "the target before the frame is back";
}

// Phase 1 captures the frame, blurs it three times and moves to 2; phase 2 shows only that.
TEST_F(WorldRendering, PausedFrameIsCapturedBlurredAndShown)
{
  bringUp(true);
  TestLevelSpec spec;
  spec.withScenes = false; // the frame is the grey clear
  spec.gameParamsPostfx = "";
  startLevel(spec);
  nameSurfaces();
  // Binds each backdrop texture once so the router can record a name for that target, then returns
  // to the backbuffer.
  auto mb_names = [&] {
    set_render_target(motion_background->tex1, 0, false);
    router->names[router->target] = "mb1";
    set_render_target(motion_background->tex2, 0, false);
    router->names[router->target] = "mb2";
    set_backbuffer_target();
  };
  mb_names();
  std::vector<DWORD> px = frame();
  // The grey clear is 0x40, or 64, per channel.
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x404040u);

  game_pause_phase = 1;
  router->log.clear();
  router->recording = true;
  px = frame();
  router->recording = false;
  EXPECT_EQ(game_pause_phase, 2);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x404040u) << "the captured frame itself is shown";
  // Only the last four log entries are checked: the copy into mb1, then three blur draws
  // alternating mb2, mb1 and mb2, ending in mb2.
  std::vector<std::string> tail(router->log.end() - std::min<size_t>(router->log.size(), 4), router->log.end());
  EXPECT_THAT(tail, testing::ElementsAre("copy:back>mb1", "draw:mb2", "draw:mb1", "draw:mb2"));

  RecordingCallbacks rec;
  world_renderer->callbacks = &rec;
  router->log.clear();
  router->recording = true;
  px = frame();
  router->recording = false;
  EXPECT_TRUE(rec.calls.empty()) << "no callback while paused";
  // In phase 2 no callback runs, and the frame is only mb2 copied to the backbuffer.
  EXPECT_THAT(router->log, testing::ElementsAre("copy:mb2>back"));
  // The third pass darkens to 80 %: 64 x 0.8.
  for (size_t i : {size_t(0), size_t(W / 2 + W * (H / 2)), px.size() - 1})
  {
    int g = int(px[i] & 0xFF);
    // The result is 64 × 0.8 = 51.2, allowed within one step at the corners and the centre.
    EXPECT_NEAR(g, 51, 1) << i;
  }
  // Restored before rec leaves scope, since the renderer keeps this pointer.
  world_renderer->callbacks = &game_main_scene;
}

// The backdrop: a start asks for a capture, the next opaque pass takes it, acts add pending
// time and the update smears once; without an act step nothing is drawn.
TEST_F(WorldRendering, BackdropCapturesSmearsAndStops)
{
  bringUp(true);
  TestLevelSpec spec;
  spec.gameParamsPostfx = "";
  startLevel(spec);
  nameSurfaces();
  start_motion_background(1, 0, 0.5f, 0.25f);
  EXPECT_TRUE(motion_background->captureRequested);
  EXPECT_FALSE(motion_background->standing);
  // The frame's opaque pass takes the capture, clears the request and marks the backdrop as
  // standing.
  frame();
  EXPECT_FALSE(motion_background->captureRequested);
  EXPECT_TRUE(motion_background->standing);

  router->log.clear();
  router->recording = true;
  motion_background_update();
  motion_background_update();
  router->recording = false;
  EXPECT_TRUE(router->log.empty()) << "no act step: the picture stands";

  game_main_scene.act();
  game_main_scene.act();
  // Each act adds act_dt to the pending time.
  EXPECT_FLOAT_EQ(motion_background->pendingTime, 2 * act_dt);
  ASSERT_TRUE(beginscene());
  router->recording = true;
  motion_background_update();
  router->recording = false;
  EXPECT_TRUE(endscene());
  // One update draws a single pass and uses up all the pending time.
  EXPECT_EQ(router->log.size(), 1u);
  EXPECT_EQ(motion_background->pendingTime, 0.f);
  Color4 tm;
  ASSERT_TRUE(motion_background->blur.getMat()->getColor4Variable(motion_background->texTmVars[7], tm));
  // 7.5 × 0.5 × 0.02 / 8 + 0.25 × 0.02 = 0.009375 + 0.005 = 0.014375. The vertical part stays 0.
  EXPECT_NEAR(tm.b, 7.5f * 0.5f * 0.02f / 8 + 0.25f * 0.02f, 1e-6f);
  EXPECT_EQ(tm.a, 0.f);

  stop_motion_background();
  EXPECT_FALSE(motion_background_standing());
  // After stop, act no longer adds pending time.
  game_main_scene.act();
  EXPECT_EQ(motion_background->pendingTime, 0.f);
}

// The script side: the two functions in the root table.
TEST(MotionBackgroundScriptApi, Functions)
{
  HSQUIRRELVM vm = sq_open(1024);
  sqstd_seterrorhandlers(vm);
  bind_motion_background_script_api(vm);
  // Compiles the text into a closure and calls it with the root table as this. It pops the closure
  // and the first root table so the stack stays balanced, and it returns false on a compile or
  // call error.
  auto run = [&](const char *text) {
    sq_pushroottable(vm);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, text, SQInteger(strlen(text)), "test", SQTrue));
    if (ok)
    {
      sq_pushroottable(vm);
      ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
      sq_pop(vm, 1);
    }
    sq_pop(vm, 1);
    return ok;
  };
  game_pause_phase = 0;
  // With no level, the calls succeed and do nothing.
  EXPECT_TRUE(run("start_motion_background(1, 0.5, 2, 3); stop_motion_background();")) << "no level: nothing";
  // A string where a number belongs, a missing argument and an extra one each make the call fail.
  EXPECT_FALSE(run("start_motion_background(1, \"x\", 2, 3)"));
  EXPECT_FALSE(run("start_motion_background(1, 2, 3)"));
  EXPECT_FALSE(run("stop_motion_background(1)"));
  sq_close(vm);
}
} // namespace

namespace
{
using WorldRenderingFatal = GameRenderFixture;

TEST_F(WorldRenderingFatal, MissingVariablesAndShadersStopTheProgram)
{
  bringUp();
  TestLevelSpec spec;
  ASSERT_TRUE(write_test_level(folder.dir, spec));
  // The dump holds only the level classes, so creating the renderer stops on the first missing
  // global, scene_tex.
  EXPECT_DEATH(
    {
      release_dump_shaders();
      release_shader_dump();
      // A dump without the post passes' globals and classes: the level classes alone.
      std::vector<uint8_t> bytes;
      std::string err;
      if (load_game_shader_dump(bytes, err, {"level_alpha.shd", "level_lightmap.shd"}))
        create_level_world_renderer();
    },
    fatal_report_starts("Shader variable 'scene_tex' not found."));
  // A colour curve whose shader names an unknown class stops when its material is created.
  EXPECT_DEATH(
    {
      DataBlock blk;
      const char text[] = "enabled:b=yes; shader:t=\"no_such_pass\"";
      blk.loadFromText(text, int(sizeof(text) - 1));
      ColorCurveFx fx(blk);
    },
    fatal_report_starts("can't create ShaderMaterial for 'no_such_pass'"));
}
} // namespace
