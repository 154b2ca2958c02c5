// The visibility checker: set-up with the occlusion-box drawing, taking a view, and the
// per-object test by distance or screen size, frustum and occluders.
#include "visibilityInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <scene/ost_occluders.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>
#include <string.h>

using namespace tmops;

// Global checker read by set_visibility_from_camera and is_scene_object_visible; while it is null
// every object counts as visible and setting the view does nothing.
VisibilityChecker *visibility_checker = nullptr;

// The unit cube and its twelve triangles.
static const float BOX_VERTICES[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1},
  {1, 0, 1}};
// Six faces of two triangles each, indexing the eight corners above; numVertices 8 and numPrims 12
// in init_scene_visibility must match these tables.
static const uint16_t BOX_INDICES[36] = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 0, 4, 0, 7, 4, 0, 3, 7, 3, 6, 7, 3, 2, 6, 2, 5,
  6, 2, 1, 5, 4, 6, 5, 4, 7, 6};

// Reports the driver's last error text and stops; it is declared noreturn, so a caller gets no
// further after a failed create, lock or unlock.
void visibility_driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

// Matrices start as identity and the eye at the origin, so the checker holds defined values before
// the first set().
VisibilityChecker::VisibilityChecker() : pending(container_allocator)
{
  occlusionViewTm.identity();
  viewItm.identity();
  viewPos = Point3(0, 0, 0);
}

// Creates the unit-cube vertex and index buffers and fills each by lock, copy, unlock; every
// failed step ends in visibility_driver_fatal, so on return both buffers in boxElem hold the cube.
static void make_box_buffers(VisibilityChecker &vc)
{
  VertexBufferObj *vb = create_vb(0, sizeof(BOX_VERTICES), 0);
  if (!vb)
    visibility_driver_fatal();
  vc.boxElem.vb = vb;
  void *p = nullptr;
  if (!vb->lock(0, 0, &p, 0) || !p)
    visibility_driver_fatal();
  memcpy(p, BOX_VERTICES, sizeof(BOX_VERTICES));
  if (!vb->unlock())
    visibility_driver_fatal();

  IndexBufferObj *ib = create_ib(sizeof(BOX_INDICES), 0);
  if (!ib)
    visibility_driver_fatal();
  vc.boxElem.ib = ib;
  uint16_t *idx = nullptr;
  if (!ib->lock(0, 0, &idx, 0) || !idx)
    visibility_driver_fatal();
  memcpy(idx, BOX_INDICES, sizeof(BOX_INDICES));
  if (!ib->unlock())
    visibility_driver_fatal();
}

// Returns the checker to neutral values (close() first releases any earlier material, element and
// buffers, so calling again is allowed), reads the hardwareOcclusion block, then builds the
// occlusion_box material, element, vertex declaration, cube buffers and the four matrix shader
// variables.
VisibilityChecker *init_scene_visibility(VisibilityChecker *vc, const DataBlock *game_params)
{
  vc->close();
  vc->occlusionViewTm.identity();
  vc->useOccluders = false;
  vc->minScreenRatio = vc->screenCullLimit = 0;
  vc->rangeScale = 1;
  vc->viewItm.identity();
  vc->viewPos = Point3(0, 0, 0);
  vc->zNear = 0;
  vc->frustum = Frustum();
  vc->hasPerspective = false;
  vc->screenSizeK2 = 0;

  // A null params pointer or a missing block gives the defaults: hardware occlusion off, delta 0,
  // scene true.
  const DataBlock *b = game_params ? game_params->getBlockByName("hardwareOcclusion") : nullptr;
  vc->hwOcclusionEnabled = b ? b->getBool("enabled", false) : false;
  vc->delta = b ? b->getReal("delta", 0.f) : 0.f;
  vc->hwOcclusionScene = b ? b->getBool("scene", true) : true;

  ShaderMaterialDesc *desc = new ShaderMaterialDesc;
  // desc is referenced only around new_shader_material and released right after it.
  desc->addRef();
  ShaderMaterialDesc::setString(desc->className, "occlusion_box");
  ShaderMaterial *mat = new_shader_material(desc);
  desc->delRef();
  // Without the material the function returns early, with no element, buffers or matrix variable
  // ids.
  if (!mat)
    return vc;
  mat->addRef();
  vc->occlusionMat = mat;

  // One channel triple; if the material does not accept it, startup stops.
  static const int CHANNELS[1][3] = {{0x20000, 0, 0}};
  if (!mat->checkChannels(CHANNELS, 1))
    OST_FATAL("invalid channels for occlusion_box");
  ShaderElement *elem = mat->makeElement();
  if (elem)
    elem->addRef();
  vc->boxElem.elem = elem;
  const ShaderChannelTriple ch = {CHANNELS[0][0], CHANNELS[0][1], CHANNELS[0][2]};
  vc->boxElem.vdecl = get_vdecl_for_channels(1, &ch);
  vc->boxElem.stride = get_vdecl_stride(vc->boxElem.vdecl);

  make_box_buffers(*vc);
  vc->boxElem.startVertex = 0;
  vc->boxElem.numVertices = 8;
  vc->boxElem.startIndex = 0;
  vc->boxElem.numPrims = 12;

  // Looks up box_matrix_line0 to box_matrix_line3; a missing one is fatal, so later code can use
  // the ids without checking.
  for (int i = 0; i < 4; i++)
  {
    char name[32];
    snprintf(name, sizeof(name), "box_matrix_line%d", i);
    vc->boxMatrixVars[i] = find_shader_var_id(name);
    if (vc->boxMatrixVars[i] < 0)
      OST_FATAL("Shader variable '%s' not found.", name);
  }
  return vc;
}

