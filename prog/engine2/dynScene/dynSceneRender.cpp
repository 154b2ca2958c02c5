// The two draw passes of a dynamic model level with an instance, and its ray test.
#include <3d/ost_drvBuffers.h>
#include <debug/ost_fatal.h>
#include <math/ost_half.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <scene/ost_dynamicScene.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <vector>

using namespace tmops;

namespace
{
// Writes the opacity into the global transparency variable and marks the shader globals changed
// only when the setter reports a change, so repeated calls with the same value cause no extra
// update.
void set_transp(float o)
{
  if (set_global_shader_real(object_lighting_vars.globalTranspR, o))
    mark_shader_globals_changed();
}

void set_pass(int p)
{
  // The shader variable is flagged only when its value changes, but current_material_pass below is
  // updated on every call.
  if (set_global_shader_int(shvar_material_pass_no, p))
    mark_shader_globals_changed();
  current_material_pass = p;
}

void draw_list(ShaderMesh &m, bool trans)
{
  if (trans)
    ShaderMesh::renderElems(m.transElems, m.numTransElems);
  else
    ShaderMesh::renderElems(m.elems, m.numElems);
}

// The morph weights go to the elements' materials as one constant (k0, k1, 0, 0).
void hand_morph_data(ShaderMorphMesh &mm, ShaderConstArray &arr, float *store)
{
  store[0] = mm.k[0], store[1] = mm.k[1], store[2] = store[3] = 0;
  // Every material gets a pointer to arr, and arr points at store, so both must still exist when
  // the elements are drawn; the caller passes static storage for that reason.
  arr = ShaderConstArray{store, 1};
  for (ShaderMesh::RElem *list : {mm.mesh.elems, mm.mesh.transElems})
  {
    // The element count is chosen by which list is being walked, so each list is bounded by its
    // own count.
    int n = list == mm.mesh.elems ? mm.mesh.numElems : mm.mesh.numTransElems;
    for (int i = 0; i < n; i++)
      if (list[i].mat)
        list[i].mat->setConstArray(&arr);
  }
}

void hand_bone_consts(ShaderSkinnedMesh &sm, std::vector<ShaderConstArray> &consts)
{
  // The loop stops at whichever is shorter, the mesh's bone groups or the prepared constant
  // arrays, and groups without a material are skipped.
  for (int g = 0; g < sm.boneGroupCount && size_t(g) < consts.size(); g++)
    if (sm.groupMats[g])
      sm.groupMats[g]->setConstArray(&consts[size_t(g)]);
}
} // namespace

void DynamicRenderableSceneResource::drawRigids(DynamicRenderableSceneInstance &inst, int p, float o, bool trans)
{
  // These are static because materials keep a pointer to the array after hand_morph_data returns.
  static float morphStore[4];
  static ShaderConstArray morphArr;
  bool lit = inst.hasLighting();
  for (Rigid &rg : rigids)
  {
    int node = rg.nodeId;
    if (inst.isNodeHidden(node))
      continue;
    float nodeOpacity = inst.getNodeOpacity(node);
    // In the opaque pass a node that is partly faded is skipped entirely; its opaque elements are
    // drawn in the transparent pass instead.
    if (!trans && nodeOpacity < 1)
      continue;
    // The transparent pass sets each node's lighting on every material pass, while the opaque pass
    // sets it only on pass 0 and later passes reuse it.
    if (lit && (trans || p == 0))
      set_local_object_lighting(inst.getNodeLighting(node));
    set_shader_world_tm(inst.getNodeWtm(node));
    // The combined opacity is the node's fade times the model's, e.g. o = 0.8 and nodeOpacity =
    // 0.5 give b = 0.4.
    float b = nodeOpacity * o;
    for (auto &e : rg.meshes)
    {
      if (e.disabled || !e.mesh)
        continue;
      ShaderMesh &m = *e.mesh->getMesh();
      if (!trans)
      {
        // A mesh is drawn on pass p only when it has at least p + 1 material passes.
        if (p < m.maxMaterialPasses)
          draw_list(m, false);
        continue;
      }
      // The global transparency is overridden only for a faded node and is set back to o after its
      // meshes.
      if (nodeOpacity < 1)
        set_transp(b);
      if (p < m.maxMaterialPasses)
      {
        // The opaque list is drawn here whenever the combined opacity is below one, because the
        // opaque pass skipped it (a faded node, or render() refusing a faded model); with o = 1
        // and nodeOpacity = 1 only the transparent list is drawn.
        if (b < 1)
          draw_list(m, false);
        draw_list(m, true);
      }
      if (nodeOpacity < 1)
        set_transp(o);
    }
    for (auto &e : rg.morphs)
    {
      if (e.disabled || !e.mesh)
        continue;
      ShaderMorphMesh &mm = *e.mesh->getMesh();
      // Morph weights are fetched once, on pass 0, and later passes reuse the values stored in the
      // mesh.
      if (p == 0)
        for (int k = 0; k < 2; k++)
          mm.k[k] = inst.getMorphWeight(k);
      if (p >= mm.mesh.maxMaterialPasses)
        continue;
      // The opaque morph list is drawn in the opaque pass, and again in the transparent pass when
      // the model opacity is below one.
      if (!trans || o < 1)
      {
        // Materials are pointed at the morph constants again before each list is drawn.
        hand_morph_data(mm, morphArr, morphStore);
        draw_list(mm.mesh, false);
      }
      if (trans)
      {
        hand_morph_data(mm, morphArr, morphStore);
        draw_list(mm.mesh, true);
      }
    }
  }
  // Restoring the transparency and the identity world matrix stops later draws from inheriting the
  // last node's values.
  set_transp(o);
  set_shader_world_tm(shader_identity_tm);
}

