#pragma once
#include "flarWriter.h"
#include "qbldWriter.h"
#include "rtDumpWriter.h"
#include <stdint.h>
#include <array>
#include <map>
#include <string>
#include <vector>

// The generated test level: a lightmapped floor and two boxes, a blended quad, and the files a
// game folder needs to run it. Every surface has a constant-colour diffuse texture and a
// constant-colour lightmap, so a drawn pixel is diffuse x lightmap (x the level tint), and the
// quad blends its colour by its alpha over what lies behind it.
struct TestLevelBox
{
  float center[3];
  float size[3];
  uint32_t diffuse;  // A8R8G8B8
  uint32_t lightmap; // A8R8G8B8
};

// The demo's post effects: the colour curve (normal unchanged, dead and the others toned), the
// motion blur through "tex/blurmask.dds", and the old TV look with both scales 0.
std::string test_level_default_postfx();

struct TestLevelSpec
{
  std::string name = "testlevel"; // the dump is "levels/<name>.bin"
  // The floor: y = 0 over x and z in [floorMin, floorMax].
  float floorMin[2] = {-8, 0}, floorMax[2] = {8, 16};
  uint32_t floorDiffuse = 0xFFC8B48C, floorLightmap = 0xFFA0C8F0;
  std::vector<TestLevelBox> boxes = {
    {{-3, 1, 8}, {2, 2, 2}, 0xFFDC3C32, 0xFFE6E6C8},
    {{3, 1.5f, 10}, {3, 3, 3}, 0xFF3C78DC, 0xFFB4DCB4},
  };
  // The blended quad: the plane z = quadZ over x in quadX and y in quadY; colour with its alpha.
  float quadX[2] = {-1, 5}, quadY[2] = {0.5f, 3.5f}, quadZ = 5;
  uint32_t quadColour = 0x8028DC50;
  // "ENVP": fog off, the planes; "ShGV": the level tint (config/shdef.blk gives shdefTint first).
  float zNear = 0.5f, zFar = 200;
  float tint[4] = {1, 1, 1, 1}, shdefTint[4] = {0.5f, 0.5f, 0.5f, 1};
  // False: a level without scenes (textures, "ShGV", "ENVP" and "REpr" only).
  bool withScenes = true;
  // Game objects: an "aCAM" zone with a path, "SObj" markers (a point, a box and a sphere), an
  // animated object and a sound emitter.
  bool withGameObjects = true;
  // The "scene" of "settings.blk"'s game_start block; empty writes none.
  std::string settingsScene = "testlevel";
  std::string resolution = "1280x720";
  // An additive FlowPs (effect resource "testlevel_flowps" over a white texture in
  // "res/level.grp") placed by "REpr" at flowPsPos: one particle of half size flowPsSize that lives
  // for ever, adding flowPsColour to what lies behind it. False: neither the block nor the resources.
  bool withFlowPs = true;
  float flowPsPos[3] = {-4.5f, 0.6f, 2.5f};
  float flowPsSize = 0.4f;
  uint32_t flowPsColour = 0xFF304050;
  // An environment lens flare (effect resource "testlevel_lensflare" in "res/level.grp", two
  // additive elements, round glows) that the level script "scripts/levels/<name>.nut" adds ahead of the camera,
  // just below the horizon in the upper part of the view. The game folder's level has it; false:
  // neither the resources nor the script.
  bool withLensFlare = false;
  // Water, rain and mist: the textures "water_waves_tex" (a grey ripple pattern),
  // "testlevel_water_dist" (the distance map) and "testlevel_droplets" (white), the FlowPs
  // effects "testlevel_ripple" and "testlevel_mist" in "res/level.grp", and level script lines
  // that load the water over waterRect (x0, z0, x1, z1) at waterLevel, set the ripple effect,
  // switch the rain on (waterRain) and name the mist (waterMist). False: none of them.
  bool withWater = false;
  float waterRect[4] = {-8, 0, 0, 8};
  float waterLevel = 0.25f;
  bool waterRain = true, waterMist = true;
  // More particles (benchmarks): flowPsCount of them, spread through a ball of radius flowPsSpread.
  int flowPsCount = 1;
  float flowPsSpread = 0;
  // The post-effect blocks of "config/GameParams.blk" (after postfx_rt) and the level's "POFX"
  // chunk (empty: none).
  std::string gameParamsPostfx = test_level_default_postfx();
  std::string levelPostfx;
  // Rain over the floor: a RainPs (effect resource "testlevel_rain" over the white texture) placed
  // by "REpr" at rainPos, its drops born in a level box of rainArea (x, z) there and falling
  // straight down, alpha-blended streaks of rainColour and splashes of rainSplashColour lying
  // rainSplashOffset above what they hit. False: neither the block nor the resource.
  bool withRain = false;
  float rainPos[3] = {5, 3, 3};
  float rainArea[2] = {2, 2};
  float rainSplashOffset = 0.05f;
  uint32_t rainColour = 0xC0D0E0FF, rainSplashColour = 0xC0E0F0FF;
  int rainDrops = 40;
  // The game's blood effect "blood_fx" in "res/level.grp": a Blood2Ps over the white texture,
  // alpha-blended drops of bloodDropColour and splashes of bloodSplashColour lying bloodSplashOffset
  // above what they hit; its splashes last bloodSplashLife seconds. False: no blood resource.
  bool withBlood = true;
  uint32_t bloodDropColour = 0xFF801010, bloodSplashColour = 0xC0A01818;
  float bloodSplashOffset = 0.02f, bloodSplashLife = 30;
  // The humanoid's burn effect "burn_people_fx" in "res/level.grp" (an additive FlowPs over the
  // white texture whose particles only come from a spawning emitter: flames of burnColour rising
  // at burnRise for burnLife seconds) and level script lines that make a humanoid at humanoidPos
  // burning for 2 s (falling from 100 particles per second to 0). False: neither.
  bool withHumanoid = false;
  float humanoidPos[3] = {1, 0, 6};
  uint32_t burnColour = 0xFFFF8020;
  float burnRise = 1.5f, burnLife = 0.6f;
  // Destructible crates: a "RIns" pool of the render-instance kind "testlevel_crate" (a unit cube of
  // the texture "testlevel_crate_tex" of crateColour, standing on its position) at cratePos, named in
  // "config/destructible.blk" (20 hit points, shots allowed, opaque 1 s, fading 1 s) with the debris
  // "testlevel_crate_debris" (the cube on one box body), and level script lines that shoot along the
  // row every 2 s, so that each crate breaks on the second shot. False: none of them.
  bool withCrates = false;
  std::vector<std::array<float, 3>> cratePos = {{-2.5f, 0, 13}, {0, 0, 13}, {2.5f, 0, 13}};
  uint32_t crateColour = 0xFFB07840;
  // "ENVP" fog: on with fogColour (A8R8G8B8), fogDensity and the squared curve with fogExp2.
  bool fog = false;
  uint32_t fogColour = 0xFF8098B0;
  float fogDensity = 0.02f;
  bool fogExp2 = false;
  // A sky: an "ENVI" scene of a box of half size skySize round the origin, its inner faces drawn
  // in skyColour through level_alpha with an opaque texture ("testlevel_sky", last in the table).
  bool withSky = false;
  uint32_t skyColour = 0xFF3C64B4;
  float skySize = 50;
  // Props: the characters "testlevel_seagull" and "testlevel_bonus" in "res/level.grp" and level
  // script lines that make two circling seagulls, a bonus item at bonusPos and magnetic bonus stars
  // that fly to propsTarget (then to the heroine, when there is one); picking the item up spawns
  // three more stars. False: neither.
  bool withProps = false;
  // The burning humanoid (withHumanoid) is the heroine: created as the hero (walker type 0) from
  // "config/heroine.blk" with the character "testlevel_heroine", walking under the player's input.
  bool withHeroine = false;
  // False: the humanoid does not burn at the start.
  bool humanoidBurns = true;
  // A lizardman at lizardmanPos: the character "testlevel_lizardman" in "res/level.grp", animated by
  // the lizardman director's test graph (a still pose in every leaf, each raising its end event),
  // "config/lizardman.blk", and level script lines that make it an enemy walker without a
  // controller (walker type 3, so that only the script and the tests set its move type and
  // buttons) whose animation controller is a BaseEnemyAnimCtrl, with "lizardman_move" setting its
  // move type and "lizardman_attacks" counting its melee attacks. False: none of them.
  bool withLizardman = false;
  // With the heroine: an AI walker at aiChaserPos (made like her, from "config/heroine.blk", but
  // under an AI controller) whose script behaviour walks a path to her and faces her
  // ("ai_chaser", "ai_chaser_bhv"). False: none.
  bool withAiChase = false;
  float aiChaserPos[3] = {4, 0, 2};
  // The settings blocks the level script makes the heroine, the lizardman and the AI chaser from.
  std::string heroineBlk = "config/heroine.blk", lizardmanBlk = "config/lizardman.blk", aiChaserBlk = "config/heroine.blk";
  // Level script lines between the heroine's controller class "TestLevelHeroAnim" and her creation
  // (they may give create_anim_controller another class).
  std::string heroineScript;
  float lizardmanPos[3] = {-5, 0, 11}; // off the heroine's way ahead
  float propsTarget[3] = {0, 1, 2};
  float bonusPos[3] = {0, 0.3f, 13}; // inside the middle of the crates, when there are crates
  // Other levels' game objects (withGameObjects): the "aCAM" zones and paths, the "SObj" marker
  // text and more "REpr" entities (effects); empty keeps the test level's own and adds none.
  std::vector<AcamEntry> cameras;
  std::string scriptObjects;
  std::string extraEntities;
  // Level script lines after the generated ones.
  std::string extraScript;
  // Legacy flares: a "FLAR" chunk of these point and lens flares (the flare writer's), every one
  // of them and every element drawn with "testlevel_flare", a round glow of flareColour (last in
  // the texture table); their texture indices are set by the writer. Empty: no chunk.
  FlarDesc flares;
  uint32_t flareColour = 0xFFFFE0A0;
};

