// The game core's device-reset handler on a forced device loss.
#include "../drv3d/drvTestUtil.h"
#include "gameShaderDump.h"
#include <coreModule.h>
#include <gameLevelLoad.h>
#include <levelRestarter.h>
#include <testLevelWriter.h>
#include <testMain/fatalReport.h>
#include <enviLensFlares.h>
#include <motionBackground.h>
#include <mirokPostFx.h>
#include <worldRenderer.h>
#include <postfx.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_scriptedFx.h>
#include <scene/ost_levelEffects.h>
#include <shaders/ost_shaderVars.h>
#include <3d/ost_texMgr.h>
#include <3d/ost_texCreators.h>
#include <ioSys/ost_files.h>
#include <fmod/fmod_test.h>
#include <gameHooks.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_shaderCode.h>
#include <sound/ost_sound.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An effect that counts the device releases of every copy by the tag of its resource.
class CoreResetFx final : public EffectObject
{
public:
  // One slot for each tag written in SetUp (0 for the level effect, 1 for the flare, 2 for the
  // scene effect). SetUp zeroes the slots after the pack loads, so only releases made later in the
  // test are counted.
  static inline int released[3] = {};
  int tag = 0;
  // The copy keeps the tag, so a clone of a loaded resource counts its releases in the same slot
  // as the resource it came from.
  EffectObject *clone() override
  {
    CoreResetFx *c = new CoreResetFx;
    c->tag = tag;
    return c;
  }
  // The tag is the first byte of the parameter data. SetUp writes the bytes {i,0,0,0}, so the i-th
  // resource name gets tag i. Data of size zero fails the load.
  bool loadParamsData(const char *data, int size, EffectLoadCB *) override
  {
    if (size < 1)
      return false;
    tag = data[0];
    return true;
  }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
  // Each call adds one to the slot of its tag. The reset test expects exactly one call for each of
  // the three effects.
  void releaseDeviceResources() override { released[tag]++; }
};

// Added to the effect factory list in SetUp, so effect records that name "CoreResetFx" are built
// as CoreResetFx. The factory is a file-scope object, and release leaves it alone.
class CoreResetFxFactory final : public EffectFactory
{
public:
  EffectObject *create() override { return new CoreResetFx; }
  void release() override {}
  const char *getName() override { return "CoreResetFx"; }
  bool isSubOf(uint32_t class_id) override { return class_id == EFFECT_CLASS_ID; }
} core_reset_fx_factory;

// The HDR effect of the chain: counts its making; its previous frame is a managed texture.
class CoreResetHdr final : public PostfxHdrEffect
{
public:
  // Counts the calls to make. SetUp sets it to 0 and expects 1 once the chain is built; after a
  // reset the first test expects 2, which shows the chain was built again.
  static inline int made = 0;
  // Filled by create_postfx_target in SetUp and given back in TearDown. After a reset the test
  // compares the global "prev_frame_tex" binding with this id.
  static inline TextureId prevFrame = BAD_TEXTUREID;
  void addTime(float) override {}
  void render(BaseTexture *, TextureId) override {}
  TextureId getPrevFrameTexId() const override { return prevFrame; }
  // SetUp installs this as create_hdr_post_effect, so building a Postfx from the chain block calls
  // it. TearDown puts create_mirok_postfx back.
  static PostfxHdrEffect *make(const DataBlock &, const DataBlock &, int, int)
  {
    made++;
    return new CoreResetHdr;
  }
};

class CoreDeviceReset : public DriverTest
{
protected:
  // dir is the temporary working directory of each test. oldCwd is restored before dir is deleted.
  std::string dir, oldCwd;
  std::vector<uint8_t> dump;
  DataBlock chainBlk;
  // SetUp takes one reference for the fixture and TearDown drops it after clearing the scene.
  GameScene *scene = nullptr;
  BaseTexture *prevTex = nullptr;

