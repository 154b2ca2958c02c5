#include <bindLua/ost_luaGuiStandIns.h>
#include <memory/ost_mem.h>

static void free_texts(Tab<char *> &texts)
{
  for (char *t : texts)
    string_allocator->free(t);
  texts.clear();
}

GuiConsoleStandIn::~GuiConsoleStandIn() { free_texts(lines); }

const char *GuiConsoleStandIn::puts(const char *text)
{
  lines.push_back(dup_string(string_allocator, text ? text : ""));
  while (lines.size() > MAX_LINES)
  {
    string_allocator->free(lines[0]);
    lines.erase(0);
  }
  return text;
}

void GuiConsoleStandIn::show()
{
  if (!visible)
    visible = true;
  focused = true;
}

void GuiConsoleStandIn::hide()
{
  if (isVisible())
    visible = focused = false;
}

void GuiConsoleStandIn::clear() { free_texts(lines); }

GuiScriptStandIn::~GuiScriptStandIn() { close(); }

bool GuiScriptStandIn::create()
{
  LuaLoadObserver *prev = lua_load_observer;
  lua_load_observer = this;
  state = lua_script_init();
  lua_load_observer = prev;
  return state != nullptr;
}

bool GuiScriptStandIn::loadScript(const char *name)
{
  LuaLoadObserver *prev = lua_load_observer;
  lua_load_observer = this;
  bool ok = lua_load_script_file(state, name);
  lua_load_observer = prev;
  return ok;
}

void GuiScriptStandIn::close()
{
  if (state)
    lua_close(state);
  state = nullptr;
  free_texts(loadedFiles);
}

void GuiScriptStandIn::onFileLoaded(lua_State *L, const char *path)
{
  // While the state is being created it is not the screen's yet: "::common.lua" is not listed.
  if (L && L == state)
    loadedFiles.push_back(dup_string(string_allocator, path));
}

void GuiScriptStandIn::onFileLoadFailed(lua_State *L, const char *path) { onFileLoaded(L, path); }

static int register_gui_functions_stand_in(lua_State *L)
{
  lua_create_global_table("gui", L);
  return 0;
}

void add_gui_register_hook_stand_in() { lua_add_register_hook("__registerGUIFunctions", register_gui_functions_stand_in); }
