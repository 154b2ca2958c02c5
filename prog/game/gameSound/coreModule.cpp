// The game core module, the level sound, the sound frame and the device-reset handler.
#include "coreModule.h"
#include "musicPlayer.h"
#include <dynLights.h>
#include <enviLensFlares.h>
#include <gameHooks.h>
#include <gameApp/namedBlk.h>
#include <levelFlow.h>
#include <levelRestarter.h>
#include <motionBackground.h>
#include <postfx.h>
#include <shadows.h>
#include <worldRenderer.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_texPacks.h>
#include <debug/ost_fatal.h>
#include <fmod/fmod_event.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_scriptedFx.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_files.h>
#include <osApiWrappers/ost_jobManager.h>
#include <phys/ost_physMat.h>
#include <physics/ost_physWorld.h>
#include <scene/ost_levelEffects.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_reverb.h>
#include <sound/ost_sound.h>
#include <sound/ost_soundSystem.h>
#include <workCycle/ost_mainWindow.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

// Brings the game's shared resources and sound up and down, and drives sound per level and per
// frame. TpsCoreModule's doInit and doTerm run as a start-up module that register_tps_core_module
// installs. setup_level_sound loads "sounds.fev" on its first run, then swaps the language and
// level voice projects when the voice language or the level name changes. update_sound_frame
// places listener 0, applies occlusion and the reverb mix, and updates the event system.
// mute_master_sound and update_sound_frame share master_restore: the first silences the "master"
// category and saves its volume, and the second gives that volume back on the next frame.
TpsCoreModule *tps_core_module = nullptr;
ReverbController *game_reverb = nullptr;
TpsFrameSetup tps_frame_setup;
void (*tps_core_unload_level)() = nullptr;

