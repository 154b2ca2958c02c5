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
// The lightmap gets its full scale only when the driver's psModels has this bit and
// shader_model_index is at least this index; failing either quarters the scale in
// setLightmapGlobals.
constexpr uint32_t PS_MODEL_20 = 0x08;
constexpr int SHADER_MODEL_20 = 4;

// Squared distance, so it compares directly with minDist2, maxDist2 and each level's dist2 without
// a square root.
float dist2(const Point3 &a, const Point3 &b)
{
  float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// Each setter marks the shader globals changed only when the underlying set reports a change, so
// an unchanged value leaves them unmarked.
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

// Level cur, and with a cross-fade the next one, at complementary opacities.
void draw_levels(const BinaryDumpScene::Lod *lods, int cur, float fade, int transp_var, void (*draw)(ShaderMesh *))
{
  // The opacities are square roots so that their squares sum to one: fade 0.36 draws cur at 0.8
  // and cur + 1 at 0.6. With no fade the variable is left as it is and is expected to be 1.
  if (fade > 0)
    set_real(transp_var, sqrtf(1 - fade));
  draw(lods[cur].mesh);
  if (fade > 0)
  {
    set_real(transp_var, sqrtf(fade));
    draw(lods[cur + 1].mesh);
    set_real(transp_var, 1.f);
  }
}
} // namespace

// The distance step: hides the object below minDist2 or from maxDist2 on (false), else chooses
// its level and cross-fade.
static __attribute__((always_inline)) inline bool choose_level(BinaryDumpScene::Object &o)
{
  // With one level and no distance bounds, the object is visible and no distance is computed;
  // curLod and lodFade keep their old values.
  if (o.lodCount <= 1 && !(o.minDist2 > 0) && !(o.maxDist2 > 0))
    return true;
  float d2 = dist2(current_view.pos, o.sphere.c);
  // A bound of zero or less is off. The near bound hides strictly below its value, and the far
  // bound hides from its value on.
  if ((o.minDist2 > 0 && d2 < o.minDist2) || (o.maxDist2 > 0 && d2 >= o.maxDist2))
    return false;
  if (o.lodCount > 1)
  {
    o.lodFade = 0;
    int lod = o.lodCount - 1;
    // Walks down from the last level and stops at the first one whose dist2 is below d2; level 0's
    // own dist2 is never tested. With dist2 {0, 100, 400} and d2 = 250, level 2 fails and level 1
    // is chosen.
    while (lod >= 1 && !(d2 > o.lods[lod].dist2))
      lod--;
    if (lod < 0)
      lod = 0;
    o.curLod = uint8_t(lod);
    if (lod < o.lodCount - 1 && !(o.lodFlags & BinaryDumpScene::LODF_NO_FADE))
    {
      float next = o.lods[lod + 1].dist2, cur = o.lods[lod].dist2;
      // t is the share of the way still left to the next level's bound. Fading starts in the last
      // 18% and rises to 1 at the bound. With bounds 100 and 400 and d2 = 370, t = 0.1 and fade =
      // 0.444.
      float t = (next - d2) / (next - cur);
      if (t < 0.18f)
        o.lodFade = 1 - t * 5.555555555555555f;
    }
  }
  return true;
}

// Every step for objects with a portal reference, occlusion object or draw hook, without a range,
// with occluders or with the last visibility reused.
static bool __attribute__((noinline)) update_visibility_full(BinaryDumpScene::Object &o)
{
  using B = BinaryDumpScene;
  if (!(o.flags & B::OBJ_DRAWABLE))
    return false;
  if (o.portalRef && !o.portalRef->isVisible())
  {
    o.flags &= ~B::OBJ_VISIBLE;
    return false;
  }
  // Reuse keeps the last verdict for hidden objects; visible ones still get a level choice and a
  // hook result.
  if (scene_reuse_last_visibility)
  {
    if (!(o.flags & B::OBJ_VISIBLE))
      return false;
  }
  else if (visibility_checker)
  {
    // When the check fails, the plane it leaves is kept in visState and is given back as the start
    // on the next call.
    int plane = o.visState % 6;
    if (!is_scene_object_visible(&plane, o.sphere, o.box, o.visRange, o.occlusion))
    {
      o.visState = uint8_t(plane);
      o.flags &= ~B::OBJ_VISIBLE;
      return false;
    }
  }
  if (!choose_level(o))
  {
    o.flags &= ~B::OBJ_VISIBLE;
    return false;
  }
  // The level bits are cleared first, so with no hook, or when classify returns 0, the level is 0
  // and drawing makes no hook calls.
  o.flags = (o.flags | B::OBJ_VISIBLE) & ~B::OBJ_LEVEL_MASK;
  if (o.drawHook)
  {
    int r = o.drawHook->classify(o.sphere, o.box);
    if (r < 0)
    {
      o.flags &= ~B::OBJ_VISIBLE;
      return false;
    }
    if (r > 0)
      o.flags |= uint16_t((r & 15) << B::OBJ_LEVEL_SHIFT);
  }
  // An object with only transparent elements stays marked visible but returns false, so
  // renderTrans still draws it.
  return o.flags & B::OBJ_HAS_OPAQUE;
}

