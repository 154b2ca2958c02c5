#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_quat.h>
#include <math/ost_tmatrix.h>
#include <util/ost_nameMap.h>
#include <util/ost_zObject.h>
#include <stdint.h>

class AnimData;
class DataBlock;
class GeomNodeTree;

// Animation graph: a tree of blend nodes whose leaves play AnimData and whose inner nodes
// (controllers) divide a weight among their children, a table of named runtime parameters
// and the blender that mixes the sampled leaves per skeleton node. One graph is shared by
// every character of a kind and is read-only after loading (except the blender's buffers);
// all per-character values live in an AnimStateHolder, passed to every node operation.
// Weights must be collected and blended for one character before the next.
//
// 64-bit: parameter ids, inline sizes and the saved stream are those of the 32-bit original.
// Node and graph pointers that live in parameter slots are 32-bit handles (0 = none).
namespace AnimV20
{
class AnimStateHolder;
class AnimationGraph;
class AnimBlendNodeLeaf;
class AnimPostBlendCtrl;

enum : uint32_t
{
  ANIMBLEND_NODE_IID = 0x20000001,
  ANIMBLEND_LEAF_IID = 0x20000002,
  ANIMPOSTBLEND_CTRL_IID = 0x20000003,
  ANIMATION_GRAPH_IID = 0x20000004,

  ANIMBLEND_NULL_CID = 0x20000101,
  ANIMBLEND_LEAF_CONTINUOUS_CID = 0x20000102,
  ANIMBLEND_LEAF_STILL_CID = 0x20000103,
  ANIMBLEND_LEAF_PARAMETRIC_CID = 0x20000104,
  ANIMBLEND_LEAF_SINGLE_CID = 0x20000105,

  ANIM_LINEAR_CTRL_CID = 0x20000151,
  ANIM_FIFO_CTRL_CID = 0x20000152,
  ANIM_FIFO3_CTRL_CID = 0x20000153,
  ANIM_RANDOM_SWITCH_CTRL_CID = 0x20000154,
  ANIM_HUB_CTRL_CID = 0x20000155,
  ANIM_DIRECT_SYNC_CTRL_CID = 0x20000156,
  ANIM_BLENDER_CTRL_CID = 0x20000157,
  ANIM_BIS_CTRL_CID = 0x20000158,
  ANIM_LINEAR_POLY_CTRL_CID = 0x20000159,
  ANIM_PARAM_SWITCH_CTRL_CID = 0x2000015a,
};

// Parameter types (AnimationGraph::paramTypes).
enum
{
  APT_INLINE_CONT = 0, // continuation slot of an inline parameter
  APT_FLOAT = 1,
  APT_INT = 2,
  APT_TIMER = 3,
  APT_INLINE = 5,     // inline block of bytes
  APT_FIFO3 = 6,      // inline AnimFifo3State, 28 bytes
  APT_BLOCK = 7,      // owned block that starts with its int32 size
  APT_FIFO = 8,       // owned AnimFifoState
};

// Events posted through AnimStateHolder::postIrq.
enum
{
  ANIM_IRQ_SINGLE_END = 0x100000, // the handler's result decides (AnimBlendNodeLeafSingle)
  ANIM_IRQ_LOOP_END = 0x100001,   // continuous leaf with eoa_irq wrapped
};

// 32-bit handles of engine objects kept in parameter slots: index plus generation, so a
// stale handle resolves to null.
uint32_t anim_handle_alloc(void *p);
void anim_handle_free(uint32_t h);
void *anim_handle_get(uint32_t h);

class IAnimBlendNode : public ZObject
{
public:
  IAnimBlendNode();
  ~IAnimBlendNode() OST_ZOBJECT_DTOR_THROWS override;

  virtual void destroy() = 0;
  bool isSubOf(uint32_t id) override { return id == ANIMBLEND_NODE_IID; }
  const char *getClassName() override { return "IAnimBlendNode"; }

  virtual void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) = 0;
  virtual void resetState(AnimStateHolder &st) = 0;
  virtual bool matchesNode(AnimStateHolder &, IAnimBlendNode *node) { return node == this; }
  virtual float getDuration(AnimStateHolder &) { return 1.0f; }
  virtual void setRelPos(AnimStateHolder &, float) {}
  virtual float getRelPos(AnimStateHolder &) { return 0.0f; }
  // Play position within the animation's cycle as a fraction in [0, 1); 0 for nodes that
  // do not loop on a timer.
  virtual float getCyclePos(AnimStateHolder &) { return 0.0f; }
  virtual void setTimeFromSync(AnimStateHolder &, float) {}
  virtual float getTimeToSync(AnimStateHolder &, float dt) { return dt; }
  virtual void pause(AnimStateHolder &) {}
  virtual void resume(AnimStateHolder &, bool) {}
  virtual bool isInNamedRange(AnimStateHolder &, int) { return false; }

  // The node's 32-bit handle (never 0 while it lives) and back.
  uint32_t getHandle() const { return handle; }
  static IAnimBlendNode *fromHandle(uint32_t h) { return (IAnimBlendNode *)anim_handle_get(h); }

private:
  uint32_t handle;
};

