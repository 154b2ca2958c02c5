// Graph loader: node masks, leaf blocks, controller blocks, root; the graph cache by file name.
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animCtrl.h>
#include <anim/ost_animData.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace AnimV20
{
namespace
{
// Builds an animation graph from a settings block in passes over its sub-blocks. First, nodeMask
// blocks become temporary lists of node names. Next, each AnimBlendNodeLeaf block creates leaves
// from one animation, optionally restricted to a mask. Then AnimBlendCtrl blocks create
// controllers through a registry that maps kind names, matched without regard to case, to create
// functions. The 'root' string is looked up last, so it can name any node registered by the
// earlier passes. load_anim_graph caches each graph under its file name and kind with one
// reference, which clear_anim_graph_cache releases.
struct CtrlKind
{
  // Owned copy of the kind name made by dup_string.
  char *kind;
  AnimCtrlCreateFunc create;
};
// The engine's own kinds are known before the first look-up or registration, so a
// registration of the same kind name replaces them.
Tab<CtrlKind> &ctrl_kind_list()
{
  static Tab<CtrlKind> t;
  // The flag is set before register_anim_ctrl_kinds runs, so a call back into this function from
  // inside it returns the list instead of registering again.
  static bool std_kinds = false;
  if (!std_kinds)
  {
    std_kinds = true;
    register_anim_ctrl_kinds();
  }
  return t;
}

struct NodeMask
{
  // Points at the nodeMask block's own string, so it is valid only while that block is alive.
  const char *name;
  // Names from every string param called "node" in the mask block.
  NameMap nodes;
  AnimData *anim = nullptr; // restricted data of the current leaf block, one reference
};

struct GraphCacheEntry
{
  // The file name and kind are owned copies made by dup_string and freed by
  // clear_anim_graph_cache.
  char *fileName;
  char *kind;
  // Carries the reference taken in load_anim_graph.
  AnimationGraph *graph;
};
Tab<GraphCacheEntry> &graph_cache_list()
{
  static Tab<GraphCacheEntry> t;
  return t;
}

// Pushes a formatted message on the fatal context stack for as long as the object lives; vsnprintf
// truncates messages longer than 511 characters.
struct FatalContext
{
  explicit FatalContext(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    push_fatal_context(buf);
  }
  ~FatalContext() { pop_fatal_context(); }
};
} // namespace

// An existing entry keeps its stored name and only its create function is replaced, so registering
// a kind twice never adds a second entry.
void register_anim_ctrl_kind(const char *kind, AnimCtrlCreateFunc create)
{
  Tab<CtrlKind> &ctrl_kinds = ctrl_kind_list();
  for (CtrlKind &k : ctrl_kinds)
    if (stricmp_ci(k.kind, kind) == 0)
    {
      k.create = create;
      return;
    }
  ctrl_kinds.push_back(CtrlKind{dup_string(default_allocator, kind), create});
}

// A null kind returns nullptr without touching the list; otherwise this is a linear
// case-insensitive search.
AnimCtrlCreateFunc find_anim_ctrl_kind(const char *kind)
{
  if (kind)
    for (const CtrlKind &k : ctrl_kind_list())
      if (stricmp_ci(k.kind, kind) == 0)
        return k.create;
  return nullptr;
}

// Picks one animation for the whole block, either by index into anim_list ("a2d_id") or by file
// name ("a2d"), then turns each sub-block into a leaf. A missing "a2d" name is fatal, while a bad
// index or a file that fails to load skips the block without an error.
static void load_leaf_block(AnimationGraph &g, const DataBlock &blk, int block_no, const char *folder,
  const Tab<AnimData *> *anim_list, Tab<NodeMask *> &masks)
{
  AnimData *anim = nullptr;
  std::string file_name;
  char ctx[DF_MAX_PATH + 16];
  if (anim_list)
  {
    // An index out of range, or a null entry at that index, skips the whole block.
    int id = blk.getInt("a2d_id", -1);
    if (id < 0 || id >= anim_list->num || !(*anim_list)[id])
      return;
    anim = (*anim_list)[id];
    // This reference is held for the rest of the function and is dropped by the delRef at the end.
    anim->addRef();
    snprintf(ctx, sizeof(ctx), "a2d id: %d", id);
  }
  else
  {
    const char *a2d = blk.getStr("a2d", "");
    if (!*a2d)
      OST_FATAL("a2d not defined for block #%d", block_no);
    // A "./" prefix is replaced by folder with no separator inserted, e.g. folder "chars/" and
    // "./walk.a2d" give "chars/walk.a2d"; with a null folder, "./walk.a2d" becomes "walk.a2d".
    file_name = strncmp(a2d, "./", 2) == 0 ? std::string(folder ? folder : "") + (a2d + 2) : std::string(a2d);
    anim = get_anim_data(file_name.c_str());
    if (!anim)
      return;
    snprintf(ctx, sizeof(ctx), "a2d: %s", file_name.c_str());
  }
  // The context stays active for every leaf of this block, so a fatal error while a leaf is
  // created names its animation.
  FatalContext a2d_ctx("%s", ctx);

  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock &sub = *blk.getBlock(i);
    AnimData *leaf_anim = anim;
    if (const char *mask_name = sub.getStr("apply_node_mask", nullptr))
    {
      NodeMask *mask = nullptr;
      for (NodeMask *m : masks)
        if (strcmp(m->name, mask_name) == 0)
        {
          mask = m;
          break;
        }
      // An unknown mask name skips only this sub-block.
      if (!mask)
        continue;
      // The restricted data is built the first time a sub-block uses the mask and is reused by
      // later sub-blocks of this block that name the same mask.
      if (!mask->anim)
      {
        if (anim_list)
        {
          mask->anim = new AnimData(anim, mask->nodes);
          mask->anim->addRef();
        }
        else
          mask->anim = make_anim_data_for_nodes(file_name.c_str(), mask->nodes);
      }
      leaf_anim = mask->anim;
      // If the restricted data could not be made, mask->anim stays null, so the next sub-block
      // with this mask tries again.
      if (!leaf_anim)
        continue;
    }
    FatalContext bnl_ctx("bnl: %s", sub.getStr("name", "n/a"));
    create_anim_leaf(g, leaf_anim, sub);
  }

  // The restricted data belongs to this block's animation, so it is dropped here and the next leaf
  // block builds its own. The NodeMask objects themselves survive until load deletes them.
  for (NodeMask *m : masks)
    if (AnimData *a = m->anim)
    {
      m->anim = nullptr;
      a->delRef();
    }
  anim->delRef();
}

