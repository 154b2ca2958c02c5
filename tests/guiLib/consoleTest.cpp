// The console window over the game's console script: lines, sliding, the toggle key, the
// fatal texts of its start.
#include "guiLib/guiLibTestUtil.h"
#include <guiLua/ost_guiWidgets.h>
#include <ioSys/ost_files.h>
#include <string.h>

using ::testing::ExitedWithCode;

namespace
{
// Installed as console_lua_state_maker in the "state" death case, so the console's start gets no
// Lua state and exits with "cannot create LUA state for console!".
lua_State *no_console_state() { return nullptr; }

// Draws nothing: the console's list renderer records nothing here.
class SilentCanvas final : public ConsoleListCanvas
{
public:
  void setColor(Z3DCOLOR) override {}
  void setFont(int) override {}
  void setViewport(float, float, float, float) override {}
  void restoreViewport() override {}
  void drawText(float, float, const char *) override {}
};
} // namespace

// Each test gets a 640 x 480 window that is both listed in gui_os_windows and set as
// main_gui_window, plus the toggle event name that the console's shortcut group refers to.
class GuiConsoleTest : public GuiLibTest
{
protected:
  GuiOsWindow *win = nullptr;
  Console *con = nullptr;
  SilentCanvas canvas;
  // Id of "system/toggleConsole" in the event class name map; bindToggle attaches keys to it and
  // TearDown releases the name.
  int toggleId = -1;

  void SetUp() override
  {
    GuiLibTest::SetUp();
    win = makeWindow(&canvas);
    gui_os_windows.push_back(win, 4);
    main_gui_window = win;
    toggleId = event_class_name_map().addNameId("system/toggleConsole");
  }
  void TearDown() override
  {
    // Removes the console before the window is deleted: as the first test shows, this takes the
    // console's node off the window root and unregisters its shortcut group.
    set_console_driver(nullptr, nullptr);
    // Puts back the default Lua state maker, which the fatal-start test swaps out.
    console_lua_state_maker = lua_script_init;
    release_event_class_name(toggleId);
    delete win;
    gui_os_windows.clearAndShrink();
    set_console_list_canvas(nullptr);
    GuiLibTest::TearDown();
  }
  // Creates a console driver and installs it on the given script; the ASSERT checks that
  // get_gui_console now returns that same driver.
  void start(const char *script = "GUI/console.gui")
  {
    ConsoleDriver *d = create_console();
    set_console_driver(d, script);
    con = get_gui_console();
    ASSERT_EQ(static_cast<ConsoleDriver *>(con), d);
  }
  GuiNode *root() { return con->consoleRoot.get(); }
  // The console's top edge: -height() while hidden and 0 when fully open.
  float top() { return root()->rect.y; }
  // One frame of the given length in seconds; the console advances its slide on time step events.
  void step(float dt)
  {
    TimeStepEvent e(dt);
    win->handleEvent(&e, nullptr);
  }
  // A key event through the window, after the shortcut system heard the key.
  int key(int code, bool down)
  {
    // The fake keyboard is updated first, so the shortcut system already sees the key state when
    // the window event arrives.
    rig.k().key(code, down);
    KeyboardStateSnapshot keys;
    StdPcInputEvent e(nullptr, false, down ? KEYBOARD_DOWN_EVENT : KEYBOARD_UP_EVENT, int16_t(code), 0, 0, nullptr,
      &keys, false);
    e.setId(GUI_KEYBOARD_EVENT);
    return win->handleEvent(&e, nullptr);
  }
  void bindToggle(int code)
  {
    ShortcutButton b = {SHORTCUT_DEV_KEYBOARD, code};
    // A one-button keyboard combination for the toggle event.
    shortcut_add_combination(toggleId, 1, &b);
  }
};

