#pragma once
#include <guiLua/ost_gui.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>
#include <stdint.h>

// The GUI's widgets: the push button, the single-line text edit and the slider, with their
// standard renderers and the slider's hit tester; the GUI sounds that buttons play.
// Main thread only.

class GlobalNameMap;

// GUI sounds.

// The name map "GuiSounds": ids of GUI sound names (counted like every name map's ids).
GlobalNameMap &gui_sounds_name_map();

struct GuiSoundRecord
{
  int name;     // GuiSounds id
  float volume; // passed to the player
  int sound;    // the player's handle of a loaded sound
};

// The loaded GUI sounds; nothing adds records, so every request stays silent.
extern Tab<GuiSoundRecord *> gui_sound_table;

// What plays GUI sounds: the engine's sound player, or the silent double.
class GuiSoundPlayer
{
public:
  virtual ~GuiSoundPlayer() = default;
  virtual void play(int sound, int loops, float volume) = 0;
};
// Never null; null restores the silent player.
GuiSoundPlayer *gui_sound_player();
void set_gui_sound_player(GuiSoundPlayer *p);

// Plays the first record named like the id (loop count 1, the record's volume), then releases
// the id's reference (the caller hands it over; -1 holds none).
void play_gui_sound(int id);

// The clipboard as the text edit uses it (the window's clipboard; tests install their own).
class GuiClipboard
{
public:
  virtual ~GuiClipboard() = default;
  // buf holds CLIPBOARD_TEXT_BUF_SIZE bytes; false when nothing can be read.
  virtual bool getText(char *buf, bool utf8) = 0;
  virtual bool setText(const char *text, bool utf8) = 0;
};
GuiClipboard *gui_clipboard();
// Null restores the window's clipboard.
void set_gui_clipboard(GuiClipboard *c);

// The descriptor of a widget: the node's eight keys, then the widget's own.
class GuiWidgetProps : public PropertiesAccess
{
public:
  explicit GuiWidgetProps(GuiNode *n);
  void *getOwner() override { return node; }
  int getPropCount() override;
  int getPropType(int i) override;
  const char *getPropName(int i) override;
  bool getBool(int i) override;
  const char *getText(int i) override;
  PropertiesAccess *getSubprop(int i) override;
  bool setBool(int i, bool v) override;
  bool setText(int i, const char *v) override;
  bool loadSubBlock(const DataBlock &blk) override;
  void pushValue(lua_State *L) override { node->pushToLua(L); }

protected:
  struct Key
  {
    const char *name;
    int type;
  };
  // The widget's keys, numbered after the node's.
  virtual const Key *ownKeys(int &count) = 0;
  static constexpr int FIRST = 8;

  GuiNode *node;
  RefPtr<PropertiesAccess> base;
};

// A push button: lights up under the pointer, shows itself pressed while a mouse button is held
// over it, and sends its press event on release.
class GuiButton : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiButton, GuiNode)

  GuiButton();
  explicit GuiButton(lua_State *L);
  ~GuiButton() override;

  void pushToLua(lua_State *L) override;
  // The mouse, hide and capture-loss handlers (again on every call).
  void initControlHandlers() override;
  GuiVisual *findVisual(int name_id) override;
  PropertiesAccess *getPropertiesAccess() override;
  // Sets the pressed bit; a change with notify sends GUI_BUTTON_DOWN_EVENT or GUI_BUTTON_UP_EVENT.
  virtual void setPressed(bool pressed, bool notify);

  int onMouse(Event *e, EventHandlerHub *);
  int onHide(Event *e, EventHandlerHub *);
  int onCaptureLoss(Event *e, EventHandlerHub *);

  // The button's own state visuals (owned).
  ScriptOwned<GuiVisual> upVisual, downVisual, hiliteVisual, grayedVisual;
  // Event ids with a reference each; -1 sends an event without name.
  int pressEventName = -1, rclickEventName = -1, dblclickEventName = -1;
  bool checked = false;
  int clickSound = -1; // GuiSounds id with a reference

  void setEventName(int &field, const char *name);
  void setClickSound(const char *name);

  int luaGetUpVisual(lua_State *L);
  int luaGetDownVisual(lua_State *L);
  int luaGetHiliteVisual(lua_State *L);
  int luaGetGrayedVisual(lua_State *L);
  int luaSetUpVisual(lua_State *L);
  int luaSetDownVisual(lua_State *L);
  int luaSetHiliteVisual(lua_State *L);
  int luaSetGrayedVisual(lua_State *L);
  int luaSetClickSound(lua_State *L);

  OST_OBJECT_MEMORY

