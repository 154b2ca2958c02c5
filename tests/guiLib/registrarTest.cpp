// The registrar: constants, the function table, classes, the cursor and the safe area; the
// shortcut functions of `gui`.
#include "guiLib/guiLibTestUtil.h"
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiWidgets.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_playerFiles.h>
#include <fstream>

using ::testing::ElementsAre;

// Every one of the 55 event names is a global that holds the name's id in the event class name
// map.
TEST_F(GuiLibTest, EventGlobalsAreTheMapIds)
{
  guiState();
  ASSERT_EQ(gui_lua_event_name_count, 55);
  for (int i = 0; i < gui_lua_event_name_count; i++)
  {
    const char *name = gui_lua_event_names[i];
    int id = event_class_name_map().getNameId(name);
    EXPECT_GE(id, 0) << name;
    EXPECT_EQ(num(name), id) << name;
    // Each getNameId lookup is paired with a release of that id.
    release_event_class_name(id);
  }
  EXPECT_EQ(num("MOUSE_LBDOWN_EVENT"), MOUSE_LBDOWN_EVENT);
  EXPECT_EQ(num("TIMESTEP_EVENT"), TIMESTEP_EVENT);
  // These event names are not exported as globals.
  for (const char *absent : {"SET_MOUSE_CAPTURE_EVENT", "RELEASE_MOUSE_CAPTURE_EVENT", "JOYSTICK_INPUT_EVENT",
         "GUI_LIST_ITEM_SCROLL", "GUI_LIST_ITEM_SIZE", "GUI_PROPEDIT_PROP_CHANGED"})
    EXPECT_EQ(str(absent), "nil") << absent;
}

TEST_F(GuiLibTest, NumericConstants)
{
  guiState();
  struct
  {
    const char *name;
    double value;
  } cases[] = {
    {"ZKEY_ESCAPE", 1},
    {"ZKEY_F11", 87},
    {"ZKEY_UP", 200},
    {"ZKEY_LALT", 56},
    {"ZKEY_RALT", 184},
    {"ZKEY_MAX_BUTTONS", 238},
    {"ZKEY_GRAVE", 41},
    {"ZKEY_F10", 68},
    {"ZKEY_NUMPADENTER", 156},
    {"ZKEY_MEDIASELECT", 237},
    {"GUI_CURSOR_HIDDEN", -1},
    {"GUI_CURSOR_NORMAL", double(GUI_CURSOR_NORMAL)},
    {"CONT_HANDLING", 0},
    {"STOP_HANDLING", 1},
    {"STOP_HANDLING_FOR_NODE", 2},
    {"PROPTYPE_NONE", 0},
    {"PROPTYPE_Z3DCOLOR", 5},
    {"PROPTYPE_SUBPROP", 7},
    {"XGP_D_UP", 0},
    {"XGP_R_SHOULDER", 9},
    {"XGP_A", 12},
    {"XGP_Y", 15},
    {"XGP_L_TRIGGER", 16},
    {"XGP_R_THUMB_DOWN", 25},
  };
  for (auto &c : cases)
    EXPECT_EQ(num(c.name), c.value) << c.name;
  EXPECT_EQ(gui_lua_event_name_count + 0, 55);
  // The registrar's key table holds 145 names.
  EXPECT_EQ(gui_key_code_count, 145);
  // Every key code once, ascending, and the constants the GUI itself uses agree.
  for (int i = 1; i < gui_key_code_count; i++)
    EXPECT_LT(gui_key_code_names[i - 1].code, gui_key_code_names[i].code) << gui_key_code_names[i].name;
  for (int i = 0; i < gui_key_code_count; i++)
    EXPECT_EQ(num(gui_key_code_names[i].name), gui_key_code_names[i].code) << gui_key_code_names[i].name;
  EXPECT_EQ(num("ZKEY_LCONTROL"), ZKEY_LCONTROL);
  EXPECT_EQ(num("ZKEY_DELETE"), ZKEY_DELETE);
  EXPECT_EQ(num("ZKEY_WAKE"), ZKEY_WAKE);
  EXPECT_EQ(str("gui.ZKEY_ESCAPE"), "nil") << "constants are globals, not fields of gui";
}