// Drops the material and element references, destroys both buffers, then clears boxElem and
// pending; a second call finds null members and only clears again.
void VisibilityChecker::close()
{
  if (occlusionMat)
    occlusionMat->delRef();
  occlusionMat = nullptr;
  if (boxElem.elem)
    boxElem.elem->delRef();
  if (boxElem.vb)
    boxElem.vb->destroy();
  if (boxElem.ib)
    boxElem.ib->destroy();
  boxElem = {};
  pending.clear();
}

// A zero-length input gives the zero vector instead of dividing by zero.
static Point3 normalize_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0 ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

// A plain perspective matrix gives wk, hk and zNear; anything else none.
static bool perspective_of_matrix(const TMatrix4 &p, float &wk, float &hk, float &zn)
{
  // Accepts only the layout of a plain perspective matrix: [2][3] equal to 1, [3][3] zero, and
  // every other term zero except [0][0], [1][1], [2][2] and [3][2]. Example: m22=1.001 and
  // m32=-0.1001 give zn 0.1.
  const float(*m)[4] = p.m;
  if (m[0][1] != 0 || m[0][2] != 0 || m[0][3] != 0 || m[1][0] != 0 || m[1][2] != 0 || m[1][3] != 0 || m[2][0] != 0 ||
      m[2][1] != 0 || m[3][0] != 0 || m[3][1] != 0 || m[3][3] != 0 || m[2][3] != 1)
    return false;
  wk = m[0][0];
  hk = m[1][1];
  zn = -m[3][2] / m[2][2];
  return true;
}

// Exact float comparison, so any change of the view since occlusionViewTm was captured counts as
// different.
static bool same_matrix(const TMatrix4 &a, const TMatrix4 &b)
{
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (a.m[i][j] != b.m[i][j])
        return false;
  return true;
}

