// Dynamic scene instance: nodes, level choice, lighting, world box and bounding sphere.
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <scene/ost_dynamicScene.h>
#include <scene/ost_objectDrawHook.h>
#include <scene/ost_portalVis.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>

using namespace tmops;

namespace
{
// Built once on first use; returned for out-of-range nodes so callers always get a valid
// reference.
const TMatrix &identity_tm()
{
  static TMatrix tm = [] {
    TMatrix m;
    m.identity();
    return m;
  }();
  return tm;
}
// Returned by reference for out-of-range nodes.
const ObjectLighting zero_lighting{};

// The instance's handle in the portal visibility: its box is the instance's world box.
class InstancePortalObject final : public PortalVisDynamicObject
{
public:
  explicit InstancePortalObject(DynamicRenderableSceneInstance &inst) : inst(inst) {}
  bool getWorldBox(BBox3 &out) override
  {
    inst.getWorldBox(out);
    // An empty box is reported as false.
    return !out.isempty();
  }

private:
  DynamicRenderableSceneInstance &inst;
};
} // namespace

DynamicRenderableSceneInstance::DynamicRenderableSceneInstance(DynamicRenderableSceneLodsResource *res) :
  lodsRes(res)
{
  // Starts on the first level's scene; chooseLod replaces it.
  if (res && !res->lods.empty())
    curLodRes = res->lods[0].scene;
  lighting = ObjectLighting{};
  box.setEmpty();
  Node n;
  n.wtm.identity();
  n.lighting = ObjectLighting{};
  // One node per name in the resource's name map, each starting with an identity transform; with
  // no name map there are no nodes.
  nodes.assign(res && res->nameMap ? size_t(res->nameMap->nodeCount()) : 0, n);
  // Per-node lighting is computed only when the shaders declare this global.
  hasLightingFlag = find_global_shader_var(find_shader_var_id("light_sphharm_00")) >= 0;
  if (get_portal_visibility())
  {
    // Registered only while portal visibility exists; the object refers to this instance, which is
    // why the destructor unregisters it.
    InstancePortalObject *p = new InstancePortalObject(*this);
    register_portvis_object(p);
    portalRef = p;
  }
}

DynamicRenderableSceneInstance::~DynamicRenderableSceneInstance()
{
  // portalRef is deleted even when the cast fails; only an object of the portal type is
  // unregistered first.
  if (PortalVisDynamicObject *p = dynamic_cast<PortalVisDynamicObject *>(portalRef))
    unregister_portvis_object(p);
  delete portalRef;
}

int DynamicRenderableSceneInstance::classify(const BSphere3 &sphere, const BBox3 &box)
{
  // Without a hook the result is 0.
  return drawHook ? drawHook->classify(sphere, box) : 0;
}
void DynamicRenderableSceneInstance::beginDraw(int level, bool trans)
{
  if (drawHook)
    drawHook->beginDraw(level, trans);
}
void DynamicRenderableSceneInstance::endDraw(int level, bool trans)
{
  if (drawHook)
    drawHook->endDraw(level, trans);
}
void DynamicRenderableSceneInstance::releaseDrawHook()
{
  if (drawHook)
    drawHook->release();
  drawHook = nullptr;
}

const TMatrix &DynamicRenderableSceneInstance::getNodeWtm(int node)
{
  // The unsigned cast puts negative indices out of range as well, since -1 becomes the largest
  // value. Out-of-range nodes read as identity, opacity 1, hidden and zero lighting.
  return unsigned(node) < nodes.size() ? nodes[size_t(node)].wtm : identity_tm();
}
float DynamicRenderableSceneInstance::getNodeOpacity(int node)
{
  return unsigned(node) < nodes.size() ? nodes[size_t(node)].opacity : 1.f;
}
bool DynamicRenderableSceneInstance::isNodeHidden(int node)
{
  return unsigned(node) < nodes.size() ? nodes[size_t(node)].hidden : true;
}
const ObjectLighting &DynamicRenderableSceneInstance::getNodeLighting(int node)
{
  return unsigned(node) < nodes.size() ? nodes[size_t(node)].lighting : zero_lighting;
}
float DynamicRenderableSceneInstance::getMorphWeight(int channel)
{
  // Missing morph channels weigh 0.
  return unsigned(channel) < morphWeights.size() ? morphWeights[size_t(channel)] : 0.f;
}