TEST_F(GuiLibTest, FunctionTableAndClasses)
{
  guiState();
  // Each listed name is a function field of the gui table.
  for (const char *f : {"getGroupsNumber", "getGroupName", "getShortcutsNumber", "getShortcutName",
         "getButtonsNumber", "getButtonName", "getButtonNameById", "removeButton", "addRenderer", "removeRenderer",
         "removeShortcuts", "getShortcutsText", "addShortcut", "removeShortcut", "inputShortcut",
         "getShortcutButtons", "loadShortcuts", "saveShortcuts", "inputAndAddShortcut", "checkShortcut",
         "resetShortcuts", "getMainWindowRoot", "modalCycle", "getMouseCapture", "setMouseCapture",
         "getKeyboardFocus", "setKeyboardFocus", "getPicSize", "getTextSize", "calcMultilineTextHeight",
         "playClickSound", "createBitmapFont", "getBitmapFont"})
    EXPECT_EQ(str(std::string("type(gui.") + f + ")"), "function") << f;
  EXPECT_EQ(str("gui.cursor"), "nil") << "no active cursor";

  const char *classes[] = {"GuiBitmapFont", "PropertiesAccess", "Event", "PassUpEvent", "EventWithText",
    "StdPcInputEvent", "JoystickInputEvent", "TimeStepEvent", "GuiDistance", "EventHandlerNode", "EventHandlerHub",
    "GuiRenderer", "StdGuiButtonRenderer", "StdGuiVisualListRenderer", "StdGuiTextEditRenderer",
    "StdGuiSliderRenderer", "StdGuiNodeListRenderer", "GuiNode", "GuiButton", "GuiTextEdit", "GuiVisualListExt",
    "GuiVisualList", "GuiVisualListEvent", "GuiSlider", "GuiNodeList", "GuiPropEdit", "GuiPropEditEvent",
    "GuiVisual", "StdGuiBoxVisual", "StdGuiSimpleTextVisual", "StdGuiFxTextVisual", "StdGuiTextVisual",
    "GuiHLSwitchVisual", "StdGuiPictureVisual", "GuiTextureTextVisual", "GuiMorphingVisual", "StdGuiGraphVisual",
    "GuiTilerVisual", "GuiFXRenderVisual", "GuiCursor", "StdGuiCursor"};
  EXPECT_EQ(sizeof(classes) / sizeof(classes[0]), 41u);
  // Each class has a global table and a metatable registered under its own name.
  for (const char *c : classes)
  {
    EXPECT_EQ(str(std::string("type(") + c + ")"), "table") << c;
    luaL_getmetatable(L, c);
    EXPECT_TRUE(lua_istable(L, -1)) << c;
    lua_pop(L, 1);
  }
  // Inherited methods reach the children through the flattened tables.
  EXPECT_EQ(str("type(GuiButton.addHandler)"), "function");
  EXPECT_EQ(str("type(StdGuiFxTextVisual.addChild)"), "function");
  EXPECT_EQ(str("type(GuiPropEdit.addHandler)"), "function") << "through GuiNodeList";
  EXPECT_EQ(str("type(GuiVisualListEvent.new)"), "function");
  EXPECT_EQ(str("GuiConsoleList"), "nil") << "the console list is the console's own";
}

TEST_F(GuiLibTest, CursorAndSafeArea)
{
  GuiCursor *cursor = create_std_gui_cursor();
  // The cursor is made active before guiState, so registration finds it.
  gui_active_cursor = cursor;
  DataBlock settings;
  DataBlock *safe = settings.addBlock("safeArea");
  // hor and vert are taken off both sides: setDest receives the render width less 2 x 10 and the
  // height less 2 x 24.
  safe->setInt("hor", 10);
  safe->setInt("vert", 24);
  glt::lib_settings = &settings;
  settings_block_getter = glt::lib_settings_getter;
  guiState();
  EXPECT_EQ(str("string.sub(tostring(gui.cursor), 1, 13)"), "<StdGuiCursor");
  float w = 0, h = 0;
  StdGuiRender::get_render_screen_size(w, h);
  EXPECT_EQ(num("dest_w"), w - 20);
  EXPECT_EQ(num("dest_h"), h - 48);
  gui_active_cursor = nullptr;
  delete cursor;
  // Once the cursor is deleted, gui.cursor still holds a wrapper, which now prints as NULL.
  EXPECT_EQ(str("tostring(gui.cursor)"), "<StdGuiCursor (NULL)>");

  // Without the block: the whole screen; a second run defines everything again.
  settings_block_getter = nullptr;
  // Registration runs again without the settings block: setDest gets the full screen, and the
  // removed function comes back.
  run("gui.getGroupsNumber = nil __registerGUIFunctions()");
  EXPECT_EQ(num("dest_w"), w);
  EXPECT_EQ(num("dest_h"), h);
  EXPECT_EQ(str("type(gui.getGroupsNumber)"), "function");
}

