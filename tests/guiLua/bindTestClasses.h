/*
 * Defines small script-bound classes in namespace bt, one for each way the Lua binding can treat a
 * class, together with their LuaBinding specializations, their property descriptors and a test
 * fixture. Objects built from script register themselves in the script's lists. Parenting a node
 * takes it off those lists, and unlinking it puts it back. Each object creates its descriptor on
 * first request and caches it, so every later call returns the same one. Destructors and releases
 * bump counters in bt::destroyed. GuiBindTest::SetUp resets those counters, builds the system
 * state and registers the classes, bases before the classes that name them. TearDown releases the
 * script's objects.
 */
#pragma once
// Small classes of every binding kind, standing for the GUI classes until those exist.
#include "bindLua/luaTestUtil.h"
#include <guiLua/ost_luaBind.h>
#include <guiLua/ost_propertiesAccess.h>
#include <util/ost_nameMap.h>
#include <util/ost_zObject.h>

namespace bt
{
// Per-kind counts of destroyed objects, plus namesDropped, which counts each renderer release from
// script, so tests can check what went away.
struct Counts
{
  int nodes = 0, visuals = 0, renderers = 0, distances = 0, fonts = 0, events = 0, namesDropped = 0;
};
// A single inline instance shared by every file that includes this header; GuiBindTest::SetUp
// resets it.
inline Counts destroyed;

class HandlerNode : public ScriptBound
{
public:
  int calls = 0;
  virtual void pushToLua(lua_State *L);
  // Increments the call count and pushes it, so the first call answers 1 and each later call one
  // more.
  int handleEvent(lua_State *L)
  {
    lua_pushnumber(L, ++calls);
    return 1;
  }
  OST_OBJECT_MEMORY
};

class Hub : public HandlerNode
{
public:
  // Pushes the number of values on the stack when the method is called, so a test can see how many
  // arguments reached it.
  int addHandler(lua_State *L)
  {
    lua_pushnumber(L, lua_gettop(L));
    return 1;
  }
};

class Visual : public ScriptBound
{
public:
  int nameId = -1;
  bool hidden = false;
  Visual() = default;
  // A string first argument becomes the visual's GUI name; the visual then registers in the
  // script's list of visuals.
  explicit Visual(lua_State *L)
  {
    if (lua_isstring(L, 1))
      nameId = gui_name_map().addNameId(lua_tostring(L, 1));
    register_script_object(L, SCRIPT_VISUALS, this);
  }
  // Gives back the name id and counts the destruction in destroyed.visuals.
  ~Visual() override
  {
    release_gui_name(nameId);
    destroyed.visuals++;
  }
  virtual void pushToLua(lua_State *L);
  PropertiesAccess *getPropertiesAccess();
  int show(lua_State *)
  {
    hidden = false;
    return 0;
  }
  int hide(lua_State *)
  {
    hidden = true;
    return 0;
  }
  OST_OBJECT_MEMORY

private:
  RefPtr<PropertiesAccess> props;
};

class SimpleText : public Visual
{
public:
  using Visual::Visual;
  void pushToLua(lua_State *L) override;
};

class FxText : public SimpleText
{
public:
  using SimpleText::SimpleText;
  void pushToLua(lua_State *L) override;
  // Shadows Visual::show in the binding's method table: it pushes "fx" and leaves hidden
  // unchanged.
  int show(lua_State *L)
  {
    lua_pushliteral(L, "fx");
    return 1;
  }
};

class NodeProps;

// Carries one field for each value type that NodeProps exposes, plus a parent link and a child
// array; the node owns its children and deletes them with itself.
class Node : public Hub
{
public:
  int nameId = -1;
  bool hidden = false;
  int width = 0;
  float alpha = 0.f;
  Point3 pos{0, 0, 0};
  Z3DCOLOR color{0u};
  Node *parent = nullptr;
  Tab<Node *> children;
  ScriptOwned<Visual> back;