void DynamicRenderableSceneResource::drawSkins(DynamicRenderableSceneInstance &inst, int p, float o, bool trans)
{
  for (size_t i = 0; i < skins.size(); i++)
  {
    if (!skins[i])
      continue;
    ShaderSkinnedMesh &sm = *skins[i]->getMesh();
    // Bones are updated and lighting is set only on pass 0; later passes draw with the same bone
    // state.
    if (p == 0)
    {
      ShaderSkinnedMesh::updateBones(sm, inst);
      if (inst.hasLighting())
        set_local_object_lighting(inst.getLighting());
    }
    // Skins without a prepared constant set in skinConsts are skipped, as are skins with too few
    // material passes.
    if (p >= sm.mesh.maxMaterialPasses || i >= skinConsts.size())
      continue;
    if (!trans || o < 1)
    {
      hand_bone_consts(sm, skinConsts[i]);
      draw_list(sm.mesh, false);
    }
    if (trans)
    {
      hand_bone_consts(sm, skinConsts[i]);
      draw_list(sm.mesh, true);
    }
  }
}

void DynamicRenderableSceneResource::render(DynamicRenderableSceneInstance &inst, float opacity)
{
  // A faded model gets no opaque draw here; renderTrans then draws its opaque lists together with
  // the transparent ones.
  if (opacity >= 1)
    drawPasses(inst, opacity, false);
}

void DynamicRenderableSceneResource::renderTrans(DynamicRenderableSceneInstance &inst, float opacity)
{
  drawPasses(inst, opacity, true);
}

void DynamicRenderableSceneResource::drawPasses(DynamicRenderableSceneInstance &inst, float o, bool trans)
{
  const ObjectLightingVars &v = object_lighting_vars;
  // Transparency, world lighting and view position are set once before all passes, so both draw
  // helpers rely on them.
  set_transp(o);
  if (inst.hasLighting())
    set_world_object_lighting(inst.getLighting());
  if (set_global_shader_color4(v.worldViewPos, current_view.pos.x, current_view.pos.y, current_view.pos.z, 1.f))
    mark_shader_globals_changed();
  // On each pass all rigid meshes are drawn first, then all skins.
  for (int p = 0; p < maxPasses; p++)
  {
    set_pass(p);
    drawRigids(inst, p, o, trans);
    drawSkins(inst, p, o, trans);
  }
  // The pass number is put back to 0 only when a later pass ran; with one pass it is already 0.
  if (maxPasses >= 2)
    set_pass(0);
}

