// Animated character: the init paths (settings file, resources, model), the graph state and
// state director, the scene instance, and clones.
#include <anim/ost_animCharacter2.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_dynamicScene.h>
#include <string.h>
#include <string>

namespace AnimV20
{
using namespace tmops;

// A name that starts with "./" is resolved against the folder of blk_name: "./a.pdl" becomes the
// folder from get_file_folder followed by "a.pdl". Any other name is returned unchanged.
static std::string with_folder(const char *name, const char *blk_name)
{
  if (strncmp(name, "./", 2) != 0)
    return name;
  char folder[DF_MAX_PATH];
  get_file_folder(blk_name, folder);
  return std::string(folder) + (name + 2);
}

// Null and empty strings both become nullptr, so createInfo never holds an empty copy.
static char *dup_name(const char *s) { return (s && *s) ? dup_string(string_allocator, s) : nullptr; }

// Clears lodCenterNode, sceneNodeMap, graphNodeMap and rootRecs, so createInstance and
// buildGraphState must run again before these maps mean anything.
void AnimCharacter2::copyTreeFrom(const GeomNodeTree &src)
{
  tree->copyFrom(src);
  // Node indices of the old tree mean nothing now.
  sceneNodeMap.clear();
  graphNodeMap.clear();
  rootRecs.clear();
  lodCenterNode = -1;
}

// The state holder is deleted and the director destroyed before the graph is released.
// destroyDirector leaves a director alone when the tree is borrowed.
void AnimCharacter2::dropGraphState()
{
  delete animState;
  animState = nullptr;
  destroyDirector();
  graphNodeMap.clear();
  rootRecs.clear();
  graph.release();
}

DynamicRenderableSceneLodsResource *AnimCharacter2::getSceneResource() { return sceneRes.get(); }

// With recreate false, the existing instance and sceneNodeMap stay as they were built from the
// previous resource until createInstance runs.
bool AnimCharacter2::setSceneResource(DynamicRenderableSceneLodsResource *res, bool recreate)
{
  sceneRes = res;
  return recreate ? createInstance() : true;
}

// Rebuilds the instance from scratch. sceneNodeMap pairs each tree node index with the scene node
// id of the same name, and tree nodes without a match are skipped. With no sceneRes it returns
// false and leaves no instance.
bool AnimCharacter2::createInstance()
{
  delete sceneInst;
  sceneInst = nullptr;
  sceneNodeMap.clear();
  lodCenterNode = -1;
  if (!sceneRes)
    return false;
  // A resource without a name map falls back to an empty map, so no nodes are mapped and both LOD
  // centre indices end up as -1.
  static const DynSceneResNameMapResource::NameIdMap no_names;
  const DynSceneResNameMapResource::NameIdMap &map = sceneRes->nameMap ? sceneRes->nameMap->nodeNames : no_names;
  for (int i = 0; i < tree->nodeCount; i++)
  {
    int id = map.getNameId(tree->nodes[i].name);
    if (id >= 0)
      sceneNodeMap.push_back(SceneNodeRef{uint16_t(id), i}, 32);
  }
  sceneInst = new DynamicRenderableSceneInstance(sceneRes.get());

  int id = -1;
  const char *name = nullptr;
  // The LOD centre is centerForLod when the map knows that name. Otherwise it is the first map
  // name other than "@root" (compared case-insensitively). If no such name exists, name stays null
  // and id stays -1.
  if (!centerForLod.empty() && (id = map.getNameId(centerForLod.str())) >= 0)
    name = centerForLod.str();
  else
    for (size_t i = 0; i < map.names.size(); i++)
      if (stricmp_ci(map.names[i], "@root") != 0)
      {
        id = map.ids[i];
        name = map.names[i];
        break;
      }
  // The same name gives two different indices: a tree node index kept here and a scene node id
  // handed to the instance. A scene node id past the instance's node count becomes -1.
  lodCenterNode = name ? tree->findNodeIndex(name) : -1;
  if (id >= int(sceneInst->nodes.size()))
    id = -1;
  sceneInst->lodCenterNode = id;
  return true;
}

// filter.node == -2 (the constructor's value) means no root filter: every tree node known to the
// blender goes into graphNodeMap, and animate copies its whole blended tm. Any other value fills
// rootRecs instead, keeping bind pose position and scale so that only the blended rotation is
// applied.
void AnimCharacter2::buildGraphState()
{
  if (!graph)
    return;
  AnimBlender &b = graph->blender;
  b.build();
  graphNodeMap.clear();
  rootRecs.clear();
  if (filter.node == -2)
  {
    for (int i = 0; i < tree->nodeCount; i++)
    {
      int k = b.getNodeId(tree->nodes[i].name);
      if (k >= 0)
        graphNodeMap.push_back(GraphNodeRef{i, k}, 32);
    }
  }
  else
  {
    // treeRes is read as the bind pose tree. When it is absent, or has fewer nodes than the
    // current tree, the current tree's node is used instead.
    const GeomNodeTree *bind = (const GeomNodeTree *)treeRes;
    for (int i = 0; i < tree->nodeCount; i++)
    {
      int k = b.getNodeId(tree->nodes[i].name);
      if (k < 0)
        continue;
      const TMatrix &tm = (bind && i < bind->nodeCount ? bind->nodes[i] : tree->nodes[i]).tm;
      // pos is the translation axis and scale holds the lengths of the three rotation axes; axes
      // of length 2, 2 and 2 give scale (2, 2, 2).
      RootRec r{i, k, axis(tm, 3), Point3(length(axis(tm, 0)), length(axis(tm, 1)), length(axis(tm, 2)))};
      // The record for the filter's blend node goes first, because animate gives the full blended
      // tm only to record 0.
      if (k == filter.node)
        rootRecs.insert(0, 1, &r);
      else
        rootRecs.push_back(r);
    }
  }
  // A new state holder is made on every call. Passing this as the irq handler routes the graph's
  // events to irq.
  delete animState;
  animState = new AnimStateHolder(*graph);
  animState->setIrqHandler(this);
}

// Resets the state first, then the graph nodes, then the post-blend controllers against the
// current tree, and the director last. It does nothing without a state holder.
void AnimCharacter2::resetStep()
{
  if (!animState)
    return;
  animState->reset();
  graph->resetNodes(*animState);
  graph->blender.initPostBlendCtrls(*animState, *tree);
  if (director)
    director->reset(true);
}

// graph_name is used only in the fatal messages. The director must already exist and is
// initialised against the current graph and animState.
void AnimCharacter2::startDirector(const char *graph_name)
{
  if (!director)
  {
    if (graph_name)
      OST_FATAL("can't create state director from graph <%s>", graph_name);
    OST_FATAL("can't create state director for animChar2");
  }
  if (!director->init(graph.get(), animState))
  {
    // destroyDirector runs while pdlId still holds the old id, so that pdl is released before the
    // id is cleared.
    destroyDirector();
    pdlId = -1;
    if (graph_name)
      OST_FATAL("can't init state director from graph <%s>", graph_name);
    OST_FATAL("can't init state director for animChar2");
  }
  animState->reset();
  graph->resetNodes(*animState);
  director->setOwner(this);
}

// The blk is read only for its "scene" and "pdlGraph" blocks; the graph itself is loaded by file
// name.
bool AnimCharacter2::loadGraph(const char *blk_name)
{
  DataBlock blk;
  blk.load(blk_name);
  AnimationGraph *g = load_anim_graph(blk_name);
  // With no graph or no root, all state is dropped and no state holder is built. The result is
  // true only when a graph object was returned.
  if (!g || !g->getRoot())
  {
    dropGraphState();
    graph = g;
    return g != nullptr;
  }
  if (g != graph.get())
  {
    dropGraphState();
    graph = g;
  }
  const DataBlock *scene = blk.getBlockByName("scene");
  // The blender has to be built before getNodeId can resolve the root name. Any node value other
  // than -2 switches buildGraphState to the root record path.
  if (scene && scene->getBool("useCharDep", false))
  {
    graph->blender.build();
    filter.node = graph->blender.getNodeId(scene->getStr("rootNode", ""));
    filter.posAddY = scene->getReal("root_py_ofs", 0.f);
    filter.posMul = Point3(scene->getReal("root_px_scale", 1.f), scene->getReal("root_py_scale", 1.f),
      scene->getReal("root_pz_scale", 1.f));
    filter.scaleMul = scene->getReal("root_s_scale", 1.f);
  }
  buildGraphState();

  // A pdlGraph block replaces any existing director. The pdl path may be relative to the blk's
  // folder.
  if (const DataBlock *pdl = blk.getBlockByName("pdlGraph"))
  {
    destroyDirector();
    std::string name = with_folder(pdl->getStr("pdl", "n/a"), blk_name);
    pdlId = GraphPdlMgrHooks::loadPdl(name.c_str());
    if (pdlId == -1)
      OST_FATAL("can't load PDL for animChar2");
    director = GraphPdlMgrHooks::createDirectorByPdl(pdlId);
    if (!director)
      OST_FATAL("can't create state director for animChar2");
    // Once the director exists, the hold taken by loadPdl is dropped; destroyDirector later
    // releases the pdl through pdlId.
    GraphPdlMgrHooks::unloadPdl(pdlId);
    startDirector(nullptr);
  }
  resetStep();
  return true;
}

// The old director is destroyed, releasing its own pdl, before pdlId changes. The graph state is
// built only if it is missing, because the director is initialised against animState. The result
// is always true.
bool AnimCharacter2::createDirectorFromPdl(int pdl_id)
{
  destroyDirector();
  pdlId = pdl_id;
  if (!animState)
    buildGraphState();
  director = GraphPdlMgrHooks::createDirectorByPdl(pdl_id);
  startDirector(nullptr);
  resetStep();
  return true;
}

// pdlId is set to -1 so that destroyDirector releases no pdl for a director created from a graph.
bool AnimCharacter2::createDirectorFromGraph(const char *graph_name)
{
  destroyDirector();
  pdlId = -1;
  if (!animState)
    buildGraphState();
  director = GraphPdlMgrHooks::createDirectorByGraph(graph_name);
  startDirector(graph_name);
  resetStep();
  return true;
}

// The tree resource is referenced through setTreeRes and the tree nodes are copied. The root
// filter is set before the graph is checked, so it applies to whichever graph buildGraphState
// uses.
bool AnimCharacter2::initFromParams(const AnimCharParams &params, DynamicRenderableSceneLodsResource *scene_res,
  GameResource *tree_res, AnimationGraph *g)
{
  sceneRes = scene_res;
  setTreeRes(tree_res);
  if (tree_res)
    copyTreeFrom(*(const GeomNodeTree *)tree_res);
  // A distance is stored squared: noAnimDist 300 gives 90000, which beforeRender compares with
  // squared distances.
  noAnimDistSq = params.noAnimDist * params.noAnimDist;
  noRenderDist = params.noRenderDist;
  bsphereRad = params.bsphereRad;
  centerForLod = params.centerForLod ? params.centerForLod : "";
  if (params.useCharDep && g)
  {
    g->blender.build();
    filter.node = g->blender.getNodeId(params.rootNode ? params.rootNode : "");
    filter.posAddY = params.posAddY;
    filter.posMul = params.posMul;
    filter.scaleMul = params.scaleMul;
  }
  // Returns false with the tree and parameters already applied but with no instance or graph
  // state.
  if (!sceneRes)
    return false;
  if (params.createInstance && !createInstance())
    return false;
  if (g != graph.get())
  {
    dropGraphState();
    graph = g;
  }
  if (graph)
  {
    buildGraphState();
    resetStep();
  }
  return true;
}

// directorIndex above 0 selects pdl directorIndex - 1 (3 selects pdl 2), -1 selects a director
// built from graphName, and 0 gives no director. A director is made only when initFromParams
// succeeded and the character resource exists.
void AnimCharacter2::loadFromResources(const AnimCharParams &params, int scene_res_id, int tree_res_id,
  int anim_char_res_id, int linked_res_id)
{
  GameResource *scene = get_game_resource_by_id(scene_res_id);
  GameResource *treeHandle = get_game_resource_by_id(tree_res_id);
  GameResource *acHandle = anim_char_res_id >= 0 ? get_game_resource_by_id(anim_char_res_id) : nullptr;
  const AnimCharData *ac = (const AnimCharData *)acHandle;

  if (initFromParams(params, (DynamicRenderableSceneLodsResource *)scene, treeHandle, ac ? ac->graph : nullptr) && ac)
  {
    // createDirectorFromPdl and createDirectorFromGraph build the graph state themselves if it is
    // still missing.
    if (ac->directorIndex > 0)
      createDirectorFromPdl(ac->directorIndex - 1);
    else if (ac->directorIndex == -1)
      createDirectorFromGraph(ac->graphName ? ac->graphName : "");
  }
  GameResource *linked = nullptr;
  if (linked_res_id >= 0)
  {
    linked = get_game_resource_by_id(linked_res_id);
    setLinkedResource(linked);
  }
  // initFromParams took its own references to the scene and the tree.
  if (scene)
    release_game_resource(scene);
  if (treeHandle)
    release_game_resource(treeHandle);
  if (linked)
    release_game_resource(linked);
  if (acHandle)
    release_game_resource(acHandle);
}

// createInfo is rewritten before anything can fail, so clones copy these names even when loading
// returns false.
bool AnimCharacter2::loadFromBlk(const char *blk_name, const char *sub_blk_name, bool create_instance,
  DynamicRenderableSceneLodsResource *scene_res, GameResource *tree_res)
{
  string_allocator->free(createInfo.blkName);
  string_allocator->free(createInfo.subBlkName);
  createInfo.blkName = dup_name(blk_name);
  createInfo.subBlkName = dup_name(sub_blk_name);
  createInfo.createInstance = create_instance;
  setTreeRes(tree_res);

  DataBlock file, subFile;
  file.load(blk_name);
  const DataBlock *settings = nullptr;
  // With a sub blk name, the "scene" block comes only from the sub blk and the main blk's own
  // block is ignored.
  if (createInfo.subBlkName)
  {
    subFile.load(createInfo.subBlkName);
    settings = subFile.getBlockByName("scene");
  }
  else
    settings = file.getBlockByName("scene");
  if (!settings)
    return false;

  centerForLod = settings->getStr("centerForLod", "");
  const char *resName = settings->getStr("resource", "");
  // The scene comes from the first of three sources that yields one: the given scene and tree
  // (both are required), a named game resource, and then the "dat" file.
  sceneRes.release();

  if (scene_res && tree_res)
  {
    sceneRes = scene_res;
    copyTreeFrom(*(const GeomNodeTree *)tree_res);
  }
  else if (*resName)
  {
    GameResource *res = get_game_resource_by_name(resName);
    if (res)
    {
      unsigned cls = get_game_resource_class_id_by_name(resName);
      // A dynamic model resource needs a separate tree_resource and is fatal without one. A scene
      // with tree carries both parts. Any other class is fatal.
      if (cls == ANIMCHAR_DYN_MODEL_CLASS_ID)
      {
        const char *treeName = settings->getStr("tree_resource", "");
        GameResource *treeHandle = *treeName ? get_game_resource_by_name(treeName) : nullptr;
        if (!treeHandle)
          OST_FATAL("can't load tree from %s resource", treeName);
        sceneRes = (DynamicRenderableSceneLodsResource *)res;
        copyTreeFrom(*(const GeomNodeTree *)treeHandle);
        release_game_resource(treeHandle);
      }
      else if (cls == ANIMCHAR_SCENE_WITH_TREE_CLASS_ID)
      {
        DynamicSceneWithTreeResource *swt = (DynamicSceneWithTreeResource *)res;
        sceneRes = swt->scene.get();
        copyTreeFrom(swt->tree);
      }
      else
        OST_FATAL("resource %s has wrong class", resName);
      release_game_resource(res);
    }
  }

  // A resource name that failed to load, or none at all, falls through to "dat", whose path may be
  // relative to the blk's folder.
  if (!sceneRes)
  {
    const char *dat = settings->getStr("dat", "");
    if (!*dat)
      return false;
    DynamicSceneWithTreeResource *swt = get_scene_with_tree(with_folder(dat, blk_name).c_str());
    if (!swt)
      return false;
    copyTreeFrom(swt->tree);
    sceneRes = swt->scene.get();
  }

  if (create_instance && !createInstance())
    return false;
  // The defaults are 300, 400 and 100, the same values initFromModel uses; 300 squared is 90000.
  float noAnim = settings->getReal("no_anim_dist", 300.f);
  noAnimDistSq = noAnim * noAnim;
  noRenderDist = settings->getReal("no_render_dist", 400.f);
  bsphereRad = settings->getReal("bsphere_rad", 100.f);
  // The graph is always read from the main blk, even when the scene settings came from the sub
  // blk.
  return loadGraph(blk_name);
}

// No tree resource is kept, so restartFastPhys returns false for this character. The graph state
// is dropped, so the model is never blended.
bool AnimCharacter2::initFromModel(DynamicRenderableSceneLodsResource *scene_res, const GeomNodeTree *src_tree)
{
  sceneRes = scene_res;
  setTreeRes(nullptr);
  if (src_tree)
    copyTreeFrom(*src_tree);
  if (!createInstance())
    return false;
  noAnimDistSq = 90000.f;
  noRenderDist = 400.f;
  bsphereRad = 100.f;
  dropGraphState();
  return true;
}

// A clone shares the source's scene resource, graph, linked resource and tree resource, and gets
// its own state holder.
AnimCharacter2 *AnimCharacter2::makeClone(GeomNodeTree *shared_tree, bool create_instance, bool shared)
{
  AnimCharacter2 *c = new AnimCharacter2(scaledTree);
  c->sceneRes = sceneRes;
  c->graph = graph;
  // Only a given tree is borrowed, and with it the director; otherwise the clone owns copies.
  bool borrow = shared && shared_tree;
  // A borrowed tree is not deleted by the clone's destructor, and its director is neither
  // destroyed nor released by destroyDirector.
  if (borrow)
  {
    delete c->tree;
    c->tree = shared_tree;
    c->borrowedTree = true;
  }
  else
    c->tree->copyFrom(*tree);
  c->filter = filter;
  c->pdlId = pdlId;
  c->linkedRes = linkedRes;
  c->centerForLod = centerForLod;
  c->setTreeRes(treeRes);
  // Node scales are copied only onto an owned tree; a borrowed tree already has whatever its owner
  // applied. Render scales are per character, so they are always copied.
  if (!borrow)
  {
    if (nodeScales.data)
      assign_point3_array(c->nodeScales, nodeScales.count, nodeScales.data);
    c->applyNodeScales();
  }
  // A failed createInstance destroys the half-built clone and returns nullptr.
  if (renderScales.data)
    assign_point3_array(c->renderScales, renderScales.count, renderScales.data);

  if (create_instance && !c->createInstance())
  {
    c->destroy();
    return nullptr;
  }
  if (graph)
  {
    c->buildGraphState();
    // A borrowing clone uses the same director object. Any other clone gets its own copy, bound to
    // the clone's state holder.
    if (director && borrow)
      c->director = director;
    else if (director)
    {
      // Reports the extra director made from this pdl, matching the releasePdl the clone's
      // destroyDirector makes later.
      if (pdlId >= 0)
        GraphPdlMgrHooks::pdlDirectorCloned(pdlId);
      c->director = director->clone(c->animState);
    }
    // The graph is enabled on the clone whatever the source's setting was.
    c->graphEnabled = true;
    c->animState->reset();
    graph->resetNodes(*c->animState);
    if (c->director && !borrow)
      c->director->setOwner(c);
    c->resetStep();
  }
  c->noAnimDistSq = noAnimDistSq;
  c->noRenderDist = noRenderDist;
  c->bsphereRad = bsphereRad;
  c->createInfo = createInfo;
  return c;
}

IAnimCharacter2 *AnimCharacter2::clone(bool create_instance) { return makeClone(nullptr, create_instance, false); }

// With a null shared_tree this copies the tree and clones the director exactly as clone does.
IAnimCharacter2 *AnimCharacter2::cloneShared(GeomNodeTree *shared_tree, bool create_instance)
{
  return makeClone(shared_tree, create_instance, true);
}
} // namespace AnimV20
