// Visuals and renderers: the child tree, drawing with an own logical screen, lookups by name,
// their script methods.
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiIds.h>
#include <gui/ost_stdGuiRender.h>
#include <util/ost_nameMap.h>
#include <debug/ost_fatal.h>
#include <unordered_set>
#include <vector>

// Keeps visuals in an owning tree: a visual deletes its children when destroyed, and unlink and
// addChild keep each parent pointer and the parent's child list in step. addChild refuses any link
// that would make a visual its own ancestor, or the child of one it already reaches through
// children or held visuals, and otherwise appends, so the last child is drawn last. setRect lays
// rects out from the top down, and render draws the children, optionally at their own logical
// screen size. GuiRenderer draws a node by layering its own back and front visuals and the node's
// around the node's children. Both classes reach Lua through method tables.
static const char *visual_name_text(int id)
{
  const char *n = gui_name_map().getName(id);
  return n ? n : "";
}

GuiVisual::GuiVisual(lua_State *L) { register_script_object(lua_main_state(L), SCRIPT_VISUALS, this); }

// The visual leaves its parent's list before its children are freed, so the parent is not left
// holding a pointer to this; the name id goes back to the map last.
GuiVisual::~GuiVisual()
{
  retireScriptHandle();
  unlink();
  // Each child is released from the list before deletion, so the unlink in its destructor finds
  // nothing more to remove here.
  while (children.size())
    delete children.release(children.size() - 1);
  properties = nullptr;
  release_gui_name(nameId);
  nameId = -1;
}

// Clears parent first, then drops every entry equal to this from the old parent's list; going from
// the back keeps the indices not yet visited valid.
void GuiVisual::unlink()
{
  if (!parent)
    return;
  GuiVisual *p = parent;
  parent = nullptr;
  for (int i = p->children.size() - 1; i >= 0; i--)
    if (p->children[i] == this)
      p->children.release(i);
}

// A visual whose everHeld flag is unset is only compared with this, with no walk; otherwise
// children and held visuals are searched until v turns up.
bool GuiVisual::reaches(const GuiVisual *v) const
{
  if (!v->everHeld)
    return v == this;
  // Held visuals can be shared, so each is walked once.
  std::vector<const GuiVisual *> todo{this};
  std::unordered_set<const GuiVisual *> seen;
  while (!todo.empty())
  {
    const GuiVisual *at = todo.back();
    todo.pop_back();
    if (at == v)
      return true;
    if (!seen.insert(at).second)
      continue;
    for (int i = 0; i < at->children.size(); i++)
      todo.push_back(at->children[i]);
    for (int i = 0; i < at->heldVisualCount(); i++)
      if (GuiVisual *h = at->heldVisual(i))
        todo.push_back(h);
  }
  return false;
}

// Null is ignored. The link is refused silently when the child is this, one of its ancestors, or
// reaches this, as any of these would form a cycle.
void GuiVisual::addChild(GuiVisual *child)
{
  if (!child)
    return;
  // A visual never becomes its own ancestor, nor the child of one it draws.
  for (GuiVisual *a = this; a; a = a->parent)
    if (a == child)
      return;
  if (child->reaches(this))
    return;
  // A child already under this is removed and appended again, so it ends up last; moveToFront
  // relies on that.
  child->unlink();
  children.add(child);
  child->parent = this;
  markHeld(child);
}

// Example: with children A, B, C, calling B.moveToFront() leaves A, C, B, so B is drawn last.
void GuiVisual::moveToFront()
{
  if (parent)
    parent->addChild(this);
}

// The own rect is recomputed before the children's, since theirs are derived from it.
void GuiVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  rect.recalc(metrics, parent_rect);
  for (int i = 0; i < children.size(); i++)
    children[i]->setRect(metrics, &rect);
}