TEST_F(GuiConsoleTest, StartsHiddenAboveTheScreen)
{
  start();
  ASSERT_NE(root(), nullptr);
  ASSERT_NE(con->consoleHandler.get(), nullptr);
  ASSERT_NE(con->edConsole.get(), nullptr);
  ASSERT_NE(con->lstConsole.get(), nullptr);
  EXPECT_FALSE(con->isVisible());
  EXPECT_TRUE(root()->isHidden());
  EXPECT_EQ(con->height(), 240) << "half the screen";
  EXPECT_EQ(top(), -240);
  EXPECT_EQ(con->slideDir, 0);
  // Starting registers the "system" shortcut group, which is the only active one.
  EXPECT_EQ(find_shortcut_group("system") >= 0, true);
  EXPECT_EQ(active_shortcut_group_count(), 1);
  // setSize takes a fraction of the 480-pixel screen height: 1.0 gives 480 and 0.1 gives 48.
  con->setSize(1.0f);
  EXPECT_EQ(con->height(), 480);
  con->setSize(0.1f);
  EXPECT_EQ(con->height(), 48);

  // A new start replaces the window instead of building a second one.
  int children = win->getRoot()->childCount();
  // Restarting rebuilds the console in place: the root keeps its child count and there is still
  // one shortcut group.
  start();
  EXPECT_EQ(win->getRoot()->childCount(), children);
  EXPECT_EQ(shortcut_group_count(), 1);
  // Clearing the driver takes the console's node off the root, unregisters its group and drops its
  // Lua state.
  set_console_driver(nullptr, nullptr);
  EXPECT_EQ(win->getRoot()->childCount(), children - 1);
  EXPECT_EQ(shortcut_group_count(), 0);
  EXPECT_EQ(con->state, nullptr);
}

TEST_F(GuiConsoleTest, PrintsAtMostAHundredLines)
{
  start();
  GuiConsoleList *l = con->lstConsole.get();
  // Only the first print lacks the leading newline, and each "\n" opens a new list line, so 100
  // prints give 100 lines.
  for (int i = 1; i <= 100; i++)
    console_puts((i == 1 ? "line 1" : "\nline " + std::to_string(i)).c_str());
  EXPECT_EQ(l->lineCount(), 100);
  EXPECT_STREQ(l->line(0), "line 1");
  console_puts("\nline 101");
  EXPECT_EQ(l->lineCount(), 100);
  EXPECT_STREQ(l->line(0), "line 2");
  EXPECT_STREQ(l->line(99), "line 101");
  console_puts("\n\n\n");
  EXPECT_EQ(l->lineCount(), 100);
  EXPECT_STREQ(l->line(0), "line 5");
  // A print of a text longer than a line part keeps 2047 bytes of it.
  std::string big(5000, 'q');
  console_puts(("\n" + big).c_str());
  EXPECT_EQ(strlen(l->line(99)), 2047u);
  // The console table prints here too.
  systemState();
  // Lua's console.puts writes to the same list: "\nfrom lua" opens a new last line.
  run("console.puts('\\nfrom lua')");
  EXPECT_STREQ(l->line(99), "from lua");
  // "cls" clears the list.
  con->clear();
  EXPECT_EQ(l->lineCount(), 0);
}

TEST_F(GuiConsoleTest, WithoutAListPrintsNothing)
{
  writeFile("GUI/bare.gui", R"(
    consoleHandler = GuiNode() consoleHandler.name = "consoleHandler" root_node:addChild(consoleHandler)
    consoleRoot = GuiNode() consoleRoot.name = "consoleRoot" consoleHandler:addChild(consoleRoot)
    edConsole = GuiTextEdit() edConsole.name = "edConsole" consoleRoot:addChild(edConsole)
    lstConsole = GuiNode() lstConsole.name = "lstConsole" consoleRoot:addChild(lstConsole)
  )");
  start("GUI/bare.gui");
  // Here lstConsole is a plain GuiNode, so the console keeps no list; puts still returns its text,
  // and console_puts has nowhere to write.
  EXPECT_EQ(con->lstConsole.get(), nullptr) << "a list of another class is no list";
  EXPECT_STREQ(con->puts("dropped"), "dropped");
  console_puts("dropped too");
}

