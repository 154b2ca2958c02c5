// The game's application services: level start and end in their order, the frame's render hooks,
// the hero lookup, the game scene factory, unknown level chunks, the screen saver, the language,
// the JPEG screenshots and the one-time set-up (in a child process).
#include <gameHooks.h>
#include <gameJoystick.h>
#include <gameSceneFactory.h>
#include <levelFlow.h>
#include <AI/aiController.h>
#include <AI/aiDebugDraw.h>
#include <AI/team.h>
#include <dynLights.h>
#include <physDebugView.h>
#include <worldRenderer.h>
#include <3d/ost_drvCaps.h>
#include <3d/ost_screenshotFiles.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <gameWorld/ost_levelChunks.h>
#include <gameWorld/ost_levelLighting.h>
#include <gameWorld/ost_walker.h>
#include <gui/ost_cameraController.h>
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <sdlwin/ost_sdlwin.h>
#include <startup/ost_startup.h>
#include <util/ost_wndProc.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <filesystem>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// One log for every double in this file; SetUp clears it, and tests compare whole sequences, so
// order matters.
std::vector<std::string> svc_calls;

// Recording doubles of the later parts' services, each noting its name.
GameHookServices svc_recording_services()
{
  // Value-initialised, so any service not set here stays empty;
  // LevelStepsWithoutTheLaterPartsDoNothingMore depends on empty services being skipped.
  GameHookServices s = {};
  s.resetVoiceCooldown = [] { svc_calls.push_back("voice cool-down"); };
  s.addDebugConsole = [] { svc_calls.push_back("add debug console"); };
  s.removeDebugConsole = [] { svc_calls.push_back("remove debug console"); };
  // Records the team count when input is created; "teams 2" shows the team table was loaded before
  // this step.
  s.createPlayerInput = [] { svc_calls.push_back(std::string("player input, teams ") + std::to_string(team_count())); };
  s.detachPlayerInput = [] { svc_calls.push_back("detach player input"); };
  s.resetMusic = [] { svc_calls.push_back("reset music"); };
  // The flag tells the two closing modes apart; on_level_end is expected to pass true.
  s.closeGuiScripts = [](bool all) { svc_calls.push_back(all ? "close gui scripts (all)" : "close gui scripts"); };
  s.drawDestructiblesDebug = [] { svc_calls.push_back("destructibles debug"); };
  s.drawAiDebug = [](AIController *) { svc_calls.push_back("ai controller debug"); };
  s.drawSplinesDebug = [] { svc_calls.push_back("splines debug"); };
  return s;
}

// A camera controller that notes its deactivation.
struct SvcCamera final : ICameraController
{
  const char *getName() override { return "svc"; }
  void deactivate() override { svc_calls.push_back("camera deactivated"); }
};

// An entity that notes the frame's passes it sees.
struct SvcEntity final : GameEntity, ILightingFacet
{
  std::string tag;
  explicit SvcEntity(const char *t) : tag(t) {}
  // Returns itself, so the before-render hook's lighting pass reaches updateLighting on this
  // entity.
  ILightingFacet *getLightingFacet() override { return this; }
  void updateLighting() override { svc_calls.push_back(tag + " lighting"); }
  // The frame time is passed through, so game_before_render_hook(33) logs "a before render 33".
  void beforeRender(int ms) override { svc_calls.push_back(tag + " before render " + std::to_string(ms)); }
  void renderTrans() override { svc_calls.push_back(tag + " trans"); }
  void renderDebug() override { svc_calls.push_back(tag + " debug"); }
};

// Logs only begin and end; lines and spheres are dropped, so an empty navigation view leaves no
// trace.
struct SvcAiDraw final : AIDebugDraw
{
  void begin() override { svc_calls.push_back("nav begin"); }
  void line(const Point3 &, const Point3 &, Z3DCOLOR) override {}
  void sphere(const Point3 &, float, Z3DCOLOR) override {}
  void end() override { svc_calls.push_back("nav end"); }
};

