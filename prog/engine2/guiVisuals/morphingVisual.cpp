// The morphing visual: two visuals cross-faded by activity through their fade factors.
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiIds.h>
#include <debug/ost_fatal.h>

OST_DEFINE_HANDLER_CLASS(GuiMorphingVisual)

namespace
{
void set_fade(GuiVisual *v, float f)
{
  // Recurses through every descendant in children.
  v->setVisFactor(f);
  for (int i = v->children.size() - 1; i >= 0; i--)
    set_fade(v->children[i], f);
}
} // namespace

void GuiMorphingVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  // The base call comes first so rect holds this visual's own rectangle. The held visuals are laid
  // out inside it, and a visual held in both slots is laid out only once.
  GuiVisual::setRect(metrics, parent_rect);
  HeldVisualWalk walk;
  for (GuiVisual *v : {visual0.get(), visual1.get()})
    if (v && walk.firstVisit(v->heldRectWalk))
      v->setRect(metrics, &rect);
}

// A visual held on both sides is drawn once, faded as visual 0.
static void render_faded(HeldVisualWalk &walk, GuiVisual *v, float fade, Event *e)
{
  if (!v || !walk.firstVisit(v->heldRenderWalk))
    return;
  set_fade(v, fade);
  v->render(e);
}

void GuiMorphingVisual::render(Event *e)
{
  double a = activity;
  GuiVisual *v0 = visual0.get(), *v1 = visual1.get();
  HeldVisualWalk walk;
  // Near the ends, only one side is drawn, at full strength. In between, both are drawn. Example:
  // activity 0.25 draws visual 0 at 0.75 and visual 1 at 0.25.
  if (a <= 0.001)
    render_faded(walk, v0, 1.f, e);
  else if (a >= 0.999)
    render_faded(walk, v1, 1.f, e);
  else
  {
    render_faded(walk, v0, 1.f - activity, e);
    render_faded(walk, v1, activity, e);
  }
  // Children are drawn over the faded pair.
  GuiVisual::render(e);
}

GuiVisual *GuiMorphingVisual::findVisual(int name_id)
{
  // The test compares the name pointers the map returns, not their text. A name the map does not
  // know matches nothing and falls through to the base search.
  const char *want = gui_name_map().getName(name_id);
  for (GuiVisual *v : {visual0.get(), visual1.get()})
    if (v && want && v->nameId >= 0 && gui_name_map().getName(v->nameId) == want)
      return v;
  return GuiVisual::findVisual(name_id);
}

GuiVisual *GuiMorphingVisual::getVisual(int name_id)
{
  const char *want = gui_name_map().getName(name_id);
  for (GuiVisual *v : {visual0.get(), visual1.get()})
    if (v && want && v->nameId >= 0 && gui_name_map().getName(v->nameId) == want)
      return v;
  return GuiVisual::getVisual(name_id);
}

void GuiMorphingVisual::replace(ScriptRef<GuiVisual> &slot, GuiVisual *v)
{
  GuiVisual *old = slot.get();
  // A visual that already reaches this one is refused, so holding it cannot form a cycle. Setting
  // the visual already held is a no-op.
  if (old == v || (v && v->reaches(this)))
    return;
  markHeld(v);
  slot = v;
  // The old visual is deleted only after the slot points to the new one.
  delete old;
}

int GuiMorphingVisual::luaSetVisual0(lua_State *L)
{
  setVisual0(lua_get_object<GuiVisual>(L, 1));
  return 0;
}

int GuiMorphingVisual::luaSetVisual1(lua_State *L)
{
  setVisual1(lua_get_object<GuiVisual>(L, 1));
  return 0;
}

const LuaMethod<GuiMorphingVisual> *LuaBinding<GuiMorphingVisual>::methods()
{
  static const LuaMethod<GuiMorphingVisual> m[] = {
    {"setVisual0", &GuiMorphingVisual::luaSetVisual0},
    {"setVisual1", &GuiMorphingVisual::luaSetVisual1},
    {nullptr, nullptr},
  };
  return m;
}

namespace
{
const GuiPropKey morph_keys[] = {{"activity", PROPTYPE_REAL}};
enum
{
  MK_ACTIVITY = GuiVisualProps::P_COUNT,
  MK_COUNT
};

class MorphingProps final : public GuiVisualProps
{
public:
  explicit MorphingProps(GuiMorphingVisual *v) : GuiVisualProps(v), morph(v) {}
  int getPropCount() override { return MK_COUNT; }
  // Indices below P_COUNT belong to the base properties; activity follows them.
  int getPropType(int i) override { return tableType(morph_keys, 1, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(morph_keys, 1, P_COUNT, i); }
  float getReal(int i) override { return i == MK_ACTIVITY ? morph->activity : 0.f; }
  bool setReal(int i, float v) override
  {
    if (i != MK_ACTIVITY)
      return false;
    // Values are clamped to [0,1]. Example: 1.5 becomes 1 and -0.2 becomes 0.
    morph->activity = v > 1.f ? 1.f : v >= 0.f ? v : 0.f; // NaN too becomes 0
    return true;
  }

private:
  GuiMorphingVisual *morph;
};
} // namespace

PropertiesAccess *GuiMorphingVisual::getPropertiesAccess()
{
  // Created on first use and reused afterwards.
  if (!properties)
    properties = new MorphingProps(this);
  return properties.get();
}

void GuiMorphingVisual::pushToLua(lua_State *L) { push_lua_object(L, this); }
