#pragma once

// Where a full-screen movie goes: its picture letterboxed into a viewport of W x H (origin 0),
// keeping the aspect; the quad's texture coordinates reach only the picture, so texture padding
// and power-of-two rounding never show.
struct MovieRect
{
  float x0, y0, x1, y1; // GUI units
  float u1, v1;         // texture coordinates of the picture's far corner
};

// frame_w x frame_h: the picture; tex_w x tex_h: the texture holding it (0: the picture size).
MovieRect movie_letterbox_rect(float view_w, float view_h, int frame_w, int frame_h, int tex_w, int tex_h);

// Plays an Ogg Theora movie full screen, letterboxed, with its sound track as a stream and
// optional subtitles ("%s.sub.blk" of sub_base), until it ends or Escape or a pad button
// (Start, Back, A, B, X, Y) goes down. Runs its own draw and message loop; input devices are
// detached meanwhile and restored afterwards, and the act timer is reset on return.
void play_movie(const char *video_file, const char *sound_file, const char *sub_base, bool loop, bool show_subtitles,
  const char *sub_lang, float volume);
// Draws the subtitle line of the movie time (ms), if any, through the GUI renderer.
void draw_movie_subtitles(int time_ms);
// Draws a text centred, broken into lines of at most 2/3 of the GUI screen width, its first
// line 4 line heights above the screen height x fraction. Nothing for null or >= 1024 chars.
void draw_subtitle_text(const char *text, float fraction);

// Sleep of the wait for Escape's release (milliseconds); null keeps Sleep. Tests install theirs.
extern void (*movie_wait_sleep)(int msec);
// Called once per movie frame and per pass of the wait for Escape's release, before the window
// messages are read (input replay feeds its events there).
extern void (*movie_frame_hook)();
// Asked once per movie frame after the window messages: true ends the movie at once (the program
// is closing). Null: only Escape and the pads stop it.
extern bool (*movie_close_requested)();
// Pad buttons that stop a movie: Start, Back, A, B, X, Y.
constexpr unsigned MOVIE_STOP_PAD_BUTTONS = 0xF030;
