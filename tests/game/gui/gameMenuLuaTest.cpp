// The GUI scripts' small game functions on a Lua state of their own: text files, mouse
// confinement, the pad's Start button, the close request, the pause state, the table hud, and the
// table menu in child programs.
#include "ostrelPaths.h"
#include "bindLua/luaTestUtil.h"
#include "../startup/startupChild.h"
#include "../startup/startupTestUtil.h"
#include <gameGuiLua.h>
#include <gameMenuLua.h>
#include <gameHooks.h>
#include <gameJoystick.h>
#include <motionBackground.h>
#include <playerInputCtrl.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <input/ost_input.h>
#include <ioSys/ost_vromfs.h>
#include <sdlwin/ost_sdlwin.h>
#include <sdlwin/ost_xinput.h>
#include <startup/ost_startup.h>
#include <util/ost_screenLog.h>
#include <workCycle/ost_workCycle.h>
#include <vromfsPack.h>
#include <SDL.h>
#include <dirent.h>
#include <memory>

// The GUI's input queue (guiLua/ost_userInput.h, whose script objects clash with the game world's).
void reset_user_input();
// Declared by hand and paired with reset_user_input in the pad fixture's SetUp and TearDown.
void release_user_input();

#ifndef STARTUP_PROBE_DIR
#error STARTUP_PROBE_DIR names the folder of menu_probe and the recording launcher
#endif

