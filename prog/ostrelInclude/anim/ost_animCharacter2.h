#pragma once
#include <anim/ost_animGraph.h>
#include <anim/ost_animPdl.h>
#include <anim/ost_animStateHolder.h>
#include <3d/ost_geomNodeTree.h>
#include <generic/ost_tab.h>
#include <math/ost_bsphere.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <scene/ost_objectLighting.h>
#include <util/ost_string.h>

// Animated characters: a skeleton copied from a node tree, a dynamic model instance drawn with
// its node matrices, an animation graph with the character's own state holder and state
// director, optional fast physics, and the distance and frustum culling that decide each frame
// whether the character is animated and drawn. Owners call act, then beforeRender (or
// updateVisibility), then render/renderTrans; the blend runs at most once between two acts.
//
// Resource handles: a tree resource is a GeomNodeTree (class "GeomNodeTree"), a scene is a
// DynamicRenderableSceneLodsResource ("DynModel"), animation data for a character is the
// AnimCharData triple ("AnimChar"); handles go through the game resource system.

class GeomNodeTree;
class FastPhysSystem;
class DynamicRenderableSceneInstance;
class DynamicRenderableSceneLodsResource;
class DynamicSceneWithTreeResource;
struct GameResource;

namespace AnimV20
{
class IAnimCharacter2;

// Game resource classes a character's "resource" setting may name: a model ("DynModel", whose
// tree is named by "tree_resource") or a model with its own tree. The scene-with-tree file tag
// is the latter's id.
enum : unsigned
{
  ANIMCHAR_DYN_MODEL_CLASS_ID = 0xB4B7D9C4,
  ANIMCHAR_SCENE_WITH_TREE_CLASS_ID = 0xb885220d,
};

// What the character was loaded from.
struct AnimCharCreateInfo
{
  char *blkName = nullptr;    // owned, null for none
  char *subBlkName = nullptr; // owned, null for none
  bool createInstance = false;
  String name; // the resource name, set by the resource factories

