/*
 * Checks what the start-up shortcut handler does for each bound key. It covers the render toggle,
 * fly-mode switching and the saved camera controller, the game flags and screenshot requests,
 * quitting, forwarding other shortcuts to Lua node handlers by name, and the camera controller's
 * first look at keys and shortcuts. Each test binds a shortcut name to a key with bindKey and
 * presses it with tap. It then inspects globals such as gui_render_enabled,
 * currentCameraController and the gst::calls log. The fixture installs a recording console driver
 * around every test, so console messages and console visibility can be checked too.
 */
#include "guiStartTestUtil.h"
#include <console/ost_console.h>


namespace
{
// The console as the handler sees it: its texts and whether it is shown.
class SkConsole final : public ConsoleDriver
{
public:
  // Every string passed to puts, in call order, copied so the checks don't depend on the caller's
  // buffer.
  std::vector<std::string> texts;
  bool shown = false;
  void init(const char *) override {}
  void deactivate() override {}
  // Stores the text and, through the comma operator, returns the same pointer it was given.
  const char *puts(const char *t) override { return texts.push_back(t), t; }
  void show() override { shown = true; }
  void hide() override { shown = false; }
  // Tests set shown directly to make the handler see an open console without calling show.
  bool isVisible() override { return shown; }
  void clear() override {}
  void setSize(float) override {}
  void save(const char *) override {}
};

class GuiShortcuts : public GuiStartTest
{
protected:
  SkConsole console;
  void SetUp() override
  {
    GuiStartTest::SetUp();
    // Installed after the base setup so that any console output from the test lands in this
    // fixture's recorder.
    set_console_driver(&console, nullptr);
  }
  void TearDown() override
  {
    // Detached before the base teardown so the driver pointer never outlives this fixture's
    // console member.
    set_console_driver(nullptr, nullptr);
    GuiStartTest::TearDown();
  }
};
} // namespace

TEST_F(GuiShortcuts, RenderToggleReportsTheNewStateEachTime)
{
  bindKey("gui/togglerender", ZKEY_B);
  // The first tap turns rendering off, so it starts enabled here; each flip prints exactly one
  // line naming the new state, as the final comparison shows.
  tap(ZKEY_B);
  EXPECT_FALSE(gui_render_enabled);
  tap(ZKEY_B);
  EXPECT_TRUE(gui_render_enabled);
  EXPECT_EQ(console.texts, (std::vector<std::string>{"gui render is disabled now\n", "gui render is enabled now\n"}));
}

// Without a controller the first switch enters fly mode; with none saved the second keeps it.
TEST_F(GuiShortcuts, ModeSwitchWithoutControllerStaysInFlyMode)
{
  bindKey("game/modeswitch", ZKEY_C);
  camera_tm.identity();
  // Row 3 holds the translation, so this puts the camera at height 4, which the fly camera must
  // copy.
  camera_tm.m[3][1] = 4.f;
  tap(ZKEY_C);
  FlyModeController *fly = get_fly_mode_controller();
  EXPECT_EQ(currentCameraController, fly);
  EXPECT_EQ(fly->camera->tm.m[3][1], 4.f) << "flying starts where the camera is";
  // Entering fly mode also registers the "flymode" shortcut group.
  EXPECT_GE(find_shortcut_group("flymode"), 0);
  // No controller was saved on the first switch, so the second switch has nothing to return to and
  // fly mode stays current.
  tap(ZKEY_C);
  EXPECT_EQ(currentCameraController, fly);
  // Resets the shared camera matrix so later tests start from identity.
  camera_tm.identity();
}

TEST_F(GuiShortcuts, ModeSwitchReturnsToTheSavedController)
{
  bindKey("game/modeswitch", ZKEY_C);
  gst::LogController c("game");
  currentCameraController = &c;
  // Switching away deactivates the game controller and keeps it as the saved controller.
  tap(ZKEY_C);
  EXPECT_EQ(currentCameraController, get_fly_mode_controller());
  tap(ZKEY_C);
  EXPECT_EQ(currentCameraController, &c);
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"game:deactivate", "game:activate"}));
  // Returning reactivates the saved controller and clears the saved slot, so a third switch would
  // save it afresh.
  EXPECT_EQ(saved_camera_controller, nullptr);
}