void GuiVisual::render(Event *e)
{
  if (isHidden())
    return;
  if (!overrideRes)
  {
    for (int i = 0; i < children.size(); i++)
      children[i]->render(e);
    return;
  }
  // The logical size is saved and a new batch is started at the override size cut to whole units,
  // e.g. 1280.7 by 720.2 becomes 1280 by 720; afterwards the saved size is restored so later
  // siblings draw in the outer coordinates.
  float w, h;
  StdGuiRender::get_logical_size(w, h);
  StdGuiRender::end_render();
  StdGuiRender::start_render(float(int(resWidth)), float(int(resHeight)));
  for (int i = 0; i < children.size(); i++)
    children[i]->render(e);
  StdGuiRender::end_render();
  StdGuiRender::start_render(w, h);
}

GuiVisual *GuiVisual::findVisual(int name_id)
{
  // Pre-order search by name text rather than by id: this first, then each child's subtree in list
  // order; the first match wins.
  if (strcmp(visual_name_text(nameId), visual_name_text(name_id)) == 0)
    return this;
  for (int i = 0; i < children.size(); i++)
    if (GuiVisual *v = children[i]->findVisual(name_id))
      return v;
  return nullptr;
}

GuiVisual *GuiVisual::getVisual(int name_id)
{
  GuiVisual *v = findVisual(name_id);
  if (!v)
    OST_FATAL("Can't find GuiVisual '%s' in sub-tree of '%s'", visual_name_text(name_id), visual_name_text(nameId));
  return v;
}

bool GuiVisual::isSubOf(int class_id) { return handler_class_id_name(class_id) == handler_class_id_name(CLSID_GuiVisual); }

int GuiVisual::getClassId()
{
  int id;
  handler_class_id_copy(id, CLSID_GuiVisual);
  return id;
}

void GuiVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }

// A null or empty name gives -1; the new id is taken before the old one is released.
void GuiVisual::setName(const char *name)
{
  int id = name && *name ? gui_name_map().addNameId(name) : -1;
  release_gui_name(nameId);
  nameId = id;
}

const char *GuiVisual::getName() const { return visual_name_text(nameId); }

void GuiVisual::deleteChildren()
{
  while (children.size())
    delete children.release(children.size() - 1);
}

GuiVisual *lua_required_visual(lua_State *L, int idx)
{
  GuiVisual *v = lua_get_object<GuiVisual>(L, idx);
  if (!v)
    lua_bound_type_error(L, idx, LuaBinding<GuiVisual>::name);
  return v;
}

int GuiVisual::luaUnlink(lua_State *L)
{
  if (parent)
  {
    unlink();
    register_script_object(lua_main_state(L), SCRIPT_VISUALS, this);
  }
  return 0;
}

int GuiVisual::luaAddChild(lua_State *L)
{
  addChild(lua_required_visual(L, 1));
  return 0;
}

int GuiVisual::luaMoveToFront(lua_State *)
{
  moveToFront();
  return 0;
}

// No argument counts as true, so show() shows, show(false) hides and hide(false) shows.
static bool visual_show_arg(lua_State *L) { return lua_gettop(L) < 1 || lua_toboolean(L, 1); }

int GuiVisual::luaShow(lua_State *L)
{
  if (visual_show_arg(L))
    flags &= ~FLAG_HIDDEN;
  else
    flags |= FLAG_HIDDEN;
  return 0;
}

int GuiVisual::luaHide(lua_State *L)
{
  if (visual_show_arg(L))
    flags |= FLAG_HIDDEN;
  else
    flags &= ~FLAG_HIDDEN;
  return 0;
}

int GuiVisual::luaFindVisual(lua_State *L)
{
  int id = lua_gui_name_arg(L, 1);
  GuiVisual *v = findVisual(id);
  release_gui_name(id);
  return push_visual_or_nil(L, v);
}

int GuiVisual::luaGetVisual(lua_State *L)
{
  int id = lua_gui_name_arg(L, 1);
  GuiVisual *v = findVisual(id);
  if (!v)
  {
    // The name is copied before its id is released, and the release comes before the raise because
    // the release below is not reached on this path.
    String wanted(visual_name_text(id));
    release_gui_name(id);
    lua_raise_error(L, "Can't find GuiVisual '%s' in sub-tree of '%s'", wanted.str() ? wanted.str() : "", getName());
  }
  release_gui_name(id);
  v->pushToLua(L);
  return 1;
}

