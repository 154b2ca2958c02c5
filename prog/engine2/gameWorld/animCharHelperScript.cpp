// The animated-character accessor that animation scripts drive (director and graph lookups,
// flags, parameters, blend-node starts, event handlers, per-node scaling) and its script
// classes "AnimCharHelper" and "AnimCharIrqHelper".
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_animCharController.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animCtrl.h>
#include <anim/ost_animPdl.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqError.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <string.h>

using AnimV20::IAnimCharIrqHandler;

namespace
{
// Events above this id go to the director; handlers registered for them are never called.
constexpr int MAX_HANDLER_IRQ = 0xFFFFF;

// Returns the parameter's id only when its type equals kind. A missing character, graph or name,
// or a type mismatch, gives -1, so an int parameter asked for through getRealParamId yields -1.
int graph_param_id(IAnimCharacter2 *ch, const char *name, int kind)
{
  AnimV20::AnimationGraph *g = ch ? ch->getAnimGraph() : nullptr;
  if (!g)
    return -1;
  int id = g->getParamId(name);
  return id >= 0 && g->getParamType(id) == kind ? id : -1;
}

// The parameter's kind in the character's graph (-1 when unknown).
int graph_param_kind(IAnimCharacter2 *ch, int id)
{
  AnimV20::AnimationGraph *g = ch ? ch->getAnimGraph() : nullptr;
  return g ? g->getParamType(id) : -1;
}

// Letters match in either case; any other character returns keep, leaving that matrix column
// unchanged.
Point3 unit_axis(char c, const Point3 &keep)
{
  switch (c)
  {
    case 'X':
    case 'x': return Point3(1, 0, 0);
    case 'Y':
    case 'y': return Point3(0, 1, 0);
    case 'Z':
    case 'z': return Point3(0, 0, 1);
    default: return keep;
  }
}

// Writes into m.m[i], the same storage that getcol(i) reads back in setAxisSwitch.
void set_col(TMatrix &m, int i, const Point3 &p)
{
  m.m[i][0] = p.x;
  m.m[i][1] = p.y;
  m.m[i][2] = p.z;
}

// Accumulates successive scale calls on one node: (2,1,1) and then (3,1,1) leaves (6,1,1).
void mul_by(Point3 &a, const Point3 &b)
{
  a.x *= b.x;
  a.y *= b.y;
  a.z *= b.z;
}
} // namespace

// The director is fetched once here. The state, flag and range calls below use this cached pointer
// and return -1, 0 or false when it is null.
AnimCharHelper::AnimCharHelper(IAnimCharacter2 *ch) : animChar(ch), director(ch ? ch->getStateDirector() : nullptr) {}

// Undoes, newest first, each registration still recorded in irqRegs.
AnimCharHelper::~AnimCharHelper()
{
  if (animChar)
    for (int i = irqRegs.num - 1; i >= 0; i--)
      animChar->unregisterIrqHandler(irqRegs[i].irq, irqRegs[i].handler);
}

int AnimCharHelper::getStateClassId(const char *name) { return director ? director->getStateClassId(name) : -1; }
int AnimCharHelper::getNamedRangeId(const char *name) { return director ? director->getNamedRangeId(name) : -1; }
int AnimCharHelper::getFlagId(const char *name) { return director ? director->getFlagId(name) : -1; }
int AnimCharHelper::getIrqId(const char *name) { return director ? director->getIrqId(name) : -1; }
int AnimCharHelper::getRealParamId(const char *name) { return graph_param_id(animChar, name, AnimV20::APT_FLOAT); }
int AnimCharHelper::getIntParamId(const char *name) { return graph_param_id(animChar, name, AnimV20::APT_INT); }

// Negative ids and ids above MAX_HANDLER_IRQ are refused with -1. The pair is recorded before it
// is forwarded so the destructor can undo it; registering the same pair twice leaves two records.
int AnimCharHelper::registerIrqHandler(int irq, IAnimCharIrqHandler *handler)
{
  if (!animChar || !handler || irq < 0 || irq > MAX_HANDLER_IRQ)
    return -1;
  irqRegs.push_back(IrqReg{handler, irq}, 8);
  return animChar->registerIrqHandler(irq, handler);
}

