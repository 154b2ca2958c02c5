#pragma once
#include <guiLua/ost_gui.h>
#include <console/ost_console.h>
#include <math/ost_color.h>

// The console window: the GUI front end of the console command processor. One Console runs its
// own Lua state with the `gui` library, builds its nodes from a console script into the main
// window's tree, prints into a GuiConsoleList of at most 100 lines, slides in from the top edge
// and back, and toggles on the shortcut "system/toggleConsole". Main thread only.

struct ShortcutGroup;

// A node of text lines, the newest drawn at the bottom, scrolled by a pixel offset; drawn by the
// renderer "StdConsoleList".
class GuiConsoleList : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiConsoleList, GuiNode)

  // A part of a pushed text keeps at most this many bytes.
  static constexpr int MAX_PART = 2047;

  GuiConsoleList() = default;
  explicit GuiConsoleList(lua_State *L) : GuiNode(L) {}
  ~GuiConsoleList() override;

  void pushToLua(lua_State *L) override;
  PropertiesAccess *getPropertiesAccess() override;

  // Appends the text: the part before its first line feed continues the last line, every other
  // part starts a new line; the scroll goes back to 0.
  void pushItem(const char *text);
  // Drops the oldest line; nothing when empty.
  void removeItem();
  void clearAll();
  void scrollBy(float delta);
  int lineCount() const { return lines.size(); }
  // The line's text, "" for an empty line.
  const char *line(int i) const { return lines[i] ? lines[i] : ""; }
  // The font's height (1 when it is not a loaded font).
  float lineHeight() const;
  // lines x (line height + spacing) - spacing; 0 without lines.
  float calcContentHeight() const;
  // Recomputes the content height and clamps the scroll when the list changed.
  void updateLayout();

  int luaPushItem(lua_State *L);
  int luaRemoveItem(lua_State *L);
  int luaClearAll(lua_State *L);
  int luaScrollUp(lua_State *L);
  int luaScrollDown(lua_State *L);

  Tab<char *> lines{container_allocator}; // string_allocator texts, null for empty lines
  float scroll = 0.f;
  float contentHeight = 0.f;
  int font = 0;
  float borderX = 4.f, borderY = 4.f;
  Z3DCOLOR textColor = Z3DCOLOR(0xFFFFFFFFu);
  float textSpacing = 4.f;
  bool dirty = true;

  OST_OBJECT_MEMORY

private:
  void appendLine(const char *part, int len);
};

// What the console list's renderer draws through: the 2D renderer, or a recorder in tests.
class ConsoleListCanvas
{
public:
  virtual ~ConsoleListCanvas() = default;
  virtual void setColor(Z3DCOLOR c) = 0;
  // An index that is not a loaded font selects none.
  virtual void setFont(int font) = 0;
  virtual void setViewport(float x0, float y0, float x1, float y1) = 0;
  virtual void restoreViewport() = 0;
  virtual void drawText(float x, float y, const char *text) = 0;
};
// Never null; null restores the 2D renderer.
ConsoleListCanvas *console_list_canvas();
void set_console_list_canvas(ConsoleListCanvas *c);

// The look of console lists: a half-transparent box behind, the lines bottom-up in the list's
// colour and font.
class StdConsoleList : public GuiRenderer
{
public:
  StdConsoleList();
  const char *getClassName() override { return "StdConsoleList"; }
  void render(GuiNode *node, Event *e) override;

  OST_OBJECT_MEMORY
};

// Registers GuiConsoleList in the state and, when no renderer has the name "StdConsoleList",
// makes the renderer and registers it under that name.
void register_console_list(lua_State *L);

// The console window.
class Console final : public EventHandlerNode, public ConsoleDriver
{
public:
  static constexpr int MAX_LINES = 100;
  static constexpr float SLIDE_SPEED = 1400.f; // pixels per second

  Console() = default;
  ~Console() override;

  // Fatal when the Lua state, "::gui.lua" or the script cannot be made or loaded, or when the
  // script leaves no "consoleRoot", "consoleHandler" or "edConsole".
  void init(const char *script_name) override;
  // Removes the shortcut group and the handlers, closes the Lua state.
  void deactivate() override;
  const char *puts(const char *text) override;
  void show() override;
  void hide() override;
  bool isVisible() override;
  void clear() override;
  void setSize(float fraction) override;
  // Nothing: this console keeps no file.
  void save(const char *) override {}
  // consoleRoot's height in pixels, 0 without it.
  float height();

  // The toggle key handler: the toggle shortcut switches the console and is swallowed, as is
  // the grave-accent key.
  int handleEvent(Event *e, EventHandlerHub *sender) override;
  int onTimeStep(Event *e, EventHandlerHub *sender);
  int swallowMouse(Event *e, EventHandlerHub *sender);

  lua_State *state = nullptr;
  ScriptRef<GuiNode> consoleRoot, consoleHandler, edConsole;
  ScriptRef<GuiConsoleList> lstConsole;
  int toggleId = -1; // one reference
  ShortcutGroup *group = nullptr;
  int slideDir = 0;
  float slidePos = 0.f;

  OST_OBJECT_MEMORY

private:
  void setTop(float y);
  void removeHandlers();
};

// Makes the console's Lua state: lua_script_init unless a test installs another maker.
extern lua_State *(*console_lua_state_maker)();

// The one console of the run (made on the first call) as the console driver.
ConsoleDriver *create_console();
// The console when it was made, else null.
Console *get_gui_console();

template <>
struct LuaBinding<GuiConsoleList> : LuaBindingDefaults<GuiConsoleList>
{
  static constexpr const char *name = "GuiConsoleList";
  using Parent = GuiNode;
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(GuiConsoleList *n) { return LuaBinding<GuiNode>::nameId(n); }
  static const LuaMethod<GuiConsoleList> *methods();
};