namespace
{
// The master category's volume while it is muted.
struct MasterRestore
{
  // Volume to restore; it is read only while no restore is pending, so a second mute keeps the
  // original volume rather than the muted 0.
  float saved = 1.f;
  bool pending = false;
  // Set by mute_master_sound; update_sound_frame restores only when both this and pending are
  // true.
  bool nextFrame = false;
} master_restore;

// Null when sound is off or after doTerm resets the handles; callers check it before use.
FMOD::EventSystem *event_system() { return soundSystemHandles.eventSystem; }

// Installed as reverb_level_loaded; a level counts as loaded while a physics world exists.
bool reverb_level_is_loaded() { return currentPhysWorld != nullptr; }

// Each factory is made once; registering again is ignored, and the effect classes come back
// into the "Effect" factory's list that the last shutdown emptied.
void register_game_res_factories()
{
  register_texture_gameres_factory();
  register_physobj_gameres_factory();
  register_anim2data_gameres_factory();
  register_anim_game_res_factories();
  register_character_gameres_factory();
  register_effect_gameres_factory();
  register_common_fx_factories();
}

void release_reverb()
{
  if (!game_reverb)
    return;
  release_reverb_zones(*game_reverb);
  delete game_reverb;
  game_reverb = nullptr;
}

// The name lower-cased through the case table.
String lower_name(const char *text)
{
  // A null text gives an empty string; the cast to unsigned char keeps bytes above 127 from
  // indexing the table with a negative value.
  String s(text ? text : "");
  for (int i = 0; i < s.length(); i++)
    s[i] = char(lower_case_table[(unsigned char)s[i]]);
  return s;
}

void release_project(FMOD::EventProject *&p)
{
  // The caller's pointer is nulled as well, so load_voice_banks sees the slot empty and loads it
  // again.
  if (p)
    p->release();
  p = nullptr;
}

// Loads the project and the event data of each of its groups; null when it does not load.
FMOD::EventProject *load_voice_project(const char *file)
{
  FMOD::EventProject *p = nullptr;
  // The event data of every group is loaded up front; a failed load returns null with nothing
  // kept.
  if (event_system()->load(file, nullptr, &p) != FMOD_OK || !p)
    return nullptr;
  int groups = 0;
  p->getNumGroups(&groups);
  for (int i = 0; i < groups; i++)
  {
    FMOD::EventGroup *g = nullptr;
    if (p->getGroupByIndex(i, true, &g) == FMOD_OK && g)
      g->loadEventData();
  }
  return p;
}

void load_language_bank(TpsCoreModule &m)
{
  // For voice language "French" the file is "french_voice_selka.fev". If that fails, English is
  // tried, and voice_language itself becomes "English" so the level bank is built for the same
  // language.
  const char *lang = voice_language ? voice_language : "";
  m.languageProject = load_voice_project(lower_name(String::mk("%s_voice_selka.fev", lang).str()).str());
  if (!m.languageProject)
  {
    m.languageProject = load_voice_project("english_voice_selka.fev");
    if (m.languageProject)
      voice_language = "English";
  }
  // Records voice_language even when both loads failed; load_voice_banks retries while
  // languageProject is null.
  m.loadedLanguage = voice_language ? voice_language : "";
  set_sound_volumes();
}

void load_level_bank(TpsCoreModule &m, const String &level)
{
  // For language "English" and level "Docks" the file is "english_voice_docks.fev". An empty level
  // loads nothing and records an empty loadedLevel.
  if (!level.empty())
  {
    String file = lower_name(String::mk("%s_voice_%s.fev", voice_language ? voice_language : "", level.str()).str());
    m.levelProject = load_voice_project(file.str());
  }
  m.loadedLevel = level;
  set_sound_volumes();
}

void load_voice_banks(TpsCoreModule &m, const String &level)
{
  // Only missing projects are loaded, so a bank kept from the previous level is reused.
  if (!m.languageProject)
    load_language_bank(m);
  if (!m.levelProject)
    load_level_bank(m, level);
}

// "sounds.fev" from the media folder "sounds/", its samples and then its streams loaded.
void load_main_project()
{
  FMOD::EventSystem *es = event_system();
  es->setMediaPath("sounds/");
  FMOD::EventProject *p = nullptr;
  FMOD_RESULT r = es->load("sounds.fev", nullptr, &p);
  if (r != FMOD_OK || !p)
  {
    printf("can't load sounds.fev: %s\n", FMOD_ErrorString(r));
    return;
  }
  int groups = 0;
  p->getNumGroups(&groups);
  // Samples are loaded for all groups first, then streams for all groups.
  for (FMOD_EVENT_RESOURCE kind : {FMOD_EVENT_RESOURCE_SAMPLES, FMOD_EVENT_RESOURCE_STREAMS})
    for (int i = 0; i < groups; i++)
    {
      FMOD::EventGroup *g = nullptr;
      if (p->getGroupByIndex(i, true, &g) == FMOD_OK && g)
        g->loadEventData(kind);
    }
}

bool hero_walker_position(Point3 &out)
{
  // False when there is no game scene, the hero is not a walker, or the walker has no team-member
  // facet.
  Walker *w = currentGameScene ? walker_or_null(currentGameScene->getHero()) : nullptr;
  ITeamMember *info = w ? w->getTeamMemberFacet() : nullptr;
  if (!info)
    return false;
  out = info->getPos();
  return true;
}

FMOD_VECTOR fmod_vec(const Point3 &p) { return FMOD_VECTOR{p.x, p.y, p.z}; }

void occlude_channels(const Point3 &listener)
{
  FMOD::System *sys = soundSystemHandles.system;
  if (!sys)
    return;
  // Only channel indices 0 to 31 are occluded; channels that cannot report a 3D position are
  // skipped.
  for (int i = 0; i < 32; i++)
  {
    FMOD::Channel *ch = nullptr;
    FMOD_VECTOR pos;
    if (sys->getChannel(i, &ch) != FMOD_OK || !ch || ch->get3DAttributes(&pos, nullptr) != FMOD_OK)
      continue;
    float direct = 0, reverb = 0;
    sound_occlusion(listener, Point3(pos.x, pos.y, pos.z), direct, reverb);
    ch->set3DOcclusion(direct, reverb);
  }
}

void release_game_scene_device_resources()
{
  GameScene *scene = currentGameScene;
  if (!scene)
    return;
  // Only scripted effect entities that currently hold an effect release device objects.
  for (GameEntity *e : scene->entities)
    if (ScriptedFxObject *fx = dynamic_cast<ScriptedFxObject *>(e))
      if (fx->effect)
        fx->effect->releaseDeviceResources();
}

// Before the maps are drawn, the entities of the game scene add their blobs and casters (through
// the game world's services).
void add_game_scene_shadows()
{
  if (GameScene *scene = currentGameScene)
    scene->collectShadows();
}
} // namespace

// Replaceable hook used by update_sound_frame to find the hero.
bool (*sound_hero_position)(Point3 &out) = hero_walker_position;

void TpsCoreModule::doInit()
{
  job_manager_init();
  register_game_res_factories();
  // The effect interface limits are set before FxInterface::init, which runs with them.
  FxInterface::maxQuads = 4096;
  FxInterface::maxFaces = 2048;
  FxInterface::init();
  reload_preload_lists();
  preload_list_acquire("__permanent");
  preload_list_acquire("__onStart");
  preload_list_load_packs("__onStart", false);
  // outside level loads nothing is loaded on demand
  enable_game_resource_loading(false);
  init_sound_if_enabled();
  // Cleared so that the first setup_level_sound loads "sounds.fev".
  soundLoaded = false;
  shadows_init();
  shadows_add_caster_hook(add_game_scene_shadows);
  dyn_lights_init();
  TpsFrameSetup &f = tps_frame_setup;
  f.frameBlock = get_shader_block_id(-1, "mirok_frame");
  f.staticSceneBlock = get_shader_block_id(-1, "mirok_static_scene");
  f.dynamicSceneBlock = get_shader_block_id(-1, "mirok_dynamic_scene");
  f.dynamicShadowSceneBlock = get_shader_block_id(-1, "mirok_dynamic_shadow_scene");
  get_screen_size(f.screenW, f.screenH);
  scene_render_size(settings_block_getter ? settings_block_getter() : nullptr, f.screenW, f.screenH, f.sceneW, f.sceneH);
  // Installed only when no other mute service is set; doTerm removes it only if it is still this
  // one.
  if (!game_hook_services.muteMasterSound)
    game_hook_services.muteMasterSound = mute_master_sound;
}

