// Leaves and null nodes from their settings blocks.
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animData.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math.h>
#include <string.h>
#include <string>

namespace AnimV20
{
// Turns leaf and null-node settings blocks into graph nodes. create_anim_leaf picks a creator from
// the block name, matched without regard to case: continuous and single timed leaves, still leaves
// and parametric leaves, and nullptr for any other kind. Each creator derives its label names from
// "key", which defaults to "name", sets flags from booleans and registers the node when the name
// is not empty. create_anim_null_node registers placeholder nodes, and a "stub" gives way to a
// node already registered under its name.
static void register_named(AnimationGraph &g, const char *name, IAnimBlendNode *n)
{
  if (name && *name)
    g.registerBlendNode(name, n);
}

// Single leaves default to their own timer named "<name>::timer", e.g. "jump" gives "jump::timer",
// while a nameless leaf gets "::timer". Continuous leaves default to "timer" or "::GlobalTime".
static IAnimBlendNode *create_timed_leaf(AnimationGraph &g, AnimData *a, const DataBlock &blk, bool single)
{
  const char *name = blk.getStr("name", nullptr);
  std::string timer;
  if (blk.getBool("own_timer", single))
    timer = std::string(name ? name : "") + "::timer";
  else
    timer = blk.getStr("timer", "::GlobalTime");

  AnimBlendNodeLeafContinuous *leaf =
    single ? new AnimBlendNodeLeafSingle(a, g, timer.c_str()) : new AnimBlendNodeLeafContinuous(a, g, timer.c_str());
  if (blk.getBool("disable_origin_vel", false))
    leaf->flags |= AnimBlendNodeLeaf::FLG_DISABLE_ORIGIN_VEL;

  const char *key = blk.getStr("key", name);
  // Default labels come from the key, e.g. key "run" gives "run_start" and "run_end"; with neither
  // key nor name there are no default labels.
  std::string def_start = key ? std::string(key) + "_start" : "", def_end = key ? std::string(key) + "_end" : "";
  const char *key_start = blk.getStr("key_start", key ? def_start.c_str() : nullptr);
  const char *key_end = blk.getStr("key_end", key ? def_end.c_str() : nullptr);
  int start = blk.getInt("start", -1), end = blk.getInt("end", -1);
  float time = blk.getReal("time", 1.0f);
  // Frame numbers are used only when both "start" and "end" are given; otherwise the labels set
  // the range, and the sync label defaults to the start label.
  if (start < 0 || end < 0)
  {
    leaf->setRangeByLabels(key_start, key_end, time);
    leaf->setSyncByLabel(blk.getStr("sync_time", key_start));
  }
  else
    leaf->setRangeByKeys(start, end, time);

  if (const DataBlock *labels = blk.getBlockByName("labels"))
    leaf->readNamedRanges(*labels);
  if (blk.getBool("additive", false))
    leaf->flags |= AnimBlendNodeLeaf::FLG_ADDITIVE;
  if (blk.getBool("foreignAnimation", false))
    leaf->flags |= AnimBlendNodeLeaf::FLG_FOREIGN_ANIMATION;
  // Add-move data is read only for a positive duration.
  if (time > 0)
    leaf->readAddMove(blk, time);
  // "eoa_irq" and "rewind" are not read for single leaves.
  if (!single)
  {
    leaf->eoaIrq = blk.getBool("eoa_irq", false);
    leaf->rewind = blk.getBool("rewind", true);
  }
  if (const char *ts = blk.getStr("timeScaleParam", nullptr))
    leaf->timeScaleParamId = g.addParamId(ts, APT_FLOAT);
  register_named(g, name, leaf);
  return leaf;
}

static void read_untimed_add_move(AnimBlendNodeLeaf *leaf, const DataBlock &blk)
{
  // Values of "addMoveDist" smaller in size than 2^-64, including 0, count as no add-move;
  // otherwise add-move is read with a duration of 0.
  if (fabsf(blk.getReal("addMoveDist", 0)) >= 5.421011e-20f) // 2^-64
    leaf->readAddMove(blk, 0);
}

static IAnimBlendNode *create_still_leaf(AnimationGraph &g, AnimData *a, const DataBlock &blk)
{
  const char *name = blk.getStr("name", nullptr);
  const char *key = blk.getStr("key", name);
  int start = blk.getInt("start", -1);
  // The label time is looked up only when there is animation data; otherwise a start of -1 is
  // passed on.
  if (start < 0 && a)
    start = a->getLabelTime(key ? key : "");
  AnimBlendNodeLeafStill *leaf = new AnimBlendNodeLeafStill(a, g, start);
  if (blk.getBool("disable_origin_vel", false))
    leaf->flags |= AnimBlendNodeLeaf::FLG_DISABLE_ORIGIN_VEL;
  read_untimed_add_move(leaf, blk);
  register_named(g, name, leaf);
  return leaf;
}

static IAnimBlendNode *create_parametric_leaf(AnimationGraph &g, AnimData *a, const DataBlock &blk)
{
  const char *name = blk.getStr("name", nullptr);
  const char *key = blk.getStr("key", name);
  const char *var = blk.getStr("varname", nullptr);
  // A parametric leaf cannot be built without "varname": the error is fatal.
  if (!var)
    OST_FATAL("not found 'varname' param");
  AnimBlendNodeLeafParametric *leaf = new AnimBlendNodeLeafParametric(a, g, var);
  std::string def_start = key ? std::string(key) + "_start" : "", def_end = key ? std::string(key) + "_end" : "";
  // By default, parameter values 0 to 1 span the range between the start and end labels.
  leaf->setRange(blk.getStr("key_start", key ? def_start.c_str() : nullptr),
    blk.getStr("key_end", key ? def_end.c_str() : nullptr), blk.getReal("p_start", 0), blk.getReal("p_end", 1));
  leaf->looping = blk.getBool("looping", false);
  if (blk.getBool("disable_origin_vel", false))
    leaf->flags |= AnimBlendNodeLeaf::FLG_DISABLE_ORIGIN_VEL;
  read_untimed_add_move(leaf, blk);
  // The defaults of 1 and 0 leave the parameter unchanged.
  leaf->mulk = blk.getReal("mulk", 1);
  leaf->addk = blk.getReal("addk", 0);
  register_named(g, name, leaf);
  return leaf;
}

// Returns nullptr for a nameless block or an unknown kind; load_leaf_block ignores the result
// either way.
IAnimBlendNode *create_anim_leaf(AnimationGraph &g, AnimData *a, const DataBlock &blk)
{
  const char *kind = blk.getBlockName();
  if (!kind)
    return nullptr;
  if (stricmp_ci(kind, "continuous") == 0)
    return create_timed_leaf(g, a, blk, false);
  if (stricmp_ci(kind, "single") == 0)
    return create_timed_leaf(g, a, blk, true);
  if (stricmp_ci(kind, "still") == 0)
    return create_still_leaf(g, a, blk);
  if (stricmp_ci(kind, "parametric") == 0)
    return create_parametric_leaf(g, a, blk);
  return nullptr;
}

void create_anim_null_node(AnimationGraph &g, const DataBlock &blk)
{
  const char *name = blk.getStr("name", nullptr);
  if (!name)
    OST_FATAL("not found 'name' param");
  const char *kind = blk.getBlockName();
  // Only an exactly lowercase "stub" whose name is already registered is skipped; a "null" block
  // always registers a new node.
  if (kind && strcmp(kind, "stub") == 0 && g.getBlendNodePtr(name))
    return;
  g.registerBlendNode(name, new AnimBlendNodeNull);
}
} // namespace AnimV20
