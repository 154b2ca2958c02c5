// Production wiring: the game's own service objects, installed as varnok installs them at start-up,
// fill every member of every seam, except the members the game's one table of gaps names.
#include "ostrelPaths.h"
#include "../input/inertJoystick.h"
#include <gameWiring.h>
#include <gameHooks.h>
#include <gameGuiLua.h>
#include <coreModule.h>
#include <gameLevelLoad.h>
#include <levelFlow.h>
#include <levelRestarter.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <gameWorld/ost_levelChunks.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// GCC's bound member function extraction: the address a call through this object would reach.
#pragma GCC diagnostic ignored "-Wpmf-conversions"

namespace
{
std::string read_source(const char *rel)
{
  std::ifstream f(std::string(OSTREL_SOURCE_DIR) + "/" + rel);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The text of "class|struct <name>" up to its closing "\n};".
std::string declaration(const std::string &src, const char *kind, const char *name)
{
  size_t at = src.find(std::string(kind) + " " + name + "\n");
  if (at == std::string::npos)
    return std::string();
  size_t end = src.find("\n};", at);
  return src.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::set<std::string> matches(const std::string &text, const char *pattern)
{
  std::set<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// Every virtual member the interface declares (the destructor aside).
std::set<std::string> virtual_members(const char *header, const char *cls)
{
  std::string decl = declaration(read_source(header), "class", cls);
  EXPECT_FALSE(decl.empty()) << cls << " not found in " << header;
  std::set<std::string> out = matches(decl, R"(virtual\s+[^;{(]*?\b([A-Za-z_]\w*)\s*\()");
  out.erase(cls); // the destructor
  return out;
}

struct Member
{
  const char *name;
  void *game, *base; // what a call through the game's object and through the base reaches
};
#define MEMBER(obj, base, Cls, m) Member{#m, (void *)((obj).*(&Cls::m)), (void *)((base).*(&Cls::m))}

bool listed_gap(const char *seam, const std::string &member)
{
  for (int i = 0; i < game_seam_gap_count; i++)
    if (member == game_seam_gaps[i].member && strcmp(seam, game_seam_gaps[i].seam) == 0)
      return true;
  return false;
}

// Each member reached through the game's object differs from the base's empty default unless the
// game's table of gaps names it; the table names only members at default.
void expect_filled(const char *seam, const char *header, const std::vector<Member> &members)
{
  std::set<std::string> covered;
  for (const Member &m : members)
  {
    covered.insert(m.name);
    const bool atDefault = m.game == m.base;
    if (listed_gap(seam, m.name))
      EXPECT_TRUE(atDefault) << seam << "::" << m.name << " is filled but still listed in game_seam_gaps";
    else
      EXPECT_FALSE(atDefault) << seam << "::" << m.name << " is left at the base's empty default in varnok";
  }
  for (const std::string &name : virtual_members(header, seam))
    EXPECT_TRUE(covered.count(name)) << seam << "::" << name << " is new: add it to this test's list";
  for (int i = 0; i < game_seam_gap_count; i++)
    if (strcmp(game_seam_gaps[i].seam, seam) == 0)
    {
      EXPECT_TRUE(covered.count(game_seam_gaps[i].member)) << "game_seam_gaps names " << game_seam_gaps[i].member
                                                            << ", which " << seam << " does not have";
      EXPECT_GT(strlen(game_seam_gaps[i].reason), 20u) << game_seam_gaps[i].member << " needs its reason";
    }
}

// The seam varnok installed is the game's own object; its members, listed against a base object.
template <class Seam, class List>
void check_seam(const char *seam, const char *header, Seam &installed, Seam &own, List list)
{
  ASSERT_EQ(&installed, &own) << "varnok installs another " << seam;
  Seam base;
  expect_filled(seam, header, list(installed, base));
}

class GameWiring : public ::testing::Test
{
protected:
  void SetUp() override { install_game_seams(); }
};
} // namespace

// The level's end closes the GUI screen's scripts (the HUD) through the screen itself, whose tests
// show that a close drops its Lua state.
TEST_F(GameWiring, TheLevelEndClosesTheScreensScripts)
{
  EXPECT_EQ(game_hook_services.closeGuiScripts, &close_gui_script);
}

TEST_F(GameWiring, EveryApplicationHookIsFilled)
{
  const GameHookServices &s = game_hook_services;
  struct Hook
  {
    const char *name;
    bool filled;
  };
#define HOOK(m) Hook{#m, s.m != nullptr}
  const Hook hooks[] = {HOOK(muteMasterSound), HOOK(setMusicFocus), HOOK(updateMusic), HOOK(setDisplayGamma),
    HOOK(flushGameInput), HOOK(resetVoiceCooldown), HOOK(addDebugConsole), HOOK(removeDebugConsole),
    HOOK(createPlayerInput), HOOK(detachPlayerInput), HOOK(resetMusic), HOOK(closeGuiScripts),
    HOOK(drawDestructiblesDebug), HOOK(drawAiDebug), HOOK(drawSplinesDebug), HOOK(lookupPlayerShortcuts),
    HOOK(programServices)};
#undef HOOK
  std::set<std::string> covered;
  for (const Hook &h : hooks)
  {
    covered.insert(h.name);
    EXPECT_TRUE(h.filled) << "game_hook_services." << h.name << " is null in varnok";
  }
  std::string decl = declaration(read_source("prog/game/gameHooks/gameHooks.h"), "struct", "GameHookServices");
  std::set<std::string> declared = matches(decl, R"(\(\s*\*\s*([A-Za-z_]\w*)\s*\)\s*\()");
  EXPECT_EQ(declared.size(), sizeof(hooks) / sizeof(hooks[0]));
  for (const std::string &name : declared)
    EXPECT_TRUE(covered.count(name)) << "GameHookServices::" << name << " is new: add it to this test's list";
}

TEST_F(GameWiring, LevelRestartServicesAreTheGamesOwn)
{
  using C = LevelRestartServices;
  check_seam<C>("LevelRestartServices", "prog/game/levelFlow/levelRestarter.h", level_restart_services(),
    game_level_restart_services, [](C &g, C &b) {
#define M(m) MEMBER(g, b, C, m)
      return std::vector<Member>{M(stopMusic), M(acquireLoadingPicture), M(releaseLoadingPicture), M(tipText),
        M(stopRumble), M(createLoadingCharacter), M(drawLoadingScreen), M(restoreDeviceState), M(setFrameCallbacks),
        M(clearFrameCallbacks), M(levelRenderer), M(callScriptFunction), M(callLevelOnStart), M(flushInput),
        M(warmUpFrame), M(enablePackLoading), M(clearDynLights), M(destroyWorldRenderer), M(releaseEnviLensFlares),
        M(setupLevelSound), M(invalidateShaderStateBlocks), M(applyLevelGraphicsSettings), M(createWorldRenderer),
        M(flushSceneQueues), M(resetTimeSpeed), M(readGameParams), M(setupLeavesWind), M(resetShaderTime),
        M(registerConsoleProcessor), M(freeUnusedResources), M(loadPhysMats), M(registerLevelScriptApi),
        M(hdrMode), M(createMultiplyPass), M(resetVisibility), M(clearPortalCaches), M(createWaterBuoyancy),
        M(createGameScene), M(loadingProgress), M(readLevelDump), M(setupStaticScenes), M(updateTexPacks),
        M(setupFog), M(setupBulletFx), M(installAiRayTest), M(resetGameOver), M(onLevelStart),
        M(deletePendingLevelObject), M(runLevelScript), M(hasPhysWorld), M(sceneFrozenOrPaused), M(holdWalkers),
        M(physStep), M(heroPos), M(initMist), M(setWaterRefraction), M(releaseWaterRainMist),
        M(deleteWaterBuoyancy), M(stopAllSounds), M(collectScriptGarbage), M(clearReverbRooms),
        M(releaseSceneCapture), M(clearLevelEffects), M(onLevelEnd), M(releaseAnimData), M(destroyGameScene),
        M(deleteBulletFx), M(releasePhysMats), M(releaseFlares), M(releaseStaticLevel), M(clearCameraPaths),
        M(unregisterConsoleProcessor), M(releasePhysWorld), M(freeEntityNames), M(shutdownScriptMachine),
        M(closeVisibility), M(releaseLevelDump), M(packAddRef), M(resourceRef), M(loadPack)};
#undef M
    });
}

TEST_F(GameWiring, GameWorldServicesAreTheGamesOwn)
{
  using C = GameWorldServices;
  check_seam<C>("GameWorldServices", "prog/ostrelInclude/gameWorld/ost_gameWorldServices.h", game_world_services(),
    game_scene_services, [](C &g, C &b) {
#define M(m) MEMBER(g, b, C, m)
      return std::vector<Member>{M(navGraphAcquire), M(navGraphRelease), M(navGraphReset),
        M(obstacleSensorsAdvanceTurn), M(pausePhase), M(setGameSpeedFactor), M(shadowsAddCaster),
        M(shadowsAddSphere), M(spawnBloodFx), M(setWorldIdentity), M(resetShaderStateCache), M(restoreFixedStates),
        M(hasVisibilityChecker), M(isVisible), M(gameSettings), M(createObjs), M(levelScriptName)};
#undef M
    });
}

TEST_F(GameWiring, LevelLoadServicesAreTheGamesOwn)
{
  using C = LevelLoadServices;
  check_seam<C>("LevelLoadServices", "prog/ostrelInclude/gameWorld/ost_levelChunks.h", level_load_services(),
    game_level_services, [](C &g, C &b) {
#define M(m) MEMBER(g, b, C, m)
      return std::vector<Member>{M(navGraphLoad), M(destructiblesTake), M(obstacleSensorsResetShared), M(hasPostfx),
        M(postfxInit), M(postfxPrevFrameTex), M(effectRayTracer), M(registerLevelScriptApi)};
#undef M
    });
}

namespace
{
// A pad that keeps what was last asked of its rumble; the driver counts its polls.
struct WiringPad final : public InertJoystickDevice
{
  float rumble[2] = {-1, -1};
  void setRumble(float a, float b) override { rumble[0] = a, rumble[1] = b; }
};
class WiringPads final : public PadArrayDriver<WiringPad, 2>
{
public:
  void shake()
  {
    for (WiringPad &p : pads)
      p.rumble[0] = p.rumble[1] = 0.5f;
  }
  bool still() const
  {
    for (const WiringPad &p : pads)
      if (p.rumble[0] != 0 || p.rumble[1] != 0)
        return false;
    return true;
  }
};
} // namespace

// flushGameInput and the restarter's stopRumble reach the pads: the flush polls them and stops every
// rumble, and so does stopping the rumble of all pads.
TEST_F(GameWiring, TheInputFlushAndTheRestartersRumbleStopReachThePads)
{
  WiringPads pads;
  JoystickClassDriver *saved = joystick_class_driver;
  joystick_class_driver = &pads;
  pads.shake();
  ASSERT_NE(game_hook_services.flushGameInput, nullptr);
  game_hook_services.flushGameInput();
  EXPECT_EQ(pads.polls, 1) << "flushGameInput polls the pads";
  EXPECT_TRUE(pads.still()) << "flushGameInput stops the rumble";
  pads.shake();
  level_restart_services().stopRumble(true);
  EXPECT_TRUE(pads.still()) << "LevelRestartServices::stopRumble(all pads)";
  joystick_class_driver = saved;
}

// The function pointers the game's headers declare.
static std::set<std::string> declared_game_hooks()
{
  std::set<std::string> out;
  const std::filesystem::path root = std::filesystem::path(OSTREL_SOURCE_DIR) / "prog/game";
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
  {
    const std::string path = e.path().string();
    if (e.path().extension() != ".h" || path.find("_launcher") != std::string::npos)
      continue;
    for (const std::string &name : matches(read_source(path.substr(strlen(OSTREL_SOURCE_DIR) + 1).c_str()),
           R"(extern [^;]*\(\*\s*(\w+)\)\s*\()"))
      out.insert(name);
  }
  return out;
}

// A service that forwards to a hook only when it is set does nothing while it is not: every hook
// that the game's services and its level flow call that way is set in varnok (or named, with its
// reason, among the game's gaps as seam "hook").
TEST_F(GameWiring, TheHooksTheGamesServicesForwardToAreSet)
{
  game_hook_services.programServices();
  const struct
  {
    const char *name;
    bool set;
  } known[] = {
    {"level_restart_clear_lights", level_restart_clear_lights != nullptr},
    {"tps_core_unload_level", tps_core_unload_level != nullptr},
    {"sound_hero_position", sound_hero_position != nullptr},
  };
  const std::set<std::string> hooks = declared_game_hooks();
  ASSERT_TRUE(hooks.count("level_restart_clear_lights"));
  std::set<std::string> called;
  for (const char *file : {"prog/game/levelFlow/gameLevelLoad.cpp", "prog/game/levelFlow/gameSceneServices.cpp",
         "prog/game/levelFlow/levelFlow.cpp", "prog/game/levelFlow/levelRestarter.cpp",
         "prog/game/gameHooks/gameServices.cpp", "prog/game/main/gameWiring.cpp", "prog/game/gameSound/coreModule.cpp"})
  {
    const std::string src = read_source(file);
    ASSERT_FALSE(src.empty()) << file;
    for (const char *guarded : {R"(if \((\w+)\)\s*(?:return\s+)?\1\()", R"(\b(\w+) && \1\()"})
      for (const std::string &name : matches(src, guarded))
        if (hooks.count(name))
          called.insert(name);
  }
  for (const std::string &name : called)
  {
    bool found = false;
    for (const auto &k : known)
      if (name == k.name)
      {
        found = true;
        if (listed_gap("hook", name))
          EXPECT_FALSE(k.set) << name << " is set but still listed in game_seam_gaps";
        else
          EXPECT_TRUE(k.set) << "the game forwards to " << name << ", which varnok leaves null";
      }
    EXPECT_TRUE(found) << "the game forwards to the hook " << name << ": add it to this test's table";
  }
}