TEST_F(GuiLibTest, NilGuiGetsATableOnlyForTheFontFunctions)
{
  systemState();
  // gui is not a table at the function step: Lua's indexing error.
  expectLuaError("scale = {setDest = function() end} gui = 5 __registerGUIFunctions()", "attempt to index");
  expectLuaError("scale = {setDest = function() end} gui = nil __registerGUIFunctions()", "attempt to index");
  expectLuaError("gui = {} scale = nil __registerGUIFunctions()", "attempt to index");
  expectLuaError("gui = {} scale = {} __registerGUIFunctions()", "attempt to call");
}

// Shortcut functions over a registered group.
class GuiLibShortcuts : public GuiLibTest
{
protected:
  // The two event name ids of the "game" group, released in TearDown.
  int ids[2] = {-1, -1};
  ShortcutGroup *group = nullptr;
  void SetUp() override
  {
    GuiLibTest::SetUp();
    ids[0] = event_class_name_map().addNameId("game/screenshot");
    ids[1] = event_class_name_map().addNameId("game/pause");
    // Both ids join the group; ids[0] gets two combinations and ids[1] gets none.
    group = register_shortcut_group("game", ids, 2);
    ShortcutButton ctrl_s[2] = {{SHORTCUT_DEV_KEYBOARD, 31}, {SHORTCUT_DEV_KEYBOARD, 29}};
    ShortcutButton f12[1] = {{SHORTCUT_DEV_KEYBOARD, 88}};
    // As the cases below expect, this combination reads "LCtrl+S" and the one-button one reads
    // "F12".
    shortcut_add_combination(ids[0], 2, ctrl_s);
    shortcut_add_combination(ids[0], 1, f12);
    guiState();
  }
  void TearDown() override
  {
    release_event_class_name(ids[0]);
    release_event_class_name(ids[1]);
    GuiLibTest::TearDown();
  }
};

TEST_F(GuiLibShortcuts, NamesAndTexts)
{
  struct
  {
    // Numeric indices are group, shortcut and combination. A shortcut may be given by its event
    // name instead, and then the one number that follows is the combination.
    const char *expr, *want;
  } cases[] = {
    {"gui.getGroupsNumber()", "1"},
    {"gui.getGroupName(0)", "game"},
    {"gui.getShortcutsNumber(0)", "2"},
    {"gui.getShortcutName(0, 1)", "game/pause"},
    {"gui.getButtonsNumber(0, 0)", "2"},
    {"gui.getButtonsNumber(0, 1)", "0"},
    {"gui.getButtonName('game/screenshot', 0)", "LCtrl+S"},
    {"gui.getButtonName(0, 0, 0)", "LCtrl+S"},
    {"gui.getButtonName(0, 0, 1)", "F12"},
    {"gui.getShortcutsText('game/screenshot')", "LCtrl+S,  F12"},
    {"gui.getShortcutsText('game/pause')", ""},
    {"gui.getShortcutsText('never/bound')", ""},
    {"gui.getButtonName('game/pause', 0)", ""},
    // Indices outside their ranges.
    {"gui.getGroupName(1)", ""},
    {"gui.getGroupName(-1)", ""},
    {"gui.getShortcutsNumber(7)", "0"},
    {"gui.getShortcutName(0, 2)", ""},
    {"gui.getShortcutName(3, 0)", ""},
    {"gui.getButtonsNumber(0, -1)", "0"},
    {"gui.getButtonName(0, 0, 2)", ""},
    {"gui.getButtonName(0, 5, 0)", ""},
    {"gui.getButtonName('game/screenshot', -1)", ""},
    {"gui.getShortcutButtons('game/screenshot', 9)", "nil"},
    {"gui.getShortcutButtons('game/pause', 0)", "nil"},
    // Device buttons.
    {"gui.getButtonNameById(2, 30)", "A"},
    {"gui.getButtonNameById(2, 2)", "?"},
    {"gui.getButtonNameById(1, 0)", "LMB"},
    {"gui.getButtonNameById(7, 0)", "?dev"}, // no joystick getter yet
    {"gui.getButtonNameById(40, 0)", "?dev"},
    {"gui.getButtonNameById(0, 0)", "?dev"},
  };
  for (auto &c : cases)
    EXPECT_EQ(str(c.expr), c.want) << c.expr;

  // The shortcut's id works as well as its name.
  EXPECT_EQ(str("gui.getButtonName(" + std::to_string(ids[0]) + ", 1)"), "F12");
  run("b = gui.getShortcutButtons('game/screenshot', 0)");
  // The buttons come back ordered by button id, 29 before 31, although they were added as 31 then
  // 29.
  EXPECT_EQ(str("#b .. ' ' .. b[1].devId .. ':' .. b[1].butId .. ' ' .. b[2].devId .. ':' .. b[2].butId"),
    "2 2:29 2:31");

  // Device id 2 is the keyboard and 1 the mouse; without a joystick hook, every other id gives
  // "?dev".
  glt::NamedJoystickDriver joys;
  JoystickClassDriver *saved = joystick_class_driver;
  joystick_class_driver = &joys;
  joystick_device_hook = glt::lib_joystick_hook;
  // With the hook, device ids 3 to 35 are joysticks 0 to 32: id 7 is joystick 4 and id 3 is
  // joystick 0, while 36 and up stay "?dev".
  EXPECT_EQ(str("gui.getButtonNameById(7, 0)"), "J4B0");
  EXPECT_EQ(str("gui.getButtonNameById(3, 5)"), "J0B5");
  EXPECT_EQ(str("gui.getButtonNameById(35, 0)"), "?") << "joystick 32 is not connected";
  EXPECT_EQ(str("gui.getButtonNameById(36, 0)"), "?dev");
  EXPECT_EQ(str("gui.getButtonNameById(40, 0)"), "?dev");
  joystick_device_hook = nullptr;
  joystick_class_driver = saved;
}

