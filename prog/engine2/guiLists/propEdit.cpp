// The property editor: rows kept parallel to the children, with the descriptor each row edits
// and the row it was opened under; and the event of a changed property.
#include <guiLua/ost_guiLists.h>

OST_DEFINE_HANDLER_CLASS(GuiPropEdit)

GuiPropEdit::GuiPropEdit() = default;
GuiPropEdit::GuiPropEdit(lua_State *L) : GuiNodeList(L) {}

void GuiPropEdit::pushToLua(lua_State *L) { push_lua_object(L, this); }

// rows stays parallel to the children. A blank record is appended only if the child really became
// this editor's child and the records are fewer than the children.
void GuiPropEdit::addChild(GuiNode *child)
{
  if (!child)
    return;
  GuiNode::addChild(child);
  if (child->getParent() == this && int(rows.size()) < childCount())
    rows.push_back(Row());
}

void GuiPropEdit::removeChild(GuiNode *child)
{
  // The index is taken before removal because the child is no longer found afterwards. The record
  // at that index is then erased to keep both sequences aligned.
  int at = childIndex(child);
  GuiNode::removeChild(child);
  if (at >= 0 && at < int(rows.size()))
    rows.erase(rows.begin() + at);
}

// Passing the editor itself only sets the root descriptor. Any other node is placed by
// addChildAtPos, which calls GuiNode::addChild directly. This class's addChild therefore adds no
// blank record, and the filled record is inserted here at the returned index.
void GuiPropEdit::addEditNode(GuiNode *node, int pos, PropertiesAccess *props, GuiNode *parent_row)
{
  if (node == this)
  {
    rootProps = props;
    return;
  }
  // A row of this editor leaves with its record first (through removeChild).
  int at = addChildAtPos(node, pos);
  if (at < 0)
    return;
  Row r;
  r.props = props;
  r.parentRow = parent_row;
  // The index is limited to rows.size() so the insert stays within the vector.
  if (at > int(rows.size()))
    at = int(rows.size());
  rows.insert(rows.begin() + at, r);
}

PropertiesAccess *GuiPropEdit::editingProps(const GuiNode *node) const
{
  // The result is null for a node that is not a child, or whose index has no record.
  int at = childIndex(node);
  return at >= 0 && at < int(rows.size()) ? rows[at].props.get() : nullptr;
}

// A node counts as expanded when any record names it as its parent row. This is a linear scan of
// all records.
bool GuiPropEdit::isEditNodeExpanded(const GuiNode *node) const
{
  if (!node)
    return false;
  for (const Row &r : rows)
    if (r.parentRow.get() == node)
      return true;
  return false;
}

bool GuiPropEdit::isChildOfEditNode(const GuiNode *node, const GuiNode *other) const
{
  int at = childIndex(node);
  if (at < 0 || at >= int(rows.size()))
    return false;
  // The walk starts at the node's parent row, not at the node, and climbs through getParent. A
  // node is therefore not a child of itself unless its chain leads back to it.
  for (const GuiNode *n = rows[at].parentRow.get(); n; n = n->getParent())
    if (n == other)
      return true;
  return false;
}

// A node, or null for nil or an argument not given.
static GuiNode *prop_edit_node_arg(lua_State *L, int idx) { return lua_isnone(L, idx) ? nullptr : lua_get_object<GuiNode>(L, idx); }

// The Lua arguments are node, 1-based position, descriptor and parent row. The descriptor is a
// bound PropertiesAccess or a table carrying __properties.
int GuiPropEdit::luaAddEditNode(lua_State *L)
{
  GuiNode *node = prop_edit_node_arg(L, 1);
  int pos = lua_isnumber(L, 2) ? float_trunc_to_int(lua_arg_float(L, 2)) : 0;
  PropertiesAccess *props = nullptr;
  ScriptBound *o = nullptr;
  if (lua_fetch_bound(L, 3, lua_class_info<PropertiesAccess>(), o))
    props = static_cast<PropertiesAccess *>(o);
  else if (!lua_isnoneornil(L, 3))
  {
    lua_getfield(L, 3, "__properties");
    props = lua_get_object<PropertiesAccess>(L, -1);
    lua_pop(L, 1);
  }
  // The error for missing properties comes before the node check. A nil node with valid properties
  // returns quietly, while missing properties raise an error even when the node is nil.
  if (!props)
    lua_raise_error(L, "addEditNode: no properties to edit");
  GuiNode *parent_row = prop_edit_node_arg(L, 4);
  if (!node)
    return 0;
  addEditNode(node, pos, props, parent_row);
  return 0;
}

int GuiPropEdit::luaGetNodeEditingProp(lua_State *L)
{
  GuiNode *node = prop_edit_node_arg(L, 1);
  PropertiesAccess *props = editingProps(node);
  // A node without a descriptor returns no values to Lua rather than nil.
  if (!props)
    return 0;
  props->pushToLua(L);
  return 1;
}

int GuiPropEdit::luaIsEditNodeExpanded(lua_State *L)
{
  lua_pushboolean(L, isEditNodeExpanded(prop_edit_node_arg(L, 1)));
  return 1;
}

int GuiPropEdit::luaIsChildOfEditNode(lua_State *L)
{
  GuiNode *node = prop_edit_node_arg(L, 1), *other = prop_edit_node_arg(L, 2);
  lua_pushboolean(L, isChildOfEditNode(node, other));
  return 1;
}

// A null property name is stored as an empty string.
GuiPropEditEvent::GuiPropEditEvent(EventHandlerNode *sender, int event_id, PropertiesAccess *props, const char *prop_name) :
  Event(sender, true, event_id), properties(props), propName(prop_name ? prop_name : "")
{}

// Arguments 1 to 3 go to the Event base. Argument 4 is the descriptor, and argument 5 is the name,
// accepted as a string or number. passUp is forced on whatever the arguments were.
GuiPropEditEvent::GuiPropEditEvent(lua_State *L) : Event(L, 1, 2, 3, true, -1)
{
  if (lua_gettop(L) >= 5)
  {
    properties = lua_get_object<PropertiesAccess>(L, 4);
    const char *name = lua_type(L, 5) == LUA_TSTRING || lua_type(L, 5) == LUA_TNUMBER ? lua_arg_text(L, 5) : nullptr;
    propName = name ? name : "";
  }
  passUp = true;
}

GuiPropEditEvent *GuiPropEditEvent::clone() const
{
  return new GuiPropEditEvent(getFrom(), id, properties.get(), propName.str());
}

void GuiPropEditEvent::pushToLua(lua_State *L) { push_lua_object(L, this); }

// Only the keys properties and propName are answered here, with nil for a missing descriptor.
// Every other key goes to Event::luaGet.
bool GuiPropEditEvent::luaGet(lua_State *L)
{
  const char *key = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (key && strcmp(key, "properties") == 0)
  {
    if (PropertiesAccess *p = properties.get())
      p->pushToLua(L);
    else
      lua_pushnil(L);
    return true;
  }
  if (key && strcmp(key, "propName") == 0)
  {
    lua_pushstring(L, propName.str() ? propName.str() : "");
    return true;
  }
  return Event::luaGet(L);
}
