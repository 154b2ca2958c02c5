// Level dump loading: the game chunks, the post-load step and the level load and unload.
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_cameraPaths.h>
#include <gameWorld/ost_gameScene.h>
#include <sound/ost_sound.h>
#include <sound/ost_soundSystem.h>
#include <gameWorld/ost_levelLighting.h>
#include <gameWorld/ost_levelPhysics.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animPdl.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <memory/ost_mem.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_legacyFlares.h>
#include <scene/ost_levelEffects.h>
#include <scene/ost_lightMap2d.h>
#include <scene/ost_rendInstMgr.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <shaders/ost_shaderGlobalsBlk.h>
#include <shaders/ost_shaderVars.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

LevelChunkHandler level_chunk_handler;
LevelDumpData *level_dump_data = nullptr;

namespace
{
LevelLoadServices default_level_services;
LevelLoadServices *cur_level_services = &default_level_services;
} // namespace

LevelLoadServices &level_load_services() { return *cur_level_services; }

// Same rule as the sound system: null restores the defaults, and the returned pointer is null when
// the defaults were in place.
LevelLoadServices *set_level_load_services(LevelLoadServices *s)
{
  LevelLoadServices *prev = cur_level_services;
  cur_level_services = s ? s : &default_level_services;
  return prev == &default_level_services ? nullptr : prev;
}

