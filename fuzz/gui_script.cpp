// GUI scripts written from the bytes by a small grammar of the bound classes: objects made in
// typed slots, parented, deleted, their properties and list indices set (NaN and infinities
// included), handlers added that delete objects or ask for a reload, events fired from the
// script; coroutines that add handlers and make objects, resumed from the script and from
// handlers, left suspended and collected; script events made, dispatched and deleted (in their
// own handlers too); visuals held on both sides of morphs and chains of such morphs; reloads and
// closes asked for while the scripts load; then input, time steps and recalculation through the
// window, and reloads of the screen while what its scripts made still hangs in the window. Each call checks its objects
// first, so every script is well-formed: a Lua or binding error, which ends the game by design,
// aborts here as a fault of the grammar. Findings are crashes and sanitizer reports.
#include "fuzzCommon.h"
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_luaBind.h>
#include <guiLua/ost_userInput.h>
#include <ioSys/ost_files.h>
#include <workCycle/ost_workCycle.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// The class of each slot: nodes first, then visuals.
const char *const SLOT_CLASSES[] = {"GuiNode", "GuiButton", "GuiTextEdit", "GuiVisualList", "GuiSlider", "GuiNodeList",
  "StdGuiBoxVisual", "GuiMorphingVisual", "GuiHLSwitchVisual", "GuiTilerVisual"};
constexpr int CLASS_COUNT = 10, NODE_CLASSES = 6, SLOTS = 20;
const char *const EVENTS[] = {"GUI_BUTTON_DOWN_EVENT", "GUI_BUTTON_PRESSED_EVENT", "GUI_TEXT_EDIT_ENTER_KEY",
  "GUI_TEXT_EDIT_CHANGED", "GUI_LIST_ITEM_SELECTED", "GUI_LIST_ITEM_UNSELECTED", "GUI_SLIDER_POS_CHANGED",
  "GUI_HIDE_EVENT", "GUI_UNHIDE_EVENT", "TIMESTEP_EVENT", "RECALC_GUI_RECT_EVENT", "GUI_PROCESS_MOUSE_EVENT",
  "GUI_PROCESS_KEYBOARD_EVENT", "FUZZ_EVENT"};
const char *const NUMBERS[] = {"1", "2", "0", "-1", "3", "0/0", "1/0", "-1/0", "1e10", "-2147483649", "0.5", "40"};

int slot_class(int slot) { return slot % CLASS_COUNT; }
bool is_node(int slot) { return slot_class(slot) < NODE_CLASSES; }

std::string slot(int i) { return "o[" + std::to_string(i + 1) + "]"; }
constexpr int COROUTINES = 4, EVENT_SLOTS = 4;

std::string statement(FuzzBytes &b, int depth, bool in_coroutine = false);

// A script event made, dispatched to a node or deleted; in a handler body the handler's own
// event (the engine's or a script's) may be deleted too.
std::string event_statement(FuzzBytes &b, int depth, const std::string &node)
{
  std::string e = "ev[" + std::to_string(b.u8() % EVENT_SLOTS + 1) + "]";
  const char *ev = EVENTS[b.u8() % (sizeof(EVENTS) / sizeof(EVENTS[0]))];
  switch (b.u8() % (depth > 0 ? 5 : 4))
  {
    case 0:
    {
      const char *make[] = {"Event('%s', nil, true)", "Event('%s', nil, false)", "EventWithText('%s', 'x', nil, true)",
        "PassUpEvent('%s')"};
      char buf[96];
      snprintf(buf, sizeof(buf), make[b.u8() % 4], ev);
      return e + " = " + buf;
    }
    case 1:
    case 2:
      return node.empty() ? "" : "if alive(" + e + ") and alive(" + node + ") then " + node + ":handleEvent(" + e + ") end";
    case 3: return "if alive(" + e + ") then " + e + ":delete() end";
    default: return "if alive(e) then e:delete() end";
  }
}

