/*
 * Tests the game's effect glue: the blood effect and its on/off switch, per-material wall-hit
 * names read at level load, timed effect entities in a scene, ambient light taken from a level
 * light map, the script bindings, particle pools, the game's ray tracer and FlowPs and Blood2Ps
 * resources loaded from packs. Most tests run in a fresh temporary folder holding a pack whose
 * effects are RecordingFx instances. Their shared static log turns each call an owner makes into
 * one line of text, so a test can match the exact calls and their order. Each fixture's TearDown
 * unloads the level effects and ends the resource system before the next test runs.
 */
#include "../gameWorld/levelPhysicsTestUtil.h"
#include "fxTestUtil.h"
#include <gameWorld/ost_walker.h>
#include <fx/ost_bloodPs.h>
#include <bindSquirrel/sqTestUtil.h>
#include <gameFx.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_gameScene.h>
#include <grp1Writer.h>
#include <gameWorld/ost_levelLighting.h>
#include <lightMapWriter.h>
#include <scene/ost_lightMap2d.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <phys/ost_physMat.h>
#include <resRecordWriters.h>
#include <rtDumpWriter.h>
#include <testLevelWriter.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <workCycle/ost_mainWindow.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

namespace
{
// An effect class that records what its owners do to it.
class RecordingFx final : public EffectObject
{
public:
  // Shared by every instance and cleared in each fixture's SetUp; takeLog empties it between
  // checks.
  static inline std::vector<std::string> log;
  // The whole colour multiplier from the last call, since the log line keeps only its red channel;
  // the ambient light test reads all three channels here.
  static inline Color3 lastColor;
  // A fresh instance is enough, as the static log and colour hold all the state.
  EffectObject *clone() override { return new RecordingFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  // Vectors log only their x and matrices only their x translation, which is enough to tell calls
  // apart: a position of (1, 0, 0) logs "pos 1". Any other id is logged in hex.
  void setParam(uint32_t id, void *v) override
  {
    char b[96];
    if (id == HUID_SPAWN)
      snprintf(b, sizeof(b), "spawn %g", *(float *)v);
    else if (id == HUID_SPAWN_POS || id == HUID_SPAWN_DIR)
      snprintf(b, sizeof(b), "%s %g", id == HUID_SPAWN_POS ? "pos" : "dir", ((Point3 *)v)->x);
    else if (id == HUID_RAYTRACER)
      snprintf(b, sizeof(b), "tracer %s", v == static_cast<IEffectRayTracer *>(&game_ray_tracer) ? "game" : "other");
    else if (id == HUID_TM)
      snprintf(b, sizeof(b), "tm %g", ((TMatrix *)v)->m[3][0]);
    else if (id == HUID_COLOR_MULT)
    {
      lastColor = *(Color3 *)v;
      snprintf(b, sizeof(b), "colour %g", lastColor.r);
    }
    else if (id == HUID_SEED)
      snprintf(b, sizeof(b), "seed");
    else
      snprintf(b, sizeof(b), "id %x", id);
    log.push_back(b);
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  // Time is logged in whole milliseconds, truncated: 0.25 s logs "update 250".
  void update(float dt) override { log.push_back("update " + std::to_string(int(dt * 1000))); }
  void render(int pass) override { log.push_back("render " + std::to_string(pass)); }
  // This line shows the tests when an owner deletes its effect.
  ~RecordingFx() override { log.push_back("destroyed"); }
};

class RecordingFxFactory final : public EffectFactory
{
public:
  // Registered in SetUp, so every pack record naming "RecordingFx" is built as a RecordingFx.
  EffectObject *create() override { return new RecordingFx; }
  // Nothing to free, since the factory is a static object.
  void release() override {}
  const char *getName() override { return "RecordingFx"; }
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }
} recording_fx_factory;

// An empty settings block, served through settings_block_getter while a test runs and deleted in
// TearDown.
DataBlock *fx_settings = nullptr;
const DataBlock *fx_settings_getter() { return fx_settings; }

// A folder of its own with a pack of two recording effects ("blood_fx", "spark") as the current folder.
class GameFxTest : public ::testing::Test
{
protected:
  std::string dir, old;