TEST_F(GuiLibShortcuts, AddingAndRemovingCombinations)
{
  // Invalid arguments add nothing and raise no error.
  run("gui.addShortcut('game/pause', {})");
  EXPECT_EQ(shortcut_combination_count(ids[1]), 0) << "an empty table adds nothing";
  run("gui.addShortcut('game/pause', 'not a table')");
  EXPECT_EQ(shortcut_combination_count(ids[1]), 0);
  run("gui.addShortcut('game/pause', {{devId = 2, butId = 1}})");
  EXPECT_EQ(str("gui.getShortcutsText('game/pause')"), "Esc");
  // More than three entries: the first three make the combination.
  run("gui.addShortcut('game/pause', {{devId=2, butId=29}, {devId=2, butId=31}, {devId=1, butId=0}, {devId=2, butId=30}})");
  // Of four entries only the first three form the combination, shown as "LCtrl+S+LMB".
  EXPECT_EQ(str("gui.getShortcutsText('game/pause')"), "Esc,  LCtrl+S+LMB");
  // Removal needs an exactly matching combination; an empty table removes nothing.
  run("gui.removeShortcut('game/pause', {{devId=2, butId=1}})");
  EXPECT_EQ(str("gui.getShortcutsText('game/pause')"), "LCtrl+S+LMB");
  run("gui.removeShortcut('game/pause', {})");
  EXPECT_EQ(shortcut_combination_count(ids[1]), 1);

  // removeButton: out of range and -1 do nothing.
  for (const char *call : {"gui.removeButton(0, 0, -1)", "gui.removeButton(0, 0, 2)", "gui.removeButton(0, 2, 0)",
         "gui.removeButton(4, 0, 0)", "gui.removeButton(-1, 0, 0)"})
  {
    // Arguments are group, shortcut and combination; any index outside its range leaves both
    // combinations in place.
    run(call);
    EXPECT_EQ(shortcut_combination_count(ids[0]), 2) << call;
  }
  // Removes combination 0 whole, leaving F12.
  run("gui.removeButton(0, 0, 0)");
  EXPECT_EQ(str("gui.getShortcutsText('game/screenshot')"), "F12");
  // Unknown names and a table argument remove nothing and raise no error.
  run("gui.removeShortcuts('game/screenshot') gui.removeShortcuts('never/bound') gui.removeShortcuts({})");
  EXPECT_EQ(shortcut_combination_count(ids[0]), 0);
}