// Rebuilds the per-view state from the driver's current matrices: inverse view, eye position,
// frustum, perspective factors, screen-size threshold and occluder use. It must run after the view
// and projection are set and before isVisible.
void VisibilityChecker::set()
{
  TMatrix4 ident;
  ident.identity();
  settm(TM_WORLD, ident);

  TMatrix4 view, proj;
  if (!gettm(TM_VIEW, &view))
    view.identity();
  // Re-orthonormalises the view basis by cross products (r2 from r0 and r1, then r1, then r0),
  // removing scale and skew before the inverse is built.
  Point3 r0(view.m[0][0], view.m[0][1], view.m[0][2]);
  Point3 r1(view.m[1][0], view.m[1][1], view.m[1][2]);
  Point3 t(view.m[3][0], view.m[3][1], view.m[3][2]);
  Point3 r2 = normalize_or_zero(cross(r0, r1));
  r1 = normalize_or_zero(cross(r2, r0));
  r0 = normalize_or_zero(cross(r1, r2));
  const Point3 rows[3] = {r0, r1, r2};
  // For an orthonormal basis the inverse rotation is the transpose, and the inverse translation is
  // minus t dotted with each basis row.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      viewItm.m[i][j] = rows[j][i];
  set_axis(viewItm, 3, Point3(-dot(t, r0), -dot(t, r1), -dot(t, r2)));
  viewPos = current_view.pos;

  if (!gettm(TM_PROJ, &proj))
    proj.identity();
  TMatrix4 vp;
  // view times proj in row-vector order; with world at identity, the frustum planes come out in
  // world space.
  matrix44_mul(view, proj, vp);
  frustum.construct(vp);

  float wk, hk, zn, zf;
  bool avail = drv_get_perspective(wk, hk, zn, zf);
  if (!avail)
  {
    set_last_error("No perspective data available");
    // When the driver has no perspective data, the projection matrix itself is parsed; the far
    // value is not needed.
    avail = perspective_of_matrix(proj, wk, hk, zn);
  }
  hasPerspective = avail;
  // Without perspective factors the occluders are switched off, while zNear and screenSizeK2 keep
  // their earlier values.
  if (!avail)
  {
    useOccluders = false;
    return;
  }
  zNear = zn;
  // screenSizeK2 = (minScreenRatio/hk/rangeScale)^2; e.g. ratio 0.01, hk 1 and scale 1 give 1e-4,
  // so a sphere passes once r/d reaches 0.01.
  float k = minScreenRatio / hk / rangeScale;
  screenSizeK2 = k * k;
  // Occluders apply only when an occluder set exists and the driver's view equals the matrix
  // captured by set_visibility_from_camera; the set gets the eye position and the larger of wk and
  // hk.
  useOccluders = occluder_set && same_matrix(occlusionViewTm, view);
  if (useOccluders)
    occluder_set->prepareForView(axis(viewItm, 3), frustum, wk > hk ? wk : hk);
}

// Copies the camera's view matrix into occlusionViewTm with its fourth column forced to (0,0,0,1),
// then calls set(); occluders are used only if this copy matches the driver's view exactly.
void set_visibility_from_camera()
{
  if (!visibility_checker)
    return;
  if (occluder_set)
  {
    TMatrix4 &o = visibility_checker->occlusionViewTm;
    for (int r = 0; r < 4; r++)
    {
      for (int c = 0; c < 3; c++)
        o.m[r][c] = current_view.viewTm.m[r][c];
      o.m[r][3] = r == 3 ? 1.f : 0.f;
    }
  }
  visibility_checker->set();
}

// Passes at once when the eye is inside the sphere (r2 >= d2) or the sphere is large enough on
// screen (r2 >= screenSizeK2*d2); otherwise a second test against screenCullLimit squared decides.
bool VisibilityChecker::passesScreenSize(const Point3 &c, float r2) const
{
  float d2 = length_sq(sub(c, viewPos));
  if (r2 >= d2 || r2 >= screenSizeK2 * d2)
    return true;
  float d = sqrtf(d2);
  return !(1.f - (2.f * d - 1.f) / (d2 - r2) > screenCullLimit * screenCullLimit);
}

// Returns 0 when culled, else Frustum::INSIDE or INTERSECT. last_plane records the cause: 4 for
// the range or screen-size test, the value from visibility_rejecting_plane for the frustum, 0 for
// the occluders. A positive range selects the distance test instead of the screen-size one.
int VisibilityChecker::isVisible(const BSphere3 &s, const BBox3 &box, int *last_plane, float range) const
{
  if (range > 0 ? beyondRange(s, range) : !passesScreenSize(s.c, s.r2))
  {
    *last_plane = 4;
    return 0;
  }
  bool inside;
  // The mask of rejecting planes and the old last_plane decide which plane is stored.
  if (unsigned out = frustumOutPlanes(s, box, inside))
  {
    *last_plane = visibility_rejecting_plane(out, *last_plane);
    return 0;
  }
  if (useOccluders && is_box_occluded(box))
  {
    *last_plane = 0;
    return 0;
  }
  return inside ? Frustum::INSIDE : Frustum::INTERSECT;
}

bool is_scene_object_visible(int *last_plane, const BSphere3 &sphere, const BBox3 &box, float range,
  OcclusionObject *occ)
{
  VisibilityChecker *vc = visibility_checker;
  if (!vc)
    return true;
  if (vc->isVisible(sphere, box, last_plane, range))
    return vc->hwOcclusionEnabled && occ ? occ->checkVisible(box) : true;
  if (occ && occ->checker && occ->checker->hwOcclusionEnabled)
    occ->reset();
  return false;
}