// "null" and "stub" sub-blocks become null nodes, and kinds missing from the registry are skipped
// without an error. Every other result is registered under its name if it has one.
static void load_ctrl_block(AnimationGraph &g, const DataBlock &blk)
{
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock &sub = *blk.getBlock(i);
    const char *kind = sub.getBlockName();
    const char *name = sub.getStr("name", nullptr);
    FatalContext ctx("ctrl: %s", name ? name : "n/a");
    if (kind && (stricmp_ci(kind, "null") == 0 || stricmp_ci(kind, "stub") == 0))
    {
      create_anim_null_node(g, sub);
      continue;
    }
    AnimCtrlCreateFunc create = find_anim_ctrl_kind(kind);
    if (!create)
      continue;
    // a nameless controller without other holders goes when this reference does
    RefPtr<IAnimBlendNode> node = create(g, sub);
    // An empty name is treated like a missing one.
    if (node && name && *name)
      g.registerBlendNode(name, node.get());
  }
}

// With "dont_use_anim" the graph has no root and no timer param and still reports success.
// Otherwise every failure below is fatal, so the function returns true on every path that returns.
bool AnimationGraph::load(const DataBlock &blk, const char *folder, const Tab<AnimData *> *anim_list)
{
  if (blk.getBool("dont_use_anim", false))
  {
    setRoot(nullptr);
    return true;
  }
  // Registered before any leaf, so leaves that use the default "::GlobalTime" timer share this
  // param; the state holder also reads it as the current time for its queues.
  timeParamId = addParamId("::GlobalTime", APT_TIMER);

  Tab<NodeMask *> masks;
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock &b = *blk.getBlock(i);
    const char *bn = b.getBlockName();
    if (!bn || strcmp(bn, "nodeMask") != 0)
      continue;
    NodeMask *m = new NodeMask;
    m->name = b.getStr("name", "");
    // Only params named "node" that hold strings are used; params of other types with that name
    // are ignored.
    int node_id = b.getNameId("node");
    for (int p = 0; p < b.paramCount(); p++)
      if (b.getParamNameId(p) == node_id && b.getParamType(p) == DataBlock::TYPE_STRING)
        m->nodes.addNameId(b.getStr(p));
    masks.push_back(m);
  }

  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock &b = *blk.getBlock(i);
    const char *bn = b.getBlockName();
    if (bn && strcmp(bn, "AnimBlendNodeLeaf") == 0)
      load_leaf_block(*this, b, i, folder, anim_list, masks);
  }
  // The masks are only needed by the leaf pass, so they are freed before the controllers load.
  for (NodeMask *m : masks)
    delete m;
  masks.clearAndShrink();

  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock &b = *blk.getBlock(i);
    const char *bn = b.getBlockName();
    // A controller block with "use" set to false is skipped entirely.
    if (bn && strcmp(bn, "AnimBlendCtrl") == 0 && b.getBool("use", true))
      load_ctrl_block(*this, b);
  }

  // Both a missing "root" and a non-string "root" are fatal.
  int root_p = blk.findParam("root");
  if (root_p < 0 || blk.getParamType(root_p) != DataBlock::TYPE_STRING)
    OST_FATAL("'root' not defined!");
  const char *root_name = blk.getStr(root_p);
  IAnimBlendNode *r = getBlendNodePtr(root_name);
  if (!r)
    OST_FATAL("root node '%s' not found!", root_name);
  setRoot(r);
  return true;
}