void TpsCoreModule::doTerm()
{
  job_manager_term();
  // The level goes first, before the reverb and the event projects it may still use.
  if (tps_core_unload_level)
    tps_core_unload_level();
  release_reverb();
  if (FMOD::EventSystem *es = event_system())
    es->unload();
  languageProject = levelProject = nullptr; // gone with the unload
  loadedLanguage = loadedLevel = "";
  // Emptied handles make event_system() return null, so later sound calls return early.
  soundSystemHandles = SoundSystemHandles();
  // The music player drops its streams before the library is shut down.
  music_sound_system_closing();
  if (fmod_shutdown_routine)
    fmod_shutdown_routine();
  fmod_shutdown_routine = nullptr;
  sound_player = null_sound_player();
  soundLoaded = false;
  // Drops any pending restore so it is not applied after a restart.
  master_restore = MasterRestore();
  shadows_release();
  release_global_shader_textures();
  FxInterface::close();
  clear_preload_lists();
  term_game_res_system();
  release_all_texture_packs();
  if (game_hook_services.muteMasterSound == mute_master_sound)
    game_hook_services.muteMasterSound = nullptr;
  named_blk_clear();
}

TpsCoreModule *register_tps_core_module()
{
  // The reset handler is installed on every call; the module itself is created only once.
  set_3d_device_reset_handler(&tps_device_reset_handler);
  if (!tps_core_module)
    tps_core_module = new TpsCoreModule;
  // The flag is only ever set here; setup_level_sound clears it after skipping the voice banks
  // once.
  if (strstr(current_scene_path.str(), "mainmenu"))
    tps_core_module->mainMenu = true;
  register_startup_module(tps_core_module);
  return tps_core_module;
}

void setup_level_sound()
{
  if (!tps_core_module)
    return;
  TpsCoreModule &m = *tps_core_module;
  String level = get_scene_name();
  // On later levels only the voice banks change; "sounds.fev" and the reverb are left as they are.
  if (m.soundLoaded)
  {
    if (!event_system())
      return;
    // A language change drops both projects, since the level bank's file name also carries the
    // language; the comparison ignores case.
    if (strcasecmp(voice_language ? voice_language : "", m.loadedLanguage.str()) != 0)
    {
      release_project(m.languageProject);
      release_project(m.levelProject);
    }
    if (strcasecmp(level.str(), m.loadedLevel.str()) != 0)
      release_project(m.levelProject);
    load_voice_banks(m, level);
    return;
  }
  // Set before loading, so a failed "sounds.fev" is not tried again.
  m.soundLoaded = true;
  if (event_system())
    load_main_project();
  if (m.mainMenu)
    m.mainMenu = false;
  else if (event_system())
    load_voice_banks(m, level);
  set_sound_volumes();
  // Passing true keeps the master category silent only until the first update_sound_frame.
  mute_master_sound(true);
  if (!event_system())
    return;
  reverb_level_loaded = reverb_level_is_loaded;
  game_reverb = new ReverbController;
  // If the "base" reverb cannot be made, the controller is released and game_reverb stays null.
  if (!create_base_reverb(*game_reverb))
    release_reverb();
}

void mute_master_sound(bool restore_next_frame)
{
  FMOD::EventSystem *es = event_system();
  if (!es)
    return;
  FMOD::EventCategory *master = nullptr;
  if (es->getCategory("master", &master) == FMOD_OK && master)
  {
    if (!master_restore.pending)
      master->getVolume(&master_restore.saved);
    master->setVolume(0.f);
    master_restore.pending = true;
  }
  master_restore.nextFrame = restore_next_frame;
  // Updating at once applies the silence now instead of waiting for the next frame.
  es->update();
}

Point3 sound_listener_position(const Point3 &cam, const Point3 &hero)
{
  Point3 v(cam.x - hero.x, cam.y - hero.y, cam.z - hero.z);
  float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // With the camera at (20,0,0) and the hero at the origin, len2 is 400, so k = 5/20 = 0.25 and
  // the listener sits at (5,0,0). At (6,0,0), len2 is 36, so k = 0.5 and the listener sits at
  // (3,0,0).
  float k = len2 > 100.f ? 5.f / sqrtf(len2) : 0.5f;
  return Point3(hero.x + v.x * k, hero.y + v.y * k, hero.z + v.z * k);
}