  AnimCharCreateInfo() = default;
  AnimCharCreateInfo(const AnimCharCreateInfo &o) { *this = o; }
  AnimCharCreateInfo &operator=(const AnimCharCreateInfo &o);
  ~AnimCharCreateInfo();
};

// The loaded record of a "Character" resource: what loadFromResources/initFromParams read.
struct AnimCharParams
{
  float noAnimDist = 1000.f, noRenderDist = 1000.f, bsphereRad = 1000.f;
  const char *centerForLod = nullptr; // null reads as empty
  uint8_t createInstance = 1;
  uint8_t useCharDep = 0;
  const char *rootNode = nullptr; // null reads as empty
  float posAddY = 0.f;
  Point3 posMul = Point3(1, 1, 1);
  float scaleMul = 1.f;
  int realNameId = -1;
};

// The handle of an "AnimChar" resource: the graph, the director index (-1: the director is
// made by graph name; k > 0: from director program k - 1) and the graph name ("" for none).
struct AnimCharData
{
  AnimationGraph *graph = nullptr;
  int directorIndex = -1;
  const char *graphName = "";
};

// Per-node local scales or render scales: {array, count}; no array for count 0.
struct Point3Array
{
  Point3 *data = nullptr;
  int count = 0;
};
// Frees and reallocates the array (engine main allocator) when count differs, then copies
// count points from data.
void assign_point3_array(Point3Array &holder, int count, const Point3 *data);
void free_point3_array(Point3Array &holder);

// Told about the character's tree updates (the owner's object).
class IAnimCharTreeListener
{
public:
  virtual void attach(IAnimCharacter2 *ch) = 0;
  virtual void detach(IAnimCharacter2 *ch) = 0;
  virtual void afterBlend(GeomNodeTree &tree) = 0;
  virtual void afterUpdate(float dt, GeomNodeTree &tree) = 0;

protected:
  ~IAnimCharTreeListener() = default;
};

// Called after every successful blend.
class IAnimCharBlendCallback
{
public:
  virtual void attach(IAnimCharacter2 *ch, int arg) = 0;
  virtual void detach(IAnimCharacter2 *ch, int arg) = 0;
  virtual void afterBlend(int arg) = 0;

protected:
  ~IAnimCharBlendCallback() = default;
};

// Receives the character's animation events of one id.
class IAnimCharIrqHandler
{
public:
  virtual int irq(int id, IAnimBlendNode *src, int a, int b) = 0;

protected:
  ~IAnimCharIrqHandler() = default;
};

// The interface game objects hold a character through; slots in the original's order.
class IAnimCharacter2
{
public:
  virtual void getBoundingSphere(BSphere3 &out) = 0;
  virtual bool isInView() = 0;
  virtual void getLighting(ObjectLighting &out) = 0;
  virtual void render() { render(1.0f); }
  virtual AnimCharCreateInfo &getCreateInfo() = 0;
  virtual void destroy() = 0;
  virtual void setDir(const Point3 &pos, const Point3 &dir, const Point3 &up) = 0;
  virtual void setTm(const TMatrix &tm) = 0;
  virtual void setPos(const Point3 &pos) = 0;
  virtual void setRotAngles(float a, float b, float c) = 0;
  virtual void getTm(TMatrix &out) = 0;
  virtual void getPos(Point3 &out, bool animate) = 0;
  virtual void getLodCenter(Point3 &out) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual void setLighting(const ObjectLighting &in) = 0;
  virtual bool reservedQuery() = 0;
  virtual void setBoundingBox(const float box[6]) = 0;
  virtual GeomNodeTree::Node *findNode(const char *name) = 0;
  virtual GeomNodeTree *getNodeTree() = 0;
  virtual AnimationGraph *getAnimGraph() = 0;
  virtual AnimStateHolder *getAnimState() = 0;
  virtual StateDirector *getStateDirector() = 0;
  virtual void enableGraph(bool enable) = 0;
  virtual bool isGraphEnabled() = 0;
  virtual void act(float dt) = 0;
  virtual void resetAnimatedFlag() = 0;
  virtual void updateTree() = 0;
  virtual void updateVisibility(bool update_tree) = 0;
  virtual void forceAnimate() = 0;
  virtual void beforeRender() = 0;
  virtual void render(float opacity) = 0;
  virtual void reservedAction() = 0;
  virtual void renderTrans(float opacity) = 0;
  virtual void loadFromResources(const AnimCharParams &params, int scene_res_id, int tree_res_id,
    int anim_char_res_id, int linked_res_id) = 0;
  // tree_res: a tree resource handle (a GeomNodeTree); the character takes its own reference.
  virtual bool initFromParams(const AnimCharParams &params, DynamicRenderableSceneLodsResource *scene_res,
    GameResource *tree_res, AnimationGraph *graph) = 0;
  virtual bool loadFromBlk(const char *blk_name, const char *sub_blk_name, bool create_instance,
    DynamicRenderableSceneLodsResource *scene_res, GameResource *tree_res) = 0;
  virtual bool initFromModel(DynamicRenderableSceneLodsResource *scene_res, const GeomNodeTree *src_tree) = 0;
  virtual bool loadGraph(const char *blk_name) = 0;
  virtual bool createDirectorFromPdl(int pdl_id) = 0;
  virtual int registerIrqHandler(int id, IAnimCharIrqHandler *handler) = 0;
  virtual void unregisterIrqHandler(int id, IAnimCharIrqHandler *handler) = 0;
  virtual void setBlendCallback(IAnimCharBlendCallback *cb, int arg) = 0;
  virtual void setVelocityOutputs(Point3 *lin, Point3 *ang) = 0;
  // With a tree the clone borrows it (and the source's director); destroy such a clone first.
  virtual IAnimCharacter2 *cloneShared(GeomNodeTree *tree, bool create_instance) = 0;
  virtual IAnimCharacter2 *clone(bool create_instance) = 0;
  virtual void resetAnimation() = 0;
  virtual void setLodDistances(float no_anim, float no_render) = 0;
  virtual DynamicRenderableSceneLodsResource *getSceneResource() = 0;
  virtual bool setSceneResource(DynamicRenderableSceneLodsResource *res, bool recreate) = 0;
  virtual FastPhysSystem *getFastPhys() = 0;
  virtual void setFastPhys(FastPhysSystem *fp) = 0;
  virtual bool restartFastPhys() = 0;
  virtual void setLinkedResource(GameResource *res) = 0;
  virtual GameResource *getLinkedResource() = 0;
  virtual IAnimCharTreeListener *getTreeListener() = 0;
  virtual void setTreeListener(IAnimCharTreeListener *l) = 0;
  virtual void setAlwaysAnimate(bool on) = 0;
  virtual void setNodeScales(const Tab<Point3> *scales) = 0;
  virtual void setRenderNodeScales(const Tab<Point3> *scales) = 0;
  virtual void releaseVisibilityObject() = 0;
  virtual ~IAnimCharacter2() = default;
};

// The engine's character. Not reference counted.
class AnimCharacter2 : public IAnimCharacter2, public IAnimIrqTarget
{
public:
  explicit AnimCharacter2(bool scaled_tree);
  ~AnimCharacter2() override;

