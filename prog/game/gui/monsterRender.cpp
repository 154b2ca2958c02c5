// The GUI monster's off-screen renderer: creation of its target, the character's load, its
// effects, fast physics and the render with its own camera and light.
#include "monsterRender.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <anim/ost_animCharacter2.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectObject.h>
#include <fx/ost_trailFx.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_resInstanceCache.h>
#include <ioSys/ost_files.h>
#include <gui/ost_stdGuiRender.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <perfMon/ost_perfTimer.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>

using namespace AnimV20;
using namespace tmops;

// renderScene reads this table three floats at a time, so entries 3i, 3i+1 and 3i+2 become the
// red, green and blue of light coefficient i.
const float monster_light_table[27] = {
  0.287085f, 0.316109f, 0.3094f,      //
  0.13488f, 0.142325f, 0.184812f,     //
  0.000271f, 0.001719f, 0.0054f,      //
  -0.028429f, -0.031222f, -0.036368f, //
  -0.032052f, -0.034596f, -0.037192f, //
  0.010121f, 0.010902f, 0.01482f,     //
  -0.075167f, -0.08281f, -0.087861f,  //
  0.002117f, 0.002295f, 0.004401f,    //
  -0.121981f, -0.135268f, 0.5f,       //
};

int monster_target_name_counter = 0;