// Up to 7 contributions per node and channel kind; value[0] is the blended result.
enum
{
  ANIM_BLEND_MAX_CONTRIB = 7
};
struct AnimBlendRec3
{
  Point3 value[ANIM_BLEND_MAX_CONTRIB];
  float weight[ANIM_BLEND_MAX_CONTRIB];
  float totalWeight;
  int count;
};
struct AnimBlendRecQuat
{
  Quat value[ANIM_BLEND_MAX_CONTRIB];
  float weight[ANIM_BLEND_MAX_CONTRIB];
  float totalWeight;
  int count;
};

// A node matrix in the blender's form: the rotation q with axis i scaled by s[i], placed at p.
inline void anim_node_tm(const Quat &q, const Point3 &s, const Point3 &p, TMatrix &tm)
{
  float x = q.x, y = q.y, z = q.z, w = q.w;
  tm.m[0][0] = 2 * s.x * (x * x + w * w - 0.5f);
  tm.m[0][1] = 2 * s.x * (z * w + y * x);
  tm.m[0][2] = 2 * s.x * (z * x - y * w);
  tm.m[1][0] = 2 * s.y * (y * x - z * w);
  tm.m[1][1] = 2 * s.y * (y * y + w * w - 0.5f);
  tm.m[1][2] = 2 * s.y * (w * x + z * y);
  tm.m[2][0] = 2 * s.z * (z * x + y * w);
  tm.m[2][1] = 2 * s.z * (z * y - w * x);
  tm.m[2][2] = 2 * s.z * (z * z + w * w - 0.5f);
  tm.m[3][0] = p.x;
  tm.m[3][1] = p.y;
  tm.m[3][2] = p.z;
}

// Given by the animated character: foreign-animation leaves touch only `node`'s position
// and scale, scaled and offset.
struct AnimForeignFilter
{
  int node;
  float scaleMul;
  Point3 posMul;
  float posAddY;
};

// Per-graph blending buffers: the leaves (a leaf's index in bnl is its leaf id), the
// per-node mixing records and the post-blend controllers.
class AnimBlender
{
public:
  AnimBlender() = default;
  ~AnimBlender();
  AnimBlender(const AnimBlender &) = delete;
  AnimBlender &operator=(const AnimBlender &) = delete;

  int registerLeaf(AnimBlendNodeLeaf *leaf);
  void unregisterLeaf(int id, AnimBlendNodeLeaf *leaf);
  int registerPostBlendCtrl(AnimPostBlendCtrl *ctrl);
  void unregisterPostBlendCtrl(int id, AnimPostBlendCtrl *ctrl);

  void build();
  bool isBuilt() const { return built; }
  // False (records untouched) when no animated leaf gets a weight of at least 0.001.
  bool blend(IAnimBlendNode *root, AnimStateHolder &st, const AnimForeignFilter *filter);
  void calcOriginVel(IAnimBlendNode *root, AnimStateHolder &st);
  bool getNodeResults(int node, AnimBlendRec3 **pos, AnimBlendRecQuat **rot, AnimBlendRec3 **scl);
  bool getNodeTm(int node, TMatrix &tm) const;

  void initPostBlendCtrls(AnimStateHolder &st, GeomNodeTree &tree);
  void processPostBlendCtrls(AnimStateHolder &st, GeomNodeTree &tree);

  int getNodeCount() const { return animNodeNames.nameCount(); }
  int getNodeId(const char *name) const { return animNodeNames.getNameId(name); }
  const char *getNodeName(int node) const { return animNodeNames.getName(node); }
  bool isNodeAnimated(int node) const { return node >= 0 && node < nodeAnimated.num && nodeAnimated[node]; }

  int getLeafCount() const { return bnl.num; }
  AnimBlendNodeLeaf *getLeaf(int id) const { return (id >= 0 && id < bnl.num) ? bnl[id] : nullptr; }
  // Filled by the last collect of weights (blend or calcOriginVel); 0 outside.
  float getLeafWeight(int id) const { return (id >= 0 && id < leafWeights.num) ? leafWeights[id] : 0.f; }

  int getPostBlendCtrlCount() const { return pbCtrl.num; }
  AnimPostBlendCtrl *getPostBlendCtrl(int id) const { return (id >= 0 && id < pbCtrl.num) ? pbCtrl[id] : nullptr; }
  // Post-blend controllers add their weight here from collectWeights.
  void addPostBlendWeight(int pb_id, float w)
  {
    if (pb_id >= 0 && pb_id < pbCtrlWeights.num)
      pbCtrlWeights[pb_id] += w;
  }
  float getPostBlendWeight(int pb_id) const
  {
    return (pb_id >= 0 && pb_id < pbCtrlWeights.num) ? pbCtrlWeights[pb_id] : 0.f;
  }

  Point3 originLinVel = Point3(0, 0, 0);
  Point3 originAngVel = Point3(0, 0, 0);

private:
  struct ChanMap
  {
    int *pos = nullptr, *scl = nullptr, *rot = nullptr; // one allocation, pos first
    int posNum = 0, sclNum = 0, rotNum = 0;
  };

