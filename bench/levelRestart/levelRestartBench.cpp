// Loading the generated level through the level restarter (the restart request, the loading screen
// acted and drawn on the main thread while the job loads on its worker, the hand-over to the main
// scene with its two warm-up frames) against the same unload and load run directly on one thread.
// Rounds alternate between the two, wall clock (the work is on another thread); the ratio of the
// medians against 1.2. A second figure leaves the warm-up frames' draws out.
#include "../common/alternated.h"
#include <game/gameShaderDump.h>
#include <levelStub.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_texCreators.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <startup/ost_startup.h>
#include <testLevelWriter.h>
#include <workCycle/ost_mainWindow.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

extern int drv_adapter_select_sleep_msec;

namespace
{
std::vector<uint8_t> dump;

const DataBlock *bench_settings()
{
  static DataBlock *s = nullptr;
  if (!s)
  {
    s = new DataBlock;
    const char text[] = "video{ resolution:t=\"640x360\"; } directx{ novsync:b=yes; } game_start{ scene:t=\"testlevel\"; }";
    s->loadFromText(text, int(sizeof(text) - 1));
  }
  return s;
}

bool set_up()
{
  settings_block_getter = bench_settings;
  windowed = false;
  drv_adapter_select_sleep_msec = 0;
  HWND hwnd = nullptr;
  if (!init_driver() ||
      !init_driver_window(nullptr, "OstrelLevelRestartBench", SW_SHOW, &hwnd, nullptr, "level restart", nullptr, nullptr))
    return false;
  std::string err;
  if (!load_game_shader_dump(dump, err))
    return false;
  shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
  shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
  init_instancing(16);
  register_texture_gameres_factory();
  register_common_fx_factories();
  FxInterface::init();
  char tmpl[] = "/tmp/levelRestartBenchXXXXXX";
  TestLevelSpec spec;
  spec.withLensFlare = true; // with its level script
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0 || !write_test_level(".", spec))
    return false;
  add_base_path("");
  load_game_res_pack("res/level.grp");
  return true;
}

// The main loop's part: the pending request taken, then the loading screen acted and drawn until
// the main scene is current.
void main_loop_until_loaded()
{
  uint32_t groups = reinit_request & STARTUP_ALL_GROUPS;
  reinit_request = 0;
  term_startup_modules(groups);
  init_startup_modules(groups);
  while (current_scene == &level_restarter)
  {
    current_scene->act();
    if (current_scene != &level_restarter)
      break;
    driver_lock();
    if (beginscene())
    {
      current_scene->draw();
      endscene();
    }
    driver_unlock();
  }
}

void subject()
{
  restart_with_scene(nullptr, nullptr);
  main_loop_until_loaded();
}

void reference() { level_restarter.reloadLevel(); }

// The game's services with the warm-up frames acted but not drawn: the hand-over without the two
// frames of the main scene (which on the software rasteriser cost more than the load itself).
class NoWarmUpDraws final : public GameLevelRestartServices
{
public:
  void warmUpFrame(EngineScene *next) override { next->act(); }
};
NoWarmUpDraws no_warm_up_draws;

void BM_RestartThroughTheRestarter(benchmark::State &state)
{
  for (auto _ : state)
    subject();
}
BENCHMARK(BM_RestartThroughTheRestarter)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ReloadOnOneThread(benchmark::State &state)
{
  for (auto _ : state)
    reference();
}
BENCHMARK(BM_ReloadOnOneThread)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  if (!set_up())
  {
    fprintf(stderr, "level restart bench: set-up failed\n");
    return 2;
  }
  start_game();
  init_startup_modules(STARTUP_ALL_GROUPS);
  main_loop_until_loaded();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated loads (5 runs of 9 rounds, wall clock):\n");
  fflush(stdout);
  bool ok = report_alternated("restart request to main scene / unload + load on one thread", 5, 9, 1.2, subject,
    reference, true);
  printf("the same without drawing the two warm-up frames (shown without a limit):\n");
  fflush(stdout);
  set_level_restart_services(&no_warm_up_draws);
  report_alternated("restart request to main scene, warm-up frames not drawn / one thread", 5, 9, 0, subject,
    reference, true);
  set_level_restart_services(&game_level_restart_services);
  stop_level_restarter();
  return ok ? 0 : 1;
}