  void SetUp() override
  {
    char tmpl[] = "/tmp/gameFxXXXXXX";
    // mkdtemp rewrites tmpl in place to the path it made; on failure dir stays empty and TearDown
    // then skips the removal.
    dir = mkdtemp(tmpl) ? tmpl : "";
    char cwd[4096];
    // Saved so TearDown can leave the folder before removing it.
    old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    // An empty base path lets pack names resolve against the temporary folder.
    add_base_path("");
    add_effect_factory(effect_factory_list(), &recording_fx_factory);
    Grp1PackBuilder b;
    // Both records carry empty parameter blobs, since RecordingFx ignores them.
    b.add(GRW_EFFECT_CLASS, "blood_fx", write_effect_record("RecordingFx", {}));
    b.add(GRW_EFFECT_CLASS, "spark", write_effect_record("RecordingFx", {}));
    std::vector<uint8_t> pack = b.build();
    FILE *f = fopen("fx.grp", "wb");
    ASSERT_TRUE(f);
    fwrite(pack.data(), 1, pack.size(), f);
    fclose(f);
    load_game_res_pack("fx.grp");
    fx_settings = new DataBlock;
    settings_block_getter = fx_settings_getter;
    // Cleared last, so each test sees only lines from its own calls.
    RecordingFx::log.clear();
  }
  void TearDown() override
  {
    // The level effects are unloaded before the resource system is ended.
    bullet_fx_level_unload();
    settings_block_getter = nullptr;
    delete fx_settings;
    fx_settings = nullptr;
    term_game_res_system();
    clear_base_paths();
    // The folder is removed only once we have left it and only if it was made.
    if (chdir(old.c_str()) == 0 && !dir.empty())
      (void)!system(("rm -rf " + dir).c_str());
  }
  static std::vector<std::string> takeLog()
  {
    std::vector<std::string> l;
    // Swapping hands back everything logged so far and leaves the log empty, so each expectation
    // covers only the calls since the previous take.
    l.swap(RecordingFx::log);
    return l;
  }
};
} // namespace

TEST_F(GameFxTest, BloodSpawnsGoToTheBloodEffectOnlyWhileTheBloodSwitchIsOn)
{
  using ::testing::ElementsAre;
  // There is no blood effect yet, so this spawn must leave no trace; after init the log holds only
  // the tracer line that init sets.
  spawn_bullet_hit_fx(Point3(1, 0, 0), Point3(2, 0, 0), 3);
  init_blood_effect("blood_fx");
  ASSERT_NE(bloodFx, nullptr);
  EXPECT_THAT(takeLog(), ElementsAre("tracer game"));
  spawn_bullet_hit_fx(Point3(1, 0, 0), Point3(2, 0, 0), 3);
  // Position, direction, then count, in that order.
  EXPECT_THAT(takeLog(), ElementsAre("pos 1", "dir 2", "spawn 3"));
  // With the switch off the spawn is dropped entirely; it is turned back on before the later
  // steps.
  bloodEnabled = false;
  spawn_bullet_hit_fx(Point3(1, 0, 0), Point3(2, 0, 0), 3);
  bloodEnabled = true;
  EXPECT_TRUE(takeLog().empty()) << "blood off";
  game_fx_update(0.25f);
  // A true first argument renders the blood effect in pass 2; with false the blood effect is left
  // out.
  game_fx_render_trans(true, true);
  EXPECT_THAT(takeLog(), ElementsAre("update 250", "render 2"));
  game_fx_render_trans(false, true);
  EXPECT_TRUE(takeLog().empty()) << "the blood is left out when the pass asks";
  // An unknown name still destroys the current effect and leaves bloodFx null.
  init_blood_effect("no_such_fx");
  EXPECT_EQ(bloodFx, nullptr) << "the old one is destroyed and none replaces it";
  EXPECT_THAT(takeLog(), ElementsAre("destroyed"));
}

TEST_F(GameFxTest, LevelLoadReadsImpactNamesOnceAndMakesTheBloodEffect)
{
  FILE *f = fopen("physmat.blk", "wb");
  ASSERT_TRUE(f);
  // __DefaultParams is not counted as a material, so the check below expects concrete, wood and
  // glass.
  fputs("PhysMats{ __DefaultParams{ } concrete{ } wood{ } glass{ } }\nInteractPropsList{ }\n", f);
  fclose(f);
  load_phys_mats("physmat.blk");
  ASSERT_EQ(get_phys_mat_count(), 3);
  // A bitwise or runs both mkdir calls, and the check passes only if both return 0.
  ASSERT_EQ(mkdir("gameData", 0755) | mkdir("gameData/weapons", 0755), 0);
  f = fopen("gameData/weapons/bullet_fx.blk", "wb");
  // Names are stored by material index: concrete (0) gets "dust", wood (1) gets "splinters", and
  // glass, which the file leaves out, falls back to "wall_hit_fx".
  fputs("wood:t=\"splinters\"\nconcrete:t=\"dust\"\n", f);
  fclose(f);
  // Emptied so that this init fills the list from the file written above.
  wallHitFxNames.clearAndShrink();
  bullet_fx_init();
  ASSERT_EQ(wallHitFxNames.size(), 3);
  EXPECT_STREQ(wallHitFxNames[0].str(), "dust");
  EXPECT_STREQ(wallHitFxNames[1].str(), "splinters");
  EXPECT_STREQ(wallHitFxNames[2].str(), "wall_hit_fx") << "a material missing from the file";
  EXPECT_NE(bloodFx, nullptr);
  EffectObject *blood = bloodFx;
  // With the file gone, a second init must still keep both the names and the existing blood
  // effect.
  unlink("gameData/weapons/bullet_fx.blk");
  bullet_fx_init();
  EXPECT_EQ(bloodFx, blood) << "kept while it exists";
  EXPECT_STREQ(wallHitFxNames[1].str(), "splinters") << "read once per process";
  release_phys_mats();
}

TEST_F(GameFxTest, EffectEntitiesActUntilTheirLifetimeRunsOut)
{
  using ::testing::ElementsAre;
  GameScene *scene = new GameScene;
  // The test holds its own reference and drops it with delRef at the end.
  scene->addRef();
  BaseGameScene::currentScene = scene;
  TMatrix tm;
  tm.identity();
  tm.m[3][0] = 5;
  // Spawning sets the transform, a colour multiplier of 1 (there is no light map) and a seed, in
  // that order.
  GameFxEntity *e = spawn_fx("spark", tm, 0.25f);
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(takeLog(), ElementsAre("tm 5", "colour 1", "seed"));
  EXPECT_EQ(e->transPos.x, 5.f);
  GameFxEntity *instant = spawn_fx("spark", tm, 0);
  // An unknown effect name still gives an entity, with a null effect, and it counts down like the
  // others.
  GameFxEntity *none = spawn_fx("no_such_fx", tm, 0.2f);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->effect, nullptr);
  takeLog();
  // Spawned entities stay queued until this flush, which adds all three.
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(scene->entityCount(), 3);
  e->render();
  e->renderTrans();
  // render draws pass 1 and renderTrans draws pass 2.
  EXPECT_THAT(takeLog(), ElementsAre("render 1", "render 2"));