// The shader variable is required: a missing one is fatal instead of returning -1.
static int shader_var_or_fatal(const char *name)
{
  int var = find_shader_var_id(name);
  if (var < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return var;
}

// Fields are read in fixed order, and each tail is read only if the chunk holds it. A chunk under
// 24 bytes changes nothing, and shorter chunks keep the earlier fields with defaults after them.
void LevelChunkHandler::readEnvironment(IGenLoad &cb)
{
  auto left = [&](int n) { return cb.getBlockRest() >= n; };
  auto word = [&]() {
    uint32_t v = 0;
    cb.read(&v, 4);
    return v;
  };
  auto real = [&]() {
    float v = 0;
    cb.read(&v, 4);
    return v;
  };
  // 24 bytes are the six 4-byte fields: fog flag, exp2 flag, density, colour, zNear and zFar.
  if (!left(24))
    return; // a short chunk changes nothing
  fogEnabled = word() != 0;
  fogExp2 = word() != 0;
  fogDensity = real();
  fogColor = word();
  zNear = real();
  zFar = real();
  if (!left(4))
    return;
  float skyScale = real();
  set_global_shader_real(shader_var_or_fatal("sky_scale"), skyScale);
  if (!left(12))
    return;
  // 12 bytes are skipped unread before the environment rotation.
  cb.seekrel(12);
  if (!left(4))
    return;
  envRotation = real();
  if (!left(12))
    return;
  layeredFogColor = word();
  layeredFogDensity = real();
  layeredFogLevel = real();
}

// "\0NAV": the name (length checked against the chunk), padding, an ignored word, then the graph.
static bool read_nav_chunk(IGenLoad &cb, int &result)
{
  int32_t n = 0;
  if (cb.getBlockRest() < 4)
    return false;
  cb.read(&n, 4);
  // The name is padded to 4 bytes, and the extra 4 skip the ignored word. For example, n = 5 gives
  // skip = 8, so 12 bytes are passed over. A negative or oversized n rejects the chunk.
  int64_t skip = (int64_t(n) + 3) & ~int64_t(3);
  if (n < 0 || skip + 4 > int64_t(cb.getBlockRest()))
    return false;
  cb.seekrel(int(skip) + 4);
  // A nonzero load result is only reported and stored; the chunk still counts as handled.
  result = level_load_services().navGraphLoad(cb);
  if (result)
    fprintf(stderr, "navigation chunk not loaded (error %d)\n", result);
  return true;
}

static bool read_rendinst_chunk(IGenLoad &cb, Tab<RendInstMgr *> &out)
{
  int32_t n = 0;
  if (cb.getBlockRest() < 4)
    return false;
  cb.read(&n, 4);
  // Every set is a block with its own length word.
  if (n < 0 || int64_t(n) * 4 > int64_t(cb.getBlockRest()))
    return false;
  for (int i = 0; i < n; i++)
  {
    int32_t len = -1;
    if (cb.getBlockRest() < 4)
      return false;
    cb.read(&len, 4);
    if (len < 0 || len > cb.getBlockRest())
      return false;
    // The length word is rewound so that beginBlock reads it itself and bounds the set.
    cb.seekrel(-4);
    cb.beginBlock();
    RendInstMgr *set = load_rendinst_dump(cb);
    cb.endBlock();
    // Sets taken by the destructibles service are not kept in out and are not freed with the
    // level's own sets.
    if (set && !level_load_services().destructiblesTake(set))
      out.push_back(set);
  }
  return true;
}

// Frees each manager and then empties the table, so reloading a chunk or clearing the level never
// keeps stale pointers.
static void free_rendinsts(Tab<RendInstMgr *> &sets)
{
  for (RendInstMgr *m : sets)
  {
    release_rendinst_mgr(m);
    object_allocator->free(m);
  }
  sets.clearAndShrink();
}

bool LevelChunkHandler::onChunk(int, uint32_t tag, IGenLoad &cb, Tab<TextureId> &table)
{
  switch (tag)
  {
    // The old map is deleted before the new one loads, so a failed load leaves an empty map rather
    // than the previous level's.
    case level_dump_tag('\0', 'L', '2', 'D'):
      if (loadLightMap)
      {
        set_level_light_map(nullptr);
        auto *map = new LightMap2D;
        map->load(cb); // a bad map stays empty
        set_level_light_map(map);
      }
      return true;
    case level_dump_tag('a', 'C', 'A', 'M'):
      delete cameraPaths;
      cameraPaths = new CameraPaths;
      // A camera chunk that fails to load leaves no camera paths and fails the chunk.
      if (!cameraPaths->load(cb))
      {
        delete cameraPaths;
        cameraPaths = nullptr;
        return false;
      }
      return true;
    case level_dump_tag('E', 'N', 'V', 'P'): readEnvironment(cb); return true;
    case level_dump_tag('F', 'L', 'A', 'R'):
    {
      load_point_flares(cb, table.data, table.size());
      load_level_flares(cb, table.data, table.size());
      return true;
    }
    case level_dump_tag('\0', 'F', 'R', 'T'):
      // The new chunk replaces every earlier static tracer; a negative result fails the chunk.
      clear_static_ray_tracers();
      return add_static_ray_tracer(cb) >= 0;
    case level_dump_tag('\0', 'N', 'A', 'V'): return read_nav_chunk(cb, navLoadResult);
    case level_dump_tag('S', 'h', 'G', 'V'): return load_level_shader_globals(cb);
    case level_dump_tag('P', 'O', 'F', 'X'):
    {
      // Without postfx the chunk is accepted and skipped.
      if (!level_load_services().hasPostfx())
        return true;
      int var = shader_var_or_fatal("prev_frame_tex");
      // The previous-frame texture is unset during init and set again only if postfx gives a valid
      // texture.
      set_global_shader_texture(var, -1);
      CompactDataBlock *img = load_block_tree_dump(cb);
      DataBlock blk;
      if (img)
        blk.setFromBinaryDump(img);
      level_load_services().postfxInit(blk);
      if (img)
        default_allocator->free(img);
      int tex = level_load_services().postfxPrevFrameTex();
      if (tex >= 0)
        set_global_shader_texture(var, tex);
      return true;
    }
    case level_dump_tag('S', 'O', 'b', 'j'):
    {
      CompactDataBlock *img = load_block_tree_dump(cb);
      DataBlock blk;
      if (img)
        blk.setFromBinaryDump(img);
      if (img)
        default_allocator->free(img);
      // Script objects are loaded only into a current scene; with none, the chunk is read and
      // discarded.
      if (currentGameScene)
        load_script_objects(currentGameScene->scriptObjects, blk);
      return true;
    }
    case level_dump_tag('R', 'E', 'p', 'r'):
      // The entity tree is kept until afterLoad uses and frees it; a second chunk replaces the
      // first.
      if (levelEntities)
        default_allocator->free(levelEntities);
      levelEntities = load_block_tree_dump(cb);
      return true;
    case level_dump_tag('R', 'I', 'n', 's'):
      free_rendinsts(rendInsts);
      return read_rendinst_chunk(cb, rendInsts);
    default: return true; // "VISR", "SNDS", "U_RT" and unknown tags
  }
}

// The prefix check ignores case, so "Sounds/door" stays as it is, while "door" becomes
// "sounds/door".
std::string level_sound_event_name(const char *sound_name)
{
  if (strncasecmp(sound_name, "sounds/", 7) == 0)
    return sound_name;
  return std::string("sounds/") + sound_name;
}

// Missing or non-matrix parameters give identity.
static TMatrix entity_matrix(const CompactDataBlock &b)
{
  int i = b.findParam("matrix");
  if (i >= 0 && b.getParamType(i) == DataBlock::TYPE_MATRIX)
    return b.getTm(i);
  TMatrix tm;
  tm.identity();
  return tm;
}

static const char *entity_str(const CompactDataBlock &b, const char *name)
{
  int i = b.findParam(name);
  return (i >= 0 && b.getParamType(i) == DataBlock::TYPE_STRING) ? b.getStr(i) : nullptr;
}

// Entities without a sound name are skipped. Each emitter is stored, then played at the entity's
// position, the matrix's column 3, until clearLevel releases it.
void LevelChunkHandler::createSoundEmitters()
{
  if (!levelEntities || !soundSystemHandles.eventSystem)
    return;
  for (int i = 0; i < levelEntities->blockCount(); i++)
  {
    const CompactDataBlock &b = *levelEntities->getBlock(i);
    const char *sound = entity_str(b, "soundName");
    if (!sound || !*sound)
      continue;
    SoundEvent *ev = new SoundEvent(level_sound_event_name(sound).c_str(), nullptr);
    soundEmitters.push_back(ev);
    Point3 pos = tmops::axis(entity_matrix(b), 3);
    ev->play(&pos);
    ev->set3DAttributes(&pos, nullptr);
  }
}

void LevelChunkHandler::createAnimObjects()
{
  // Without a current scene nothing would hold the entities.
  if (!levelEntities || !BaseGameScene::currentScene)
    return;
  for (int i = 0; i < levelEntities->blockCount(); i++)
  {
    const CompactDataBlock &b = *levelEntities->getBlock(i);
    const char *name = entity_str(b, "name");
    if (!name)
      continue;
    // An entity is kept only if it is the dummy name or a character game resource.
    if (strcmp(name, "@anim_obj_dummy") != 0 && get_game_resource_class_id_by_name(name) != CHARACTER_GAMERES_CLASSID)
      continue;
    const char *scriptClass = entity_str(b, "scriptClass");
    const char *animFile = entity_str(b, "animFilename");
    // With no animation file, the entity's name is used.
    if (!animFile || !*animFile)
      animFile = name;
    AnimEntity *e = make_anim_entity(scriptClass, entity_str(b, "numericName"), animFile);
    if (!e)
      continue; // the level script answered no entity
    TMatrix tm = entity_matrix(b);
    e->setTm(tm);
    if (e->animChar)
      if (AnimV20::StateDirector *d = e->animChar->getStateDirector())
      {
        const char *def = entity_str(b, "defAnim");
        // Without defAnim, the state id is looked up for an empty name.
        d->gotoState(d->getStateId(def ? def : ""));
      }
    if (BaseGameScene::currentScene)
      BaseGameScene::currentScene->queueAdd(e);
  }
}

// Entity-based work runs once per load. The tree is freed after the sound emitters and anim
// objects are made, and is not kept for later.
void LevelChunkHandler::afterLoad()
{
  // The level's own effects get the ray tracer too: they are made here, after the dump.
  if (levelEntities)
    create_level_effects(levelEntities);
  // The effect ray tracer is set even when the level has no entity tree.
  if (void *rt = level_load_services().effectRayTracer())
    set_level_effects_ray_tracer(rt);
  if (!levelEntities)
    return;
  createSoundEmitters();
  createAnimObjects();
  default_allocator->free(levelEntities);
  levelEntities = nullptr;
}

// Releases everything a load created: sounds, scenes, lighting, rendinst sets, camera paths and
// any unused entity tree. Pointers are nulled so that a later load or clear finds nothing to free
// twice.
void LevelChunkHandler::clearLevel()
{
  clear_level_sounds(soundEmitters);
  soundEmitters.clearAndShrink();
  envScene = nullptr;
  scenes.clearAndShrink();
  release_level_lighting();
  free_rendinsts(rendInsts);
  delete cameraPaths;
  cameraPaths = nullptr;
  if (levelEntities)
    default_allocator->free(levelEntities);
  levelEntities = nullptr;
}

// Grows an empty box by every object's box in every scene. With no scenes or objects, the box
// stays empty.
BBox3 LevelChunkHandler::scenesBox() const
{
  BBox3 box;
  box.setEmpty();
  for (BinaryDumpScene *s : scenes)
    for (int i = 0; i < s->objectCount; i++)
      for (int k = 0; k < 3; k++)
      {
        box.lim[0][k] = fminf(box.lim[0][k], s->objects[i].box.lim[0][k]);
        box.lim[1][k] = fmaxf(box.lim[1][k], s->objects[i].box.lim[1][k]);
      }
  return box;
}

// A failed dump is fatal. Physics and shared sensors are set up from the loaded dump before
// afterLoad creates the entities.
void load_level_dump(LevelChunkHandler &handler, const char *file_name)
{
  LevelDumpData *data = load_binary_level_dump(file_name, &handler, nullptr);
  if (!data)
    OST_FATAL("can't load binary level dump: %s", file_name);
  level_dump_data = data;
  setupLevelPhysics();
  level_load_services().obstacleSensorsResetShared();
  handler.afterLoad();
}
