// The game's level, act, window and script-error hooks.
#include "gameHooks.h"
#include <levelFlow.h>
#include <motionBackground.h>
#include <postfx.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <AI/team.h>
#include <scriptShortcuts.h>
#include <gui/ost_cameraController.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32.h>
#include <sqstdaux.h>
#include <stdarg.h>
#include <stdio.h>

// Per-level hooks register the player services and the window handler and later undo them, in the
// order the header lists. game_act_hook runs once per act: it answers a close request no script
// has read, updates music and shortcuts, then runs either only the cutscene script or the full
// scene act, game time and game-over check. GameWindowHandler turns window focus changes into
// sound, gamma and input calls, and turns a close request into flags that the GUI scripts or
// answer_unheard_close_request settle later. The script error handler collects each report into
// script_error_text. All of them share the globals defined here and the services in
// game_hook_services.
GameHookServices game_hook_services = {};
GameWindowHandler game_window_handler;
bool game_window_inactive = false;
bool game_close_requested = false;
bool game_close_heard = false, game_window_closed = false;
int game_close_frames = 0;
int game_time_ms = 0;
float game_time_frac = 0.f;
String script_error_text;
bool game_scene_debug = false, game_splines_debug = false;

static bool hero_is_dead_walker()
{
  // Without a scene, a walker hero or a team facet, the probe reports not dead.
  Walker *w = currentGameScene ? walker_or_null(currentGameScene->getHero()) : nullptr;
  ITeamMember *tm = w ? w->getTeamMemberFacet() : nullptr;
  return tm && tm->isDead();
}
bool (*game_hero_dead_probe)() = hero_is_dead_walker;

namespace
{
// The handler list belongs to the main thread, which dispatches through it. SDL has no screen
// saver command to swallow, so the screen saver is off while the handler is listed.
struct WindowHandlerAction final : MainThreadAction
{
  bool add;
  explicit WindowHandlerAction(bool a) : add(a) {}
  void run() override
  {
    if (add)
    {
      add_wnd_proc_handler(&game_window_handler);
      // Screen-saver state follows the handler's registration, so both change together in the main
      // thread's action.
      sdlwin_enable_screen_saver(false);
    }
    else
    {
      del_wnd_proc_handler(&game_window_handler);
      sdlwin_enable_screen_saver(true);
    }
  }
};
} // namespace

void post_window_handler_change(bool add) { post_main_thread_action(new_obj<WindowHandlerAction>(add)); }

void on_level_start()
{
  const GameHookServices &s = game_hook_services;
  load_script_shortcuts();
  call_game_hook(s.resetVoiceCooldown);
  call_game_hook(s.addDebugConsole);
  load_teams();
  call_game_hook(s.createPlayerInput);
  post_window_handler_change(true);
  // The flag is cleared now, while the handler registration runs later on the main thread.
  game_window_inactive = false;
  // This is the last start step. It does nothing if no script machine is open.
  install_script_error_handler();
}

void on_level_end()
{
  const GameHookServices &s = game_hook_services;
  call_game_hook(s.resetMusic);
  call_game_hook(s.closeGuiScripts, true);
  switch_camera_controller(nullptr);
  call_game_hook(s.detachPlayerInput);
  call_game_hook(s.removeDebugConsole);
  release_teams();
  free_script_shortcuts();
  post_window_handler_change(false);
}

void answer_unheard_close_request()
{
  // All four conditions must hold: a pending request, no script has read it, at least one frame
  // drawn since it arrived, and a window exists. Clearing the request first means the window is
  // destroyed only once.
  if (!game_close_requested || game_close_heard || game_close_frames < 1 || !main_hwnd)
    return;
  game_close_requested = false;
  close_requested = true;
  DestroyWindow(main_hwnd);
}

