// The mouse cursor: a mode of GuiGlobalNameMap and, in the standard cursor, one owned visual
// per mode drawn at the pointer.
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_userInput.h>
#include <util/ost_nameMap.h>
#include <string.h>

namespace
{
// One more reference of the id's name; -1 for no name.
int take_name_ref(int id)
{
  // The second lookup by name takes the extra reference. An id without a name gives -1.
  const char *name = gui_name_map().getName(id);
  return name ? gui_name_map().getNameId(name) : -1;
}

// Ids without a name all read as the empty name: one mode.
const char *mode_name(int id)
{
  const char *name = id >= 0 ? gui_name_map().getName(id) : nullptr;
  return name ? name : "";
}

bool mouse_position(float &x, float &y)
{
  // With no mouse input, draw_gui_cursor draws nothing.
  if (!gui_mouse_input)
    return false;
  gui_mouse_input->getPosition(x, y);
  return true;
}
} // namespace

// The pointer can be replaced; draw_gui_cursor also checks it for null.
bool (*gui_cursor_position)(float &x, float &y) = mouse_position;

GuiCursor::~GuiCursor()
{
  retireScriptHandle();
  release_gui_name(mode);
  mode = -1;
}

void GuiCursor::setMode(const int &mode_id)
{
  // The new reference is taken before the old one is released, so setting the mode already held
  // never lets its count pass through zero.
  int id = take_name_ref(mode_id);
  release_gui_name(mode);
  mode = id;
}

void GuiCursor::pushToLua(lua_State *L) { push_lua_object(L, this); }

StdGuiCursor::~StdGuiCursor()
{
  retireScriptHandle();
  // Each entry owns its visual and one name reference.
  for (CursorModeEntry *m : modes)
  {
    m->visual.destroy();
    release_gui_name(m->mode);
    delete m;
  }
  modes.clearAndShrink();
}

int StdGuiCursor::findMode(int mode_id) const
{
  // Modes are matched by name text, not by id. All ids without a name therefore share one entry.
  const char *want = mode_name(mode_id);
  for (int i = 0; i < modes.size(); i++)
    if (strcmp(mode_name(modes[i]->mode), want) == 0)
      return i;
  return -1;
}

void StdGuiCursor::setMode(const int &mode_id)
{
  GuiCursor::setMode(mode_id);
  recomputeCurrent();
}

void StdGuiCursor::render(float x, float y, const GuiScreenMetrics *metrics)
{
  // current is checked against the list, so a stale index draws nothing.
  if (current < 0 || current >= modes.size())
    return;
  GuiVisual *v = modes[current]->visual.get();
  if (!v)
    return;
  GuiRect at;
  // The visual is laid out in a zero-size rectangle at the pointer, so its own offsets (for
  // example a hot spot) place it.
  at.x = x, at.y = y, at.width = 0.f, at.height = 0.f;
  v->setRect(metrics, &at);
  Event e(nullptr, false, RENDER_GUI_NODE_EVENT);
  v->render(&e);
}

void StdGuiCursor::setModeVisual(const int &mode_id, GuiVisual *v)
{
  int i = findMode(mode_id);
  if (i < 0)
  {
    CursorModeEntry *m = new CursorModeEntry;
    // A new entry takes its own name reference; the caller's is left alone.
    m->mode = take_name_ref(mode_id);
    i = modes.push_back(m, 8);
  }
  // Taking the visual takes it from any other mode or owner and off the script lists; the
  // visual it replaces is destroyed.
  modes[i]->visual.set(v, nullptr);
  recomputeCurrent();
}

GuiVisual *StdGuiCursor::getModeVisual(const int &mode_id)
{
  int i = findMode(mode_id);
  return i >= 0 ? modes[i]->visual.get() : nullptr;
}

bool StdGuiCursor::setModePicture(const int &mode_id, float w, float h, float hot_x, float hot_y, const char *picture)
{
  StdGuiPictureVisual *p = new StdGuiPictureVisual;
  // The picture is aligned top-left and offset by minus the hot spot, so with render's zero-size
  // rectangle the hot spot lands on the pointer. Example: a hot spot at (4,2) puts the top-left
  // corner 4 pixels left of and 2 above the pointer.
  p->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  p->rect.xOffset.pixels = -hot_x;
  p->rect.yOffset.pixels = -hot_y;
  p->rect.xSize.pixels = w;
  p->rect.ySize.pixels = h;
  PropertiesAccess *pa = p->getPropertiesAccess();
  pa->setText(pa->findProp("picture"), picture);
  setModeVisual(mode_id, p);
  return true;
}

void StdGuiCursor::pushToLua(lua_State *L) { push_lua_object(L, this); }

GuiCursor *create_std_gui_cursor() { return new StdGuiCursor; }

void draw_gui_cursor(GuiCursor *cursor, const GuiScreenMetrics *metrics)
{
  float x, y;
  // Drawn only with a cursor that is visible and a position function that reports a position.
  if (cursor && cursor->isVisible() && gui_cursor_position && gui_cursor_position(x, y))
    cursor->render(x, y, metrics);
}

namespace
{
// A mode argument (lua_gui_name_arg) whose reference goes when the method returns.
struct ModeArg
{
  int id;
  ModeArg(lua_State *L, int idx) : id(lua_gui_name_arg(L, idx)) {}
  ~ModeArg() { release_gui_name(id); }
};
} // namespace

int GuiCursor::luaSetMode(lua_State *L)
{
  ModeArg m(L, 1);
  setMode(m.id);
  return 0;
}

int GuiCursor::luaGetModeName(lua_State *L)
{
  lua_pushstring(L, mode_name(mode));
  return 1;
}

int GuiCursor::luaGetModeId(lua_State *L)
{
  // The raw id is pushed: -1 when no mode is named.
  lua_pushnumber(L, mode);
  return 1;
}

int GuiCursor::luaSetModeVisual(lua_State *L)
{
  GuiVisual *v = lua_get_object<GuiVisual>(L, 2);
  ModeArg m(L, 1);
  setModeVisual(m.id, v);
  return 0;
}

int GuiCursor::luaGetModeVisual(lua_State *L)
{
  ModeArg m(L, 1);
  // Pushes nil when the mode has no entry or its entry has no visual.
  if (GuiVisual *v = getModeVisual(m.id))
    v->pushToLua(L);
  else
    lua_pushnil(L);
  return 1;
}

const LuaMethod<GuiCursor> *LuaBinding<GuiCursor>::methods()
{
  static const LuaMethod<GuiCursor> m[] = {
    {"setMode", &GuiCursor::luaSetMode},
    {"getModeName", &GuiCursor::luaGetModeName},
    {"getModeId", &GuiCursor::luaGetModeId},
    {"setModeVisual", &GuiCursor::luaSetModeVisual},
    {"getModeVisual", &GuiCursor::luaGetModeVisual},
    {nullptr, nullptr},
  };
  return m;
}