  void freeBuffers();
  void collect(IAnimBlendNode *root, AnimStateHolder &st);

  Tab<AnimBlendNodeLeaf *> bnl;     // one reference each; freed entries null
  Tab<ChanMap> chanMap;
  Tab<float> leafWeights;
  Tab<AnimBlendRec3> posRec, sclRec;
  Tab<AnimBlendRecQuat> rotRec;
  NameMap animNodeNames;
  Tab<char> nodeAnimated;
  Tab<AnimPostBlendCtrl *> pbCtrl; // one reference each; freed entries null
  Tab<float> pbCtrlWeights;
  bool built = false;
};

// Post-blend controllers: registered in the blender by themselves; `process` runs after
// every blend for each controller whose collected weight is above 0.
class AnimPostBlendCtrl : public IAnimBlendNode
{
public:
  explicit AnimPostBlendCtrl(AnimationGraph &g) : graph(&g) {}
  // Leaves the blender when it still holds the controller.
  ~AnimPostBlendCtrl() OST_ZOBJECT_DTOR_THROWS override;
  bool isSubOf(uint32_t id) override { return id == ANIMPOSTBLEND_CTRL_IID || IAnimBlendNode::isSubOf(id); }
  const char *getClassName() override { return "AnimPostBlendCtrl"; }

  virtual void init(AnimStateHolder &st, GeomNodeTree &tree) = 0;
  virtual void process(AnimStateHolder &st, float weight, GeomNodeTree &tree) = 0;

  AnimationGraph *graph;
  int pbId = -1;
};

class AnimationGraph : public ZObject
{
public:
  AnimationGraph();
  ~AnimationGraph() OST_ZOBJECT_DTOR_THROWS override;
  bool isSubOf(uint32_t id) override { return id == ANIMATION_GRAPH_IID || ZObject::isSubOf(id); }
  const char *getClassName() override { return "AnimationGraph"; }

  // Always true; every error is fatal. `folder` replaces a leading "./" of a2d names;
  // `anim_list` (resources) lets leaf blocks name animations by "a2d_id".
  bool load(const DataBlock &blk, const char *folder, const Tab<AnimData *> *anim_list);

  int addParamId(const char *name, int type);
  // An inline parameter of `size` bytes: 4 in its own slot, 8 in each continuation slot.
  int addInlineParamId(const char *name, int size, int type);
  int getParamId(const char *name) const { return paramNames.getNameId(name); }
  int getParamType(int id) const { return (id >= 0 && id < paramTypes.num) ? paramTypes[id] : -1; }
  const char *getParamName(int id) const { return paramNames.getName(id); }
  int getParamCount() const { return paramTypes.num; }
  // Bytes [ofs, ofs + len) of a type-7 block hold a native handle and are saved as zeros.
  void setParamSaveZeroed(int id, int ofs, int len);
  bool getParamSaveZeroed(int id, int &ofs, int &len) const;

  int registerBlendNode(const char *name, IAnimBlendNode *node);
  IAnimBlendNode *getBlendNodePtr(const char *name) const;
  const char *getBlendNodeName(IAnimBlendNode *node) const;
  int getBlendNodeCount() const { return nodes.num; }
  IAnimBlendNode *getBlendNode(int id) const { return (id >= 0 && id < nodes.num) ? nodes[id] : nullptr; }

  int addNamedRange(const char *name) { return rangeNames.addNameId(name); }
  int getNamedRangeId(const char *name) const { return rangeNames.getNameId(name); }

  void resetNodes(AnimStateHolder &st);

  IAnimBlendNode *getRoot() const { return root; }
  void setRoot(IAnimBlendNode *node);

  uint32_t getHandle() const { return handle; }
  static AnimationGraph *fromHandle(uint32_t h) { return (AnimationGraph *)anim_handle_get(h); }

  AnimBlender blender;
  int timeParamId = -1;

private:
  IAnimBlendNode *root = nullptr; // one reference
  NameMap paramNames;
  Tab<int> paramTypes;
  NameMap nodeNames;
  Tab<IAnimBlendNode *> nodes; // one reference each
  NameMap rangeNames;
  struct SaveZeroed
  {
    int id, ofs, len;
  };
  Tab<SaveZeroed> saveZeroed;
  uint32_t handle;
};

// Controller kinds of "AnimBlendCtrl" blocks other than "null" and "stub": the loader looks
// the sub-block's name up (ignoring case) and registers the node under its "name".
// A create function returns a new node (no reference taken) or null to create nothing.
// The engine's controller kinds are known from the start; registering a name replaces its kind.
typedef IAnimBlendNode *(*AnimCtrlCreateFunc)(AnimationGraph &graph, const DataBlock &blk);
void register_anim_ctrl_kind(const char *kind, AnimCtrlCreateFunc create);
AnimCtrlCreateFunc find_anim_ctrl_kind(const char *kind);

AnimationGraph *create_anim_graph(const DataBlock &blk, const Tab<AnimData *> *anim_list);
// Cached by file name (ignoring case); null when the file or its "animGraph" block is missing.
AnimationGraph *load_anim_graph(const char *file_name);
void clear_anim_graph_cache();
} // namespace AnimV20