int GuiVisual::luaOverrideRes(lua_State *L)
{
  // No shown method turns the override off again; the sizes are truncated only when rendering.
  overrideRes = true;
  resWidth = lua_arg_float(L, 1);
  resHeight = lua_arg_float(L, 2);
  return 0;
}

int GuiVisual::luaDeleteChildren(lua_State *)
{
  deleteChildren();
  return 0;
}

const LuaMethod<GuiVisual> *LuaBinding<GuiVisual>::methods()
{
  static const LuaMethod<GuiVisual> m[] = {
    {"unlink", &GuiVisual::luaUnlink},
    {"addChild", &GuiVisual::luaAddChild},
    {"moveToFront", &GuiVisual::luaMoveToFront},
    {"show", &GuiVisual::luaShow},
    {"hide", &GuiVisual::luaHide},
    {"findVisual", &GuiVisual::luaFindVisual},
    {"getVisual", &GuiVisual::luaGetVisual},
    {"overrideRes", &GuiVisual::luaOverrideRes},
    {"deleteChildren", &GuiVisual::luaDeleteChildren},
    {nullptr, nullptr},
  };
  return m;
}

GuiRenderer::GuiRenderer(lua_State *L) { register_script_object(lua_main_state(L), SCRIPT_RENDERERS, this); }

GuiRenderer::~GuiRenderer()
{
  retireScriptHandle();
  backVisual.destroy();
  frontVisual.destroy();
}

void GuiRenderer::releaseFromScript()
{
  addRef();
  gui_named_renderers.removeByObject(this);
  delRef();
}

void GuiRenderer::render(GuiNode *node, Event *e)
{
  // Order: the renderer's back visual, laid out against the node's rect each frame, then the
  // node's own back visual, then the node's children.
  if (GuiVisual *v = backVisual.get())
  {
    v->setRect(node->getScreen(), &node->rect);
    v->render(e);
  }
  if (GuiVisual *v = node->getBackVisual())
    v->render(e);
  // When renderChildren returns false, both front visuals are skipped.
  if (!node->renderChildren(e))
    return;
  if (GuiVisual *v = frontVisual.get())
  {
    v->setRect(node->getScreen(), &node->rect);
    v->render(e);
  }
  if (GuiVisual *v = node->getFrontVisual())
    v->render(e);
}

void GuiRenderer::pushToLua(lua_State *L) { push_lua_object(L, this); }

int push_visual_or_nil(lua_State *L, GuiVisual *v)
{
  if (v)
    v->pushToLua(L);
  else
    lua_pushnil(L);
  return 1;
}

int GuiRenderer::luaGetBackVisual(lua_State *L) { return push_visual_or_nil(L, backVisual.get()); }
int GuiRenderer::luaGetFrontVisual(lua_State *L) { return push_visual_or_nil(L, frontVisual.get()); }

int GuiRenderer::luaSetBackVisual(lua_State *L)
{
  backVisual.set(lua_required_visual(L, 1), L);
  return 0;
}

int GuiRenderer::luaSetFrontVisual(lua_State *L)
{
  frontVisual.set(lua_required_visual(L, 1), L);
  return 0;
}

const LuaMethod<GuiRenderer> *LuaBinding<GuiRenderer>::methods()
{
  static const LuaMethod<GuiRenderer> m[] = {
    {"getBackVisual", &GuiRenderer::luaGetBackVisual},
    {"getFrontVisual", &GuiRenderer::luaGetFrontVisual},
    {"setBackVisual", &GuiRenderer::luaSetBackVisual},
    {"setFrontVisual", &GuiRenderer::luaSetFrontVisual},
    {nullptr, nullptr},
  };
  return m;
}
