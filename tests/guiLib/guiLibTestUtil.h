#pragma once
#include "ostrelPaths.h"
// Fixture of the `gui` library tests: the script system with the registrar hook, the core's and
// the default skin's named objects, fake mouse and keyboard drivers, and a joystick driver whose
// devices name their buttons.
#include "bindLua/luaTestUtil.h"
#include "guiLua/guiInputFakes.h"
#include "../input/inertJoystick.h"
#include <guiLua/ost_guiConsole.h>
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiScript.h>
#include <gui/ost_shortcuts.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_mainWindow.h>
#include <string>
#include <vector>

namespace glt
{
// A joystick whose buttons are named "J<joystick>B<button>".
class NamedJoystick final : public InertJoystickDevice
{
public:
  int number = 0;
  std::string names[32];

  const char *getName() override { return "fake joystick"; }
  int getUserId() override { return number; }
  int getButtonCount() override { return 32; }
  const char *getButtonName(int i) override
  {
    if (i < 0 || i >= 32)
      return nullptr;
    names[i] = "J" + std::to_string(number) + "B" + std::to_string(i);
    return names[i].c_str();
  }
};

class NamedJoystickDriver final : public PadArrayDriver<NamedJoystick, 6>
{
public:
  NamedJoystickDriver()
  {
    for (int i = 0; i < 6; i++)
      pads[i].number = i;
  }
  JoystickDevice *getDeviceByUserId(unsigned short id) override { return getDevice(id); }
};

// A joystick device of the GUI queue that names the buttons of the driver's device it selects.
struct LibJoystick final : GuiInputDevice
{
  int selected = 0;
  void selectJoystick(int index) override { selected = index; }
  void writeState(IGenSave &) override {}
  GuiInputState *readState(IGenLoad &) override { return nullptr; }
  const char *getButtonName(int button) override
  {
    JoystickDevice *d = joystick_class_driver ? joystick_class_driver->getDevice(selected) : nullptr;
    return d ? d->getButtonName(button) : nullptr;
  }
};
inline LibJoystick lib_joystick;
inline GuiInputDevice *lib_joystick_hook() { return &lib_joystick; }

inline DataBlock *lib_settings = nullptr;
inline const DataBlock *lib_settings_getter() { return lib_settings; }
} // namespace glt

class GuiLibTest : public LuaTest
{
protected:
  FakeGuiInputRig rig;

  void SetUp() override
  {
    LuaTest::SetUp();
    add_base_path(OSTREL_GAME_SOURCE_DIR "/");
    add_base_path(OSTREL_GUI_LIBRARY_DIR "/"); // the GUI library scripts
    lua_debug_log_hook = log_to_stderr;
    install_gui_lua_registrar();
    init_default_gui_skin();
    reset_user_input();
    rig.install();
    reset_shortcut_input();
  }
  void TearDown() override
  {
    if (L)
      release_script_state_objects(L);
    rig.remove();
    release_user_input();
    reset_shortcut_input();
    joystick_device_hook = nullptr;
    gui_active_cursor = nullptr;
    settings_block_getter = nullptr;
    while (shortcut_group_count())
      unregister_shortcut_group(shortcut_group_at(0));
    clear_shortcut_table();
    LuaTest::TearDown();
    gui_core_shutdown();
  }

  // A window of 640 x 480 over no OS window, font unit 1 x 1, its root named "root"; the list
  // renderer draws through the canvas.
  GuiOsWindow *makeWindow(ConsoleListCanvas *canvas)
  {
    set_console_list_canvas(canvas);
    GuiOsWindow *w = new GuiOsWindow(nullptr);
    w->setScreenSize(640, 480);
    w->setFontUnit(1, 1);
    w->getRoot()->setName("root");
    return w;
  }

  // A state with the engine functions and the `gui` library, its scale table recording setDest.
  lua_State *guiState()
  {
    systemState();
    run("gui = {} scale = {} function scale.setDest(w, h) dest_w, dest_h = w, h end __registerGUIFunctions()");
    return L;
  }

  template <class C>
  void setGlobal(const char *name, C *obj)
  {
    push_lua_object(L, obj);
    lua_setglobal(L, name);
  }
};