  scene->act(0.125f, 0); // lifetime 0: leaves after its first act
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(instant));
  EXPECT_FALSE(BaseGameScene::isQueuedForRemove(e));
  EXPECT_FALSE(BaseGameScene::isQueuedForRemove(none));
  takeLog();
  scene->act(0.125f, 0); // its flush removes the first
  // The flush at the start of act destroys the instant entity first; then e updates for 125 ms.
  // The entity without an effect logs nothing.
  EXPECT_THAT(takeLog(), ElementsAre("destroyed", "update 125"));
  // Two acts of 0.125 s use up e's 0.25 s.
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(e)) << "0.25 s used up";
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(none)) << "the countdown runs without an effect";
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(scene->entityCount(), 0);
  // Only e has an effect, so removing e and none together logs one "destroyed".
  EXPECT_THAT(takeLog(), ElementsAre("destroyed"));
  BaseGameScene::currentScene = nullptr;
  scene->delRef();
  EXPECT_EQ(spawn_fx("spark", tm, 1), nullptr) << "no scene takes it";
}

// A light map of two triangles: a dark one about x = -40 and a lit one about x = 20, each with
// one record on every vertex and layer.
static std::vector<uint8_t> fx_two_part_light_map(const float dark[27], const float lit[27])
{
  LightMapDesc d;
  // The first three vertices make the dark triangle (x from -60 to -10) and the last three the lit
  // one (x from 10 to 60), both in the plane y = 0 with z from -50 to 50.
  const float pos[6][3] = {{-60, 0, -50}, {-10, 0, -50}, {-60, 0, 50}, {10, 0, -50}, {60, 0, -50}, {10, 0, 50}};
  d.verts.resize(6);
  for (int i = 0; i < 6; i++)
  {
    memcpy(d.verts[i].pos, pos[i], sizeof(pos[i]));
    // Every vertex gets the same 27 floats on each of its three layers, as 9 coefficients of 3
    // channels at index 3 × coefficient + channel; this is why red band 1 sits at 3, 6 and 9.
    for (int l = 0; l < 3; l++)
      memcpy(d.verts[i].layer[l], i < 3 ? dark : lit, 27 * sizeof(float));
  }
  // The triangles are binned into cells of this size before the map is written.
  d.cellSize = 64;
  d.tris = {make_light_map_triangle(d.verts, 0, 1, 2), make_light_map_triangle(d.verts, 3, 4, 5)};
  bin_light_map_cells(d);
  return write_light_map(d);
}