void sound_occlusion(const Point3 &listener, const Point3 &pos, float &direct, float &reverb)
{
  direct = reverb = 0.f;
  Point3 start = listener;
  Point3 d(pos.x - start.x, pos.y - start.y, pos.z - start.z);
  float len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
  // each hit moves the start on, so the number of walls crossed is bounded by the distance
  for (int guard = 0; len > 0.01f && guard < 4096; guard++)
  {
    Point3 dir(d.x / len, d.y / len, d.z / len);
    // t goes in as the remaining length to the sound and is used afterwards as the distance to the
    // hit.
    float t = len;
    int pmid = -1;
    Point3 norm;
    if (!trace_ray_static_scene_normal(start, dir, t, pmid, norm))
      break;
    // A material index outside the table counts as fully occluding.
    float md = 1.f, mr = 1.f;
    if (pmid >= 0 && pmid < get_phys_mat_count())
    {
      const PhysMat &pm = get_phys_mat(pmid);
      md = pm.directOcclusion, mr = pm.reverbOcclusion;
    }
    // Hits combine as 1-(1-a)(1-b): two walls of 0.5 give 0.75, so the result stays within 0 to 1.
    direct = 1.f - (1.f - direct) * (1.f - md);
    reverb = 1.f - (1.f - reverb) * (1.f - mr);
    if (direct >= 0.99f || reverb >= 0.99f)
      break;
    // Stepping 0.01 past the hit keeps the next trace from hitting the same surface again.
    t += 0.01f;
    start = Point3(start.x + dir.x * t, start.y + dir.y * t, start.z + dir.z * t);
    d = Point3(pos.x - start.x, pos.y - start.y, pos.z - start.z);
    // past the sound: the direction turns round
    if (d.x * dir.x + d.y * dir.y + d.z * dir.z <= 0.f)
      break;
    len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
  }
}

void update_sound_frame(float /*game_sec*/, const TMatrix &camera_tm)
{
  FMOD::EventSystem *es = event_system();
  if (!es)
    return;
  // The pending flag is cleared even if the "master" category cannot be found, so the restore is
  // tried only once.
  if (master_restore.pending && master_restore.nextFrame)
  {
    FMOD::EventCategory *master = nullptr;
    if (es->getCategory("master", &master) == FMOD_OK && master)
      master->setVolume(master_restore.saved);
    master_restore.pending = false;
  }
  Point3 cam = camera_tm.getcol(3), listener = cam, hero;
  // The hero-based listener is used only when the setting is on, a hook is set and it finds a
  // hero; otherwise the listener stays at the camera.
  if (sound_listener_by_hero && sound_hero_position && sound_hero_position(hero))
    listener = sound_listener_position(cam, hero);
  // Velocity is zero; forward and up are camera columns 2 and 1.
  FMOD_VECTOR p = fmod_vec(listener), v{0, 0, 0}, fwd = fmod_vec(camera_tm.getcol(2)), up = fmod_vec(camera_tm.getcol(1));
  FMOD_RESULT r = es->set3DListenerAttributes(0, &p, &v, &fwd, &up);
  if (r != FMOD_OK)
    OST_FATAL("%s", FMOD_ErrorString(r));
  // Occlusion is measured from the listener, but the reverb mix below uses the camera position.
  if (sound_use_occlusion)
    occlude_channels(listener);
  if (game_reverb)
    update_reverb_mix(*game_reverb, cam);
  SoundEventLock lock; // the loading thread may be looking events up
  es->update();
}

void reverb_reload()
{
  if (game_reverb)
    load_reverb_config(*game_reverb);
}

void tps_before_device_reset()
{
  level_effects_before_device_reset();
  release_envi_lens_flares_device_resources();
  release_game_scene_device_resources();
}

void tps_after_device_reset()
{
  invalidate_material_state_blocks();
  if (postfx)
  {
    int var = get_required_shader_var_id("prev_frame_tex");
    // The binding is cleared before the chain is rebuilt and then pointed at the new chain's
    // previous-frame texture.
    set_global_shader_texture(var, BAD_TEXTUREID);
    postfx->init(nullptr, nullptr, nullptr);
    set_global_shader_texture(var, postfx->prevFrameTexId());
  }
  if (game_pause_phase != 0)
    game_pause_phase = 1;
  if (beginscene())
  {
    clearview(1, Z3DCOLOR(0, 0, 0, 0), 1.f); // colour only
    endscene();
    present_frame(true);
  }
}

const Device3dResetHandler tps_device_reset_handler = {tps_before_device_reset, tps_after_device_reset};
