#pragma once
// The game's process set-up and start-up services: command-line switches, the save folder and
// the search paths, the single-instance lock, the parental check, the two settings blocks with
// their getters, the floating-point traps of the game act and the launch of another program.
// Main thread only, before other threads exist (the traps: see FloatTrapsScope).
#include <util/ost_string.h>
#include <math/ost_ipoint.h>
#include <stdint.h>
#include <string>
#include <vector>

class DataBlock;

// The game title that names the save folder and the game's own folder when no mod is given.
constexpr const char *GAME_TITLE = "Varnok";

// Switches begin with '-' or '/'; the text after that first character is compared.
struct StartupSwitches
{
  bool dev = false;   // "dev", whole word, case ignored
  bool quiet = false; // "quiet", whole word, case ignored
  bool debugText = false; // "debugtext", whole word, case ignored: the screen log and frame rate drawn
  // "mod": the first three characters, case kept; the name is the text after one more
  // character ("-mod:NAME", "-modXNAME"). "-mod" alone and an empty name give none. Last wins.
  std::string modName;
  // "addpath:" (case ignored): each rest plus "/", normalised, in argument order.
  std::vector<std::string> addPaths;
};
void parse_startup_switches(int argc, const char *const *argv, StartupSwitches &out);
// True when an argument is '-' or '/' and the word (case ignored).
bool has_startup_switch(int argc, const char *const *argv, const char *word);

// Process state set by init_process_paths.
extern bool dev_mode;
extern String save_folder;     // with a trailing '/': "Saves/" or the data home's folder
extern String mod_folder_path; // the current folder, '/', the folder word, '/'
extern const char *folder_word; // the mod name or GAME_TITLE

// Process set-up: settings-file errors not fatal, case tables, the packed image "ob.vromfs.bin"
// mounted, the switches read (from the recorded command line), the save folder made and the
// search paths set: the save folder ("Saves/" in dev mode and as the fallback), then the folder
// word's folder under the current folder. The save folder is the player's data folder, where the
// player's files are written (ioSys/ost_playerFiles.h). Affinity is left alone (threads inherit it).
void init_process_paths();
// The entry's search paths after those: the current folder (""), then each "addpath:" folder.
void add_entry_base_paths();
// A copy of the text that lives for the whole run (base paths keep the pointer).
const char *keep_path_text(const char *text);

// Single instance: the named mutex "Global\VarnokApplication" (a lock file held with flock, so
// the kernel drops it however the process ends). False when another copy holds it.
bool take_single_instance_lock();
// Closes the handle (the menu's restart does before starting the game again).
void close_single_instance_lock();

// The parental check: Game Explorer's VerifyAccess on the current folder's "launcher.exe";
// true when the game may run (no Game Explorer library means allowed).
bool check_game_explorer_access();

// Starts the named program from the game program's folder (a name ending ".exe" that is not
// there is taken without that ending), without a shell or arguments, then quits with exit
// code 0 through the shutdown hooks. Never returns; a failed start quits all the same.
[[noreturn]] void launch_program_and_quit(const char *name);
// The path launch_program_and_quit starts (empty when the program's folder is unknown).
String launch_program_path(const char *name);

// The settings block ("settings.blk") and the game parameters ("config/GameParams.blk"): made
// on first use, never freed. The getters are installed as the engine's settings getters.
DataBlock *get_settings_block();
DataBlock *get_game_params_block();
void install_settings_getters();
// Loads "settings.blk" (a missing file leaves the block empty) and forces directx/threadSafe.
void load_settings_blk();
void load_game_params_blk();

// Floating-point traps. debug/floatExceptions of the game parameters (default false) turns
// float_exceptions_on; init_float_exceptions also clears the pending flags and makes SIGFPE
// end in the fatal routine. A FloatTrapsScope is the game act's floating-point state: the flags
// cleared, and while it lives exactly the traps invalid, divide by zero and overflow unmasked
// with float exceptions on, every trap masked otherwise; threads never inherit them.
extern bool float_exceptions_on;
void init_float_exceptions();
class FloatTrapsScope
{
public:
  FloatTrapsScope();
  ~FloatTrapsScope();
  FloatTrapsScope(const FloatTrapsScope &) = delete;
  FloatTrapsScope &operator=(const FloatTrapsScope &) = delete;

private:
  bool on;
};
// Flush-to-zero (MXCSR bit 0x8000) on the calling thread.
void set_flush_to_zero();

// The scene render-target size for a screen: the screen when scale >= 1, else each side times
// the scale (at least 0.3), truncated and raised to a multiple of 32.
IPoint2 scene_rt_size(int screen_w, int screen_h, float scale);
// The render targets to preallocate: appends to blk two "rt" blocks of the scene size and,
// for a shader model 3.0 device while the shader level is 7 or more, the shadow depth target.
// format_caps answers the device's support bits for a texture format (2 depth, 4 target).
void append_prealloc_rt_blocks(DataBlock &blk, IPoint2 scene_size, uint32_t ps_models, int shader_level,
  uint32_t caps_flags, int (*format_caps)(int flags));
// Preallocation from "config/prealloc_rt.blk" with the blocks above for the back buffer's size
// and graphics/sceneRtSizeScale; false (nothing made) without the file.
bool prealloc_game_render_targets();
// The player's "config/hotkey.blk" (load_player_blk: her own copy that does not load is kept aside)
// into blk, followed by the `event` blocks of "config/hotkey.default.blk" whose actions it does not
// name: an action it names keeps what it says (no key: unbound), every other one its shipped
// binding. A file that names no action says so in one line, "varnok: the bindings file "PATH" names
// no action; the game starts with the default bindings". False, blk empty, when no such file loads.
bool load_player_hotkeys(DataBlock &blk);
// load_player_hotkeys, else "config/hotkey.default.blk".
void load_hotkey_block(DataBlock &blk);
