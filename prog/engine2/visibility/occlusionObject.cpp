// Hardware occlusion of scene objects: the ring of three queries per object, the answer from
// the results that are ready, and the box queries of the objects that asked for one.
#include "visibilityInternal.h"
#include <3d/ost_drv3d.h>
#include <d3d9/ost_d3d9.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderVars.h>

using namespace tmops;

// Null when there is no checker or hardware occlusion is off, so callers must accept a missing
// object.
OcclusionObject *create_occlusion_object(const BBox3 &box)
{
  if (!visibility_checker || !visibility_checker->hwOcclusionEnabled)
    return nullptr;
  return new OcclusionObject(visibility_checker, box);
}

OcclusionObject::~OcclusionObject() { releaseQueries(); }

void OcclusionObject::delRef()
{
  // Only the last reference removes the object from the checker's pending list, every occurrence
  // of it, before deleting it. The scan runs backward so that erasing does not skip entries.
  if (--refCount > 0)
    return;
  if (checker)
  {
    Tab<OcclusionObject *> &p = checker->pending;
    for (int i = p.size() - 1; i >= 0; i--)
      if (p[i] == this)
        p.erase(i, 1);
  }
  delete this;
}

void OcclusionObject::releaseQueries()
{
  for (IDirect3DQuery9 *&q : queries)
    if (q)
    {
      q->Release();
      q = nullptr;
    }
  // The indices reset too, so the ring reads as empty once its queries are gone.
  readIndex = writeIndex = 0;
}

void OcclusionObject::reset()
{
  lastVisible = false;
  // anyVisible starts true so the object counts as visible until results arrive.
  anyVisible = true;
  readIndex = writeIndex = 0;
  state = 0;
}

bool OcclusionObject::checkVisible(const BBox3 &b)
{
  box = b;
  const VisibilityChecker &vc = *checker;
  float zn = vc.zNear;
  const Point3 &p = vc.viewPos;
  // A camera within the box grown by zNear makes the object visible with no query issued.
  if (p.x >= b.lim[0].x - zn && p.x <= b.lim[1].x + zn && p.y >= b.lim[0].y - zn && p.y <= b.lim[1].y + zn &&
      p.z >= b.lim[0].z - zn && p.z <= b.lim[1].z + zn)
  {
    state = 0;
    return true;
  }

  // Results are read in issue order, and reading stops at the first one not ready. readIndex and
  // writeIndex only grow, and index % 3 is the slot.
  while (readIndex != writeIndex)
  {
    int slot = readIndex % 3;
    DWORD pixels = 0;
    if (IDirect3DQuery9 *q = queries[slot])
    {
      // A slot with no query object keeps pixels at 0 and reads as not visible. Kind 1 results,
      // from beginQuery, go to lastVisible, and kind 0 results, from render_occlusion_boxes, go to
      // anyVisible.
      HRESULT hr = q->GetData(&pixels, sizeof(pixels), 0);
      if (hr != S_OK || int(pixels) < 0)
        break;
    }
    (kinds[slot] == 1 ? lastVisible : anyVisible) = pixels != 0;
    readIndex++;
  }
  anyVisible |= lastVisible;

  // Three queries are outstanding when the indices differ but share a slot, for example writeIndex
  // 5 and readIndex 2.
  bool ring_full = writeIndex != readIndex && writeIndex % 3 == readIndex % 3;
  if (!ring_full)
    state = 1;
  if (lastVisible)
    return true;
  bool visible = false;
  if (anyVisible)
  {
    visible = true;
    // state counts the queries still to issue this frame. It is 0 when at most one slot is free,
    // for example writeIndex 4 and readIndex 2.
    state = (writeIndex + 1) % 3 == readIndex % 3 ? 0 : 2;
  }
  // A non-zero state queues the object for a box query in render_occlusion_boxes.
  if (state)
    checker->pending.push_back(this);
  return visible;
}

// Queued instanced draws go first, so that a query counts only what lies between its ends.
static void flush_queued_draws()
{
  if (is_instancing_enabled())
    flush_instancing();
}

void OcclusionObject::beginKind(int kind)
{
  int slot = writeIndex % 3;
  IDirect3DDevice9 *d = get_d3d_device();
  // Queries are created per slot on first use. A failed creation leaves the slot empty, but the
  // kind is still recorded and endKind still advances writeIndex, keeping the ring in step.
  if (!queries[slot] && d && FAILED(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &queries[slot])))
    queries[slot] = nullptr;
  if (queries[slot])
    queries[slot]->Issue(D3DISSUE_BEGIN);
  kinds[slot] = uint8_t(kind);
}

void OcclusionObject::beginQuery()
{
  if (!state)
    return;
  flush_queued_draws();
  beginKind(1);
}

void OcclusionObject::endQuery()
{
  if (!state)
    return;
  flush_queued_draws();
  endKind();
}

void OcclusionObject::endKind()
{
  // Ends the query on the slot beginKind used, so calls must pair with no other begin between
  // them.
  if (IDirect3DQuery9 *q = queries[writeIndex % 3])
    q->Issue(D3DISSUE_END);
  writeIndex++;
  if (state > 0)
    state--;
}

void render_occlusion_boxes()
{
  VisibilityChecker *vc = visibility_checker;
  if (!vc || !vc->pending.size())
    return;
  TMatrix4 view, proj, vp;
  if (!gettm(TM_VIEW, &view))
    view.identity();
  if (!gettm(TM_PROJ, &proj))
    proj.identity();
  matrix44_mul(view, proj, vp);
  float d = vc->delta;
  for (OcclusionObject *o : vc->pending)
  {
    const BBox3 &b = o->box;
    TMatrix4 boxTm = {};
    for (int i = 0; i < 3; i++)
    {
      // boxTm maps 0..1 on each axis onto the box grown by delta on every side: x from 2 to 5 with
      // delta 0.1 gives scale 3.2 and offset 1.9.
      boxTm.m[i][i] = b.lim[1][i] - b.lim[0][i] + 2 * d;
      boxTm.m[3][i] = b.lim[0][i] - d;
    }
    boxTm.m[3][3] = 1;
    TMatrix4 m;
    matrix44_mul(boxTm, vp, m);
    // The four columns of box × view × projection go to the shader as four colour vectors.
    for (int c = 0; c < 4; c++)
      set_global_shader_color4(vc->boxMatrixVars[c], m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]);
    // Kind 0 marks a box query, whose result feeds anyVisible.
    o->beginKind(0);
    reset_shader_state_cache();
    if (vc->boxElem.elem)
      draw_prepared_elem(vc->boxElem);
    restore_fixed_pipeline_states();
    o->endKind();
  }
  // Every pending entry gets one box query per call, and the list is emptied afterwards.
  vc->pending.clear();
}