namespace
{
struct Channel
{
  // An offset of -1 marks a channel that was not found.
  int ofs = -1, type = 0, mod = 0;
};

// Finds position, normal and the first texture coordinates in the element's channels; false when
// position or normal is missing.
bool find_channels(ShaderElement &e, bool want_uv, Channel &pos, Channel &norm, Channel &tc, int &stride)
{
  // Offsets accumulate channel sizes in declaration order, e.g. channels of 12, 4 and 8 bytes sit
  // at 0, 12 and 16.
  int ofs = 0;
  for (const ShaderChannelDesc &ch : e.getChannels())
  {
    int size = get_vertex_channel_size(ch.t);
    // An unknown channel type stops the program, since the offsets of all later channels would be
    // wrong.
    if (!size)
      OST_FATAL("Unknown channel type");
    // Only the first position channel with index 0 is taken; later ones just add to the offset.
    if (ch.vbu == SCUSAGE_POS && ch.vbui == 0 && pos.ofs < 0)
    {
      if (ch.t != 0x20000 && ch.t != 0x100000)
        OST_FATAL("Invalid pos channel type");
      pos = {ofs, ch.t, ch.mod};
    }
    else if (ch.vbu == SCUSAGE_NORM && ch.vbui == 0 && norm.ofs < 0)
    {
      if (ch.t != 0x20000 && ch.t != 0x40000)
        OST_FATAL("Invalid normal channel type");
      norm = {ofs, ch.t, ch.mod};
    }
    else if (want_uv && ch.vbu == SCUSAGE_TC && tc.ofs < 0)
    {
      // Texture coordinates are looked for only when a uv result is wanted, and the first texture
      // channel of any index is used.
      if (ch.t != 0x10000 && ch.t != 0x60000 && ch.t != 0xF0000)
        OST_FATAL("Invalid texture channel type");
      tc = {ofs, ch.t, ch.mod};
    }
    ofs += size;
  }
  // The stride is the sum of every channel's size, 24 in the example above.
  stride = ofs;
  return pos.ofs >= 0 && norm.ofs >= 0;
}

Point3 read_pos(const uint8_t *v, const Channel &c)
{
  Point3 p;
  // The first accepted position type is copied as 12 bytes; the other one is read as three 16-bit
  // halves.
  if (c.type == 0x20000)
    memcpy(&p, v + c.ofs, 12);
  else
  {
    uint16_t h[3];
    memcpy(h, v + c.ofs, 6);
    p = Point3(half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]));
  }
  return p;
}

Point3 read_normal(const uint8_t *v, const Channel &c)
{
  Point3 n;
  if (c.type == 0x20000)
    memcpy(&n, v + c.ofs, 12);
  else
  {
    const uint8_t *b = v + c.ofs;
    // The bytes are stored in reverse component order, and each maps 0..255 onto -1..1, e.g. 255
    // gives 1, 0 gives -1 and 128 gives about 0.004.
    n = Point3(b[2] * 2.f / 255.f - 1.f, b[1] * 2.f / 255.f - 1.f, b[0] * 2.f / 255.f - 1.f);
  }
  return n;
}

Point2 read_uv(const uint8_t *v, const Channel &c)
{
  if (c.type == 0x10000)
  {
    Point2 t;
    memcpy(&t, v + c.ofs, 8);
    return t;
  }
  int16_t s[2];
  memcpy(s, v + c.ofs, 4);
  if (c.type == 0xF0000)
    return Point2(half_to_float(uint16_t(s[0])), half_to_float(uint16_t(s[1])));
  // For modifiers 3 to 7 the shorts are scaled by 1024 << (mod - 3), e.g. mod 3 turns 2048 into
  // 2.0 and mod 7 divides by 16384; any other modifier leaves them unscaled.
  float div = c.mod >= 3 && c.mod <= 7 ? float(1024 << (c.mod - 3)) : 1.f;
  return Point2(s[0] / div, s[1] / div);
}