  void SetUp() override
  {
    DriverTest::SetUp();
    // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then holds the new directory's name;
    // if it fails, the test runs in /tmp.
    char tmpl[] = "/tmp/ostrel_corereset_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    char cwd[4096];
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // With the working directory moved to dir and only the empty base path left, relative names
    // such as "core.grp" refer to files inside dir.
    clear_base_paths();
    add_base_path("");
    ASSERT_TRUE(bringUp(true));
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dump, err)) << err;
    // The static flag lives across every test in the process, so the texture system is set up only
    // once.
    static bool textures = false;
    if (!textures)
      init_texture_system();
    textures = true;

    // "Effect" resources of the recording class: tag 0 for the level, 1 the flare, 2 the scene
    register_effect_gameres_factory();
    // The factory is listed before the pack loads, so the three records can be built as
    // CoreResetFx.
    add_effect_factory(effect_factory_list(), &core_reset_fx_factory);
    Grp1PackBuilder pack;
    const char *names[3] = {"core_level_fx", "core_flare_fx", "core_scene_fx"};
    for (int i = 0; i < 3; i++)
      pack.add(GRW_EFFECT_CLASS, names[i], write_effect_record("CoreResetFx", {uint8_t(i), 0, 0, 0}));
    ASSERT_TRUE(write_file_bytes("core.grp", pack.build()));
    load_game_res_pack("core.grp");
    for (int &r : CoreResetFx::released)
      r = 0;

    // A level effect cloned from the tag-0 resource; a reset must release it once.
    level_effects.push_back({clone_effect_resource("core_level_fx"), Point3(0, 0, 0), 1.f, true, false});
    ASSERT_NE(level_effects.back().effect, nullptr);
    add_envi_lens_flare("core_flare_fx", 30, 20, 100);
    ASSERT_EQ(envi_lens_flare_count(), 1);
    // The scene becomes the current one and holds the scripted effect made from the tag-2
    // resource.
    scene = new GameScene;
    scene->addRef();
    currentGameScene = scene;
    ScriptedFxObject *fx = new ScriptedFxObject("core_scene_fx");
    ASSERT_NE(fx->effect, nullptr);
    scene->addNow(fx);

    CoreResetHdr::made = 0;
    // A 16x16 target whose id is stored in CoreResetHdr::prevFrame, which getPrevFrameTexId then
    // returns.
    prevTex = create_postfx_target(16, 16, 0xF6, "core prev frame", "core@prevFrame", CoreResetHdr::prevFrame);
    create_hdr_post_effect = CoreResetHdr::make;
    // A chain block with its MirokPostFx entry switched on. Both settings arguments of the Postfx
    // get the same block.
    const char *text = "MirokPostFx{ use:b=yes; }";
    ASSERT_TRUE(chainBlk.loadFromText(text, int(strlen(text))));
    postfx = new Postfx(&chainBlk, &chainBlk, nullptr);
    ASSERT_EQ(CoreResetHdr::made, 1);
    // The handler is installed last and removed first in TearDown, so it runs only while the
    // effects, the flare, the scene and the chain all exist.
    set_3d_device_reset_handler(&tps_device_reset_handler);
  }
  void TearDown() override
  {
    set_3d_device_reset_handler(nullptr);
    // The global binding is cleared before the chain and the texture it names are released.
    set_global_shader_texture(find_shader_var_id("prev_frame_tex"), BAD_TEXTUREID);
    delete postfx;
    postfx = nullptr;
    create_hdr_post_effect = create_mirok_postfx;
    release_postfx_target(prevTex, CoreResetHdr::prevFrame);
    // The test sets the shared pause phase, so it goes back to 0 for the next test.
    game_pause_phase = 0;
    if (scene)
    {
      scene->clear();
      currentGameScene = nullptr;
      scene->delRef();
    }
    release_envi_lens_flares();
    update_envi_lens_flares_hook = nullptr;
    render_envi_lens_flares_hook = nullptr;
    clear_level_effects();
    term_game_res_system();
    release_dump_shaders();
    release_shader_dump();
    DriverTest::TearDown();
    clear_base_paths();
    (void)!chdir(oldCwd.c_str());
    (void)!system(("rm -rf " + dir).c_str());
  }
  // Reads the texture id bound to the global "prev_frame_tex" variable. If the lookup fails, -2
  // comes back along with a failed expectation.
  int prevFrameVar() const
  {
    int tex = -2;
    uint32_t drv = 0;
    EXPECT_TRUE(get_global_shader_texture(find_shader_var_id("prev_frame_tex"), tex, drv));
    return tex;
  }
};

