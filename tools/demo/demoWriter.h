#pragma once
// The demo made by the project's writers: the menu backdrop "levels/mainmenu.bin" and the level
// "levels/demo.bin" (rooms and a yard), their level scripts, the settings, the configuration
// blocks, the AI teams, the voices, the texts in two languages, the loading pictures, the music and
// the intro movie. The levels draw their
// characters and effects from the test level's resource pack ("res/level.grp"), which the game
// folder already holds: the pack list "res/resPacks.blk" names it beside the demo's own pack, and
// the start-up preload list "__onStart" loads it.
#include <testLevelWriter.h>
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

// The two levels' specifications (name "mainmenu" and "demo").
TestLevelSpec demo_mainmenu_spec();
TestLevelSpec demo_level_spec();

// The north end of the demo level's route (its floor reaches from z -4 to here).
constexpr float DEMO_ROUTE_END = 146;
// The guards placed along the route beyond the gate: each an AI walker of a demo character kind
// that waits until the heroine comes within its hearing and then hunts her.
// The lizard of the route's guards: the lizard's body under the demo's own animation controller.
constexpr const char *DEMO_LIZARD_GUARD = "demo_lizard_guard";
struct DemoGuard
{
  const char *name, *kind;
  float pos[3];
};
const std::vector<DemoGuard> &demo_route_guards();
// The level script lines that place them, after "levels/demo.nut": the guard behaviour, the guards
// in ::demo_enemies, and ::replay_route ("woke <guard>", "hurt <guard>", "lost <guard>": the last
// thing one did).
std::string demo_route_script();
// The guard behaviour class "DemoGuardBhv" (on "TestLevelChaseBhv"), which reports through
// ::demo_route_event(what, name): "woke" when the heroine comes within its hearing, "lost" when she
// has been out of it for the perception's lose time (10 s). The level's script has it before the
// characters' lines.
std::string demo_guard_behaviour_script();
// The west room's lizard, ::lizardman: a guard at the test level's lizardman place, with its blk, that hears her
// within DEMO_WEST_LIZARD_HEARING metres (she is at its room's door) and loses her after
// DEMO_WEST_LIZARD_LOSE_TIME seconds out of it.
constexpr float DEMO_WEST_LIZARD_HEARING = 5.5f, DEMO_WEST_LIZARD_LOSE_TIME = 4.f;
std::string demo_west_lizard_script(const TestLevelSpec &s);
// The route cut into legs that a test walks one at a time: each starts where a quick save puts her
// and ends at a z further north (the last at the exit). Held W takes her along each.
struct DemoRouteLeg
{
  const char *name;
  float from[3], toZ;
};
const std::vector<DemoRouteLeg> &demo_route_legs();
// The place of the exit trigger's middle.
extern const float DEMO_EXIT_POS[3];

// Places she may stand with the yard's row of crates between her and the yard's ghoul (the level's
// chaser, from its spawn by the gate): outside the west room's door, behind the crates, and inside
// the west room out of its lizard's hearing.
struct DemoYardPlace
{
  const char *name;
  float pos[3];
};
const std::vector<DemoYardPlace> &demo_yard_ghoul_places();
// The ghoul's straight walk from its spawn to her at pos, in metres: round the nearer end of the
// row through the middle of the gap between the row and the room's wall, and into the west room
// square through the middle of its door.
float demo_yard_ghoul_straight_walk(const float pos[3]);

// The common save block ("common_save.blk" in the user's data folder) holding the demo's quick
// save: F9 in the level puts her at pos with that life.
std::string demo_quick_save_blk(const float pos[3], float life);

// The languages of "lang/" (the first is the default) and the number of loading tips.
constexpr int DEMO_TIP_COUNT = 20;
extern const char *const demo_languages[2];

// The files by path relative to the game folder. script_dir, when not empty, is the folder of the
// committed script sources (tools/demo/data), whose files are copied under the same paths.
std::map<std::string, std::vector<uint8_t>> build_demo_files(const std::string &script_dir);
// Writes them under dir, making folders; false with a message on stderr when one fails.
bool write_demo(const std::string &dir, const std::string &script_dir);

// The demo's characters ("demo_heroine", "demo_lizard", "demo_ghoul" and the loading screen's
// "small_silver_bonus_char", which takes the place of the test level's: the bigger pack wins a
// name both have): bodies on "Bip01" skeletons, the clips "idle", "walk", "run", "attack", "hit" and "death" (anim2data
// "<name>_<clip>"), the animation graph made from the state director's test graph in graphs_dir
// ("<name>_ac"), and the effects "demo_hit_fx" and "demo_blood_fx"; false with a message when a
// graph cannot be read.
class Grp1PackBuilder;
bool add_demo_characters(Grp1PackBuilder &pack, const std::string &graphs_dir);
// The walkers' names (each with "gameData/Characters/<name>.blk").
std::vector<std::string> demo_character_names();
std::vector<std::string> demo_clip_names();
// The graph text: the director's test graph with one leaf block per clip; "" when it is not one.
std::string demo_character_graph(const std::string &machine_test_graph);
// "gameData/Characters/<name>.blk".
std::string demo_character_blk(const std::string &name);
// Its path in the game folder.
inline std::string demo_character_blk_path(const std::string &name) { return "gameData/Characters/" + name + ".blk"; }
// Level script lines after the characters are made: teams, blood and the hit sparks.
std::string demo_characters_script();
// Level script lines before the heroine is made: the animation controller of every demo walker, the
// heroine, the ghouls and the lizards ("DemoCharAnim"), which sets their directors' run, walk,
// attack, hit and death flags.
std::string demo_character_anim_script();