// The element's triangles against the ray; hits move maxT nearer.
bool trace_elem(ShaderMesh::RElem &r, const TMatrix &tm, const Point3 &from, const Point3 &dir, float &maxT,
  Point3 *normal, bool *transparent, bool trans, Point2 *uv)
{
  ShaderVdata *vd = r.vertexData;
  // Elements without buffers, shader element, vertices or faces, or with a negative start vertex,
  // are not tested.
  if (!vd || !vd->vb || !r.e || r.numV <= 0 || r.numFaces <= 0 || r.startV < 0)
    return false;
  Channel pos, norm, tc;
  int stride;
  if (!find_channels(*r.e, uv != nullptr, pos, norm, tc, stride) || stride <= 0)
    return false;
  // The element's vertices must lie inside the buffer.
  if (int64_t(r.startV + int64_t(r.numV)) * stride > vd->vb->f.size)
    return false;
  const uint16_t *idx = nullptr;
  // A negative start index means the element is drawn without an index buffer.
  bool indexed = r.startI >= 0;
  if (indexed)
  {
    // Only 16-bit index buffers are accepted; startI counts indices of 2 bytes each, so startI =
    // 30 with 10 faces needs 120 bytes in the buffer.
    if (!vd->ib || (vd->ib->getFlags() & VBCF_INDEX32) || (int64_t(r.startI) + int64_t(r.numFaces) * 3) * 2 > vd->ib->f.size)
      return false;
    uint16_t *p = nullptr;
    // Each face takes three 2-byte indices, hence numFaces * 6 bytes.
    if (!vd->ib->lock(uint32_t(r.startI) * 2, uint32_t(r.numFaces) * 6, &p, VBLOCK_READONLY) || !p)
      return false;
    idx = p;
  }
  else if (int64_t(r.numFaces) * 3 > r.numV)
    return false;
  void *vp = nullptr;
  // When the vertex lock fails, the index buffer already locked above is released before
  // returning.
  if (!vd->vb->lock(uint32_t(r.startV * stride), uint32_t(r.numV * stride), &vp, VBLOCK_READONLY) || !vp)
  {
    if (indexed)
      vd->ib->unlock();
    return false;
  }
  const uint8_t *verts = (const uint8_t *)vp;
  // Every vertex placed once: vertices are shared by several triangles.
  static thread_local std::vector<Point3> placed;
  // The thread_local buffer keeps its capacity between calls and is resized to each element's
  // vertex count.
  placed.resize(size_t(r.numV));
  for (int i = 0; i < r.numV; i++)
    placed[size_t(i)] = transform(tm, read_pos(verts + size_t(i) * stride, pos));
  bool hit = false;
  for (int f = 0; f < r.numFaces; f++)
  {
    int i[3];
    bool inside = true;
    for (int k = 0; k < 3; k++)
    {
      // Indices are absolute positions in the vertex buffer, so startV is subtracted, e.g. index
      // 105 with startV 100 is local vertex 5.
      i[k] = indexed ? int(idx[3 * f + k]) - r.startV : 3 * f + k;
      if (i[k] < 0 || i[k] >= r.numV)
        inside = false;
    }
    // Triangles that refer to vertices outside the element are skipped rather than read.
    if (!inside)
      continue;
    const uint8_t *v0 = verts + size_t(i[0]) * stride, *v1 = verts + size_t(i[1]) * stride,
                  *v2 = verts + size_t(i[2]) * stride;
    const Point3 &p0 = placed[size_t(i[0])], &p1 = placed[size_t(i[1])], &p2 = placed[size_t(i[2])];
    float u, v;
    // maxT is passed by reference and shrinks on every hit, so later triangles count only when
    // nearer, and the outputs end up describing the nearest hit.
    if (!ray_intersect_triangle(sub(p1, p0), sub(p2, p0), p0, from, dir, maxT, u, v))
      continue;
    hit = true;
    if (normal)
      *normal = rotate(tm, read_normal(v0, norm));
    if (transparent)
      *transparent = trans;
    if (uv)
    {
      // With no texture channel all three corners are (0, 0); otherwise the result is t0 + (t1 -
      // t0) u + (t2 - t0) v, e.g. t0 (0, 0), t1 (1, 0), t2 (0, 1) with u 0.25 and v 0.5 give
      // (0.25, 0.5).
      Point2 t0(0, 0), t1(0, 0), t2(0, 0);
      if (tc.ofs >= 0)
        t0 = read_uv(v0, tc), t1 = read_uv(v1, tc), t2 = read_uv(v2, tc);
      *uv = Point2(t0.x + (t1.x - t0.x) * u + (t2.x - t0.x) * v, t0.y + (t1.y - t0.y) * u + (t2.y - t0.y) * v);
    }
  }
  // Both buffers are unlocked after all faces are tested, whether or not anything was hit.
  vd->vb->unlock();
  if (indexed)
    vd->ib->unlock();
  return hit;
}
} // namespace

bool DynamicRenderableSceneResource::traceRay(DynamicRenderableSceneInstance &inst, const Point3 &from,
  const Point3 &dir, float &maxT, Point3 *normal, bool *transparent, Point2 *uv)
{
  bool hit = false;
  for (Rigid &rg : rigids)
  {
    // Every rigid is tested with its node's world matrix; node visibility is not consulted here.
    const TMatrix &tm = inst.getNodeWtm(rg.nodeId);
    for (auto &e : rg.meshes)
    {
      if (e.disabled || !e.mesh)
        continue;
      ShaderMesh &m = *e.mesh->getMesh();
      // Only rigid meshes are tested; maxT is shared across all their elements, so the final
      // outputs belong to the nearest hit overall.
      for (int i = 0; i < m.numElems; i++)
        hit |= trace_elem(m.elems[i], tm, from, dir, maxT, normal, transparent, false, uv);
      for (int i = 0; i < m.numTransElems; i++)
        hit |= trace_elem(m.transElems[i], tm, from, dir, maxT, normal, transparent, true, uv);
    }
  }
  return hit;
}
