// The demo's generated data: every block parses, the texts have the tips in both languages, the
// keys reach keyboard, mouse and pad, and the level scripts find the markers of their dumps.
#include "ostrelPaths.h"
#include <demoWriter.h>
#include <gtest/gtest.h>
#include <ioSys/ost_dataBlock.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{
using Files = std::map<std::string, std::vector<uint8_t>>;

const Files &demo_files()
{
  static const Files files = build_demo_files(OSTREL_DEMO_DATA);
  return files;
}

std::string text_of(const std::string &name)
{
  auto it = demo_files().find(name);
  return it == demo_files().end() ? std::string() : std::string(it->second.begin(), it->second.end());
}

bool load_block(const std::string &name, DataBlock &blk)
{
  std::string t = text_of(name);
  return !t.empty() && blk.loadFromText(t.c_str(), int(t.size()));
}

// The CSV's rows as fields: ";" separates, a quoted field may hold ";" and doubled quotes.
std::vector<std::vector<std::string>> csv_rows(const std::string &csv)
{
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line))
  {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++)
    {
      char c = line[i];
      if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
        fields.back() += '"', i++;
      else if (c == '"')
        quoted = !quoted;
      else if (c == ';' && !quoted)
        fields.emplace_back();
      else
        fields.back() += c;
    }
    rows.push_back(fields);
  }
  return rows;
}
} // namespace

TEST(DemoData, EveryBlockParses)
{
  int blocks = 0;
  for (const auto &f : demo_files())
    if (f.first.size() > 4 && f.first.compare(f.first.size() - 4, 4, ".blk") == 0)
    {
      DataBlock blk;
      EXPECT_TRUE(load_block(f.first, blk)) << f.first;
      blocks++;
    }
  for (const char *name : {"settings.blk", "config/GameParams.blk", "config/cameras.blk", "config/hotkey.default.blk",
         "config/preload_res.blk", "config/prealloc_rt.blk", "config/physmat.blk", "config/reverb.blk",
         "gameData/voices.blk", "gameData/ai/teams.blk", "lang/localization.blk"})
    EXPECT_TRUE(demo_files().count(name)) << name;
  EXPECT_GE(blocks, 11);
}

TEST(DemoData, TextsHaveTheTitleTipsAndKeyNamesInBothLanguages)
{
  auto rows = csv_rows(text_of("lang/varnok.csv"));
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1], std::string("<") + demo_languages[0] + ">");
  EXPECT_EQ(rows[0][2], std::string("<") + demo_languages[1] + ">");
  std::map<std::string, std::vector<std::string>> by_key;
  for (size_t i = 1; i < rows.size(); i++)
  {
    ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
    EXPECT_TRUE(by_key.emplace(rows[i][0], rows[i]).second) << "key twice: " << rows[i][0];
  }
  std::vector<std::string> keys = {"window_title", "demo/title", "keyb/Space", "keyb/LMB", "keyb/^x:A^"};
  for (int i = 0; i < DEMO_TIP_COUNT; i++)
    keys.push_back("tips/tip" + std::to_string(i));
  for (const std::string &k : keys)
  {
    ASSERT_TRUE(by_key.count(k)) << k;
    EXPECT_FALSE(by_key[k][1].empty()) << k;
    EXPECT_FALSE(by_key[k][2].empty()) << k;
  }
  EXPECT_EQ(by_key["window_title"][1], "Varnok");
  EXPECT_EQ(by_key["tips/tip2"][1], "Space jumps; C crouches."); // a quoted field
  // the loading screen picks tip 0 to 19: there is no 20th
  EXPECT_FALSE(by_key.count("tips/tip20"));
  DataBlock loc;
  ASSERT_TRUE(load_block("lang/localization.blk", loc));
  EXPECT_STREQ(loc.getStr("default_lang", ""), demo_languages[0]);
  EXPECT_STREQ(loc.getBlockByNameEx("locTable")->getStr("file", ""), "lang/varnok.csv");
}