TEST_F(GuiConsoleTest, SlidesAtFourteenHundredPixelsASecond)
{
  start();
  con->show();
  EXPECT_TRUE(con->isVisible());
  EXPECT_EQ(con->slideDir, 1);
  EXPECT_EQ(keyboard_focus_window, win);
  EXPECT_EQ(win->focusNode(), con->edConsole.get());
  // Showing moves the console's handler node to the last child of the root.
  EXPECT_EQ(win->getRoot()->getChild(win->getRoot()->childCount() - 1), con->consoleHandler.get()) << "in front";
  step(0.05f);
  // At 1400 pixels a second, a 0.05 s step moves 70 pixels: -240 to -170, then to -100. The
  // following 0.1 s step would pass 0, so the console clamps there and stops.
  EXPECT_FLOAT_EQ(top(), -170);
  step(0.05f);
  EXPECT_FLOAT_EQ(top(), -100);
  step(0.1f);
  EXPECT_EQ(top(), 0) << "stops at the top edge";
  EXPECT_EQ(con->slideDir, 0);
  step(0.1f);
  EXPECT_EQ(top(), 0);

  con->hide();
  EXPECT_EQ(con->slideDir, -1);
  EXPECT_EQ(keyboard_focus_window, nullptr) << "the focus is let go";
  EXPECT_TRUE(con->isVisible()) << "visible until it is out";
  // Closing runs the other way at the same speed: 0 to -70. The next 0.2 s step would reach -350,
  // so the console clamps at -240 and hides.
  step(0.05f);
  EXPECT_FLOAT_EQ(top(), -70);
  step(0.2f);
  EXPECT_EQ(top(), -240);
  EXPECT_FALSE(con->isVisible());
  EXPECT_EQ(con->slideDir, 0);
  con->hide();
  EXPECT_EQ(con->slideDir, 0) << "hiding a hidden console does nothing";

  // Turning round half way.
  con->show();
  step(0.1f);
  EXPECT_FLOAT_EQ(top(), -100);
  con->hide();
  step(0.05f);
  EXPECT_FLOAT_EQ(top(), -170);
  con->show();
  step(0.05f);
  EXPECT_FLOAT_EQ(top(), -100);
}

TEST_F(GuiConsoleTest, ZeroHeightStillOpensAndCloses)
{
  start();
  // With height 0 the open and closed positions are both 0, so a single step of any length ends
  // the slide in either direction.
  con->setSize(0.f);
  EXPECT_EQ(con->height(), 0);
  con->show();
  EXPECT_TRUE(con->isVisible());
  step(0.5f);
  EXPECT_EQ(con->slideDir, 0);
  EXPECT_EQ(top(), 0);
  EXPECT_TRUE(con->isVisible());
  con->hide();
  step(0.001f);
  EXPECT_FALSE(con->isVisible());
  EXPECT_EQ(con->slideDir, 0);
}

TEST_F(GuiConsoleTest, ToggleKey)
{
  start();
  bindToggle(ZKEY_GRAVE);
  // The press is taken, but the shortcut only completes on release.
  EXPECT_EQ(key(ZKEY_GRAVE, true), 1);
  EXPECT_FALSE(con->isVisible()) << "the press completes nothing";
  EXPECT_EQ(key(ZKEY_GRAVE, false), 1);
  EXPECT_TRUE(con->isVisible());
  EXPECT_EQ(con->slideDir, 1);
  // Clears the shortcut system's record of the completed press, so the next press starts a new
  // combination.
  reset_shortcut_input();
  step(0.5f);
  EXPECT_EQ(top(), 0);

  // With the console open the key reaches it through the edit box's focus.
  key(ZKEY_GRAVE, true);
  EXPECT_EQ(key(ZKEY_GRAVE, false), 1);
  EXPECT_EQ(con->slideDir, -1);
  reset_shortcut_input();
  step(0.5f);
  EXPECT_FALSE(con->isVisible());

  // Two toggles in one frame: back where it was, without a visible slide.
  key(ZKEY_GRAVE, true);
  key(ZKEY_GRAVE, false);
  EXPECT_EQ(con->slideDir, 1);
  // A second release before reset_shortcut_input toggles again, so the console turns back before
  // any frame moves it; since it is still at -240, the next step ends the slide hidden.
  EXPECT_EQ(key(ZKEY_GRAVE, false), 1);
  EXPECT_EQ(con->slideDir, -1);
  reset_shortcut_input();
  step(0.016f);
  EXPECT_FALSE(con->isVisible());
  EXPECT_EQ(top(), -240);
  EXPECT_EQ(con->slideDir, 0);

  // Other keys pass.
  EXPECT_EQ(key(ZKEY_A, true), 0);
  key(ZKEY_A, false);
}