// Walks backwards so that erase skips nothing. Every record matching both handler and id is
// removed, so one call also clears duplicates.
void AnimCharHelper::unregisterIrqHandler(int irq, IAnimCharIrqHandler *handler)
{
  if (!animChar || irq < 0)
    return;
  animChar->unregisterIrqHandler(irq, handler);
  for (int i = irqRegs.num - 1; i >= 0; i--)
    if (irqRegs[i].handler == handler && irqRegs[i].irq == irq)
      irqRegs.erase(i);
}

// Timer parameters take a float as well. Any other kind, or an id the graph does not know, is
// dropped silently.
void AnimCharHelper::setRealParam(int id, float value)
{
  if (id < 0 || !animChar || !animChar->getAnimState())
    return;
  int kind = graph_param_kind(animChar, id);
  if (kind == AnimV20::APT_FLOAT || kind == AnimV20::APT_TIMER)
    animChar->getAnimState()->setParam(id, value);
}

void AnimCharHelper::setIntParam(int id, int value)
{
  if (id < 0 || !animChar || !animChar->getAnimState())
    return;
  if (graph_param_kind(animChar, id) == AnimV20::APT_INT)
    animChar->getAnimState()->setParamInt(id, value);
}

// Returns 0 for a negative id or a missing anim state; the parameter's kind is not checked here.
int AnimCharHelper::getIntParam(int id)
{
  if (id < 0 || !animChar || !animChar->getAnimState())
    return 0;
  return animChar->getAnimState()->getParamInt(id);
}

bool AnimCharHelper::checkCurStateClass(int class_id) { return class_id >= 0 && director && director->checkCurStateClass(class_id); }
bool AnimCharHelper::checkNamedRange(int range_id) { return range_id >= 0 && director && director->checkNamedRange(range_id); }

void AnimCharHelper::setFlag(int flag_id)
{
  if (flag_id >= 0 && director)
    director->setFlag(flag_id);
}

void AnimCharHelper::clrFlag(int flag_id)
{
  if (flag_id >= 0 && director)
    director->clrFlag(flag_id);
}

bool AnimCharHelper::getFlag(int flag_id) { return flag_id >= 0 && director && director->getFlag(flag_id) != 0; }

void AnimCharHelper::setFlags(int flags)
{
  if (director)
    director->setFlags(flags);
}

int AnimCharHelper::getFlags() { return director ? director->getFlags() : 0; }

// Unknown state names are ignored.
void AnimCharHelper::gotoState(const char *name)
{
  if (!director)
    return;
  int s = director->getStateId(name);
  if (s >= 0)
    director->gotoState(s);
}

void AnimCharHelper::reset(bool flag)
{
  if (director)
    director->reset(flag);
}

void AnimCharHelper::enableGraph(bool on)
{
  if (animChar)
    animChar->enableGraph(on);
}

bool AnimCharHelper::isGraphEnabled() { return animChar && animChar->isGraphEnabled(); }

// A null or empty controller name falls back to the blend node "fifo3". The node is resumed,
// queued on the controller with morph_time, and its duration is returned; any failed lookup
// returns 0.
float AnimCharHelper::setAnimMorph(const char *node, const char *controller, float morph_time)
{
  if (!controller || !*controller)
    controller = "fifo3";
  AnimV20::AnimationGraph *g = animChar ? animChar->getAnimGraph() : nullptr;
  AnimV20::AnimStateHolder *st = animChar ? animChar->getAnimState() : nullptr;
  if (!g || !st || !node)
    return 0.f;
  AnimV20::IAnimBlendNode *ctrl = g->getBlendNodePtr(controller);
  AnimV20::IAnimBlendNode *n = g->getBlendNodePtr(node);
  // A controller of another kind cannot take the node.
  if (!ctrl || !n || !ctrl->isSubOf(AnimV20::ANIM_FIFO3_CTRL_CID))
    return 0.f;
  n->resume(*st, true);
  static_cast<AnimV20::AnimFifo3Ctrl *>(ctrl)->enqueue(*st, n, morph_time);
  return n->getDuration(*st);
}

