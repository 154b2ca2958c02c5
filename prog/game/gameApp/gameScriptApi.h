#pragma once
// The game-wide script functions of the root table: hero control and fly mode, movies, effects,
// gravity, projection, texts, shader globals, dynamic lights, rumble, settings profiles, the
// hero camera, the settings cache, languages, UTF-8 and shortcut texts, physics step, and the
// shared integer game_pause_phase. register_game_script_api (gameApp.h) installs them. Main
// thread, except the registration on the loading thread.
#include <math/ost_colorF.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class DataBlock;
class JoystickDevice;

// The game joystick's current device, or null (get_game_joystick_device; tests install theirs).
extern JoystickDevice *(*game_joystick_current_device)();

// The modal movie player (the video player's play_movie; tests install a recorder) and the input
// flush after it (flush_game_input).
typedef void (*GameMoviePlayer)(const char *video, const char *speech, const char *sub_base, bool loop,
  bool show_subtitles, const char *sub_lang, float volume);
extern GameMoviePlayer game_movie_player;
extern void (*game_movie_flush)();

// Movies: name played as it is, or (forced with unchanged false) its "_sd.ogg" variant when
// that file exists; the speech of the voice language, else English.
void game_play_movie(const char *name, bool prefer_sd, bool loop);
// The file the speech of a movie file comes from and the subtitle language, for a voice language.
void game_movie_speech(const char *movie, const char *voice, class String &speech, class String &base,
  class String &sub_lang);

// p x the last view-projection matrix; false (p unchanged) when w <= 0.
bool game_project_to_screen(Point3 &p);
// The UTF-8 bytes of one code point (up to 0xFFFF) in a static buffer.
const char *game_utf8_char(int code);
// The text of the keys bound to the shortcut "group/name" (static buffer; "" when none).
const char *game_shortcut_text(const char *name);
// Rumble through the game joystick; forced skips the rumble switch (player_controls.rumble).
void game_set_rumble(float first, float second, bool forced);

// The root functions in their order, then game_pause_phase by address and call_gui_lua.
void bind_game_root_functions();
// The script class GameWalkerController.
void bind_game_walker_controller();
