#pragma once
// Fixture of the GUI start-up tests: the driver headless at 1280 x 720 with the GUI shader, fake
// mouse and keyboard drivers, the GUI brought up by init_gui / init_lua_gui and the start-up
// pass (no fonts unless a test names a description), and helpers to press shortcuts.
#include "guiBase/guiTestUtil.h"
#include "guiLua/guiInputFakes.h"
#include <guiLua/ost_guiStartup.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_userInput.h>
#include <gui/ost_shortcuts.h>
#include <startup/ost_startup.h>
#include <util/ost_nameMap.h>
#include <util/ost_screenLog.h>
#include <algorithm>
#include <string>
#include <vector>

namespace gst
{
inline std::vector<std::string> calls;

// Records its activations and what it is asked.
class LogController : public ICameraController
{
public:
  std::string tag;
  bool takesMouse = false, cursor = true;
  int acts = 0;
  float lastDx = 0, lastDy = 0;
  explicit LogController(const char *t) : tag(t) {}
  const char *getName() override { return tag.c_str(); }
  void activate() override { calls.push_back(tag + ":activate"); }
  void deactivate() override { calls.push_back(tag + ":deactivate"); }
  bool onMouseEvent(float, float, int, int, void *) override { return takesMouse; }
  void act(float dx, float dy) override
  {
    acts++;
    lastDx = dx;
    lastDy = dy;
  }
  bool allowsGuiMouse() override { return cursor; }
};

// A cursor that records its acts and drawings.
class LogCursor final : public GuiCursor
{
public:
  void render(float x, float y, const GuiScreenMetrics *) override
  {
    calls.push_back("cursor " + std::to_string(int(x)) + " " + std::to_string(int(y)));
  }
  void act(float) override { calls.push_back("cursor act"); }
  bool setArea(int, int, int, int, int, int) override { return false; }
  bool setModePicture(const int &, float, float, float, float, const char *) override { return false; }
  void setModeVisual(const int &, GuiVisual *) override {}
  GuiVisual *getModeVisual(const int &) override { return nullptr; }
};

// A visual that records its drawing as "<label>.render".
class LogVisual final : public GuiVisual
{
public:
  std::string label;
  explicit LogVisual(const char *l) : label(l) {}
  void render(Event *) override { calls.push_back(label + ".render"); }
};

// Records the events that reach it and answers a fixed result.
class EventLog final : public EventHandlerNode
{
public:
  std::string label;
  int result;
  EventLog(const char *l, int r = 0) : label(l), result(r) {}
  int handleEvent(Event *e, EventHandlerHub *) override
  {
    calls.push_back(label + ":" + e->getIdName());
    return result;
  }
};

inline int event_id(const char *name)
{
  GlobalNameMap &m = event_class_name_map();
  int id = m.getNameId(name);
  return id >= 0 ? id : m.addNameId(name);
}
} // namespace gst

class GuiStartTest : public GuiTest
{
protected:
  FakeGuiMouseDriver mouse;
  FakeGuiKeyboardDriver kbd;
  MouseClassDriver *savedMouse = nullptr;
  KeyboardClassDriver *savedKbd = nullptr;
  static inline void (*defaultQuit)() = nullptr;

  // Called before the start-up pass: settings, fonts.
  virtual void beforeStartup() {}

  void SetUp() override
  {
    GuiTest::SetUp();
    gst::calls.clear();
    init_default_gui_skin();
    lua_debug_log_hook = [](const char *t) { fprintf(stderr, "%s", t); };
    savedMouse = mouse_class_driver;
    savedKbd = keyboard_class_driver;
    mouse_class_driver = &mouse;
    keyboard_class_driver = &kbd;
    memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));
    memset(&mouse_raw_state, 0, sizeof(mouse_raw_state));
    if (!defaultQuit)
      defaultQuit = gui_quit_application;
    gui_quit_application = [] { gst::calls.push_back("quit"); };
    init_gui();
    set_gui_base_fonts_file("");
    beforeStartup();
    init_lua_gui();
    init_startup_modules(STARTUP_ALL_GROUPS);
    // the pointer centring's move
    while (Event *e = user_input_read_event())
      delete e;
    shortcut_cycle_callback();
  }
  void TearDown() override
  {
    currentCameraController = nullptr;
    saved_camera_controller = nullptr;
    next_camera_controller = nullptr;
    close_shortcut_dlg();
    run_main_thread_actions();
    release_fly_mode_controller();
    term_startup_modules(STARTUP_ALL_GROUPS);
    unregister_startup_module(create_gui_kbd_module());
    unregister_startup_module(create_gui_mouse_module());
    unregister_startup_module(create_gui_base_module());
    release_gui_input_adapters();
    release_user_input();
    shortcuts_shutdown();
    work_cycle_hooks = nullptr;
    gui_render_enabled = true;
    shortcut_dlg_flag = false;
    game_use_fog = game_fog_rb = screenshot_request = pscreenshot_request = false;
    wireframe = false;
    mouse_class_driver = savedMouse;
    keyboard_class_driver = savedKbd;
    memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));
    screen_log_clear();
    gui_core_shutdown();
    lua_debug_log_hook = nullptr;
    GuiTest::TearDown();
  }

  FakeGuiKeyboard &k() { return kbd.device; }
  FakeGuiMouse &m() { return mouse.device; }
  // Binds the shortcut to a key.
  static void bindKey(const char *name, int key)
  {
    ShortcutButton b{SHORTCUT_DEV_KEYBOARD, key};
    int id = gst::event_id(name);
    shortcut_add_combination(id, 1, &b);
    event_class_ids_release(1, &id);
  }
  // Presses the key in one pass and releases it in the next; the hooks read the queue in each.
  void tap(int key)
  {
    k().key(key, true);
    gui_work_cycle_hooks->update(0);
    shortcut_cycle_callback();
    k().key(key, false);
    gui_work_cycle_hooks->update(0);
    shortcut_cycle_callback();
  }
};
