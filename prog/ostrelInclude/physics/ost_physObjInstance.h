#pragma once
#include <physics/ost_physSysInstance.h>
#include <scene/ost_objectLighting.h>
#include <3d/ost_geomNodeTree.h>

// The live form of a "PhysObj" resource: the bodies of its description and render instances of
// its models whose nodes follow the bodies' named frames, with an optional node tree that
// follows them too.

struct PhysObjDesc;
class DynamicRenderableSceneInstance;

class PhysObjInstance
{
public:
  struct Part
  {
    DynamicRenderableSceneInstance *instance = nullptr; // owned
    int nodeCount = 0; // of the model's node-name table
    TMatrix **frameOfNode = nullptr; // per node: the frame that drives it, or null
    GeomNodeTree::Node **treeNodeOfNode = nullptr; // per node: the tree node of that name, or null
    int *treeIndexOfNode = nullptr; // per node: that tree node's index, or -1
  };

  const PhysObjDesc *resource; // not counted
  Tab<Part *> parts; // one per model of the resource, in resource order
  PhysBodySet *bodySet = nullptr;
  GeomNodeTree *nodeTree = nullptr; // own copy

  explicit PhysObjInstance(const PhysObjDesc *res);
  ~PhysObjInstance() { destroy(); }
  PhysObjInstance(const PhysObjInstance &) = delete;
  PhysObjInstance &operator=(const PhysObjInstance &) = delete;

  void destroy();
  void setLighting(const ObjectLighting &lighting);
  // Nodes from the bodies (one body with one part: the whole model by the root matrix), then the
  // level of detail.
  void update();
  void render(float opacity);
  void renderTrans(float opacity);
};

// Null for a null resource or without a physics world; tm (when given) places the bodies.
PhysObjInstance *createPhysObjInstance(const PhysObjDesc *res, const TMatrix *tm);
