// The debug console: AI, navigation and spline switches, freezing, the field of view, screenshot
// requests and the post-effect colour tuning.
#include "gameConsole.h"
#include <AI/aiController.h>
#include <AI/aiDebugDraw.h>
#include <AI/aiPerception.h>
#include <AI/pathWalker.h>
#include <gameHooks.h>
#include <mainScene.h>
#include <mirokPostFx.h>
#include <motionBackground.h>
#include <playerInputCtrl.h>
#include <postfx.h>
#include <gameWorld/ost_gameScene.h>
#include <memory/ost_mem.h>
#include <stdlib.h>
#include <strings.h>

DebugConsoleProcessor debug_console_processor;
bool multiplayer_debug_enabled = false;
int poster_screenshot_factor = 3;

namespace
{
// Only these names go into the completion list; commands such as "freeze", "fov" or "debug_mp"
// still run when typed.
const char *const DEBUG_COMMANDS[] = {"debug_ai", "debug_nav", "postfx_gray_color", "postfx_saturation",
  "postfx_contrast", "draw_occluders", "screenshot", "pscreenshot", "debug_splines"};

using game_console_words::arg_bool;
using game_console_words::is;
using game_console_words::on_off;

void toggle_and_print(bool &sw, const char *fmt)
{
  sw = !sw;
  console_print(fmt, on_off(sw));
}

// Three colour bytes as a colour of 0 to 1.
Color3 color_arg(const char *argv[])
{
  // argv[1] to argv[3] are read with atof and divided by 255, so "128" gives about 0.502 and a
  // word that is no number gives 0; callers check the argument count first.
  return Color3(float(atof(argv[1])) / 255.f, float(atof(argv[2])) / 255.f, float(atof(argv[3])) / 255.f);
}
} // namespace

void DebugConsoleProcessor::fillCommandList(Tab<char *> &list)
{
  // Each name is copied with string_allocator, so the list owns copies rather than pointers into
  // the table.
  for (const char *c : DEBUG_COMMANDS)
    list.push_back(dup_string(string_allocator, c));
}

void DebugConsoleProcessor::applyPostFx()
{
  // The values given by the commands are already stored on the processor, so a later call applies
  // them once the colour curve is on.
  if (!postfx || !postfx->colorCurve || !postfx->colorCurve->enabled || !mirok_postfx)
    return;
  // Starting from the current settings keeps every field these commands do not set.
  MirokPostFxSettingsRecord rec = mirok_postfx->getSettings();
  rec.grayColor = grayColor;
  rec.saturationColor = saturationColor;
  rec.contrastColor = contrastColor;
  // The single pivot value is used for all three channels.
  rec.contrastPivotColor = Color3(contrastPivot, contrastPivot, contrastPivot);
  mirok_postfx->applySettings(rec);
}

bool DebugConsoleProcessor::processCommand(const char *argv[], int argc)
{
  if (argc < 1 || !argv[0])
    return false;
  const char *cmd = argv[0];
  if (is(cmd, "freeze"))
  {
    if (GameScene *scene = currentGameScene)
    {
      if (argc > 1)
        scene->frozen = arg_bool(argv[1]);
      else
        scene->frozen = !(scene->frozen || game_pause_phase != 0);
    }
  }
  else if (is(cmd, "fov"))
  {
    if (argc > 1)
      set_player_fov(float(atof(argv[1])));
    console_print("\nFoV = %.f\n", get_player_fov());
  }
  else if (is(cmd, "watermap"))
  {
    if (argc < 3)
      console_print("\nargs not specified\n");
  }
  else if (is(cmd, "debug_ai"))
    toggle_and_print(ai_debug_enabled, "\nAI debug is %s\n");
  else if (is(cmd, "debug_mp"))
  {
    if (argc > 1)
      multiplayer_debug_enabled = arg_bool(argv[1]);
    else
      multiplayer_debug_enabled = !multiplayer_debug_enabled;
    console_print("\nMultiplayer debug is %s\n", on_off(multiplayer_debug_enabled));
  }
  else if (is(cmd, "ai_enable"))
    toggle_and_print(ai_enabled, "\nAI is %s\n");
  else if (is(cmd, "camouflage"))
    toggle_and_print(ai_camouflage_enabled, "\nInvisibility is %s\n");
  else if (is(cmd, "debug_nav"))
    toggle_and_print(nav_debug_enabled, "\nNavigation debug is %s\n");
  else if (is(cmd, "debug_pathwalker"))
    toggle_and_print(path_walker_debug_enabled, "\nPathwalker debug is %s\n");
  else if (is(cmd, "psh"))
    main_scene_shadows_off = !main_scene_shadows_off;
  else if (is(cmd, "screenshot"))
    request_screenshot(false);
  else if (is(cmd, "pscreenshot"))
  {
    if (argc > 1)
      poster_screenshot_factor = atoi(argv[1]);
    else
      request_screenshot(true);
  }
  else if (is(cmd, "postfx_gray_color"))
  {
    // Any other argument count leaves the colour and the post effect unchanged without a message.
    if (argc == 4)
    {
      grayColor = color_arg(argv);
      applyPostFx();
    }
  }
  else if (is(cmd, "postfx_saturation"))
  {
    if (argc == 4)
    {
      saturationColor = color_arg(argv);
      applyPostFx();
    }
  }
  else if (is(cmd, "postfx_contrast"))
  {
    if (argc == 5)
    {
      contrastColor = color_arg(argv);
      // The pivot is also a byte value, so "64" gives about 0.251.
      contrastPivot = float(atof(argv[4])) / 255.f;
      applyPostFx();
    }
  }
  else if (is(cmd, "debug_splines"))
    game_splines_debug = !game_splines_debug;
  else if (!is(cmd, "draw_occluders") && !is(cmd, "sv") && !is(cmd, "cl"))
    return false;
  return true;
}

void add_debug_console() { add_con_proc(&debug_console_processor); }
void remove_debug_console() { del_con_proc(&debug_console_processor); }

void install_debug_console_hooks()
{
  // Only the two function pointers are set; the processor enters the console when the hook is
  // called.
  game_hook_services.addDebugConsole = add_debug_console;
  game_hook_services.removeDebugConsole = remove_debug_console;
}
