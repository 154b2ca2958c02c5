// Shader meshes: element lists, vertex-data binding and pass-by-pass drawing.
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMesh.h>
#include <string.h>

// When non-null, renderElems asks it to select each drawn element's lightmap just before that
// element is drawn.
IShaderLightmapScene *current_lightmap_scene = nullptr;
// Pass index that renderElems draws; an element is skipped, or not queued, once its material has
// no pass with this index.
int current_material_pass = 0;
int material_pass_counter2 = 0, material_pass_counter3 = 0;
bool material_pass_flag1 = false, material_pass_flag2 = false;

// Default routing to the driver; the element draw always passes 4 as its last argument.
const ShaderMeshCalls shader_mesh_calls_default = {
  [](IndexBufferObj *ib) { return setind(ib, 0); },
  [](int vd) { return setvdecl(vd); },
  [](int stream, VertexBufferObj *vb, int stride) { return setvsrc(stream, vb, 0, stride); },
  []() { return get_last_error_text(); },
  [](ShaderElement *e, int sv, int nv, int si, int nf) { e->render(sv, nv, si, nf, 4); },
  []() { return is_instancing_enabled(); },
  [](const ShaderMesh::RElem &r) { queue_render_elem(r); },
  []() { reset_shader_state_cache(); },
};
// Every driver call in this file goes through this mutable copy, so replacing an entry redirects
// binding, drawing, queueing or cache resets for all meshes.
ShaderMeshCalls shader_mesh_calls = shader_mesh_calls_default;

// After clearing the pass globals it also resets the shader state cache through the call table.
void reset_material_pass_state()
{
  current_material_pass = 0;
  material_pass_counter2 = material_pass_counter3 = 0;
  material_pass_flag1 = material_pass_flag2 = false;
  shader_mesh_calls.resetStateCache();
}

// Binds the index buffer only when one exists, then the plain or instanced declaration, then
// stream 0 with the plain declaration's stride; any driver failure is fatal with the driver's
// error text.
void ShaderVdata::bind(ShaderVdata *vd, bool instanced)
{
  const ShaderMeshCalls &d = shader_mesh_calls;
  // Vertex data without indices (drawn with startI -1) has no index buffer to bind.
  if ((vd->ib && !d.setind(vd->ib)) || !d.setvdecl(get_vdecl_handle(instanced ? vd->vdeclInstanced : vd->vdecl)) ||
      !d.setvsrc(0, vd->vb, get_vdecl_stride(vd->vdecl)))
    OST_FATAL("Driver3d error:\n%s", d.lastError());
}

// Builds both declarations up front so bind can pick either later, then fills a vertex buffer of
// vertex_count*stride bytes by lock, copy and unlock; every driver failure is fatal.
void ShaderVdata::createFromMemory(ShaderVdata &vd, int vertex_count, int stride, int index_bytes, const void *vertices,
  const void *indices, const ShaderChannelTriple *channels, int channel_count)
{
  vd.vdecl = find_or_create_vdecl(channels, channel_count, stride, false);
  vd.vdeclInstanced = find_or_create_vdecl(channels, channel_count, stride, true);
  vd.vb = create_vb(0, vertex_count * stride, 0);
  if (!vd.vb)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  void *p = nullptr;
  if (!vd.vb->lock(0, 0, &p, 0))
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  memcpy(p, vertices, size_t(vertex_count) * stride);
  if (!vd.vb->unlock())
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  // Left null when there are no index bytes, which is what bind checks before setting indices.
  vd.ib = nullptr;
  if (!index_bytes)
    return;
  // Same threshold as build_shader_mesh_vertices, which sized the index bytes: 65536 vertices need
  // indices up to 65535 and still fit 16 bits, but 65537 do not.
  bool i32 = vertex_count > 65536;
  vd.ib = create_ib(index_bytes, i32 ? uint32_t(VBCF_INDEX32) : 0u);
  if (!vd.ib)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  p = lockIndices(vd.ib, i32);
  if (!p)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  memcpy(p, indices, size_t(index_bytes));
  if (!vd.ib->unlock())
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
}

