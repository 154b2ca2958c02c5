#pragma once
#include <guiLua/ost_eventSys.h>
#include <bindLua/ost_scriptSys.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>
#include <stdint.h>
#include <string>
#include <vector>

// A GUI screen that owns a Lua state, loads its scripts into it and reloads them when one of
// its script files changes on disk. While it creates its state or loads a script it is the Lua
// system's load observer, and lists every file loaded into its own state.
// Calls into a screen's state made through gui_script_call are protected: a Lua error is handed
// to the screen's onScriptError once the failed call has returned and the state runs nothing
// (the default ends the program, as every other Lua error does).
class GuiScript : public LuaLoadObserver
{
public:
  struct IncludedScript
  {
    int64_t mtime; // nanoseconds since the epoch, 0 when the file cannot be examined
    char *name; // string_allocator; null for an empty name
  };

  GuiScript();
  virtual ~GuiScript();
  GuiScript(const GuiScript &) = delete;
  GuiScript &operator=(const GuiScript &) = delete;

  // Both list the file when the state is this screen's.
  void onFileLoaded(lua_State *L, const char *path) override { onScriptLoaded(L, path); }
  void onFileLoadFailed(lua_State *L, const char *path) override { onScriptLoaded(L, path); }
  virtual void onScriptLoaded(lua_State *L, const char *path);

  // The concrete screen loads its scripts.
  virtual void runScripts() = 0;
  // Destroys what the state's scripts made, closes the state, forgets the file list.
  virtual void close();
  // close, then a new state and runScripts.
  virtual void reload();
  // Runs the file in the screen's state; a failed load raises "can't load %s".
  virtual void loadScript(const char *name);
  // The reload check runs on the hub's TIMESTEP_EVENT list while attached.
  virtual void attach();
  virtual void detach();
  bool isAttached() const { return attached; }
  // The root hub of the main GUI window, null when there is none.
  virtual EventHandlerHub *getHub();
  // A Lua error of the screen's state, the message on top of L: fatal "Lua error: %s".
  virtual void onScriptError(lua_State *L);

  // Hands the message on top of L (popped) to onScriptError: at once when `now` is set and the
  // state runs nothing, else from the next outer pass of the main loop. While one message waits,
  // later ones are dropped; a message of a state that has since been closed is dropped too.
  void reportScriptError(lua_State *L, bool now);
  bool hasPendingError() const { return pendingAction != nullptr; }

  lua_State *getState() const { return state; }
  // Whether the state is inside a call (a script, a handler, a bridge call): closing it now
  // would pull it from under that call.
  bool runsCall() const;
  const Tab<IncludedScript> &getIncludedScripts() const { return included; }

  // Start and close requests of the screen's scripts. Asked for while the state runs a call
  // (a script reaching them), they wait for the next outer pass of the main loop, added up: a
  // close first, then one rebuild that lists each script asked for once. However often the
  // scripts ask, one close and one start of each script wait. A request made outside any call
  // joins the waiting ones, which then run.
  void requestStart(const char *name);
  void requestClose(bool unregister);
  int waitingRequests() const;

  float checkPeriod = 2.f;
  bool autoReload = true;

protected:
  // What the requests do, in the screen's own way. startNow rebuilds with the listed scripts
  // (by default attach and reload); keepStarted leaves what starts leave besides the rebuild
  // (attached); closeNow closes (with unregister, detached first).
  virtual void listScript(const char *) {}
  virtual void startNow();
  virtual void keepStarted();
  virtual void closeNow(bool unregister);
  void runWaitingRequests();

  // The reload check: one listed file tested per time step once a check period has passed.
  class ReloadCheck final : public EventHandlerNode
  {
  public:
    explicit ReloadCheck(GuiScript &s) : screen(s) {}
    int handleEvent(Event *e, EventHandlerHub *sender) override;
    GuiScript &screen;
  };

  void clearIncluded();
  void reportPendingError();

  class OuterAction;
  friend class OuterAction;

  // The waiting requests as one. A close drops the starts before it, keeping what they did to
  // the screen's attachment.
  struct WaitingRequests
  {
    bool close = false;
    // Before that close: 1 keepStarted (starts, then a close without unregister), -1 unregister
    // (a close with unregister), 0 nothing.
    int attachment = 0;
    bool start = false;
    std::vector<std::string> names;
  };
  WaitingRequests waiting;
  OuterAction *requestAction = nullptr; // queued, not yet run
  void postRequestAction();

  Tab<IncludedScript> included;
  lua_State *state = nullptr;
  float accum = 0.f;
  int nextIndex = -1;
  bool attached = false;
  ReloadCheck reloadCheck;
  String pendingError;
  OuterAction *pendingAction = nullptr; // queued, not yet run
  uint32_t stateSerial = 0; // counts the states made, so a late message finds its own
  uint32_t pendingSerial = 0;
};

// The screen whose state L is (a thread of it included), null for any other state.
GuiScript *gui_script_of_state(lua_State *L);

// Calls the function below nargs arguments like lua_call. In a screen's state the call is
// protected: on a Lua error the nresults slots hold nil (nothing for LUA_MULTRET), the screen
// is told as reportScriptError(L, report_now) says, and the answer is false. Other states keep
// the fatal policy of lua_protected_call. When the screen closed the state on an error reported
// at once, L is gone: the caller must check getState() before touching it again.
bool gui_script_call(lua_State *L, int nargs, int nresults, bool report_now = false);

// Last-write time of a file found through the base paths, in nanoseconds; 0 when it cannot
// be examined.
int64_t gui_script_file_time(const char *name);