// Each channel: 0.88622755 times coefficient 0 plus 1.0233277 times the length of band 1.
TEST_F(GameFxTest, EffectsTakeTheLevelsAmbientLightWhereTheyAreSpawned)
{
  // Worked values: dark red is 0.88622755 × 0.1 = 0.088622755; lit red is 0.88622755 × 1 +
  // 1.0233277 × 0.5; lit blue has no band 1 and is 0.88622755 × 0.5.
  float dark[27] = {}, lit[27] = {};
  dark[0] = 0.1f, dark[1] = 0.05f, dark[2] = 0.02f;
  lit[0] = 1, lit[1] = 0.8f, lit[2] = 0.5f;
  lit[3] = 0.3f, lit[6] = 0.4f; // red band 1: |(0.3, 0.4, 0)| = 0.5
  lit[10] = 0.6f;               // green band 1: 0.6
  std::vector<uint8_t> bytes = fx_two_part_light_map(dark, lit);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  auto *map = new LightMap2D;
  ASSERT_TRUE(map->load(cb));
  set_level_light_map(map);
  GameScene *scene = new GameScene;
  scene->addRef();
  BaseGameScene::currentScene = scene;
  struct
  {
    const char *what;
    Point3 at;
    Color3 want;
  } cases[] = {
    {"dark part", Point3(-50, 1, -30), Color3(0.088622755f, 0.044311378f, 0.017724551f)},
    {"lit part", Point3(20, 1, -30),
      Color3(0.88622755f + 1.0233277f * 0.5f, 0.88622755f * 0.8f + 1.0233277f * 0.6f, 0.88622755f * 0.5f)},
  };
  for (const auto &c : cases)
  {
    TMatrix tm;
    tm.identity();
    tm.m[3][0] = c.at.x, tm.m[3][1] = c.at.y, tm.m[3][2] = c.at.z;
    // Reset to -1, so a spawn that sets no colour fails the checks.
    RecordingFx::lastColor = Color3(-1, -1, -1);
    ASSERT_NE(spawn_fx("spark", tm, 1), nullptr) << c.what;
    EXPECT_NEAR(RecordingFx::lastColor.r, c.want.r, 1e-5f) << c.what;
    EXPECT_NEAR(RecordingFx::lastColor.g, c.want.g, 1e-5f) << c.what;
    EXPECT_NEAR(RecordingFx::lastColor.b, c.want.b, 1e-5f) << c.what;
  }
  scene->clear();
  BaseGameScene::currentScene = nullptr;
  scene->delRef();
  release_level_lighting();
  TMatrix tm;
  tm.identity();
  Color3 c;
  sample_ambient_light(tm.getcol(3), c);
  // Only the sum is checked, which is 3 when every channel is 1.
  EXPECT_EQ(c.r + c.g + c.b, 3.f) << "a level without a light map leaves effects their own colours";
}

// The script functions in the game's machine, over the same pack.
class GameFxScriptTest : public SqTest
{
protected:
  void SetUp() override
  {
    // The base SetUp comes first, as the pack is written through its writeFile.
    SqTest::SetUp();
    add_effect_factory(effect_factory_list(), &recording_fx_factory);
    Grp1PackBuilder b;
    b.add(GRW_EFFECT_CLASS, "blood_fx", write_effect_record("RecordingFx", {}));
    std::vector<uint8_t> pack = b.build();
    writeFile("fx.grp", std::string(pack.begin(), pack.end()));
    load_game_res_pack("fx.grp");
    // Registered after the pack is loaded, so the scripts below find "blood_fx".
    register_game_fx_script_functions();
    RecordingFx::log.clear();
  }
  void TearDown() override
  {
    bullet_fx_level_unload();
    term_game_res_system();
    SqTest::TearDown();
  }
};

