#pragma once
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_gui.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>
#include <string>
#include <vector>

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

  // start_gui_script and close_gui_script. Asked for while the state runs a call (a script's
  // call_squirrel reaching them), they wait for the next outer pass of the main loop, added up
  // (see Waiting): however often a script asks, one close and one start of each script wait. A
  // request made outside any call joins the waiting ones, which then run.
  void startScript(const char *name);
  void closeScripts(bool unregister);
  int waitingRequests() const;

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

  // The waiting requests as one: a close, then one rebuild with the named scripts listed. A close
  // drops the starts before it, keeping what they did to the screen's attachment.
  struct Waiting
  {
    bool close = false;
    // Before that close: 1 attach and want the module (starts, then a close that keeps them),
    // -1 unregister and detach (a close with unregister), 0 nothing.
    int attachment = 0;
    bool start = false;
    std::vector<std::string> names;
  };
  Waiting waiting;
  class RequestAction;
  RequestAction *requestAction = nullptr; // queued, not yet run

  // Adds the request to the waiting ones.
  void addStart(const char *name);
  void addClose(bool unregister);
  void postRequestAction();
  void runWaitingRequests();
  void listScript(const char *name);
  void startNow();
  void wantModule();
  void closeNow(bool unregister);

  friend class GameGuiRegisterAction;
};

// The single screen, made on first use and never destroyed.
GameGUI &game_gui();