// In fly mode the mouse belongs to the camera: every mouse event that the nodes leave is
// handled, and no cursor is drawn.
TEST_F(GuiShortcuts, FlyModeTakesTheMouseAndHidesTheCursor)
{
  MouseStateSnapshot st;
  StdPcInputEvent ev(nullptr, false, MOUSE_MOVE_EVENT, 0, 0, 0, &st, nullptr, false);
  ev.setId(GUI_MOUSE_EVENT);
  // Before fly mode is on, the hooks leave the mouse event unhandled.
  EXPECT_EQ(gui_work_cycle_hooks->handleEvent(&ev, nullptr), 0) << "no controller";
  toggle_fly_mode();
  m().moveTo(10, 10);
  m().button(0, true);
  // update polls the mouse state; prevButtons keeps a bit per pressed button, here 1 for button 0.
  gui_work_cycle_hooks->update(0);
  EXPECT_EQ(gui_work_cycle_hooks->prevButtons, 1) << "the press reached the handler";
  // With a fly controller the event is consumed and the button bits are reset to 0.
  EXPECT_EQ(gui_work_cycle_hooks->handleEvent(&ev, nullptr), 1);
  EXPECT_EQ(gui_work_cycle_hooks->prevButtons, 0);
  EXPECT_EQ(main_gui_window->handleEvent(&ev, nullptr), 1);

  gst::LogCursor cursor;
  gui_active_cursor = &cursor;
  gst::calls.clear();
  // Drawing the frame in fly mode must not touch the active cursor at all, so its log stays empty.
  gui_work_cycle_hooks->draw(16000);
  EXPECT_TRUE(gst::calls.empty());
  // Restores the fixture's own cursor so later tests don't draw through a dead local.
  gui_active_cursor = gui_owned_cursor;
}

// The fly controller sets its camera's flags from its shortcuts each act, unless the console is shown.
TEST_F(GuiShortcuts, FlyCameraHoldsStillWhileTheConsoleIsShown)
{
  bindKey("fly/move_forw", ZKEY_A);
  toggle_fly_mode();
  FlyCamera *cam = get_fly_mode_controller()->camera;
  k().key(ZKEY_A, true);
  act_dt = 0.5f;
  // With act_dt 0.5 one act both sets the MOVE_FORW bit from the held key and moves the camera
  // forward along z.
  gui_work_cycle_hooks->act();
  EXPECT_EQ(cam->flags, FlyCamera::MOVE_FORW);
  float z = cam->tm.m[3][2];
  EXPECT_GT(z, 0.f);
  console.shown = true;
  k().key(ZKEY_A, false);
  mouse_raw_state.deltaX = 50;
  // While the console is shown, act neither reads the released key nor the 50-unit mouse delta, so
  // position, flags and yaw are unchanged.
  gui_work_cycle_hooks->act();
  EXPECT_EQ(cam->tm.m[3][2], z);
  EXPECT_EQ(cam->flags, FlyCamera::MOVE_FORW) << "the bits keep their last values";
  EXPECT_EQ(cam->yaw, 0.f);
  console.shown = false;
  // Once the console hides, the next act reads the shortcuts again and clears the released bit.
  gui_work_cycle_hooks->act();
  EXPECT_EQ(cam->flags, 0);
  // Puts the frame time back to 0.01 for the tests that follow.
  act_dt = 0.01f;
}

TEST_F(GuiShortcuts, GameSwitchesFlipAndScreenshotsAreRequested)
{
  struct Case
  {
    const char *name;
    bool *flag;
    // The flag's value after the first tap and after the second: toggles flip back, while
    // screenshot requests stay set because nothing here consumes them.
    bool after1, after2;
  } cases[] = {
    {"game/wire", &wireframe, true, false},
    {"game/use_fog", &game_use_fog, true, false},
    {"game/fog_rb", &game_fog_rb, true, false},
    {"game/screenshot", &screenshot_request, true, true},
    {"game/pscreenshot", &pscreenshot_request, true, true},
  };
  // Each case gets its own key, starting at 0x10, so the bindings never collide.
  int key = 0x10;
  for (const Case &c : cases)
  {
    bindKey(c.name, key);
    tap(key);
    EXPECT_EQ(*c.flag, c.after1) << c.name;
    tap(key);
    EXPECT_EQ(*c.flag, c.after2) << c.name;
    key++;
  }
}