TEST_F(CoreDeviceReset, ForcedLossReleasesRebindsAndPresentsABlackFrame)
{
  // a picture on the screen before the loss
  drawFrame(0x00FF8040, [] {});
  // Unbinding first means any binding seen after the reset must have come from the handler.
  set_global_shader_texture(find_shader_var_id("prev_frame_tex"), BAD_TEXTUREID);
  // Phase 2 before the loss; the handler is expected to move it to 1.
  game_pause_phase = 2;
  counter->clearLog();
  // The present count is taken first and count_present is installed, so the one present made by
  // the handler shows up as presents + 1.
  int presents = presents_seen;
  set_present_callback(count_present);

  // Forcing the loss is what makes reset_3d_device run the installed handler.
  ost_d3d9_lose_device(realDevice(), 0);
  ASSERT_TRUE(reset_3d_device()) << lastError();

  // before: the level effects, the lens flares and the game scene's effects gave their objects back
  EXPECT_EQ(CoreResetFx::released[0], 1);
  EXPECT_EQ(CoreResetFx::released[1], 1);
  EXPECT_EQ(CoreResetFx::released[2], 1);
  // after: the chain made again and its previous frame bound
  EXPECT_EQ(CoreResetHdr::made, 2);
  EXPECT_EQ(prevFrameVar(), CoreResetHdr::prevFrame);
  EXPECT_EQ(game_pause_phase, 1) << "the paused frame is captured again";
  // one cleared frame, black, presented
  EXPECT_EQ(counter->clears, 1);
  EXPECT_EQ(presents_seen, presents + 1);
  // Reads 64x64 window pixels and checks three of them: the first, the centre (64*32+32 = 2080)
  // and the last (4095). Only the low 24 colour bits are compared.
  std::vector<DWORD> px(64 * 64);
  ASSERT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px.data()));
  for (DWORD p : {px[0], px[64 * 32 + 32], px[64 * 64 - 1]})
    EXPECT_EQ(p & 0xFFFFFF, 0u);
  set_present_callback(nullptr);

  // a reset with no pause and no chain: the phase stays, nothing is rebound
  delete postfx;
  // With no chain, the handler has nothing to rebuild, so made stays at 2, while the level effect
  // is released a second time.
  postfx = nullptr;
  game_pause_phase = 0;
  ost_d3d9_lose_device(realDevice(), 0);
  ASSERT_TRUE(reset_3d_device()) << lastError();
  EXPECT_EQ(game_pause_phase, 0);
  EXPECT_EQ(CoreResetHdr::made, 2);
  EXPECT_EQ(CoreResetFx::released[0], 2);
}

// Without a forced loss, reset_3d_device does not run the handler: no effect is released and the
// chain is not rebuilt.
TEST_F(CoreDeviceReset, NoLossNoHandler)
{
  ASSERT_TRUE(reset_3d_device());
  EXPECT_EQ(CoreResetFx::released[0], 0);
  EXPECT_EQ(CoreResetHdr::made, 1);
}
// The core brought up and taken down over the headless driver with the game's shaders.
class CoreInitTerm : public DriverTest
{
protected:
  std::string dir, oldCwd;
  std::vector<uint8_t> dump;

  void SetUp() override
  {
    DriverTest::SetUp();
    char tmpl[] = "/tmp/ostrel_coreinit_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    char cwd[4096];
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    // The 64x64 resolution is the screen and scene size checked after init. Enabling fmod sound
    // makes init create an event system.
    useSettings("video{ resolution:t=\"64x64\"; }\nsound{ fmod_sound_enable:b=yes; }\n");
    ASSERT_TRUE(bringUp());
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dump, err)) << err;
    static bool textures = false;
    if (!textures)
      init_texture_system();
    textures = true;
    fmod_test_hold_device(true);
  }
  void TearDown() override
  {
    fmod_test_hold_device(false);
    // The tests point this global at a module on their own stack, so it is cleared before that
    // module is gone.
    tps_core_module = nullptr;
    release_dump_shaders();
    release_shader_dump();
    DriverTest::TearDown();
    clear_base_paths();
    (void)!chdir(oldCwd.c_str());
    (void)!system(("rm -rf " + dir).c_str());
  }
};

TEST_F(CoreInitTerm, InitBringsTheCoreUpTermTakesItDownAndASecondStartWorks)
{
  TpsCoreModule m;
  tps_core_module = &m;
  // Cleared first, so the tests can see init set it to mute_master_sound and term clear it again.
  game_hook_services.muteMasterSound = nullptr;
  // Set to 1 so that the values read after init prove init wrote 4096 and 2048.
  FxInterface::maxQuads = FxInterface::maxFaces = 1;
  // The second round checks that init works again after term; SCOPED_TRACE marks each failure with
  // its round.
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE(round);
    EXPECT_STREQ(m.init(0x20), "resources@tpscore");
    ASSERT_EQ(m.state, StartupModule::STATE_ON);
    EXPECT_NE(soundSystemHandles.eventSystem, nullptr) << "sound from the settings";
    EXPECT_FALSE(m.soundLoaded) << "sounds.fev waits for the first level";
    EXPECT_EQ(FxInterface::maxQuads, 4096);
    EXPECT_EQ(FxInterface::maxFaces, 2048);
    for (unsigned id : {TEXTURE_GAMERES_CLASSID, PHYSOBJ_GAMERES_CLASSID, ANIM2DATA_GAMERES_CLASSID,
           CHARACTER_GAMERES_CLASSID, EFFECT_GAMERES_CLASSID})
      EXPECT_NE(get_game_resource_factory(id), nullptr) << std::hex << id;
    EXPECT_NE(find_effect_factory(effect_factory_list(), "LensFlareFx"), nullptr) << "the effect classes";
    EXPECT_GE(tps_frame_setup.staticSceneBlock, 0);
    EXPECT_GE(tps_frame_setup.dynamicSceneBlock, 0);
    EXPECT_EQ(tps_frame_setup.screenW, 64);
    EXPECT_EQ(tps_frame_setup.screenH, 64);
    EXPECT_EQ(tps_frame_setup.sceneW, 64);
    EXPECT_EQ(game_hook_services.muteMasterSound, mute_master_sound);

    EXPECT_STREQ(m.term(0x20), "resources@tpscore");
    EXPECT_EQ(m.state, StartupModule::STATE_OFF);
    EXPECT_EQ(soundSystemHandles.eventSystem, nullptr);
    EXPECT_EQ(fmod_shutdown_routine, nullptr);
    EXPECT_EQ(sound_player, null_sound_player());
    EXPECT_EQ(game_hook_services.muteMasterSound, nullptr);
    EXPECT_EQ(find_effect_factory(effect_factory_list(), "LensFlareFx"), nullptr) << "the resource system shut down";
  }
}

