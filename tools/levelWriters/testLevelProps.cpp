// The test level's props demo: circling seagulls, a bonus item and bonus stars flying to the
// heroine, with the characters they are drawn with.
#include "ostrelPaths.h"
#include "testLevelWriter.h"
#include <animWriter.h>
#include <charWriter.h>
#include <blkCompactWrite.h>
#include <dynSceneWriter.h>
#include <grp1Writer.h>
#include <nodeTreeWriter.h>
#include <resRecordWriters.h>
#include <shaderMeshWriter.h>
#include <ioSys/ost_dataBlock.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string.h>

namespace
{
// One still pose of the root over keys 0..29, for every leaf of a graph.
std::vector<uint8_t> still_root_anim()
{
  // The root keeps position zero at keys 0 and 29 and the identity quaternion (0, 0, 0, 1) at key
  // 0, so it neither moves nor turns. The start and end labels bracket those keys.
  AnimSpec s;
  AnimSpec::Track pos{"root", 1.f, {0, 29}, std::vector<float>(24, 0.f)};
  AnimSpec::Track rot{"root", 1.f, {0}, {}};
  for (int k = 0; k < 4; k++)
    rot.keys.insert(rot.keys.end(), {0.f, 0.f, 0.f, 1.f});
  s.point3.push_back({ANIM_WR_POS, {pos}});
  s.quat.push_back({ANIM_WR_ROT, {rot}});
  s.labels = {{"start", 0}, {"end", 29}};
  return write_anim_v200(s);
}

// The lizardman's animation: the "AnimChar" of the director's test graph (the still pose in every
// leaf, each raising its end event) under the lizardman machine's graph name; false when the graph
// text cannot be read.
bool add_lizardman_anim_char(Grp1PackBuilder &pack, const std::string &name)
{
  // A missing or unreadable file leaves text empty, and the function returns false without adding
  // any resource.
  std::string path = std::string(OSTREL_SD_TEST_GRAPHS) + "/lizardman.test.blk";
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  // each leaf reports its end, so that the director's states leave on their animations' ends
  for (size_t at = 0; (at = text.find("continuous{", at)) != std::string::npos; at += 11)
    text.insert(at + 11, " eoa_irq:b=yes;");
  DataBlock blk;
  const DataBlock *graph = nullptr;
  std::vector<uint8_t> image;
  // Each step runs only if the one before it succeeded; graph is assigned inside the condition.
  if (text.empty() || !blk.loadFromText(text.c_str(), int(text.size())) ||
      !(graph = blk.getBlockByName("animGraph")) || !build_compact_block_image(*graph, image))
  {
    fprintf(stderr, "test level: no lizardman graph in %s\n", path.c_str());
    return false;
  }
  // Adds the pose record, an anim bundle named name_anims that lists the pose, and the anim char
  // that depends on the bundle, all named from name.
  pack.add(GRW_ANIM2DATA_CLASS, name + "_pose", write_anim2data_record(still_root_anim()));
  pack.addRealRes(GRW_ANIMBNL_CLASS, name + "_anims", {}, false);
  pack.addRes(name + "_anims", GRW_ANIMBNL_CLASS, name + "_anims", {name + "_pose"});
  pack.add(GRW_ANIMCHAR_CLASS, name, write_animchar_ac1plus(image, "lizardman_animchar_animgraph"), {name + "_anims"});
  return true;
}
} // namespace

std::string test_level_heroine_blk()
{
  // The resource name matches the character added by test_level_add_props, and the node names c0,
  // c1 and eye match the node heights given there.
  return "resource:t=\"testlevel_heroine\"\n"
         "walker{ clip{ rad:r=0.4; rad_damage:r=0.4; }\n"
         "  nodes{ clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; }\n}\n";
}

std::string test_level_lizardman_blk()
{
  // controllerName is the name for which the lizardman script's create_anim_controller returns a
  // BaseEnemyAnimCtrl.
  return "resource:t=\"testlevel_lizardman\"\ncontrollerName:t=\"BaseEnemyAnimCtrl\"\n"
         "walker{ clip{ rad:r=0.5; rad_damage:r=0.5; }\n"
         "  nodes{ clipcap0:t=\"c0\"; clipcap1:t=\"c1\"; eyes:t=\"eye\"; }\n}\n";
}

// A cross of the colour, w wide and h high from y0.
static std::vector<uint8_t> cross_model(uint32_t argb, float w, float h, float y0)
{
  return write_solid_char_model(SolidCharShape::CROSS, argb, w, h, y0);
}

// The heroine's character needs both withHeroine and withHumanoid. The lizardman uses its anim
// char only if it was added, and an empty name otherwise. Props follow only with withProps.
// testlevel_fx_white is not added here; build_test_level_files adds it whenever props or the
// lizardman are on.
void test_level_add_props(const TestLevelSpec &s, Grp1PackBuilder &pack, std::string &script)
{
  const char *white = "testlevel_fx_white";
  if (s.withHeroine && s.withHumanoid)
    add_generated_character(pack, "testlevel_heroine", cross_model(0xFFE07050u, 0.6f, 1.7f, 0.f), white,
      {{"c0", 0.4f}, {"c1", 1.3f}, {"eye", 1.6f}});
  if (s.withLizardman)
  {
    bool animated = add_lizardman_anim_char(pack, "testlevel_lizardman_ac");
    add_generated_character(pack, "testlevel_lizardman", cross_model(0xFF50A040u, 0.9f, 1.9f, 0.f), white,
      {{"c0", 0.5f}, {"c1", 1.4f}, {"eye", 1.7f}}, animated ? "testlevel_lizardman_ac" : "");
    script += test_level_lizardman_script(s);
  }
  if (!s.withProps)
    return;
  add_generated_character(pack, "testlevel_seagull", cross_model(0xFFF0F0F0u, 1.2f, 0.3f, -0.15f), white);
  add_generated_character(pack, "testlevel_bonus", cross_model(0xFFFFC020u, 0.5f, 0.5f, 0.f), white);
  // the loading screen's turning character
  add_generated_character(pack, "small_silver_bonus_char",
    write_solid_char_model(SolidCharShape::BOX, 0xFFC0C4CCu, 0.6f, 1.2f, 0.f), white, humanoid_char_nodes(4));
  script += test_level_props_script(s);
}

