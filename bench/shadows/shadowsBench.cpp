// Shadows and omni lights. The generated level's frame at 1280 x 720 with a box caster, a blob and
// four omni lights: the blob map, each depth split and the opaque pass timed through the game
// against the very same device calls recorded from one frame and issued again by a plain loop
// (rounds alternate; each stage ends with glFinish so that llvmpipe's rasterising counts where it
// was caused). And shadow_fit_compute over 500 casters against a plain loop of the same frustum
// tests and box unions.
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../common/alternated.h"
#include "../common/recordingDevice.h"
#include "../common/stageRounds.h"
#include <game/gameShaderDump.h>
#include <dynLights.h>
#include <gameLevelLoad.h>
#include <gameSettings.h>
#include <shadows.h>
#include <3d/ost_texCreators.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_frustum.h>
#include <scene/ost_binaryDumpScene.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderMesh.h>
#include <shaders/ost_shaderVars.h>
#include <testLevelWriter.h>
#include <workCycle/ost_mainWindow.h>
#include <benchmark/benchmark.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <float.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>
#include <mainScene.h>

namespace
{
// Casters around a camera at the origin looking along +z.
struct FitScene
{
  std::vector<ShadowRecord> recs;
  BBox3 box;
  ShadowFitContext ctx;
  FitScene()
  {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> xz(-30, 30), y(0, 3);
    for (int i = 0; i < 500; i++)
    {
      Point3 c(xz(rng), y(rng), xz(rng));
      ShadowRecord r{};
      r.box.lim[0] = Point3(c.x - 0.5f, c.y - 1, c.z - 0.5f);
      r.box.lim[1] = Point3(c.x + 0.5f, c.y + 1, c.z + 0.5f);
      r.centre = c;
      r.radius = 1.2f;
      r.flags = SHADOW_CASTS | SHADOW_RECEIVES;
      recs.push_back(r);
    }
    box.lim[0] = Point3(-25, -2, -25);
    box.lim[1] = Point3(25, 1, 25);
    const float q = 25.f / 24.5f;
    ctx.projTm = {{{1.2f, 0, 0, 0}, {0, 1.6f, 0, 0}, {0, 0, q, 1}, {0, 0, -0.5f * q, 0}}};
    ctx.lightDir = Point3(0.3f, 0.9f, 0.3f);
    ctx.mode = 2;
  }
};

void widen_box(BBox3 &b, const BBox3 &o)
{
  for (int i = 0; i < 3; i++)
  {
    b.lim[0][i] = std::min(b.lim[0][i], o.lim[0][i]);
    b.lim[1][i] = std::max(b.lim[1][i], o.lim[1][i]);
  }
}

void BM_ShadowFitVsPlainLoop(benchmark::State &state)
{
  FitScene s;
  TMatrix4 out;
  volatile float sink = 0;
  for (auto _ : state)
  {
    bool ok = report_alternated("shadow_fit_compute, 500 casters / plain tests and unions", 5, 300, 1.5,
      [&] {
        shadow_fit_compute(s.box, s.recs.data(), int(s.recs.size()), s.ctx, out);
        sink = sink + out.m[0][0];
      },
      [&] {
        // The same frustum, box tests, swept spheres and unions, without the fit around them.
        TMatrix4 vp;
        matrix44_mul(s.ctx.viewTm, s.ctx.projTm, vp);
        Frustum f(vp);
        BBox3 c, r = s.box;
        c.lim[0] = Point3(FLT_MAX, FLT_MAX, FLT_MAX);
        c.lim[1] = Point3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        const Point3 sweep(-s.ctx.lightDir.x, -s.ctx.lightDir.y, -s.ctx.lightDir.z);
        int n = 0;
        for (const ShadowRecord &rec : s.recs)
        {
          bool seen = f.testBox(rec.box.lim[0], rec.box.lim[1]) != Frustum::OUTSIDE;
          if (seen || sweep_sphere_hits_frustum(sweep, rec.centre, f, rec.radius))
          {
            widen_box(c, rec.box);
            n++;
          }
          if (seen)
            widen_box(r, rec.box);
        }
        sink = sink + c.lim[0].x + r.lim[1].y + float(n);
      });
    if (!ok)
      state.SkipWithError("over the limit");
  }
}
BENCHMARK(BM_ShadowFitVsPlainLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// The frame's stages in frame order; four of them are timed.
enum Stage
{
  BEFORE_SHADOWS,
  BLOB_MAP,
  SPLIT0,
  SPLIT1,
  AFTER_SHADOWS,
  BACKGROUND,
  OPAQUE_PASS,
  TRANSPARENT,
  STAGE_COUNT
};
const int TIMED[4] = {BLOB_MAP, SPLIT0, SPLIT1, OPAQUE_PASS};
const char *const STAGE_NAMES[4] = {"blob_map", "split0", "split1", "opaque"};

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

// shadows_render's stages: 0 blob map, 1 and 2 the splits, 3 the end of the depth map.
void enter_shadow_stage(int stage) { enter_stage(stage < 3 ? BLOB_MAP + stage : AFTER_SHADOWS); }

class BenchMeshCaster final : public ShadowRenderObject
{
public:
  ShaderMesh *mesh = nullptr;
  BBox3 box;
  void renderShadow() override { mesh->render(); }
} box_casters[2];

void add_bench_casters()
{
  for (BenchMeshCaster &k : box_casters)
  {
    const BBox3 &b = k.box;
    Point3 c((b.lim[0].x + b.lim[1].x) / 2, (b.lim[0].y + b.lim[1].y) / 2, (b.lim[0].z + b.lim[1].z) / 2);
    shadows_add_caster(c, 2.7f, b, 0, &k);
  }
  shadows_add_sphere(Point3(1, 0, 5), 0.5f, 0, 0.6f);
}

const DataBlock *frame_settings()
{
  static DataBlock *s = nullptr;
  if (!s)
  {
    s = new DataBlock;
    const char text[] = "video{ resolution:t=\"1280x720\"; } directx{ novsync:b=yes; }";
    s->loadFromText(text, int(sizeof(text) - 1));
  }
  return s;
}

bool set_up_frame()
{
  settings_block_getter = frame_settings;
  windowed = false;
  drv_adapter_select_sleep_msec = 0;
  drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
    return recorder = new RecordingDevice(d, STAGE_COUNT);
  };
  HWND hwnd = nullptr;
  if (!init_driver() ||
      !init_driver_window(nullptr, "OstrelShadowsBench", SW_SHOW, &hwnd, nullptr, "shadows", nullptr, nullptr))
    return false;
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  std::string err;
  if (!load_game_shader_dump(dump, err, {}, "ps30"))
    return false;
  shader_model_index = 7;
  shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
  shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
  init_instancing(16);
  char tmpl[] = "/tmp/shadowsBenchXXXXXX";
  TestLevelSpec spec;
  spec.withFlowPs = false;
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0 || !write_test_level(".", spec))
    return false;
  add_base_path("");
  current_scene_path = "levels/testlevel.bin";
  load_level(current_scene_path.str());
  if (level_chunk_handler.scenes.size() < 1)
    return false;
  BinaryDumpScene &scene = *level_chunk_handler.scenes[0];
  scene.sunDir = Point3(0.6f, 0.8f, 0);
  // The level's two boxes cast: box A in both splits, box B in the second.
  for (int i = 0; i < scene.objectCount; i++)
    for (int k = 0; k < 2; k++)
      if (fabsf(scene.objects[i].box.lim[0].x - (k ? 1.5f : -4.f)) < 0.01f && scene.objects[i].lodCount > 0)
      {
        box_casters[k].mesh = scene.objects[i].lods[0].mesh;
        box_casters[k].box = scene.objects[i].box;
      }
  if (!box_casters[0].mesh || !box_casters[1].mesh)
    return false;
  shadows_init();
  game_graphics.shadows = true; // as the settings ask for the depth shadows
  dyn_lights_init();
  const Point3 at[4] = {Point3(-5, 1, 3), Point3(5, 1, 4), Point3(0, 1, 10), Point3(-2, 2, 12)};
  for (const Point3 &p : at)
    dyn_lights_add(Color3(0.5f, 0.4f, 0.3f), p, 1);
  shadow_caster_hooks.push_back(add_bench_casters);
  shadows_stage_hook = enter_shadow_stage;
  game_main_scene.lookAt(Point3(-3, 3, 2), Point3(0, 0.5f, 12));
  return gl_finish && recorder;
}