// The start-up preload lists of "config/preload_res.blk": when the core comes up the packs of
// "__onStart" are loaded, unless that list is asynchronous or not preloaded; the packs of other
// lists wait for their level. Unknown packs and resources, or no file at all, load nothing.
TEST_F(CoreInitTerm, TheStartListsPacksAreLoadedWhenTheCoreComesUp)
{
  TpsCoreModule m;
  tps_core_module = &m;
  game_hook_services.muteMasterSound = nullptr;
  // The game's level-restart services are used for this test only; the old ones are put back at
  // the end.
  LevelRestartServices *old_services = set_level_restart_services(&game_level_restart_services);
  ASSERT_EQ(mkdir("config", 0755), 0);
  ASSERT_EQ(mkdir("res", 0755), 0);
  // Two packs, each holding one grey texture, written under res/ as start.grp and forest.grp.
  for (const char *name : {"start", "forest"})
  {
    Grp1PackBuilder pack;
    pack.add(GRW_TEXTURE_CLASS, std::string(name) + "_tex", write_texture_ddsx_record(test_level_solid_texture(0xFF808080)));
    ASSERT_TRUE(write_file_bytes((std::string("res/") + name + ".grp").c_str(), pack.build()));
  }
  // Each case gives a preload file text and whether start.grp should be loaded after init; a null
  // text means there is no file. In the fourth case start.grp is named only under __permanent, and
  // __onStart names an unknown pack and resource.
  struct
  {
    const char *lists;
    bool startLoaded;
  } cases[] = {
    {"__permanent{}\n__onStart{\n  grp:t=\"start.grp\"\n}\nforest{\n  grp:t=\"forest.grp\"\n}\n", true},
    {"__onStart{\n  async:b=yes\n  grp:t=\"start.grp\"\n}\n", false},
    {"__onStart{\n  preload:b=no\n  grp:t=\"start.grp\"\n}\n", false},
    {"__permanent{\n  grp:t=\"start.grp\"\n  res:t=\"none_such\"\n}\n__onStart{\n  grp:t=\"none.grp\"\n  res:t=\"none\"\n}\n", false},
    {nullptr, false},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.lists ? c.lists : "no file");
    // The previous case's file is removed; when there is no file, the failed remove is ignored.
    remove("config/preload_res.blk");
    if (c.lists)
      ASSERT_TRUE(write_file_bytes("config/preload_res.blk", std::vector<uint8_t>(c.lists, c.lists + strlen(c.lists))));
    // the game registers its packs from the pack list before the start-up pass
    load_game_res_pack("res/start.grp");
    load_game_res_pack("res/forest.grp");
    EXPECT_STREQ(m.init(0x20), "resources@tpscore");
    // The pack is looked up by its bare name, without the res/ folder.
    EXPECT_EQ(is_game_res_pack_loaded(find_game_resource_pack("start.grp")), c.startLoaded);
    EXPECT_FALSE(is_game_res_pack_loaded(find_game_resource_pack("forest.grp"))) << "a level's list waits for its level";
    // term between cases, so each init starts with the module off.
    EXPECT_STREQ(m.term(0x20), "resources@tpscore");
  }
  set_level_restart_services(old_services);
}

// A start-up preload file that does not parse stops the game with the settings report naming it.
TEST_F(CoreInitTerm, AStartListFileThatDoesNotParseIsReportedByName)
{
  // The "threadsafe" style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TpsCoreModule m;
  tps_core_module = &m;
  ASSERT_EQ(mkdir("config", 0755), 0);
  // The stray "x y" sits on the file's third line, which the report has to name.
  const char text[] = "__onStart{\n  grp:t=\"start.grp\"\n  x y\n}\n";
  ASSERT_TRUE(write_file_bytes("config/preload_res.blk", std::vector<uint8_t>(text, text + strlen(text))));
  EXPECT_DEATH(m.init(0x20), fatal_report_starts("BLK error 'config/preload_res.blk',3: syntax error"));
}
} // namespace
