#pragma once
#include <guiLua/ost_eventSys.h>
#include <guiLua/ost_propertiesAccess.h>
#include <util/ost_zObject.h>
#include <win32/ost_win32_types.h>
#include <stdint.h>

// GUI layout and the node tree: screen metrics, distances, rectangles, nodes with their back and
// front visuals, renderers and hit testers found by name, and the main window's least form with
// the mouse capture and keyboard focus.

class GuiNode;
class GuiRect;

// The context of distance evaluation: the logical screen and the font unit.
struct GuiScreenMetrics
{
  int screenWidth = 0, screenHeight = 0;
  int fontWidth = 1, fontHeight = 1;
};

// The font unit of font 0 of the 2D renderer (advance of the space, height); 1 and 1 without fonts.
void gui_font_unit(int &width, int &height);

// A layout distance: pixels, font units and percentages of the screen and the parent.
class GuiDistance : public ScriptBound
{
public:
  float pixels = 0.f;
  float fontWidth = 0.f, fontHeight = 0.f;
  float screenWidth = 0.f, screenHeight = 0.f;
  float parentWidth = 0.f, parentHeight = 0.f;

  GuiDistance() = default;
  explicit GuiDistance(float px) : pixels(px) {}
  // No argument, or one table with any of the seven keys (numbers or numeric texts).
  explicit GuiDistance(lua_State *L);
  GuiDistance(const GuiDistance &o) : ScriptBound() { copyValues(o); }
  GuiDistance &operator=(const GuiDistance &o)
  {
    copyValues(o);
    return *this;
  }

  virtual void pushToLua(lua_State *L);
  // Metrics and parent rectangle may be absent; the result is not rounded.
  float evaluate(const GuiScreenMetrics *metrics, const GuiRect *parent) const;
  // The distance accessor, made on first request and kept.
  PropertiesAccess *getPropertiesAccess();

  OST_OBJECT_MEMORY

private:
  void copyValues(const GuiDistance &o);
  RefPtr<PropertiesAccess> properties;
};

// A laid-out rectangle: four distances and an alignment give x, y, width and height.
class GuiRect
{
public:
  enum
  {
    ALIGN_LEFT = 0,
    ALIGN_HCENTER = 1,
    ALIGN_RIGHT = 2,
    ALIGN_HKEEP = 3,
    ALIGN_TOP = 0,
    ALIGN_VCENTER = 4,
    ALIGN_BOTTOM = 8,
    ALIGN_VKEEP = 12,
  };
  float x = 0.f, y = 0.f, width = 0.f, height = 0.f;
  int align = ALIGN_HCENTER | ALIGN_VCENTER;
  GuiDistance xOffset, yOffset, xSize, ySize;

  void recalc(const GuiScreenMetrics *metrics, const GuiRect *parent);
  bool contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// One walk through held visuals. Morphs hold their pair by reference, so one visual can be
// held on both sides and by several morphs: walked naively, a chain of such morphs costs
// 2^depth. The outermost holder that lays out or draws its held visuals starts a walk, the
// holders it reaches join it, and a held visual is laid out and drawn once a walk.
class HeldVisualWalk
{
public:
  HeldVisualWalk() : outerDepth(depth)
  {
    if (depth++ == 0 && ++count == 0)
      count = 1;
  }
  ~HeldVisualWalk() { depth = outerDepth; }
  HeldVisualWalk(const HeldVisualWalk &) = delete;
  HeldVisualWalk &operator=(const HeldVisualWalk &) = delete;