// One frame through the main scene; the times of the timed stages into t.
void subject_frame(double t[4])
{
  double all[STAGE_COUNT] = {};
  stage_times = all;
  recorder->pass = BEFORE_SHADOWS;
  stage_start = now_ms();
  game_main_scene.beforeDraw(0, 0); // the shadow stages enter themselves
  beginscene();
  enter_stage(BACKGROUND);
  game_main_scene.backgroundPass();
  enter_stage(OPAQUE_PASS);
  game_main_scene.opaquePass();
  enter_stage(TRANSPARENT);
  game_main_scene.transparentPass();
  enter_stage(TRANSPARENT);
  endscene();
  present_frame(true);
  stage_times = nullptr;
  for (int i = 0; i < 4; i++)
    t[i] = all[TIMED[i]];
}

void finish_gl() { gl_finish(); }

// The recorded calls of every stage issued straight to the device, in frame order.
void loop_frame(double t[4]) { replay_recorded_stages(*recorder, TIMED, 4, finish_gl, t); }

void BM_ShadowedFrameVsRecordedLoop(benchmark::State &state)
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
    warm_up_and_record(*recorder, subject_frame, 4);
  }
  run_stage_rounds(state, STAGE_NAMES, 4, int(state.range(0)), 1.2, subject_frame, loop_frame);
}
BENCHMARK(BM_ShadowedFrameVsRecordedLoop)->Arg(30)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
