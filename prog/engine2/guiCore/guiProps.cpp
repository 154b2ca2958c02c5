// Property accessors of distances, rectangles, nodes, visuals and their child lists; settings
// blocks that build node trees; the arithmetic of distances in scripts.
#include <guiLua/ost_guiProps.h>
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_guiWidgets.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_nameMap.h>
#include <stdlib.h>
#include <string.h>


// Out-of-range indices read as PROPTYPE_NONE and a null name, so callers may probe past the end.
static int key_type(const GuiPropKey *keys, int count, int i) { return i >= 0 && i < count ? keys[i].type : PROPTYPE_NONE; }
static const char *key_name(const GuiPropKey *keys, int count, int i) { return i >= 0 && i < count ? keys[i].name : nullptr; }

// Distance accessor.
static const GuiPropKey distance_keys[] = {
  {"pixels", PROPTYPE_REAL},
  {"screenWidth", PROPTYPE_REAL},
  {"screenHeight", PROPTYPE_REAL},
  {"parentWidth", PROPTYPE_REAL},
  {"parentHeight", PROPTYPE_REAL},
  {"fontWidth", PROPTYPE_REAL},
  {"fontHeight", PROPTYPE_REAL},
};
// The key order must match the case numbers in field(), which maps index i to the distance member
// of the same name.
static constexpr int DISTANCE_KEY_COUNT = sizeof(distance_keys) / sizeof(distance_keys[0]);

int GuiDistanceProps::getPropCount() { return DISTANCE_KEY_COUNT; }
int GuiDistanceProps::getPropType(int i) { return key_type(distance_keys, DISTANCE_KEY_COUNT, i); }
const char *GuiDistanceProps::getPropName(int i) { return key_name(distance_keys, DISTANCE_KEY_COUNT, i); }

float *GuiDistanceProps::field(int i)
{
  switch (i)
  {
    case 0: return &dist->pixels;
    case 1: return &dist->screenWidth;
    case 2: return &dist->screenHeight;
    case 3: return &dist->parentWidth;
    case 4: return &dist->parentHeight;
    case 5: return &dist->fontWidth;
    case 6: return &dist->fontHeight;
    default: return nullptr;
  }
}

// An index outside 0..6 reads 0, and setReal reports false without writing.
float GuiDistanceProps::getReal(int i)
{
  float *f = field(i);
  return f ? *f : 0.f;
}

bool GuiDistanceProps::setReal(int i, float v)
{
  float *f = field(i);
  if (f)
    *f = v;
  return f != nullptr;
}

PropertiesAccess *GuiDistance::getPropertiesAccess()
{
  // The accessor is made on first use and kept in properties, so each distance hands out the same
  // object every time.
  if (!properties)
    properties = new GuiDistanceProps(this);
  return properties.get();
}

// Rectangle accessor.
enum
{
  // The enum order matches rect_keys: four distance subproperties, two alignment ints, then four
  // reals.
  RP_X_OFFSET,
  RP_Y_OFFSET,
  RP_X_SIZE,
  RP_Y_SIZE,
  RP_ALIGN_X,
  RP_ALIGN_Y,
  RP_LEFT,
  RP_TOP,
  RP_WIDTH,
  RP_HEIGHT,
  RP_COUNT
};
static const GuiPropKey rect_keys[RP_COUNT] = {
  {"xOffset", PROPTYPE_SUBPROP},
  {"yOffset", PROPTYPE_SUBPROP},
  {"xSize", PROPTYPE_SUBPROP},
  {"ySize", PROPTYPE_SUBPROP},
  {"alignX", PROPTYPE_INT},
  {"alignY", PROPTYPE_INT},
  {"left", PROPTYPE_REAL},
  {"top", PROPTYPE_REAL},
  {"width", PROPTYPE_REAL},
  {"height", PROPTYPE_REAL},
};

int GuiRectProps::getPropCount() { return RP_COUNT; }
int GuiRectProps::getPropType(int i) { return key_type(rect_keys, RP_COUNT, i); }
const char *GuiRectProps::getPropName(int i) { return key_name(rect_keys, RP_COUNT, i); }

// Alignment bits 0 left, 1 centre, 2 right (3 keeps) read as -1, 0, 1; 3 reads 0.
static int align_read(int bits) { return bits == 0 ? -1 : bits == 2 ? 1 : 0; }
// Any negative value stores 0, zero stores 1 and any positive value stores 2, so a stored field
// never holds 3. For example, setInt(RP_ALIGN_X, 5) stores 2, which reads back as 1.
static int align_bits(int v) { return v < 0 ? 0 : v == 0 ? 1 : 2; }

