#include "gameWorldTestUtil.h"
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_cameraPaths.h>
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_levelPhysics.h>
#include <gameWorld/ost_levelLighting.h>
#include <anim/ost_animCharacter2.h>
#include <bindSquirrel/sqTestUtil.h>
#include <ioSys/ost_dataBlock.h>
#include <scene/ost_lightMap2d.h>
#include <testMain/fatalReport.h>
#include "../game/gameShaderDump.h"
#include "../sound/gameSoundRig.h"
#include <ioSys/ost_files.h>
#include <shaders/ost_shaderVars.h>
#include <blkCompactWrite.h>
#include <lightMapWriter.h>
#include <qbldWriter.h>
#include <testLevelWriter.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace
{
// The level's sound events: a project "sounds" (groups "steps" and "ambient") and one "Sounds".
const char *lvl_sounds_project = R"(
name:t="sounds"
group{ name:t="steps"; event{ name:t="step"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
group{ name:t="ambient"; event{ name:t="wind"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
)";
const char *lvl_capital_sounds_project = R"(
name:t="Sounds"
group{ name:t="steps"; event{ name:t="loud"; sound{ wave:t="dc.wav"; loop:b=yes; } } }
)";
std::unique_ptr<GameSoundRig> lvl_sound_rig()
{
  auto r = std::make_unique<GameSoundRig>();
  r->wav("dc.wav", game_sound_dc(0.5f));
  r->project("sounds.fev", lvl_sounds_project);
  r->project("Sounds.fev", lvl_capital_sounds_project);
  return r;
}
bool lvl_event_playing_at(const SoundEvent *s, const Point3 &p)
{
  FMOD_EVENT_STATE st = 0;
  FMOD_VECTOR pos{};
  if (!s->event || s->event->getState(&st) != FMOD_OK || !(st & FMOD_EVENT_STATE_PLAYING))
    return false;
  s->event->get3DAttributes(&pos, nullptr, nullptr);
  return pos.x == p.x && pos.y == p.y && pos.z == p.z;
}
struct RecLevelServices final : public LevelLoadServices
{
  std::vector<std::string> log;
  void navGraphLoad(IGenLoad &cb) override
  {
    int32_t v = 0;
    cb.read(&v, 4);
    log.push_back("nav " + std::to_string(v));
  }
  void pathWalkerResetShared() override { log.push_back("reset walkers"); }
};

std::vector<uint8_t> lvl_block_image(const std::string &text)
{
  DataBlock blk;
  std::vector<uint8_t> image;
  EXPECT_TRUE(blk.loadFromText(text.c_str(), int(text.size())));
  EXPECT_TRUE(build_compact_block_image(blk, image));
  return write_block_image_payload(image);
}

// A light map of one big triangle whose records are all rec.
std::vector<uint8_t> lvl_uniform_light_map(const float rec[27])
{
  LightMapDesc d;
  d.verts.resize(3);
  float pos[3][3] = {{-100, 0, -100}, {100, 0, -100}, {-100, 0, 100}};
  for (int i = 0; i < 3; i++)
  {
    memcpy(d.verts[i].pos, pos[i], sizeof(pos[i]));
    for (int l = 0; l < 3; l++)
      memcpy(d.verts[i].layer[l], rec, 27 * sizeof(float));
  }
  d.cellSize = 64;
  d.tris = {make_light_map_triangle(d.verts, 0, 1, 2)};
  bin_light_map_cells(d);
  return write_light_map(d);
}
// A current game scene for one test.
struct LvlSceneScope
{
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

  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/gameLevelXXXXXX";
    dir = mkdtemp(tmpl);
    set_game_world_services(&services);
    set_level_load_services(&levelServices);
  }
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
  std::string write(const std::string &name, QbldWriter &w)
  {
    w.end();
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write((const char *)w.bytes.data(), std::streamsize(w.bytes.size()));
    return path;
  }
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
  EXPECT_EQ(levelServices.log, (std::vector<std::string>{"reset walkers", "reset walkers"}));
}

TEST_F(GameLevelTest, SkyScaleWithoutItsShaderVariableIsFatal)
{
  QbldWriter w;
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
  w.chunk("\0NAV", write_nav_payload("levelgraph", {0x2A, 0, 0, 0}));
  load(write("nav.bin", w));
  EXPECT_EQ(levelServices.log, (std::vector<std::string>{"nav 42", "reset walkers"}));
}

TEST_F(GameLevelTest, LightMapAndCachedSamples)
{
  float rec[27] = {}, rec2[27] = {};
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
  rec[3] = 3, rec[6] = 4; // band 1, red: |(3, 4, 0)| = 5
  map = lvl_uniform_light_map(rec);
  InPlaceMemLoadCB cb2(map.data(), int(map.size()));
  auto *m2 = new LightMap2D;
  ASSERT_TRUE(m2->load(cb2));
  set_level_light_map(m2);
  EXPECT_NEAR(lightMapMaxColor(Point3(0, 1, 0)).x, 0.88622755f + 1.0233277f * 5, 1e-5);
  release_level_lighting();
}

TEST_F(GameLevelTest, SoundEmittersOfTheLevelEntities)
{
  EXPECT_EQ(level_sound_event_name("Sounds/step"), "Sounds/step");
  EXPECT_EQ(level_sound_event_name("SOUNDS/x"), "SOUNDS/x");
  EXPECT_EQ(level_sound_event_name("step"), "sounds/step");
  EXPECT_EQ(level_sound_event_name("soundsx/step"), "sounds/soundsx/step");
  QbldWriter w;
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
    EXPECT_NEAR(rig->pullLeft(2048)[2000], 1.f, 1e-5); // the two DC waves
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
  EXPECT_FALSE(e->named);
  EXPECT_EQ(e->tm.m[3][2], 6.f);
  EXPECT_EQ(e->animChar, nullptr); // "@anim_obj_dummy" names no character description here
}

TEST_F(GameLevelTest, GeneratedTestLevelEndToEnd)
{
  LvlSceneScope level;
  GameScene *scene = level.scene;
  auto rig = lvl_sound_rig();
  TestLevelSpec spec;
  spec.withScenes = false;
  for (auto &[name, bytes] : build_test_level_files(spec))
  {
    std::filesystem::path f = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary).write((const char *)bytes.data(), std::streamsize(bytes.size()));
  }
  char cwd[4096];
  std::string old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  ASSERT_EQ(chdir(dir.c_str()), 0);
  clear_base_paths();
  add_base_path("");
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
  ASSERT_TRUE(handler.cameraPaths->getCameraTm(fov, t, Point3(0, 1, 9), m));
  EXPECT_STREQ(t.current->getName(), "testlevel_cam");
  EXPECT_FLOAT_EQ(m.m[3][1], 4);
  EXPECT_FALSE(handler.cameraPaths->getCameraTm(fov, t, Point3(0, 1, 30), m));
  // The sound emitter and the animated object.
  ASSERT_EQ(handler.soundEmitters.size(), 1);
  EXPECT_TRUE(lvl_event_playing_at(handler.soundEmitters[0], Point3(3, 1, 10)));
  scene->addAndRemoveQueuedObjects();
  ASSERT_EQ(scene->entityCount(), 1);
  EXPECT_STREQ(scene->entities[0]->getName(), "testlevel_anim");
  release_shader_dump();
  clear_base_paths();
  EXPECT_EQ(chdir(old.c_str()), 0);
}

// --- script class ---------------------------------------------------------------------------

class AnimEntityScriptTest : public SqTest
{
protected:
  RecordingServices services;
  GameScene *scene = nullptr;

  void SetUp() override
  {
    SqTest::SetUp();
    set_game_world_services(&services);
    scene = new GameScene;
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
    bind_game_entity();
    bind_anim_char_helper();
    bind_anim_entity();
  }
  void TearDown() override
  {
    run("foreach (k, v in ::getroottable()) if (k.len() > 2 && k.slice(0, 2) == \"t_\") delete ::getroottable()[k]");
    scene->clear();
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
    set_game_world_services(nullptr);
    SqTest::TearDown();
  }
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
  e->localTimeScale = 0.5f;
  scene->addAndRemoveQueuedObjects();
  scene->act(0.5f, 0);
  scene->act(1.f, 0);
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
  EXPECT_EXIT(run("AnimEntity()"), ::testing::ExitedWithCode(1), fatal_report_starts("Invalid param count 1"));
  EXPECT_EXIT(run("AnimEntity({}, 2)"), ::testing::ExitedWithCode(1), fatal_report_starts("Invalid param count 3"));
}

TEST_F(AnimEntityScriptTest, WrongArgumentsLeaveTheEntity)
{
  run("::t_e <- AnimEntity({})\n");
  AnimEntity *e = nativeOf("::t_e");
  ASSERT_NE(e, nullptr);
  e->opacity = 0.5f;
  for (const char *call : {"::t_e.setTm(1)", "::t_e.setAnim(3)", "::t_e.loadAnim(null)", "::t_e.forceLighting(\"x\")"})
  {
    SquirrelRef r = SquirrelVM::compileBuffer((std::string("return ") + call).c_str(), "t");
    r.push();
    sq_pushroottable(vm());
    EXPECT_TRUE(SQ_FAILED(sq_call(vm(), 1, SQFalse, SQFalse))) << call;
    sq_settop(vm(), 0);
  }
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
  for (int frame = 0; frame < 2; frame++)
  {
    parent->tm.m[3][0] = float(frame * 10);
    parent->beforeRender(0);
  }
  SH9 sh;
  parent->animChar->getLighting(sh);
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
  scene->addAndRemoveQueuedObjects();
}

TEST_F(AnimEntityScriptTest, LevelFactoryThroughTheLevelScript)
{
  run("::t_args <- []\n"
      "::create_anim_entity <- function(cls, name) { ::t_args.append(cls + \"/\" + name)\n"
      "  return cls == \"Skip\" ? null : AnimEntity({}) }\n");
  EXPECT_EQ(make_anim_entity("Skip", "a", "none"), nullptr);
  int before = BaseGameScene::pendingAddCount();
  AnimEntity *e = make_anim_entity("Door", "b", "none");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getName(), "b");
  EXPECT_EQ(BaseGameScene::pendingAddCount(), before + 1); // queued once
  AnimEntity *plain = make_anim_entity("", "c", "none");
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->scriptObject.isNull());
  run("check(::t_args.len() == 2 && ::t_args[0] == \"Skip/a\" && ::t_args[1] == \"Door/b\", \"script asked twice\")\n"
      "delete ::create_anim_entity\n");
  EXPECT_TRUE(SqChecks::failures.empty()) << (SqChecks::failures.empty() ? "" : SqChecks::failures[0]);
  scene->addAndRemoveQueuedObjects();
}