TEST_F(GuiConsoleTest, GraveKeyIsSwallowedWhenUnbound)
{
  start();
  // The grave key is taken even with no binding, while other keys return 0 until they are bound.
  EXPECT_EQ(key(ZKEY_GRAVE, true), 1);
  EXPECT_EQ(key(ZKEY_GRAVE, false), 1);
  EXPECT_FALSE(con->isVisible());
  EXPECT_EQ(key(ZKEY_S, true), 0);
  key(ZKEY_S, false);
  // Bound elsewhere, the toggle works on that key.
  bindToggle(ZKEY_S);
  key(ZKEY_S, true);
  EXPECT_EQ(key(ZKEY_S, false), 1);
  EXPECT_TRUE(con->isVisible());
}

TEST_F(GuiConsoleTest, MouseStopsAtTheConsole)
{
  start();
  con->show();
  step(1.f);
  GuiNode *r = root();
  // The console root carries exactly one mouse handler, and it answers 1, so mouse events stop at
  // the console instead of reaching the nodes behind it.
  EventHandlerList *list = r->findEventList(GUI_PROCESS_MOUSE_EVENT);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1);
  Event e(nullptr, false, GUI_PROCESS_MOUSE_EVENT);
  EXPECT_EQ(r->handleEvent(&e, nullptr), 1);
}

TEST_F(GuiConsoleTest, CommandLineRunsCommands)
{
  struct Recorder final : ConsoleProcessor
  {
    std::vector<std::string> seen;
    void fillCommandList(Tab<char *> &) override {}
    bool printHelp(const char **, int) override { return false; }
    // Records only the first word; returning true marks the command as handled.
    bool processCommand(const char *argv[], int) override
    {
      seen.push_back(argv[0]);
      return true;
    }
  } proc;
  add_con_proc(&proc);
  start();
  con->show();
  GuiTextEdit *ed = static_cast<GuiTextEdit *>(con->edConsole.get());
  lua_State *S = con->state;
  // Sets the edit box's text through its Lua global, as a script would, before the enter key event
  // is sent.
  lua_getglobal(S, "edConsole");
  lua_pushstring(S, "text");
  lua_pushstring(S, "hello world");
  lua_settable(S, -3);
  lua_pop(S, 1);
  PassUpEvent enter(ed, GUI_TEXT_EDIT_ENTER_KEY);
  ed->handleEvent(&enter, nullptr);
  del_con_proc(&proc);
  ASSERT_EQ(proc.seen.size(), 1u);
  // The entered line is split into words, with "hello" as argv[0]. The line also goes into the
  // history and is echoed into the list, with a "> " prefix, as its second-to-last line.
  EXPECT_EQ(proc.seen[0], "hello");
  EXPECT_EQ(console_history_count(), 1);
  EXPECT_STREQ(con->lstConsole->line(con->lstConsole->lineCount() - 2), "> hello world");
}

TEST_F(GuiConsoleTest, StartFailuresAreFatal)
{
  struct
  {
    const char *what, *script, *text;
  } cases[] = {
    {"state", "GUI/console.gui", "cannot create LUA state for console!"},
    {"gui.lua", "GUI/console.gui", "Console::init: can't load 'gui.lua'!"},
    {"script", "GUI/none.gui", "Console::init: can't load 'GUI/none.gui'!"},
  };
  // Each case runs in a child process. A start that does not end the process prints "survived" and
  // exits 0, which fails the exit code 1 match.
  for (auto &c : cases)
  {
    std::string what = c.what;
    EXPECT_EXIT(
      {
        install_child_hooks();
        if (what == "state")
          console_lua_state_maker = no_console_state;
        if (what == "gui.lua")
        {
          // Only the test data directory stays on the search path, so 'gui.lua' is not found.
          clear_base_paths();
          // Static, so the path's storage lasts for the rest of the child process.
          static std::string fixtures;
          fixtures = dataDir + "/";
          add_base_path(fixtures.c_str());
        }
        set_console_driver(create_console(), c.script);
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ExitedWithCode(1), lua_fatal_is(c.text))
      << c.what;
  }
  // A script that runs but builds no consoleRoot: the search under the window root, which
  // makeWindow named "root", ends the process.
  writeFile("GUI/rootless.gui", "x = 1");
  EXPECT_EXIT(
    {
      install_child_hooks();
      set_console_driver(create_console(), "GUI/rootless.gui");
      _exit(0);
    },
    ExitedWithCode(1), lua_fatal_is("Can't find GuiNode 'consoleRoot' in sub-tree of 'root'"));
}