int GuiRectProps::getInt(int i)
{
  // Bits 0-1 hold the X alignment and bits 2-3 the Y alignment. For example, align 0b0110 reads
  // alignX 1 (bits 2) and alignY 0 (bits 1).
  if (i == RP_ALIGN_X)
    return align_read(rect->align & 3);
  if (i == RP_ALIGN_Y)
    return align_read((rect->align >> 2) & 3);
  return 0;
}

bool GuiRectProps::setInt(int i, int v)
{
  if (i == RP_ALIGN_X)
    rect->align = (rect->align & ~3) | align_bits(v);
  else if (i == RP_ALIGN_Y)
    rect->align = (rect->align & ~12) | align_bits(v) << 2;
  else
    return false;
  return true;
}

float GuiRectProps::getReal(int i)
{
  switch (i)
  {
    // These read the rect's position and size fields; indices without a real value read 0.
    case RP_LEFT: return rect->x;
    case RP_TOP: return rect->y;
    case RP_WIDTH: return rect->width;
    case RP_HEIGHT: return rect->height;
    default: return 0.f;
  }
}

PropertiesAccess *GuiRectProps::getSubprop(int i)
{
  switch (i)
  {
    // The offsets and sizes are returned as the distances' own accessors, so writes through them
    // change the rect in place.
    case RP_X_OFFSET: return rect->xOffset.getPropertiesAccess();
    case RP_Y_OFFSET: return rect->yOffset.getPropertiesAccess();
    case RP_X_SIZE: return rect->xSize.getPropertiesAccess();
    case RP_Y_SIZE: return rect->ySize.getPropertiesAccess();
    default: return nullptr;
  }
}

// Node accessor.
enum
{
  // The order matches node_keys. The four flags from NP_HIDDEN to NP_GRAYED must stay together and
  // in this order for node_state_bit.
  NP_NAME,
  NP_RECT,
  NP_PARENT,
  NP_CHILD,
  NP_HIDDEN,
  NP_PRESSED,
  NP_HILITED,
  NP_GRAYED,
  NP_COUNT
};
static const GuiPropKey node_keys[NP_COUNT] = {
  {"name", PROPTYPE_TEXT},
  {"rect", PROPTYPE_SUBPROP},
  {"parent", PROPTYPE_SUBPROP},
  {"child", PROPTYPE_SUBPROP},
  {"hidden", PROPTYPE_BOOL},
  {"pressed", PROPTYPE_BOOL},
  {"hilited", PROPTYPE_BOOL},
  {"grayed", PROPTYPE_BOOL},
};

int GuiNodeProps::getPropCount() { return NP_COUNT; }
int GuiNodeProps::getPropType(int i) { return key_type(node_keys, NP_COUNT, i); }
const char *GuiNodeProps::getPropName(int i) { return key_name(node_keys, NP_COUNT, i); }

// The four flags map to state bits 1, 2, 4 and 8 in key order. Any other index gives 0, which
// getBool reads as false and setBool rejects.
static int node_state_bit(int i) { return i >= NP_HIDDEN && i <= NP_GRAYED ? 1 << (i - NP_HIDDEN) : 0; }

bool GuiNodeProps::getBool(int i) { return node->state & node_state_bit(i); }

bool GuiNodeProps::setBool(int i, bool v)
{
  int bit = node_state_bit(i);
  if (!bit)
    return false;
  node->state = v ? node->state | bit : node->state & ~bit;
  return true;
}

// An index other than the name reads an empty string rather than null.
const char *GuiNodeProps::getText(int i) { return i == NP_NAME ? node->getName() : ""; }

bool GuiNodeProps::setText(int i, const char *v)
{
  if (i != NP_NAME)
    return false;
  node->setName(v);
  return true;
}

PropertiesAccess *GuiNodeProps::getSubprop(int i)
{
  switch (i)
  {
    case NP_RECT:
      // The rect and child-list accessors are made once per node accessor and kept. The parent
      // entry instead returns the parent node's own accessor, or null at the root.
      if (!rectProps)
        rectProps = new GuiRectProps(&node->rect);
      return rectProps.get();
    case NP_PARENT: return node->getParent() ? node->getParent()->getPropertiesAccess() : nullptr;
    case NP_CHILD:
      if (!childProps)
        childProps = new GuiNodeListProps(node);
      return childProps.get();
    default: return nullptr;
  }
}

