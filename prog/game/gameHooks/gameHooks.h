#pragma once
// The game's hooks at fixed points of the level and the frame: level start and end, the act,
// the window messages and the script error report. The level hooks run on the loading thread;
// the rest on the main thread.
#include <util/ost_wndProc.h>
#include <util/ost_string.h>
#include <squirrel.h>
#include <stdint.h>

class DataBlock;

class AIController;
class GameScene;
class Walker;

// Calls into the services of the game's other parts (music, input, gamma, voices,
// GUI scripts, console processors, destructibles, AI and camera-spline debug views). varnok
// fills every member (install_game_seams); a null member, as in tests, does nothing.
struct GameHookServices
{
  void (*muteMasterSound)(bool restore);
  void (*setMusicFocus)(float factor);
  void (*updateMusic)(float dt);
  void (*setDisplayGamma)(float gamma);
  void (*flushGameInput)();
  // level start and end
  void (*resetVoiceCooldown)(); // the voice cool-down deadline to -10000
  void (*addDebugConsole)();
  void (*removeDebugConsole)();
  void (*createPlayerInput)(); // the player input object and the fly camera (turbo speed 100)
  void (*detachPlayerInput)(); // from its hero, when the object exists
  void (*resetMusic)();
  void (*closeGuiScripts)(bool all);
  // the transparent pass's debug views
  void (*drawDestructiblesDebug)();
  void (*drawAiDebug)(AIController *c);
  void (*drawSplinesDebug)();
  // application start-up
  void (*lookupPlayerShortcuts)(); // the "tps/" shortcut ids
  void (*programServices)(); // what the program adds before the start-up modules run
};
extern GameHookServices game_hook_services;
// Calls a member of game_hook_services when it is filled.
template <class... A, class... B>
inline void call_game_hook(void (*f)(A...), B... args)
{
  if (f)
    f(args...);
}
// Whether the hero is a walker that its team side reports dead; tests put their own.
extern bool (*game_hero_dead_probe)();

// The window became inactive or minimised, or a close was requested.
extern bool game_window_inactive;
// The window received a close request (the GUI reads and clears it).
extern bool game_close_requested;
// The GUI's scripts decide a close request (game_need_to_close, in their per-frame update):
// game_close_heard is set when a script reads the flag, game_close_frames counts the frames drawn
// while the request waits, game_window_closed tells that the window asked for a close at all.
extern bool game_close_heard, game_window_closed;
extern int game_close_frames;
// A request that no script has read by the act after a drawn frame closes the window: with no GUI,
// or one without a close answer, nothing else could ever decide it. Called by game_act_hook.
void answer_unheard_close_request();
// Game time: whole milliseconds and the fraction kept for the next act.
extern int game_time_ms;
extern float game_time_frac;
// The text of the last script error report.
extern String script_error_text;
// Debug switches the frame hooks read: the game scene's debug pass ("scenedebug") and the
// camera splines' view. The physics view is phys_debug_enabled, the navigation view
// nav_debug_enabled.
extern bool game_scene_debug, game_splines_debug;
// The language and the voice language chosen by init_game_services.
extern String game_language, game_voice_language;

// Once per process after the shaders are loaded: the state directors' hook, the resource
// factories and the pack list, the stimulus name map, the player's shortcut ids, the language
// and its texts, UTF-8 GUI texts, the joystick, the start-up modules (all groups) and the
// screenshot format.
void init_game_services();
// The language init_game_services chooses: `language` of settings.blk, else the block's own
// choice (get_current_language); the voice language: `voice`, else the language.
String choose_game_language(const DataBlock *settings, const DataBlock &localization);
String choose_voice_language(const DataBlock *settings, const char *language);
// The screenshot writer and extension by graphics/tgaShot of the settings (default false: JPEG).
void choose_screenshot_format(const DataBlock *settings);
// The JPEG screenshot writer: the image handed on to the JPEG writer.
bool game_jpeg_screenshot_writer(const char *file_name, const uint8_t *pixels, int w, int h, int stride);

// Before the frame is drawn: the dynamic lights' per-frame update at the camera, the level's light
// list refilled from them, then the game scene's lighting refresh and before-render (time in ms).
void game_before_render_hook(int time_ms);
// The transparent pass: the game scene's transparent and debug passes, the destructibles'
// physics view, the pending instanced drawing, the AI debug views, the navigation view, the
// fading debug lines and the camera-spline view.
void game_render_trans_hook();

// The hero again (the scene's cached one dropped) when it is a walker, else null.
Walker *get_hero_walker();
// A new game scene for the level loading.
GameScene *create_game_scene();
// Installed as the level chunk reader's hook for unknown tags: nothing is read (0).
int on_unknown_level_chunk(uint32_t tag, class IGenLoad &cb);

// Per level, on the loading thread. Start: the key bindings, the voice cool-down, the debug
// console, the team table, the player input, the window handler's registration posted to the
// main thread, the inactive flag cleared, the script error handler installed. End: the music
// reset, the GUI scripts closed, no camera controller, the player input detached, the debug
// console removed, the team table freed, the key bindings released, the handler's removal posted.
void on_level_start();
void on_level_end();
// Posts the window handler's registration (or removal) to the main thread, where the handler list
// lives; posted changes run in order.
void post_window_handler_change(bool add);
// Per act: music and key bindings; while the scene is frozen or paused only the script's
// script_update_cutscene; otherwise the dead-hero colour curve, the script, the scene's act with
// dt * time_speed, the game time and the game-over flag.
void game_act_hook();

// Activation, minimising and close requests; the screen saver's command is swallowed (on Linux
// the screen saver is off while the handler is registered).
class GameWindowHandler final : public WndProcHandler
{
public:
  int handleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *result) override;
};
extern GameWindowHandler game_window_handler;

// The script machine's error handler: "\nAN ERROR HAS OCCURED [%s]\n" and the call stack, also
// collected into script_error_text; the call fails and play goes on.
SQInteger script_error_handler(HSQUIRRELVM v);
// Installs script_error_handler in the open machine.
void install_script_error_handler();
