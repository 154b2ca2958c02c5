// Water, rain and mist. The generated level's frame at 1280 x 720 with the water loaded, the rain
// on and a named mist: the mist texture, the wave, caustic and refraction maps, the surface and the
// rain timed through the game against the very same device calls recorded from one frame and
// issued again by a plain loop (rounds alternate; each stage ends with glFinish so that llvmpipe's
// rasterising counts where it was caused).
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../common/gameDriverBringUp.h"
#include "../common/recordingDevice.h"
#include "../common/stageRounds.h"
#include <game/gameShaderDump.h>
#include <gameLevelLoad.h>
#include <mistFx.h>
#include <waterFx.h>
#include <3d/ost_texCreators.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <testLevelWriter.h>
#include <workCycle/ost_mainWindow.h>
#include <benchmark/benchmark.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <mainScene.h>

namespace
{
// The frame's stages in frame order; six of them are timed.
enum Stage
{
  BEFORE,
  MIST,
  AFTER_MIST,
  WAVES,
  CAUSTICS,
  REFRACTION,
  AFTER_MAPS,
  BACKGROUND,
  SURFACE,
  OPAQUE_PASS,
  TRANSPARENT,
  RAIN,
  AFTER,
  STAGE_COUNT
};
const int TIMED[6] = {MIST, WAVES, CAUSTICS, REFRACTION, SURFACE, RAIN};
const char *const STAGE_NAMES[6] = {"mist", "waves", "caustics", "refraction", "surface", "rain"};

RecordingDevice *recorder = nullptr;
PFNGLFINISHPROC gl_finish = nullptr;
std::vector<uint8_t> dump;
double stage_start = 0;
double *stage_times = nullptr;

double now_ms() { return stage_now_ms(); }

// Ends the stage in progress (glFinish, its time) and starts the next.
void enter_stage(int stage)
{
  gl_finish();
  double t = now_ms();
  if (stage_times)
    stage_times[recorder->pass] += t - stage_start;
  recorder->pass = stage;
  stage_start = t;
}

void water_stage(int s)
{
  static const int TO[8] = {WAVES, CAUSTICS, REFRACTION, AFTER_MAPS, SURFACE, OPAQUE_PASS, RAIN, AFTER};
  enter_stage(TO[s]);
}

void mist_stage(int s) { enter_stage(s == 0 ? MIST : AFTER_MIST); }

bool set_up_frame()
{
  drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
    return recorder = new RecordingDevice(d, STAGE_COUNT);
  };
  if (!benchdriver::bring_up_game_driver("OstrelWaterBench", "water", dump))
    return false;
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  register_texture_gameres_factory();
  register_common_fx_factories();
  FxInterface::init();
  char tmpl[] = "/tmp/waterBenchXXXXXX";
  TestLevelSpec spec;
  spec.withWater = true;
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0 || !write_test_level(".", spec))
    return false;
  add_base_path("");
  load_game_res_pack("res/level.grp");
  current_scene_path = "levels/testlevel.bin";
  load_level(current_scene_path.str());
  run_level_script();
  level_after_script();
  if (!water_fx.surfaceMesh || water_fx.dropletsTexture == BAD_TEXTUREID || !mist_fx.fx)
    return false;
  water_fx_stage_hook = water_stage;
  mist_fx_stage_hook = mist_stage;
  game_main_scene.lookAt(Point3(-3, 3, -2), Point3(-2, 0.25f, 8));
  return gl_finish && recorder;
}

// One frame through the main scene; the times of the timed stages into t.
void subject_frame(double t[6])
{
  double all[STAGE_COUNT] = {};
  stage_times = all;
  recorder->pass = BEFORE;
  stage_start = now_ms();
  game_main_scene.beforeDraw(0, 0.01f); // the mist and the maps enter themselves
  beginscene();
  enter_stage(BACKGROUND);
  game_main_scene.backgroundPass();
  enter_stage(OPAQUE_PASS);
  game_main_scene.opaquePass(); // the surface enters itself
  enter_stage(TRANSPARENT);
  game_main_scene.transparentPass(); // and the rain
  enter_stage(AFTER);
  endscene();
  present_frame(true);
  stage_times = nullptr;
  for (int i = 0; i < 6; i++)
    t[i] = all[TIMED[i]];
}

void finish_gl() { gl_finish(); }

// The recorded calls of every stage issued straight to the device, in frame order.
void loop_frame(double t[6]) { replay_recorded_stages(*recorder, TIMED, 6, finish_gl, t); }

void BM_WaterFrameVsRecordedLoop(benchmark::State &state)
{
  static bool ready = false;
  if (!ready)
  {
    ready = set_up_frame();
    if (!ready)
    {
      state.SkipWithError("driver, shaders or level did not come up");
      return;
    }
    warm_up_and_record(*recorder, subject_frame, 6);
  }
  run_stage_rounds(state, STAGE_NAMES, 6, int(state.range(0)), 1.2, subject_frame, loop_frame);
}
BENCHMARK(BM_WaterFrameVsRecordedLoop)->Arg(30)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