// A child of the node made from a block: its class, the named renderer and "SolidBox".
static void load_block_child(GuiNode *owner, GuiNode *child, const char *renderer, const DataBlock &blk)
{
  // Handlers are set up and the child linked before its renderer and hittester are chosen, and the
  // block's properties load last. Names are only looked up with getNameId, never added to the map.
  child->initControlHandlers();
  owner->addChild(child);
  int rid = gui_name_map().getNameId(renderer);
  child->renderer = gui_named_renderers.instanceFor(rid, child);
  release_gui_name(rid);
  int hid = gui_name_map().getNameId("SolidBox");
  child->hittester = gui_named_hittesters.instanceFor(hid, child);
  release_gui_name(hid);
  child->getPropertiesAccess()->loadFromBlock(blk);
}

bool GuiNodeProps::loadSubBlock(const DataBlock &blk)
{
  // The base class gets the block first; once it takes the block, or when no node is bound, the
  // block counts as handled.
  if (PropertiesAccess::loadSubBlock(blk) || !node)
    return true;
  const char *name = blk.getBlockName();
  if (!name)
    return false;
  // Only "Node" and "Button" blocks create children, with the "StdBox" and "StdButton" renderers;
  // any other block name returns false.
  if (strcmp(name, "Node") == 0)
    load_block_child(node, new GuiNode, "StdBox", blk);
  else if (strcmp(name, "Button") == 0)
    load_block_child(node, new GuiButton, "StdButton", blk);
  else
    return false;
  return true;
}

PropertiesAccess *GuiNodeListProps::getSubprop(int i)
{
  // Children are addressed by position; an index outside 0..childCount-1 gives null.
  return i >= 0 && i < node->childCount() ? node->getChild(i)->getPropertiesAccess() : nullptr;
}

PropertiesAccess *GuiNode::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiNodeProps(this);
  return properties.get();
}

// Visual accessor.
static const GuiPropKey visual_keys[GuiVisualProps::P_COUNT] = {
  {"name", PROPTYPE_TEXT},
  {"rect", PROPTYPE_SUBPROP},
  {"parent", PROPTYPE_SUBPROP},
  {"child", PROPTYPE_SUBPROP},
  {"hidden", PROPTYPE_BOOL},
};

int GuiVisualProps::getPropType(int i) { return key_type(visual_keys, P_COUNT, i); }
const char *GuiVisualProps::getPropName(int i) { return key_name(visual_keys, P_COUNT, i); }

// Lets an accessor with extra keys place them after the base ones. Indices from first on read
// keys[i - first] and lower ones read the base table, so with first 5, index 7 reads keys[2].
int GuiVisualProps::tableType(const GuiPropKey *keys, int count, int first, int i)
{
  return i >= first ? key_type(keys, count, i - first) : GuiVisualProps::getPropType(i);
}

const char *GuiVisualProps::tableName(const GuiPropKey *keys, int count, int first, int i)
{
  return i >= first ? key_name(keys, count, i - first) : GuiVisualProps::getPropName(i);
}

// Only P_HIDDEN is a flag here; other indices read false and cannot be set.
bool GuiVisualProps::getBool(int i) { return i == P_HIDDEN && vis->isHidden(); }

bool GuiVisualProps::setBool(int i, bool v)
{
  if (i != P_HIDDEN)
    return false;
  // Only FLAG_HIDDEN changes; the other bits of vis->flags are kept.
  vis->flags = v ? vis->flags | GuiVisual::FLAG_HIDDEN : vis->flags & ~GuiVisual::FLAG_HIDDEN;
  return true;
}

const char *GuiVisualProps::getText(int i) { return i == P_NAME ? vis->getName() : ""; }

bool GuiVisualProps::setText(int i, const char *v)
{
  if (i != P_NAME)
    return false;
  vis->setName(v);
  return true;
}

PropertiesAccess *GuiVisualProps::getSubprop(int i)
{
  switch (i)
  {
    case P_RECT:
      if (!rectProps)
        rectProps = new GuiRectProps(&vis->rect);
      return rectProps.get();
    // Parent and child behave as for nodes: parent borrows the parent visual's accessor, and child
    // is a list accessor made once.
    case P_PARENT: return vis->parent ? vis->parent->getPropertiesAccess() : nullptr;
    case P_CHILD:
      if (!childProps)
        childProps = new GuiVisualListProps(vis);
      return childProps.get();
    default: return nullptr;
  }
}

