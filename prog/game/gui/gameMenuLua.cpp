// The GUI scripts' small game functions: mouse confinement, text files, the pad's Start button,
// the window-close request, the pause state, and the tables menu and hud.
#include "gameGuiLua.h"
#include "gameMenuLua.h"
#include <gameHooks.h>
#include <gameJoystick.h>
#include <gameStartup.h>
#include <motionBackground.h>
#include <playerInputCtrl.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <input/ost_input.h>
#include <ioSys/ost_files.h>
#include <sdlwin/ost_winuser.h>
#include <startup/ost_startup.h>
#include <util/ost_screenLog.h>
#include <util/ost_wndProc.h>
#include <vector>

// Utility functions

// enable_mouse (flag): true frees the system cursor; false or absent confines it to the game window.
static int gui_enable_mouse(lua_State *L)
{
  if (lua_toboolean(L, 1))
  {
    ClipCursor(nullptr);
    return 0;
  }
  RECT wr;
  if (main_hwnd && GetWindowRect(main_hwnd, &wr))
    ClipCursor(&wr);
  return 0;
}

bool read_gui_text_file(const char *name, String &text)
{
  text = "";
  file_ptr_t fp = name ? file_open(name, DF_READ) : 0;
  if (!fp)
    return false;
  bool ok = false;
  int len = file_length(fp);
  if (len >= 1 && len <= GUI_TEXT_FILE_MAX)
  {
    std::vector<char> buf(size_t(len) + 1);
    if (file_read(fp, buf.data(), len) == len)
    {
      buf[len] = 0;
      text = buf.data(); // cut at the first zero byte
      ok = true;
    }
  }
  file_close(fp);
  return ok;
}

static int gui_get_text_file(lua_State *L)
{
  String text;
  read_gui_text_file(lua_arg_text(L, 1), text);
  lua_pushstring(L, text.str());
  return 1;
}

void register_gui_utility_lua(lua_State *L)
{
  lua_register_global_function("enable_mouse", L, gui_enable_mouse);
  lua_register_global_function("get_text_file", L, gui_get_text_file);
}

// Game state queries

// Start on an XInput pad.
static constexpr int XGP_START = 4;

// The first device of the game joystick's driver holding Start answers its 16-bit index.
static int gui_get_start_press(lua_State *L)
{
  JoystickClassDriver *drv = game_joystick_class_driver;
  if (!drv)
    return 0;
  drv->updateDevices();
  for (int i = 0; i < drv->getDeviceCount(); i++)
    if (JoystickDevice *d = drv->getDevice(i))
      if (d->getButtonState(XGP_START))
      {
        lua_pushnumber(L, (unsigned short)d->getUserId());
        return 1;
      }
  return 0;
}

extern "C" void d3d_suspend() {}

static int gui_d3d_suspend(lua_State *)
{
  d3d_suspend();
  return 0;
}

static int gui_game_need_to_close(lua_State *L)
{
  game_close_heard = true;
  lua_pushboolean(L, game_close_requested);
  return 1;
}

static int gui_clear_need_to_close(lua_State *)
{
  game_close_requested = false;
  return 0;
}

static int gui_get_is_in_freeze(lua_State *L)
{
  lua_pushboolean(L, (currentGameScene && currentGameScene->frozen) || game_pause_phase != 0);
  return 1;
}

void register_gui_state_lua(lua_State *L)
{
  lua_register_global_function("get_start_press", L, gui_get_start_press);
  lua_register_global_function("d3d_suspend", L, gui_d3d_suspend);
  lua_register_global_function("game_need_to_close", L, gui_game_need_to_close);
  lua_register_global_function("clear_need_to_close", L, gui_clear_need_to_close);
  lua_register_global_function("get_is_in_freeze", L, gui_get_is_in_freeze);
}

// Table hud

// The hero when it is alive with a maximum hp above 0 (the health and hp answer 0 otherwise).
static Walker *hud_living_hero()
{
  Walker *w = get_hero_walker();
  if (!w || w->maxLife <= 0.f)
    return nullptr;
  ITeamMember *tm = w->getTeamMemberFacet();
  return tm && tm->isDead() ? nullptr : w;
}

static int hud_get_health(lua_State *L)
{
  Walker *w = hud_living_hero();
  lua_push_float(L, w ? w->life / w->maxLife * 100.f : 0.f);
  return 1;
}

static int hud_get_hp(lua_State *L)
{
  Walker *w = hud_living_hero();
  lua_push_float(L, w ? w->life : 0.f);
  return 1;
}

static int hud_get_max_hp(lua_State *L)
{
  Walker *w = get_hero_walker();
  lua_push_float(L, w ? w->maxLife : 0.f);
  return 1;
}

static int hud_get_fov(lua_State *L)
{
  lua_push_float(L, get_player_fov());
  return 1;
}

static int hud_set_fov(lua_State *L)
{
  set_player_fov(lua_arg_float(L, 1));
  return 0;
}

static int hud_set_screen_msg_offs(lua_State *L)
{
  screen_log_x = lua_arg_float(L, 1);
  screen_log_y = lua_arg_float(L, 2);
  return 0;
}

void register_gui_hud_lua(lua_State *L)
{
  lua_newtable(L);
  lua_setglobal(L, "hud");
  lua_register_table_function("hud", L, "get_health", hud_get_health);
  lua_register_table_function("hud", L, "get_hp", hud_get_hp);
  lua_register_table_function("hud", L, "get_max_hp", hud_get_max_hp);
  lua_register_table_function("hud", L, "get_fov", hud_get_fov);
  lua_register_table_function("hud", L, "set_fov", hud_set_fov);
  lua_register_table_function("hud", L, "set_screen_msg_offs", hud_set_screen_msg_offs);
}

// Table menu

static int menu_quit_game(lua_State *)
{
  term_startup_modules(STARTUP_ALL_GROUPS);
  quit_application(0, false);
}

// The new copy finds the single-instance lock free.
static int menu_restart_game(lua_State *)
{
  term_startup_modules(STARTUP_ALL_GROUPS);
  close_single_instance_lock();
  quit_application(0, true);
}

static int menu_launch_other(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  launch_program_and_quit(name ? name : "");
}

void register_gui_menu_lua(lua_State *L)
{
  lua_newtable(L);
  lua_setglobal(L, "menu");
  lua_register_table_function("menu", L, "quit_game", menu_quit_game);
  lua_register_table_function("menu", L, "restart_game", menu_restart_game);
  lua_register_table_function("menu", L, "launch_other", menu_launch_other);
}