  // True the first time this walk meets the stamp (a visual's heldRectWalk or heldRenderWalk):
  // the holder lays out or draws the visual only then.
  bool firstVisit(uint32_t &stamp) const
  {
    if (stamp == count)
      return false;
    stamp = count;
    return true;
  }
  // Each window pass starts afresh: a Lua error thrown across a walk leaves it unfinished.
  static void reset() { depth = 0; }

private:
  int outerDepth;
  static inline int depth = 0;
  static inline uint32_t count = 0;
};

// A drawable element without input: a laid-out rectangle with owned child visuals drawn in
// order. Nodes own a back and a front visual; renderers own visuals of their own.
class GuiVisual : public ScriptBound
{
public:
  enum
  {
    FLAG_HIDDEN = 1,
    FLAG_HILITED = 4,
  };
  GuiRect rect;
  uint8_t flags = 0; // 1 hidden, 4 hilited
  int nameId = -1;   // GuiGlobalNameMap, one reference
  GuiVisual *parent = nullptr;
  ScriptOwnedList<GuiVisual> children;
  RefPtr<PropertiesAccess> properties;
  bool overrideRes = false;
  float resWidth = 0.f, resHeight = 0.f;
  // The last walks of held visuals that laid it out and drew it (see HeldVisualWalk).
  uint32_t heldRectWalk = 0, heldRenderWalk = 0;
  // Set for good once the visual gets a parent or a holder: until then no other visual reaches
  // it, so a loop check against it walks nothing (a chain built from the bottom up costs its
  // length, not its square).
  bool everHeld = false;

  GuiVisual() = default;
  // Made by a script: listed under the calling state.
  explicit GuiVisual(lua_State *L);
  ~GuiVisual() override;

  virtual void unlink();
  virtual void addChild(GuiVisual *child);
  virtual void moveToFront();
  virtual void setRect(const GuiScreenMetrics *metrics, const GuiRect *parent);
  // Draws the children (in a pass of their own with overrideRes); nothing when hidden.
  virtual void render(Event *e);
  virtual GuiVisual *findVisual(int name_id);
  // Fatal when missing.
  virtual GuiVisual *getVisual(int name_id);
  virtual void setVisFactor(float) {}
  virtual PropertiesAccess *getPropertiesAccess();
  virtual bool isSubOf(int class_id);
  virtual int getClassId();
  virtual const char *getClassName() { return "GuiVisual"; }
  virtual void pushToLua(lua_State *L);

  // The visuals a container draws besides its children (a morph's pair); a slot may be empty.
  virtual int heldVisualCount() const { return 0; }
  virtual GuiVisual *heldVisual(int) const { return nullptr; }
  // Whether v is this visual or one it draws, through children and held visuals: a container
  // given a visual that reaches it would draw itself without end.
  bool reaches(const GuiVisual *v) const;
  // What a holder calls as it takes v (a child or a held visual).
  static void markHeld(GuiVisual *v)
  {
    if (v)
      v->everHeld = true;
  }

  bool isHidden() const { return flags & FLAG_HIDDEN; }
  void setName(const char *name);
  const char *getName() const;
  void deleteChildren();

  // Lua methods.
  int luaUnlink(lua_State *L);
  int luaAddChild(lua_State *L);
  int luaMoveToFront(lua_State *L);
  int luaShow(lua_State *L);
  int luaHide(lua_State *L);
  int luaFindVisual(lua_State *L);
  int luaGetVisual(lua_State *L);
  int luaOverrideRes(lua_State *L);
  int luaDeleteChildren(lua_State *L);

  OST_OBJECT_MEMORY
};

// Pushes the visual's script object, or nil for none; answers 1 (the values pushed).
int push_visual_or_nil(lua_State *L, GuiVisual *v);

// A name argument with a reference: a string (added when new), a number naming a live id, else -1.
int lua_gui_name_arg(lua_State *L, int idx);
// The visual argument at idx; anything else (nil included) raises the binding's type error.
GuiVisual *lua_required_visual(lua_State *L, int idx);

// Draws a node with visuals of its own around the node's.
class GuiRenderer : public ZObject, public ScriptBound
{
public:
  GuiRenderer() = default;
  // Made by a script: listed under the calling state.
  explicit GuiRenderer(lua_State *L);
  ~GuiRenderer() override;
  const char *getClassName() override { return "GuiRenderer"; }
  // The back visual, the node's back visual, the child nodes, the front visual, the node's
  // front visual.
  virtual void render(GuiNode *node, Event *e);
  virtual GuiRenderer *instanceFor(GuiNode *) { return this; }
  virtual void pushToLua(lua_State *L);
  // Leaves the named table; goes when nothing else holds it.
  void releaseFromScript() override;