TEST_F(GameFxScriptTest, BloodFunctionsTakeTheirArgumentsInOrderAndSpawnFxNeedsAScene)
{
  using ::testing::ElementsAre;
  run("init_blood_effect(\"blood_fx\")");
  ASSERT_NE(bloodFx, nullptr);
  // The script takes count, position and direction in that order, but the effect receives
  // position, direction and count, as in the C++ call.
  run("spawn_blood_effect(2, Point3(7, 0, 0), Point3(-1, 0, 0))");
  EXPECT_THAT(RecordingFx::log, ElementsAre("tracer game", "pos 7", "dir -1", "spawn 2"));
  // Arguments in the wrong order must raise a script error.
  EXPECT_NE(err("spawn_blood_effect(Point3(7, 0, 0), 2, Point3(-1, 0, 0))"), "");
  // With no current scene, spawn_fx makes nothing but raises no error.
  EXPECT_EQ(err("spawn_fx(\"blood_fx\", TMatrix(), 1)"), "") << "without a scene nothing is made";
}

TEST(GameFxPools, PoolCAgesRecordsAndListsTheDead)
{
  // Records of 68 bytes are 17 floats each, so record k starts at float 17 × k, with its age at
  // float 9 and its lifetime at float 10.
  GameFxPool pool{68, {}, {}};
  pool.records.resize(68 * 3);
  memset(pool.records.data, 0, pool.records.size());
  float *r = (float *)pool.records.data;
  r[10] = 1;                 // lifetime 1
  r[17 + 9] = 0.5f;          // age 0.5
  r[17 + 10] = 0.75f;        // lifetime 0.75
  r[34 + 10] = 0;            // dead already
  // Record 0 ages to 0.25 and lives on (lifetime 1); record 1 reaches 0.75 of 0.75, so it is
  // listed dead and its lifetime zeroed; record 2 was already dead and is not listed again.
  fx_pool_update(pool, 0.25f);
  ASSERT_EQ(pool.dead.size(), 1);
  EXPECT_EQ(pool.dead[0], 1);
  EXPECT_EQ(r[17 + 10], 0.f);
  EXPECT_FLOAT_EQ(r[9], 0.25f);
  fx_pool_render(pool); // no buffer: nothing
  // The global pool with no records lists no dead.
  fx_pool_update(fx_pool_a, 0.1f);
  EXPECT_EQ(fx_pool_a.dead.size(), 0);
}

// Rays against the level: a level physics world over a static wall.
namespace
{
class GameRayTracerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // a wall: the plane z = 4 over x, y in [-10, 10]
    RtDumpDesc d;
    d.matNames = {"default"};
    const float a[3] = {-10, -10, 4}, b[3] = {10, -10, 4}, c[3] = {10, 10, 4}, e[3] = {-10, 10, 4};
    d.addTriangle(a, b, c);
    d.addTriangle(a, c, e);
    d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 4;
    ASSERT_TRUE(setup_test_level_physics(d));
  }
  void TearDown() override
  {
    release_test_level_physics();
    clear_static_ray_tracers();
  }
};
} // namespace

TEST_F(GameRayTracerTest, DistancesAreInLengthsOfTheDirection)
{
  IEffectRayTracer &rt = game_ray_tracer;
  float t = 10;
  // The wall is 4 m away along a direction of length 2, so t = 4 / 2 = 2.
  EXPECT_TRUE(rt.traceRay(Point3(0, 0, 0), Point3(0, 0, 2), t, nullptr));
  EXPECT_NEAR(t, 2, 1e-4f) << "a wall 4 m away along a direction of length 2";
  t = 10;
  Point3 n(9, 9, 9);
  int mat = 5;
  // A direction of length 0.5 gives t = 4 / 0.5 = 8, and the hit overwrites both the material and
  // the normal.
  EXPECT_TRUE(rt.traceRayMat(Point3(1, 1, 0), Point3(0, 0, 0.5f), t, &n, &mat));
  EXPECT_NEAR(t, 8, 1e-4f);
  EXPECT_EQ(mat, -1);
  // Only the normal's length along z is checked, not its sign.
  EXPECT_NEAR(fabsf(n.z), 1, 1e-4f);
  t = 1.5f; // 3 m: short of the wall
  n = Point3(9, 9, 9);
  EXPECT_FALSE(rt.traceRay(Point3(0, 0, 0), Point3(0, 0, 2), t, &n));
  EXPECT_EQ(t, 1.5f);
  EXPECT_EQ(n.x, 9.f) << "nothing written without a hit";
  // A zero direction gives no hit.
  EXPECT_FALSE(rt.traceRay(Point3(0, 0, 0), Point3(0, 0, 0), t, nullptr)) << "a zero direction";
}