  Node() = default;
  explicit Node(lua_State *L)
  {
    if (lua_isstring(L, 1))
      nameId = gui_name_map().addNameId(lua_tostring(L, 1));
    register_script_object(L, SCRIPT_NODES, this);
  }
  ~Node() override;
  void pushToLua(lua_State *L) override;
  PropertiesAccess *getPropertiesAccess();

  // A node that gets a parent, by any path, leaves the script lists.
  void addChild(Node *c)
  {
    // Null and self are ignored. A child that already has a parent is first removed there, so it
    // is never in two child arrays.
    if (!c || c == this)
      return;
    if (c->parent)
      c->parent->removeChild(c);
    script_object_taken(c);
    children.push_back(c);
    c->parent = this;
  }
  void removeChild(Node *c)
  {
    // Erases only the first match and clears its parent; a node that is not a child is left
    // untouched.
    for (int i = 0; i < children.size(); i++)
      if (children[i] == c)
      {
        children.erase(i);
        c->parent = nullptr;
        return;
      }
  }

  int luaAddChild(lua_State *L)
  {
    addChild(lua_get_object<Node>(L, 1));
    return 0;
  }
  // Only a parented node does anything: it leaves its parent and registers again in the script's
  // node list.
  int luaUnlink(lua_State *L)
  {
    if (parent)
    {
      parent->removeChild(this);
      register_script_object(L, SCRIPT_NODES, this);
    }
    return 0;
  }
  int show(lua_State *)
  {
    hidden = false;
    return 0;
  }
  int isVisible(lua_State *L)
  {
    lua_pushboolean(L, !hidden);
    return 1;
  }
  int setBackVisual(lua_State *L)
  {
    back.set(lua_get_object<Visual>(L, 1), L);
    return 0;
  }
  // Pushes the back visual through its virtual pushToLua, so the visual's most derived binding is
  // used; with no back visual it pushes nil.
  int getBackVisual(lua_State *L)
  {
    if (back)
      back->pushToLua(L);
    else
      lua_pushnil(L);
    return 1;
  }

private:
  RefPtr<NodeProps> props;
};

class Button : public Node
{
public:
  using Node::Node;
  void pushToLua(lua_State *L) override;
  int click(lua_State *L)
  {
    lua_pushliteral(L, "clicked");
    return 1;
  }
};

// Reference counted through ZObject, and bound with DETACH deletion rather than DESTROY.
class Renderer : public ZObject, public ScriptBound
{
public:
  Renderer() = default;
  explicit Renderer(lua_State *L) { register_script_object(L, SCRIPT_RENDERERS, this); }
  ~Renderer() override { destroyed.renderers++; }
  // Closing the script drops the names it gave; an unused renderer goes with them.
  void releaseFromScript() override
  {
    destroyed.namesDropped++;
    // Deletes only when no reference remains, so a renderer still held elsewhere outlives the
    // script's release.
    if (getRefCount() == 0)
      delete this;
  }
  int getBackVisual(lua_State *L)
  {
    lua_pushnil(L);
    return 1;
  }
};

class Font : public ScriptBound
{
public:
  // The name string that ownName in the Font binding reports as the object's name.
  String name;
  ~Font() override { destroyed.fonts++; }
  int getName(lua_State *L)
  {
    lua_pushstring(L, name.str());
    return 1;
  }
  int setName(lua_State *L)
  {
    name = lua_tostring(L, 1);
    return 0;
  }
  OST_OBJECT_MEMORY
};

class Cursor : public ScriptBound
{
public:
  int mode = 0;
  int setMode(lua_State *L)
  {
    // The number is truncated to an int, so 2.9 sets mode 2.
    mode = int(lua_tonumber(L, 1));
    return 0;
  }
  OST_OBJECT_MEMORY
};

class Event : public ScriptBound
{
public:
  float dt = 0.f;
  explicit Event(lua_State *L) : dt(lua_arg_float(L, 1)) {}
  ~Event() override { destroyed.events++; }
  // Answers only "dt" and "className" and returns false for any other key.
  bool luaGet(lua_State *L)
  {
    const char *k = lua_tostring(L, 1);
    if (k && strcmp(k, "dt") == 0)
    {
      lua_push_float(L, dt);
      return true;
    }
    if (k && strcmp(k, "className") == 0)
    {
      lua_pushliteral(L, "TEST_EVENT");
      return true;
    }
    return false;
  }
  // Only "dt" can be written; any other key returns false.
  bool luaSet(lua_State *L)
  {
    const char *k = lua_tostring(L, 1);
    if (!k || strcmp(k, "dt") != 0)
      return false;
    dt = lua_arg_float(L, 2);
    return true;
  }
  OST_OBJECT_MEMORY
};

class Distance : public ScriptBound
{
public:
  float pixels = 0.f;
  Distance() = default;
  explicit Distance(lua_State *L) : pixels(lua_arg_float(L, 1)) {}
  ~Distance() override { destroyed.distances++; }
  PropertiesAccess *getPropertiesAccess();
  OST_OBJECT_MEMORY

private:
  RefPtr<PropertiesAccess> props;
};
int distance_add(lua_State *L);
} // namespace bt