// The default keys reach keyboard, mouse and pad and bind what the heroine does, each button once:
// the moves of the "tps" group and the level script's keyboard_shortcuts records, nothing the demo
// leaves without an effect (camera zoom, use, the weapons' fire, the menus' own keys).
TEST(DemoData, KeysReachKeyboardMouseAndPad)
{
  DataBlock hotkeys;
  ASSERT_TRUE(load_block("config/hotkey.default.blk", hotkeys));
  std::set<int> devices;
  std::set<std::string> events;
  std::set<std::pair<int, int>> buttons;
  for (int i = 0; i < hotkeys.blockCount(); i++)
  {
    const DataBlock *e = hotkeys.getBlock(i);
    ASSERT_STREQ(e->getBlockName(), "event");
    EXPECT_TRUE(events.insert(e->getStr("name", "")).second) << "event twice: " << e->getStr("name", "");
    for (int s = 0; s < e->blockCount(); s++)
      for (int b = 0; b < e->getBlock(s)->blockCount(); b++)
      {
        const DataBlock *btn = e->getBlock(s)->getBlock(b);
        devices.insert(btn->getInt("deviceId", 0));
        EXPECT_TRUE(buttons.insert({btn->getInt("deviceId", 0), btn->getInt("buttonId", -1)}).second)
          << e->getStr("name", "") << ": device " << btn->getInt("deviceId", 0) << " button "
          << btn->getInt("buttonId", -1) << " is bound twice";
      }
  }
  EXPECT_EQ(devices, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(events, (std::set<std::string>{"tps/fwd", "tps/back", "tps/left", "tps/right", "tps/jump", "tps/crouch",
                      "tps/run_mode", "script/attack", "script/quick_save", "script/quick_load", "script/show_gate"}));
}

// The loading tips name only keys that work: each key a tip names (by its English words) has its
// binding in the default hot keys or is one the menus read themselves (Escape), and no tip names a
// key the game leaves unbound.
TEST(DemoData, TipsNameOnlyBoundKeys)
{
  DataBlock hotkeys;
  ASSERT_TRUE(load_block("config/hotkey.default.blk", hotkeys));
  std::set<std::pair<int, int>> bound;
  for (int i = 0; i < hotkeys.blockCount(); i++)
    for (int s = 0; s < hotkeys.getBlock(i)->blockCount(); s++)
      for (int b = 0; b < hotkeys.getBlock(i)->getBlock(s)->blockCount(); b++)
      {
        const DataBlock *btn = hotkeys.getBlock(i)->getBlock(s)->getBlock(b);
        bound.insert({btn->getInt("deviceId", 0), btn->getInt("buttonId", -1)});
      }
  const int READ_BY_MENUS = -2;
  const struct
  {
    const char *words;
    int dev, button; // -1: a key no tip may name; READ_BY_MENUS: a key with no binding that works
  } keys[] = {
    {"W, A, S and D", 2, 0x11}, {"W, A, S and D", 2, 0x1E}, {"W, A, S and D", 2, 0x1F}, {"W, A, S and D", 2, 0x20},
    {"Space", 2, 0x39}, {"C crouches", 2, 0x2E}, {"F or", 2, 0x21}, {"left mouse button", 1, 0}, {"F5", 2, 0x3F},
    {"F9", 2, 0x43}, {"Escape", 0, READ_BY_MENUS}, {"G shows", 2, 0x22}, {"pad's A", 3, 12}, {"pad's X", 3, 14},
    {"Shift", 0, -1}, {"E uses", 0, -1}, {"Q and Z", 0, -1}, {"Tab", 0, -1}, {"Ctrl", 0, -1}, {"right mouse", 0, -1},
  };
  auto rows = csv_rows(text_of("lang/varnok.csv"));
  int named = 0;
  for (const auto &row : rows)
    if (row.size() == 3 && row[0].rfind("tips/", 0) == 0)
      for (const auto &k : keys)
        if (row[1].find(k.words) != std::string::npos)
        {
          EXPECT_NE(k.button, -1) << row[0] << " names " << k.words << ": " << row[1];
          EXPECT_TRUE(k.button < 0 || bound.count({k.dev, k.button})) << row[0] << ": " << k.words << " is not bound";
          named++;
        }
  EXPECT_GE(named, 10) << "the tips name the keys";
}

TEST(DemoData, LevelScriptsNameTheMarkersOfTheirDumps)
{
  for (const char *level : {"demo", "mainmenu"})
  {
    std::string dump = text_of(std::string("levels/") + level + ".bin");
    std::string script = text_of(std::string("scripts/levels/") + level + ".nut");
    ASSERT_GE(dump.size(), 4u) << level;
    EXPECT_EQ(dump.substr(0, 4), "QBLD") << level;
    ASSERT_FALSE(script.empty()) << level;
    std::regex by_name("setRegionByObjName\\(\"([^\"]+)\"\\)");
    for (std::sregex_iterator it(script.begin(), script.end(), by_name), end; it != end; ++it)
      EXPECT_NE(dump.find((*it)[1].str()), std::string::npos) << level << ": " << (*it)[1].str();
  }
  EXPECT_NE(text_of("scripts/levels/demo.nut").find("setRegionByObjName(\"door_trigger\")"), std::string::npos);
  EXPECT_NE(text_of("scripts/levels/demo.nut").find("setRegionByObjName(\"exit_trigger\")"), std::string::npos);
}

TEST(DemoData, TeamsOfThePairsAreDeclared)
{
  // an undeclared team in a pair ends the game at start
  DataBlock teams;
  ASSERT_TRUE(load_block("gameData/ai/teams.blk", teams));
  std::set<std::string> declared;
  const DataBlock *list = teams.getBlockByName("teams");
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < list->paramCount(); i++)
    declared.insert(list->getStr(i));
  const DataBlock *enemies = teams.getBlockByName("enemies");
  ASSERT_NE(enemies, nullptr);
  ASSERT_GT(enemies->blockCount(), 0);
  for (int i = 0; i < enemies->blockCount(); i++)
    for (int k = 0; k < 2; k++)
      EXPECT_TRUE(declared.count(enemies->getBlock(i)->getStr(k))) << enemies->getBlock(i)->getStr(k);
}

