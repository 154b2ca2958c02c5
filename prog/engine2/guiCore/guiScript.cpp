// GUI screens with their own Lua state: loading, closing, reloading on changed script files.
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_gui.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <sys/stat.h>

int64_t gui_script_file_time(const char *name)
{
  const char *path = name && *name ? find_in_base_paths(name) : nullptr;
  struct stat st;
  if (!path || stat(path, &st) != 0)
    return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

GuiScript::GuiScript() : included(default_allocator), reloadCheck(*this) {}

GuiScript::~GuiScript()
{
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
  if (!L || L != state)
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
  LuaLoadObserver *prev = lua_load_observer;
  lua_load_observer = this;
  state = lua_script_init();
  lua_load_observer = prev;
  runScripts();
  accum = 0.f;
  nextIndex = -1;
}

void GuiScript::loadScript(const char *name)
{
  if (!name)
    name = "";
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
  attached = false;
  if (EventHandlerHub *hub = getHub())
    if (EventHandlerList *list = hub->findEventList(TIMESTEP_EVENT))
      handler_list_remove(*list, &reloadCheck, &EventHandlerNode::handleEvent);
}

EventHandlerHub *GuiScript::getHub() { return main_gui_window; }

int GuiScript::ReloadCheck::handleEvent(Event *e, EventHandlerHub *)
{
  GuiScript &s = screen;
  if (!s.included.size())
    return 0;
  const TimeStepEvent *step = e ? e->asTimeStep() : nullptr;
  s.accum += step ? step->dt : 0.f;
  if (!s.autoReload)
    return 0;
  if (s.nextIndex == -1)
  {
    if (s.accum < s.checkPeriod)
      return 0;
    s.nextIndex = 0;
    s.accum = 0.f;
  }
  const IncludedScript &f = s.included[s.nextIndex];
  if (gui_script_file_time(f.name ? f.name : "") != f.mtime)
  {
    s.reload();
    return 0;
  }
  if (++s.nextIndex >= s.included.size())
    s.nextIndex = -1;
  return 0;
}