  using IAnimCharacter2::render;
  void getBoundingSphere(BSphere3 &out) override;
  bool isInView() override { return inView; }
  void getLighting(ObjectLighting &out) override { out = lighting; }
  AnimCharCreateInfo &getCreateInfo() override { return createInfo; }
  void destroy() override { delete this; }
  void setDir(const Point3 &pos, const Point3 &dir, const Point3 &up) override;
  void setTm(const TMatrix &tm) override;
  void setPos(const Point3 &pos) override;
  void setRotAngles(float a, float b, float c) override;
  void getTm(TMatrix &out) override;
  void getPos(Point3 &out, bool animate) override;
  void getLodCenter(Point3 &out) override;
  void setVisible(bool v) override { visible = v; }
  void setLighting(const ObjectLighting &in) override { lighting = in; }
  bool reservedQuery() override { return false; }
  void setBoundingBox(const float box[6]) override;
  GeomNodeTree::Node *findNode(const char *name) override;
  GeomNodeTree *getNodeTree() override { return tree; }
  AnimationGraph *getAnimGraph() override { return graph.get(); }
  AnimStateHolder *getAnimState() override { return animState; }
  StateDirector *getStateDirector() override { return director; }
  void enableGraph(bool enable) override { graphEnabled = enable; }
  bool isGraphEnabled() override { return graphEnabled; }
  void act(float dt) override;
  void resetAnimatedFlag() override { animatedThisFrame = false; }
  void updateTree() override;
  void updateVisibility(bool update_tree) override;
  void forceAnimate() override;
  void beforeRender() override;
  void render(float opacity) override;
  void reservedAction() override {}
  void renderTrans(float opacity) override;
  void loadFromResources(const AnimCharParams &params, int scene_res_id, int tree_res_id, int anim_char_res_id,
    int linked_res_id) override;
  bool initFromParams(const AnimCharParams &params, DynamicRenderableSceneLodsResource *scene_res,
    GameResource *tree_res, AnimationGraph *graph) override;
  bool loadFromBlk(const char *blk_name, const char *sub_blk_name, bool create_instance,
    DynamicRenderableSceneLodsResource *scene_res, GameResource *tree_res) override;
  bool initFromModel(DynamicRenderableSceneLodsResource *scene_res, const GeomNodeTree *src_tree) override;
  bool loadGraph(const char *blk_name) override;
  bool createDirectorFromPdl(int pdl_id) override;
  int registerIrqHandler(int id, IAnimCharIrqHandler *handler) override;
  void unregisterIrqHandler(int id, IAnimCharIrqHandler *handler) override;
  void setBlendCallback(IAnimCharBlendCallback *cb, int arg) override;
  void setVelocityOutputs(Point3 *lin, Point3 *ang) override
  {
    linVelOut = lin;
    angVelOut = ang;
  }
  IAnimCharacter2 *cloneShared(GeomNodeTree *tree, bool create_instance) override;
  IAnimCharacter2 *clone(bool create_instance) override;
  void resetAnimation() override;
  void setLodDistances(float no_anim, float no_render) override;
  DynamicRenderableSceneLodsResource *getSceneResource() override;
  bool setSceneResource(DynamicRenderableSceneLodsResource *res, bool recreate) override;
  FastPhysSystem *getFastPhys() override { return fastPhys; }
  void setFastPhys(FastPhysSystem *fp) override;
  bool restartFastPhys() override;
  void setLinkedResource(GameResource *res) override { linkedRes = res; }
  GameResource *getLinkedResource() override { return linkedRes; }
  IAnimCharTreeListener *getTreeListener() override { return treeListener; }
  void setTreeListener(IAnimCharTreeListener *l) override;
  void setAlwaysAnimate(bool on) override { alwaysAnimate = on; }
  void setNodeScales(const Tab<Point3> *scales) override;
  void setRenderNodeScales(const Tab<Point3> *scales) override;
  void releaseVisibilityObject() override;

  // Events of the state holder and the director: ids above 0xFFFFF go to the director while
  // the graph is enabled, others to the handlers registered for them.
  int irq(int id, IAnimBlendNode *src, int a, int b) override;

  // The director made by graph name (used by loadFromResources).
  bool createDirectorFromGraph(const char *graph_name);

