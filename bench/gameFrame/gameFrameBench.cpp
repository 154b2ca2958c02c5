// The generated level's frame at 1280 x 720 (its FlowPs grown to 10 000 particles, with fog and a sky), timed per
// pass (background, opaque, transparent, the water maps' reflection, present) through the game's main scene, against the very same device calls recorded from one
// of its frames and issued again by a plain loop. Rounds alternate between the two; each pass
// ends with glFinish so that llvmpipe's rasterising counts in the pass that caused it. Counters:
// the median milliseconds per pass of each side and their ratio (subject / loop), printed against
// the limit of 1.2 per pass.
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../common/benchLength.h"
#include "../common/gameDriverBringUp.h"
#include "../common/recordingDevice.h"
#include "../common/stageRounds.h"
#include <game/gameShaderDump.h>
#include <gameLevelLoad.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <scene/ost_levelEffects.h>
#include <shaders/ost_fxInterface.h>
#include <mirokPostFx.h>
#include <postfx.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_texCreators.h>
#include <testLevelWriter.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <benchmark/benchmark.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>
#include <mainScene.h>

namespace
{
enum Pass
{
  BACKGROUND,
  OPAQUE,
  TRANSPARENT,
  REFLECTION,
  PRESENT,
  PASS_COUNT
};
const double PASS_LIMIT = 1.2; // each pass against its recorded loop
const char *const PASS_NAMES[PASS_COUNT] = {"background", "opaque", "transparent", "reflection", "present"};

// The world renderer's frame with the three simple-chain stages on: the world into the scene
// target, the motion blur in place, the colour curve into the back buffer, the old TV's copy and
// pass, the present. Their recordings follow the main scene's.
enum PostPass
{
  POST_WORLD,
  POST_MOTION_BLUR,
  POST_COLOR_CURVE,
  POST_OLD_TV,
  POST_PRESENT,
  POST_PASS_COUNT
};
const char *const POST_PASS_NAMES[POST_PASS_COUNT] = {"world", "motion_blur", "color_curve", "old_tv", "present"};
// The HDR effect's "fake" frame: the world, then its passes (MirokPass order), then the present.
enum HdrPass
{
  HDR_WORLD,
  HDR_FIRST_EFFECT_PASS,
  HDR_PRESENT = HDR_FIRST_EFFECT_PASS + MIROK_PASS_END,
  HDR_PASS_COUNT
};
const char *const HDR_PASS_NAMES[HDR_PASS_COUNT] = {"world", "after_glow", "blend", "motion_blur", "low_copy", "glow",
  "star", "shafts", "prev_copy", "combine", "adaptation", "present"};
const int FIRST_HDR_RECORDING = int(PASS_COUNT) + int(POST_PASS_COUNT);
const int RECORDED_PASSES = FIRST_HDR_RECORDING + int(HDR_PASS_COUNT);



RecordingDevice *recorder = nullptr;
PFNGLFINISHPROC gl_finish = nullptr;
bool ready = false;
std::vector<uint8_t> dump;


// The level with its FlowPs grown to 10 000 small additive particles in a ball of 3 m.
TestLevelSpec frame_level_spec()
{
  TestLevelSpec spec;
  spec.flowPsCount = 10000;
  spec.flowPsSpread = 3;
  spec.flowPsSize = 0.05f;
  spec.flowPsPos[0] = 0;
  spec.flowPsPos[1] = 2;
  spec.flowPsPos[2] = 4;
  spec.fog = true;
  spec.withSky = true;
  return spec;
}
// The effect classes, textures and the effect renderer, then the level's pack.
void load_frame_level_effects()
{
  register_texture_gameres_factory();
  register_common_fx_factories();
  FxInterface::init();
  load_game_res_pack("res/level.grp");
}

bool set_up()
{
  drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * { return recorder = new RecordingDevice(d, RECORDED_PASSES); };
  if (!benchdriver::bring_up_game_driver("OstrelGameFrameBench", "game frame", dump))
    return false;
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");

  char tmpl[] = "/tmp/gameFrameBenchXXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0 || !write_test_level(".", frame_level_spec()))
    return false;
  add_base_path("");
  load_frame_level_effects();
  current_scene_path = "levels/testlevel.bin";
  load_level(current_scene_path.str());
  update_level_effects(0.01f); // the effects' particles: one burst
  game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
  return gl_finish && recorder;
}

double now_ms()
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void present()
{
  endscene();
  present_frame(true);
}

// One frame through the main scene; the milliseconds of each pass into t.
void subject_frame(double t[PASS_COUNT])
{
  game_main_scene.beforeDraw(0, 0);
  beginscene();
  void (*passes[PRESENT])() = {[] { game_main_scene.backgroundPass(); }, [] { game_main_scene.opaquePass(); },
    [] { game_main_scene.transparentPass(); }, render_scene_for_world_renderer};
  for (int p = 0; p < PRESENT; p++)
  {
    recorder->pass = p;
    double t0 = now_ms();
    passes[p]();
    gl_finish();
    t[p] = now_ms() - t0;
  }
  recorder->pass = PRESENT;
  double t0 = now_ms();
  present();
  gl_finish();
  t[PRESENT] = now_ms() - t0;
}

// The recorded calls of each pass issued straight to the device.
void loop_frame(double t[PASS_COUNT])
{
  beginscene();
  for (int p = 0; p < PRESENT; p++)
  {
    double t0 = now_ms();
    for (const Op &op : recorder->ops[p])
      op(recorder->real);
    gl_finish();
    t[p] = now_ms() - t0;
  }
  // The driver presents only a back buffer drawn through it: the loop presents on the device.
  double t0 = now_ms();
  endscene();
  recorder->real->Present(nullptr, nullptr, nullptr, nullptr);
  gl_finish();
  t[PRESENT] = now_ms() - t0;
}

void BM_GameFrameVsRecordedLoop(benchmark::State &state)
{
  if (!ready)
  {
    ready = set_up();
    if (!ready)
    {
      state.SkipWithError("driver, shaders or level did not come up");
      return;
    }
    double t[PASS_COUNT];
    for (int i = 0; i < 3; i++)
      subject_frame(t); // warm-up: shaders translated, textures and buffers uploaded
    recorder->recording = true;
    subject_frame(t);
    recorder->recording = false;
  }
  run_stage_rounds(state, PASS_NAMES, PASS_COUNT, int(state.range(0)), PASS_LIMIT, subject_frame, loop_frame);
  int calls = 0;
  for (int p = 0; p < PASS_COUNT; p++)
    calls += int(recorder->ops[p].size());
  state.counters["recorded_calls"] = calls;
}

DataBlock post_params;
void ensure_texture_system()
{
  static bool started = false;
  if (!started)
    init_texture_system();
  started = true;
}
const DataBlock *bench_post_params() { return &post_params; }

// The world renderer over the loaded level, with the motion blur, the colour curve and the old
// TV (film look) on.
bool set_up_post()
{
  const char text[] = "motionBlur{ enabled:b=yes; blur_mask:t=\"tex/blurmask.dds\"; }\n"
                      "postfx{ enabled:b=yes; }\noldTv{ enabled:b=yes; filmScale:r=1; }\n";
  if (!post_params.loadFromText(text, int(sizeof(text) - 1)))
    return false;
  game_params_block_getter = bench_post_params;
  ensure_texture_system();
  create_level_world_renderer();
  return world_renderer && postfx && postfx->motionBlur && postfx->motionBlur->isInitialised() && postfx->colorCurve &&
         postfx->oldTv && postfx->oldTv->isActive();
}

// One frame as the world renderer routes it with the three stages on; the milliseconds of each
// pass into t.
void post_subject_frame(double t[POST_PASS_COUNT])
{
  game_main_scene.beforeDraw(16666, 0);
  beginscene();
  WorldRenderer &wr = *world_renderer;
  auto timed = [&](int pass, auto fn) {
    recorder->pass = PASS_COUNT + pass;
    double t0 = now_ms();
    fn();
    gl_finish();
    t[pass] = now_ms() - t0;
  };
  timed(POST_WORLD, [&] {
    set_render_target(wr.targetTex, 0, true);
    wr.callbacks->renderOpaque();
    wr.callbacks->renderPostOpaque();
    wr.callbacks->renderTransparent();
  });
  timed(POST_MOTION_BLUR, [&] { postfx->motionBlur->render(wr.targetTex, wr.targetTexId, wr.targetTex); });
  timed(POST_COLOR_CURVE, [&] { postfx->colorCurve->render(nullptr, wr.targetTex, wr.targetTexId); });
  timed(POST_OLD_TV, [&] {
    postfx->ensureTempTarget();
    stretch_rect(nullptr, postfx->tempTex);
    postfx->oldTv->render(postfx->tempTex, postfx->tempTexId, nullptr);
  });
  timed(POST_PRESENT, [] {
    set_backbuffer_target();
    present();
  });
}

// The recorded calls of the passes from first_recording on issued straight to the device, each
// pass timed into t; the last of the count passes is the present.
void loop_recorded_frame(int first_recording, int count, double *t)
{
  beginscene();
  for (int p = 0; p + 1 < count; p++)
  {
    double t0 = now_ms();
    for (const Op &op : recorder->ops[first_recording + p])
      op(recorder->real);
    gl_finish();
    t[p] = now_ms() - t0;
  }
  double t0 = now_ms();
  endscene();
  recorder->real->Present(nullptr, nullptr, nullptr, nullptr);
  gl_finish();
  t[count - 1] = now_ms() - t0;
}

void post_loop_frame(double t[POST_PASS_COUNT]) { loop_recorded_frame(PASS_COUNT, POST_PASS_COUNT, t); }

// Rounds of subject and loop frames in alternated order; counters per pass: each side's median
// milliseconds and their ratio, and the same of the whole frame.
void run_pass_rounds(benchmark::State &state, int count, const char *const *names, void (*subject)(double *),
  void (*loop)(double *))
{
  const int rounds = int(state.range(0));
  std::vector<std::vector<double>> subj(count), loops(count);
  std::vector<double> subjTotal, loopTotal;
  std::vector<double> a(count), b(count);
  for (auto _ : state)
    for (int r = 0; r < rounds; r++)
    {
      if (r & 1)
        loop(b.data()), subject(a.data());
      else
        subject(a.data()), loop(b.data());
      double ta = 0, tb = 0;
      for (int p = 0; p < count; p++)
      {
        subj[p].push_back(a[p]);
        loops[p].push_back(b[p]);
        ta += a[p];
        tb += b[p];
      }
      subjTotal.push_back(ta);
      loopTotal.push_back(tb);
    }
  for (int p = 0; p < count; p++)
  {
    double sm = stage_median(subj[p]), lm = stage_median(loops[p]);
    state.counters[std::string(names[p]) + "_ms"] = sm;
    state.counters[std::string(names[p]) + "_loop_ms"] = lm;
    state.counters[std::string(names[p]) + "_ratio"] = lm > 0 ? sm / lm : 0;
    print_stage_ratio(names[p], sm, lm, PASS_LIMIT);
  }
  double sm = stage_median(subjTotal), lm = stage_median(loopTotal);
  print_stage_ratio("total", sm, lm, 0);
  state.counters["total_ms"] = sm;
  state.counters["total_loop_ms"] = lm;
  state.counters["total_ratio"] = lm > 0 ? sm / lm : 0;
  state.counters["total_of_16.7ms"] = sm / 16.667;
}

void BM_PostfxFrameVsRecordedLoop(benchmark::State &state)
{
  static bool post_ready = false;
  if (!post_ready)
  {
    if (!ready)
      ready = set_up();
    post_ready = ready && set_up_post();
    if (!post_ready)
    {
      state.SkipWithError("driver, shaders, level or post effects did not come up");
      return;
    }
    double t[POST_PASS_COUNT];
    for (int i = 0; i < 3; i++)
      post_subject_frame(t);
    recorder->recording = true;
    post_subject_frame(t);
    recorder->recording = false;
  }
  run_pass_rounds(state, POST_PASS_COUNT, POST_PASS_NAMES, post_subject_frame, post_loop_frame);
}

// The world renderer with the HDR effect in "fake" mode and every pass on: after-glow, the
// previous-frame blend, the camera motion blur, better glow, two star rays, the light shafts
// (the sun ahead of the camera) and the adaptation.
bool set_up_hdr()
{
  const char text[] = "MirokPostFx{ use:b=yes; afterGlowFadeSpeed:r=10; useBetterGlow:b=yes; sunZenith:r=20;"
                      " sunAzimuth:r=0; starGlow{ numRays:i=2; } }\nhdr{ useAdaptation:b=yes; }\n";
  if (!post_params.loadFromText(text, int(sizeof(text) - 1)))
    return false;
  game_params_block_getter = bench_post_params;
  const_cast<DataBlock *>(benchdriver::bench_settings())->addBlock("graphics")->setStr("useHdr", "fake");
  create_level_world_renderer();
  return world_renderer && mirok_postfx && !mirok_postfx->simpleMode && mirok_postfx->useAdaptation &&
         mirok_postfx->rays.size() == 2;
}

double hdr_times[HDR_PASS_COUNT], hdr_mark = 0;
int hdr_current = HDR_WORLD;

// Closes the pass in progress (its rasterising included) and opens the next.
void hdr_next_pass(int next)
{
  gl_finish();
  double t = now_ms();
  hdr_times[hdr_current] += t - hdr_mark;
  hdr_mark = t;
  hdr_current = next;
  recorder->pass = FIRST_HDR_RECORDING + next;
}

void hdr_subject_frame(double t[HDR_PASS_COUNT])
{
  game_main_scene.beforeDraw(16666, 0);
  MirokPostFx *fx = mirok_postfx;
  fx->frameFactor = 1;
  fx->motionAmount = 0.5f;
  fx->motionVelocity = Point3(0.01f, 0.01f, 0.05f);
  beginscene();
  WorldRenderer &wr = *world_renderer;
  std::fill(hdr_times, hdr_times + HDR_PASS_COUNT, 0.0);
  hdr_current = HDR_WORLD;
  recorder->pass = FIRST_HDR_RECORDING + HDR_WORLD;
  hdr_mark = now_ms();
  set_render_target(wr.targetTex, 0, true);
  wr.callbacks->renderOpaque();
  wr.callbacks->renderPostOpaque();
  wr.callbacks->renderTransparent();
  mirok_pass_hook = [](int pass) { hdr_next_pass(HDR_FIRST_EFFECT_PASS + pass); };
  hdr_next_pass(HDR_FIRST_EFFECT_PASS); // the effect's own set-up counts with its first pass
  fx->render(wr.targetTex, wr.targetTexId);
  mirok_pass_hook = nullptr;
  set_backbuffer_target();
  present();
  hdr_next_pass(HDR_PRESENT);
  std::copy(hdr_times, hdr_times + HDR_PASS_COUNT, t);
}

void hdr_loop_frame(double t[HDR_PASS_COUNT]) { loop_recorded_frame(FIRST_HDR_RECORDING, HDR_PASS_COUNT, t); }

// Each pass of the HDR frame against its recorded calls; the frame against the 16.7 ms period.
void BM_HdrFrameVsRecordedLoop(benchmark::State &state)
{
  static bool hdr_ready = false;
  if (!hdr_ready)
  {
    if (!ready)
      ready = set_up();
    if (ready)
      ensure_texture_system();
    hdr_ready = ready && set_up_hdr();
    if (!hdr_ready)
    {
      state.SkipWithError("driver, shaders, level or the HDR effect did not come up");
      return;
    }
    double t[HDR_PASS_COUNT];
    for (int i = 0; i < 3; i++)
      hdr_subject_frame(t);
    for (int p = FIRST_HDR_RECORDING; p < RECORDED_PASSES; p++)
      recorder->ops[p].clear();
    recorder->recording = true;
    hdr_subject_frame(t);
    recorder->recording = false;
  }
  run_pass_rounds(state, HDR_PASS_COUNT, HDR_PASS_NAMES, hdr_subject_frame, hdr_loop_frame);
}
} // namespace

// One round of each frame by default, three with --long; every line is printed as it comes.
int main(int argc, char **argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int repetitions = bench_long_form(argc, argv) ? 3 : 1;
  benchmark::RegisterBenchmark("BM_GameFrameVsRecordedLoop", BM_GameFrameVsRecordedLoop)
    ->Arg(40)
    ->Iterations(1)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_PostfxFrameVsRecordedLoop", BM_PostfxFrameVsRecordedLoop)
    ->Arg(30)
    ->Iterations(1)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_HdrFrameVsRecordedLoop", BM_HdrFrameVsRecordedLoop)
    ->Arg(30)
    ->Iterations(1)
    ->Repetitions(repetitions)
    ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