namespace
{
// A state from lua_script_init with the four registrations of this file.
class GameMenuLua : public LuaTest
{
protected:
  // An empty common.lua is written before lua_script_init, which loads it; the four registrations
  // then add the functions under test.
  void SetUp() override
  {
    LuaTest::SetUp();
    writeFile("scripts/LuaSys/common.lua", "");
    L = lua_script_init();
    ASSERT_NE(L, nullptr);
    register_gui_utility_lua(L);
    register_gui_state_lua(L);
    register_gui_hud_lua(L);
    register_gui_menu_lua(L);
  }
  // The globals the functions change are reset, so the next test starts with no close request, no
  // pause and no player input.
  void TearDown() override
  {
    game_close_requested = false;
    game_pause_phase = 0;
    release_player_input();
    LuaTest::TearDown();
  }
  // How many values the call answers.
  int results(const std::string &call) { return int(num("select('#', " + call + ")")); }
};

// Counts entries in /proc/self/fd, including "." and "..", and the descriptor of the listing
// itself; only a difference between two counts means anything, and 0 comes back when the folder
// cannot be opened.
int open_descriptors()
{
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd"))
  {
    while (readdir(d))
      n++;
    closedir(d);
  }
  return n;
}

// 63,999 bytes are read whole and 64,000 give ""; an embedded NUL ends the text at "before", a
// number is used as the name "12", and a missing or table argument gives "".
TEST_F(GameMenuLua, TextFileIsReadWholeUpTo63999Bytes)
{
  writeFile("t/63999.txt", std::string(63998, 'a') + "z");
  writeFile("t/64000.txt", std::string(64000, 'b'));
  writeFile("t/empty.txt", "");
  writeFile("t/zero.txt", std::string("before\0after", 12));
  writeFile("t/small.txt", "line 1\nline 2\n");
  writeFile("12", "named by a number");
  // A folder cannot be read as a file and also gives "".
  mkdir((dir + "/t/folder").c_str(), 0755);
  const struct
  {
    const char *call;
    std::string text;
  } cases[] = {
    {"get_text_file('t/63999.txt')", std::string(63998, 'a') + "z"},
    {"get_text_file('t/64000.txt')", ""},
    {"get_text_file('t/empty.txt')", ""},
    {"get_text_file('t/missing.txt')", ""},
    {"get_text_file('t/folder')", ""},
    {"get_text_file('t/zero.txt')", "before"},
    {"get_text_file('t/small.txt')", "line 1\nline 2\n"},
    {"get_text_file(12)", "named by a number"},
    {"get_text_file()", ""},
    {"get_text_file({})", ""},
  };
  // The descriptor count taken before the reads must be unchanged after them, so every open,
  // failed ones included, was closed.
  int before = open_descriptors();
  for (const auto &c : cases)
  {
    EXPECT_EQ(str(c.call), c.text) << c.call;
    // The answer is a string in every case, never nil.
    EXPECT_EQ(str("type(" + std::string(c.call) + ")"), "string") << c.call;
  }
  EXPECT_EQ(open_descriptors(), before) << "every file is closed";
}

// The packed image answers before the folders, with the same size limit.
TEST_F(GameMenuLua, TextFileComesFromThePackedImageFirst)
{
  writeFile("gui/about.txt", "from the folder");
  writeFile("gui/big.txt", "from the folder");
  // The image's big entry is over the limit while the folder's file of the same name is small; ""
  // for it shows the image entry shadows the folder rather than falling back.
  std::vector<VromfsPackEntry> entries = {{"gui/about.txt", {'i', 'm', 'a', 'g', 'e'}},
    {"gui/big.txt", std::vector<uint8_t>(64000, 'x')}};
  std::vector<uint8_t> image;
  ASSERT_TRUE(vromfs_build_image(entries, true, image));
  VromfsImage *img = load_vromfs_from_mem(image.data(), int(image.size()));
  ASSERT_NE(img, nullptr);
  // mount_vromfs hands back the image it replaced; it is remounted at the end and the test's own
  // image is freed.
  VromfsImage *saved = mount_vromfs(img);
  EXPECT_EQ(str("get_text_file('gui/about.txt')"), "image");
  // The Lua literal is GUI\About.txt, so names match regardless of case and with backslash
  // separators.
  EXPECT_EQ(str("get_text_file('GUI\\\\About.txt')"), "image");
  EXPECT_EQ(str("get_text_file('gui/big.txt')"), "");
  free_vromfs_image(mount_vromfs(saved));
  EXPECT_EQ(str("get_text_file('gui/about.txt')"), "from the folder");
}

TEST_F(GameMenuLua, NeedToCloseHoldsUntilCleared)
{
  EXPECT_FALSE(truth("game_need_to_close()"));
  ASSERT_TRUE(sdlwin_init_video());
  LRESULT result = 1;
  // A close message to the game window sets the request that game_need_to_close reports.
  EXPECT_EQ(game_window_handler.handleMessage(nullptr, WM_CLOSE, 0, 0, &result), 2);
  // Reading the request does not clear it.
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(truth("game_need_to_close()")) << i;
  EXPECT_EQ(results("clear_need_to_close()"), 0);
  EXPECT_FALSE(truth("game_need_to_close()"));
  EXPECT_EQ(str("type(game_need_to_close())"), "boolean");
}

// Freeze holds when the scene is frozen or the pause phase is nonzero, negative included; with no
// scene only the phase counts.
TEST_F(GameMenuLua, FreezeIsTheScenesFreezeOrThePausePhase)
{
  // The reference keeps the scene alive while it is switched in and out, and delRef releases it at
  // the end.
  GameScene *scene = new GameScene;
  scene->addRef();
  const struct
  {
    bool withScene, frozen;
    int phase;
    bool freeze;
  } cases[] = {
    {false, false, 0, false},
    {false, false, 2, true},
    {true, false, 0, false},
    {true, true, 0, true},
    {true, false, -1, true},
    {true, true, 1, true},
  };
  for (const auto &c : cases)
  {
    currentGameScene = c.withScene ? scene : nullptr;
    scene->frozen = c.frozen;
    game_pause_phase = c.phase;
    EXPECT_EQ(truth("get_is_in_freeze()"), c.freeze) << c.withScene << c.frozen << c.phase;
  }
  currentGameScene = nullptr;
  scene->delRef();
}

TEST_F(GameMenuLua, D3dSuspendDoesNothing)
{
  EXPECT_EQ(results("d3d_suspend()"), 0);
  EXPECT_EQ(results("d3d_suspend(1, 'x', {})"), 0);
}

// A player's controller that leaves its walker alone.
class MenuPlayerController final : public PlayerController
{
public:
  // An empty update keeps the walker's life values exactly as the test sets them.
  void update(float, int) override {}
};

class GameMenuHud : public GameMenuLua
{
protected:
  GameScene *scene = nullptr;
  // Both current-scene pointers are set, so lookups through either find this scene.
  void SetUp() override
  {
    GameMenuLua::SetUp();
    scene = new GameScene;
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
  }
  void TearDown() override
  {
    scene->clear();
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
    GameMenuLua::TearDown();
  }
  // Flushing the scene's queued objects lets the new walker, driven by a player controller, be
  // found as the hero.
  Walker *addHero(float hp, float max_hp)
  {
    Walker *w = new Walker;
    w->controller = new MenuPlayerController;
    w->life = hp;
    w->maxLife = max_hp;
    scene->addAndRemoveQueuedObjects();
    return w;
  }
};

// 30 of 120 is 25 percent; at 0 or below, health and hp are 0 but the maximum is still shown, and
// a maximum of 0 or below gives health and hp 0 with the maximum shown as it is.
TEST_F(GameMenuHud, HealthIsPercentOfMaxHpWhileAlive)
{
  EXPECT_EQ(num("hud.get_health()"), 0) << "no hero";
  EXPECT_EQ(num("hud.get_hp()"), 0);
  EXPECT_EQ(num("hud.get_max_hp()"), 0);
  Walker *w = addHero(50, 100);
  const struct
  {
    float hp, maxHp;
    double health, shownHp, shownMax;
  } cases[] = {
    {50, 100, 50, 50, 100},
    {100, 100, 100, 100, 100},
    {30, 120, 25, 30, 120},
    {0, 100, 0, 0, 100},   // dead
    {-5, 100, 0, 0, 100},  // dead
    {40, 0, 0, 0, 0},      // no maximum
    {40, -10, 0, 0, -10},  // no maximum
  };
  for (const auto &c : cases)
  {
    w->life = c.hp;
    w->maxLife = c.maxHp;
    EXPECT_NEAR(num("hud.get_health()"), c.health, 1e-4) << c.hp << " of " << c.maxHp;
    EXPECT_EQ(num("hud.get_hp()"), c.shownHp) << c.hp << " of " << c.maxHp;
    EXPECT_EQ(num("hud.get_max_hp()"), c.shownMax) << c.hp << " of " << c.maxHp;
  }
  // A walker no longer driven by the player is no hero.
  w->life = 50;
  w->maxLife = 100;
  // Without a controller the walker is no longer the player's, so every value falls to 0.
  w->controller = nullptr;
  EXPECT_EQ(num("hud.get_health()"), 0);
  EXPECT_EQ(num("hud.get_max_hp()"), 0);
}

TEST_F(GameMenuHud, FieldOfViewGoesThroughTheProjectionFactor)
{
  EXPECT_EQ(find_player_input(), nullptr);
  // The first factor is 1.3 and fov = 2·atan(1/1.3) ≈ 75.1 degrees; the factor is 1/tan(fov/2), so
  // 90 gives 1 and 60 gives 1/tan(30°) ≈ 1.732.
  EXPECT_NEAR(num("hud.get_fov()"), 2 * atan(1 / 1.3) * 180 / M_PI, 1e-4) << "the controller's first factor";
  ASSERT_NE(find_player_input(), nullptr) << "get_fov makes the controller";
  release_player_input();
  run("hud.set_fov(90)");
  ASSERT_NE(find_player_input(), nullptr) << "set_fov makes the controller";
  EXPECT_NEAR(find_player_input()->projectionFactor, 1.f, 1e-6f);
  EXPECT_NEAR(num("hud.get_fov()"), 90, 1e-4);
  // A numeric string is accepted as the angle.
  run("hud.set_fov('60')");
  EXPECT_NEAR(num("hud.get_fov()"), 60, 1e-4);
  EXPECT_NEAR(find_player_input()->projectionFactor, 1.7320508f, 1e-5f);
}

TEST_F(GameMenuHud, ScreenMessagesMoveToTheGivenOffsets)
{
  const struct
  {
    const char *call;
    float x, y;
  } cases[] = {
    {"hud.set_screen_msg_offs(100, 40.5)", 100, 40.5f},
    {"hud.set_screen_msg_offs('7', ' 8 ')", 7, 8},
    {"hud.set_screen_msg_offs('left', {})", 0, 0},
    {"hud.set_screen_msg_offs(12)", 12, 0},
  };
  for (const auto &c : cases)
  {
    // Both offsets are set to -1 first, so a call that did not write one would show.
    screen_log_x = screen_log_y = -1;
    run(c.call);
    EXPECT_EQ(screen_log_x, c.x) << c.call;
    EXPECT_EQ(screen_log_y, c.y) << c.call;
  }
  // Clearing the log puts x back to 20.
  screen_log_clear();
  EXPECT_EQ(screen_log_x, 20);
}

// The game window: a window the stand-in treats as active.
class GameMenuWindow : public GameMenuLua
{
protected:
  void SetUp() override
  {
    GameMenuLua::SetUp();
    ASSERT_TRUE(sdlwin_init_video());
    // A window class can be registered only once per process, so it is registered on the first
    // SetUp and reused.
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSW wc = {0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"GameMenuLuaTest"};
      RegisterClassW(&wc);
      registered = true;
    }
    main_hwnd = CreateWindowExW(0, u"GameMenuLuaTest", u"t", WS_POPUP, 30, 40, 320, 200, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(main_hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(main_hwnd);
  }
  void TearDown() override
  {
    // The clip is released before the window is destroyed, so later tests start with a free
    // pointer.
    ClipCursor(nullptr);
    DestroyWindow(main_hwnd);
    main_hwnd = nullptr;
    GameMenuLua::TearDown();
  }
  // SDL's confinement of the pointer to the window, as "x y w h" ("none" when free).
  std::string sdlConfinement()
  {
    // A null rect from SDL means the pointer is not confined.
    const SDL_Rect *r = SDL_GetWindowMouseRect(sdlwin_get_sdl_window(main_hwnd));
    return r ? std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->w) + " " + std::to_string(r->h)
             : "none";
  }
};

TEST_F(GameMenuWindow, EnableMouseFreesOnlyWithTrue)
{
  RECT wr;
  ASSERT_TRUE(GetWindowRect(main_hwnd, &wr));
  // SDL's rect is relative to the window, so the whole window reads as 0 0 width height.
  const std::string whole = "0 0 " + std::to_string(wr.right - wr.left) + " " + std::to_string(wr.bottom - wr.top);
  const struct
  {
    const char *call;
    bool confined;
  } cases[] = {
    {"enable_mouse()", true},
    {"enable_mouse(true)", false},
    {"enable_mouse(false)", true},
    {"enable_mouse(true)", false},
    {"enable_mouse(nil)", true},
  };
  // Only a true argument frees the pointer; no argument, false and nil all confine it, and the
  // cases alternate so each one changes the state from the one before.
  for (const auto &c : cases)
  {
    run(c.call);
    EXPECT_EQ(sdlConfinement(), c.confined ? whole : "none") << c.call;
    RECT clip;
    ASSERT_TRUE(GetClipCursor(&clip));
    if (c.confined)
    {
      EXPECT_EQ(clip.left, wr.left) << c.call;
      EXPECT_EQ(clip.top, wr.top) << c.call;
      EXPECT_EQ(clip.right, wr.right) << c.call;
      EXPECT_EQ(clip.bottom, wr.bottom) << c.call;
    }
  }
}

// With no window, the clip is read and then compared by size with the clip after a release, which
// is the whole desktop.
TEST_F(GameMenuLua, EnableMouseWithoutAWindowLeavesThePointerFree)
{
  HWND saved = main_hwnd;
  main_hwnd = nullptr;
  run("enable_mouse()");
  main_hwnd = saved;
  RECT clip, desk;
  ASSERT_TRUE(GetClipCursor(&clip));
  ClipCursor(nullptr);
  ASSERT_TRUE(GetClipCursor(&desk));
  EXPECT_EQ(clip.right - clip.left, desk.right - desk.left);
  EXPECT_EQ(clip.bottom - clip.top, desk.bottom - desk.top);
}

// An SDL virtual game controller (an XInput pad to the game joystick).
struct MenuVirtualPad
{
  SDL_Joystick *joy = nullptr;
  // Each pad gets the next product id so the devices differ; a failed attach leaves joy null, and
  // plug then reports SDL's error.
  MenuVirtualPad()
  {
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    static Uint16 product = 0x300;
    desc.vendor_id = 0x1209;
    desc.product_id = product++;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  }
  // The joystick is closed first, then its device index is found by instance id and the virtual
  // device is detached.
  ~MenuVirtualPad()
  {
    if (!joy)
      return;
    SDL_JoystickID id = SDL_JoystickInstanceID(joy);
    SDL_JoystickClose(joy);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
      if (SDL_JoystickGetDeviceInstanceID(i) == id)
        SDL_JoystickDetachVirtual(i);
  }
  void start(bool down) { SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, down ? 1 : 0); }
  void a(bool down) { SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, down ? 1 : 0); }
};

