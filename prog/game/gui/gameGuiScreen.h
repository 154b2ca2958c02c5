#pragma once
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_gui.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>

class GuiNode;
class StartupModule;

// The game's one script-driven GUI screen: a full-screen root node for the scripts (the Lua
// global root_node), the game's Lua functions, the .gui scripts that game scripts started, and
// an error strip that shows a Lua error of its state in place of the scripts.
// Invariants: while a state is open the root is a child of the main window's root node; the
// scripts list holds no two equal names; every rebuild loads "scripts/luasys/gui.lua" first,
// then the listed scripts in list order.
class GameGUI final : public GuiScript
{
public:
  GameGUI();
  ~GameGUI() override;

  // The init of a fresh state: root node, gui.lua, root_node, the game's functions, the list.
  void runScripts() override;
  // Deletes the root node, then the base close.
  void close() override;
  // Replaces the scripts' screen with the error strip; fatal without a state or a main window.
  void onScriptError(lua_State *L) override;

  // start_gui_script and close_gui_script: requestStart and requestClose of the base.
  void startScript(const char *name) { requestStart(name); }
  void closeScripts(bool unregister) { requestClose(unregister); }

  // The main window's root node, null when there is no main window.
  GuiNode *getRoot();
  // The scripts' root (or the error strip), null while closed.
  GuiNode *getRootNode() const { return root.get(); }
  const Tab<String> &getScripts() const { return scripts; }
  // The message of the error strip on show; empty while the scripts' screen is up.
  const char *getErrorText() const { return errorText.str() ? errorText.str() : ""; }
  StartupModule *getModule();

private:
  // Held by handle: a root that a script deleted reads as none.
  ScriptRef<GuiNode> root;
  Tab<String> scripts;
  String errorText;
  bool moduleWanted = false;

  void listScript(const char *name) override;
  // Attach, rebuild, the module registered.
  void startNow() override;
  void keepStarted() override;
  void closeNow(bool unregister) override;
  void wantModule();

  friend class GameGuiRegisterAction;
};

// The single screen, made on first use and never destroyed.
GameGUI &game_gui();
