#pragma once
// The demo made by the project's writers: the menu backdrop "levels/mainmenu.bin" and the level
// "levels/demo.bin" (rooms and a yard), their level scripts, the settings, the configuration
// blocks, the AI teams, the voices, the texts in two languages, the loading pictures, the music and
// the intro movie. The levels draw their
// characters and effects from the test level's resource pack ("res/level.grp"), which the game
// folder already holds.
#include <testLevelWriter.h>
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

// The two levels' specifications (name "mainmenu" and "demo").
TestLevelSpec demo_mainmenu_spec();
TestLevelSpec demo_level_spec();

// The languages of "lang/" (the first is the default) and the number of loading tips.
constexpr int DEMO_TIP_COUNT = 20;
extern const char *const demo_languages[2];

// The files by path relative to the game folder. script_dir, when not empty, is the folder of the
// committed script sources (tools/demo/data), whose files are copied under the same paths.
std::map<std::string, std::vector<uint8_t>> build_demo_files(const std::string &script_dir);
// Writes them under dir, making folders; false with a message on stderr when one fails.
bool write_demo(const std::string &dir, const std::string &script_dir);