int AnimCharHelper::getCurState(int thread) { return director ? director->getCurState(thread) : -1; }

// A successful name lookup is always released at the end, whether or not the model was swapped.
// Resources of another class leave the model as it was.
void AnimCharHelper::replaceModel(const char *res_name)
{
  if (!res_name)
    return;
  GameResource *res = get_game_resource_by_name(res_name);
  if (!res)
    return;
  // Only a model can stand in for the character's model.
  if (animChar && get_game_resource_class_id_by_name(res_name) == DYNMODEL_GAMERES_CLASSID)
    animChar->setSceneResource((DynamicRenderableSceneLodsResource *)res, true);
  release_game_resource_by_name(res_name);
}

// Begins a scaling pass with one scale, one post-scale and one axis matrix per tree node, reset to
// (1,1,1) and identity. setAxisSwitch and the apply methods act only until endScaling, and each
// start discards the previous pass.
void AnimCharHelper::startScaling()
{
  if (!animChar)
    return;
  GeomNodeTree *tree = animChar->getNodeTree();
  int n = tree ? tree->nodeCount : 0;
  nodeScale.clearAndShrink();
  nodePostScale.clearAndShrink();
  nodeAxisTm.clearAndShrink();
  nodeScale.resize(n);
  nodePostScale.resize(n);
  nodeAxisTm.resize(n);
  for (int i = 0; i < n; i++)
  {
    nodeScale[i] = nodePostScale[i] = Point3(1, 1, 1);
    nodeAxisTm[i].identity();
  }
  scalingActive = true;
}

// Gives -1 when no pass is active, when the node is unknown, or when its index lies past the
// arrays sized at startScaling.
int AnimCharHelper::scaledNode(const char *node) const
{
  if (!scalingActive || !animChar || !node)
    return -1;
  GeomNodeTree *tree = animChar->getNodeTree();
  int i = tree ? tree->findNodeIndex(node) : -1;
  return i >= 0 && i < nodeScale.num ? i : -1;
}

// Only the first three characters are read, one per column: "ZXY" makes column 0 (0,0,1), column 1
// (1,0,0) and column 2 (0,1,0). It must come before applyScale on the parent to affect this node.
void AnimCharHelper::setAxisSwitch(const char *node, const char *axes)
{
  int i = scaledNode(node);
  if (i < 0 || !axes || strlen(axes) < 3)
    return;
  TMatrix &m = nodeAxisTm[i];
  for (int c = 0; c < 3; c++)
    set_col(m, c, unit_axis(axes[c], m.getcol(c)));
}

// Hands the addresses of both scale arrays to the character. A second call without a new
// startScaling does nothing.
void AnimCharHelper::endScaling()
{
  if (!scalingActive)
    return;
  if (animChar)
  {
    animChar->setNodeScales(&nodeScale);
    animChar->setRenderNodeScales(&nodePostScale);
  }
  scalingActive = false;
}

// Scales this node alone; unlike applyScale, its children are not compensated.
void AnimCharHelper::applyScaleToTree(const char *node, const Point3 &s)
{
  int i = scaledNode(node);
  if (i >= 0)
    mul_by(nodeScale[i], s);
}

void AnimCharHelper::applyPostScale(const char *node, const Point3 &s)
{
  int i = scaledNode(node);
  if (i >= 0)
    mul_by(nodePostScale[i], s);
}