// A linear scan that compares addresses with game_window_handler.
bool svc_handler_listed()
{
  for (WndProcHandler *h : wnd_proc_handlers)
    if (h == &game_window_handler)
      return true;
  return false;
}

// Passes the text's own length and returns whether parsing worked.
bool svc_load(DataBlock &blk, const char *text) { return blk.loadFromText(text, int(strlen(text))); }

// Creates missing parent folders first; the ASSERT_NE only returns from this helper, so the caller
// carries on after a failed open.
void svc_write(const std::string &path, const std::string &text)
{
  std::filesystem::path p(path);
  if (p.has_parent_path())
    std::filesystem::create_directories(p.parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Each test runs in a folder of its own, which is the only search path.
class GameServices : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // In this style the death-test child re-runs the test binary for just that test, so SetUp runs
    // again there and the child gets a folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    svc_calls.clear();
    // Installed before every test; TearDown empties it again.
    game_hook_services = svc_recording_services();
    char cwd[4096];
    // Falls back to "/" when getcwd fails, so TearDown always has a folder to return to.
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    char tmpl[] = "/tmp/gamesvcXXXXXX";
    // mkdtemp fills in the XXXXXX in place; the name is copied into dir before tmpl goes out of
    // scope.
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    // Missing or bad .blk files are not fatal, so tests that write no gameData/ai/teams.blk can
    // still start a level.
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
    // Drains actions posted by earlier code, so no pending handler change reaches this test.
    run_main_thread_actions();
  }
  void TearDown() override
  {
    game_hook_services = {};
    game_scene_debug = game_splines_debug = false;
    phys_debug_enabled = nav_debug_enabled = false;
    set_ai_debug_draw(nullptr);
    // The scene is destroyed before the camera and teams are reset, and the window handler is
    // removed before the final drain, so no posted action is left for the next test.
    game_scene_factory().destroyScene();
    switch_camera_controller(nullptr);
    release_teams();
    del_wnd_proc_handler(&game_window_handler);
    run_main_thread_actions();
    settings_block_getter = nullptr;
    (void)!chdir(oldCwd.c_str());
    clear_base_paths();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string oldCwd, dir;
};

TEST_F(GameServices, LevelStartAndEndRunTheirStepsInOrder)
{
  // Two teams with a friends pair between red and blue: team 0 and team 1 become friends, and the
  // count of 2 is what createPlayerInput sees.
  svc_write("gameData/ai/teams.blk", "teams{ a:t=\"red\"; b:t=\"blue\"; }\nfriends{ p{ a:t=\"red\"; b:t=\"blue\"; } }\n");
  SvcCamera camera;
  switch_camera_controller(&camera);
  // Set beforehand, so the check below proves that on_level_start clears it.
  game_window_inactive = true;
  on_level_start();
  EXPECT_EQ(svc_calls, (std::vector<std::string>{"voice cool-down", "add debug console",
                         "player input, teams 2"}));
  EXPECT_EQ(get_team_relation(0, 1), REL_FRIEND) << "the team table of gameData/ai/teams.blk";
  EXPECT_FALSE(game_window_inactive);
  // Listing the handler is posted, not done at once; it happens only when the main-thread actions
  // run.
  EXPECT_FALSE(svc_handler_listed()) << "posted to the main thread";
  run_main_thread_actions();
  EXPECT_TRUE(svc_handler_listed());

  svc_calls.clear();
  // Music and GUI scripts go first, then the camera is deactivated and cleared, then input and
  // console; the handler's removal is posted like its listing was.
  on_level_end();
  EXPECT_EQ(svc_calls, (std::vector<std::string>{"reset music", "close gui scripts (all)", "camera deactivated",
                         "detach player input", "remove debug console"}));
  EXPECT_EQ(currentCameraController, nullptr);
  EXPECT_EQ(team_count(), 0) << "the team table is freed";
  EXPECT_TRUE(svc_handler_listed());
  run_main_thread_actions();
  EXPECT_FALSE(svc_handler_listed());
}

TEST_F(GameServices, LevelStepsWithoutTheLaterPartsDoNothingMore)
{
  // With every service empty, neither step logs a call, and even after draining the posted actions
  // the handler is not listed.
  game_hook_services = {};
  on_level_start();
  on_level_end();
  run_main_thread_actions();
  EXPECT_FALSE(svc_handler_listed());
  EXPECT_TRUE(svc_calls.empty());
}

// SDL has no screen saver command: the screen saver is off exactly while the handler is listed.
TEST_F(GameServices, ScreenSaverIsOffWhileTheHandlerIsListed)
{
  ASSERT_TRUE(sdlwin_init_video());
  EXPECT_TRUE(sdlwin_screen_saver_enabled()) << "on at start, as for a Windows program";
  on_level_start();
  EXPECT_TRUE(sdlwin_screen_saver_enabled()) << "changed on the main thread only";
  run_main_thread_actions();
  EXPECT_FALSE(sdlwin_screen_saver_enabled());
  on_level_end();
  run_main_thread_actions();
  EXPECT_TRUE(sdlwin_screen_saver_enabled());
  // r is preset, so only the return value is checked: the screen saver command is HANDLED, any
  // other system command is passed on with CONTINUE.
  LRESULT r = 7;
  EXPECT_EQ(game_window_handler.handleMessage(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE, 0, &r), WndProcHandler::HANDLED);
  EXPECT_EQ(game_window_handler.handleMessage(nullptr, WM_SYSCOMMAND, SC_MINIMIZE, 0, &r), WndProcHandler::CONTINUE);
}

TEST_F(GameServices, FactoryMakesTheCurrentSceneAndTearsItDown)
{
  GameSceneFactory &f = game_scene_factory();
  GameScene *scene = f.createScene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(currentGameScene, scene);
  EXPECT_EQ(BaseGameScene::currentScene, scene);
  EXPECT_EQ(f.scene(), scene);
  // Constructed outside any scene call; it counts only after addAndRemoveQueuedObjects flushes the
  // queue.
  auto *e = new SvcEntity("a"); // joins the current scene at the next flush
  scene->addAndRemoveQueuedObjects();
  ASSERT_EQ(scene->entityCount(), 1);
  // An extra reference keeps e alive through destroyScene, so inScene can still be read; delRef
  // drops it afterwards.
  e->addRef();
  f.destroyScene();
  EXPECT_EQ(currentGameScene, nullptr);
  EXPECT_EQ(BaseGameScene::currentScene, nullptr);
  EXPECT_EQ(f.scene(), nullptr);
  EXPECT_FALSE(e->inScene) << "the scene's clean-up ran";
  e->delRef();
  // A second destroy with no scene held must do nothing.
  f.destroyScene(); // nothing held: nothing happens

  GameScene *first = f.createScene();
  // Creating again while a scene exists replaces it; the new scene becomes current in the factory
  // and in currentGameScene.
  GameScene *second = f.createScene();
  EXPECT_EQ(currentGameScene, second);
  EXPECT_EQ(f.scene(), second);
  (void)first; // destroyed by the second creation (ASan would report a leak otherwise)
  f.destroyScene();
  // Releasing the level dump leaves level_dump_data null.
  f.releaseLevelDump();
  EXPECT_EQ(level_dump_data, nullptr);
}

// A player controller that does nothing on update.
class SvcPlayerController final : public PlayerController
{
public:
  // Only its presence matters: an entity with a PlayerController counts as driven by the player.
  void update(float, int) override {}
};

TEST_F(GameServices, HeroWalkerIsLookedUpAgain)
{
  EXPECT_EQ(get_hero_walker(), nullptr) << "no scene";
  GameScene *scene = game_scene_factory().createScene();
  // Driven by the player but not a Walker, so the lookup must still give null.
  auto *plain = new SvcEntity("plain");
  plain->controller = new SvcPlayerController;
  scene->addAndRemoveQueuedObjects();
  EXPECT_EQ(get_hero_walker(), nullptr) << "the hero is not a walker";

  auto *w = new Walker;
  w->controller = new SvcPlayerController;
  scene->addAndRemoveQueuedObjects();
  // The lookup does not trust the cache: it finds w and writes w back into heroCache.
  scene->heroCache = plain; // a stale answer the scene would keep giving
  EXPECT_EQ(get_hero_walker(), w);
  EXPECT_EQ(scene->heroCache, w);
  // With no player controllers left the answer is null, even though the cache still holds w.
  plain->controller = nullptr;
  w->controller = nullptr;
  EXPECT_EQ(get_hero_walker(), nullptr) << "no entity is driven by the player any more";
}

TEST_F(GameServices, BeforeRenderHookRefreshesLightingThenBeforeRenders)
{
  GameScene *scene = game_scene_factory().createScene();
  new SvcEntity("a");
  new SvcEntity("b");
  scene->addAndRemoveQueuedObjects();
  game_before_render_hook(33);
  // Every entity's lighting is refreshed before any entity's beforeRender, both in scene order.
  EXPECT_EQ(svc_calls, (std::vector<std::string>{"a lighting", "b lighting", "a before render 33", "b before render 33"}));
  game_scene_factory().destroyScene();
  svc_calls.clear();
  game_before_render_hook(5);
  EXPECT_TRUE(svc_calls.empty()) << "without a scene only the lights";
}

// A walker that keeps the lighting it is given.
struct SvcLitWalker final : Walker
{
  // Starts at zero, so a walker that never got lighting compares equal to none.
  SH9 lit{};
  void setLighting(const SH9 &sample) override { lit = sample; }
};

// Each frame the level's lights are the used dynamic lights: a light 1 m from two walkers at the
// same point lights both alike, unless it is of priority 3, which lights the hero its own way.
TEST_F(GameServices, BeforeRenderHookLightsWalkersByTheDynamicLights)
{
  dyn_lights_init(DRV_PS_2_0 | DRV_PS_3_0, 7, nullptr);
  dyn_lights.enabled = true;
  GameScene *scene = game_scene_factory().createScene();
  auto *hero = new SvcLitWalker;
  hero->controller = new SvcPlayerController;
  auto *other = new SvcLitWalker;
  scene->addAndRemoveQueuedObjects();
  ASSERT_EQ(scene->getHero(), hero);
  const Point3 at(0, 0, 0), lamp(1, 0, 0);
  const Color3 colour(1, 0.5f, 0.25f);
  // The expected sample for one light at the lamp seen from the origin, built with the level
  // lighting code; the test expects priority 1 to give kind 0 and priority 3 to give kind 1, with
  // mask 1 for the hero and 0 for the others.
  auto lit_by = [&](int kind, uint8_t mask) {
    SH9 sh{};
    addLevelLightToSH(at, sh, LevelLight{lamp, Point3(colour.r, colour.g, colour.b), kind}, mask);
    return sh;
  };
  auto expect_lit = [](const SH9 &got, const SH9 &want, const char *what) {
    // 27 floats are compared, each to 1e-5.
    for (int i = 0; i < 27; i++)
      EXPECT_NEAR(got.data()[i], want.data()[i], 1e-5f) << what << ", value " << i;
  };
  const SH9 none{};

  game_before_render_hook(0);
  expect_lit(other->lit, none, "no light");
  int key = dyn_lights_add(colour, lamp, 1);
  // If the hook added to last frame's list, the second frame would see the light twice and its
  // sample would no longer match lit_by.
  for (int frame = 0; frame < 2; frame++) // the list is filled anew each frame, not added to
  {
    game_before_render_hook(0);
    expect_lit(other->lit, lit_by(0, 0), "a light 1 m away");
    expect_lit(hero->lit, lit_by(0, 1), "the hero by a light of priority 1");
  }
  EXPECT_GT(other->lit.data()[0], 0.f);
  EXPECT_GT(other->lit.data()[9], 0.f) << "from +x";
  dyn_lights_remove(key);
  game_before_render_hook(0);
  expect_lit(other->lit, none, "the light removed");

  dyn_lights_add(colour, lamp, 3);
  game_before_render_hook(0);
  expect_lit(other->lit, lit_by(1, 0), "a light of priority 3");
  expect_lit(hero->lit, lit_by(1, 1), "the hero by a light of priority 3");
  EXPECT_GT(hero->lit.data()[0] - lit_by(0, 0).data()[0] * 1.5f / 7.f, 0.29f) << "the hero's ambient part";
  EXPECT_NE(hero->lit.data()[0], other->lit.data()[0]);

  // With lights switched off, the walkers get no light, although the priority-3 light is still
  // added.
  dyn_lights.enabled = false;
  game_before_render_hook(0);
  expect_lit(other->lit, none, "lights switched off");
  dyn_lights.enabled = true;
  game_scene_factory().destroyScene();
  // Leaves no dynamic or level lights for later tests.
  dyn_lights_init(0, 0, nullptr);
  release_level_lighting();
}

TEST_F(GameServices, TransparentHookFollowsTheSwitches)
{
  GameScene *scene = game_scene_factory().createScene();
  auto *plain = new SvcEntity("plain");
  auto *ai = new SvcEntity("ai");
  ai->controller = new AIController;
  // Looking along +z, plain at z 20 is farther than ai at z 10, so plain's transparent pass comes
  // first.
  plain->transPos = Point3(0, 0, 20); // drawn back to front: the farther first
  ai->transPos = Point3(0, 0, 10);
  scene->addAndRemoveQueuedObjects();
  cur_view_itm.identity(); // looking along +z
  SvcAiDraw nav;
  set_ai_debug_draw(&nav);
  // No navigation graph is loaded, so the navigation view finds no area and draws nothing.
  struct
  {
    bool sceneDebug, phys, nav, splines;
    std::vector<std::string> calls;
  } cases[] = {
    {false, false, false, false, {"plain trans", "ai trans", "ai controller debug"}},
    {true, false, false, false, {"plain trans", "ai trans", "plain debug", "ai debug", "ai controller debug"}},
    {false, true, false, false, {"plain trans", "ai trans", "destructibles debug", "ai controller debug"}},
    {false, false, true, false, {"plain trans", "ai trans", "ai controller debug"}},
    {false, false, false, true, {"plain trans", "ai trans", "ai controller debug", "splines debug"}},
  };
  for (const auto &c : cases)
  {
    svc_calls.clear();
    game_scene_debug = c.sceneDebug;
    phys_debug_enabled = c.phys;
    nav_debug_enabled = c.nav;
    game_splines_debug = c.splines;
    game_render_trans_hook();
    // The four switches are printed on failure to name the row.
    EXPECT_EQ(svc_calls, c.calls) << c.sceneDebug << c.phys << c.nav << c.splines;
  }
}

std::vector<uint32_t> svc_unknown_tags;
// Logs the tag and returns 0.
int svc_record_unknown(uint32_t tag, IGenLoad &) { svc_unknown_tags.push_back(tag); return 0; }

TEST_F(GameServices, UnknownLevelChunksAreOfferedToTheGameAndSkipped)
{
  // The hook is a global, so it is saved and restored around the test.
  int (*saved)(uint32_t, IGenLoad &) = level_unknown_chunk_hook;
  level_unknown_chunk_hook = svc_record_unknown;
  svc_unknown_tags.clear();
  // Four zero bytes serve as the chunk body for every call.
  const char bytes[4] = {};
  InPlaceMemLoadCB cb(bytes, 4);
  Tab<TextureId> table;
  LevelChunkHandler handler;
  EXPECT_TRUE(handler.onChunk(0, level_dump_tag('Z', 'Z', 'Z', 'Z'), cb, table));
  EXPECT_TRUE(handler.onChunk(0, level_dump_tag('V', 'I', 'S', 'R'), cb, table));
  EXPECT_TRUE(handler.onChunk(0, level_dump_tag('S', 'N', 'D', 'S'), cb, table));
  // onChunk returned true for all three tags, but only the unknown ZZZZ reached the hook; VISR and
  // SNDS are handled by the reader.
  EXPECT_EQ(svc_unknown_tags, (std::vector<uint32_t>{level_dump_tag('Z', 'Z', 'Z', 'Z')})) << "known tags stay the reader's";
  level_unknown_chunk_hook = on_unknown_level_chunk;
  // With the default hook, an unknown chunk is still accepted, and the default returns 0.
  EXPECT_TRUE(handler.onChunk(0, level_dump_tag('Q', 'Q', 'Q', 'Q'), cb, table));
  EXPECT_EQ(on_unknown_level_chunk(level_dump_tag('Q', 'Q', 'Q', 'Q'), cb), 0);
  level_unknown_chunk_hook = saved;
}

TEST_F(GameServices, LanguageAndVoiceLanguage)
{
  DataBlock loc;
  ASSERT_TRUE(svc_load(loc, "default_lang:t=\"French\""));
  DataBlock none;
  struct
  {
    const char *settings;
    const DataBlock *localization;
    const char *language, *voice;
  } cases[] = {
    {"language:t=\"German\"", &loc, "German", "German"},
    {"language:t=\"German\"; voice:t=\"English\"", &loc, "German", "English"},
    {"", &loc, "French", "French"},
    {"language:t=\"\"", &loc, "French", "French"},
    {"", &none, "English", "English"},
    {"voice:t=\"Russian\"", &none, "English", "Russian"},
  };
  for (const auto &c : cases)
  {
    DataBlock settings;
    ASSERT_TRUE(svc_load(settings, c.settings));
    String lang = choose_game_language(&settings, *c.localization);
    EXPECT_STREQ(lang.str(), c.language) << c.settings;
    EXPECT_STREQ(choose_voice_language(&settings, lang.str()).str(), c.voice) << c.settings;
  }
  EXPECT_STREQ(choose_game_language(nullptr, none).str(), "English");
}

// Decodes a JPEG file into rows of red, green, blue bytes.
bool svc_decode_jpeg(const std::string &path, int &w, int &h, std::vector<uint8_t> &rgb)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  jpeg_decompress_struct cinfo = {};
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg is asked to convert to RGB, so each output row is exactly w * 3 bytes, as the row
  // pointer below assumes.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  w = int(cinfo.output_width);
  h = int(cinfo.output_height);
  rgb.resize(size_t(w) * h * 3);
  while (cinfo.output_scanline < cinfo.output_height)
  {
    // Points at the start of the current scanline's row in rgb; the libjpeg read advances
    // output_scanline.
    JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(f);
  return true;
}

TEST_F(GameServices, ScreenshotsAreJpegUnlessTgaShotIsSet)
{
  DataBlock tga;
  // tgaShot=yes chooses the TGA writer and the "tga" extension.
  ASSERT_TRUE(svc_load(tga, "graphics{ tgaShot:b=yes; }"));
  choose_screenshot_format(&tga);
  EXPECT_EQ(get_screenshot_writer(), save_tga32);
  EXPECT_STREQ(screenshot_file_ext.str(), "tga");
  DataBlock off;
  ASSERT_TRUE(svc_load(off, "graphics{ tgaShot:b=no; }"));
  const DataBlock *jpegSettings[] = {nullptr, &off};
  for (const DataBlock *settings : jpegSettings)
  {
    // The writer is reset first, so each check shows that choose_screenshot_format set it; null
    // settings and tgaShot=no both give JPEG.
    set_screenshot_writer(nullptr, nullptr);
    choose_screenshot_format(settings);
    EXPECT_EQ(get_screenshot_writer(), game_jpeg_screenshot_writer);
    EXPECT_STREQ(screenshot_file_ext.str(), "jpg");
  }

  // A screenshot of a smooth picture (blue, green, red, alpha bytes, rows with padding), written
  // and read back: every channel within JPEG's tolerance and none swapped.
  const int W = 64, H = 40, STRIDE = W * 4 + 12;
  // Each row is 64 * 4 + 12 = 268 bytes; the 12 padding bytes and the whole buffer start at 0xEE,
  // so any padding read as pixels would show as errors.
  std::vector<uint8_t> px(size_t(STRIDE) * H, 0xEE);
  // Red is 40 + 3x (40 to 229), green is 30 + 4y (30 to 186), blue is 200 - 2y (200 down to 122);
  // all fit in a byte.
  auto expect = [](int x, int y, int ch) { return ch == 0 ? 40 + x * 3 : ch == 1 ? 30 + y * 4 : 200 - y * 2; };
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      uint8_t *p = &px[size_t(y) * STRIDE + x * 4];
      // Stored as blue, green, red, alpha; a red/blue swap at (0, 0) would read 200 for 40, far
      // outside the tolerance.
      p[2] = uint8_t(expect(x, y, 0)), p[1] = uint8_t(expect(x, y, 1)), p[0] = uint8_t(expect(x, y, 2)), p[3] = 0x10;
    }
  ScreenshotImage img;
  img.width = W, img.height = H, img.stride = STRIDE, img.pixels = px.data();
  ASSERT_TRUE(save_screenshot(img)) << last_screenshot_message.str();
  std::string file;
  // The name is chosen by the writer, so the test takes whichever .jpg is in the test's folder.
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".jpg")
      file = e.path().string();
  ASSERT_FALSE(file.empty()) << "a .jpg file in the current folder";
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(svc_decode_jpeg(file, w, h, rgb));
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  int worst = 0;
  long total = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int ch = 0; ch < 3; ch++)
      {
        int d = abs(int(rgb[(size_t(y) * W + x) * 3 + ch]) - expect(x, y, ch));
        worst = std::max(worst, d);
        total += d;
      }
  // The worst error may be 12, and the mean over the 64 * 40 * 3 = 7680 values at most 2.5.
  EXPECT_LE(worst, 12);
  EXPECT_LE(double(total) / (W * H * 3), 2.5);
  set_screenshot_writer(nullptr, nullptr);
}