class GameMenuPads : public GameMenuWindow
{
protected:
  bool savedActive = false;
  std::vector<std::unique_ptr<MenuVirtualPad>> pads;
  void SetUp() override
  {
    GameMenuWindow::SetUp();
    XINPUT_STATE xs;
    XInputGetState(0, &xs); // SDL's joysticks up
    // app_active is forced on for the pad tests and restored in TearDown.
    savedActive = app_active;
    app_active = true;
    reset_user_input();
    create_game_joystick();
  }
  void TearDown() override
  {
    // The startup modules, which include the game joystick driver, are terminated before the pads
    // are unplugged and the input queue is released.
    term_startup_modules(STARTUP_ALL_GROUPS);
    pads.clear();
    app_active = savedActive;
    release_user_input();
    GameMenuWindow::TearDown();
  }
  MenuVirtualPad &plug()
  {
    pads.push_back(std::make_unique<MenuVirtualPad>());
    EXPECT_NE(pads.back()->joy, nullptr) << SDL_GetError();
    return *pads.back();
  }
  // The joystick driver exists only after the startup modules are initialised, which is why the
  // first check finds no driver.
  void start() { init_startup_modules(STARTUP_ALL_GROUPS); }
  // get_start_press after the frame's input update, as "nothing" or its number.
  std::string startPress()
  {
    // Updating the devices takes in the virtual buttons' current state before the query.
    if (game_joystick_class_driver)
      game_joystick_class_driver->updateDevices();
    return results("get_start_press()") == 0 ? "nothing" : str("get_start_press()");
  }
};