// One statement of the grammar; depth > 0 inside a handler body. A coroutine's body makes no
// coroutine of its own; handlers never yield (they run on the main thread).
std::string statement(FuzzBytes &b, int depth, bool in_coroutine)
{
  int op = b.u8() % 18;
  int a = b.u8() % SLOTS, c = b.u8() % SLOTS;
  std::string x = slot(a), y = slot(c), n = NUMBERS[b.u8() % (sizeof(NUMBERS) / sizeof(NUMBERS[0]))];
  std::string guard = "if alive(" + x + ") then ";
  std::string both = "if alive(" + x + ") and alive(" + y + ") then ";
  switch (op)
  {
    case 0:
      return x + " = " + SLOT_CLASSES[slot_class(a)] + "()" +
        (is_node(a) ? " if alive(" + x + ") then " + x + ":initControlHandlers() " + x + ":setHittester('SolidBox') end" : "");
    case 1: // parent
      if (is_node(a) && is_node(c))
      {
        if (slot_class(a) == 5 && b.u8() & 1)
          return both + x + ":addChildAtPos(" + y + ", " + n + ") end";
        return both + x + ":addChild(" + y + ") end";
      }
      if (is_node(a))
        return both + x + (b.u8() & 1 ? ":setFrontVisual(" : ":setBackVisual(") + y + ") end";
      if (is_node(c)) // a node goes under the script's root instead
        return "if alive(" + y + ") and alive(root_node) then root_node:addChild(" + y + ") end";
      if (slot_class(a) == 7)
        return both + x + (b.u8() & 1 ? ":setVisual0(" : ":setVisual1(") + y + ") end";
      if (slot_class(a) == 8)
        return both + x + (b.u8() & 1 ? ":setNormalVisual(" : ":setHilightedVisual(") + y + ") end";
      return both + x + ":addChild(" + y + ") end";
    case 2: return guard + x + ":delete() end";
    case 3: // a list's indices, a slider's position, a text
      switch (slot_class(a))
      {
        case 3:
        {
          const char *m[] = {"addItem(StdGuiBoxVisual(), ", "removeItem(", "getItem(", "selectItem(", "unselectItem("};
          return guard + x + ":" + m[b.u8() % 5] + n + ") end";
        }
        case 4: return n == "0/0" ? guard + x + ".pos = 7 end" : guard + x + ".pos = " + n + " end";
        case 5: return guard + "local _ = " + x + ":getChild(" + n + ") end";
        case 2: return guard + x + ".text = 'ab" + std::to_string(b.u8()) + "' end";
        case 9: return guard + x + ":setScaleFunc(function(w, h) return w * 2, h end) end";
        default: return is_node(a) ? guard + x + ".rect.xSize.pixels = " + std::to_string(b.u8()) + " " + x +
                                       ".rect.ySize.pixels = " + std::to_string(b.u8()) + " end"
                                   : guard + x + ":unlink() end";
      }
    case 4: // a list's items from visual slots
      if (slot_class(a) == 3 && !is_node(c))
        return both + x + ":addItem(" + y + ", " + n + ") end";
      return is_node(a) ? guard + x + ":hide() end" : "";
    case 5: return is_node(a) ? guard + x + ":show() end" : "";
    case 6: // a handler
      if (!is_node(a) || depth > 0)
        return "";
      {
        std::string ev = EVENTS[b.u8() % (sizeof(EVENTS) / sizeof(EVENTS[0]))];
        std::string body = statement(b, depth + 1) + "\n" + statement(b, depth + 1);
        return guard + x + ":addHandler('" + ev + "', function(e) if busy < 3 then busy = busy + 1\n" + body +
          "\nbusy = busy - 1 end return " + std::to_string(b.u8() % 3) + " end) end";
      }
    case 7: return is_node(a) ? guard + x + ":handleEvent(Event('" + EVENTS[b.u8() % 14] + "', nil, " +
                                  (b.u8() & 1 ? "true" : "false") + ")) end"
                              : "";
    case 8: return "fuzz_reload()";
    case 9: return is_node(a) ? guard + "gui.setKeyboardFocus(" + x + ") end" : "";
    case 10: return is_node(a) ? guard + "gui.getMainWindowRoot():addChild(" + x + ") end" : "";
    case 11: return is_node(a) ? guard + x + ":moveToFront() end" : "";
    case 12: // a coroutine: statements between yields
    {
      std::string k = "co[" + std::to_string(a % COROUTINES + 1) + "]";
      if (in_coroutine || depth > 0)
        return "if " + k + " then coroutine.resume(" + k + ") end";
      std::string body;
      for (int i = 0, n = b.u8() % 4; i < n; i++)
        body += statement(b, 0, true) + "\ncoroutine.yield()\n";
      return k + " = coroutine.create(function()\n" + body + statement(b, 0, true) + "\nend)";
    }
    case 13: // resumed from anywhere: the script, a handler, another coroutine
    {
      std::string k = "co[" + std::to_string(a % COROUTINES + 1) + "]";
      return "if " + k + " then coroutine.resume(" + k + ") end";
    }
    case 14: // a coroutine let go, suspended or not
      return "co[" + std::to_string(a % COROUTINES + 1) + "] = nil collectgarbage()";
    case 15: return event_statement(b, depth, is_node(a) ? x : "");
    case 16: // a visual held on both sides of a morph, or of a chain of them, kept in a morph slot
    {
      if (is_node(c))
        return "";
      std::string m = slot(a - slot_class(a) + 7);
      int links = b.u8() & 1 ? 1 : 24;
      return "if alive(" + y + ") then local v = " + y + " for i = 1, " + std::to_string(links) +
        " do local m = GuiMorphingVisual() m.activity = " + n + " m:setVisual0(v) m:setVisual1(v) v = m end " + m +
        " = v end";
    }
    default: // requests of the screen's start and close, from loading scripts and handlers alike
    {
      const char *ask[] = {"fuzz_reload()", "fuzz_close(false)", "fuzz_close(true)", "fuzz_start('a.gui')", "fuzz_start('b.gui')"};
      return ask[b.u8() % 5];
    }
  }
}

