// The game GUI screen: its init, the scripts list that game scripts drive, the "game gui"
// start-up module and the error strip.
#include "gameGuiScreen.h"
#include "gameGuiLua.h"
#include "gameGuiState.h"
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_eventSys.h>
#include <guiLua/ost_guiStartup.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_luaBind.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <startup/ost_startup.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_workCycle.h>
#include <new>
#include <string.h>

namespace
{
// A start-up module whose init reloads the game GUI and whose termination frees every view port.
class GameGuiModule final : public StartupModule
{
public:
  GameGuiModule() : StartupModule(50, 1) {}
  const char *getName() override { return "game gui"; }
  void doInit() override { game_gui().reload(); }
  void doTerm() override { free_all_view_ports(); }
};

GameGuiModule &game_gui_module()
{
  // Made on first use and not deleted here, so the pointer handed to the start-up module list
  // stays valid to the end.
  static GameGuiModule *m = new GameGuiModule;
  return *m;
}

void add_to_main_root(GuiNode *node)
{
  // Without a main window or root, the node is not attached and is held only through root.
  if (main_gui_window && main_gui_window->getRoot())
    main_gui_window->getRoot()->addChild(node);
}
} // namespace

// The module joins the list on the main thread (registering again only moves it); a close with
// unregister made before the action runs keeps it out.
class GameGuiRegisterAction final : public MainThreadAction
{
public:
  void run() override
  {
    // The flag is read when the action runs, not when it is posted, so a closeNow(true) in between
    // leaves the module unregistered.
    if (game_gui().moduleWanted)
      register_startup_module(&game_gui_module());
  }
};

GameGUI &game_gui()
{
  static GameGUI *screen = new GameGUI;
  return *screen;
}

GameGUI::GameGUI() : scripts(default_allocator) {}

GameGUI::~GameGUI()
{
  close();
  // Tab keeps its items as raw bytes, so each String is destroyed by hand before the storage is
  // freed.
  for (String &s : scripts)
    s.~String();
  scripts.clearAndShrink();
}

StartupModule *GameGUI::getModule() { return &game_gui_module(); }

GuiNode *GameGUI::getRoot() { return main_gui_window ? main_gui_window->getRoot() : nullptr; }

void GameGUI::runScripts()
{
  // The error text is cleared on every run, so a successful reload hides the error strip.
  errorText = "";
  GuiNode *node = new GuiNode;
  node->rect.xSize.parentWidth = 100.f;
  node->rect.ySize.parentHeight = 100.f;
  root = node;
  add_to_main_root(node);

  // gui.lua is loaded before the game's Lua functions are registered and before the listed scripts
  // are loaded.
  loadScript("scripts/luasys/gui.lua");
  lua_set_root_node(state, node);

  register_call_squirrel_lua(state);
  register_view_port_lua(state);
  register_gui_utility_lua(state);
  register_game_settings_lua(state);
  // the hot-key dialog, opened from these menus, saves and restores the assignments as they do
  shortcut_dlg_lua_hook = register_hotkey_lua;
  register_gui_state_lua(state);
  register_gui_hud_lua(state);
  register_gui_monster_lua(state);
  register_gui_menu_lua(state);

  // Listed scripts load in the order listScript added them.
  for (int i = 0; i < scripts.size(); i++)
    loadScript(scripts[i].str());
}

void GameGUI::close()
{
  // The root node is deleted before the script state is closed.
  if (GuiNode *node = root.get())
    delete node;
  root = nullptr;
  GuiScript::close();
}

void GameGUI::listScript(const char *name)
{
  // Names are compared exactly, case included, so listing "a.lua" twice keeps one entry.
  for (const String &s : scripts)
    if (strcmp(s.str(), name) == 0)
      return;
  new (scripts.push_back_uninit(8)) String(name); // Tab moves its items as raw bytes
}

void GameGUI::startNow()
{
  // Unlike keepStarted, this reloads at once instead of waiting for the module's init.
  attach();
  reload();
  wantModule();
}

void GameGUI::keepStarted()
{
  attach();
  wantModule();
}

void GameGUI::wantModule()
{
  moduleWanted = true;
  post_main_thread_action(new_obj<GameGuiRegisterAction>());
}

void GameGUI::closeNow(bool unregister)
{
  // Without unregister the module stays listed, so its next init reloads with an emptied script
  // list.
  if (unregister)
  {
    moduleWanted = false;
    unregister_startup_module(&game_gui_module());
    detach();
  }
  close();
  clearIncluded();
  for (String &s : scripts)
    s.~String();
  scripts.clearAndShrink();
  free_all_view_ports();
}

void GameGUI::onScriptError(lua_State *L)
{
  String msg;
  const char *text = L ? lua_tostring(L, -1) : nullptr;
  msg = text ? text : "";
  // An error with no Lua state or no root to attach a strip to is fatal.
  if (!state || !getRoot())
    OST_FATAL("Lua error: %s", msg.str());

  // The scripts' tree is replaced by a strip the full parent width and four font heights tall,
  // showing the message in black on the StdBox renderer.
  close();
  errorText = msg.str() ? msg.str() : "";
  GuiNode *node = new GuiNode;
  node->rect.xSize.parentWidth = 100.f;
  node->rect.ySize.fontHeight = 4.f;
  int box = gui_name_map().getNameId("StdBox");
  node->renderer = gui_named_renderers.instanceFor(box, node);
  release_gui_name(box);
  StdGuiSimpleTextVisual *visual = new StdGuiSimpleTextVisual(Z3DCOLOR(0xFF000000u), msg.str());
  visual->rect.xSize.parentWidth = 100.f;
  visual->rect.ySize.parentHeight = 100.f;
  node->setFrontVisual(visual, nullptr);
  root = node;
  add_to_main_root(node);
}

void start_gui_script(const char *name) { game_gui().startScript(name); }
void close_gui_script(bool unregister) { game_gui().closeScripts(unregister); }

int game_gui_script_count() { return game_gui().getScripts().size(); }
const char *game_gui_script_name(int index)
{
  const Tab<String> &s = game_gui().getScripts();
  // Out-of-range indices give nullptr.
  return index >= 0 && index < s.size() ? s[index].str() : nullptr;
}
const char *game_gui_error_text() { return game_gui().getErrorText(); }

void release_gui_at_exit()
{
  script_handlers_release();
  shortcuts_shutdown();
}

String game_gui_state_text()
{
  GameGUI &gui = game_gui();
  if (!gui.getState())
    return String("closed");
  String s;
  // Scripts "a.lua" and "b.lua" give "a.lua,b.lua".
  for (const String &name : gui.getScripts())
  {
    if (!s.empty())
      s += ",";
    s += name.str() ? name.str() : "";
  }
  return s.empty() ? String("none") : s;
}
bool game_gui_has_state() { return game_gui().getState() != nullptr; }
StartupModule *game_gui_startup_module() { return &game_gui_module(); }
