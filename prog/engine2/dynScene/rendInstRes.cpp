// Render-instance kinds: loading, level meshes, the opaque and transparent draw of one placement.
#include <debug/ost_fatal.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <scene/ost_rendInstRes.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>

using namespace tmops;

namespace
{
// Because this never returns, callers can use data after it without a further check.
[[noreturn]] void bad_data(const char *what) { OST_FATAL("bad render instance: %s", what); }

void set4(int id, float x, float y, float z, float w)
{
  if (id >= 0 && set_global_shader_color4(id, x, y, z, w))
    mark_shader_globals_changed();
}

// Local axis variables from the rows of tm's inverse 3x3 part, each normalised; all three or none
// when all_or_none.
void set_local_axes(const TMatrix &tm, bool all_or_none)
{
  const int *ids = object_lighting_vars.localWorld;
  // With all_or_none set, nothing is written unless all three axis variables exist; otherwise set4
  // skips missing ones singly.
  if (all_or_none && (ids[0] < 0 || ids[1] < 0 || ids[2] < 0))
    return;
  TMatrix inv;
  // A matrix without an inverse yields zero axes rather than garbage values.
  if (!inverse33(tm, inv))
    memset(&inv, 0, sizeof(inv));
  for (int i = 0; i < 3; i++)
  {
    Point3 a = axis(inv, i);
    float len = length(a);
    // Each axis is scaled to unit length, e.g. an axis of length 2 is halved; a zero axis stays
    // zero.
    a = len > 0 ? mul(a, 1.f / len) : Point3(0, 0, 0);
    set4(ids[i], a.x, a.y, a.z, 0.f);
  }
}

ShaderMesh &level_mesh(RenderableInstanceResource *level)
{
  // A missing level or mesh stops the program instead of drawing nothing.
  ShaderMesh *m = level && level->mesh ? level->mesh->getMesh() : nullptr;
  if (!m)
    OST_FATAL("RenderableInstanceResource:render - mesh is NULL! (object build not called?)");
  return *m;
}

// Transparency, lighting, world matrix, local axes and view position are all set before either
// element list is drawn.
void begin_placement(const ObjectLighting *lighting, const TMatrix &tm, float transp, bool all_axes)
{
  if (set_global_shader_real(object_lighting_vars.globalTranspR, transp))
    mark_shader_globals_changed();
  if (lighting)
    set_world_object_lighting_each(*lighting);
  set_shader_world_tm(tm);
  set_local_axes(tm, all_axes);
  set4(object_lighting_vars.worldViewPos, current_view.pos.x, current_view.pos.y, current_view.pos.z, 1.f);
}
} // namespace

InstShaderMeshResource *InstShaderMeshResource::load(IGenLoad &cb, ShaderMatVdata *mv, int size)
{
  if (size == -1)
    size = cb.readInt();
  if (size <= 0)
    bad_data("mesh size");
  RefPtr<ShaderMeshResource> res = ShaderMeshResource::load(size, cb, mv);
  InstShaderMeshResource *r = new InstShaderMeshResource;
  r->dataSize = size;
  r->res = res;
  return r;
}

InstShaderMeshResource *InstShaderMeshResource::clone()
{
  InstShaderMeshResource *c = new InstShaderMeshResource;
  c->dataSize = dataSize;
  if (res)
    c->res = res->clone();
  return c;
}

RenderableInstanceResource *RenderableInstanceResource::load(IGenLoad &cb, ShaderMatVdata *mv)
{
  int size = cb.readInt();
  // Twenty extra bytes follow the size and are read before it is checked, then stored unchanged.
  std::array<int32_t, 5> extra;
  cb.read(extra.data(), 20);
  if (size <= 0)
    bad_data("mesh size");
  RefPtr<InstShaderMeshResource> mesh = InstShaderMeshResource::load(cb, mv, size);
  RenderableInstanceResource *r = new RenderableInstanceResource;
  r->extra = extra;
  r->mesh = mesh;
  return r;
}

void RenderableInstanceResource::render(const ObjectLighting *lighting, const TMatrix &tm,
  RenderableInstanceResource *level)
{
  ShaderMesh &m = level_mesh(level);
  // The opaque draw needs all three axis variables; the transparent draw sets whichever exist.
  begin_placement(lighting, tm, 1.f, true);
  ShaderMesh::renderElems(m.elems, m.numElems);
}

void RenderableInstanceResource::renderTrans(const ObjectLighting *lighting, const TMatrix &tm,
  RenderableInstanceResource *level, float opacity)
{
  ShaderMesh &m = level_mesh(level);
  begin_placement(lighting, tm, opacity, false);
  // A faded placement also draws its opaque elements here, under the reduced transparency.
  if (opacity < 1)
    ShaderMesh::renderElems(m.elems, m.numElems);
  ShaderMesh::renderElems(m.transElems, m.numTransElems);
}

RenderableInstanceLodsResource *RenderableInstanceLodsResource::load(IGenLoad &cb, int flags)
{
  init_object_lighting_vars();
  int size = cb.readInt();
  if (size < 8 || size > (1 << 30))
    bad_data("data size");
  int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), mvSize = cb.readInt();
  RefPtr<RenderableInstanceLodsResource> r = new RenderableInstanceLodsResource;
  r->dataSize = size;
  r->matVdata = ShaderMatVdata::create(tex, mats, vdata, mvSize);
  ShaderMatVdata::loadTextureNames(cb, *r->matVdata, (flags & 2) != 0);
  r->matVdata->loadMatVdata(cb, nullptr);
  // The callback resizes the data buffer to each size requested and hands back its storage to read
  // into.
  read_growing(cb, size, [&](int64_t n) {
    r->data.resize(size_t(n));
    return r->data.data();
  });
  int32_t ofs, count;
  memcpy(&ofs, r->data.data(), 4);
  memcpy(&count, r->data.data() + 4, 4);
  // The lod table must fit inside the data, e.g. 40 bytes with ofs = 8 allow at most 4 lods of 8
  // bytes.
  if (ofs < 0 || count < 0 || size_t(ofs) > r->data.size() || uint64_t(count) > (r->data.size() - size_t(ofs)) / 8)
    bad_data("lod offsets");
  r->lods.resize(size_t(count));
  for (int i = 0; i < count; i++)
  {
    // Each lod entry keeps its range at byte 4; the levels themselves follow one after another in
    // the stream.
    memcpy(&r->lods[size_t(i)].range, r->data.data() + ofs + 8 * i + 4, 4);
    r->lods[size_t(i)].scene = RenderableInstanceResource::load(cb, r->matVdata.get());
  }
  RenderableInstanceLodsResource *out = r.get();
  out->addRef();
  r = nullptr;
  out->ref_count = 0;
  return out;
}

RenderableInstanceLodsResource::~RenderableInstanceLodsResource()
{
  // Lods are released before the material data they were loaded with.
  lods.clear();
  matVdata = nullptr;
}

bool RenderableInstanceLodsResource::replaceTexture(TextureId from, TextureId to)
{
  bool changed = false;
  // Lods without a level or mesh are skipped, and every remaining mesh is still visited after a
  // change.
  for (Lod &l : lods)
    if (l.scene && l.scene->mesh && l.scene->mesh->getMesh() &&
        l.scene->mesh->getMesh()->replaceTexture(from, to))
      changed = true;
  return changed;
}