  DynamicRenderableSceneInstance *getSceneInstance() const { return sceneInst; }
  GameResource *getTreeResource() const { return treeRes; }
  // Number of per-event handler lists, and whether event id has a list.
  int getIrqListCount() const { return irqHandlers.num; }
  bool hasIrqList(int id) const { return id >= 0 && id < irqHandlers.num && irqHandlers[id]; }
  bool isTreeBorrowed() const { return borrowedTree; }
  bool isScaledTree() const { return scaledTree; }
  bool isAnimatedThisFrame() const { return animatedThisFrame; }
  float getNoAnimDistSq() const { return noAnimDistSq; }
  float getNoRenderDist() const { return noRenderDist; }
  float getBsphereRad() const { return bsphereRad; }
  int getPdlId() const { return pdlId; }
  const AnimForeignFilter &getForeignFilter() const { return filter; }
  // Tree node index of the LOD centre, -1 for none.
  int getLodCenterNode() const { return lodCenterNode; }
  const Point3Array &getNodeScales() const { return nodeScales; }
  const Point3Array &getRenderScales() const { return renderScales; }

  OST_OBJECT_MEMORY

private:
  struct SceneNodeRef
  {
    uint16_t sceneNode;
    int node;
  };
  struct GraphNodeRef
  {
    int node;
    int blendNode;
  };
  struct RootRec
  {
    int node;
    int blendNode;
    Point3 pos, scale;
  };

  AnimCharacter2(const AnimCharacter2 &) = delete;
  AnimCharacter2 &operator=(const AnimCharacter2 &) = delete;

  void animate(bool needed);
  void copyNodesToInstance();
  bool createInstance();
  void buildGraphState();
  void resetStep();
  // Initialises the new director (null or a failed init is fatal, named by graph_name when
  // given), resets the state and graph nodes and makes this character its owner.
  void startDirector(const char *graph_name);
  void setTreeRes(GameResource *res);
  void copyTreeFrom(const GeomNodeTree &src);
  void dropGraphState();
  void destroyDirector();
  void drawInstance(float opacity, bool trans);
  void applyNodeScales();
  // Sphere against the captured view; never outside without perspective data.
  static bool sphereOutsideView(const Point3 &centre, float radius);
  AnimCharacter2 *makeClone(GeomNodeTree *shared_tree, bool create_instance, bool shared);

  RefPtr<DynamicRenderableSceneLodsResource> sceneRes;
  DynamicRenderableSceneInstance *sceneInst = nullptr;
  GeomNodeTree *tree = nullptr;
  GameResource *treeRes = nullptr;
  int lodCenterNode = -1; // tree node indices throughout: the tree may be replaced
  Tab<SceneNodeRef> sceneNodeMap;
  bool borrowedTree = false;
  RefPtr<AnimationGraph> graph;
  AnimStateHolder *animState = nullptr;
  StateDirector *director = nullptr;
  bool graphEnabled = true;
  int pdlId = -1;
  IAnimCharBlendCallback *blendCallback = nullptr;
  int blendCallbackArg = 0;
  Tab<GraphNodeRef> graphNodeMap;
  ObjectLighting lighting;
  float bbox[6];
  Point3 *linVelOut = nullptr, *angVelOut = nullptr;
  float noAnimDistSq = 0.f, noRenderDist = 0.f, bsphereRad = 0.f;
  bool animatedThisFrame = false;
  bool visible = true;
  bool inView = true;
  Tab<Tab<IAnimCharIrqHandler *> *> irqHandlers;
  FastPhysSystem *fastPhys = nullptr;
  GameResource *linkedRes = nullptr;
  float pendingDt = 0.f;
  IAnimCharTreeListener *treeListener = nullptr;
  AnimCharCreateInfo createInfo;
  bool alwaysAnimate = false;
  bool scaledTree;
  Point3Array nodeScales, renderScales;
  ScaledGeomNodeTree::Scales treeScales = {nullptr, 0};
  Tab<RootRec> rootRecs;
  AnimForeignFilter filter;
  String centerForLod;
};

// A new character with a plain tree; destroyed through destroy().
IAnimCharacter2 *create_anim_char();

// Scene-with-tree file cache ("dat" of character settings): the cached object (no reference
// added), or null for a missing file, a wrong tag or a failed load.
DynamicSceneWithTreeResource *get_scene_with_tree(const char *file_name);
void clear_scene_with_tree_cache();
} // namespace AnimV20