// FlowPs resources through the "Effect" resource factory: a short blob makes no effect.
TEST_F(GameFxTest, AShortFlowPsBlobMakesNoEffectResource)
{
  // This registers the FlowPs factory, among others.
  register_common_fx_factories();
  FxRec r;
  r.rec("params").set("particleCount", 3).set("burstMode", 1);
  std::vector<uint8_t> good = write_fx_record(*find_fx_effect_schema("FlowPs"), r);
  // The last 4 bytes are cut off.
  std::vector<uint8_t> cut(good.begin(), good.end() - 4);
  Grp1PackBuilder b;
  // The good record names its class in lower case, and the test still expects it to load.
  b.add(GRW_EFFECT_CLASS, "flow_ok", write_effect_record("flowps", good));
  b.add(GRW_EFFECT_CLASS, "flow_cut", write_effect_record("FlowPs", cut));
  std::vector<uint8_t> pack = b.build();
  FILE *f = fopen("flow.grp", "wb");
  ASSERT_TRUE(f);
  fwrite(pack.data(), 1, pack.size(), f);
  fclose(f);
  load_game_res_pack("flow.grp");
  // The truncated blob makes no resource at all.
  EXPECT_EQ(get_game_resource_by_name("flow_cut"), nullptr);
  std::unique_ptr<EffectObject> fx(clone_effect_resource("flow_ok"));
  ASSERT_TRUE(fx);
  EXPECT_TRUE(fx->isSubOf(PARTICLE_EFFECT_CLASS_ID));
  fx->update(0.1f);
  bool empty = true;
  fx->getParam(HUID_IS_EMPTY, &empty);
  // With 3 particles in burst mode, one update must leave the effect non-empty.
  EXPECT_FALSE(empty);
}

// The generated level's blood effect "blood_fx" (a Blood2Ps) becomes the game's blood effect at the
// level load: it traces with the game's ray tracer and sprays drops.
TEST(GameFxLevelPack, TheLevelPacksBloodFxBecomesTheBloodEffect)
{
  char tmpl[] = "/tmp/gameFxPackXXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  char cwd[4096];
  std::string old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  ASSERT_EQ(chdir(dir.c_str()), 0);
  clear_base_paths();
  add_base_path("");
  TestLevelSpec spec; // the level pack's blood blob, without the texture it refers to
  Grp1PackBuilder b;
  b.add(GRW_EFFECT_CLASS, "blood_fx", write_effect_record("Blood2Ps", test_level_blood_blob(spec)));
  std::vector<uint8_t> pack = b.build();
  FILE *f = fopen("blood.grp", "wb");
  ASSERT_TRUE(f);
  fwrite(pack.data(), 1, pack.size(), f);
  fclose(f);
  register_common_fx_factories();
  load_game_res_pack("blood.grp");
  bullet_fx_init();
  // The cast checks that the level's blood effect really is a Blood2Ps.
  Blood2PsEffect *blood = dynamic_cast<Blood2PsEffect *>(bloodFx);
  ASSERT_NE(blood, nullptr);
  // With a null value, getParam returns the tracer the effect holds.
  EXPECT_EQ(blood->getParam(HUID_RAYTRACER, nullptr), static_cast<IEffectRayTracer *>(&game_ray_tracer));
  EXPECT_EQ(blood->par.splash.offset, spec.bloodSplashOffset);
  // A count of 3 should start three drops, each from the hit point, whose y is 2.
  spawn_bullet_hit_fx(Point3(1, 2, 3), Point3(0, 0, 1), 3);
  int live = 0;
  for (const BloodDrop &d : blood->drops)
    if (d.impactTime > 0)
    {
      live++;
      EXPECT_EQ(d.start.y, 2.f);
    }
  EXPECT_EQ(live, 3);
  game_fx_update(0.1f);
  // The first drop is one of the live ones, so it has aged by exactly the update time.
  EXPECT_NEAR(blood->drops[0].age, 0.1f, 1e-6f);
  bullet_fx_level_unload();
  term_game_res_system();
  clear_base_paths();
  // The folder is removed only after we have left it.
  if (chdir(old.c_str()) == 0)
    (void)!system(("rm -rf " + dir).c_str());
}