  GuiVisual *getBackVisual() const { return backVisual.get(); }
  GuiVisual *getFrontVisual() const { return frontVisual.get(); }
  // Owned from then on; the one replaced goes back to the script L (destroyed when L is null).
  void setBackVisual(GuiVisual *v, lua_State *L) { backVisual.set(v, L); }
  void setFrontVisual(GuiVisual *v, lua_State *L) { frontVisual.set(v, L); }

  int luaGetBackVisual(lua_State *L);
  int luaGetFrontVisual(lua_State *L);
  int luaSetBackVisual(lua_State *L);
  int luaSetFrontVisual(lua_State *L);

  OST_OBJECT_MEMORY

protected:
  ScriptOwned<GuiVisual> backVisual, frontVisual;
};

// Decides whether a point hits a node: 0 for a miss, non-zero for a hit.
class GuiHittester : public ZObject
{
public:
  const char *getClassName() override { return "GuiHittester"; }
  virtual int hitTest(GuiNode *node, float x, float y, int mode) = 0;
  virtual GuiHittester *instanceFor(GuiNode *) { return this; }
};

// The solid box ("SolidBox"): 1 inside the node's computed rectangle (left and top included,
// left + width and top + height excluded); the mode is not used.
class GuiSolidBoxHittester final : public GuiHittester
{
public:
  int hitTest(GuiNode *node, float x, float y, int mode) override;
};

// Objects registered under GuiGlobalNameMap names; each record holds a reference to the object
// and one to the name.
template <class T>
class GuiNamedTable
{
public:
  struct Record
  {
    T *obj;
    int nameId;
  };
  ~GuiNamedTable() { clear(); }

