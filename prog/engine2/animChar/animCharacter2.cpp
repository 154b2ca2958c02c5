// Animated character: construction, the per-frame work (act, blend, culling, drawing), events
// and the small slots. Loading and cloning are in animCharInit.cpp.
#include <anim/ost_animCharacter2.h>
#include <math/ost_tmatrixOps.h>
#include <3d/ost_drv3d.h>
#include <phys/ost_fastPhys.h>
#include <scene/ost_currentView.h>
#include <scene/ost_dynamicScene.h>
#include <scene/ost_portalVis.h>
#include <gameRes/ost_gameResSystem.h>
#include <string.h>

namespace AnimV20
{
using namespace tmops;

// Both strings are duplicated so each object frees only its own copies.
AnimCharCreateInfo &AnimCharCreateInfo::operator=(const AnimCharCreateInfo &o)
{
  // Without this check the frees below would release the source strings before they are copied.
  if (this == &o)
    return *this;
  string_allocator->free(blkName);
  string_allocator->free(subBlkName);
  blkName = dup_string(string_allocator, o.blkName);
  subBlkName = dup_string(string_allocator, o.subBlkName);
  createInstance = o.createInstance;
  name = o.name;
  return *this;
}

AnimCharCreateInfo::~AnimCharCreateInfo()
{
  string_allocator->free(blkName);
  string_allocator->free(subBlkName);
}

// The buffer is reallocated only when the count changes; with an equal count it is overwritten in
// place. A count of 0 or less leaves an empty array with null data.
void assign_point3_array(Point3Array &holder, int count, const Point3 *data)
{
  // A size change frees the old data first, so on that path holder never keeps its previous
  // contents.
  if (count != holder.count)
  {
    free_point3_array(holder);
    if (count > 0)
      holder.data = (Point3 *)default_allocator->alloc(mem_array_size(count, sizeof(Point3)));
    holder.count = count > 0 ? count : 0;
  }
  if (count > 0)
    memcpy((void *)holder.data, data, sizeof(Point3) * count);
}

void free_point3_array(Point3Array &holder)
{
  if (holder.data)
    default_allocator->free(holder.data);
  holder.data = nullptr;
  holder.count = 0;
}

IAnimCharacter2 *create_anim_char() { return new AnimCharacter2(false); }

// A character starts with an unscaled tree unless scaled_tree is true; setNodeScales can switch it
// later.
AnimCharacter2::AnimCharacter2(bool scaled_tree) : scaledTree(scaled_tree)
{
  tree = scaled_tree ? new ScaledGeomNodeTree : new GeomNodeTree;
  memset((void *)&lighting, 0, sizeof(lighting));
  lighting.coef[0] = Point3(1, 1, 1);
  lighting.coef[1] = Point3(0.5f, 0.5f, 0.5f);
  for (int i = 0; i < 3; i++)
  {
    // The box starts inverted, min at the largest float and max at its negative, and
    // copyNodesToInstance passes it on as it is until setBoundingBox sets a real one.
    bbox[i] = 3.4028235e38f;
    bbox[i + 3] = -3.4028235e38f;
  }
  // -2 marks "no root filter"; buildGraphState and animate both test for it.
  filter.node = -2;
  filter.scaleMul = 1.f;
  filter.posMul = Point3(1, 1, 1);
  filter.posAddY = 1.f;
}

// Tree resource references and listener links go first. The director is destroyed before the state
// holder is deleted, and a borrowed tree is left to its owner.
AnimCharacter2::~AnimCharacter2()
{
  setTreeRes(nullptr);
  if (treeListener)
    treeListener->detach(this);
  for (Tab<IAnimCharIrqHandler *> *list : irqHandlers)
    delete list;
  irqHandlers.clearAndShrink();
  // destroyDirector needs borrowedTree and pdlId still valid, so it runs before the tree is
  // dropped.
  destroyDirector();
  delete sceneInst;
  sceneInst = nullptr;
  sceneRes.release();
  delete animState;
  animState = nullptr;
  graph.release();
  if (!borrowedTree)
    delete tree;
  tree = nullptr;
  free_point3_array(nodeScales);
  free_point3_array(renderScales);
}

// Only a character that owns its tree destroys the director and releases its pdl; borrowing clones
// share the owner's director.
void AnimCharacter2::destroyDirector()
{
  if (!borrowedTree && director)
  {
    if (pdlId >= 0)
      GraphPdlMgrHooks::releasePdl(pdlId);
    director->destroy();
  }
  director = nullptr;
}

// The new reference is taken before the old one is released, so passing the current resource again
// never drops its count to zero in between.
void AnimCharacter2::setTreeRes(GameResource *res)
{
  // Adding first also lets res == treeRes pass through with its count unchanged.
  if (res)
    add_ref_game_resource(res);
  if (treeRes)
    release_game_resource(treeRes);
  treeRes = res;
}

// Root placement

void AnimCharacter2::setDir(const Point3 &pos, const Point3 &dir, const Point3 &up)
{
  if (!tree->nodeCount)
    return;
  // dir and up are not normalised; side is, and becomes zero when dir is parallel to up, which
  // leaves a degenerate basis.
  Point3 side = cross(up, dir);
  float len = length(side);
  side = len != 0.f ? mul(side, 1.f / len) : Point3(0, 0, 0);
  TMatrix &tm = tree->nodes[0].tm;
  // Node 0's local tm is the character's placement; every placement setter writes it and then
  // invalidates the world matrices.
  set_axis(tm, 0, mul(side, -1.f));
  set_axis(tm, 1, up);
  set_axis(tm, 2, cross(up, side));
  set_axis(tm, 3, pos);
  // Without this, calcWtm would keep world matrices built from the old placement.
  tree->invalidateWtm();
}

void AnimCharacter2::setTm(const TMatrix &tm)
{
  if (!tree->nodeCount)
    return;
  tree->nodes[0].tm = tm;
  tree->invalidateWtm();
}

void AnimCharacter2::setPos(const Point3 &pos)
{
  if (!tree->nodeCount)
    return;
  set_axis(tree->nodes[0].tm, 3, pos);
  tree->invalidateWtm();
}

static void rot_axes(TMatrix &m, const Point3 &a0, const Point3 &a1, const Point3 &a2)
{
  set_axis(m, 0, a0);
  set_axis(m, 1, a1);
  set_axis(m, 2, a2);
  set_axis(m, 3, Point3(0, 0, 0));
}

void AnimCharacter2::setRotAngles(float a, float b, float c)
{
  if (!tree->nodeCount)
    return;
  TMatrix x, y, z, yx, r;
  rot_axes(x, Point3(1, 0, 0), Point3(0, cosf(a), -sinf(a)), Point3(0, sinf(a), cosf(a)));
  rot_axes(y, Point3(cosf(b), 0, sinf(b)), Point3(0, 1, 0), Point3(-sinf(b), 0, cosf(b)));
  rot_axes(z, Point3(cosf(c), -sinf(c), 0), Point3(sinf(c), cosf(c), 0), Point3(0, 0, 1));
  // X·Y·Z with Z applied first; mul_tm applies its first argument first.
  mul_tm(y, x, yx);
  mul_tm(z, yx, r);
  // Only the three rotation axes are replaced, so the position set earlier is kept.
  TMatrix &tm = tree->nodes[0].tm;
  for (int i = 0; i < 3; i++)
    set_axis(tm, i, axis(r, i));
  tree->invalidateWtm();
}

void AnimCharacter2::getTm(TMatrix &out)
{
  if (tree->nodeCount)
    out = tree->nodes[0].tm;
  else
    out.identity();
}

void AnimCharacter2::getPos(Point3 &out, bool animate_first)
{
  if (animate_first)
    animate(true);
  out = tree->nodeCount ? axis(tree->nodes[0].tm, 3) : Point3(0, 0, 0);
}

// The radius is bsphereRad scaled by the length of the root's Y axis: a Y axis of length 2 with
// bsphereRad 100 gives 200.
void AnimCharacter2::getBoundingSphere(BSphere3 &out)
{
  if (!tree->nodeCount)
  {
    out = BSphere3();
    return;
  }
  const TMatrix &root = tree->nodes[0].tm;
  float rad = length(axis(root, 1)) * bsphereRad;
  Point3 c = axis(root, 3);
  // With a LOD centre node, the sphere is centred on that node's world position and shrunk by its
  // height above the root: a centre 1.5 above the root turns 200 into 198.5.
  if (lodCenterNode >= 0)
  {
    tree->calcWtm();
    c = axis(tree->nodes[lodCenterNode].wtm, 3);
    // Reads wtm after calcWtm, so any pending placement change is included.
    rad -= c.y - root.m[3][1];
  }
  out.c = c;
  out.r = rad;
  out.r2 = rad * rad;
}

void AnimCharacter2::getLodCenter(Point3 &out)
{
  if (!tree->nodeCount)
  {
    out = Point3(0, 0, 0);
    return;
  }
  if (lodCenterNode >= 0)
  {
    tree->calcWtm();
    out = axis(tree->nodes[lodCenterNode].wtm, 3);
  }
  else
    out = axis(tree->nodes[0].tm, 3);
}

void AnimCharacter2::setBoundingBox(const float box[6]) { memcpy(bbox, box, sizeof(bbox)); }

GeomNodeTree::Node *AnimCharacter2::findNode(const char *name) { return tree->findNode(name); }

// Only the no-animation distance is kept squared; beforeRender squares noRenderDist itself.
void AnimCharacter2::setLodDistances(float no_anim, float no_render)
{
  noAnimDistSq = no_anim * no_anim;
  noRenderDist = no_render;
}

// Per frame

void AnimCharacter2::act(float dt)
{
  // Time accumulates even without a graph, so updateTree hands the full elapsed time to the
  // listener and fast physics at the next update.
  pendingDt += dt;
  if (!animState)
    return;
  animState->advance(dt);
  if (director && graphEnabled)
    director->update();
  // Clearing the flag lets the next animate blend again.
  animatedThisFrame = false;
  if (!(linVelOut || angVelOut) || !graph || !graph->getRoot())
    return;
  AnimBlender &b = graph->blender;
  b.calcOriginVel(graph->getRoot(), *animState);
  // The blended linear velocity plus the director's root motion is turned from root space into
  // world space by the root tm; with no nodes it is returned unrotated.
  if (linVelOut)
  {
    Point3 v = b.originLinVel;
    if (director && graphEnabled)
    {
      Point3 rm(0, 0, 0);
      director->getRootMotion(rm);
      v = add(v, rm);
    }
    *linVelOut = tree->nodeCount ? rotate(tree->nodes[0].tm, v) : v;
  }
  // The angular velocity has its Y component negated.
  if (angVelOut)
    *angVelOut = Point3(b.originAngVel.x, -b.originAngVel.y, b.originAngVel.z);
}

// When there is no graph, no state holder, no need to blend, or the character was already blended
// since the last act, only the tree update runs, so the listener and fast physics still get their
// time.
void AnimCharacter2::animate(bool needed)
{
  if (!graph || animatedThisFrame || !needed || !animState)
  {
    updateTree();
    return;
  }
  tree->invalidateWtm();
  AnimBlender &b = graph->blender;
  IAnimBlendNode *root = graph->getRoot();
  // The filter is passed only in root filter mode. When the blend fails, node tms keep their
  // previous values but post-blend controllers and the tree update still run.
  if (root && b.blend(root, *animState, filter.node == -2 ? nullptr : &filter))
  {
    if (blendCallback)
      blendCallback->afterBlend(blendCallbackArg);
    // An empty rootRecs means the graphNodeMap path, where each mapped node takes its full blended
    // tm.
    if (!rootRecs.num)
    {
      for (const GraphNodeRef &g : graphNodeMap)
        b.getNodeTm(g.blendNode, tree->nodes[g.node].tm);
    }
    else
    {
      for (int i = 0; i < rootRecs.num; i++)
      {
        const RootRec &r = rootRecs[i];
        // Record 0 is the root filter's node and takes its full blended tm. Every other record
        // combines its blended rotation with the bind pose position and scale saved in
        // buildGraphState.
        if (i == 0 && filter.node >= 0)
        {
          b.getNodeTm(r.blendNode, tree->nodes[r.node].tm);
          continue;
        }
        // A node with no rotation result keeps its current tm.
        AnimBlendRecQuat *rot = nullptr;
        if (b.getNodeResults(r.blendNode, nullptr, &rot, nullptr) && rot)
          anim_node_tm(rot->value[0], r.scale, r.pos, tree->nodes[r.node].tm);
      }
    }
  }
  // Post-blend controllers work on world matrices, so those are rebuilt from the blended local tms
  // first.
  tree->calcWtm();
  b.processPostBlendCtrls(*animState, *tree);
  if (treeListener)
    treeListener->afterBlend(*tree);
  updateTree();
  // Set last, so later calls in the same frame take the short path at the top.
  animatedThisFrame = true;
}

void AnimCharacter2::updateTree()
{
  tree->calcWtm();
  if (treeListener)
    treeListener->afterUpdate(pendingDt, *tree);
  if (fastPhys)
    fastPhys->update(pendingDt);
  // Zeroed after both consumers have had it, so each act's dt is delivered exactly once.
  pendingDt = 0.f;
}

void AnimCharacter2::forceAnimate()
{
  resetAnimatedFlag();
  animate(true);
}

static bool sphere_outside(const AnimViewRecord &view, const Point3 &centre, float radius)
{
  if (!view.perspValid)
    return false;
  float sph[4] = {centre.x, centre.y, centre.z, radius};
  // A nonzero masked result from the plane test counts as outside. Without a valid perspective,
  // nothing is ever reported outside.
  return (test_sphere_vs_frustum_planes(view.wvp, view.extents, sph) & 0x1FFF000) != 0;
}

bool AnimCharacter2::sphereOutsideView(const Point3 &centre, float radius)
{
  return sphere_outside(anim_view_record, centre, radius);
}

void AnimCharacter2::beforeRender()
{
  if (!(visible || alwaysAnimate) || !tree->nodeCount)
    return;
  Point3 rootPos = axis(tree->nodes[0].tm, 3);
  float d2 = length_sq(sub(current_view.pos, rootPos));
  bool persp = anim_view_record.perspValid;
  float h = 0.f;
  // Both distance limits are scaled by h = (0.75 * perspHk)². With perspHk 1, h is 0.5625 and
  // noRenderDist 400 gives a limit of 160000 * 0.5625 = 90000, so the character is in view only
  // within 300.
  if (persp)
  {
    float zoom = 0.75f * anim_view_record.perspHk;
    h = zoom * zoom;
    inView = d2 < noRenderDist * noRenderDist * h;
  }
  else
    inView = true;

  if (inView || alwaysAnimate)
  {
    // A borrowing clone never blends; the tree owner animates the shared tree. Without
    // perspective, animation is always requested.
    if (!borrowedTree)
      animate(alwaysAnimate || !persp || d2 < noAnimDistSq * h);
    copyNodesToInstance();
  }
  // The frustum test runs after the copy and uses the LOD centre node's world matrix, or the
  // root's when there is none.
  if (inView)
  {
    const GeomNodeTree::Node &n = tree->nodes[lodCenterNode >= 0 ? lodCenterNode : 0];
    if (sphereOutsideView(axis(n.wtm, 3), length(axis(n.wtm, 1)) * bsphereRad))
      inView = false;
  }
}

// Unlike beforeRender, this uses the plain noRenderDist with no perspective scaling and tests the
// sphere at the root position.
void AnimCharacter2::updateVisibility(bool update_tree)
{
  if (!(visible || alwaysAnimate) || !tree->nodeCount)
    return;
  const TMatrix &root = tree->nodes[0].tm;
  Point3 rootPos = axis(root, 3);
  // A level's loading job places walkers while the frame renders views of its own (the loading
  // character): copy the view under the driver lock the frame holds.
  driver_lock();
  Point3 viewPos = current_view.pos;
  AnimViewRecord view = anim_view_record;
  driver_unlock();
  // Uses only the copies taken under the lock.
  inView = length_sq(sub(viewPos, rootPos)) < noRenderDist * noRenderDist &&
           !sphere_outside(view, rootPos, length(axis(root, 1)) * bsphereRad);
  if (!(inView || alwaysAnimate))
    return;
  if (update_tree)
  {
    tree->invalidateWtm();
    updateTree();
  }
  copyNodesToInstance();
}

// Render scales change only the copied matrices, never the tree. Nodes past the scale array's
// count are copied unscaled.
void AnimCharacter2::copyNodesToInstance()
{
  if (!sceneInst)
    return;
  int instNodes = int(sceneInst->nodes.size());
  for (const SceneNodeRef &r : sceneNodeMap)
  {
    TMatrix m = tree->nodes[r.node].wtm;
    // Scene node ids beyond the instance's node count are skipped, which allows for an instance
    // with fewer nodes than the resource's name map.
    if (renderScales.data && r.node < renderScales.count)
    {
      const Point3 &s = renderScales.data[r.node];
      for (int i = 0; i < 3; i++)
        set_axis(m, i, mul(axis(m, i), s[i]));
    }
    if (r.sceneNode < instNodes)
    {
      DynamicRenderableSceneInstance::Node &n = sceneInst->nodes[r.sceneNode];
      n.wtm = m;
      n.lightingValid = false;
    }
  }
  sceneInst->setLighting(lighting);
  sceneInst->box.lim[0] = Point3(bbox[0], bbox[1], bbox[2]);
  sceneInst->box.lim[1] = Point3(bbox[3], bbox[4], bbox[5]);
  // Turning autoBox off makes the instance use the character's box instead of computing its own.
  sceneInst->autoBox = false;
}

void AnimCharacter2::drawInstance(float opacity, bool trans)
{
  if (!visible || !sceneInst || !inView)
    return;
  // The LOD resource is read only after prepare; no LOD, or a portal reference that reports itself
  // not visible, skips drawing.
  sceneInst->prepare();
  DynamicRenderableSceneResource *lod = sceneInst->curLodRes.get();
  if (!lod || (sceneInst->portalRef && !sceneInst->portalRef->isVisible()))
    return;
  if (trans)
    lod->renderTrans(*sceneInst, opacity);
  else
    lod->render(*sceneInst, opacity);
}

void AnimCharacter2::render(float opacity) { drawInstance(opacity, false); }
void AnimCharacter2::renderTrans(float opacity) { drawInstance(opacity, true); }

void AnimCharacter2::releaseVisibilityObject()
{
  if (!sceneInst || !sceneInst->portalRef)
    return;
  // Only the dynamic portal kind is unregistered, but any portal reference is deleted.
  if (auto *dyn = dynamic_cast<PortalVisDynamicObject *>(sceneInst->portalRef))
    unregister_portvis_object(dyn);
  delete sceneInst->portalRef;
  sceneInst->portalRef = nullptr;
}

// Events

int AnimCharacter2::registerIrqHandler(int id, IAnimCharIrqHandler *handler)
{
  // The table grows to id + 1 with null slots, and each id's list is created on its first
  // registration.
  if (id < 0)
    return -1;
  // Registering id 5 on an empty table adds slots 0 to 5, all null except the list made for 5.
  if (id >= irqHandlers.num)
  {
    int old = irqHandlers.num;
    irqHandlers.resize(id + 1);
    for (int i = old; i <= id; i++)
      irqHandlers[i] = nullptr;
  }
  if (!irqHandlers[id])
    irqHandlers[id] = new Tab<IAnimCharIrqHandler *>;
  // Returns the handler's index in that id's list. The same handler can be registered twice, and
  // both copies are called.
  return irqHandlers[id]->push_back(handler, 8);
}

void AnimCharacter2::unregisterIrqHandler(int id, IAnimCharIrqHandler *handler)
{
  if (id < 0 || id >= irqHandlers.num || !irqHandlers[id])
    return;
  Tab<IAnimCharIrqHandler *> &list = *irqHandlers[id];
  // Scanning backwards lets erase remove every copy of the handler without skipping entries.
  for (int i = list.num - 1; i >= 0; i--)
    if (list[i] == handler)
      list.erase(i);
}

int AnimCharacter2::irq(int id, IAnimBlendNode *src, int a, int b)
{
  // Ids above 0xFFFFF go only to the director, and only while the graph is enabled. Every path
  // returns 0.
  if (id > 0xFFFFF)
  {
    if (director && graphEnabled)
      director->notify(id, src);
    return 0;
  }
  if (id < 0 || id >= irqHandlers.num)
    return 0;
  // A handler may unregister itself (or others) while the list runs.
  for (int i = 0; irqHandlers[id] && i < irqHandlers[id]->num; i++)
    (*irqHandlers[id])[i]->irq(id, src, a, b);
  return 0;
}

void AnimCharacter2::setBlendCallback(IAnimCharBlendCallback *cb, int arg)
{
  // The old callback is detached with the arg it was attached with, before both are replaced.
  if (blendCallback)
    blendCallback->detach(this, blendCallbackArg);
  blendCallback = cb;
  blendCallbackArg = arg;
  if (cb)
    cb->attach(this, arg);
}

void AnimCharacter2::setTreeListener(IAnimCharTreeListener *l)
{
  if (l == treeListener)
    return;
  if (treeListener)
    treeListener->detach(this);
  // World matrices are rebuilt before attach, so a new listener sees the current pose; updateTree
  // then hands it the pending time.
  tree->invalidateWtm();
  tree->calcWtm();
  treeListener = l;
  if (l)
    l->attach(this);
  updateTree();
}

// Fast physics

void AnimCharacter2::setFastPhys(FastPhysSystem *fp)
{
  if (fp == fastPhys)
    return;
  fastPhys = fp;
  // Time gathered before the switch is dropped so the new system does not get it.
  pendingDt = 0.f;
  tree->invalidateWtm();
  tree->calcWtm();
  // init sees fresh world matrices. The tree is then invalidated and updated again so the listener
  // and the instance copy see the result.
  if (fp)
    fp->init(tree);
  tree->invalidateWtm();
  updateTree();
}

bool AnimCharacter2::restartFastPhys()
{
  if (!fastPhys)
    return true;
  if (!treeRes)
    return false;
  // Every local tm except the root's goes back to the bind pose, copying only nodes that both
  // trees have.
  const GeomNodeTree &bind = *(const GeomNodeTree *)treeRes;
  if (tree->nodeCount)
  {
    TMatrix rootTm = tree->nodes[0].tm;
    for (int i = 0; i < tree->nodeCount && i < bind.nodeCount; i++)
      tree->nodes[i].tm = bind.nodes[i].tm;
    // Keeping the root tm keeps the character's placement.
    tree->nodes[0].tm = rootTm;
    tree->invalidateWtm();
  }
  FastPhysSystem *fp = fastPhys;
  // Fast physics is detached during this animate, so updateTree cannot step it; it is then
  // initialised from the freshly blended pose with no pending time.
  fastPhys = nullptr;
  animatedThisFrame = false;
  animate(true);
  pendingDt = 0.f;
  fastPhys = fp;
  fp->init(tree);
  return true;
}

void AnimCharacter2::resetAnimation()
{
  resetStep();
  pendingDt = 0.f;
  if (fastPhys)
    fastPhys->reset();
}

// Scales

void AnimCharacter2::applyNodeScales()
{
  // Only a scaled tree takes node scales. treeScales points straight into the nodeScales buffer,
  // so it must be reapplied whenever that buffer is freed or reallocated.
  if (auto *st = dynamic_cast<ScaledGeomNodeTree *>(tree))
  {
    // A null buffer makes nodeScales null, which removes scaling from the tree.
    treeScales.scale = nodeScales.data;
    treeScales.count = nodeScales.count;
    st->nodeScales = nodeScales.data ? &treeScales : nullptr;
    tree->invalidateWtm();
  }
}

void AnimCharacter2::setNodeScales(const Tab<Point3> *scales)
{
  // A borrowed tree stays what its owner made it. The nodes move into the scaled tree, so node
  // pointers that users keep stay valid.
  if (!scaledTree && !borrowedTree)
  {
    ScaledGeomNodeTree *st = new ScaledGeomNodeTree;
    st->moveFrom(*tree);
    delete tree;
    tree = st;
    scaledTree = true;
    if (fastPhys)
      fastPhys->tree = tree;
  }
  // A null scales argument clears the scales. The buffer is freed before assign, so the tree must
  // not read treeScales until applyNodeScales runs.
  free_point3_array(nodeScales);
  if (scales)
    assign_point3_array(nodeScales, scales->num, scales->data);
  applyNodeScales();
}

void AnimCharacter2::setRenderNodeScales(const Tab<Point3> *scales)
{
  // These scales only affect the matrices copied in copyNodesToInstance.
  free_point3_array(renderScales);
  if (scales)
    assign_point3_array(renderScales, scales->num, scales->data);
}
} // namespace AnimV20