// Binding specializations: name is the script class name, Parent names the bound base class, and
// each method table ends with a null entry.
template <>
struct LuaBinding<bt::HandlerNode> : LuaBindingDefaults<bt::HandlerNode>
{
  static constexpr const char *name = "EventHandlerNode";
  static const LuaMethod<bt::HandlerNode> *methods()
  {
    static const LuaMethod<bt::HandlerNode> m[] = {{"handleEvent", &bt::HandlerNode::handleEvent}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Hub> : LuaBindingDefaults<bt::Hub>
{
  static constexpr const char *name = "EventHandlerHub";
  using Parent = bt::HandlerNode;
  static const LuaMethod<bt::Hub> *methods()
  {
    static const LuaMethod<bt::Hub> m[] = {
      {"handleEvent", &bt::Hub::handleEvent}, {"addHandler", &bt::Hub::addHandler}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Node> : LuaBindingDefaults<bt::Node>
{
  static constexpr const char *name = "GuiNode";
  using Parent = bt::Hub;
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(bt::Node *n) { return n->nameId; }
  static const LuaMethod<bt::Node> *methods()
  {
    static const LuaMethod<bt::Node> m[] = {{"addChild", &bt::Node::luaAddChild}, {"unlink", &bt::Node::luaUnlink},
      {"show", &bt::Node::show}, {"isVisible", &bt::Node::isVisible}, {"setBackVisual", &bt::Node::setBackVisual},
      {"getBackVisual", &bt::Node::getBackVisual}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Button> : LuaBindingDefaults<bt::Button>
{
  static constexpr const char *name = "GuiButton";
  using Parent = bt::Node;
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(bt::Button *n) { return n->nameId; }
  static const LuaMethod<bt::Button> *methods()
  {
    static const LuaMethod<bt::Button> m[] = {{"click", &bt::Button::click}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Visual> : LuaBindingDefaults<bt::Visual>
{
  static constexpr const char *name = "GuiVisual";
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::GUI_NAME;
  static int nameId(bt::Visual *v) { return v->nameId; }
  static const LuaMethod<bt::Visual> *methods()
  {
    static const LuaMethod<bt::Visual> m[] = {{"show", &bt::Visual::show}, {"hide", &bt::Visual::hide}, {nullptr, nullptr}};
    return m;
  }
};

// Inherits access, deletion and naming from the Visual binding; its null method table adds no
// methods of its own.
template <>
struct LuaBinding<bt::SimpleText> : LuaBinding<bt::Visual>
{
  static constexpr const char *name = "StdGuiSimpleTextVisual";
  using Parent = bt::Visual;
  static int nameId(bt::SimpleText *v) { return v->nameId; }
  static const LuaMethod<bt::SimpleText> *methods() { return nullptr; }
};

// Derives from the Visual binding struct but names SimpleText as Parent; its one method entry is
// the shadowing show.
template <>
struct LuaBinding<bt::FxText> : LuaBinding<bt::Visual>
{
  static constexpr const char *name = "StdGuiFxTextVisual";
  using Parent = bt::SimpleText;
  static int nameId(bt::FxText *v) { return v->nameId; }
  static const LuaMethod<bt::FxText> *methods()
  {
    static const LuaMethod<bt::FxText> m[] = {{"show", &bt::FxText::show}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Renderer> : LuaBindingDefaults<bt::Renderer>
{
  static constexpr const char *name = "GuiRenderer";
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DETACH;
  static const LuaMethod<bt::Renderer> *methods()
  {
    static const LuaMethod<bt::Renderer> m[] = {{"getBackVisual", &bt::Renderer::getBackVisual}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Font> : LuaBindingDefaults<bt::Font>
{
  static constexpr const char *name = "GuiBitmapFont";
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static constexpr LuaNameKind naming = LuaNameKind::OWN_NAME;
  static constexpr bool defaultConstructed = true;
  static const char *ownName(bt::Font *f) { return f->name.str(); }
  static const LuaMethod<bt::Font> *methods()
  {
    static const LuaMethod<bt::Font> m[] = {
      {"getName", &bt::Font::getName}, {"setName", &bt::Font::setName}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Cursor> : LuaBindingDefaults<bt::Cursor>
{
  static constexpr const char *name = "GuiCursor";
  static const LuaMethod<bt::Cursor> *methods()
  {
    static const LuaMethod<bt::Cursor> m[] = {{"setMode", &bt::Cursor::setMode}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<bt::Event> : LuaBindingDefaults<bt::Event>
{
  static constexpr const char *name = "Event";
  // Fields are read and written through Event::luaGet and Event::luaSet rather than through a
  // descriptor.
  static constexpr LuaAccessKind access = LuaAccessKind::EVENT_FIELDS;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
};

template <>
struct LuaBinding<bt::Distance> : LuaBindingDefaults<bt::Distance>
{
  static constexpr const char *name = "GuiDistance";
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  // Distances carry no name. The __add entry lets a script add two distances with a + b.
  static constexpr LuaNameKind naming = LuaNameKind::EMPTY;
  static constexpr bool collected = true;
  static const luaL_Reg *metaFunctions()
  {
    static const luaL_Reg f[] = {{"__add", bt::distance_add}, {nullptr, nullptr}};
    return f;
  }
};

namespace bt
{
// Descriptor of a node: one property of every type, a read-only one, a "show" that shadows the
// method of that name, and "child", the array of the children's descriptors.
class ChildrenProps final : public PropertiesAccess
{
public:
  // An array descriptor over the owner's children: index i yields child i's descriptor, and names
  // are null. An index out of range yields PROPTYPE_NONE and null.
  Node *owner;
  explicit ChildrenProps(Node *n) : owner(n) {}
  void *getOwner() override { return owner; }
  bool isArray() override { return true; }
  int getPropCount() override { return owner->children.size(); }
  int getPropType(int i) override { return i >= 0 && i < getPropCount() ? PROPTYPE_SUBPROP : PROPTYPE_NONE; }
  const char *getPropName(int) override { return nullptr; }
  PropertiesAccess *getSubprop(int i) override
  {
    return i >= 0 && i < getPropCount() ? owner->children[i]->getPropertiesAccess() : nullptr;
  }
};

class NodeProps final : public PropertiesAccess
{
public:
  // Property indexes. COUNT, which is 11, sizes the type and name tables below, and those tables
  // follow this order.
  enum
  {
    NAME,
    HIDDEN,
    WIDTH,
    ALPHA,
    POS,
    COLOR,
    CHILD,
    SHOW,
    // EMPTY is typed as a sub-property, but getSubprop answers null for it. FIXED always reads 7,
    // and no setter accepts it. GONE has no type.
    EMPTY,
    FIXED,
    GONE,
    COUNT
  };
  Node *owner;
  // Built together with the descriptor and handed out as the CHILD sub-property.
  RefPtr<ChildrenProps> children;
  explicit NodeProps(Node *n) : owner(n), children(new ChildrenProps(n)) {}
  void *getOwner() override { return owner; }
  int getPropCount() override { return COUNT; }
  int getPropType(int i) override
  {
    static const int types[COUNT] = {PROPTYPE_TEXT, PROPTYPE_BOOL, PROPTYPE_INT, PROPTYPE_REAL, PROPTYPE_POINT3,
      PROPTYPE_Z3DCOLOR, PROPTYPE_SUBPROP, PROPTYPE_BOOL, PROPTYPE_SUBPROP, PROPTYPE_INT, PROPTYPE_NONE};
    return i >= 0 && i < COUNT ? types[i] : PROPTYPE_NONE;
  }
  const char *getPropName(int i) override
  {
    static const char *names[COUNT] = {"name", "hidden", "width", "alpha", "pos", "color", "child", "show", "empty",
      "fixed", "gone"};
    return i >= 0 && i < COUNT ? names[i] : nullptr;
  }
  // SHOW reads as the inverse of hidden, and any other index reads as false.
  bool getBool(int i) override { return i == HIDDEN ? owner->hidden : i == SHOW ? !owner->hidden : false; }
  int getInt(int i) override { return i == WIDTH ? owner->width : i == FIXED ? 7 : 0; }
  float getReal(int i) override { return i == ALPHA ? owner->alpha : 0.f; }
  Point3 &getPoint3(Point3 &out, int i) override { return out = i == POS ? owner->pos : Point3(0, 0, 0); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override { return out = i == COLOR ? owner->color : Z3DCOLOR(0u); }
  // Indexes other than NAME read as an empty string.
  const char *getText(int i) override { return i == NAME ? lua_gui_name_text(owner->nameId) : ""; }
  PropertiesAccess *getSubprop(int i) override { return i == CHILD ? children.get() : nullptr; }
  bool setBool(int i, bool v) override
  {
    // HIDDEN stores v and SHOW stores its negation, so writing show = false hides the node; both
    // report success.
    if (i == HIDDEN || i == SHOW)
      owner->hidden = i == HIDDEN ? v : !v;
    return i == HIDDEN || i == SHOW;
  }
  bool setInt(int i, int v) override
  {
    if (i == WIDTH)
      owner->width = v;
    return i == WIDTH;
  }
  bool setReal(int i, float v) override
  {
    if (i == ALPHA)
      owner->alpha = v;
    return i == ALPHA;
  }
  bool setPoint3(int i, const Point3 &v) override
  {
    if (i == POS)
      owner->pos = v;
    return i == POS;
  }
  bool setColor(int i, Z3DCOLOR v) override
  {
    if (i == COLOR)
      owner->color = v;
    return i == COLOR;
  }
  bool setText(int i, const char *v) override
  {
    if (i != NAME)
      return false;
    // An empty or null text clears the name to -1. Any other text first gets a name id, and only
    // then is the old id released.
    int id = v && *v ? gui_name_map().addNameId(v) : -1;
    release_gui_name(owner->nameId);
    owner->nameId = id;
    return true;
  }
  // Read as a sub-property, a node's descriptor stands for the node itself.
  void pushValue(lua_State *L) override { owner->pushToLua(L); }
};

class VisualProps final : public PropertiesAccess
{
public:
  // A single boolean, "hidden", at index 0.
  Visual *owner;
  explicit VisualProps(Visual *v) : owner(v) {}
  void *getOwner() override { return owner; }
  int getPropCount() override { return 1; }
  int getPropType(int i) override { return i == 0 ? PROPTYPE_BOOL : PROPTYPE_NONE; }
  const char *getPropName(int i) override { return i == 0 ? "hidden" : nullptr; }
  bool getBool(int i) override { return i == 0 && owner->hidden; }
  bool setBool(int i, bool v) override
  {
    if (i == 0)
      owner->hidden = v;
    return i == 0;
  }
};

class DistanceProps final : public PropertiesAccess
{
public:
  // A single real, "pixels", at index 0.
  Distance *owner;
  explicit DistanceProps(Distance *d) : owner(d) {}
  void *getOwner() override { return owner; }
  int getPropCount() override { return 1; }
  int getPropType(int i) override { return i == 0 ? PROPTYPE_REAL : PROPTYPE_NONE; }
  const char *getPropName(int i) override { return i == 0 ? "pixels" : nullptr; }
  float getReal(int i) override { return i == 0 ? owner->pixels : 0.f; }
  bool setReal(int i, float v) override
  {
    if (i == 0)
      owner->pixels = v;
    return i == 0;
  }
};

// Each class pushes itself, so push_lua_object receives a pointer typed as that class.
inline void HandlerNode::pushToLua(lua_State *L) { push_lua_object(L, this); }
inline void Node::pushToLua(lua_State *L) { push_lua_object(L, this); }
inline void Button::pushToLua(lua_State *L) { push_lua_object(L, this); }
inline void Visual::pushToLua(lua_State *L) { push_lua_object(L, this); }
inline void SimpleText::pushToLua(lua_State *L) { push_lua_object(L, this); }
inline void FxText::pushToLua(lua_State *L) { push_lua_object(L, this); }

inline Node::~Node()
{
  retireScriptHandle();
  if (parent)
    parent->removeChild(this);
  for (Node *c : children)
  {
    // Clearing the child's parent first keeps its destructor from calling removeChild on this
    // node, which would erase from children in the middle of this loop.
    c->parent = nullptr;
    delete c;
  }
  release_gui_name(nameId);
  destroyed.nodes++;
}

inline PropertiesAccess *Node::getPropertiesAccess()
{
  // Created on the first call and kept in props, so every call returns the same descriptor for the
  // node.
  if (!props)
    props = new NodeProps(this);
  return props.get();
}

inline PropertiesAccess *Visual::getPropertiesAccess()
{
  if (!props)
    props = new VisualProps(this);
  return props.get();
}

inline PropertiesAccess *Distance::getPropertiesAccess()
{
  if (!props)
    props = new DistanceProps(this);
  return props.get();
}

inline int distance_add(lua_State *L)
{
  // Both operands must be live distances. The result is a new Distance holding the summed pixels,
  // and neither operand changes.
  Distance *a = lua_get_live_object<Distance>(L, 1), *b = lua_get_live_object<Distance>(L, 2);
  Distance *sum = new Distance;
  sum->pixels = a->pixels + b->pixels;
  push_lua_object(L, sum);
  return 1;
}

inline void register_test_classes(lua_State *L)
{
  // Each base is registered before the classes that name it as Parent: HandlerNode, Hub, Node,
  // Button in one chain and Visual, SimpleText, FxText in the other.
  register_lua_class<PropertiesAccess>(L);
  register_lua_class<Event>(L);
  register_lua_class<Distance>(L);
  register_lua_class<HandlerNode>(L);
  register_lua_class<Hub>(L);
  register_lua_class<Renderer>(L);
  register_lua_class<Node>(L);
  register_lua_class<Button>(L);
  register_lua_class<Visual>(L);
  register_lua_class<SimpleText>(L);
  register_lua_class<FxText>(L);
  register_lua_class<Font>(L);
  register_lua_class<Cursor>(L);
}
} // namespace bt

// A state with the test classes; run(), str(), num() and truth() as in the Lua tests.
class GuiBindTest : public LuaTest
{
protected:
  void SetUp() override
  {
    LuaTest::SetUp();
    // The counts are reset before anything is created, so each test counts only its own
    // destructions.
    bt::destroyed = bt::Counts();
    systemState();
    bt::register_test_classes(L);
  }
  void TearDown() override
  {
    // The script's objects are released before the base tear-down, and only when a state exists.
    if (L)
      release_script_state_objects(L);
    LuaTest::TearDown();
  }
  template <class C>
  void setGlobal(const char *name, C *obj)
  {
    // Pushes obj as its static type C and binds it to the given global name.
    push_lua_object(L, obj);
    lua_setglobal(L, name);
  }
  struct ErrorCase
  {
    const char *code, *text;
  };
  // Checks each code and its expected error text in turn.
  void expectLuaErrors(std::initializer_list<ErrorCase> cases)
  {
    for (const ErrorCase &c : cases)
      expectLuaError(c.code, c.text);
  }
};
