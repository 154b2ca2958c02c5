// varnok with injected input: the game starts as varnok does on the generated level, whose
// heroine's controller is swapped for one that records its input every act. SDL events are
// injected at fixed acts (W held, a mouse move, a virtual pad plugged in, then its left stick
// pushed forward) and the outcome is printed; the probe then closes the window.
#include <gameMain.h>
#include <gameHooks.h>
#include <gameLevelLoad.h>
#include <levelFlow.h>
#include <mainScene.h>
#include <coreModule.h>
#include <playerInputCtrl.h>
#include <sampleHero.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_resInstanceCache.h>
#include <input/ost_input.h>
#include <sdlwin/ost_sdlwin.h>
#include <startup/ost_startup.h>
#include <win32/ost_win32.h>
#include <workCycle/ost_mainWindow.h>
#include <SDL.h>
#include <math.h>
#include <stdio.h>
#include <vector>

namespace
{
// The acts of the script, counted by the recording controller's updates.
enum
{
  W_DOWN = 3,
  W_CHECK_FROM = 6,
  W_UP = 22,
  MOUSE_MOVE = 26,
  PAD_ATTACH = 32,
  PAD_PUSH = 45,
  LAST = 75,
};

struct Record
{
  int j1x, j1y;
  float turnX;
};

class RecordingHeroController final : public SamplePlayerController
{
public:
  std::vector<Record> acts;
  void update(float dt, int clock_ms) override;
};

SDL_Joystick *virtual_pad = nullptr;
bool finished = false;

void attach_virtual_pad()
{
  SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = "probe pad";
  int index = SDL_JoystickAttachVirtualEx(&d);
  virtual_pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!virtual_pad)
  {
    printf("varnok-input: no virtual pad (%s)\n", SDL_GetError());
    return;
  }
  sdlwin_fake_joystick_added(true);
}

void report(const std::vector<Record> &acts)
{
  int wActs = 0, wFull = 0;
  for (int i = W_CHECK_FROM; i < W_UP && i < int(acts.size()); i++, wActs++)
    if (acts[i].j1y == 1000 && acts[i].j1x == 0)
      wFull++;
  printf("varnok-input: W held: move z 1000 on %d of %d acts\n", wFull, wActs);
  int released = W_UP + 3 < int(acts.size()) ? acts[W_UP + 3].j1y : -1;
  printf("varnok-input: W released: move z %d\n", released);
  float turn = 0.f;
  int turning = 0;
  for (int i = MOUSE_MOVE; i < PAD_ATTACH && i < int(acts.size()); i++)
    if (acts[i].turnX != 0.f)
    {
      turning++;
      turn = acts[i].turnX;
    }
  printf("varnok-input: mouse -100: %d act(s) turning, turn x %s 100 / 1.3\n", turning,
    fabsf(turn - 100.f / 1.3f) < 1e-4f ? "is" : "is not");
  int padAct = -1;
  for (int i = PAD_ATTACH; i < int(acts.size()); i++)
    if (acts[i].j1y == 1000)
    {
      padAct = i;
      break;
    }
  int padFull = 0;
  for (int i = padAct; padAct >= 0 && i < int(acts.size()); i++)
    if (acts[i].j1y == 1000)
      padFull++;
  printf("varnok-input: pad left stick forward: %s\n",
    padAct < 0 ? "never moved" : padFull == int(acts.size()) - padAct ? "move z 1000 on every act" : "move z lost");
  fflush(stdout);
}

void RecordingHeroController::update(float dt, int clock_ms)
{
  const int n = int(acts.size());
  acts.push_back({input.j1x, input.j1y, input.turnX});
  if (n == W_DOWN)
    sdlwin_fake_key(SDL_SCANCODE_W, true, false);
  else if (n == W_UP)
    sdlwin_fake_key(SDL_SCANCODE_W, false, false);
  else if (n == MOUSE_MOVE)
    sdlwin_fake_mouse_motion(main_hwnd, 20, 20, -100, 0);
  else if (n == PAD_ATTACH)
    attach_virtual_pad();
  else if (n == PAD_PUSH && virtual_pad) // the first input makes the new pad the game's
    SDL_JoystickSetVirtualAxis(virtual_pad, SDL_CONTROLLER_AXIS_LEFTY, -32768); // full forward
  else if (n == LAST && !finished)
  {
    finished = true;
    report(acts);
    PostMessageW(main_hwnd, WM_CLOSE, 0, 0);
  }
  SamplePlayerController::update(dt, clock_ms);
}

// The heroine's controller becomes the recording one, with her camera.
void swap_hero_controller()
{
  GameEntity *hero = currentGameScene ? currentGameScene->getHero() : nullptr;
  PlayerController *old = player_controller_of(hero);
  if (!old)
  {
    printf("varnok-input: no hero\n");
    fflush(stdout);
    PostMessageW(main_hwnd, WM_CLOSE, 0, 0);
    return;
  }
  RecordingHeroController *rec = new RecordingHeroController;
  rec->camera = old->camera;
  rec->freeView = player_controls.tpsCameraOff;
  hero->controller = rec;
  rec->setControlledEntity(hero);
  printf("varnok-input: recording the hero's controller\n");
  fflush(stdout);
}

void probe_services() { tps_core_unload_level = stop_level_restarter; }

void probe_shutdown()
{
  release_res_instance_cache();
  if (tps_core_module)
    tps_core_module->term(STARTUP_ALL_GROUPS);
  if (virtual_pad)
    SDL_JoystickClose(virtual_pad);
  virtual_pad = nullptr;
}
} // namespace

int main(int argc, char **argv)
{
  win32_set_command_line(argc, argv);
  start_scene_switch = "testlevel"; // the game folder starts on the menu
  sdlwin_install_message_box();
  fatal_shutdown_hook = probe_shutdown;
  game_started_hook = swap_hero_controller;
  game_hook_services.programServices = probe_services;
  install_player_input_hooks();
  return WinMain((HINSTANCE)(uintptr_t)0x400000, nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
