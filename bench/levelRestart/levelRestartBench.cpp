// Loading the generated level through the level restarter (the restart request, the loading screen
// acted and drawn on the main thread while the job loads on its worker, the hand-over to the main
// scene with its two warm-up frames) against the same unload and load run directly on one thread.
// Rounds alternate between the two, wall clock (the work is on another thread); the ratio of the
// medians against 1.2. A second figure leaves the warm-up frames' draws out.
#include "../common/alternated.h"
#include "../common/gameDriverBringUp.h"
#include <game/gameShaderDump.h>
#include <gameLevelLoad.h>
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

namespace
{
std::vector<uint8_t> dump;

bool set_up()
{
  // the loading screen at a small size; the start scene the restart request loads
  if (!benchdriver::bring_up_game_driver("OstrelLevelRestartBench", "level restart", dump, "640x360",
        "game_start{ scene:t=\"testlevel\"; }"))
    return false;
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

// Packs load only while loading is allowed: the restarter's job allows it for its load, and so does
// the reference.
void reference()
{
  enable_game_resource_loading(true);
  level_restarter.reloadLevel();
  enable_game_resource_loading(false);
}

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