// The graph gets no folder and no reference from here; without anim_list, "./x" a2d names resolve
// to plain "x".
AnimationGraph *create_anim_graph(const DataBlock &blk, const Tab<AnimData *> *anim_list)
{
  AnimationGraph *g = new AnimationGraph;
  g->load(blk, nullptr, anim_list);
  return g;
}

// Searches from the newest entry, matching the file name without regard to case and the kind
// exactly. A file that fails to load, or that has no "animGraph" block, returns nullptr and caches
// nothing, so a later call tries again.
AnimationGraph *load_anim_graph(const char *file_name)
{
  static const char KIND[] = "animGraph";
  Tab<GraphCacheEntry> &graph_cache = graph_cache_list();
  for (int i = graph_cache.num - 1; i >= 0; i--)
    if (stricmp_ci(graph_cache[i].fileName, file_name) == 0 && strcmp(graph_cache[i].kind, KIND) == 0)
      return graph_cache[i].graph;

  DataBlock blk;
  if (!blk.load(file_name))
    return nullptr;
  const DataBlock *gb = blk.getBlockByName(KIND);
  if (!gb)
    return nullptr;
  char folder[DF_MAX_PATH];
  get_file_folder(file_name, folder);
  AnimationGraph *g = new AnimationGraph;
  // This is the cache's reference; callers get the pointer without an extra reference of their
  // own.
  g->addRef();
  g->load(*gb, folder, nullptr);
  graph_cache.push_back(GraphCacheEntry{dup_string(default_allocator, file_name), dup_string(default_allocator, KIND), g},
    512);
  return g;
}

// Drops the cache's reference on each graph, so pointers returned earlier stay valid only while
// something else still holds a reference.
void clear_anim_graph_cache()
{
  Tab<GraphCacheEntry> &graph_cache = graph_cache_list();
  for (GraphCacheEntry &e : graph_cache)
  {
    mem_free(e.fileName);
    mem_free(e.kind);
    e.graph->delRef();
  }
  graph_cache.clearAndShrink();
}
} // namespace AnimV20