// Locks the whole buffer with the lock that matches the index width and returns its start, or null
// if the lock fails.
void *ShaderVdata::lockIndices(IndexBufferObj *ib, bool i32)
{
  if (i32)
  {
    uint32_t *q = nullptr;
    return ib->lock32(0, 0, &q, 0) ? q : nullptr;
  }
  uint16_t *q = nullptr;
  return ib->lock(0, 0, &q, 0) ? q : nullptr;
}

namespace
{
// Visits the opaque list first, then the transparent list.
template <class F>
void for_each_elem(ShaderMesh &m, F fn)
{
  for (int i = 0; i < m.numElems; i++)
    fn(m.elems[i]);
  for (int i = 0; i < m.numTransElems; i++)
    fn(m.transElems[i]);
}
} // namespace

// Shifts both list pointers by the byte distance between the bases, so a list at old base+0x40
// ends up at new base+0x40; empty lists keep their pointers. Each material and element then gets
// one more reference, which clear releases for this copy.
void ShaderMesh::rebase(void *new_base, const void *old_base, ShaderMesh &mesh)
{
  ptrdiff_t d = (const char *)new_base - (const char *)old_base;
  if (mesh.numElems)
    mesh.elems = (RElem *)((char *)mesh.elems + d);
  if (mesh.numTransElems)
    mesh.transElems = (RElem *)((char *)mesh.transElems + d);
  for_each_elem(mesh, [](RElem &r) {
    if (r.mat)
      r.mat->addRef();
    if (r.e)
      r.e->addRef();
  });
}

// Highest pass count among elements that have a material, never below 1: passes 2 and 3 give 3,
// and a mesh with no materials gives 1.
void ShaderMesh::updateMaxPasses()
{
  int n = 1;
  for_each_elem(*this, [&](RElem &r) {
    if (r.mat && r.mat->getPassCount() > n)
      n = r.mat->getPassCount();
  });
  maxMaterialPasses = n;
}

// The owned element is found before references are dropped. Only a single-element mesh marked with
// OWNED_VDATA_MERGE_ID, as create_shader_mesh_from_mesh makes, destroys its buffers here. The
// element arrays are not freed, only forgotten.
void ShaderMesh::clear()
{
  RElem *built = nullptr;
  if (numElems + numTransElems == 1)
  {
    RElem &only = numElems ? elems[0] : transElems[0];
    if (only.mergeId == OWNED_VDATA_MERGE_ID)
      built = &only;
  }
  for_each_elem(*this, [](RElem &r) {
    if (r.e)
      r.e->delRef();
    if (r.mat)
      r.mat->delRef();
    r.e = nullptr;
    r.mat = nullptr;
  });
  if (built && built->vertexData)
  {
    ShaderVdata &vd = *built->vertexData;
    if (vd.vb)
      vd.vb->destroy();
    if (vd.ib)
      vd.ib->destroy();
    vd.vb = nullptr;
    vd.ib = nullptr;
  }
  elems = transElems = nullptr;
  numElems = numTransElems = 0;
}

void ShaderMesh::renderElems(RElem *list, int count)
{
  const ShaderMeshCalls &d = shader_mesh_calls;
  // With the cache on, eligible elements are queued whole, and nothing is bound or drawn here.
  if (d.cacheOn())
  {
    for (int i = 0; i < count; i++)
      if (list[i].e && list[i].mat && list[i].mat->getPassCount() > current_material_pass)
        d.queueElem(list[i]);
    return;
  }
  // Starts null on each call, so the first drawn element always binds; later ones rebind only when
  // their vertex data differs from the last one drawn, so elements sharing data bind once when
  // adjacent.
  ShaderVdata *bound = nullptr;
  for (int i = 0; i < count; i++)
  {
    RElem &r = list[i];
    if (!r.e || !r.mat || current_material_pass >= r.mat->getPassCount())
      continue;
    if (r.vertexData != bound)
    {
      ShaderVdata::bind(r.vertexData, false);
      bound = r.vertexData;
    }
    if (current_lightmap_scene && r.mat->getLightmapIndex() != -1)
      current_lightmap_scene->setLightmap(r.mat->getLightmapIndex());
    d.renderElem(r.e, r.startV, r.numV, r.startI, r.numFaces);
  }
}

// replaceTexture(id, id) serves as a test that leaves the material unchanged; once it finds a hit,
// the short-circuit stops asking later materials.
bool ShaderMesh::usesTexture(TextureId id)
{
  bool used = false;
  for_each_elem(*this, [&](RElem &r) { used = used || (r.mat && r.mat->replaceTexture(id, id)); });
  return used;
}