// A 4 x 4 DDSx texture of one colour (A8R8G8B8), as the level's surfaces use.
std::vector<uint8_t> test_level_solid_texture(uint32_t argb);

// The LensFlareFx blob of the level's environment flare (see TestLevelSpec).
std::vector<uint8_t> test_level_lens_flare_blob();

// The FlowPs blob of the level's effect (see TestLevelSpec).
std::vector<uint8_t> test_level_flowps_blob(const TestLevelSpec &spec);
// The FlowPs blobs of the water's ripples and of the mist (see TestLevelSpec).
std::vector<uint8_t> test_level_ripple_blob();
std::vector<uint8_t> test_level_mist_blob();
// The level script lines of the water (empty without it).
std::string test_level_water_script(const TestLevelSpec &spec);

// The RainPs blob of the level's rain and the Blood2Ps blob of its blood effect (see TestLevelSpec).
std::vector<uint8_t> test_level_rain_blob(const TestLevelSpec &spec);
std::vector<uint8_t> test_level_blood_blob(const TestLevelSpec &spec);
// The FlowPs blob of the humanoid's burn effect and the level script lines of the burning humanoid
// (see TestLevelSpec; empty without it).
std::vector<uint8_t> test_level_burn_blob(const TestLevelSpec &spec);
std::string test_level_humanoid_script(const TestLevelSpec &spec);
// The crates' render-instance kind, debris model, debris physics description and settings block,
// and the level script lines that shoot at them (see TestLevelSpec; empty without them).
std::vector<uint8_t> test_level_crate_rendinst();
std::vector<uint8_t> test_level_crate_debris_model();
std::vector<uint8_t> test_level_crate_debris_phys();
std::string test_level_crate_settings();
std::string test_level_crate_script(const TestLevelSpec &spec);
// The props' characters into the pack and their level script lines (see TestLevelSpec; nothing
// without them).
class Grp1PackBuilder;
// The heroine's settings block (config/heroine.blk).
std::string test_level_heroine_blk();
// The lizardman's settings block (config/lizardman.blk) and its level script lines.
std::string test_level_lizardman_blk();
std::string test_level_lizardman_script(const TestLevelSpec &spec);
void test_level_add_props(const TestLevelSpec &spec, Grp1PackBuilder &pack, std::string &script);
std::string test_level_props_script(const TestLevelSpec &spec);

