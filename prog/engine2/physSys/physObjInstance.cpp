// Physics-object instances: render models whose nodes follow the bodies of a description.
#include <physics/ost_physObjInstance.h>
#include <phys/ost_physResource.h>
#include <gameRes/ost_gameResFactories.h>
#include <scene/ost_dynamicScene.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>

static DynamicRenderableSceneLodsResource *model_of(ZObject *o)
{
  // Returns null for anything but a LOD model, so the constructor skips such objects.
  return o && o->isSubOf(DynamicRenderableSceneLodsResource::CLASS_ID) ? static_cast<DynamicRenderableSceneLodsResource *>(o)
                                                                       : nullptr;
}

PhysObjInstance::PhysObjInstance(const PhysObjDesc *res) : resource(res), parts(container_allocator)
{
  // Without a physics resource or world there is no body set, and parts are built with no node
  // mapping.
  if (res->physRes && currentPhysWorld)
    bodySet = new_obj<PhysBodySet>(res->physRes, currentPhysWorld);
  if (GeomNodeTree *tree = (GeomNodeTree *)res->extraRes)
  {
    nodeTree = new GeomNodeTree(*tree);
    nodeTree->calcWtm(); // written nodes then stay, only the nodes after them are recomputed
  }

  for (ZObject *o : res->objs)
  {
    DynamicRenderableSceneLodsResource *model = model_of(o);
    if (!model)
      continue;
    Part *p = new_obj<Part>();
    parts.push_back(p, 4);
    p->instance = new DynamicRenderableSceneInstance(model);
    if (!bodySet)
      continue;
    const DynSceneResNameMapResource::NameIdMap *names = model->nameMap ? &model->nameMap->nodeNames : nullptr;
    int count = model->nameMap ? model->nameMap->nodeCount() : 0;
    p->nodeCount = count;
    if (count > 0)
    {
      // Three tables are indexed by the model's node id: the body frame matrix that drives the
      // node, the matching node-tree node, and that node's index; null and -1 mean the node is not
      // driven.
      p->frameOfNode = (TMatrix **)container_allocator->alloc(mem_array_size(size_t(count), sizeof(TMatrix *)));
      p->treeNodeOfNode =
        (GeomNodeTree::Node **)container_allocator->alloc(mem_array_size(size_t(count), sizeof(GeomNodeTree::Node *)));
      p->treeIndexOfNode = (int *)container_allocator->alloc(mem_array_size(size_t(count), sizeof(int)));
      for (int i = 0; i < count; i++)
      {
        p->frameOfNode[i] = nullptr;
        p->treeNodeOfNode[i] = nullptr;
        p->treeIndexOfNode[i] = -1;
      }
    }
    int instNodes = int(p->instance->nodes.size());
    bool haveRef = false;
    // Name k pairs with id k over the shorter of the two lists, and ids outside the node count are
    // skipped.
    for (size_t k = 0; names && k < names->names.size() && k < names->ids.size(); k++)
    {
      const char *name = names->names[k];
      int index = names->ids[k];
      if (index < 0 || index >= count)
        continue;
      p->frameOfNode[index] = bodySet->findFrameTm(name);
      // The first driven node, in name-map order, that the instance actually has becomes the LOD
      // center. With none, node 0 is used, or -1 for an instance without nodes.
      if (p->frameOfNode[index] && !haveRef && index < instNodes)
      {
        p->instance->lodCenterNode = index;
        haveRef = true;
      }
      if (nodeTree)
      {
        p->treeNodeOfNode[index] = nodeTree->findNode(name);
        p->treeIndexOfNode[index] = p->treeNodeOfNode[index] ? nodeTree->getNodeIndex(p->treeNodeOfNode[index]) : -1;
      }
    }
    if (!haveRef)
      p->instance->lodCenterNode = instNodes > 0 ? 0 : -1;
  }
}