// saveShortcuts writes into the player's data folder only, never into the game folder (the current
// one here), even where the game folder holds a file of that name.
TEST_F(GuiLibShortcuts, SaveAndLoad)
{
  std::filesystem::create_directories(dir + "/save");
  set_player_data_folder((dir + "/save/").c_str());
  writeFile("keys.blk", "shipped\n");
  run("gui.saveShortcuts('keys.blk')");
  // The file goes to the player folder set just above, and the working folder's copy keeps its
  // "shipped" line.
  ASSERT_TRUE(file_exists("save/keys.blk"));
  std::ifstream shipped(dir + "/keys.blk");
  std::string line;
  std::getline(shipped, line);
  EXPECT_EQ(line, "shipped") << "the game folder's file";
  run("gui.removeShortcuts('game/screenshot')");
  // Loading the saved file brings back both combinations.
  run("gui.loadShortcuts('save/keys.blk')");
  EXPECT_EQ(str("gui.getShortcutsText('game/screenshot')"), "LCtrl+S,  F12");
  // A file that does not load keeps the bindings.
  run("gui.loadShortcuts('missing.blk')");
  EXPECT_EQ(shortcut_combination_count(ids[0]), 2);

  // Only relative names without "..": the others save nothing.
  std::string outside = dir + "/outside.blk";
  // Absolute paths, names that climb out with "..", drive names, the backslash form and the empty
  // name all save nothing.
  for (std::string name : {outside, std::string("../escaped.blk"), std::string("sub/../../escaped.blk"),
         std::string("C:/x.blk"), std::string("..\\\\escaped.blk"), std::string("")})
  {
    run("gui.saveShortcuts('" + name + "')");
    EXPECT_FALSE(file_exists(name.c_str())) << name;
  }
  EXPECT_FALSE(file_exists(outside.c_str()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "escaped.blk"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "escaped.blk"));
  // With an empty player data folder nothing is saved at all.
  set_player_data_folder("");
  run("gui.saveShortcuts('other.blk')");
  EXPECT_FALSE(file_exists("other.blk")) << "no data folder: nothing anywhere";

  // resetShortcuts reads the hot-key file.
  writeFile("hotkey.blk", "event{ name:t=\"game/pause\"; shortcut{ button{ deviceId:i=2; buttonId:i=30; } } }");
  // resetShortcuts replaces every binding with the file's: pause gets A, and screenshot loses both
  // of its combinations.
  run("gui.resetShortcuts()");
  EXPECT_EQ(str("gui.getShortcutsText('game/pause')"), "A");
  EXPECT_EQ(shortcut_combination_count(ids[0]), 0);
}

// A bindings file of the player's that does not load is kept aside as ".bad" with one line and
// loads nothing: the bindings stay; a good shipped copy of that name is read in its place.
TEST_F(GuiLibShortcuts, ACorruptBindingsFileIsKeptAsideAndChangesNothing)
{
  std::filesystem::create_directories(dir + "/save");
  set_player_data_folder((dir + "/save/").c_str());
  const std::string broken = "event{\n  name:t=\"game/pause\"\n  \x01\x02\n";
  // Both loading paths treat a broken player file the same way.
  for (const char *call : {"gui.loadShortcuts('keys.blk')", "gui.resetShortcuts()"})
  {
    SCOPED_TRACE(call);
    // resetShortcuts reads the file named by gui_hotkey_file_name, while loadShortcuts reads the
    // given name.
    const std::string name = strstr(call, "reset") ? gui_hotkey_file_name : "keys.blk";
    writeFile("save/" + name, broken);
    ::testing::internal::CaptureStdout();
    run(call);
    const std::string said = ::testing::internal::GetCapturedStdout();
    const std::string path = dir + "/save/" + name;
    // The message names the broken file and its new ".bad" path.
    EXPECT_EQ(said, "varnok: the bindings file \"" + path + "\" is corrupt: kept as \"" + path +
                      ".bad\"; its bindings are not loaded\n");
    EXPECT_TRUE(file_exists(("save/" + name + ".bad").c_str()));
    EXPECT_FALSE(file_exists(("save/" + name).c_str()));
    EXPECT_EQ(str("gui.getShortcutsText('game/screenshot')"), "LCtrl+S,  F12");
  }
  // Now a corrupt player copy sits beside a good file of the same name in the game folder.
  writeFile("save/keys.blk", broken);
  writeFile("keys.blk", "event{ name:t=\"game/pause\"; shortcut{ button{ deviceId:i=2; buttonId:i=30; } } }");
  ::testing::internal::CaptureStdout();
  run("gui.loadShortcuts('keys.blk')");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(str("gui.getShortcutsText('game/pause')"), "A") << "the shipped copy";
  set_player_data_folder("");
}