std::string test_level_props_script(const TestLevelSpec &s)
{
  if (!s.withProps)
    return "";
  char b[4096];
  // The first five stars spawn at x = -2 to 2. targetPoint starts at propsTarget and, once a hero
  // exists, each update moves it to 1 unit above the hero's origin. An onUpdate already in the
  // root table is kept and called first.
  snprintf(b, sizeof(b),
    "// props: two seagulls, a bonus item at bonusPos and stars flying to the heroine\n"
    "::props_collected <- 0\n"
    "::props_bonuses <- ::MagneticBonuses(\"testlevel_fx_white\", \"testlevel_fx_white\")\n"
    "::props_bonuses.trailColor = ::Color4(1, 0.6, 0.1, 0.8)\n"
    "::props_bonuses.starColor = ::Color4(1, 0.85, 0.2, 1)\n"
    "::props_bonuses.starRadius = 0.2\n"
    "::props_bonuses.targetPoint = ::Point3(%g, %g, %g)\n"
    "::props_collect <- function() { ::props_collected++ }\n"
    "for (local i = 0; i < 5; i++)\n"
    "  ::props_bonuses.spawnBonus(::Point3(-2 + i, 1.5, 6), ::Point3(0, 3, -1), true, ::props_collect)\n"
    "::props_gulls <- [\n"
    "  ::SeagullEntity({}, \"testlevel_seagull\", ::Point3(0, 9, 8), 12, 0, 20, 3, 90, 1, ::Point3(0, 9, 8)),\n"
    "  ::SeagullEntity({}, \"testlevel_seagull\", ::Point3(2, 11, 6), 16, 120, -15, 2, -120, 1.3, ::Point3(2, 11, 6))]\n"
    "::props_bonus <- ::BonusItem({}, \"testlevel_bonus\", ::Point3(%g, %g, %g),\n"
    "  function(p, name) {\n"
    "    for (local i = 0; i < 3; i++)\n"
    "      ::props_bonuses.spawnBonus(p + ::Point3(0, 0.5, 0), ::Point3(i - 1, 4, 0), true, ::props_collect)\n"
    "  }, \"testlevel_bonus\")\n"
    "// the stars follow the heroine once there is one\n"
    "::props_prev_update <- (\"onUpdate\" in ::getroottable()) ? ::onUpdate : null\n"
    "::onUpdate <- function(dt) {\n"
    "  if (::props_prev_update)\n"
    "    ::props_prev_update(dt)\n"
    "  local h = ::get_game_scene().getHero()\n"
    "  if (h != null)\n"
    "    ::props_bonuses.targetPoint = h.getOrigin()[3] + ::Point3(0, 1, 0)\n"
    "}\n",
    s.propsTarget[0], s.propsTarget[1], s.propsTarget[2], s.bonusPos[0], s.bonusPos[1], s.bonusPos[2]);
  return b;
}

std::string test_level_lizardman_script(const TestLevelSpec &s)
{
  if (!s.withLizardman)
    return "";
  char b[2048];
  // The previous create_anim_controller is kept. Names other than BaseEnemyAnimCtrl go to it, or
  // to a plain AnimCharController when there was none. Because build_test_level_files adds the
  // humanoid script earlier, that previous function is the heroine's when she exists.
  snprintf(b, sizeof(b),
    "// a lizardman: an enemy walker whose animation controller is the walking enemy's; its move\n"
    "// type and buttons drive its director\n"
    "::lizardman_prev_anim_ctrl <- (\"create_anim_controller\" in ::getroottable()) ? ::create_anim_controller : null\n"
    "::create_anim_controller <- function(name) {\n"
    "  if (name == \"BaseEnemyAnimCtrl\")\n"
    "    return ::BaseEnemyAnimCtrl()\n"
    "  return ::lizardman_prev_anim_ctrl != null ? ::lizardman_prev_anim_ctrl(name) : ::AnimCharController()\n"
    "}\n"
    "::lizardman_attacks <- 0 // its melee attacks, counted by its callback\n"
    "::lizardman <- ::ParagraphWalker({ onAttack = function() { ::lizardman_attacks++ } })\n"
    "::lizardman_tm <- ::TMatrix()\n"
    "::lizardman_tm[3] = ::Point3(%g, %g, %g)\n"
    "::lizardman.setOrigin(::lizardman_tm)\n"
    "// no controller of its own: the level's script and tests drive it\n"
    "::GameScene.placeFakeActor(::lizardman, ::lizardman_tm, \"%s\")\n"
    "// sets the lizardman's move type (a CMT_ value)\n"
    "::lizardman_move <- function(move_type) { ::lizardman.getAnimCharState().charMoveType = move_type }\n",
    s.lizardmanPos[0], s.lizardmanPos[1], s.lizardmanPos[2], s.lizardmanBlk.c_str());
  return b;
}