// The one-time set-up in a process of its own: the later parts' hooks in their order before the
// start-up modules run, the resource factories, the language with its texts (which also title
// the window), UTF-8 GUI texts, the chunk hook and the JPEG screenshot format.
std::vector<std::string> svc_init_calls;
// Logs "modules" when started, so its place in the log shows that modules start after the program
// services that register it.
struct SvcModule final : StartupModule
{
  SvcModule() : StartupModule(10, 1) {}
  const char *getName() override { return "svc"; }
  void doInit() override { svc_init_calls.push_back("modules"); }
  void doTerm() override {}
};
SvcModule svc_module;
DataBlock svc_settings;

// Records each failed check as a word and exits 0 only when none failed; the "init: ok" line is
// what the death test matches. _exit skips atexit handlers and stdio flushing, hence the fflush
// before it.
[[noreturn]] void svc_init_child()
{
  svc_write("lang/localization.blk", "locTable{ file:t=\"lang/game.csv\" }\n");
  // A header row with an English and a German column, then a window_title row; with German chosen,
  // the title is the German cell.
  svc_write("lang/game.csv", "key;<English>;<German>\r\nwindow_title;Varnok;Varnok (de)\r\n");
  svc_load(svc_settings, "language:t=\"German\"\n");
  settings_block_getter = [] { return (const DataBlock *)&svc_settings; };
  GameHookServices s = {};
  s.lookupPlayerShortcuts = [] { svc_init_calls.push_back("shortcuts"); };
  s.programServices = [] {
    svc_init_calls.push_back("program");
    register_startup_module(&svc_module);
  };
  game_hook_services = s;
  // Cleared first, so the check below shows that init_game_services set it.
  StdGuiRender::utf8_text = false;
  init_game_services();

  std::string failed;
  auto check = [&](bool ok, const char *what) {
    if (!ok)
      failed += std::string(" ") + what;
  };
  // Shortcuts, then program services, then the start-up modules.
  check(svc_init_calls == std::vector<std::string>{"shortcuts", "program", "modules"}, "order");
  for (unsigned id : {TEXTURE_GAMERES_CLASSID, DYNMODEL_GAMERES_CLASSID, RENDINST_GAMERES_CLASSID, GEOMNODETREE_GAMERES_CLASSID,
         CHARACTER_GAMERES_CLASSID, FASTPHYS_GAMERES_CLASSID, PHYSSYS_GAMERES_CLASSID, PHYSOBJ_GAMERES_CLASSID,
         RAGDOLL_GAMERES_CLASSID})
    check(get_game_resource_factory(id) != nullptr, "factory");
  check(strcmp(game_language.str(), "German") == 0 && strcmp(game_voice_language.str(), "German") == 0, "language");
  check(StdGuiRender::utf8_text, "utf8");
  // Both joystick modules must be among the registered start-up modules, found by name.
  bool joystick_module = false, dinput_module = false;
  for (int i = 0; i < get_startup_module_count(); i++)
  {
    joystick_module = joystick_module || strcmp(get_startup_module(i)->getName(), "GameJoystick") == 0;
    dinput_module = dinput_module || strcmp(get_startup_module(i)->getName(), "DINPUT8") == 0;
  }
  check(joystick_module && dinput_module, "joystick modules");
  check(get_game_joystick() != nullptr, "game joystick");
  check(level_unknown_chunk_hook == on_unknown_level_chunk, "chunk hook");
  check(get_screenshot_writer() == game_jpeg_screenshot_writer && strcmp(screenshot_file_ext.str(), "jpg") == 0, "jpeg");
  sdlwin_init_video();
  WNDCLASSW wc = {0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"SvcTitle"};
  RegisterClassW(&wc);
  // set_game_window_title needs main_hwnd; the title is read back from this window.
  main_hwnd = CreateWindowExW(0, u"SvcTitle", u"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  set_game_window_title();
  char16_t title[64] = {};
  int n = GetWindowTextW(main_hwnd, title, 64);
  check(std::u16string(title, n) == u"Varnok (de)", "title");
  fprintf(stderr, "init:%s\n", failed.empty() ? " ok" : failed.c_str());
  fflush(stderr);
  _exit(failed.empty() ? 0 : 1);
}

TEST_F(GameServices, OneTimeSetUpInItsOrder)
{
  // Runs in a child process, so the one-time set-up does not change this process.
  EXPECT_EXIT(svc_init_child(), ::testing::ExitedWithCode(0), "init: ok");
}

// Without "window_title" the title is empty.
TEST_F(GameServices, MissingWindowTitleEntryGivesAnEmptyTitle)
{
  ASSERT_TRUE(sdlwin_init_video());
  WNDCLASSW wc = {0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"SvcTitle2"};
  RegisterClassW(&wc);
  main_hwnd = CreateWindowExW(0, u"SvcTitle2", u"before", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  // This test's folder has no localization, so the title "before" is replaced by an empty one, and
  // GetWindowTextW reads 0 characters.
  set_game_window_title();
  char16_t title[64] = {};
  EXPECT_EQ(GetWindowTextW(main_hwnd, title, 64), 0);
  DestroyWindow(main_hwnd);
  // Cleared after destroying, so later code sees no window.
  main_hwnd = nullptr;
}
} // namespace
