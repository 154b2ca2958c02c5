#pragma once
// Fixture of the GUI core tests: a Lua state with the core classes, recording visuals and
// renderers, and small helpers to build trees.
#include "bindLua/luaTestUtil.h"
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_userInput.h>
#include <util/ost_nameMap.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace gct
{
inline std::vector<std::string> calls;
inline int visuals_destroyed = 0;

// A visual that records its layout and drawing as "<label>.rect" and "<label>.render".
class RecordingVisual : public GuiVisual
{
public:
  std::string label;
  explicit RecordingVisual(const char *l = "v") : label(l) {}
  explicit RecordingVisual(lua_State *L) : GuiVisual(L), label(lua_isstring(L, 1) ? lua_tostring(L, 1) : "v") {}
  ~RecordingVisual() override { visuals_destroyed++; }
  void setRect(const GuiScreenMetrics *m, const GuiRect *parent) override
  {
    GuiVisual::setRect(m, parent);
    calls.push_back(label + ".rect");
  }
  void render(Event *) override { calls.push_back(label + ".render"); }
  void pushToLua(lua_State *L) override { push_lua_object(L, this); }
};

// A renderer that records the node it draws.
class RecordingRenderer final : public GuiRenderer
{
public:
  void render(GuiNode *node, Event *) override { calls.push_back(std::string("renderer:") + node->getName()); }
};

// A native node with a name and a fixed rect (pixels, left/top aligned).
inline GuiNode *named_node(const char *name, float x = 0, float y = 0, float w = 0, float h = 0)
{
  GuiNode *n = new GuiNode;
  n->setName(name);
  n->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  n->rect.xOffset.pixels = x;
  n->rect.yOffset.pixels = y;
  n->rect.xSize.pixels = w;
  n->rect.ySize.pixels = h;
  return n;
}

// A native handler that records "<label>:<event name>" and answers a fixed result.
class RecordingHandler final : public EventHandlerNode
{
public:
  std::string label;
  int result;
  RecordingHandler(const char *l, int r) : label(l), result(r) {}
  int handleEvent(Event *e, EventHandlerHub *) override
  {
    calls.push_back(label + ":" + event_class_id_name(e->getId()));
    return result;
  }
};
// A mouse input event at a point, with a state snapshot of its own.
struct MouseAt
{
  MouseStateSnapshot state;
  StdPcInputEvent event;
  MouseAt(int event_id, int kind, float x, float y) : event(nullptr, false, kind, 0, 0, 0, &state, nullptr, false)
  {
    state.x = x;
    state.y = y;
    event.setId(event_id);
  }
};

// A window over no OS window, with the given screen and a font unit of 1 x 1.
inline GuiOsWindow *test_window(int w, int h)
{
  GuiOsWindow *win = new GuiOsWindow(nullptr);
  win->setScreenSize(w, h);
  win->setFontUnit(1, 1);
  win->getRoot()->setName("root");
  return win;
}
} // namespace gct

template <>
struct LuaBinding<gct::RecordingVisual> : LuaBindingDefaults<gct::RecordingVisual>
{
  static constexpr const char *name = "RecordingVisual";
  using Parent = GuiVisual;
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(gct::RecordingVisual *v) { return v->nameId; }
};

class GuiCoreTest : public LuaTest
{
protected:
  void SetUp() override
  {
    LuaTest::SetUp();
    gct::calls.clear();
    gct::visuals_destroyed = 0;
    init_default_gui_skin(); // the "SolidBox" hit tester among the skin's objects
    lua_debug_log_hook = log_to_stderr; // a failing script shows its error
    systemState();
    registerClasses(L);
  }
  void TearDown() override
  {
    if (L)
      release_script_state_objects(L);
    LuaTest::TearDown();
    gui_core_shutdown();
  }
  static void registerClasses(lua_State *S)
  {
    register_gui_core_lua_classes(S);
    register_lua_class<gct::RecordingVisual>(S);
  }
  template <class C>
  void setGlobal(const char *name, C *obj)
  {
    push_lua_object(L, obj);
    lua_setglobal(L, name);
  }
};
