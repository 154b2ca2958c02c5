// Binary scene drawing: per-object visibility and level choice, the two passes with the lightmap
// shader globals, lightmap layer binding and the draw-order sort.
#include <3d/ost_drvCaps.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <scene/ost_objectDrawHook.h>
#include <scene/ost_portalVisObject.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <math.h>
#include <algorithm>

namespace
{
constexpr uint32_t PS_MODEL_20 = 0x08;
constexpr int SHADER_MODEL_20 = 4;

float dist2(const Point3 &a, const Point3 &b)
{
  float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

void set_real(int var, float v)
{
  if (set_global_shader_real(var, v))
    mark_shader_globals_changed();
}

void set_int(int var, int v)
{
  if (set_global_shader_int(var, v))
    mark_shader_globals_changed();
}

void set_color(int var, float r, float g, float b, float a)
{
  if (set_global_shader_color4(var, r, g, b, a))
    mark_shader_globals_changed();
}

void set_tex(int var, int id)
{
  if (set_global_shader_texture(var, id))
    mark_shader_globals_changed();
}

void draw_opaque(ShaderMesh *m)
{
  if (m)
    m->render();
}

void draw_trans(ShaderMesh *m)
{
  if (m)
    ShaderMesh::renderElems(m->transElems, m->numTransElems);
}
} // namespace

bool BinaryDumpScene::Object::updateVisibility()
{
  if (!(flags & OBJ_DRAWABLE))
    return false;
  if (portalRef && !portalRef->isVisible())
  {
    flags &= ~OBJ_VISIBLE;
    return false;
  }
  if (scene_reuse_last_visibility)
  {
    if (!(flags & OBJ_VISIBLE))
      return false;
  }
  else if (visibility_checker)
  {
    int plane = visState % 6;
    if (!is_scene_object_visible(&plane, sphere, box, visRange, occlusion))
    {
      visState = uint8_t(plane);
      flags &= ~OBJ_VISIBLE;
      return false;
    }
  }

  if (lodCount > 1 || minDist2 > 0 || maxDist2 > 0)
  {
    float d2 = dist2(current_view.pos, sphere.c);
    if ((minDist2 > 0 && d2 < minDist2) || (maxDist2 > 0 && d2 >= maxDist2))
    {
      flags &= ~OBJ_VISIBLE;
      return false;
    }
    if (lodCount > 1)
    {
      lodFade = 0;
      int lod = lodCount - 1;
      while (lod >= 1 && !(d2 > lods[lod].dist2))
        lod--;
      if (lod < 0)
        lod = 0;
      curLod = uint8_t(lod);
      if (lod < lodCount - 1 && !(lodFlags & LODF_NO_FADE))
      {
        float next = lods[lod + 1].dist2, cur = lods[lod].dist2;
        float t = (next - d2) / (next - cur);
        if (t < 0.18f)
          lodFade = 1 - t * 5.555555555555555f;
      }
    }
  }

  flags = (flags | OBJ_VISIBLE) & ~OBJ_LEVEL_MASK;
  if (drawHook)
  {
    int r = drawHook->classify(sphere, box);
    if (r < 0)
    {
      flags &= ~OBJ_VISIBLE;
      return false;
    }
    if (r > 0)
      flags |= uint16_t((r & 15) << OBJ_LEVEL_SHIFT);
  }
  return flags & OBJ_HAS_OPAQUE;
}

void BinaryDumpScene::Object::render()
{
  if (!updateVisibility() || lodCount < 1)
    return;
  int level = (flags & OBJ_LEVEL_MASK) >> OBJ_LEVEL_SHIFT;
  if (level)
    drawHook->beginDraw(level, false);
  if (occlusion)
    occlusion->beginQuery();
  if (lodFade > 0)
    set_real(globalTranspRVar, sqrtf(1 - lodFade));
  draw_opaque(lods[curLod].mesh);
  if (lodFade > 0)
  {
    set_real(globalTranspRVar, sqrtf(lodFade));
    draw_opaque(lods[curLod + 1].mesh);
    set_real(globalTranspRVar, 1.f);
  }
  if (occlusion)
    occlusion->endQuery();
  if (level)
    drawHook->endDraw(level, false);
}

void BinaryDumpScene::Object::renderTrans()
{
  const uint16_t need = OBJ_DRAWABLE | OBJ_VISIBLE | OBJ_HAS_TRANS;
  if ((flags & need) != need || (flags & OBJ_DECAL) || lodCount < 1)
    return;
  int level = (flags & OBJ_LEVEL_MASK) >> OBJ_LEVEL_SHIFT;
  if (level && drawHook)
    drawHook->beginDraw(level, true);
  if (lodFade > 0)
    set_real(globalTranspRVar, sqrtf(1 - lodFade));
  draw_trans(lods[curLod].mesh);
  if (lodFade > 0)
  {
    set_real(globalTranspRVar, sqrtf(lodFade));
    draw_trans(lods[curLod + 1].mesh);
    set_real(globalTranspRVar, 1.f);
  }
  if (level && drawHook)
    drawHook->endDraw(level, true);
}

void BinaryDumpScene::setLightmapGlobals()
{
  const DriverCaps &caps = get_driver_caps();
  bool below20 = !(caps.psModels & PS_MODEL_20) || shader_model_index < SHADER_MODEL_20;
  set_real(lightmapScaleVar, below20 ? lightmapScale * 0.25f : lightmapScale);
  if (use_static_bump && lightmapKind == LM_BUMP)
  {
    set_real(dirLightmapScaleVar, lightmapFactor);
    set_int(lightmapTypeVar, 1);
  }
  else if (lightmapKind == LM_SB2 || lightmapKind == LM_SB1 || lightmapKind == LM_SBMP)
  {
    set_color(sunColorVar, sunColor.x, sunColor.y, sunColor.z, lightmapFactor);
    set_color(sunDirVar, sunDir.x, sunDir.y, sunDir.z, 0);
    set_int(lightmapTypeVar, use_static_bump ? 2 : 0);
  }
  else
    set_int(lightmapTypeVar, 0);
}

bool BinaryDumpScene::setLightmap(int index)
{
  if (!use_static_bump || index < 0 || index >= layerId[0].size())
    return false;
  int layers = lightmapKind == LM_SB2 ? 2 : lightmapKind == LM_SB1 || lightmapKind == LM_SBMP ? 1 : 4;
  for (int l = 0; l < layers && l < LAYER_COUNT; l++)
    set_tex(layerVar[l], layerId[l].size() > index ? layerId[l][index] : BAD_TEXTUREID);
  return true;
}

void BinaryDumpScene::beginPass()
{
  current_lightmap_scene = this;
  setLightmapGlobals();
  set_color(worldViewPosVar, current_view.pos.x, current_view.pos.y, current_view.pos.z, 1.f);
}

void BinaryDumpScene::endPass()
{
  for (int l = 0; l < LAYER_COUNT; l++)
    set_tex(layerVar[l], BAD_TEXTUREID);
  set_int(lightmapTypeVar, 0);
}

void BinaryDumpScene::render()
{
  beginPass();
  int n = order.size() ? order.size() : objectCount;
  for (int i = 0; i < n; i++)
  {
    Object &o = objects[order.size() ? order[i] : i];
    if (i + 1 < n)
      __builtin_prefetch(&objects[order.size() ? order[i + 1] : i + 1]);
    if (!(o.flags & OBJ_DECAL))
      o.render();
  }
  if (is_instancing_enabled())
    flush_instancing();
  endPass();
}

void BinaryDumpScene::renderTrans()
{
  beginPass();
  int n = order.size() ? order.size() : objectCount;
  for (int i = 0; i < n; i++)
  {
    Object &o = objects[order.size() ? order[i] : i];
    if (!(o.flags & OBJ_DECAL))
      o.renderTrans();
  }
  endPass();
}

void BinaryDumpScene::sortObjects()
{
  if (order.size() != objectCount)
  {
    order.resize(objectCount);
    for (int i = 0; i < objectCount; i++)
      order[i] = i;
  }
  // Opaque objects nearer first; transparent ones after them, higher order then farther first.
  struct Key
  {
    int group;
    float d2;
  };
  std::vector<Key> keys(static_cast<size_t>(objectCount));
  for (int i = 0; i < objectCount; i++)
  {
    const Object &o = objects[i];
    float d2 = dist2(current_view.pos, o.sphere.c);
    keys[size_t(i)] = (o.flags & OBJ_HAS_TRANS) ? Key{256 - o.transOrder, -d2} : Key{0, d2};
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const Key &ka = keys[size_t(a)], &kb = keys[size_t(b)];
    return ka.group != kb.group ? ka.group < kb.group : ka.d2 < kb.d2;
  });
}