// Scales the node by s and each direct child by 1/s, routed through the child's axis matrix, so
// the children keep their size. Children are the childCount nodes starting at firstChild, and
// grandchildren are untouched. Example: s=(2,4,8) gives inv (0.5,0.25,0.125); a child with "ZXY"
// gets f=(inv.y,inv.z,inv.x)=(0.25,0.125,0.5).
void AnimCharHelper::applyScale(const char *node, const Point3 &s)
{
  int i = scaledNode(node);
  if (i < 0)
    return;
  mul_by(nodeScale[i], s);
  GeomNodeTree *tree = animChar->getNodeTree();
  const GeomNodeTree::Node &nd = tree->nodes[i];
  if (nd.childCount <= 0 || !nd.firstChild)
    return;
  Point3 inv(1.f / s.x, 1.f / s.y, 1.f / s.z);
  int first = int(nd.firstChild - tree->nodes);
  for (int k = 0; k < nd.childCount; k++)
  {
    int c = first + k;
    if (c < 0 || c >= nodeScale.num)
      continue;
    const TMatrix &m = nodeAxisTm[c];
    Point3 f;
    for (int j = 0; j < 3; j++)
      (&f.x)[j] = inv.x * m.m[0][j] + inv.y * m.m[1][j] + inv.z * m.m[2][j] + m.m[3][j];
    mul_by(nodeScale[c], f);
  }
}

// ---- script classes

namespace
{
// Does nothing; instances come from the push functions below.
SQInteger refuse_helper_ctor(HSQUIRRELVM) { return 0; }

// Installed by push_owned_anim_char_helper. When the script instance is collected, the record
// resolves back to the helper, and the helper is deleted.
SQInteger release_owned_helper(SQUserPointer p, SQInteger)
{
  delete (AnimCharHelper *)resolve_script_record(p);
  return 1;
}

// p3 reaches a controller's handler as the float it carries (0 as no value); a script number
// is never taken for an address. Other handlers take no float.
int irq_helper_irq(IAnimCharIrqHandler *h, int id, int p1, int p2, float p3)
{
  if (auto *ctrl = dynamic_cast<AnimCharController *>(h))
    return ctrl->irqValue(id, p1, p2, p3);
  return h->irq(id, nullptr, p1, p2);
}

void h_register_irq(AnimCharHelper *h, int irq, SqOrNull<IAnimCharIrqHandler> handler) { h->registerIrqHandler(irq, handler.p); }
// A null handler from script is ignored here, while the native method would forward it.
void h_unregister_irq(AnimCharHelper *h, int irq, SqOrNull<IAnimCharIrqHandler> handler)
{
  if (handler.p)
    h->unregisterIrqHandler(irq, handler.p);
}
// Calls setAnimMorph with a morph time of 0.
float h_set_anim(AnimCharHelper *h, const char *node, const char *ctrl) { return h->setAnimMorph(node, ctrl, 0.f); }
// Fixed answers for scripts: checkPhysical is false, getPhysicalPower is 0 and getPhysicalClass is
// -1.
bool h_check_physical(AnimCharHelper *) { return false; }
float h_get_physical_power(AnimCharHelper *) { return 0.f; }
int h_get_physical_class(AnimCharHelper *) { return -1; }
} // namespace

// Null pushes a script null. Otherwise the instance is bound to the helper's script slot, and
// ownership stays with the caller.
void push_anim_char_helper(HSQUIRRELVM v, AnimCharHelper *h)
{
  if (!h)
  {
    sq_pushnull(v);
    return;
  }
  if (!create_native_class_instance(v, SqClassTag<AnimCharHelper>::tag(), h->scriptSlot.handle()))
    sq_binding_failure("gameWorld/animCharHelperScript.cpp", __LINE__,
      "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"AnimCharHelper\"))",
      "Push(): could not create INSTANCE of AnimCharHelper");
}

// Adds a release hook, so the script's garbage collection deletes the helper. Use it only for
// helpers that nothing else deletes.
void push_owned_anim_char_helper(HSQUIRRELVM v, AnimCharHelper *h)
{
  push_anim_char_helper(v, h);
  if (h)
    sq_setreleasehook(v, -1, release_owned_helper);
}

void push_anim_char_irq_helper(HSQUIRRELVM v, const ScriptRecordSlot &slot)
{
  push_script_record(v, SqClassTag<IAnimCharIrqHandler>::tag(), slot, "AnimCharIrqHelper",
    "gameWorld/animCharHelperScript.cpp", __LINE__);
}