// The default key bindings ("config/hotkey.default.blk"): the player's keys, mouse button and pad
// buttons for what the demo's heroine does, the quick save and load among them.
std::string test_level_hotkeys();

// The files by path relative to the game folder: "levels/<name>.bin", "settings.blk",
// "config/GameParams.blk", "config/shdef.blk", "res/level.grp" with its pack list "res/resPacks.blk",
// and the post effects' textures
// "tex/blurmask.dds", "fx/interference.dds", "fx/distortion.dds" and "fx/dirt.dds".
std::map<std::string, std::vector<uint8_t>> build_test_level_files(const TestLevelSpec &spec);
// The level's navigation graph: the floor cut into cells of at most `cell` units, the cells a box or
// crate standing in a walker's way covers (grown by `clearance`, about a walker's radius) left out
// (the cells' lines lie on the grown edges, so a gap keeps its width), the rest merged into
// rectangular areas, the largest first; neighbours where areas share a stretch of edge, a group
// per connected part. A crate stays left out once broken: the graph is the level's, made before
// play.
NavGraphRec test_level_nav_graph(const TestLevelSpec &s, float cell = 0.5f, float clearance = 0.5f);
// The level's static collision (its "FRT" chunk): the floor, then every box.
RtDumpDesc test_level_collision(const TestLevelSpec &spec);
// Only the level dump.
std::vector<uint8_t> build_test_level_dump(const TestLevelSpec &spec);
// Writes the files under dir, making folders; false when one cannot be written.
bool write_test_level(const std::string &dir, const TestLevelSpec &spec);

// The colour a lightmapped surface is drawn in: diffuse x lightmap x tint per channel (0-255).
void test_level_lit_colour(uint32_t diffuse, uint32_t lightmap, const float tint[4], float out_rgb[3]);

// Level script lines of the AI demo: the behaviour class "TestLevelChaseBhv" (it plans a path to its
// target walker, walks it and, within 1.5 m, stands, faces the target and asks to fire at it while
// the target lives) and the function
// "test_level_chase" (controller, target) that makes it the controller's root behaviour.
std::string test_level_ai_chase_script();