// With only the second pad holding Start, the answer is 1; with both, the driver's first device,
// 0, wins; releasing the first gives 1 again.
TEST_F(GameMenuPads, StartPressAnswersTheFirstPadHoldingStart)
{
  EXPECT_EQ(startPress(), "nothing") << "no driver";
  MenuVirtualPad &first = plug();
  MenuVirtualPad &second = plug();
  start();
  ASSERT_NE(game_joystick_class_driver, nullptr);
  ASSERT_EQ(game_joystick_class_driver->getDeviceCount(), 2);
  EXPECT_EQ(startPress(), "nothing");
  second.a(true);
  EXPECT_EQ(startPress(), "nothing") << "another button";
  second.start(true);
  EXPECT_EQ(startPress(), "1");
  first.start(true);
  EXPECT_EQ(startPress(), "0") << "the first device in the driver's order";
  first.start(false);
  EXPECT_EQ(startPress(), "1");
  second.start(false);
  EXPECT_EQ(startPress(), "nothing");
}

// The table menu's functions end the program: they run in menu_probe, beside the recording
// launcher, with the record in a folder of the test's own.
class GameMenuChild : public ::testing::Test
{
protected:
  StartupTempFolder dir;
  std::string record = dir.path + "/record.txt";
  const std::string probe = std::string(STARTUP_PROBE_DIR) + "/menu_probe";