// Both tags resolve through resolve_script_record when arguments are checked. AnimCharHelper
// exposes its methods under their own names, plus the script-only wrappers.
void bind_anim_char_helper()
{
  sq_register_checked_tag(SqClassTag<AnimCharHelper>::tag(), resolve_script_record);
  sq_register_checked_tag(SqClassTag<IAnimCharIrqHandler>::tag(), resolve_script_record);
  {
    ScriptClassDefBase def("AnimCharHelper", nullptr, SqClassTag<AnimCharHelper>::tag(), SQ_NATIVE(refuse_helper_ctor));
    const SquirrelRef &c = def.cls;
    bind_table_method(c, "getStateClassId", &AnimCharHelper::getStateClassId);
    bind_table_method(c, "getNamedRangeId", &AnimCharHelper::getNamedRangeId);
    bind_table_method(c, "getFlagId", &AnimCharHelper::getFlagId);
    bind_table_method(c, "getIrqId", &AnimCharHelper::getIrqId);
    bind_table_method(c, "getRealParamId", &AnimCharHelper::getRealParamId);
    bind_table_method(c, "getIntParamId", &AnimCharHelper::getIntParamId);
    bind_table_method(c, "registerIrqHandler", h_register_irq);
    bind_table_method(c, "unregisterIrqHandler", h_unregister_irq);
    bind_table_method(c, "setRealParam", &AnimCharHelper::setRealParam);
    bind_table_method(c, "setIntParam", &AnimCharHelper::setIntParam);
    bind_table_method(c, "getIntParam", &AnimCharHelper::getIntParam);
    bind_table_method(c, "checkCurStateClass", &AnimCharHelper::checkCurStateClass);
    bind_table_method(c, "checkNamedRange", &AnimCharHelper::checkNamedRange);
    bind_table_method(c, "setFlag", &AnimCharHelper::setFlag);
    bind_table_method(c, "clrFlag", &AnimCharHelper::clrFlag);
    bind_table_method(c, "getFlag", &AnimCharHelper::getFlag);
    bind_table_method(c, "setFlags", &AnimCharHelper::setFlags);
    bind_table_method(c, "getFlags", &AnimCharHelper::getFlags);
    bind_table_method(c, "checkPhysical", h_check_physical);
    bind_table_method(c, "getPhysicalPower", h_get_physical_power);
    bind_table_method(c, "getPhysicalClass", h_get_physical_class);
    bind_table_method(c, "gotoState", &AnimCharHelper::gotoState);
    bind_table_method(c, "reset", &AnimCharHelper::reset);
    bind_table_method(c, "enableGraph", &AnimCharHelper::enableGraph);
    bind_table_method(c, "isGraphEnabled", &AnimCharHelper::isGraphEnabled);
    bind_table_method(c, "setAnim", h_set_anim);
    bind_table_method(c, "setAnimMorph", &AnimCharHelper::setAnimMorph);
    bind_table_method(c, "getCurState", &AnimCharHelper::getCurState);
    bind_table_method(c, "replaceModel", &AnimCharHelper::replaceModel);
    bind_table_method(c, "startScaling", &AnimCharHelper::startScaling);
    bind_table_method(c, "setAxisSwitch", &AnimCharHelper::setAxisSwitch);
    bind_table_method(c, "endScaling", &AnimCharHelper::endScaling);
    bind_table_method(c, "applyScale", &AnimCharHelper::applyScale);
    bind_table_method(c, "applyPostScale", &AnimCharHelper::applyPostScale);
    bind_table_method(c, "applyScaleToTree", &AnimCharHelper::applyScaleToTree);
  }
  {
    ScriptClassDefBase def("AnimCharIrqHelper", nullptr, SqClassTag<IAnimCharIrqHandler>::tag(),
      SQ_NATIVE(refuse_helper_ctor));
    bind_table_method(def.cls, "irq", irq_helper_irq);
  }
}
