// GUI screens with their own Lua state: loading, closing, reloading on changed script files,
// and the protected calls that hand a screen the Lua errors of its state.
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_gui.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_workCycle.h>
#include <sys/stat.h>
#include <algorithm>

// Registry key of the owning screen (a light user data) in a screen's state.
static char gui_script_owner_key;

// A call of the screen from the main loop's outer pass, outside any event dispatch: a kept
// error message reported, waiting requests run. The screen holds it in one of its fields until
// it runs; a screen that dies first leaves it empty.
class GuiScript::OuterAction final : public MainThreadAction
{
public:
  // field names the GuiScript member that holds this action, and fn names the method it runs.
  OuterAction(GuiScript *s, OuterAction *GuiScript::*held_in, void (GuiScript::*call)()) :
    screen(s), field(held_in), fn(call)
  {}
  ~OuterAction() override
  {
    // Destruction clears the holding field only if it still points here, so a newer action posted
    // in its place is kept.
    if (screen && screen->*field == this)
      screen->*field = nullptr;
  }
  void run() override
  {
    GuiScript *s = screen;
    if (!s)
      return;
    // The field and screen are cleared before fn runs. This lets fn post a fresh action of the
    // same kind, and a second run of this one does nothing.
    s->*field = nullptr;
    screen = nullptr;
    (s->*fn)();
  }
  GuiScript *screen;

private:
  OuterAction *GuiScript::*field;
  void (GuiScript::*fn)();
};