class FuzzScreen final : public GuiScript
{
public:
  std::string text;
  ScriptRef<GuiNode> root;

  void runScripts() override
  {
    GuiNode *node = new GuiNode;
    node->rect.xSize.parentWidth = node->rect.ySize.parentHeight = 100.f;
    root = node;
    main_gui_window->getRoot()->addChild(node);
    // The classes first, as the game's GUI library does: the root is pushed as a bound node.
    run("gui = {} scale = {} function scale.setDest(w, h) end __registerGUIFunctions()");
    lua_set_root_node(state, node);
    lua_pushcfunction(state, reload_lua);
    lua_setglobal(state, "fuzz_reload");
    lua_pushcfunction(state, start_lua);
    lua_setglobal(state, "fuzz_start");
    lua_pushcfunction(state, close_lua);
    lua_setglobal(state, "fuzz_close");
    run(text);
  }
  void run(const std::string &code)
  {
    if (luaL_loadbuffer(state, code.data(), code.size(), "fuzz") != 0)
      onScriptError(state);
    gui_script_call(state, 0, 0, true);
  }
  void close() override
  {
    if (GuiNode *node = root.get())
      delete node;
    root = nullptr;
    GuiScript::close();
  }
  void onScriptError(lua_State *L) override
  {
    fprintf(stderr, "the grammar wrote a failing script: %s\n%s\n", L ? lua_tostring(L, -1) : "", text.c_str());
    abort();
  }
  // The screen's own requests: a start or close asked for while a call runs waits for the
  // main loop, added up with the others.
  static int reload_lua(lua_State *);
  static int start_lua(lua_State *);
  static int close_lua(lua_State *);
  void listScript(const char *name) override
  {
    if (listed.size() < 8)
      listed.push_back(name);
  }
  std::vector<std::string> listed;
};
FuzzScreen *screen = nullptr;

int FuzzScreen::reload_lua(lua_State *)
{
  screen->requestStart(nullptr);
  return 0;
}