namespace
{
// Shared by every renderer: each constructor looks both ids up again, and renderScene sets both
// variables to 0 on every render.
int is_frozen_var = -1, girl_mode_var = -1;

// Stops the program when the variable is absent, so the ids stored from this are never negative
// when renderScene uses them.
int required_shader_var(const char *name)
{
  int id = find_shader_var_id(name);
  if (id < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return id;
}

// Loading resources on demand for the scope.
struct ResourceLoading
{
  ResourceLoading() { enable_game_resource_loading(true); }
  ~ResourceLoading() { enable_game_resource_loading(false); }
};

// A clone of the "Effect" resource of that name; the resource keeps one reference for it (dropped
// by release_effect). Null for an empty name or a resource that is no effect.
EffectObject *clone_effect(const char *name)
{
  if (!name || !*name)
    return nullptr;
  GameResource *res = get_game_resource_by_name(name);
  if (!res)
    return nullptr;
  EffectObject *fx = nullptr;
  // The class is checked before the cast, because any resource of that name is returned and only
  // an effect may be treated as one.
  if (get_game_resource_class_id_by_name(name) == EFFECT_GAMERES_CLASSID)
    fx = reinterpret_cast<EffectObject *>(res)->clone();
  // The reference taken by the lookup is given back whenever no clone results, whether because of
  // the wrong class or a failed clone.
  if (!fx)
    release_game_resource_by_name(name);
  return fx;
}

// The name is left as it is, and callers overwrite it; a null effect returns early because no
// reference was kept for it.
void release_effect(EffectObject *&fx, String &name)
{
  if (!fx)
    return;
  delete fx;
  fx = nullptr;
  release_game_resource_by_name(name.str());
}

// Null when there is no character or the bone name is empty, which leaves the effect that asks for
// the bone unattached.
GeomNodeTree::Node *find_bone(IAnimCharacter2 *ch, const char *name)
{
  return ch && name && *name ? ch->findNode(name) : nullptr;
}

// Row 3 of the bone's world matrix is its position; a missing bone reads as the origin.
Point3 bone_pos(const GeomNodeTree::Node *n) { return n ? axis(n->wtm, 3) : Point3(0, 0, 0); }

TMatrix identity_tm()
{
  TMatrix tm;
  tm.identity();
  return tm;
}

// A number in [-20, 20) from the next state of the engine's shared random state.
float jitter_draw() { return float(global_rnd() * 2 - 32768) * (1.f / 32768.f) * 20.f; }

// "animchar_target_texture%d" from the counter on, skipping names a live record holds.
TextureId register_target_name(BaseTexture *tex)
{
  // With the counter at 0 the search starts at 0 and the counter becomes 1; at 1 the search starts
  // at 1 and the counter becomes 0; below 0 it starts at 0 and the counter becomes 0. With names 0
  // and 1 taken and the counter at 0, the loop tries 0 and 1 and registers 2.
  int n = monster_target_name_counter > 0 ? monster_target_name_counter : 0;
  monster_target_name_counter = monster_target_name_counter == 0 ? 1 : 0;
  String name;
  for (;; n++)
  {
    name.printf(0, "animchar_target_texture%d", n);
    if (find_managed_texture_id(name.str()) < 0)
      break;
  }
  return add_managed_texture_basetex(name.str(), tex);
}
} // namespace

MonsterRender::MonsterRender()
{
  target = create_tex(nullptr, TARGET_SIZE, TARGET_SIZE, TARGET_FLAGS, 1, nullptr);
  if (!target)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  target->setAddressMode(3);
  target->setFilter(2);
  textureId = register_target_name(target);
  // Held for the renderer's life: the GUI's acquires and releases of the texture then take the
  // manager's lock-free path, which the loading screen needs while the loading thread holds the
  // manager's lock waiting for the driver.
  acquire_managed_texture(textureId);
  // Unlike the two below, hdr_mode is optional: -1 makes renderScene leave it untouched.
  hdrModeVar = find_shader_var_id("hdr_mode");
  is_frozen_var = required_shader_var("is_frozen");
  girl_mode_var = required_shader_var("mirok_girl_mode");
  // The first time step is measured from construction and capped at 0.1 s by takeTimeStep.
  lastRenderTime = game_time_msec();
}

MonsterRender::~MonsterRender()
{
  // The character and its effects go first, then the managed texture (released to balance the
  // constructor's acquire, then removed), and the render target last.
  releaseCharacter();
  release_managed_texture(textureId);
  remove_managed_texture(textureId);
  target->destroy();
  monster_target_name_counter--;
}

void MonsterRender::releaseCharacter()
{
  // The effects go before the character, because their bone pointers point into the character's
  // node tree; the pointers are cleared before the tree is destroyed.
  release_effect(selfFx, selfFxName);
  release_effect(trails, trailsName);
  trailsInUse = nullptr;
  release_effect(eyesFx, eyesFxName);
  selfFxNode = eyesNode = nullptr;
  for (GeomNodeTree::Node *&n : trailsNodes)
    n = nullptr;
  if (character)
  {
    character->destroy();
    character = nullptr;
  }
  // The fast physics reference is dropped only after the character that uses it is destroyed.
  if (!fastPhysName.empty())
    release_game_resource_by_name(fastPhysName.str());
  fastPhysName = "";
}

void MonsterRender::load(const char *name)
{
  ResourceLoading loading;
  // This runs before the current character is released, so that character's resources are not
  // among those freed by this call.
  free_unused_game_resources();
  releaseCharacter();
  resourceName = name ? name : "";
  if (!resourceName.empty())
  {
    const char *n = resourceName.str();
    if (GameResource *res = get_game_resource_by_name(n))
    {
      // The resource reference is dropped right after cloning, unlike effects, whose clones each
      // keep one.
      if (get_game_resource_class_id_by_name(n) == CHARACTER_GAMERES_CLASSID)
        character = reinterpret_cast<IAnimCharacter2 *>(res)->clone(true);
      release_game_resource_by_name(n);
    }
    // a character description file (only one that exists: a missing one stays no character)
    if (!character && file_exists(n))
    {
      character = create_anim_char();
      if (!character->loadFromBlk(n, nullptr, true, nullptr, nullptr))
      {
        character->destroy();
        character = nullptr;
      }
    }
  }
  // Shown alone, outside any level's portal visibility.
  if (character)
    character->releaseVisibilityObject();
  // A cameraDistance of -1 makes the next cameraTm compute it again from the reset height.
  yOffset = 0.f;
  cameraDistance = -1.f;
  height = 1.8f;
}

void MonsterRender::setTexture(const char *from, const char *to)
{
  // No-op without a character; a null copy from the cache keeps the current model.
  if (!character || !from || !to)
    return;
  DynamicRenderableSceneLodsResource *copy = get_res_instance_cached(character->getSceneResource(), from, to);
  if (copy)
    character->setSceneResource(copy, true);
}

void MonsterRender::setSelfFx(const char *fx_name, bool mode, const char *bone)
{
  release_effect(selfFx, selfFxName);
  selfFxName = fx_name ? fx_name : "";
  selfFx = clone_effect(fx_name);
  selfFxMode = mode;
  // The bone is looked up in the character loaded now, so load must come first; load also releases
  // this effect.
  selfFxNode = find_bone(character, bone);
}

void MonsterRender::setTrailsFx(const char *fx_name)
{
  release_effect(trails, trailsName);
  trailsInUse = nullptr;
  // An empty name leaves no trails, with the emitters and bones set on an earlier call unchanged.
  if (!fx_name || !*fx_name)
    return;
  trailsName = fx_name;
  trails = clone_effect(fx_name);
  // Any effect is still drawn in renderScene, but only a trail effect gets emitters and points;
  // otherwise each emitter id is -1.
  if (trails && trails->isSubOf(TRAIL_EFFECT_CLASS_ID))
    trailsInUse = static_cast<TrailEffectBase *>(trails);
  for (int i = 0; i < TRAILS; i++)
  {
    emitterIds[i] = trailsInUse ? trailsInUse->getNewTrailId(Color4(1, 1, 1, 1), 0) : -1;
    jitter[i] = Point3(0, 0, 0);
  }
  // The bone order matches the order in which updateTrailEmitters reads trailsNodes: 0 head, 1
  // spine, and 2 and 3 the fingers.
  static const char *const bones[4] = {"Bip01 Head", "Bip01 Spine", "Bip01 L Finger00", "Bip01 R Finger00"};
  for (int i = 0; i < 4; i++)
    trailsNodes[i] = find_bone(character, bones[i]);
}

void MonsterRender::setAnim(const char *state)
{
  // The name is kept even without a character; a state the director doesn't know leaves the
  // current state running.
  animStateName = state ? state : "";
  StateDirector *d = character ? character->getStateDirector() : nullptr;
  if (!d)
    return;
  int id = d->getStateId(animStateName.str());
  if (id >= 0)
    d->gotoState(id);
}

void MonsterRender::setFastPhys(const char *res_name)
{
  if (!character || !res_name || !*res_name)
    return;
  ResourceLoading loading;
  GameResource *res = get_game_resource_by_name(res_name);
  if (!res)
    return;
  // A resource of another class gives back its reference and attaches nothing.
  if (get_game_resource_class_id_by_name(res_name) != FASTPHYS_GAMERES_CLASSID)
  {
    release_game_resource_by_name(res_name);
    return;
  }
  // Twenty steps of 0.1 s, 2 s of animation at the identity placement, run once before the physics
  // is attached and once after.
  auto warm_up = [this] {
    for (int i = 0; i < 20; i++)
    {
      settm(TM_WORLD, identity_tm());
      character->setTm(identity_tm());
      character->act(0.1f);
      character->beforeRender();
    }
  };
  warm_up();
  character->setFastPhys(reinterpret_cast<FastPhysSystem *>(res));
  // The previous system's reference is dropped only after the new one is attached; the new one
  // keeps the reference taken by the lookup above.
  if (!fastPhysName.empty())
    release_game_resource_by_name(fastPhysName.str());
  fastPhysName = res_name;
  warm_up();
}

void MonsterRender::setEyesFx(const char *fx_name, const char *bone, const Point3 &offset)
{
  release_effect(eyesFx, eyesFxName);
  eyesFxName = fx_name ? fx_name : "";
  eyesFx = clone_effect(fx_name);
  eyesNode = find_bone(character, bone);
  eyesOffset = offset;
}

float MonsterRender::takeTimeStep(int now)
{
  // With the last time at 1000, now = 1050 gives 0.05 and now = 1500 gives 0.5, capped to 0.1.
  float dt = float(now - lastRenderTime) * 0.001f;
  lastRenderTime = now;
  return dt < 0.1f ? dt : 0.1f;
}

TMatrix MonsterRender::cameraTm()
{
  // While a self effect is set the camera does not turn with yAngle.
  float angle = selfFx ? 0.f : yAngle;
  if (cameraDistance < 0.f)
    cameraDistance = fmaxf(0.5f, 0.5f * height) / scale * 2.f;
  float d = cameraDistance, s = sinf(angle), c = cosf(angle);
  TMatrix tm;
  set_axis(tm, 0, Point3(c, 0, -s));
  set_axis(tm, 1, Point3(0, 1, 0));
  set_axis(tm, 2, Point3(s, 0, c));
  // The camera sits 2.5 d from the y axis, opposite its forward axis (s, 0, c), and 0.5 d up. At
  // angle 0 and d = 1.8 it is at (0, 0.9, -4.5) looking along +z.
  set_axis(tm, 3, Point3(-2.5f * d * s, 0.5f * d, -2.5f * d * c));
  return tm;
}

void MonsterRender::updateTrailEmitters(float dt)
{
  if (!trailsInUse)
    return;
  Point3 fingers = mul(add(bone_pos(trailsNodes[2]), bone_pos(trailsNodes[3])), 0.5f);
  for (int i = 0; i < TRAILS; i++)
  {
    // Each declarator is sequenced, so the draws happen z, y, x: three per emitter and fifteen per
    // call from the shared random state.
    float z = jitter_draw(), y = jitter_draw(), x = jitter_draw();
    Point3 &j = jitter[i];
    // Each offset moves 0.8% of the way toward a fresh random target per call, which keeps the
    // drift slow.
    j.x += (x - j.x) * 0.008f;
    j.y += (y - j.y) * 0.008f;
    j.z += (z - j.z) * 0.008f;
    // Emitter 0 follows the head, emitter 1 the spine, and emitters 2 to 4 the midpoint between
    // the two fingers.
    Point3 at = i == 0 ? bone_pos(trailsNodes[0]) : i == 1 ? bone_pos(trailsNodes[1]) : fingers;
    trailsInUse->addTrailPoint(emitterIds[i], at, add(j, Point3(0, 0.3f, 0)), Point3(0, -0.1f, 0));
  }
  trailsInUse->update(dt);
}

void MonsterRender::render()
{
  if (!character)
    return;
  // Taken only with a character, so the first render after a gap without one gets a step capped at
  // 0.1 s.
  float dt = takeTimeStep(game_time_msec());

  // The GUI pass with its logical size and the viewports pushed on its own.
  bool guiPass = StdGuiRender::render_started;
  float guiW = 0.f, guiH = 0.f;
  Tab<StdGuiRender::Rect> guiViewports{container_allocator};
  if (guiPass)
  {
    StdGuiRender::get_logical_size(guiW, guiH);
    // The viewports above the base are popped and saved, because the pass is ended before the
    // target changes.
    while (StdGuiRender::get_viewport_depth() > 1)
    {
      guiViewports.push_back(StdGuiRender::get_viewport());
      StdGuiRender::restore_viewport();
    }
    StdGuiRender::end_render();
  }
  // The view, the animation view, the matrices, the target, the viewport and the perspective are
  // saved here and given back after renderScene.
  CurrentView savedView = current_view;
  AnimViewRecord savedAnimView = anim_view_record;
  TMatrix4 view, proj, world;
  gettm(TM_VIEW, &view);
  gettm(TM_PROJ, &proj);
  gettm(TM_WORLD, &world);
  RenderTargetDesc savedTarget;
  get_render_target_desc(savedTarget);
  int vx = 0, vy = 0, vw = 0, vh = 0;
  float vzn = 0.f, vzf = 1.f;
  bool haveView = getview(vx, vy, vw, vh, vzn, vzf);
  float pwk = 0.f, phk = 0.f, pzn = 0.f, pzf = 0.f;
  bool havePersp = drv_get_perspective(pwk, phk, pzn, pzf);

  renderScene(dt);

  // If the saved target cannot be set again, rendering falls back to the back buffer.
  if (!set_render_target_desc(savedTarget))
    set_backbuffer_target();
  current_view = savedView;
  anim_view_record = savedAnimView;
  // The projection is set back through the driver's perspective when one was reported, and
  // otherwise as the raw saved matrix.
  if (havePersp)
    set_perspective(pwk, phk, pzn, pzf);
  else
    settm(TM_PROJ, proj);
  settm(TM_VIEW, view);
  settm(TM_WORLD, world);
  if (haveView)
    setview(vx, vy, vw, vh, vzn, vzf);
  if (guiPass)
  {
    StdGuiRender::start_render(guiW, guiH);
    // The saved list holds the top viewport first, so it is pushed back in reverse to rebuild the
    // stack.
    for (int i = guiViewports.size() - 1; i >= 0; i--)
      StdGuiRender::set_viewport(guiViewports[i]);
  }
}

void MonsterRender::renderScene(float dt)
{
  if (!set_render_target(target, 0, true))
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  int x0, y0, W = TARGET_SIZE, H = TARGET_SIZE;
  float zn, zf;
  // The viewport reported for the new target gives the size; a non-positive size falls back to 512
  // x 512.
  getview(x0, y0, W, H, zn, zf);
  if (W <= 0 || H <= 0)
    W = H = TARGET_SIZE;
  set_perspective(float(H) * 2.2666667f / float(W), 2.2666667f, 0.1f, 100.f);
  setview(0, 0, W, H, 0.f, 1.f);
  // The target is cleared to color 0 and depth 1 before drawing.
  clearview(1 | 2 | 4, Z3DCOLOR(0u), 1.f);
  // This matrix replaces the one set_perspective set above. For 512 x 512: b = 0.075 / 2.2666667 ≈
  // 0.0331 and a = b, so m[0][0] = m[1][1] ≈ 3.02.
  float b = 0.075f * float(W) / (2.2666667f * float(H)), a = b * float(W) / float(H);
  TMatrix4 proj = {};
  proj.m[0][0] = 0.1f / a;
  proj.m[1][1] = 0.1f / b;
  proj.m[2][2] = 1.002002f;
  proj.m[3][2] = -0.1001001f;
  proj.m[2][3] = 1.f;
  settm(TM_PROJ, proj);

  TMatrix cam = cameraTm();
  set_current_view(axis(cam, 3), axis(cam, 0), axis(cam, 1), axis(cam, 2));
  settm(TM_VIEW, current_view.viewTm);
  settm(TM_WORLD, identity_tm());
  capture_scene_view();

  int savedHdr = 0;
  // The value is restored only when the variable exists and its read succeeded.
  bool hdrSaved = hdrModeVar >= 0 && get_global_shader_int(hdrModeVar, savedHdr);
  if (hdrModeVar >= 0)
    set_global_shader_int(hdrModeVar, 0);
  set_global_shader_int(is_frozen_var, 0);
  set_global_shader_int(girl_mode_var, 0);
  // The shader block state is restored at the end, after the blocks set for a shader dump.
  uint32_t savedBlocks = get_shader_block_state();

  // Uniform scale on the diagonal, with the y offset in the position row.
  TMatrix tm = identity_tm();
  for (int i = 0; i < 3; i++)
    tm.m[i][i] = scale;
  tm.m[3][1] = yOffset;
  character->setTm(tm);
  ObjectLighting light;
  for (int i = 0; i < 9; i++)
    light.coef[i] = Point3(monster_light_table[i * 3], monster_light_table[i * 3 + 1], monster_light_table[i * 3 + 2]);
  character->setLighting(light);
  // The character animates by dt before beforeRender prepares it for drawing.
  character->act(dt);
  character->beforeRender();
  int bonusVar = find_shader_var_id("bonus_color");
  if (bonusVar >= 0)
    set_global_shader_color4(bonusVar, bonusColor[0], bonusColor[1], bonusColor[2], bonusColor[3]);
  // The blocks are set only when shader dump data is loaded; a block id of -1 is skipped.
  if (shader_dump.data)
  {
    int frame = get_shader_block_id(-1, "mirok_frame"), dyn = get_shader_block_id(-1, "mirok_dynamic_scene");
    if (frame >= 0)
      set_shader_block(frame, 0);
    if (dyn >= 0)
      set_shader_block(dyn, 2);
  }
  reset_shader_state_cache();

  if (selfFx && selfFxNode)
  {
    // The self effect follows the bone's world matrix, passed as the effect's own transform or as
    // its emitter's, depending on selfFxMode.
    selfFx->setParam(selfFxMode ? HUID_TM : HUID_EMITTER_TM, &selfFxNode->wtm);
    selfFx->update(dt);
  }
  updateTrailEmitters(dt);

  // Trail pass 1 is drawn before the opaque character and pass 2 after it, then the character's
  // transparent parts.
  if (trails)
    trails->render(1);
  character->render(1.f);
  if (trails)
    trails->render(2);
  character->renderTrans(1.f);

  if (eyesFx && eyesNode)
  {
    TMatrix etm = eyesNode->wtm;
    // The eyes effect keeps the bone's rotation, with its position moved by the offset taken in
    // the bone's space.
    set_axis(etm, 3, transform(eyesNode->wtm, eyesOffset));
    eyesFx->setParam(HUID_TM, &etm);
    eyesFx->update(dt);
    eyesFx->render(1);
    eyesFx->render(2);
  }

  restore_fixed_pipeline_states();
  // HDR mode is given back before the self effect draws, so only the self effect renders with the
  // saved mode.
  if (hdrSaved)
    set_global_shader_int(hdrModeVar, savedHdr);
  reset_shader_state_cache();
  if (selfFx && selfFxNode)
  {
    selfFx->render(1);
    selfFx->render(2);
  }
  restore_fixed_pipeline_states();
  set_shader_block_state(savedBlocks);
}