bool ShaderMesh::replaceTexture(TextureId from, TextureId to)
{
  bool changed = false;
  // changed comes last so every material is still visited after the first change.
  for_each_elem(*this, [&](RElem &r) { changed = (r.mat && r.mat->replaceTexture(from, to)) || changed; });
  return changed;
}

// shared and clones are parallel: clones[k] is the copy of shared[k], so each original gets one
// clone, even across calls given the same vectors. Each matching element takes its own reference
// on the clone and on a fresh element, and drops its old element and material.
void ShaderMesh::cloneMaterialsUsingTexture(TextureId id, std::vector<ShaderMaterial *> &shared,
  std::vector<ShaderMaterial *> &clones, RElem *list, int count)
{
  for (int i = 0; i < count; i++)
  {
    RElem &r = list[i];
    if (!r.mat || !r.mat->replaceTexture(id, id))
      continue;
    ShaderMaterial *clone = nullptr;
    for (size_t k = 0; k < shared.size() && !clone; k++)
      if (shared[k] == r.mat)
        clone = clones[k];
    if (!clone)
    {
      shared.push_back(r.mat);
      clone = r.mat->clone();
      clones.push_back(clone);
    }
    clone->addRef();
    ShaderElement *e = clone->makeElement();
    if (e)
      e->addRef();
    if (r.e)
      r.e->delRef();
    r.mat->delRef();
    r.mat = clone;
    r.e = e;
  }
}

// Fills storage with opaque then transparent elements, so it must hold numElems+numTransElems
// entries; it returns false on a bad record before taking any reference.
bool ShaderMesh::patchAfterLoad(const uint8_t *base, size_t base_size, const ShaderMeshRecord &rec, ShaderMesh &out,
  RElem *storage, ShaderMaterial *const *mats, int mat_count, ShaderVdata *vdata, int vdata_count)
{
  const size_t rsize = sizeof(ShaderMeshRElemRecord);
  // Dividing avoids overflow: with base_size 100, ofs 60 and 20-byte records, at most 2 fit.
  auto list_ok = [&](uint32_t ofs, int32_t count) {
    return count >= 0 && (count == 0 || (ofs <= base_size && size_t(count) <= (base_size - ofs) / rsize));
  };
  if (!list_ok(rec.elemsOfs, rec.numElems) || !list_ok(rec.transElemsOfs, rec.numTransElems))
    return false;
  auto record = [&](int i) {
    ShaderMeshRElemRecord r;
    uint32_t ofs = i < rec.numElems ? rec.elemsOfs : rec.transElemsOfs;
    int k = i < rec.numElems ? i : i - rec.numElems;
    // memcpy reads the record wherever it sits in base, whatever its alignment.
    memcpy(&r, base + ofs + size_t(k) * rsize, rsize);
    return r;
  };
  const int total = rec.numElems + rec.numTransElems;
  // Every index is checked before storage is written, so a failure leaves storage untouched.
  for (int i = 0; i < total; i++)
  {
    ShaderMeshRElemRecord r = record(i);
    if (r.mat < 0 || r.mat >= mat_count || r.vertexData < 0 || r.vertexData >= vdata_count)
      return false;
  }
  for (int i = 0; i < total; i++)
  {
    ShaderMeshRElemRecord r = record(i);
    RElem &e = storage[i];
    e.mat = mats[r.mat];
    e.e = nullptr;
    // A null material entry yields an element with neither material nor shader element, and
    // renderElems skips such elements.
    if (e.mat)
    {
      e.mat->addRef();
      e.e = e.mat->makeElement();
      if (e.e)
        e.e->addRef();
    }
    e.vertexData = &vdata[r.vertexData];
    e.mergeId = r.mergeId;
    e.startV = r.startV, e.numV = r.numV, e.startI = r.startI, e.numFaces = r.numFaces;
  }
  // Empty lists get null pointers, as clear leaves them.
  out.elems = rec.numElems ? storage : nullptr;
  out.numElems = rec.numElems;
  out.transElems = rec.numTransElems ? storage + rec.numElems : nullptr;
  out.numTransElems = rec.numTransElems;
  out.updateMaxPasses();
  return true;
}