void game_act_hook()
{
  answer_unheard_close_request();
  float dt = act_dt;
  if (game_hook_services.updateMusic)
    game_hook_services.updateMusic(dt);
  poll_script_shortcuts();
  GameScene *scene = currentGameScene;
  // While frozen or paused, only the cutscene script runs, and game time does not advance.
  if ((scene && scene->frozen) || game_pause_phase != 0)
  {
    call_script_update_cutscene(dt);
    return;
  }
  // The probe is read before the scene acts, and game_over is set from that same reading after the
  // act.
  bool dead = game_hero_dead_probe && game_hero_dead_probe();
  if (dead && postfx && postfx->colorCurve && postfx->colorCurve->enabled)
    color_curve_set_mode(false, 1);
  call_script_update_cutscene(dt);
  if (scene)
    scene->act(dt * time_speed, game_time_ms);
  // The carried fraction keeps leftover milliseconds. For example, with dt = 0.0166 and time_speed
  // 1, t = 16.6 gives 16 ms and 0.6 carried; the next act gives 17.2, so 17 ms and 0.2 carried.
  float t = dt * 1000.f * time_speed + game_time_frac;
  int whole = int(t);
  game_time_ms += whole;
  game_time_frac = t - float(whole);
  if (dead)
    game_over = true;
}

int GameWindowHandler::handleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM, LRESULT *result)
{
  if (msg == WM_ACTIVATE)
  {
    // The low word of wparam holds the activation state. A minimised window counts as inactive
    // even when it is being activated.
    game_window_inactive = (wparam & 0xFFFF) == WA_INACTIVE || (hwnd && IsIconic(hwnd));
    const GameHookServices &s = game_hook_services;
    if (game_window_inactive)
    {
      // The argument is the restore flag: false when focus is lost, true when it returns.
      if (s.muteMasterSound)
        s.muteMasterSound(false);
      if (s.setMusicFocus)
        s.setMusicFocus(0.f);
      if (s.setDisplayGamma)
        s.setDisplayGamma(1.f);
      if (s.flushGameInput)
        s.flushGameInput();
    }
    else
    {
      if (s.muteMasterSound)
        s.muteMasterSound(true);
      if (s.setMusicFocus)
        s.setMusicFocus(1.f);
      if (s.setDisplayGamma)
      {
        // Gamma comes from graphics/gamma in the settings, or 1 when there is no settings block,
        // no graphics block or no gamma entry.
        const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
        const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
        s.setDisplayGamma(graphics ? graphics->getReal("gamma", 1.f) : 1.f);
      }
    }
    if (s.updateMusic)
      s.updateMusic(0.01f);
    return CONTINUE;
  }
  if (msg == WM_CLOSE)
  {
    // Returning HANDLED with result 0 leaves the window open. The flags start the wait that a GUI
    // script or answer_unheard_close_request ends.
    game_window_inactive = true;
    game_close_requested = true;
    game_close_heard = false;
    game_close_frames = 0;
    game_window_closed = true;
    if (result)
      *result = 0;
    return HANDLED;
  }
  // Only the screen-saver system command is swallowed; every other message continues.
  if (msg == WM_SYSCOMMAND && wparam == SC_SCREENSAVE)
    return HANDLED;
  return CONTINUE;
}

static void error_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
  // Each formatted piece is cut to 2047 characters by vsnprintf before it is appended and printed.
  static char buf[2048];
  va_list va;
  va_start(va, fmt);
  vsnprintf(buf, sizeof(buf), fmt, va);
  va_end(va);
  script_error_text += buf;
  fputs(buf, stdout);
}

SQInteger script_error_handler(HSQUIRRELVM v)
{
  // The error value is at index 2, so with fewer entries nothing is reported.
  if (sq_gettop(v) < 2)
    return 0;
  // The print function is swapped so that sqstd_printcallstack's output also goes through
  // error_print into script_error_text. It is restored afterwards.
  SQPRINTFUNCTION prev = sq_getprintfunc(v);
  sq_setprintfunc(v, error_print);
  // Clearing the text here means script_error_text holds only the latest report.
  script_error_text = "";
  const SQChar *text = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &text)) && text)
    error_print(v, "\nAN ERROR HAS OCCURED [%s]\n", text);
  else
    error_print(v, "\nAN ERROR HAS OCCURED [unknown]\n");
  sqstd_printcallstack(v);
  sq_setprintfunc(v, prev);
  return 0;
}

void install_script_error_handler()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  if (!v)
    return;
  sq_newclosure(v, script_error_handler, 0);
  // sq_seterrorhandler takes the closure from the top of the stack.
  sq_seterrorhandler(v);
}

Walker *get_hero_walker() { return current_hero(); }

GameScene *create_game_scene() { return new GameScene; }

int on_unknown_level_chunk(uint32_t, IGenLoad &) { return 0; }