TEST_F(GuiShortcuts, QuitEndsTheProgram)
{
  bindKey("system/quit", ZKEY_S);
  tap(ZKEY_S);
  // The fixture's quit hook only logs "quit", so the test process keeps running.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"quit"}));
  // In a child process the default quit must exit with code 0 before "survived" prints; reaching
  // _exit(3) would fail the exit-code check.
  EXPECT_EXIT(
    {
      gui_quit_application = defaultQuit;
      tap(ZKEY_S);
      fprintf(stderr, "survived\n");
      _exit(3);
    },
    ::testing::ExitedWithCode(0), "");
}

// A shortcut of another group becomes an event of its name offered to the windows, where a
// node's Lua handler for that name gets it; without a window handler the result is 0.
TEST_F(GuiShortcuts, OtherShortcutsReachALuaHandlerByName)
{
  int id = gst::event_id("test/hello");
  // A one-shortcut group whose name becomes the event name the windows receive.
  ShortcutGroup *g = register_shortcut_group("testgroup", &id, 1);
  add_shortcut_handler(g);
  // The test drops its own hold on the id once the group has been registered with it.
  event_class_ids_release(1, &id);
  bindKey("test/hello", ZKEY_D);
  bindKey("game/cubeshot", ZKEY_B);

  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  register_gui_core_lua_classes(L);
  lua_set_root_node(L, main_gui_root);
  // The hello handler returns 1 and the cube-shot handler returns 0; each handler counts its calls
  // in a Lua global.
  ASSERT_EQ(luaL_dostring(L, "hits = 0; cubes = 0\n"
                             "root_node:addHandler('test/hello', function(e) hits = hits + 1; return 1 end)\n"
                             "root_node:addHandler('game/cubeshot', function(e) cubes = cubes + 1; return 0 end)\n"),
    0)
    << lua_tostring(L, -1);
  tap(ZKEY_D);
  lua_getglobal(L, "hits");
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  // the cube shot has no action here and goes on like any other shortcut
  tap(ZKEY_B);
  lua_getglobal(L, "cubes");
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  // Script-owned GUI objects are released before the state is closed, while L is still valid.
  release_script_state_objects(L);
  lua_close(L);
  remove_shortcut_handler(g);
  unregister_shortcut_group(g);
}

TEST_F(GuiShortcuts, ControllerSeesMouseKeysAndShortcutsFirst)
{
  // Logs raw keys and returns false so processing goes on; logs shortcuts and returns true so the
  // handler stops there.
  struct KeyController final : gst::LogController
  {
    KeyController() : LogController("k") {}
    bool onKeyboardEvent(int key, int kind, void *) override
    {
      gst::calls.push_back("key " + std::to_string(key) + (kind == keyboard_up_event_id() ? " up" : " down"));
      return false;
    }
    bool onShortcut(int id) override
    {
      gst::calls.push_back(std::string("shortcut ") + event_class_id_name(id));
      return true;
    }
  } c;
  currentCameraController = &c;
  bindKey("game/cubeshot", ZKEY_B);
  tap(ZKEY_B);
  // Key 48 is the bound ZKEY_B: the controller sees the press and the release, and only then the
  // shortcut.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"key 48 down", "key 48 up", "shortcut game/cubeshot"}));
  currentCameraController = nullptr;
}

TEST_F(GuiShortcuts, ASecondGameGuiGroupIsFatal)
{
  // The fixture's start-up already registered the "gameGui" group, so initialising the shortcuts
  // again must be fatal.
  EXPECT_DEATH(gui_work_cycle_hooks->initShortcuts(), fatal_report_starts("Shortcut group 'gameGui' is already registered!"));
}
