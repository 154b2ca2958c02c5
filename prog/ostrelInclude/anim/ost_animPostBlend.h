#pragma once
#include <anim/ost_animStateHolder.h>
#include <3d/ost_geomNodeTree.h>
#include <math/ost_quat.h>
#include <math/ost_tmatrixOps.h>
#include <util/ost_nameMap.h>
#include <util/ost_string.h>

class DataBlock;

// Post-blend controllers correct node matrices of a character's tree after the blend:
// alignNode gives a node the orientation of another, rotateNode turns a set of nodes about
// an axis by an angle from graph parameters. The resolved node indices are per character
// (an inline parameter of the state holder), written by init and read by process.
// Weights between 0.001 and 0.999 blend from the current rotation; at or above 0.999 the
// computed rotation is written as it is; at or below 0.001 nothing happens.
namespace AnimV20
{
enum : uint32_t
{
  ANIM_ALIGN_NODE_CTRL_CID = 0x20000301,
  ANIM_ROTATE_NODE_CTRL_CID = 0x20000302,
};

class AnimAlignNodeCtrl : public AnimPostBlendCtrl
{
public:
  explicit AnimAlignNodeCtrl(AnimationGraph &graph);

  bool isSubOf(uint32_t id) override { return id == ANIM_ALIGN_NODE_CTRL_CID || AnimPostBlendCtrl::isSubOf(id); }
  void destroy() override {}
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}
  void init(AnimStateHolder &st, GeomNodeTree &tree) override;
  void process(AnimStateHolder &st, float weight, GeomNodeTree &tree) override;

  String targetNode, srcNode; // "::root" is node 0
  TMatrix alignTm;            // extra rotation (position 0)
  TMatrix axisTm;             // (0,0,sz), (0,sy,0), (sx,0,0): exchanges x and z at scale 1
  bool useLocal = false;
  int varId = -1; // inline {int32 target, int32 source}
};

class AnimRotateNodeCtrl : public AnimPostBlendCtrl
{
public:
  explicit AnimRotateNodeCtrl(AnimationGraph &graph);

  bool isSubOf(uint32_t id) override { return id == ANIM_ROTATE_NODE_CTRL_CID || AnimPostBlendCtrl::isSubOf(id); }
  void destroy() override {}
  void collectWeights(AnimStateHolder &st, float w, float *leaf_weights) override;
  void resetState(AnimStateHolder &) override {}
  // Resolved indices sorted ascending, unresolved ones (-1) last.
  void init(AnimStateHolder &st, GeomNodeTree &tree) override;
  // Unresolved targets are skipped.
  void process(AnimStateHolder &st, float weight, GeomNodeTree &tree) override;

  Tab<int> targetNodes; // ids in targetNames, in file order; "::root" is node 0
  NameMap targetNames;
  float kMul = 1.f, kAdd = 0.f; // angle = param * kMul + kAdd radians, shared by the nodes
  float kCourseAdd = 0.f;       // degrees added to the course parameter
  int varId = -1;               // inline int32 per target node
  int paramId = -1, courseParamId = -1;
  Point3 rotAxis = Point3(0, 1, 0), dirAxis = Point3(0, 0, 1);
};

// The loader's create functions of the kinds "alignNode" and "rotateNode".
IAnimBlendNode *load_align_node_ctrl(AnimationGraph &graph, const DataBlock &blk);
IAnimBlendNode *load_rotate_node_ctrl(AnimationGraph &graph, const DataBlock &blk);

// "::root" is node 0 without a lookup; other names are the tree's; -1 when unknown or past
// the node count.
int anim_resolve_tree_node(const GeomNodeTree &tree, const char *name);

// Quaternion of a 3x3 part (z axis negated when the determinant is negative): magnitudes
// from the diagonal, signs tried x outermost and w innermost, + before -, keeping the first
// with the smallest squared error of the six off-diagonal elements.
Quat anim_matrix_to_quat(const TMatrix &tm);
// The 3x3 part of a quaternion's rotation scaled by len (position untouched).
void anim_quat_to_matrix(const Quat &q, float len, TMatrix &tm);
// From one rotation towards another by weight through quaternions, scaled by len.
void anim_blend_rotation(const TMatrix &from, const TMatrix &to, float weight, float len, TMatrix &out);
// a·b with b applied first: the axes of the result are a applied to the axes of b.
void anim_apply_tm(const TMatrix &a, const TMatrix &b, TMatrix &out);
} // namespace AnimV20