  // Replaces the object of the name, else appends.
  void registerObject(T *obj, int name_id);
  void removeByName(int name_id);
  void removeByObject(T *obj);
  void clear();
  T *find(int name_id) const;
  // The object's instance for the node, null for an unknown name.
  T *instanceFor(int name_id, GuiNode *node) const
  {
    T *o = find(name_id);
    return o ? o->instanceFor(node) : nullptr;
  }
  int size() const { return records.size(); }

private:
  Tab<Record> records{container_allocator};
};

extern GuiNamedTable<GuiRenderer> gui_named_renderers;
extern GuiNamedTable<GuiHittester> gui_named_hittesters;

// The node's hub that passes its default to the node's parent.
class GuiNodeParentHub final : public EventHandlerHub
{
public:
  explicit GuiNodeParentHub(GuiNode *n) : owner(n) {}
  int onEvent(Event *e) override;
  GuiNode *owner;
};

// The node's hub that offers its default to the node's children, topmost first.
class GuiNodeChildrenHub final : public EventHandlerHub
{
public:
  explicit GuiNodeChildrenHub(GuiNode *n) : owner(n) {}
  int onEvent(Event *e) override;
  GuiNode *owner;
};

// The deepest a node tree goes: no node lies more than this many levels below its topmost
// ancestor (which is level 1). Recalculation, drawing and events walk the tree recursively, so
// a deeper tree would run them out of stack; adding a child past it is refused.
constexpr int GUI_NODE_MAX_DEPTH = 256;

class GuiNode : public EventHandlerHub
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiNode, EventHandlerHub)

  enum
  {
    STATE_HIDDEN = 1,
    STATE_PRESSED = 2,
    STATE_HILITED = 4,
    STATE_GRAYED = 8,
  };

  GuiNode();
  // Made by a script: listed under the calling state.
  explicit GuiNode(lua_State *L);
  ~GuiNode() override;

  void pushToLua(lua_State *L) override;
  int onEvent(Event *e) override;
  virtual void initControlHandlers() {}
  virtual void unlink();
  virtual void addChild(GuiNode *child);
  virtual void moveToFront();
  virtual void setScreen(GuiScreenMetrics *metrics);
  virtual GuiVisual *findVisual(int name_id);
  virtual GuiVisual *getVisual(int name_id);
  virtual void setHilite(bool on, bool notify);
  virtual void setGrayed(bool on);
  virtual int luaFindNode(lua_State *L);
  virtual GuiNode *findNode(int name_id);
  virtual int luaGetNode(lua_State *L);
  virtual GuiNode *getNode(int name_id);
  // The node accessor, made on first request and kept.
  virtual PropertiesAccess *getPropertiesAccess();
  virtual void overrideScreen(int w, int h);
  virtual void removeChild(GuiNode *child);

  void show(bool visible);
  bool isHidden() const { return state & STATE_HIDDEN; }
  // Sends the node an event of that id without sender.
  int sendEvent(int event_id);
  // Whether this node is the node or one of its ancestors.
  bool isAncestorOrSelf(const GuiNode *node) const;
  // Whether the child's subtree under this node would pass GUI_NODE_MAX_DEPTH.
  bool wouldBeTooDeep(const GuiNode *child) const;
  // Hands a render event to each child in order; false when a child's handler destroyed this
  // node, which the caller must then leave alone.
  bool renderChildren(Event *e);

  GuiNode *getParent() const { return parent; }
  int childCount() const { return children.size(); }
  GuiNode *getChild(int i) const { return children[i]; }
  GuiVisual *getBackVisual() const { return backVisual.get(); }
  GuiVisual *getFrontVisual() const { return frontVisual.get(); }
  // The visual slots take the visual from its script or owner; the one replaced goes back to
  // the script L (destroyed when L is null).
  void setBackVisual(GuiVisual *v, lua_State *L) { backVisual.set(v, L); }
  void setFrontVisual(GuiVisual *v, lua_State *L) { frontVisual.set(v, L); }
  GuiScreenMetrics *getScreen() const { return screen; }
  bool ownsScreenMetrics() const { return ownsScreen; }
  void setName(const char *name);
  const char *getName() const;

  // Filters of the pre list.
  int hiddenFilter(Event *e, EventHandlerHub *hub);
  int modalFilter(Event *e, EventHandlerHub *hub);
  void makeModal(bool on);

  // Lua methods.
  int luaInitControlHandlers(lua_State *L);
  int luaEvalX(lua_State *L);
  int luaGetBackVisual(lua_State *L);
  int luaGetFrontVisual(lua_State *L);
  int luaSetBackVisual(lua_State *L);
  int luaSetFrontVisual(lua_State *L);
  int luaSetRenderer(lua_State *L);
  int luaSetHittester(lua_State *L);
  int luaRecalcRect(lua_State *L);
  int luaUnlink(lua_State *L);
  int luaAddChild(lua_State *L);
  int luaMoveToFront(lua_State *L);
  int luaShow(lua_State *L);
  int luaHide(lua_State *L);
  int luaFindVisual(lua_State *L);
  int luaGetVisual(lua_State *L);
  int luaMakeModal(lua_State *L);
  int luaGetUID(lua_State *L);
  int luaOverrideScreen(lua_State *L);
  int luaIsVisible(lua_State *L);

  OST_OBJECT_MEMORY

  // What drawing reads comes first, close together; the hubs and the rect follow.
  RefPtr<GuiRenderer> renderer;
  RefPtr<GuiHittester> hittester;
  int state = 0;

protected:
  int nameId = -1;
  GuiNode *parent = nullptr;
  Tab<GuiNode *> children{container_allocator};
  ScriptOwned<GuiVisual> backVisual, frontVisual;
  GuiScreenMetrics *screen = nullptr;
  bool ownsScreen = false;
  RefPtr<PropertiesAccess> properties;
  GuiNodeParentHub parentHub;
  GuiNodeChildrenHub childrenHub;

public:
  GuiRect rect;

protected:

  friend class GuiNodeParentHub;
  friend class GuiNodeChildrenHub;
  friend struct LuaBinding<GuiNode>;
};

// The GUI of one OS window: owns the root node of its tree and the screen record the tree is
// laid out against, and routes input: mouse input to its capture node first, keyboard input to
// its focus node first, then to the root. Windows are listed in gui_os_windows; one window's
// node holds the mouse capture and one window's node the keyboard focus.
class GuiOsWindow : public EventHandlerHub
{
public:
  OST_DECLARE_HANDLER_CLASS(GuiOsWindow, EventHandlerHub)

  // Screen record 640 x 480, font units 8 and 15; a root spanning the screen. Not listed.
  explicit GuiOsWindow(HWND os_window);
  // Leaves the list, then destroys the root with its tree.
  ~GuiOsWindow() override;