void PhysObjInstance::destroy()
{
  for (Part *p : parts)
  {
    delete p->instance;
    mem_free(p->frameOfNode);
    mem_free(p->treeNodeOfNode);
    mem_free(p->treeIndexOfNode);
    del_obj(p);
  }
  parts.clearAndShrink();
  del_obj(bodySet);
  bodySet = nullptr;
  delete nodeTree;
  nodeTree = nullptr;
}

PhysObjInstance *createPhysObjInstance(const PhysObjDesc *res, const TMatrix *tm)
{
  // Returns null without a resource or a world, and the start matrix applies only when a body set
  // exists.
  if (!res || !currentPhysWorld)
    return nullptr;
  PhysObjInstance *inst = new_obj<PhysObjInstance>(res);
  if (tm && inst->bodySet)
    inst->bodySet->setTm(*tm);
  return inst;
}

void PhysObjInstance::setLighting(const ObjectLighting &lighting)
{
  for (Part *p : parts)
    p->instance->setLighting(lighting);
}

static void write_node(DynamicRenderableSceneInstance *inst, int i, const TMatrix &m)
{
  // Indices outside the instance's nodes are ignored, and each write marks the node's lighting as
  // not valid.
  if (i < 0 || size_t(i) >= inst->nodes.size())
    return;
  inst->nodes[size_t(i)].wtm = m;
  inst->nodes[size_t(i)].lightingValid = false;
}

static void finish_part(PhysObjInstance::Part *p) { p->instance->chooseLod(); }

void PhysObjInstance::update()
{
  // Fast path for one model on one body. The body's 4x3 rows are copied into a TMatrix and
  // combined with the inverse of the resource's body matrix, giving the root that the tree's node
  // 0 and instance node 0 take. A one-node model finishes here; others fall through for nodes from
  // 1 on.
  if (bodySet && parts.size() == 1 && bodySet->entryCount == 1)
  {
    Part *p = parts[0];
    TMatrix body;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++)
        body.m[r][c] = bodySet->body(0)->tm.m[r][c];
    TMatrix w;
    tmops::mul_tm(bodySet->desc->bodies[0]->invTm, body, w);
    if (nodeTree && nodeTree->nodeCount > 0)
    {
      nodeTree->nodes[0].tm = w;
      nodeTree->invalidateWtm();
      nodeTree->calcWtm();
    }
    write_node(p->instance, 0, w);
    if (p->nodeCount == 1)
    {
      finish_part(p);
      return;
    }
  }
  if (bodySet)
  {
    bodySet->updateFrameTms();
    for (Part *p : parts)
      for (int i = 1; i < p->nodeCount; i++)
      {
        // Driven nodes take their body frame and write it into the tree, lowering lastValidWtm so
        // calcWtm rebuilds what follows. Undriven nodes with a tree index copy the tree's world
        // matrix, which already reflects earlier writes in this loop.
        if (TMatrix *f = p->frameOfNode[i])
        {
          write_node(p->instance, i, *f);
          if (nodeTree && p->treeNodeOfNode[i])
          {
            p->treeNodeOfNode[i]->wtm = *f;
            int from = p->treeIndexOfNode[i] < -1 ? -1 : p->treeIndexOfNode[i];
            if (from < nodeTree->lastValidWtm)
              nodeTree->lastValidWtm = from;
            nodeTree->calcWtm();
          }
        }
        else if (nodeTree && p->treeIndexOfNode[i] >= 0 && p->treeIndexOfNode[i] < nodeTree->nodeCount)
          write_node(p->instance, i, nodeTree->nodes[p->treeIndexOfNode[i]].wtm);
      }
  }
  // LOD choice runs after every matrix has been written.
  for (Part *p : parts)
    finish_part(p);
}

void PhysObjInstance::render(float opacity)
{
  // Parts without a current LOD draw nothing.
  for (Part *p : parts)
    if (p->instance->curLodRes)
      p->instance->curLodRes->render(*p->instance, opacity);
}

void PhysObjInstance::renderTrans(float opacity)
{
  for (Part *p : parts)
    if (p->instance->curLodRes)
      p->instance->curLodRes->renderTrans(*p->instance, opacity);
}