int64_t gui_script_file_time(const char *name)
{
  // Returns the modification time in nanoseconds, so 5 s and 7 ns give 5000000007. An empty name,
  // a path not found or a failed stat give 0.
  const char *path = name && *name ? find_in_base_paths(name) : nullptr;
  struct stat st;
  if (!path || stat(path, &st) != 0)
    return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

GuiScript::GuiScript() : included(default_allocator), reloadCheck(*this) {}

GuiScript::~GuiScript()
{
  // Pending actions are cut loose before the screen dies, so their later run does nothing and
  // their destructor leaves this object alone.
  if (pendingAction)
    pendingAction->screen = nullptr;
  pendingAction = nullptr;
  if (requestAction)
    requestAction->screen = nullptr;
  requestAction = nullptr;
  close();
  detach();
  clearIncluded();
  included.clearAndShrink();
}

void GuiScript::clearIncluded()
{
  for (IncludedScript &s : included)
    string_allocator->free(s.name);
  included.clear();
}

void GuiScript::onScriptLoaded(lua_State *L, const char *path)
{
  // Only files loaded into this screen's state, or a thread of it, are recorded. Each is stored
  // with its time at load for the reload check.
  if (!L || lua_main_state(L) != state)
    return;
  IncludedScript s;
  s.mtime = gui_script_file_time(path);
  s.name = path && *path ? dup_string(string_allocator, path) : nullptr;
  included.push_back(s, 8);
}

void GuiScript::close()
{
  if (state)
  {
    // The state's script objects are released before lua_close.
    release_script_state_objects(state);
    lua_close(state);
    state = nullptr;
  }
  clearIncluded();
}

void GuiScript::reload()
{
  close();
  clearIncluded();
  // The observer is swapped in only while lua_script_init runs, so the files it loads are recorded
  // in included; the previous observer is then put back.
  LuaLoadObserver *prev = lua_load_observer;
  lua_load_observer = this;
  state = lua_script_init();
  lua_load_observer = prev;
  // Raising stateSerial makes an error kept from the old state stale, so reportPendingError drops
  // it.
  stateSerial++;
  if (state)
    lua_set_registry_pointer(state, &gui_script_owner_key, this);
  runScripts();
  // Resets the reload check: time starts from zero and no file cursor is active.
  accum = 0.f;
  nextIndex = -1;
}

void GuiScript::loadScript(const char *name)
{
  if (!name)
    name = "";
  // A missing state is fatal, while a missing file becomes a Lua error raised in the state.
  if (!state)
    OST_FATAL("can't load %s", name);
  if (!lua_script_file_exists(name))
    lua_raise_error(state, "can't load %s", name);
  LuaLoadObserver *prev = lua_load_observer;
  lua_load_observer = this;
  lua_load_script_file(state, name);
  lua_load_observer = prev;
}

void GuiScript::attach()
{
  if (attached)
    return;
  // Without a main GUI window, attached stays false so a later call can try again. When attached,
  // the check goes first in the time step list.
  if (EventHandlerHub *hub = getHub())
  {
    handler_list_add_first(*hub->getEventList(TIMESTEP_EVENT), &reloadCheck, &EventHandlerNode::handleEvent);
    attached = true;
  }
}

void GuiScript::detach()
{
  if (!attached)
    return;
  // attached is cleared even when the hub or its list is gone.
  attached = false;
  if (EventHandlerHub *hub = getHub())
    if (EventHandlerList *list = hub->findEventList(TIMESTEP_EVENT))
      handler_list_remove(*list, &reloadCheck, &EventHandlerNode::handleEvent);
}

EventHandlerHub *GuiScript::getHub() { return main_gui_window; }

// The message is read from the top of L, and the report is fatal.
void GuiScript::onScriptError(lua_State *L)
{
  const char *msg = L ? lua_tostring(L, -1) : nullptr;
  OST_FATAL("Lua error: %s", msg ? msg : "");
}

// The error value as text: strings and numbers as Lua prints them, anything else by its type.
static void push_error_text(lua_State *L)
{
  // A value that is neither string nor number is replaced by text naming its type, so a table
  // gives "(error object is a table value)". A number is replaced by its string form.
  if (!lua_isstring(L, -1))
  {
    const char *type = luaL_typename(L, -1);
    lua_pop(L, 1);
    lua_pushfstring(L, "(error object is a %s value)", type);
  }
  else if (lua_type(L, -1) == LUA_TNUMBER)
  {
    lua_pushstring(L, lua_tostring(L, -1));
    lua_remove(L, -2);
  }
}

static bool state_runs_nothing(lua_State *L)
{
  lua_Debug ar;
  // No function at level 0 means the state is running no call right now.
  return lua_getstack(L, 0, &ar) == 0;
}

bool GuiScript::runsCall() const { return state && !state_runs_nothing(state); }

void GuiScript::reportScriptError(lua_State *L, bool now)
{
  push_error_text(L);
  // The error is handled at once only when asked, on the screen's own state, with nothing running.
  // top is taken below the message, and the stack is restored only if the handler left the same
  // state in place.
  if (now && L == state && state_runs_nothing(L))
  {
    int top = lua_gettop(L) - 1;
    onScriptError(L);
    if (state == L)
      lua_settop(L, top);
    return;
  }
  // Otherwise the first error is kept as text with the current serial and reported later from the
  // outer pass; errors raised while one is waiting are dropped.
  if (!pendingAction)
  {
    pendingError = lua_tostring(L, -1);
    pendingSerial = stateSerial;
    pendingAction = new_obj<OuterAction>(this, &GuiScript::pendingAction, &GuiScript::reportPendingError);
    post_outer_main_thread_action(pendingAction);
  }
  // The message is popped whether or not a new action was posted.
  lua_pop(L, 1);
}

void GuiScript::reportPendingError()
{
  lua_State *L = state;
  // An error kept from a state that has since been reloaded or closed is dropped.
  if (!L || pendingSerial != stateSerial)
    return;
  int top = lua_gettop(L);
  lua_pushstring(L, pendingError.str());
  onScriptError(L);
  if (state == L)
    lua_settop(L, top);
}

GuiScript *gui_script_of_state(lua_State *L)
{
  return L ? (GuiScript *)lua_registry_pointer(L, &gui_script_owner_key) : nullptr;
}

bool gui_script_call(lua_State *L, int nargs, int nresults, bool report_now)
{
  GuiScript *owner = gui_script_of_state(L);
  // A state that belongs to no screen goes through lua_protected_call and always counts as a
  // success here.
  if (!owner)
  {
    lua_protected_call(L, nargs, nresults);
    return true;
  }
  if (lua_pcall(L, nargs, nresults, 0) == 0)
    return true;
  // A thread of the screen's state reports through the state itself.
  lua_State *main = owner->getState();
  // A thread's error text is moved onto the screen's main state and always deferred.
  if (main && main != L)
  {
    push_error_text(L);
    lua_xmove(L, main, 1);
    owner->reportScriptError(main, false);
  }
  else
  {
    owner->reportScriptError(L, report_now);
    // If reporting closed or replaced the state, L is left untouched.
    if (owner->getState() != L)
      return false; // the screen closed its state: nothing may touch L now
  }
  // After a failure, nresults nils are pushed so the caller finds as many values as it asked for.
  for (int i = 0; i < nresults; i++)
    lua_pushnil(L);
  return false;
}

int GuiScript::ReloadCheck::handleEvent(Event *e, EventHandlerHub *)
{
  GuiScript &s = screen;
  // With no included files the check does nothing, not even add time.
  if (!s.included.size())
    return 0;
  const TimeStepEvent *step = e ? e->asTimeStep() : nullptr;
  // Time accumulates even while autoReload is off.
  s.accum += step ? step->dt : 0.f;
  if (!s.autoReload)
    return 0;
  // nextIndex -1 means idle. Once checkPeriod has passed, one file is checked per time step, so
  // with three files the steps check 0, 1 and 2, then the cursor returns to -1.
  if (s.nextIndex == -1)
  {
    if (s.accum < s.checkPeriod)
      return 0;
    s.nextIndex = 0;
    s.accum = 0.f;
  }
  const IncludedScript &f = s.included[s.nextIndex];
  // A time step that a script sent waits: the reload would close the state it runs in.
  if (gui_script_file_time(f.name ? f.name : "") != f.mtime && !s.runsCall())
  {
    // reload resets accum and nextIndex, so the cursor is not advanced after it.
    s.reload();
    return 0;
  }
  if (++s.nextIndex >= s.included.size())
    s.nextIndex = -1;
  return 0;
}

void GuiScript::postRequestAction()
{
  // At most one request action is posted; later requests join the waiting set it will run.
  if (!requestAction)
  {
    requestAction = new_obj<OuterAction>(this, &GuiScript::requestAction, &GuiScript::runWaitingRequests);
    post_outer_main_thread_action(requestAction);
  }
}

void GuiScript::requestStart(const char *name)
{
  waiting.start = true;
  // Each name is kept once, in first-request order; a null name asks for a start with no added
  // name.
  if (name && std::find(waiting.names.begin(), waiting.names.end(), name) == waiting.names.end())
    waiting.names.push_back(name);
  // Inside a running call the request waits for the outer pass; otherwise it runs now.
  if (runsCall())
    postRequestAction();
  else
    runWaitingRequests();
}

void GuiScript::requestClose(bool unregister)
{
  // attachment -1 means close and unregister. 1 means a start was pending, so the screen stays
  // attached after closing.
  if (unregister)
    waiting.attachment = -1;
  else if (waiting.start)
    waiting.attachment = 1;
  // A close cancels any waiting start and its names.
  waiting.close = true;
  waiting.start = false;
  waiting.names.clear();
  if (runsCall())
    postRequestAction();
  else
    runWaitingRequests();
}

int GuiScript::waitingRequests() const
{
  // A close counts 1 and a start counts its names, at least 1, so a close plus a start with three
  // names gives 4.
  int starts = waiting.start ? std::max(1, int(waiting.names.size())) : 0;
  return int(waiting.close) + starts;
}

void GuiScript::runWaitingRequests()
{
  WaitingRequests w;
  // The set is swapped out first, so requests made while these run wait for a later pass. A close
  // always runs before a start.
  std::swap(w, waiting);
  if (w.close)
  {
    if (w.attachment > 0)
      keepStarted();
    closeNow(w.attachment < 0);
  }
  if (w.start)
  {
    // Each requested name is listed before startNow runs.
    for (const std::string &name : w.names)
      listScript(name.c_str());
    startNow();
  }
}

void GuiScript::startNow()
{
  // The screen is attached before its state is rebuilt.
  attach();
  reload();
}

void GuiScript::keepStarted() { attach(); }

void GuiScript::closeNow(bool unregister)
{
  if (unregister)
    detach();
  close();
}