int FuzzScreen::start_lua(lua_State *L)
{
  screen->requestStart(lua_tostring(L, 1));
  return 0;
}

int FuzzScreen::close_lua(lua_State *L)
{
  screen->requestClose(lua_toboolean(L, 1));
  return 0;
}

void settle() { run_main_thread_actions(); }

void set_up()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  std::string folder = fuzz_temp_folder();
  std::string common = folder + "/scripts/luasys/common.lua";
  mkdir((folder + "/scripts").c_str(), 0700);
  mkdir((folder + "/scripts/luasys").c_str(), 0700);
  fuzz_write_file(common.c_str(), "", 0);
  static std::string base = folder + "/";
  add_base_path(base.c_str()); // kept by pointer
  install_gui_lua_registrar();
  init_default_gui_skin();
  GuiOsWindow *w = new GuiOsWindow(nullptr);
  w->setScreenSize(640, 480);
  w->setFontUnit(1, 1);
  gui_os_windows.push_back(w, 4);
  main_gui_window = w;
  screen = new FuzzScreen;
}

// Mouse input of that kind at x, y through the window, the held buttons after it.
void mouse(int kind, float x, float y, uint32_t buttons)
{
  MouseStateSnapshot state = {};
  state.x = x;
  state.y = y;
  state.buttons = buttons;
  StdPcInputEvent e(nullptr, false, kind, 0, 0, 0, &state, nullptr, false);
  e.setId(GUI_MOUSE_EVENT);
  main_gui_window->handleEvent(&e, nullptr);
}

void key(int code, int character)
{
  KeyboardStateSnapshot keys = {};
  keys.keys[code >> 5] |= 1u << (code & 31);
  StdPcInputEvent e(nullptr, false, KEYBOARD_DOWN_EVENT, int16_t(code), int16_t(character), 0, nullptr, &keys, false);
  e.setId(GUI_KEYBOARD_EVENT);
  main_gui_window->handleEvent(&e, nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096)
    return 0;
  set_up();
  FuzzBytes b{data, size};
  // Script: the statements of the first part; the rest drives the window.
  FuzzBytes script = b.take(b.u8() * 4u);
  std::string text = "o = {} co = {} ev = {} busy = 0\n"
                     "function alive(v) return v ~= nil and not string.find(tostring(v), '(NULL)', 1, true) end\n";
  while (!script.empty())
    text += statement(script, 0) + "\n";
  screen->text = text;
  // For reading a finding: the script it ran.
  if (getenv("OSTREL_FUZZ_PRINT"))
    fprintf(stderr, "%s", text.c_str());
  screen->reload();
  settle();
  while (!b.empty())
  {
    uint8_t op = b.u8();
    float x = float(b.u8()) * 2.5f, y = float(b.u8()) * 1.9f;
    switch (op % 8)
    {
      case 0: mouse(MOUSE_LBDOWN_EVENT, x, y, 1); break;
      case 1: mouse(MOUSE_LBUP_EVENT, x, y, 0); break;
      case 2: mouse(MOUSE_MOVE_EVENT, x, y, op >> 7); break;
      case 3: key(0x1C, 13); break;
      case 4: key(0x1E, 'a'); break;
      case 5:
      {
        TimeStepEvent e(0.05f);
        main_gui_window->handleEvent(&e, nullptr);
        break;
      }
      case 6: main_gui_window->recalc(); break;
      default: screen->requestStart(nullptr); break;
    }
    settle();
  }
  screen->requestClose(true); // the waiting requests too
  screen->listed.clear();
  // What the scripts hung in the window outlives them: clear it for the next input.
  GuiNode *top = main_gui_window->getRoot();
  while (top->childCount())
    delete top->getChild(top->childCount() - 1);
  top->setFrontVisual(nullptr, nullptr);
  top->setBackVisual(nullptr, nullptr);
  set_keyboard_focus(nullptr);
  set_mouse_capture(nullptr);
  return 0;
}
