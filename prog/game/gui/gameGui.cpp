/*
 * Brings up the GUI, its Lua layer and every start-up module group, then sets text, hot-keys and
 * camera speed.
 */
#include "gameGui.h"
#include <guiLua/ost_guiStartup.h>
#include <gui/ost_stdGuiRender.h>
#include <startup/ost_startup.h>

void start_game_gui()
{
  init_gui();
  init_lua_gui();
  init_startup_modules(STARTUP_ALL_GROUPS);
  StdGuiRender::utf8_text = true;
  hotkey_blk_name = "config/hotkey.blk";
  get_fly_mode_controller()->camera->turboSpeed = 100.f;
}