TEST_F(GuiLibShortcuts, CheckShortcutMatchesTheCompletedShortcut)
{
  // Key 29 is held and key 31 pressed and released before the group's handler is added.
  rig.k().key(29, true);
  rig.k().key(31, true);
  rig.k().key(31, false);
  add_shortcut_handler(group);
  // The event is the release of key 31.
  StdPcInputEvent e(nullptr, false, KEYBOARD_UP_EVENT, 31, 0, 0, nullptr, nullptr, false);
  e.setId(GUI_KEYBOARD_EVENT);
  setGlobal("ev", static_cast<Event *>(&e));
  // true only for the shortcut this event completes; a nil event gives false.
  EXPECT_EQ(str("gui.checkShortcut('game/screenshot', ev)"), "true");
  EXPECT_EQ(str("gui.checkShortcut('game/pause', ev)"), "false");
  EXPECT_EQ(str("gui.checkShortcut('game/screenshot', nil)"), "false");
  rig.k().key(29, false);
}

TEST_F(GuiLibTest, SmallFunctionsWithoutTheirPartners)
{
  guiState();
  // With no main window and no capture or focus set, these give nil, and the setters accept nil or
  // a number without error.
  EXPECT_EQ(str("gui.getMainWindowRoot()"), "nil");
  EXPECT_EQ(str("gui.getMouseCapture()"), "nil");
  EXPECT_EQ(str("gui.getKeyboardFocus()"), "nil");
  run("gui.setMouseCapture(nil) gui.setKeyboardFocus(42)");
  // An unknown picture and an unloaded font both measure 0,0.
  EXPECT_EQ(str("table.concat({gui.getPicSize('no/such/picture')}, ',')"), "0,0");
  // A font that is not loaded measures nothing.
  EXPECT_EQ(str("table.concat({gui.getTextSize('no font', 'text', 2)}, ',')"), "0,0");
  EXPECT_EQ(str("gui.inputShortcut(0, nil, 1)"), "nil") << "no node: nothing entered";
  run("gui.inputAndAddShortcut('game/pause', nil)");

  // playClickSound plays the registered sound; without arguments nothing.
  struct Player final : GuiSoundPlayer
  {
    std::vector<int> played;
    void play(int sound, int, float) override { played.push_back(sound); }
  } player;
  set_gui_sound_player(&player);
  // The record's name id is that of "click", and 77 is the sound number that play receives.
  GuiSoundRecord rec = {gui_sounds_name_map().addNameId("click"), 1.f, 77};
  gui_sound_table.push_back(&rec);
  run("gui.playClickSound() gui.playClickSound('other') gui.playClickSound('click')");
  // With no arguments, or with a name missing from the table, nothing plays; "click" plays once.
  EXPECT_THAT(player.played, ElementsAre(77));
  gui_sound_table.clear();
  gui_sounds_name_map().delRef(rec.name);
  set_gui_sound_player(nullptr);

  // Renderers by name.
  run("r = GuiRenderer() gui.addRenderer('MyLook', r)");
  // Renderers are keyed by their name's id in gui_name_map; this lookup is released at the end.
  int id = gui_name_map().addNameId("MyLook");
  EXPECT_NE(gui_named_renderers.find(id), nullptr);
  // Unknown names and non-renderer values are ignored.
  run("gui.removeRenderer('MyLook') gui.removeRenderer('never there') gui.addRenderer('Bad', 5)");
  EXPECT_EQ(gui_named_renderers.find(id), nullptr);
  release_gui_name(id);
}

TEST_F(GuiLibTest, WindowFunctionsReachTheMainWindow)
{
  GuiOsWindow *win = new GuiOsWindow(nullptr);
  win->getRoot()->setName("main root");
  gui_os_windows.push_back(win, 4);
  main_gui_window = win;
  guiState();
  // tostring of the main window's root shows its name.
  EXPECT_EQ(str("tostring(gui.getMainWindowRoot())").find("'main root'") != std::string::npos, true);
  run("n = GuiNode() gui.getMainWindowRoot():addChild(n) gui.setKeyboardFocus(n) gui.setMouseCapture(n)");
  EXPECT_EQ(str("gui.getKeyboardFocus() == n and gui.getMouseCapture() == n"), "true");
  run("gui.setKeyboardFocus(nil) gui.setMouseCapture(nil)");
  EXPECT_EQ(str("gui.getKeyboardFocus() == nil and gui.getMouseCapture() == nil"), "true");
  // The script objects and state go before the window is deleted; deleting the window clears
  // main_gui_window.
  release_script_state_objects(L);
  lua_close(L);
  L = nullptr;
  delete win;
  gui_os_windows.clearAndShrink();
  EXPECT_EQ(main_gui_window, nullptr);
}