private:
  void sendPassUp(int event_id);
};

// The standard button renderer: its state visuals around the node's and the button's.
class StdGuiButtonRenderer : public GuiRenderer
{
public:
  StdGuiButtonRenderer() = default;
  explicit StdGuiButtonRenderer(lua_State *L) : GuiRenderer(L) {}
  const char *getClassName() override { return "StdGuiButtonRenderer"; }
  void render(GuiNode *node, Event *e) override;
  void pushToLua(lua_State *L) override;

  ScriptOwned<GuiVisual> upVisual, downVisual, hiliteVisual, grayedVisual;

  int luaGetUpVisual(lua_State *L);
  int luaGetDownVisual(lua_State *L);
  int luaGetHiliteVisual(lua_State *L);
  int luaGetGrayedVisual(lua_State *L);
  int luaSetUpVisual(lua_State *L);
  int luaSetDownVisual(lua_State *L);
  int luaSetHiliteVisual(lua_State *L);
  int luaSetGrayedVisual(lua_State *L);

  OST_OBJECT_MEMORY
};

// A value in a range, shown as a track with a draggable knob.
class GuiSlider : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiSlider, GuiNode)

  GuiSlider();
  explicit GuiSlider(lua_State *L);

  void pushToLua(lua_State *L) override;
  // The mouse, repeat and hide handlers (again on every call).
  void initControlHandlers() override;
  PropertiesAccess *getPropertiesAccess() override;

  // Rounds to unit, clamps to the range and stores; a change sends the event.
  void setPos(float value, int event_id);
  void setPosQuiet(float value);
  // n pages (pageSize, else unit x 10).
  void step(int n);
  void recalcKnob();
  // The value that centres the knob on the pointer; pos while there is no free track.
  float valueAtPointer(float px, float py);

  int onMouse(Event *e, EventHandlerHub *);
  int onTimeStep(Event *e, EventHandlerHub *);
  int onHide(Event *e, EventHandlerHub *);

  float min = 0.f, max = 99.f, pos = 0.f;
  float pageSize = 10.f, unit = 1.f;
  GuiDistance minKnobSize{5.f};
  GuiRect knob;
  bool horizontal = true;
  bool alwaysDragKnob = false;
  bool dragging = false;
  float grabOffset = 0.f, dragPos = 0.f;
  bool repeatActive = false;
  float stepScroll = 0.1f;
  float repeatDirection = 0.f;
  float wheelScrollSize = 10.f;
  float repeatTime = 0.f;
  float lastMouseX = 0.f, lastMouseY = 0.f;
  float delayTime = 0.3f;
  bool repeatStarted = false;

  OST_OBJECT_MEMORY

private:
  float value(float v) const;
};

// Draws the track (the back and front visuals) and places the knob visual on the knob.
class StdGuiSliderRenderer : public GuiRenderer
{
public:
  StdGuiSliderRenderer() = default;
  explicit StdGuiSliderRenderer(lua_State *L) : GuiRenderer(L) {}
  const char *getClassName() override { return "StdGuiSliderRenderer"; }
  void render(GuiNode *node, Event *e) override;
  void pushToLua(lua_State *L) override;

  ScriptOwned<GuiVisual> knobVisual;

  int luaGetKnobVisual(lua_State *L);
  int luaSetKnobVisual(lua_State *L);

  OST_OBJECT_MEMORY
};

// 0 outside the slider, 1 on the knob, 2 on the track before it (after it when min > max),
// 3 on the other side. Fatal for a node that is not a slider.
class GuiSliderHittester final : public GuiHittester
{
public:
  int hitTest(GuiNode *node, float x, float y, int mode) override;
};

