#pragma once
#include <math/ost_color.h>

// On-screen message list: up to 32 short coloured messages, oldest first, that fade out
// over a few seconds and are drawn over the game by the GUI. Main thread only.

constexpr int SCREEN_LOG_MAX_ENTRIES = 32;

struct ScreenLogEntry
{
  char *text; // owned, null for an empty text
  Z3DCOLOR color;
  float timeLeft; // starts at 1.0
};

// Drawing origin (20, 20 at start and after clearing) and font index (0).
extern float screen_log_x, screen_log_y;
extern int screen_log_font;
// False keeps the messages from the screen (they are still kept and aged); true at start.
extern bool screen_log_shown;
// Seconds gathered by the GUI's frame update and consumed by screen_log_update.
extern float screen_log_elapsed;

// Appends a message; a full list first drops its oldest.
void screen_log_add(const char *text, Z3DCOLOR color);
// Ages every message by the gathered time x 0.15, drops those below 0, clears the gathered time.
void screen_log_update();
// Draws the messages through the GUI renderer, opening a pass when none is open; nothing while
// screen_log_shown is false.
void screen_log_draw();
// Frees the messages; resets the gathered time, the origin and the font.
void screen_log_clear();
// Frees the messages and resets the gathered time (origin and font stay).
void screen_log_term();

int screen_log_count();
const ScreenLogEntry *screen_log_entry(int i);