  void SetUp() override { dir.write("scripts/LuaSys/common.lua", ""); }
  int run(const std::vector<std::string> &args)
  {
    // The child writes its record to the test's folder and gets that folder as its runtime
    // directory; wait returns its exit code, giving up after 60 seconds.
    StartupChild child(probe, args, dir.path, {"OSTREL_LAUNCH_RECORD=" + record, "XDG_RUNTIME_DIR=" + dir.path});
    return child.wait(60);
  }
  // The record once it holds the text (or what it holds after the seconds).
  std::string recordWith(const std::string &text, int seconds)
  {
    std::string got;
    // Polls every 50 ms, seconds·20 times, and returns what the file last held if the text never
    // appears.
    for (int i = 0; i < seconds * 20; i++, usleep(50000))
      if ((got = dir.read("record.txt")).find(text) != std::string::npos)
        break;
    return got;
  }
};

TEST_F(GameMenuChild, QuitGameTerminatesTheModulesAndExits0)
{
  // quit_game runs the module terms, then shuts down while still holding the lock.
  EXPECT_EQ(run({"menu.quit_game()", "x"}), 0);
  EXPECT_EQ(dir.read("record.txt"), "started [menu.quit_game()] [x] locked\nterm\nshutdown, lock held\n");
}

TEST_F(GameMenuChild, RestartGameStartsTheSameCommandLineAgain)
{
  EXPECT_EQ(run({"menu.restart_game()", "-dev", "two words", ""}), 0);
  std::string args = "[menu.restart_game()] [-dev] [two words] []";
  // The lock is closed before the new copy starts, and that copy takes it.
  EXPECT_EQ(recordWith("\nstarted", 30),
    "started " + args + " locked\nterm\nshutdown, lock free\nstarted " + args + " locked\n");
}

