#pragma once
#include <guiLua/ost_eventSys.h>
#include <gui/ost_cameraController.h>
#include <util/ost_string.h>
#include <workCycle/ost_workCycle.h>
#include <stdint.h>

// Bringing the GUI up with the game and connecting it to the main loop: the start-up modules
// "GUIbase" (fonts, 2D renderer), "GUI" (input dispatcher, cursor, default skin) and "lua_gui"
// (main window, the default shortcut handler), and the one hooks object through which the
// loop acts, updates and draws the GUI. Main thread only.

class GuiNode;
class GuiCursor;
class StartupModule;
struct ShortcutGroup;
class GuiOsWindow;

// Registers "GUIbase", installs the gui library's registrar ("__registerGUIFunctions"),
// registers "GUI", then init_lua_gui.
void init_gui();
// Resets the shortcut input, makes the input queue, the GUI input modules, "lua_gui" and the
// hooks object when missing and (re)registers the modules; the hooks become the loop's.
void init_lua_gui();

// Makes (once) and registers "GUIbase" with "gui/fonts.blk"; the next start-up pass loads the fonts.
StartupModule *create_gui_base_module();
// The description the module reads (tests point it elsewhere; null or "" loads no fonts).
void set_gui_base_fonts_file(const char *name);

// The main loop's hooks, which are also the default game shortcut handler on the main window's
// other list: quit, GUI drawing on and off, fly mode, the hot-key dialog, wireframe, fog and
// screenshot switches; other input goes to the current camera controller and every other
// completed shortcut becomes an event of its name offered to all windows.
class GuiWorkCycleHooks final : public WorkCycleHooks, public EventHandlerNode
{
public:
  enum
  {
    SC_QUIT,
    SC_MODESWITCH,
    SC_SETUP_ACCEL,
    SC_WIRE,
    SC_USE_FOG,
    SC_FOG_RB,
    SC_SCREENSHOT,
    SC_CUBESHOT,
    SC_TOGGLERENDER,
    SC_PSCREENSHOT,
    SC_NEXT_DYNAMIC_LIGHT,
    SC_PREV_DYNAMIC_LIGHT,
    SC_NEXT_SHADER,
    SC_PREV_SHADER,
    SC_COUNT
  };

  ShortcutGroup *group = nullptr;
  int ids[SC_COUNT];
  int screenWidth = 0, screenHeight = 0;
  int prevButtons = 0;

  GuiWorkCycleHooks();

  void act() override;
  void update(int frame_usec) override;
  void draw(int frame_usec) override;
  void beforeRender(bool &, bool &) override {}
  bool canCloseWindow() override { return true; }
  bool canActScene() override { return true; }
  void reserved(int) override {}
  void drawFps(float fps_min, float fps_max, float fps_avg) override;

  int handleEvent(Event *e, EventHandlerHub *sender) override;

  // The shortcut part: screen size of the main root, the pointer centred, group "gameGui"
  // registered (fatal when a group of that name exists) and enabled, the messages cleared.
  void initShortcuts();
  void termShortcuts();
};

extern GuiWorkCycleHooks *gui_work_cycle_hooks;
// Toggled by "gui/togglerender"; while false the hooks draw nothing.
extern bool gui_render_enabled;
// The main OS window's GUI window and its root, set by "lua_gui" and cleared when it or "GUI" ends.
extern GuiNode *main_gui_root;
// The cursor that the hooks draw and scripts see as gui.cursor, and the one "GUI" owns.
extern GuiCursor *gui_active_cursor;
extern GuiCursor *gui_owned_cursor;

// The game's switches that the default shortcuts set; the game reads them.
extern bool game_use_fog, game_fog_rb;
extern bool screenshot_request, pscreenshot_request;
// Whether "game/setup_accel" opens (false) or closes (true) the hot-key dialog next.
extern bool shortcut_dlg_flag;
// Ends the program for "system/quit" (tests replace it); the default terminates the start-up
// modules and quits with exit code 0.
extern void (*gui_quit_application)();

// The hot-key dialog: a full-screen page of "gui/shortcutdlg.gui" in a Lua state of its own,
// with the table ShortcutDlg (quitDlg, hotkeyBlkName). While it is open the camera controller
// is suspended.
void open_shortcut_dlg();
// Switches back to the suspended controller and destroys the page and its state.
void close_shortcut_dlg();
bool is_shortcut_dlg_open();
lua_State *shortcut_dlg_state();
extern ICameraController *next_camera_controller;
// The program's own functions for the dialog's state (saving the assignments, say), registered
// after ShortcutDlg and before the dialog script runs; none when null.
extern void (*shortcut_dlg_lua_hook)(lua_State *L);

// Opens the dialog from the main-thread action queue, so that a script may ask for it from inside
// its own call; inside a nested pass it queues itself for the outermost pass.
class OpenShortcutDlgAction final : public MainThreadAction
{
public:
  void run() override;
};

// Closes the dialog from the main-thread action queue; inside a nested pass (a pass run from a
// script call) it queues itself for the outermost pass instead.
class CloseShortcutDlgAction final : public MainThreadAction
{
public:
  void run() override;
};

// Sets the event id (held with one reference) to the name's, registering the name.
void gui_shortcut_id_set(int &id, const char *name);
// Deletes the fly-mode controller (tests; its group goes with it).
void release_fly_mode_controller();
