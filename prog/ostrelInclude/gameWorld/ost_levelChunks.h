#pragma once
// The game's client of the level dump reader: game chunks (light map, camera paths, environment,
// flares, static collision, navigation, shader globals, post-effects, level script objects, level
// entities, render instances), the post-load step that makes the level's effects, sound emitters
// and animated objects. Loading job, then main thread.
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <scene/ost_levelDump.h>
#include <stdint.h>
#include <string>

class CameraPaths;
class CompactDataBlock;
class DataBlock;
class RendInstMgr;
class SoundEvent;

// What level loading uses of characters and AI, game rendering and the game application. The
// default answers neutral values; the game installs the real services, tests a recording double.
class LevelLoadServices
{
public:
  virtual ~LevelLoadServices() = default;
  // Navigation graph data of "\0NAV"; 0 when it loaded, else an error code (the chunk handler
  // logs it).
  virtual int navGraphLoad(IGenLoad & /*cb*/) { return 0; }
  // A render-instance set offered to the destructible objects; true when they took it.
  virtual bool destructiblesTake(RendInstMgr * /*set*/) { return false; }
  // Empties the obstacle sensors' shared memory (after every level dump).
  virtual void obstacleSensorsResetShared() {}
  // The post-effect chain: whether it exists, its re-initialisation and its previous-frame texture
  // (-1 for none).
  virtual bool hasPostfx() { return false; }
  virtual void postfxInit(const DataBlock & /*blk*/) {}
  virtual int postfxPrevFrameTex() { return -1; }
  // The game's effect ray tracer handed to level effects (null: left as it is).
  virtual void *effectRayTracer() { return nullptr; }
  // The level script interface, registered before the dump is read.
  virtual void registerLevelScriptApi() {}
};
LevelLoadServices &level_load_services();
// Installs s (null: the neutral default); answers the previous one.
LevelLoadServices *set_level_load_services(LevelLoadServices *s);

class LevelChunkHandler final : public LevelDumpHandler
{
public:
  BinaryDumpScene *envScene = nullptr;
  Tab<BinaryDumpScene *> scenes;
  Tab<RendInstMgr *> rendInsts; // sets the destructible objects did not take; owned
  CameraPaths *cameraPaths = nullptr;
  bool fogEnabled = false, fogExp2 = false;
  uint32_t fogColor = 0;
  float fogDensity = 0;
  float zNear = 1.f, zFar = 1000.f;
  float envRotation = 0;
  uint32_t layeredFogColor = 0;
  float layeredFogDensity = 0, layeredFogLevel = 0;
  bool loadLightMap = true;
  int navLoadResult = 0; // the last "\0NAV" load's answer (0: loaded)
  CompactDataBlock *levelEntities = nullptr;
  Tab<SoundEvent *> soundEmitters; // the placed level sounds (owned; clear_level_sounds)

  LevelChunkHandler() = default;
  LevelChunkHandler(const LevelChunkHandler &) = delete;
  LevelChunkHandler &operator=(const LevelChunkHandler &) = delete;

  bool useSceneVariantH() override { return false; }
  int onLoadBegin() override { return 1; }
  void onLoadEnd(const BBox3 &) override {}
  bool wantChunk(int, uint32_t) override { return true; }
  void onTexNamesChunk(int, Tab<TextureId> &) override {}
  void onEnvironmentScene(int, BinaryDumpScene *scene) override { envScene = scene; }
  void onScene(int, BinaryDumpScene *scene) override { scenes.push_back(scene); }
  bool onChunk(int ctx, uint32_t tag, IGenLoad &stream, Tab<TextureId> &table) override;
  const char *getTexPackFolder() override { return nullptr; }

  // "ENVP": fog and planes, then what the chunk still holds: "sky_scale" (fatal "Shader variable
  // '%s' not found." when missing), three ignored words, the rotation and the layered fog.
  void readEnvironment(IGenLoad &cb);
  // After the dump: the effects of the level entities, the effects' ray tracer given to every level
  // effect, then the sound emitters and animated objects; the entities' image is then freed.
  void afterLoad();
  void createSoundEmitters();
  // Needs a current game scene (none: no objects are made).
  void createAnimObjects();
  // The per-level contents: sound emitters, scenes, level lighting, render instances, camera paths
  // and entities. The environment values and loadLightMap stay.
  void clearLevel();
  // The box of every static scene's objects (empty without objects).
  BBox3 scenesBox() const;
};

extern LevelChunkHandler level_chunk_handler;
// The dump data of the loaded level (its textures and scenes), null without a level.
extern LevelDumpData *level_dump_data;

// Reads the dump with the handler, sets up the level physics and runs the post-load step; fatal
// "can't load binary level dump: %s" when the dump cannot be read.
void load_level_dump(LevelChunkHandler &handler, const char *file_name);

// The event name of a level entity's "soundName": "sounds/" put in front unless it starts with it.
std::string level_sound_event_name(const char *sound_name);