  GuiNode *getRoot() const { return root.get(); }
  HWND getOsWindow() const { return osWindow; }
  GuiScreenMetrics &getMetrics() { return metrics; }
  void setScreenSize(int width, int height);
  void setFontUnit(int width, int height);
  // Layout and drawing of the tree.
  void recalc();
  void render();

  // The six classes of its own, then any other event to the root.
  int onEvent(Event *e) override;
  int onSetMouseCapture(Event *e, EventHandlerHub *);
  int onReleaseMouseCapture(Event *e, EventHandlerHub *);
  int onSetKeyboardFocus(Event *e, EventHandlerHub *);
  int onReleaseKeyboardFocus(Event *e, EventHandlerHub *);
  int onGuiMouseEvent(Event *e, EventHandlerHub *);
  int onGuiKeyboardEvent(Event *e, EventHandlerHub *);

  GuiNode *captureNode() const { return capture.get(); }
  GuiNode *focusNode() const { return focus.get(); }

  OST_OBJECT_MEMORY

private:
  int routeInput(Event *e, GuiNode *first, int process_id);
  GuiScreenMetrics metrics;
  // Held by handle: a root that a script deleted reads as none.
  ScriptRef<GuiNode> root, capture, focus;
  HWND osWindow;
};

// The windows; a destroyed window's slot stays empty until the next window takes it.
extern Tab<GuiOsWindow *> gui_os_windows;
// The game's main window (set by its owner), null for none; cleared when it dies.
extern GuiOsWindow *main_gui_window;
extern GuiOsWindow *mouse_capture_window;
extern GuiOsWindow *keyboard_focus_window;
// The listed window of the OS window, else a new one, listed in the first empty slot.
GuiOsWindow *get_or_create_gui_os_window(HWND os_window);
// Takes it off the list and out of the capture and focus holders; null is ignored.
void unregister_gui_os_window(GuiOsWindow *w);
// The first listed window of the OS window, or null.
GuiOsWindow *find_gui_os_window(HWND os_window);
// The listed window whose root is the node's topmost ancestor, or null.
GuiOsWindow *find_node_os_window(GuiNode *node);
bool is_gui_os_window_listed(const GuiOsWindow *w);
// With a node: the holder gets RELEASE_MOUSE_CAPTURE_EVENT from the node, then the node's
// window SET_MOUSE_CAPTURE_EVENT from it; with none: the holder gets the release with no sender.
void set_mouse_capture(GuiNode *node);
// The same with the keyboard focus events.
void set_keyboard_focus(GuiNode *node);

// Releases the named hit testers and renderers (init_default_gui_skin registers the skin's).
void gui_core_shutdown();

// The GUI core's Lua classes (events, hubs, nodes, visuals, distances) in a state.
void register_gui_core_lua_classes(lua_State *L);

template <>
struct LuaBinding<GuiNode> : LuaBindingDefaults<GuiNode>
{
  static constexpr const char *name = "GuiNode";
  using Parent = EventHandlerHub;
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(GuiNode *n) { return n->nameId; }
  static const LuaMethod<GuiNode> *methods();
};

// The binding of a visual class: member access through its accessor, deleted by "delete".
template <class V>
struct LuaVisualBinding : LuaBindingDefaults<V>
{
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(V *v) { return v->nameId; }
};

template <>
struct LuaBinding<GuiVisual> : LuaVisualBinding<GuiVisual>
{
  static constexpr const char *name = "GuiVisual";
  static const LuaMethod<GuiVisual> *methods();
};

template <>
struct LuaBinding<GuiDistance> : LuaBindingDefaults<GuiDistance>
{
  static constexpr const char *name = "GuiDistance";
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::EMPTY;
  static constexpr bool collected = true;
  // __add, __sub, __unm, __mul
  static const luaL_Reg *metaFunctions();
};

template <>
struct LuaBinding<GuiRenderer> : LuaBindingDefaults<GuiRenderer>
{
  static constexpr const char *name = "GuiRenderer";
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static const LuaMethod<GuiRenderer> *methods();
};