// A single-line text input.
class GuiTextEdit : public GuiNode
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiTextEdit, GuiNode)

  GuiTextEdit();
  explicit GuiTextEdit(lua_State *L);

  void pushToLua(lua_State *L) override;
  // Key, mouse, blink, two Ctrl resets and the focus-loss handler (again on every call).
  void initControlHandlers() override;
  PropertiesAccess *getPropertiesAccess() override;

  // Copies the text cut to the limit, puts the caret at the end; sends nothing.
  void setText(const char *s);
  void recalcMetrics();
  // Characters of the text (bytes that are not UTF-8 continuation bytes).
  int charCount() const;
  void setMaxCharCount(int n);
  // Selects the font (none when outside the table) with no extra spacing; false for none.
  bool selectFont() const;

  int onKey(Event *e, EventHandlerHub *);
  int onMouse(Event *e, EventHandlerHub *);
  int onTimeStep(Event *e, EventHandlerHub *);
  int onCtrlReset(Event *e, EventHandlerHub *);
  int onFocusLoss(Event *e, EventHandlerHub *);

  float blinkTime = 0.f;
  String text;
  int caret = 0;
  int fontIndex = 0;
  Z3DCOLOR textColor = Z3DCOLOR(0xFFFFFFFFu);
  float textWidth = 0.f, textHeight = 1.f;
  bool handleEnterKey = false;
  int lastKey = 0, downKey = 0;
  bool ctrlDown = false;
  int maxCharCount = -1;
  bool password = false;
  int firstVisible = 0;
  bool caretVisible = true;
  bool centerAligned = false;
  GuiDistance borderX{2.f}, borderY{2.f};
  int lastKeyResult = 0;

  OST_OBJECT_MEMORY

private:
  int keyPress(int character);
  void copy();
  // False when the clipboard gave nothing or the text stayed the same.
  bool paste();
  void insert(int at, const char *bytes, int len);
  void erase(int at, int len);
  // Cuts the text to the limit (characters with UTF-8 on, else bytes).
  void applyLimit();
};

// Draws a text edit: the visible part of its text clipped to the inner area, and the caret.
class StdGuiTextEditRenderer : public GuiRenderer
{
public:
  StdGuiTextEditRenderer() = default;
  explicit StdGuiTextEditRenderer(lua_State *L) : GuiRenderer(L) {}
  const char *getClassName() override { return "StdGuiTextEditRenderer"; }
  void render(GuiNode *node, Event *e) override;
  void pushToLua(lua_State *L) override;

  uint8_t caretChar = '_';

  OST_OBJECT_MEMORY
};

// The widget classes in a state.
void register_gui_widget_lua_classes(lua_State *L);

// Places the visual on the rectangle (with the node's screen) and draws it; nothing for none.
void gui_draw_placed(GuiVisual *v, GuiNode *node, const GuiRect *place, Event *e);

// The binding of a node widget: member access through its descriptor, deleted by "delete".
template <class W>
struct LuaWidgetBinding : LuaBindingDefaults<W>
{
  using Parent = GuiNode;
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(W *n) { return LuaBinding<GuiNode>::nameId(n); }
};

template <>
struct LuaBinding<GuiButton> : LuaWidgetBinding<GuiButton>
{
  static constexpr const char *name = "GuiButton";
  static const LuaMethod<GuiButton> *methods();
};

template <>
struct LuaBinding<GuiSlider> : LuaWidgetBinding<GuiSlider>
{
  static constexpr const char *name = "GuiSlider";
};

template <>
struct LuaBinding<GuiTextEdit> : LuaWidgetBinding<GuiTextEdit>
{
  static constexpr const char *name = "GuiTextEdit";
};

template <>
struct LuaBinding<StdGuiButtonRenderer> : LuaBindingDefaults<StdGuiButtonRenderer>
{
  static constexpr const char *name = "StdGuiButtonRenderer";
  using Parent = GuiRenderer;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static const LuaMethod<StdGuiButtonRenderer> *methods();
};

template <>
struct LuaBinding<StdGuiSliderRenderer> : LuaBindingDefaults<StdGuiSliderRenderer>
{
  static constexpr const char *name = "StdGuiSliderRenderer";
  using Parent = GuiRenderer;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static const LuaMethod<StdGuiSliderRenderer> *methods();
};

template <>
struct LuaBinding<StdGuiTextEditRenderer> : LuaBindingDefaults<StdGuiTextEditRenderer>
{
  static constexpr const char *name = "StdGuiTextEditRenderer";
  using Parent = GuiRenderer;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
};
