/*
 * Loads generated binary level dumps through LevelChunkHandler and checks what each chunk leaves
 * behind. This covers environment and fog, skipped chunks and kept scenes, camera paths,
 * navigation hand-off and light-map sampling, plus sound emitters, animated and character objects,
 * effects and a full generated level. The anonymous namespace holds recording services, a state
 * director, a character, an effect and a resource factory that log or keep what the loader passes
 * them, and scopes that switch the current folder and the current scene. GameLevelTest writes each
 * dump into a new temporary folder and releases the level, physics and services in TearDown.
 * AnimEntityScriptTest then covers the AnimEntity script class, its lighting and its character
 * helper.
 */
#include <gameWorld/ost_gameSceneScript.h>
#include "gameWorldTestUtil.h"
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_cameraPaths.h>
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_levelPhysics.h>
#include <gameWorld/ost_levelLighting.h>
#include <gameWorld/ost_scriptObjects.h>
#include <anim/ost_animCharacter2.h>
#include <animGraph/stateDirectorStub.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <scene/ost_levelEffects.h>
#include <bindSquirrel/sqTestUtil.h>
#include <ioSys/ost_dataBlock.h>
#include <scene/ost_lightMap2d.h>
#include <testMain/fatalReport.h>
#include "../game/gameShaderDump.h"
#include "../sound/gameSoundRig.h"
#include <ioSys/ost_files.h>
#include <shaders/ost_shaderVars.h>
#include <blkCompactWrite.h>
#include <grp1Writer.h>
#include <lightMapWriter.h>
#include <qbldWriter.h>
#include <testLevelWriter.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace
{
// The level's sound events: a project "sounds" (groups "steps" and "ambient") and one "Sounds".
const char *lvl_sounds_project = R"(
name:t="sounds"
group{ name:t="steps"; event{ name:t="step"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
group{ name:t="ambient"; event{ name:t="wind"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
)";
// A second project, named with a capital, whose "steps" group holds the event "loud"; names
// starting with "Sounds/" are kept as written, so they resolve here and not in "sounds".
const char *lvl_capital_sounds_project = R"(
name:t="Sounds"
group{ name:t="steps"; event{ name:t="loud"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
)";
// Both projects share one constant wave of 0.5, so the mix of playing emitters can be read as a
// sum of 0.5 steps.
std::unique_ptr<GameSoundRig> lvl_sound_rig()
{
  auto r = std::make_unique<GameSoundRig>();
  r->wav("dc.wav", game_sound_dc(0.5f));
  r->project("sounds.fev", lvl_sounds_project);
  r->project("Sounds.fev", lvl_capital_sounds_project);
  return r;
}
// True only when the event exists, its state can be read and has the playing flag, and its 3D
// position equals p exactly.
bool lvl_event_playing_at(const SoundEvent *s, const Point3 &p)
{
  FMOD_EVENT_STATE st = 0;
  FMOD_VECTOR pos{};
  if (!s->event || s->event->getState(&st) != FMOD_OK || !(st & FMOD_EVENT_STATE_PLAYING))
    return false;
  s->event->get3DAttributes(&pos, nullptr, nullptr);
  return pos.x == p.x && pos.y == p.y && pos.z == p.z;
}
// Level services that log what the loader calls: navGraphLoad reads the first int32 of the graph
// data and returns navResult, each level load logs one sensor reset, and effectRayTracer hands out
// whatever rayTracer holds.
struct RecLevelServices final : public LevelLoadServices
{
  std::vector<std::string> log;
  int navResult = 0;
  int navGraphLoad(IGenLoad &cb) override
  {
    int32_t v = 0;
    cb.read(&v, 4);
    log.push_back("nav " + std::to_string(v));
    return navResult;
  }
  void obstacleSensorsResetShared() override { log.push_back("reset sensors"); }
  void *rayTracer = nullptr;
  void *effectRayTracer() override { return rayTracer; }
};

// Parses text as a DataBlock, builds its compact image and wraps it as a chunk payload; a parse or
// build failure is reported through EXPECT while a payload is still returned.
std::vector<uint8_t> lvl_block_image(const std::string &text)
{
  DataBlock blk;
  std::vector<uint8_t> image;
  EXPECT_TRUE(blk.loadFromText(text.c_str(), int(text.size())));
  EXPECT_TRUE(build_compact_block_image(blk, image));
  return write_block_image_payload(image);
}

// A light map of one big triangle whose records are all rec.
std::vector<uint8_t> lvl_uniform_light_map(const float rec[27]) { return write_uniform_light_map(rec); }
// The test's folder as the current folder and the only base path, for names relative to it.
struct LvlFolderScope
{
  std::string old;
  // Falls back to "." when the current folder cannot be read; a single empty base path makes
  // relative resource names resolve against the new current folder.
  explicit LvlFolderScope(const std::string &dir)
  {
    char cwd[4096];
    old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
  }
  ~LvlFolderScope()
  {
    clear_base_paths();
    EXPECT_EQ(chdir(old.c_str()), 0);
  }
};

// A director that logs the state lookups and entries and keeps the state entered last; it knows
// the state "open" (3) and "closed" (1), and like the game's directors it ignores an entry of -1.
struct LvlRecDirector final : animtest::StateDirectorStub
{
  std::vector<std::string> log;
  int state = 1;
  // Knows only "open" (3) and "closed" (1) and answers -1 for any other name, including the empty
  // one; each lookup is logged as "id name=value".
  int getStateId(const char *name) override
  {
    int id = strcmp(name, "open") == 0 ? 3 : strcmp(name, "closed") == 0 ? 1 : -1;
    log.push_back(std::string("id ") + name + "=" + std::to_string(id));
    return id;
  }
  // Every entry is logged, even -1, but only a non-negative id changes the state.
  void gotoState(int s) override
  {
    log.push_back("goto " + std::to_string(s));
    if (s >= 0)
      state = s;
  }
  int getFirstThreadState() override { return state; }
  void destroy() override {}
  // Returning itself means every character copy shares this director, which is why the test can
  // compare charHelper->director with it.
  StateDirector *clone(AnimV20::AnimStateHolder *) override { return this; }
  void setOwner(AnimV20::IAnimIrqTarget *) override {}
  void reset(bool) override {}
  void getRootMotion(Point3 &m) override { m = Point3(0, 0, 0); }
  bool init(AnimV20::AnimationGraph *, AnimV20::AnimStateHolder *) override { return true; }
  void update() override {}
  void notify(int, AnimV20::IAnimBlendNode *) override {}
};

// A character whose director is the test's; its copies share it.
struct LvlDirectedChar final : AnimV20::AnimCharacter2
{
  LvlRecDirector *dir;
  int resValue;
  LvlDirectedChar(LvlRecDirector *d, int v) : AnimCharacter2(false), dir(d), resValue(v) {}
  AnimV20::StateDirector *getStateDirector() override { return dir; }
  // A copy shares the director and keeps the value the resource was made from, so copies can be
  // told apart by resValue.
  IAnimCharacter2 *clone(bool) override { return new LvlDirectedChar(dir, resValue); }
};

// An effect that keeps the ray tracer it is given.
struct LvlRayEffect final : EffectObject
{
  void *rayTracer = nullptr;
  EffectObject *clone() override { return new LvlRayEffect; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  // Keeps only the ray-tracer parameter and ignores all others.
  void setParam(uint32_t id, void *v) override
  {
    if (id == HUID_RAYTRACER)
      rayTracer = v;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
  void releaseDeviceResources() override {}
};

// A resource class whose resources are made by make from the int32 of their data and freed by
// drop at the reset; references are not counted.
struct LvlResFactory final : GameResourceFactory
{
  unsigned cls;
  const char *clsName;
  std::function<GameResource *(int)> make;
  std::function<void(GameResource *)> drop;
  std::map<int, int> data;
  std::map<int, GameResource *> made;
  LvlResFactory(unsigned c, const char *n) : cls(c), clsName(n) {}
  unsigned getClassId() override { return cls; }
  const char *getClassName() override { return clsName; }
  // When the id has not been made yet, asks the resource system to load its data, then returns
  // whatever createResource put into made, or null.
  GameResource *getResource(int res_id) override
  {
    if (!made.count(res_id))
      load_game_resource_data(res_id);
    auto it = made.find(res_id);
    return it == made.end() ? nullptr : it->second;
  }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override { return false; }
  // The data of a resource is just one int32, stored under its real name id.
  void loadResourceData(int real_name_id, IGenLoad &cb) override { data[real_name_id] = cb.readInt(); }
  // Creates only when data for the real name has been loaded and this id is not made yet; a repeat
  // call for the same id is ignored.
  void createResource(int res_id, int real_name_id, const int *, int) override
  {
    if (data.count(real_name_id) && !made.count(res_id))
      made[res_id] = make(data[real_name_id]);
  }
  // Frees each made resource through drop and forgets all data, so a later load starts empty.
  void reset() override
  {
    for (auto &kv : made)
      drop(kv.second);
    made.clear();
    data.clear();
  }
};
// Globals shared by the tests; the character test resets the director's log and state before using
// it.
LvlRecDirector lvl_director;
LvlResFactory lvl_characters(CHARACTER_GAMERES_CLASSID, "Character");
LvlResFactory lvl_effects(EFFECT_GAMERES_CLASSID, "Effect");

// The int's 4 bytes in native byte order, used as the data of a pack resource.
std::vector<uint8_t> lvl_int_blob(int v)
{
  std::vector<uint8_t> d(4);
  memcpy(d.data(), &v, 4);
  return d;
}

// A current game scene for one test.
struct LvlSceneScope
{
  // The scope holds the scene's only explicit reference; the destructor clears the scene before
  // dropping it and resets both current-scene pointers.
  GameScene *scene = new GameScene;
  LvlSceneScope()
  {
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
  }
  ~LvlSceneScope()
  {
    scene->clear();
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
  }
};
} // namespace

class GameLevelTest : public ::testing::Test
{
protected:
  RecordingServices services;
  RecLevelServices levelServices;
  std::string dir;
  LevelChunkHandler handler;

  // The "threadsafe" death-test style re-runs the test binary for each EXPECT_EXIT, so the child
  // process runs SetUp again and makes its own folder from the mkdtemp template.
  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/gameLevelXXXXXX";
    dir = mkdtemp(tmpl);
    set_game_world_services(&services);
    set_level_load_services(&levelServices);
  }
  // The level, its dump data and deferred dumps and the physics world are released while the
  // services are still set; only then are the services cleared and the folder removed, and
  // remove_all with an error_code never throws.
  void TearDown() override
  {
    handler.clearLevel();
    if (level_dump_data)
      release_level_dump_data(level_dump_data);
    level_dump_data = nullptr;
    flush_deferred_level_dumps();
    releasePhysWorldForLevel();
    set_level_load_services(nullptr);
    set_game_world_services(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Finishes the writer and writes its bytes to a file of this name in the test folder, returning
  // its path.
  std::string write(const std::string &name, QbldWriter &w)
  {
    w.end();
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write((const char *)w.bytes.data(), std::streamsize(w.bytes.size()));
    return path;
  }
  // Releases the dump data of the previous load first, so the same handler can load several levels
  // in one test.
  void load(const std::string &path)
  {
    if (level_dump_data)
      release_level_dump_data(level_dump_data);
    level_dump_data = nullptr;
    load_level_dump(handler, path.c_str());
  }
};

TEST_F(GameLevelTest, ShortEnvironmentKeepsRotationAndLayeredFog)
{
  // These fields lie past the end of a 24-byte "ENVP" chunk, so the load must leave them as set
  // here.
  handler.envRotation = 0.75f;
  handler.layeredFogColor = 0x11223344;
  handler.layeredFogDensity = 0.5f;
  handler.layeredFogLevel = 7;
  EnvpParams p;
  p.fogEnabled = 1;
  p.fogExp2 = 1;
  p.fogDensity = 0.125f;
  p.fogColor = 0xFF405060;
  p.zNear = 0.25f;
  p.zFar = 321;
  QbldWriter w;
  w.chunk("ENVP", write_envp_payload(p, 24));
  load(write("envp24.bin", w));
  EXPECT_TRUE(handler.fogEnabled);
  EXPECT_TRUE(handler.fogExp2);
  EXPECT_EQ(handler.fogDensity, 0.125f);
  EXPECT_EQ(handler.fogColor, 0xFF405060u);
  EXPECT_EQ(handler.zNear, 0.25f);
  EXPECT_EQ(handler.zFar, 321.f);
  EXPECT_EQ(handler.envRotation, 0.75f);
  EXPECT_EQ(handler.layeredFogColor, 0x11223344u);
  EXPECT_EQ(handler.layeredFogDensity, 0.5f);
  EXPECT_EQ(handler.layeredFogLevel, 7.f);
  // A level without "ENVP" keeps the last values.
  handler.clearLevel();
  QbldWriter none;
  load(write("none.bin", none));
  EXPECT_EQ(handler.zFar, 321.f);
  EXPECT_TRUE(handler.fogEnabled);
  // Each load logs one sensor reset, even the load without an "ENVP" chunk.
  EXPECT_EQ(levelServices.log, (std::vector<std::string>{"reset sensors", "reset sensors"}));
}

// "ENVP" of each length: the fields past the chunk's end keep their values.
TEST_F(GameLevelTest, EnvironmentChunkOfEachLength)
{
  // The shader dump must be loaded for the sky-scale variable to exist; without it a chunk that
  // carries sky scale is fatal, as a later test shows.
  std::string err;
  std::vector<uint8_t> shaders;
  ASSERT_TRUE(load_game_shader_dump(shaders, err)) << err;
  int sky = find_shader_var_id("sky_scale");
  const EnvpParams p{.fogEnabled = 1, .fogDensity = 0.25f, .fogColor = 0xFF102030, .zNear = 2, .zFar = 500,
    .skyScale = 3, .envRotation = 1.5f, .layeredFogColor = 0xFF405060, .layeredFogDensity = 0.125f,
    .layeredFogLevel = 7};
  // Each case gives a chunk length and the values expected afterwards; 9 is preset before the load
  // and -1 is preset for sky scale, so a sentinel still in place after the load means that field
  // lay past the chunk's end.
  struct
  {
    int bytes;
    float rotation, lfogDensity, lfogLevel;
    uint32_t lfogColor;
    float sky;
  } cases[] = {{24, 9, 9, 9, 9, -1}, {28, 9, 9, 9, 9, 3}, {40, 9, 9, 9, 9, 3}, {44, 1.5f, 9, 9, 9, 3},
    {56, 1.5f, 0.125f, 7, 0xFF405060, 3}};
  for (const auto &c : cases)
  {
    handler.fogEnabled = false;
    handler.envRotation = handler.layeredFogDensity = handler.layeredFogLevel = 9;
    handler.layeredFogColor = 9;
    set_global_shader_real(sky, -1);
    QbldWriter w;
    w.chunk("ENVP", write_envp_payload(p, c.bytes));
    load(write("envp" + std::to_string(c.bytes) + ".bin", w));
    EXPECT_TRUE(handler.fogEnabled) << c.bytes;
    EXPECT_EQ(handler.fogColor, 0xFF102030u);
    EXPECT_EQ(handler.fogDensity, 0.25f);
    EXPECT_EQ(handler.zNear, 2.f);
    EXPECT_EQ(handler.zFar, 500.f);
    EXPECT_EQ(handler.envRotation, c.rotation) << c.bytes;
    EXPECT_EQ(handler.layeredFogDensity, c.lfogDensity) << c.bytes;
    EXPECT_EQ(handler.layeredFogLevel, c.lfogLevel) << c.bytes;
    EXPECT_EQ(handler.layeredFogColor, c.lfogColor) << c.bytes;
    float v = 0;
    get_global_shader_real(sky, v);
    EXPECT_EQ(v, c.sky) << c.bytes;
  }
  release_shader_dump();
}

// The handler keeps the scenes of "\0SCN" and "ENVI", skips the chunks it does not use (and
// "POFX" without a post-effect chain); the level's end forgets the scenes, not the environment.
TEST_F(GameLevelTest, HandlerKeepsScenesAndSkipsOtherChunks)
{
  // A preset far plane, so the test can see that skipped chunks leave the environment alone.
  handler.zFar = 77;
  Tab<TextureId> table;
  for (const char *tag : {"VISR", "SNDS", "U_RT", "POFX", "WXYZ"})
  {
    // A block whose first int32 is 8, followed by eight payload bytes that the handler must pass
    // over.
    std::vector<uint8_t> b = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    InPlaceMemLoadCB cb(b.data(), int(b.size()));
    cb.beginBlock();
    // onChunk returns true for each of these tags, the unknown "WXYZ" included.
    EXPECT_TRUE(handler.onChunk(-1, level_dump_tag(tag[0], tag[1], tag[2], tag[3]), cb, table)) << tag;
  }
  EXPECT_EQ(handler.zFar, 77.f);
  EXPECT_FALSE(handler.useSceneVariantH());
  EXPECT_TRUE(handler.wantChunk(-1, level_dump_tag('S', 'C', 'N', 'H')));
  // Two distinct addresses used as markers, to check which pointer each call stores where.
  BinaryDumpScene *a = reinterpret_cast<BinaryDumpScene *>(0x10), *b = reinterpret_cast<BinaryDumpScene *>(0x20);
  handler.onScene(-1, a);
  handler.onEnvironmentScene(-1, b);
  // The same scene given again through onScene is still appended, while envScene keeps only the
  // environment scene.
  handler.onScene(-1, b);
  ASSERT_EQ(handler.scenes.size(), 2);
  EXPECT_EQ(handler.scenes[0], a);
  EXPECT_EQ(handler.envScene, b);
  handler.clearLevel();
  EXPECT_EQ(handler.scenes.size(), 0);
  EXPECT_EQ(handler.envScene, nullptr);
  EXPECT_EQ(handler.zFar, 77.f) << "the environment outlives the level";
}

TEST_F(GameLevelTest, SkyScaleWithoutItsShaderVariableIsFatal)
{
  QbldWriter w;
  // A 28-byte chunk carries sky scale, and with no shader dump loaded its variable is missing, so
  // the load exits with code 1.
  w.chunk("ENVP", write_envp_payload(EnvpParams(), 28));
  std::string path = write("envp28.bin", w);
  EXPECT_EXIT(load(path), ::testing::ExitedWithCode(1), fatal_report_starts("Shader variable 'sky_scale' not found."));
}

TEST_F(GameLevelTest, BadGameChunksFailTheLevelLoad)
{
  AcamEntry zone;
  zone.name = "z";
  AcamEntry path;
  path.kind = 1;
  path.name = "p";
  path.zoneRefs = {0};
  AcamEntry hugeKeys = path;
  hugeKeys.hasKeys = true;
  // A key count large enough that the camera chunk is rejected.
  hugeKeys.keyCount = 0x4EC4EC5;
  struct
  {
    const char *what, *tag;
    std::vector<uint8_t> payload;
  } cases[] = {
    {"camera version", "aCAM", write_acam_payload({zone, path}, 0x20050522)},
    {"camera entry tag", "aCAM", [&] {
       AcamEntry bad = zone;
       bad.tag = 1;
       return write_acam_payload({bad});
     }()},
    {"camera key count", "aCAM", write_acam_payload({zone, hugeKeys})},
    {"navigation name", "\0NAV", write_nav_payload("graph", {1, 2, 3, 4}, 0x7FFFFFFF)},
    {"navigation negative name", "\0NAV", write_nav_payload("graph", {1, 2, 3, 4}, -8)},
    {"render-instance count", "RIns", {0xFF, 0xFF, 0xFF, 0x0F}},
    {"render-instance block", "RIns", {1, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
  };
  for (auto &c : cases)
  {
    QbldWriter w;
    w.chunk(c.tag, c.payload);
    // The case index, from pointer arithmetic on the array, names the file, so every case writes
    // its own file.
    std::string name = std::string("bad") + std::to_string(&c - cases) + ".bin";
    std::string p = write(name, w);
    // The child makes its own folder: compare the message up to it and the file name.
    EXPECT_EXIT(load(p), ::testing::ExitedWithCode(1),
      ::testing::AllOf(fatal_report_starts("can't load binary level dump: /tmp/gameLevel"), ::testing::HasSubstr("/" + name + "\n")))
      << c.what;
  }
}

TEST_F(GameLevelTest, SecondCameraChunkLeavesOnlyItsPaths)
{
  AcamEntry zone;
  zone.name = "z";
  AcamEntry a;
  a.kind = 1;
  a.name = "first";
  a.zoneRefs = {0};
  AcamEntry b = a;
  b.name = "second";
  AcamEntry c = a;
  c.name = "third";
  QbldWriter w;
  w.chunk("aCAM", write_acam_payload({zone, a}));
  // A second "aCAM" chunk replaces the paths of the first, so only "second" and "third" remain, in
  // file order.
  w.chunk("aCAM", write_acam_payload({zone, b, c}));
  load(write("twocam.bin", w));
  ASSERT_NE(handler.cameraPaths, nullptr);
  ASSERT_EQ(handler.cameraPaths->paths.size(), 2u);
  EXPECT_STREQ(handler.cameraPaths->paths[0]->getName(), "second");
  EXPECT_STREQ(handler.cameraPaths->paths[1]->getName(), "third");
  handler.clearLevel();
  EXPECT_EQ(handler.cameraPaths, nullptr);
}

TEST_F(GameLevelTest, NavigationDataAfterTheNameAndWord)
{
  QbldWriter w;
  // The graph data follows the name and a word; its first int32, 0x2A, reaches navGraphLoad as 42,
  // before the sensor reset.
  w.chunk("\0NAV", write_nav_payload("levelgraph", {0x2A, 0, 0, 0}));
  load(write("nav.bin", w));
  EXPECT_EQ(levelServices.log, (std::vector<std::string>{"nav 42", "reset sensors"}));
  EXPECT_EQ(handler.navLoadResult, 0);
  // A refused graph is kept in the handler and logged.
  levelServices.navResult = 3;
  testing::internal::CaptureStderr();
  load(write("nav.bin", w));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("navigation chunk not loaded (error 3)"), std::string::npos);
  EXPECT_EQ(handler.navLoadResult, 3);
}

TEST_F(GameLevelTest, LightMapAndCachedSamples)
{
  float rec[27] = {}, rec2[27] = {};
  // rec holds distinct values, 0.5 + 0.01 * i, so an index mix-up would show; rec2 is all 2 and
  // marks samples taken from the second map.
  for (int i = 0; i < 27; i++)
    rec[i] = 0.5f + i * 0.01f, rec2[i] = 2;
  std::vector<uint8_t> map = lvl_uniform_light_map(rec);
  QbldWriter w;
  w.chunk("\0L2D", map);
  std::string path = write("lm.bin", w);

  // Skipped while useLtGrid is off: the default sample.
  handler.loadLightMap = false;
  load(path);
  EXPECT_EQ(levelLightMap, nullptr);
  SH9 s;
  EXPECT_FALSE(get_light_sample_cached(nullptr, Point3(0, 1, 0), s));
  for (int i = 0; i < 27; i++)
    EXPECT_EQ(s.data()[i], 0.f);

  handler.loadLightMap = true;
  load(path);
  ASSERT_NE(levelLightMap, nullptr);
  LevelLightCache cache;
  // A squared reuse radius of 0.04 is a radius of 0.2, so 0.19 from the cached point answers the
  // cached value and 0.21 samples the current map.
  cache.reuseRadiusSq = 0.04f;
  EXPECT_TRUE(get_light_sample_cached(&cache, Point3(0, 1, 0), s));
  EXPECT_TRUE(cache.valid);
  EXPECT_FLOAT_EQ(s.data()[5], rec[5]);
  // Another map now: a point within 0.2 still answers the cached sample, one farther samples anew.
  auto *other = new LightMap2D;
  std::vector<uint8_t> map2 = lvl_uniform_light_map(rec2);
  InPlaceMemLoadCB cb(map2.data(), int(map2.size()));
  ASSERT_TRUE(other->load(cb));
  set_level_light_map(other);
  EXPECT_TRUE(get_light_sample_cached(&cache, Point3(0.19f, 1, 0), s));
  EXPECT_FLOAT_EQ(s.data()[5], rec[5]);
  EXPECT_TRUE(get_light_sample_cached(&cache, Point3(0.21f, 1, 0), s));
  EXPECT_FLOAT_EQ(s.data()[5], 2);
}

TEST_F(GameLevelTest, MaxColorOfASampleWithoutBandOne)
{
  float rec[27] = {};
  // Only band zero is set, red 1, green 0.5 and blue 0.25, so each channel scales by the same
  // constant.
  rec[0] = 1, rec[1] = 0.5f, rec[2] = 0.25f;
  std::vector<uint8_t> map = lvl_uniform_light_map(rec);
  InPlaceMemLoadCB cb(map.data(), int(map.size()));
  auto *m = new LightMap2D;
  ASSERT_TRUE(m->load(cb));
  set_level_light_map(m);
  Point3 c = lightMapMaxColor(Point3(0, 1, 0));
  EXPECT_FLOAT_EQ(c.x, 0.88622755f);
  EXPECT_FLOAT_EQ(c.y, 0.88622755f * 0.5f);
  EXPECT_FLOAT_EQ(c.z, 0.88622755f * 0.25f);
  // Records are stored as three floats per coefficient, so rec[3] and rec[6] are the red parts of
  // band one; its red vector has length 5, and the red result grows by a fixed factor times 5.
  rec[3] = 3, rec[6] = 4; // band 1, red: |(3, 4, 0)| = 5
  map = lvl_uniform_light_map(rec);
  InPlaceMemLoadCB cb2(map.data(), int(map.size()));
  auto *m2 = new LightMap2D;
  ASSERT_TRUE(m2->load(cb2));
  set_level_light_map(m2);
  EXPECT_NEAR(lightMapMaxColor(Point3(0, 1, 0)).x, 0.88622755f + 1.0233277f * 5, 1e-5);
  // Frees the level lighting so no map is left for later tests.
  release_level_lighting();
}

TEST_F(GameLevelTest, SoundEmittersOfTheLevelEntities)
{
  // Names that start with "Sounds/" or "SOUNDS/" are kept; any other name, including
  // "soundsx/...", gets the prefix "sounds/".
  EXPECT_EQ(level_sound_event_name("Sounds/step"), "Sounds/step");
  EXPECT_EQ(level_sound_event_name("SOUNDS/x"), "SOUNDS/x");
  EXPECT_EQ(level_sound_event_name("step"), "sounds/step");
  EXPECT_EQ(level_sound_event_name("soundsx/step"), "sounds/soundsx/step");
  QbldWriter w;
  // Of these entries only a, b and e become emitters: an empty name and an integer soundName are
  // skipped, while an unknown event is kept with no group or event.
  w.chunk("REpr", lvl_block_image("a{ soundName:t=\"Sounds/steps/loud\"; matrix:m=[[1,0,0] [0,1,0] [0,0,1] [1,2,3]]; }\n"
                                  "b{ soundName:t=\"steps/step\"; }\n"
                                  "c{ soundName:t=\"\"; }\n"
                                  "d{ soundName:i=5; }\n"
                                  "e{ soundName:t=\"steps/none\"; }\n"));
  std::string path = write("snd.bin", w);
  int live = SoundEvent::liveCount;
  {
    auto rig = lvl_sound_rig();
    load(path);
    ASSERT_EQ(handler.soundEmitters.size(), 3);
    EXPECT_EQ(SoundEvent::liveCount, live + 3);
    EXPECT_TRUE(lvl_event_playing_at(handler.soundEmitters[0], Point3(1, 2, 3))); // "Sounds/" kept as written
    EXPECT_TRUE(lvl_event_playing_at(handler.soundEmitters[1], Point3(0, 0, 0)));
    EXPECT_EQ(handler.soundEmitters[2]->group, nullptr); // kept, plays nothing
    EXPECT_EQ(handler.soundEmitters[2]->event, nullptr);
    EXPECT_EQ(handler.levelEntities, nullptr);
    // Two playing constant waves of 0.5 mix to 1 at sample 2000 of the left channel.
    EXPECT_NEAR(rig->pullLeft(2048)[2000], 1.f, 1e-5); // the two DC waves
    // Clearing the level destroys every emitter's event, so the live count drops back and the mix
    // falls silent.
    handler.clearLevel();
    EXPECT_EQ(handler.soundEmitters.size(), 0);
    EXPECT_EQ(SoundEvent::liveCount, live);
    EXPECT_EQ(rig->pullLeft(2048)[2000], 0.f);
  }
  // Sound off: nothing is made.
  load(path);
  EXPECT_EQ(handler.soundEmitters.size(), 0);
  EXPECT_EQ(SoundEvent::liveCount, live);
}

TEST_F(GameLevelTest, AnimatedObjectsQueueOnce)
{
  LvlSceneScope level;
  GameScene *scene = level.scene;
  QbldWriter w;
  // Entry a gets a queued AnimEntity; entry b names no resource and is skipped, as the pending
  // count of 1 shows.
  w.chunk("REpr", lvl_block_image("a{ name:t=\"@anim_obj_dummy\"; numericName:t=\"door\"; defAnim:t=\"nosuch\"; "
                                  "matrix:m=[[1,0,0] [0,1,0] [0,0,1] [4,5,6]]; }\n"
                                  "b{ name:t=\"not_a_resource\"; }\n"));
  load(write("anim.bin", w));
  EXPECT_EQ(BaseGameScene::pendingAddCount(), 1);
  scene->addAndRemoveQueuedObjects();
  ASSERT_EQ(scene->entityCount(), 1);
  auto *e = (AnimEntity *)scene->entities[0];
  ASSERT_TRUE(is_object_of_class(e, AnimEntity::classDesc()));
  EXPECT_STREQ(e->getName(), "door");
  // A name taken from numericName does not set the named flag.
  EXPECT_FALSE(e->named);
  EXPECT_EQ(e->tm.m[3][2], 6.f);
  EXPECT_EQ(e->animChar, nullptr); // "@anim_obj_dummy" names no character description here
}

// Level objects naming Character resources: each gets its own copy of the character and enters
// the state "defAnim" names; a name the director does not know (or none) leaves the state. A
// dummy without "animFilename" loads the animation named "@anim_obj_dummy". The level's effects
// get the game's ray tracer.
TEST_F(GameLevelTest, CharacterObjectsEnterTheirDefaultStateAndEffectsGetTheRayTracer)
{
  // Characters are built from their pack value and freed with destroy; effects are LvlRayEffect
  // objects freed with delete.
  lvl_characters.make = [](int v) {
    return (GameResource *)static_cast<IAnimCharacter2 *>(new LvlDirectedChar(&lvl_director, v));
  };
  lvl_characters.drop = [](GameResource *r) { ((IAnimCharacter2 *)r)->destroy(); };
  lvl_effects.make = [](int) { return (GameResource *)static_cast<EffectObject *>(new LvlRayEffect); };
  lvl_effects.drop = [](GameResource *r) { delete (EffectObject *)r; };
  add_game_resource_factory(&lvl_characters);
  add_game_resource_factory(&lvl_effects);
  lvl_director.log.clear();
  lvl_director.state = 1;
  // Only the address of tracer matters; the effect must receive exactly this pointer.
  int tracer = 0;
  levelServices.rayTracer = &tracer;
  // Makes the test folder current, so the pack file and the relative resource names resolve there.
  LvlFolderScope folder(dir);
  Grp1PackBuilder pack;
  // Pack values 7, 8 and 1 identify which resource each object ends up built from.
  pack.add(CHARACTER_GAMERES_CLASSID, "door_char", lvl_int_blob(7));
  pack.add(CHARACTER_GAMERES_CLASSID, "@anim_obj_dummy", lvl_int_blob(8));
  pack.add(EFFECT_GAMERES_CLASSID, "spark", lvl_int_blob(1));
  std::vector<uint8_t> grp = pack.build();
  std::ofstream("chars.grp", std::ios::binary).write((const char *)grp.data(), std::streamsize(grp.size()));
  load_game_res_pack("chars.grp");
  {
    LvlSceneScope level;
    QbldWriter w;
    w.chunk("REpr", lvl_block_image("a{ name:t=\"door_char\"; numericName:t=\"door\"; defAnim:t=\"open\"; }\n"
                                    "b{ name:t=\"door_char\"; numericName:t=\"gate\"; defAnim:t=\"nosuch\"; }\n"
                                    "c{ name:t=\"door_char\"; numericName:t=\"hatch\"; }\n"
                                    "d{ name:t=\"@anim_obj_dummy\"; numericName:t=\"dummy\"; }\n"
                                    "e{ name:t=\"@anim_obj_dummy\"; animFilename:t=\"door_char\"; }\n"
                                    "f{ name:t=\"spark\"; }\n"));
    load(write("chars.bin", w));
    // Entries a and b look up their defAnim, while c, d and e have none and look up the empty
    // name; each lookup of -1 is still followed by a goto of -1, and the effect f asks nothing.
    EXPECT_EQ(lvl_director.log, (std::vector<std::string>{"id open=3", "goto 3", "id nosuch=-1", "goto -1", "id =-1",
                                  "goto -1", "id =-1", "goto -1", "id =-1", "goto -1"}));
    // Only the entry of 3 for "open" changed the state; the later entries of -1 left it at 3.
    EXPECT_EQ(lvl_director.state, 3) << "entries of unknown states leave the state";
    level.scene->addAndRemoveQueuedObjects();
    ASSERT_EQ(level.scene->entityCount(), 5);
    // d has no animFilename and so uses "@anim_obj_dummy" (8); e names "door_char" in animFilename
    // and gets 7.
    const int values[5] = {7, 7, 7, 8, 7};
    for (int i = 0; i < 5; i++)
    {
      auto *e = (AnimEntity *)level.scene->entities[i];
      auto *ch = dynamic_cast<LvlDirectedChar *>(e->animChar);
      ASSERT_NE(ch, nullptr) << i;
      EXPECT_EQ(ch->resValue, values[i]) << i;
      // Each entity's character is a copy, never the factory's own instance.
      for (auto &kv : lvl_characters.made)
        EXPECT_NE((GameResource *)static_cast<IAnimCharacter2 *>(ch), kv.second) << "a copy";
      ASSERT_NE(e->charHelper, nullptr);
      EXPECT_EQ(e->charHelper->director, &lvl_director);
    }
    ASSERT_EQ(level_effects.size(), 1);
    EXPECT_EQ(static_cast<LvlRayEffect *>(level_effects[0].effect)->rayTracer, &tracer);
    // Effects are cleared while the scene and factories still exist; term_game_res_system then
    // resets the factories, which frees what they made.
    clear_level_effects();
  }
  term_game_res_system();
}

TEST_F(GameLevelTest, GeneratedTestLevelEndToEnd)
{
  LvlSceneScope level;
  GameScene *scene = level.scene;
  auto rig = lvl_sound_rig();
  TestLevelSpec spec;
  // Without scenes the level carries only the chunks checked here.
  spec.withScenes = false;
  // Each generated file is written under the test folder with its subfolders, so relative paths
  // inside the level resolve once the folder is current.
  for (auto &[name, bytes] : build_test_level_files(spec))
  {
    std::filesystem::path f = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary).write((const char *)bytes.data(), std::streamsize(bytes.size()));
  }
  LvlFolderScope folder(dir);
  std::string err;
  std::vector<uint8_t> shaders;
  ASSERT_TRUE(load_game_shader_dump(shaders, err)) << err;
  load("levels/testlevel.bin");
  float sky = 0;
  EXPECT_TRUE(get_global_shader_real(find_shader_var_id("sky_scale"), sky));
  EXPECT_EQ(sky, 1.f);
  EXPECT_EQ(handler.zFar, spec.zFar);
  // The camera zone over the boxes and its fixed camera.
  ASSERT_NE(handler.cameraPaths, nullptr);
  CameraZoneTracker t;
  TMatrix m;
  float fov = 0;
  // A point over the boxes lies in the zone of the fixed camera "testlevel_cam"; one at z = 30
  // lies outside every zone and gets no camera.
  ASSERT_TRUE(handler.cameraPaths->getCameraTm(fov, t, Point3(0, 1, 9), m));
  EXPECT_STREQ(t.current->getName(), "testlevel_cam");
  EXPECT_FLOAT_EQ(m.m[3][1], 4);
  EXPECT_FALSE(handler.cameraPaths->getCameraTm(fov, t, Point3(0, 1, 30), m));
  // The markers, in the current scene.
  const ScriptObjectList &marks = scene->scriptObjects;
  ASSERT_EQ(marks.count(), 3);
  EXPECT_EQ(marks[0].type, ScriptObject::POINT);
  EXPECT_EQ(marks[1].type, ScriptObject::BOX);
  EXPECT_EQ(marks[2].type, ScriptObject::SPHERE);
  const ScriptObject *trigger = find_script_object(marks, "TestLevel_Trigger");
  ASSERT_NE(trigger, nullptr);
  EXPECT_STREQ(trigger->property.str(), "once");
  // itm is checked against values derived from the generated trigger box.
  EXPECT_FLOAT_EQ(trigger->itm.m[0][0], 1.f / 6);
  EXPECT_FLOAT_EQ(trigger->itm.m[3][2], -9.f / 4);
  EXPECT_EQ(find_script_object(marks, "testlevel_spawn")->tm.m[3][2], 2.f);
  // The sound emitter and the animated object.
  ASSERT_EQ(handler.soundEmitters.size(), 1);
  EXPECT_TRUE(lvl_event_playing_at(handler.soundEmitters[0], Point3(3, 1, 10)));
  scene->addAndRemoveQueuedObjects();
  ASSERT_EQ(scene->entityCount(), 1);
  EXPECT_STREQ(scene->entities[0]->getName(), "testlevel_anim");
  release_shader_dump();
}

// --- script class ---------------------------------------------------------------------------

class AnimEntityScriptTest : public SqTest
{
protected:
  RecordingServices services;
  GameScene *scene = nullptr;

  // The scene is made current before the classes are bound, so entities made from script are
  // queued into it.
  void SetUp() override
  {
    SqTest::SetUp();
    set_game_world_services(&services);
    scene = new GameScene;
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
    bind_game_entity();
    bind_game_scene();
    bind_anim_char_helper();
    bind_anim_entity();
  }
  void TearDown() override
  {
    // Deletes every root-table key longer than two characters that starts with "t_", so script
    // globals cannot leak into the next test.
    run("foreach (k, v in ::getroottable()) if (k.len() > 2 && k.slice(0, 2) == \"t_\") delete ::getroottable()[k]");
    scene->clear();
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
    set_game_world_services(nullptr);
    SqTest::TearDown();
  }
  // Evaluates expr, pushes it and reads its native pointer with the AnimEntity type tag, then
  // pops; the result is null when the value is not such an instance.
  AnimEntity *nativeOf(const std::string &expr)
  {
    SquirrelRef r = eval(expr);
    r.push();
    auto *p = (AnimEntity *)sq_get_instance_typed(vm(), -1, SqClassTag<AnimEntity>::tag());
    sq_pop(vm(), 1);
    return p;
  }
};

TEST_F(AnimEntityScriptTest, PostinitOnceBeforeTheFirstUpdate)
{
  run("::t_log <- []\n"
      "::t_obj <- { postinit = function() { ::t_log.append(\"postinit\") }, "
      "update = function(dt) { ::t_log.append(\"update \" + dt) } }\n"
      "::t_e <- AnimEntity(::t_obj)\n");
  AnimEntity *e = nativeOf("::t_e");
  ASSERT_NE(e, nullptr);
  // A local time scale of 0.5 halves each step given to the script: act(0.5) reaches update as
  // 0.25 and act(1) as 0.5.
  e->localTimeScale = 0.5f;
  scene->addAndRemoveQueuedObjects();
  scene->act(0.5f, 0);
  scene->act(1.f, 0);
  // postinit runs once, before the first update.
  run("check(::t_log.len() == 3, \"three calls\")\n"
      "check(::t_log[0] == \"postinit\", \"postinit first\")\n"
      "check(::t_log[1] == \"update 0.25\", \"scaled step\")\n"
      "check(::t_log[2] == \"update 0.5\", \"second update\")\n");
  EXPECT_TRUE(SqChecks::failures.empty()) << (SqChecks::failures.empty() ? "" : SqChecks::failures[0]);
  // A plain entity without the methods runs nothing.
  run("::t_plain <- AnimEntity({})\n");
  scene->addAndRemoveQueuedObjects();
  scene->act(0.1f, 0);
}

TEST_F(AnimEntityScriptTest, ConstructorParamCount)
{
  // The count reported includes one slot beyond the script arguments: no argument reports 1, two
  // arguments report 3.
  EXPECT_EXIT(run("AnimEntity()"), ::testing::ExitedWithCode(1), fatal_report_starts("Invalid param count 1"));
  EXPECT_EXIT(run("AnimEntity({}, 2)"), ::testing::ExitedWithCode(1), fatal_report_starts("Invalid param count 3"));
}

TEST_F(AnimEntityScriptTest, WrongArgumentsLeaveTheEntity)
{
  run("::t_e <- AnimEntity({})\n");
  AnimEntity *e = nativeOf("::t_e");
  ASSERT_NE(e, nullptr);
  e->opacity = 0.5f;
  // Each wrong argument type makes sq_call fail instead of ending the process; settop(0) empties
  // the stack before the next call.
  for (const char *call : {"::t_e.setTm(1)", "::t_e.setAnim(3)", "::t_e.loadAnim(null)", "::t_e.forceLighting(\"x\")"})
  {
    SquirrelRef r = SquirrelVM::compileBuffer((std::string("return ") + call).c_str(), "t");
    r.push();
    sq_pushroottable(vm());
    EXPECT_TRUE(SQ_FAILED(sq_call(vm(), 1, SQFalse, SQFalse))) << call;
    sq_settop(vm(), 0);
  }
  // The script property transparent reads and writes the native opacity.
  run("check(::t_e.transparent == 0.5, \"transparent reads opacity\")\n"
      "::t_e.transparent = 0.25\n"
      "check(::t_e.getAnimCharHelper() == null, \"no helper without a character\")\n"
      "local m = ::t_e.getTm()\n");
  EXPECT_TRUE(SqChecks::failures.empty()) << (SqChecks::failures.empty() ? "" : SqChecks::failures[0]);
  EXPECT_EQ(e->opacity, 0.25f);
}

TEST_F(AnimEntityScriptTest, ForcedAndInheritedLighting)
{
  auto *parent = new AnimEntity;
  auto *child = new AnimEntity;
  parent->animChar = AnimV20::create_anim_char();
  child->animChar = AnimV20::create_anim_char();
  child->charHelper = new AnimCharHelper(child->animChar);
  parent->forceLighting(Color3(1, 0.5f, 0));
  ASSERT_TRUE(parent->lightingForced);
  // The parent moves between frames, yet the forced lighting does not change.
  for (int frame = 0; frame < 2; frame++)
  {
    parent->tm.m[3][0] = float(frame * 10);
    parent->beforeRender(0);
  }
  SH9 sh;
  parent->animChar->getLighting(sh);
  // The forced color fills only band zero, and every other coefficient stays zero.
  EXPECT_EQ(sh.coef[0].x, 1.f);
  EXPECT_EQ(sh.coef[0].y, 0.5f);
  EXPECT_EQ(sh.coef[0].z, 0.f);
  for (int i = 3; i < 27; i++)
    EXPECT_EQ(sh.data()[i], 0.f);
  // Attached below the parent: the child copies the top ancestor's lighting.
  child->attached = true;
  child->parent = parent;
  child->beforeRender(0);
  SH9 got;
  child->animChar->getLighting(got);
  EXPECT_EQ(memcmp(&got, &sh, sizeof(sh)), 0);
  // Two levels down: the top ancestor's lighting, not the direct parent's.
  auto *grandchild = new AnimEntity;
  grandchild->animChar = AnimV20::create_anim_char();
  grandchild->attached = true;
  grandchild->parent = child;
  // The child's own lighting is changed to a different value, yet the grandchild still gets the
  // top ancestor's lighting and not its parent's.
  SH9 other{};
  other.coef[0] = Point3(0.25f, 0.25f, 0.25f);
  child->animChar->setLighting(other);
  grandchild->beforeRender(0);
  grandchild->animChar->getLighting(got);
  EXPECT_EQ(memcmp(&got, &sh, sizeof(sh)), 0);
  // Flushes the queue, so the entities made here enter the scene before TearDown clears it.
  scene->addAndRemoveQueuedObjects();
}

// The native accessor takes the character's director; the event handlers registered through it
// are unregistered when it goes, those registered on the character directly stay.
TEST_F(AnimEntityScriptTest, CharHelperUndoesItsRegistrations)
{
  // Records the id of each event it receives.
  struct RecIrq final : AnimV20::IAnimCharIrqHandler
  {
    std::vector<int> got;
    int irq(int id, AnimV20::IAnimBlendNode *, int, int) override
    {
      got.push_back(id);
      return 0;
    }
  } mine, other;
  auto *ch = new LvlDirectedChar(&lvl_director, 0);
  auto *h = new AnimCharHelper(ch);
  EXPECT_EQ(h->director, &lvl_director);
  // A negative id is refused with -1 and nothing is registered.
  EXPECT_EQ(h->registerIrqHandler(-1, &mine), -1);
  h->registerIrqHandler(5, &mine);
  h->registerIrqHandler(2, &mine);
  ch->registerIrqHandler(5, &other);
  EXPECT_EQ(h->irqRegs.size(), 2);
  // Event 5 reaches both handlers while the helper is alive.
  ch->irq(5, nullptr, 0, 0);
  // Deleting the helper unregisters only its own two handlers; the one registered on the character
  // directly still receives 5, and 2 reaches nobody.
  delete h;
  ch->irq(5, nullptr, 0, 0);
  ch->irq(2, nullptr, 0, 0);
  EXPECT_EQ(mine.got, std::vector<int>{5});
  EXPECT_EQ(other.got, (std::vector<int>{5, 5}));
  // Removes the last handler before the character is destroyed.
  ch->unregisterIrqHandler(5, &other);
  ch->destroy();
  // A helper with no character has no director and refuses every registration.
  AnimCharHelper none(nullptr);
  EXPECT_EQ(none.director, nullptr);
  EXPECT_EQ(none.registerIrqHandler(1, &mine), -1);
  EXPECT_EQ(none.irqRegs.size(), 0);
}

// The bare script classes: the entity's accessor reaches scripts as an AnimCharHelper; both
// classes construct without a native object and can be extended.
TEST_F(AnimEntityScriptTest, BareHelperClasses)
{
  run("::t_e <- AnimEntity({})\n");
  AnimEntity *e = nativeOf("::t_e");
  ASSERT_NE(e, nullptr);
  e->animChar = new LvlDirectedChar(&lvl_director, 0);
  e->charHelper = new AnimCharHelper(e->animChar);
  run("local h = ::t_e.getAnimCharHelper()\n"
      "check(h instanceof AnimCharHelper, \"the accessor is an AnimCharHelper\")\n"
      "check(AnimCharHelper() instanceof AnimCharHelper, \"bare helper\")\n"
      "class t_Irq extends AnimCharIrqHelper {}\n"
      "check(t_Irq() instanceof AnimCharIrqHelper, \"extended handler class\")\n");
  EXPECT_TRUE(SqChecks::failures.empty()) << (SqChecks::failures.empty() ? "" : SqChecks::failures[0]);
  SquirrelRef bare = eval("AnimCharHelper()");
  bare.push();
  // A helper built in script with no arguments has no native object behind it.
  EXPECT_EQ(sq_get_instance_typed(vm(), -1, SqClassTag<AnimCharHelper>::tag()), nullptr);
  sq_pop(vm(), 1);
  scene->addAndRemoveQueuedObjects();
}

TEST_F(AnimEntityScriptTest, LevelFactoryThroughTheLevelScript)
{
  // The script factory logs each class/name pair it is given and returns null for the class
  // "Skip".
  run("::t_args <- []\n"
      "::create_anim_entity <- function(cls, name) { ::t_args.append(cls + \"/\" + name)\n"
      "  return cls == \"Skip\" ? null : AnimEntity({}) }\n");
  // A null result from the script yields no entity.
  EXPECT_EQ(make_anim_entity("Skip", "a", "none"), nullptr);
  int before = BaseGameScene::pendingAddCount();
  // A script-made entity gets the level name and is queued exactly once.
  AnimEntity *e = make_anim_entity("Door", "b", "none");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getName(), "b");
  EXPECT_EQ(BaseGameScene::pendingAddCount(), before + 1); // queued once
  // An empty class name does not call the script, as the log of two calls shows, and yields a
  // plain entity without a script object.
  AnimEntity *plain = make_anim_entity("", "c", "none");
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->scriptObject.isNull());
  run("check(::t_args.len() == 2 && ::t_args[0] == \"Skip/a\" && ::t_args[1] == \"Door/b\", \"script asked twice\")\n"
      "delete ::create_anim_entity\n");
  EXPECT_TRUE(SqChecks::failures.empty()) << (SqChecks::failures.empty() ? "" : SqChecks::failures[0]);
  scene->addAndRemoveQueuedObjects();
}
