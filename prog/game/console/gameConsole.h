#pragma once
// The game's console commands: the level processor (level loading, lights, shader variables, time
// speed, scripts, camera and hero placement, sound, the "d3d" and "act" switch tables), which is
// in the console only while a level is loaded; the debug processor (AI, navigation, freezing, field
// of view, screenshots, post-effect tuning), added at every level start and removed at level end;
// and the screenshot step after each frame of a running level. Main thread only.
#include <console/ost_console.h>
#include <math/ost_colorF.h>
#include <strings.h>

// Words both processors read and print.
namespace game_console_words
{
// A command or argument names `name`, in any case.
inline bool is(const char *word, const char *name) { return strcasecmp(word, name) == 0; }
// A switch argument: "on", else the console's bool reading.
inline bool arg_bool(const char *word) { return strcasecmp(word, "on") == 0 || console_parse_bool(word); }
inline const char *on_off(bool b) { return b ? "on" : "off"; }
} // namespace game_console_words

class LevelConsoleProcessor final : public ConsoleProcessor
{
public:
  LevelConsoleProcessor() : ConsoleProcessor(100) {}
  void fillCommandList(Tab<char *> &list) override;
  bool printHelp(const char *argv[], int argc) override { return false; }
  bool processCommand(const char *argv[], int argc) override;
};
extern LevelConsoleProcessor level_console_processor;

class DebugConsoleProcessor final : public ConsoleProcessor
{
public:
  DebugConsoleProcessor() : ConsoleProcessor(100) {}
  void fillCommandList(Tab<char *> &list) override;
  bool printHelp(const char *argv[], int argc) override { return false; }
  bool processCommand(const char *argv[], int argc) override;

  // The post-effect tuning, kept across levels and applied while the colour curve is on.
  Color3 grayColor = Color3(1, 1, 1), saturationColor = Color3(1, 1, 1), contrastColor = Color3(1, 1, 1);
  float contrastPivot = 0.5f;

  // Copies the tuning into the HDR post effect when the colour-curve stage exists and is on.
  void applyPostFx();
};
extern DebugConsoleProcessor debug_console_processor;

// Debug switches of the level commands that nothing else in the game holds ("draw_occluders" is
// the main scene's draw_occluders_enabled).
// "debug_mp": read by nothing besides the command.
extern bool multiplayer_debug_enabled;
// The poster-screenshot factor ("pscreenshot <n>"; 3 at start): the large screenshot's scale.
extern int poster_screenshot_factor;

// The level processor in and out of the console (the level load and unload).
void register_level_console();
void unregister_level_console();
// The debug processor in and out of the console (the level start and end hooks).
void add_debug_console();
void remove_debug_console();
// Fills the game hooks' debug-console members with the two functions above.
void install_debug_console_hooks();

// The screenshot and poster-screenshot requests that the game's shortcuts and the debug commands
// set; the screenshot step takes them.
void request_screenshot(bool poster);
bool screenshot_requested(bool poster);
void cancel_screenshot_requests();

// After each frame of a running level: a requested screenshot, then a requested large one.
void screenshot_frame_callback();
// The main loop's per-frame callback set to screenshot_frame_callback, or cleared (when it is ours).
void set_screenshot_frame_callback(bool on);