bool BinaryDumpScene::Object::updateVisibility()
{
  // The usual object (a plain static one tested by range) takes a path without calls.
  const VisibilityChecker *vc = visibility_checker;
  if (!vc || vc->useOccluders || scene_reuse_last_visibility || portalRef || occlusion || drawHook ||
      !(visRange > 0) || !(flags & OBJ_DRAWABLE))
    return update_visibility_full(*this);
  bool inside;
  // Beyond range gives the mask 1 << 4 without a frustum test; otherwise frustumOutPlanes gives
  // the mask, and any nonzero mask hides the object.
  unsigned out = vc->beyondRange(sphere, visRange) ? 1u << 4 : vc->frustumOutPlanes(sphere, box, inside);
  if (out)
    visState = uint8_t(visibility_rejecting_plane(out, visState % 6));
  if (out || !choose_level(*this))
  {
    flags &= ~OBJ_VISIBLE;
    return false;
  }
  flags = (flags | OBJ_VISIBLE) & ~OBJ_LEVEL_MASK;
  return flags & OBJ_HAS_OPAQUE;
}

void BinaryDumpScene::Object::render()
{
  // updateVisibility runs on every call, so the opaque pass sets the OBJ_VISIBLE flag, level bits,
  // curLod and lodFade that renderTrans reads. A lodCount below 1 means lods is null.
  if (!updateVisibility() || lodCount < 1)
    return;
  int level = (flags & OBJ_LEVEL_MASK) >> OBJ_LEVEL_SHIFT;
  if (level && drawHook)
    drawHook->beginDraw(level, false);
  if (occlusion)
    occlusion->beginQuery();
  draw_levels(lods, curLod, lodFade, globalTranspRVar, draw_opaque);
  if (occlusion)
    occlusion->endQuery();
  if (level && drawHook)
    drawHook->endDraw(level, false);
}

void BinaryDumpScene::Object::renderTrans()
{
  const uint16_t need = OBJ_DRAWABLE | OBJ_VISIBLE | OBJ_HAS_TRANS;
  // Nothing is recomputed here: visibility and levels come from the last render(), so the opaque
  // pass must run first each frame.
  if ((flags & need) != need || (flags & OBJ_DECAL) || lodCount < 1)
    return;
  int level = (flags & OBJ_LEVEL_MASK) >> OBJ_LEVEL_SHIFT;
  if (level && drawHook)
    drawHook->beginDraw(level, true);
  draw_levels(lods, curLod, lodFade, globalTranspRVar, draw_trans);
  if (level && drawHook)
    drawHook->endDraw(level, true);
}

void BinaryDumpScene::setLightmapGlobals()
{
  const DriverCaps &caps = get_driver_caps();
  bool below20 = !(caps.psModels & PS_MODEL_20) || shader_model_index < SHADER_MODEL_20;
  set_real(lightmapScaleVar, below20 ? lightmapScale * 0.25f : lightmapScale);
  // Type 1 is used only for LM_BUMP with static bump. The sun kinds give 2 with static bump, else
  // 0, and carry lightmapFactor in the sun colour's alpha. Every other kind gives 0.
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
  // current_lightmap_scene is read by the shader lightmap hook, so lightmap lookups during the
  // pass resolve to this scene.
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
  // order is reset to identity only when its size is wrong. Otherwise the last sort's order is the
  // starting point, and the stable sort keeps ties in it.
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
    // Opaque objects share group 0 in ascending distance. Any object with transparent elements
    // follows in group 256 - transOrder, which is at least 1 because transOrder comes from one
    // byte. So transOrder 200 (group 56) precedes transOrder 10 (group 246), and -d2 puts farther
    // objects first.
    keys[size_t(i)] = (o.flags & OBJ_HAS_TRANS) ? Key{256 - o.transOrder, -d2} : Key{0, d2};
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const Key &ka = keys[size_t(a)], &kb = keys[size_t(b)];
    return ka.group != kb.group ? ka.group < kb.group : ka.d2 < kb.d2;
  });
}
