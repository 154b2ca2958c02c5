#pragma once
#include <guiLua/ost_eventSys.h>
#include <bindLua/ost_scriptSys.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>
#include <stdint.h>

// A GUI screen that owns a Lua state, loads its scripts into it and reloads them when one of
// its script files changes on disk. While it creates its state or loads a script it is the Lua
// system's load observer, and lists every file loaded into its own state.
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
  // The root hub of the main GUI window, null when there is none.
  virtual EventHandlerHub *getHub();

  lua_State *getState() const { return state; }
  const Tab<IncludedScript> &getIncludedScripts() const { return included; }

  float checkPeriod = 2.f;
  bool autoReload = true;

protected:
  // The reload check: one listed file tested per time step once a check period has passed.
  class ReloadCheck final : public EventHandlerNode
  {
  public:
    explicit ReloadCheck(GuiScript &s) : screen(s) {}
    int handleEvent(Event *e, EventHandlerHub *sender) override;
    GuiScript &screen;
  };

  void clearIncluded();

  Tab<IncludedScript> included;
  lua_State *state = nullptr;
  float accum = 0.f;
  int nextIndex = -1;
  bool attached = false;
  ReloadCheck reloadCheck;
};

// Last-write time of a file found through the base paths, in nanoseconds; 0 when it cannot
// be examined.
int64_t gui_script_file_time(const char *name);