void DynamicRenderableSceneInstance::getWorldBox(BBox3 &out)
{
  // With autoBox off, the box set by the owner is returned as is.
  if (!autoBox)
  {
    out = box;
    return;
  }
  out.setEmpty();
  if (nodes.empty())
    return;
  // The resource's box is taken in the space of node 0.
  const BBox3 &b = lodsRes->bbox;
  if (b.isempty())
    return;
  for (int i = 0; i < 8; i++)
  {
    // Bits 0, 1 and 2 of i pick min or max on x, y and z; i = 5 (binary 101) is (max.x, min.y,
    // max.z). All eight corners are transformed, since a rotated box's extremes can come from any
    // of them.
    Point3 p(b.lim[i & 1].x, b.lim[(i >> 1) & 1].y, b.lim[(i >> 2) & 1].z);
    Point3 w = transform(nodes[0].wtm, p);
    for (int k = 0; k < 3; k++)
    {
      out.lim[0][k] = fminf(out.lim[0][k], w[k]);
      out.lim[1][k] = fmaxf(out.lim[1][k], w[k]);
    }
  }
}

void DynamicRenderableSceneInstance::getBoundingSphere(BSphere3 &out)
{
  // The loop treats a negative radius as no sphere yet, so the first rigid with a sphere starts
  // the result.
  out = BSphere3();
  if (!curLodRes)
    return;
  for (const DynamicRenderableSceneResource::Rigid &rg : curLodRes->rigids)
  {
    // Rigids with a negative radius have no sphere and are skipped.
    if (rg.sphRadius < 0)
      continue;
    Point3 c = transform(getNodeWtm(rg.nodeId), rg.sphCenter);
    float r = rg.sphRadius;
    if (out.r < 0)
    {
      out = BSphere3(c, r);
      continue;
    }
    float d = length(sub(c, out.c));
    // The new sphere lies inside the current one.
    if (out.r >= d + r)
      continue;
    // The current sphere lies inside the new one.
    if (r > out.r + d)
    {
      out = BSphere3(c, r);
      continue;
    }
    // Otherwise the result spans the line through both centres from the far side of the old sphere
    // to the far side of the new. Example: old (0,0,0) r 1, new (4,0,0) r 1 gives d 4, p1
    // (-1,0,0), p2 (5,0,0), centre (2,0,0), r2 9, and r 3.03 with the 1% margin.
    Point3 u = d > 0 ? mul(sub(c, out.c), 1.f / d) : Point3(0, 0, 0);
    Point3 p1 = sub(out.c, mul(u, out.r)), p2 = add(c, mul(u, r));
    out.c = mul(add(p1, p2), 0.5f);
    out.r2 = length_sq(sub(p2, p1)) * 0.25f;
    out.r = sqrtf(out.r2) * 1.01f;
  }
}

void DynamicRenderableSceneInstance::setLighting(const ObjectLighting &rec)
{
  lighting = rec;
  // Every node is marked stale so updateNodeLighting recomputes it from the new record.
  for (Node &n : nodes)
    n.lightingValid = false;
}

void DynamicRenderableSceneInstance::updateNodeLighting()
{
  for (Node &n : nodes)
    if (!n.lightingValid)
    {
      // sh_rotate takes column vectors: the transpose of the row-vector 3x3 part.
      float m[3][3];
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
          m[r][c] = n.wtm.m[c][r];
      // Nodes already valid keep their lighting; in this code only setLighting marks them stale.
      sh_rotate(m, lighting, n.lighting);
      n.lightingValid = true;
    }
}

void DynamicRenderableSceneInstance::chooseLod()
{
  int count = lodsRes ? int(lodsRes->lods.size()) : 0;
  // A forced level inside the range wins over distance.
  if (forcedLod >= 0 && forcedLod < count)
  {
    curLod = forcedLod;
    curLodRes = lodsRes->lods[size_t(curLod)].scene;
    return;
  }
  if (unsigned(lodCenterNode) >= nodes.size())
  {
    // Without a centre node no level is chosen.
    curLod = -1;
    return;
  }
  // Distance from the view position to the translation row of the centre node.
  float d = length(sub(current_view.pos, axis(nodes[size_t(lodCenterNode)].wtm, 3)));
  curLod = -1;
  // The first level whose range reaches d is taken, so ranges are meant to grow with the index;
  // beyond the last range curLod is -1 and no scene is chosen. Example: ranges 10 and 50 with d 30
  // pick level 1.
  for (int i = 0; i < count; i++)
    if (lodsRes->lods[size_t(i)].range >= d)
    {
      curLod = i;
      break;
    }
  curLodRes = curLod >= 0 ? lodsRes->lods[size_t(curLod)].scene.get() : nullptr;
}

void DynamicRenderableSceneInstance::prepare()
{
  // The level is chosen before lighting, and lighting runs only when the global was found at
  // construction.
  chooseLod();
  if (hasLightingFlag)
    updateNodeLighting();
}

