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
  // Null text is stored as an empty copy, and the caller's pointer is returned, not the copy.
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

static int register_gui_functions_stand_in(lua_State *L)
{
  lua_create_global_table("gui", L);
  return 0;
}

void add_gui_register_hook_stand_in() { lua_add_register_hook("__registerGUIFunctions", register_gui_functions_stand_in); }