TEST(DemoData, CommittedScriptsAreCopied)
{
  for (const char *name : {"scripts/_autorun_before_load.nut", "scripts/AnimControl.nut", "scripts/common/textprocess.nut",
         "scripts/common/soundSystem.nut", "scripts/luasys/gui.lua", "scripts/luasys/common.lua",
         "scripts/gui/mainmenu.gui", "scripts/gui/ingame.gui", "scripts/gui/confirm_res_change.gui"})
    EXPECT_FALSE(text_of(name).empty()) << name;
  // level parts go into the level scripts, not beside them
  EXPECT_FALSE(demo_files().count("levels/demo.nut"));
  EXPECT_NE(text_of("scripts/levels/demo.nut").find("keyboard_shortcuts"), std::string::npos);
}

// The game folder opens on the main menu, whose level script brings up the menu's GUI script.
TEST(DemoData, TheGameStartsOnTheMenu)
{
  DataBlock settings;
  ASSERT_TRUE(load_block("settings.blk", settings));
  const DataBlock *start = settings.getBlockByName("game_start");
  ASSERT_TRUE(start);
  EXPECT_STREQ(start->getStr("scene", ""), "mainmenu");
  EXPECT_NE(text_of("scripts/levels/mainmenu.nut").find("start_gui_script(\"scripts/gui/mainmenu.gui\")"), std::string::npos);
  EXPECT_NE(text_of("scripts/levels/demo.nut").find("start_gui_script(\"scripts/gui/ingame.gui\")"), std::string::npos);
}

TEST(DemoData, LoadingPicturesForEveryScreenSize)
{
  for (const char *name : {"ui/loading-1024x768.ddsx", "ui/loading-1280x720.ddsx", "ui/loading-1280x1024.ddsx",
         "ui/loading-1600x1200.ddsx", "ui/loading-1680x1050.ddsx", "ui/loading-1920x1080.ddsx", "ui/loading-1920x1200.ddsx",
         "ui/loading-2560x1600.ddsx"})
  {
    std::string t = text_of(name);
    ASSERT_GE(t.size(), 4u) << name;
    EXPECT_EQ(t.substr(0, 4), "DDSx") << name;
  }
}