PropertiesAccess *GuiVisualListProps::getSubprop(int i)
{
  // Children index into vis->children; an out-of-range index gives null.
  return i >= 0 && i < vis->children.size() ? vis->children[i]->getPropertiesAccess() : nullptr;
}

PropertiesAccess *GuiVisual::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiVisualProps(this);
  return properties.get();
}

// Distance arithmetic.
static GuiDistance *distance_operand(lua_State *L, int idx)
{
  GuiDistance *d = lua_get_object<GuiDistance>(L, idx);
  // A non-distance operand raises a Lua type error naming GuiDistance, so the arithmetic below
  // never sees null.
  if (!d)
    lua_bound_type_error(L, idx, LuaBinding<GuiDistance>::name);
  return d;
}

static int push_new_distance(lua_State *L, GuiDistance *d)
{
  push_lua_object(L, d);
  return 1;
}

static void distance_combine(GuiDistance &r, const GuiDistance &a, const GuiDistance &b, float (*op)(float, float))
{
  // Each of the seven components is combined on its own with the same operator.
  r.pixels = op(a.pixels, b.pixels);
  r.fontWidth = op(a.fontWidth, b.fontWidth);
  r.fontHeight = op(a.fontHeight, b.fontHeight);
  r.screenWidth = op(a.screenWidth, b.screenWidth);
  r.screenHeight = op(a.screenHeight, b.screenHeight);
  r.parentWidth = op(a.parentWidth, b.parentWidth);
  r.parentHeight = op(a.parentHeight, b.parentHeight);
}

static int distance_add(lua_State *L)
{
  GuiDistance *a = distance_operand(L, 1), *b = distance_operand(L, 2);
  GuiDistance *r = new GuiDistance;
  // Addition and subtraction build a fresh distance and leave both operands unchanged.
  distance_combine(*r, *a, *b, [](float x, float y) { return x + y; });
  return push_new_distance(L, r);
}

static int distance_sub(lua_State *L)
{
  GuiDistance *a = distance_operand(L, 1), *b = distance_operand(L, 2);
  GuiDistance *r = new GuiDistance;
  distance_combine(*r, *a, *b, [](float x, float y) { return x - y; });
  return push_new_distance(L, r);
}

static int distance_unm(lua_State *L)
{
  GuiDistance *a = distance_operand(L, 1);
  GuiDistance *r = new GuiDistance;
  // Negation passes a as both operands, and the lambda ignores the second.
  distance_combine(*r, *a, *a, [](float x, float) { return -x; });
  return push_new_distance(L, r);
}

static int distance_mul(lua_State *L)
{
  GuiDistance *a = distance_operand(L, 1);
  GuiDistance *r = new GuiDistance(*a);
  ScriptBound *other = nullptr;
  // A second distance multiplies component by component. A number scales all seven components, so
  // pixels 10 and fontHeight 2 times 3 give 30 and 6.
  if (lua_fetch_bound(L, 2, lua_class_info<GuiDistance>(), other) && other)
    distance_combine(*r, *a, *static_cast<GuiDistance *>(other), [](float x, float y) { return x * y; });
  else if (lua_isnumber(L, 2))
  {
    GuiDistance k;
    float f = lua_arg_float(L, 2);
    k.pixels = k.fontWidth = k.fontHeight = k.screenWidth = k.screenHeight = k.parentWidth = k.parentHeight = f;
    distance_combine(*r, *a, k, [](float x, float y) { return x * y; });
  }
  else
  {
    // The result is deleted before the error is raised, so it is not left without an owner.
    delete r;
    lua_raise_error(L, "arg #2 must be GuiDistance or number!");
  }
  return push_new_distance(L, r);
}

const luaL_Reg *LuaBinding<GuiDistance>::metaFunctions()
{
  // Argument 1 must be a distance for every entry, so d * 2 works but 2 * d raises a type error
  // for argument 1.
  static const luaL_Reg f[] = {
    {"__add", distance_add},
    {"__sub", distance_sub},
    {"__unm", distance_unm},
    {"__mul", distance_mul},
    {nullptr, nullptr},
  };
  return f;
}
