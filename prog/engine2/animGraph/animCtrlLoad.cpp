// Controller kinds of "AnimBlendCtrl" blocks: reading each kind's keys and children.
#include <anim/ost_animCtrl.h>
#include <anim/ost_animPostBlend.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_string.h>
#include <string.h>

namespace AnimV20
{
namespace
{
// Turns controller data blocks into blend nodes: register_anim_ctrl_kinds binds each kind name to
// a loader, and each loader reads that kind's keys, creates the controller with its parameter name
// and attaches children it looks up by name in the graph. Children must already be registered in
// the graph when a controller that names them is loaded. Most loaders stop with a fatal error on a
// missing required key or an unknown child, while randomSwitch and paramSwitch skip unknown names
// without error.
const char *required_name(const DataBlock &blk)
{
  const char *name = blk.getStr("name", nullptr);
  if (!name)
    OST_FATAL("not found 'name' param");
  return name;
}

// "varname", by default "var" followed by the node's name.
String var_name(const DataBlock &blk, const char *name)
{
  // Example: a node named "run" with no "varname" key uses the parameter "varrun".
  const char *v = blk.getStr("varname", nullptr);
  return v ? String(v) : String(0, "var%s", name);
}

IAnimBlendNode *find_child(AnimationGraph &graph, const char *name)
{
  IAnimBlendNode *n = graph.getBlendNodePtr(name);
  if (!n)
    OST_FATAL("blend node <%s> not found!", name);
  return n;
}

// Children blocks named "child" whose "name" is required with the given message.
template <class F>
void for_each_child(const DataBlock &blk, const char *missing_name_msg, F f)
{
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *cb = blk.getBlock(i);
    const char *bn = cb->getBlockName();
    // Only sub-blocks named "child" count as children; any other sub-block is passed over without
    // error.
    if (!bn || strcmp(bn, "child") != 0)
      continue;
    const char *name = cb->getStr("name", nullptr);
    if (!name)
      OST_FATAL(missing_name_msg);
    f(*cb, name);
  }
}

IAnimBlendNode *load_fifo(AnimationGraph &graph, const DataBlock &blk)
{
  // The fifo kinds have no default parameter name and do not need a "name" key.
  const char *v = blk.getStr("varname", nullptr);
  if (!v)
    OST_FATAL("not found 'varname' param");
  return new AnimFifoCtrl(graph, v);
}

IAnimBlendNode *load_fifo3(AnimationGraph &graph, const DataBlock &blk)
{
  const char *v = blk.getStr("varname", nullptr);
  if (!v)
    OST_FATAL("not found 'varname' param");
  return new AnimFifo3Ctrl(graph, v);
}

IAnimBlendNode *load_linear(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  AnimLinearCtrl *ctrl = new AnimLinearCtrl(graph, var_name(blk, name).str());
  for_each_child(blk, "<name> is not defined in hub child", [&](const DataBlock &cb, const char *child) {
    ctrl->addChild(find_child(graph, child), cb.getReal("start", 0.f), cb.getReal("end", 1.f));
  });
  return ctrl;
}

IAnimBlendNode *load_linear_poly(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  AnimLinearPolyCtrl *ctrl = new AnimLinearPolyCtrl(graph, var_name(blk, name).str());
  for_each_child(blk, "<name> is not defined in hub child",
    [&](const DataBlock &cb, const char *child) { ctrl->addChild(find_child(graph, child), cb.getReal("val", 0.f)); });
  return ctrl;
}

IAnimBlendNode *load_random_switch(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  AnimRandomSwitchCtrl *ctrl = new AnimRandomSwitchCtrl(graph, var_name(blk, name).str());
  const DataBlock *wb = blk.getBlockByName("weight");
  const DataBlock *rb = blk.getBlockByName("maxrepeat");
  // Each real-valued parameter of the "weight" block names a child and gives its weight; other
  // types, and names not in the graph, are skipped without error.
  for (int i = 0; wb && i < wb->paramCount(); i++)
  {
    if (wb->getParamType(i) != DataBlock::TYPE_REAL)
      continue;
    const char *child = wb->getParamName(i);
    IAnimBlendNode *node = graph.getBlendNodePtr(child);
    if (!node)
      continue;
    ctrl->addChild(node, wb->getReal(i));
    // back() is the record addChild just appended; its maxRepeat keeps addChild's value unless
    // "maxrepeat" has an entry with the same name.
    AnimRandomSwitchCtrl::Child &c = ctrl->children.back();
    if (rb)
      c.maxRepeat = rb->getInt(child, c.maxRepeat);
  }
  // Runs once, after every child is added, so it sees the complete weight list.
  ctrl->finalizeWeights();
  return ctrl;
}

IAnimBlendNode *load_param_switch(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  AnimParamSwitchCtrl *ctrl = new AnimParamSwitchCtrl(graph, var_name(blk, name).str());
  ctrl->morphTime = blk.getReal("morphTime", 0.15f);
  // Every sub-block of "nodes" is read whatever its block name; a missing or unknown "name" skips
  // that entry, and both range ends default to 0.
  if (const DataBlock *nb = blk.getBlockByName("nodes"))
    for (int i = 0; i < nb->blockCount(); i++)
    {
      const DataBlock *cb = nb->getBlock(i);
      if (IAnimBlendNode *node = graph.getBlendNodePtr(cb->getStr("name", "")))
        ctrl->addChild(node, cb->getReal("rangeFrom", 0.f), cb->getReal("rangeTo", 0.f));
    }
  return ctrl;
}

IAnimBlendNode *load_hub(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  // The hub's parameter is always "var" plus its name; "varname" is not read here.
  String weights(0, "var%s", name);
  // A const hub gets no parameter and uses its per-child defaults directly, so its weights do not
  // vary per state.
  AnimHubCtrl *ctrl = new AnimHubCtrl(graph, blk.getBool("const", false) ? nullptr : weights.str());
  for_each_child(blk, "<name> is not defined in hub child", [&](const DataBlock &cb, const char *child) {
    ctrl->addChild(find_child(graph, child), cb.getBool("enabled", true), cb.getReal("weight", 1.f));
  });
  return ctrl;
}

IAnimBlendNode *load_direct_sync(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  AnimDirectSyncCtrl *ctrl = new AnimDirectSyncCtrl(graph, var_name(blk, name).str());
  for_each_child(blk, "<name> is not defined in DirectSync child", [&](const DataBlock &cb, const char *child) {
    const char *linked = cb.getStr("linked_to", nullptr);
    if (!linked)
      OST_FATAL("<linked_to> is not defined in DirectSync child");
    // With the defaults, scale 1 and offset 0 pass the target position through unchanged, clamped
    // to 0..0.999.
    float clamp1 = cb.getReal("clamp1", 0.999f), clamp0 = cb.getReal("clamp0", 0.f);
    float scale = cb.getReal("scale", 1.f), offset = cb.getReal("offset", 0.f);
    ctrl->addChild(find_child(graph, child), linked, offset, scale, clamp0, clamp1);
  });
  return ctrl;
}

IAnimBlendNode *load_blender(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  AnimBlenderCtrl *ctrl = new AnimBlenderCtrl(graph, var_name(blk, name).str());
  const char *n1 = blk.getStr("node1", nullptr), *n2 = blk.getStr("node2", nullptr);
  // Either node may be left out and is then null, but a node that is named must exist.
  ctrl->setNodes(n1 ? find_child(graph, n1) : nullptr, n2 ? find_child(graph, n2) : nullptr);
  ctrl->duration = blk.getReal("duration", 1.f);
  ctrl->morph = blk.getReal("morph", 1.f);
  return ctrl;
}

IAnimBlendNode *load_bis(AnimationGraph &graph, const DataBlock &blk)
{
  const char *name = required_name(blk);
  String var = var_name(blk, name);
  int mask_eq = blk.getInt("maskEq", 0), mask_and = blk.getInt("maskAnd", 0);
  const char *n1 = blk.getStr("node1", nullptr), *n2 = blk.getStr("node2", nullptr);
  const char *fifo = blk.getStr("fifo", nullptr);
  if (!n1)
    OST_FATAL("node1 not defined!");
  if (!n2)
    OST_FATAL("node2 not defined!");
  if (!fifo)
    OST_FATAL("fifo not defined!");
  IAnimBlendNode *node1 = find_child(graph, n1), *node2 = find_child(graph, n2);
  // The fifo is looked up separately so that its errors name it as the fifo.
  IAnimBlendNode *fifo_node = graph.getBlendNodePtr(fifo);
  if (!fifo_node)
    OST_FATAL("blend node <%s> (fifo) not found!", fifo);
  // Checked before the static_cast below, which relies on the node being an AnimFifo3Ctrl.
  if (!fifo_node->isSubOf(ANIM_FIFO3_CTRL_CID))
    OST_FATAL("blend node <%s> is not fifo3!", fifo);
  AnimBISCtrl *ctrl = new AnimBISCtrl(graph, var.str());
  // With both masks at their default of 0 the test always passes, so node1 is always the one
  // queued.
  ctrl->maskEq = mask_eq;
  ctrl->maskAnd = mask_and;
  ctrl->setFifo(static_cast<AnimFifo3Ctrl *>(fifo_node));
  float m2 = blk.getReal("morph2", 0.f), m1 = blk.getReal("morph1", 0.f);
  ctrl->setNodes(node1, node2, m1, m2);
  return ctrl;
}
} // namespace

void register_anim_ctrl_kinds()
{
  // Each string is the kind name under which a loader is registered.
  register_anim_ctrl_kind("fifo", load_fifo);
  register_anim_ctrl_kind("fifo3", load_fifo3);
  register_anim_ctrl_kind("linear", load_linear);
  register_anim_ctrl_kind("linearPoly", load_linear_poly);
  register_anim_ctrl_kind("randomSwitch", load_random_switch);
  register_anim_ctrl_kind("paramSwitch", load_param_switch);
  register_anim_ctrl_kind("hub", load_hub);
  register_anim_ctrl_kind("directSync", load_direct_sync);
  register_anim_ctrl_kind("blender", load_blender);
  register_anim_ctrl_kind("BIS", load_bis);
  register_anim_ctrl_kind("alignNode", load_align_node_ctrl);
  register_anim_ctrl_kind("rotateNode", load_rotate_node_ctrl);
}
} // namespace AnimV20