TEST_F(GameMenuChild, LaunchOtherStartsTheLauncherBesideTheProgram)
{
  EXPECT_EQ(run({"menu.launch_other('launcher.exe')"}), 0);
  std::string record = recordWith("launched", 30);
  // The launcher and the quitting probe write in either order; no module is terminated.
  std::string launched = "launched " + std::string(STARTUP_PROBE_DIR) + "/launcher argc=1 cwd=" + dir.path + "\n";
  std::string first = "started [menu.launch_other('launcher.exe')] locked\n", quit = "shutdown, lock held\n";
  // The launcher and the quitting probe write independently, so both orders are accepted.
  EXPECT_THAT(record, ::testing::AnyOf(first + launched + quit, first + quit + launched));
}

// Both tables are made anew over whatever the globals held.
TEST_F(GameMenuLua, MenuAndHudAreNewTablesOfTheirFunctions)
{
  // The fixture's state is replaced by one whose common.lua gives menu and hud other values before
  // the tables are registered.
  lua_close(L);
  writeFile("scripts/LuaSys/common.lua", "menu = {old = 1} hud = 5");
  L = lua_script_init();
  ASSERT_NE(L, nullptr);
  register_gui_hud_lua(L);
  register_gui_menu_lua(L);
  EXPECT_EQ(str("menu.old"), "nil");
  const char *count = "(function(t) local n = 0 for k, v in pairs(t) do if type(v) == 'function' then n = n + 1 end end "
                      "return n end)";
  // menu holds 3 functions and hud 6.
  EXPECT_EQ(num(std::string(count) + "(menu)"), 3);
  EXPECT_TRUE(truth("menu.quit_game and menu.restart_game and menu.launch_other"));
  EXPECT_EQ(num(std::string(count) + "(hud)"), 6);
}
} // namespace
