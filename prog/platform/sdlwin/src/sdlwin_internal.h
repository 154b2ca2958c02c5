#pragma once
#include <sdlwin/ost_sdlwin.h>
#include <string>
#include <vector>

// Shared between the parts of the window stand-in (main thread only unless noted).

BYTE sdlwin_scancode_to_vk(int sdl_scancode);

// The active (foreground) window, or null.
HWND sdlwin_active_window();

// Raw input: whether page 1 / usage is registered, and the window it goes to.
bool sdlwin_raw_input_target(WORD usage, HWND focus, HWND *target);
// Stores a record and answers its handle.
HRAWINPUT sdlwin_store_raw_input(const RAWINPUT &record);
// Its WM_INPUT message was taken from the queue (the record stays readable a while), or
// dropped unread (the record goes).
void sdlwin_raw_input_taken(HRAWINPUT handle);
void sdlwin_raw_input_dropped(HRAWINPUT handle);
void sdlwin_reset_raw_input();

// Starts SDL's joystick, game-controller and haptic subsystems once; false when SDL cannot.
bool sdlwin_init_joysticks();
// Whether the joystick at an SDL device index is a game controller. SDL is asked once per kind of
// joystick (its GUID and name, which the answer depends on): SDL 2.26 keeps a block of the C heap
// for every question, and pads come and go.
bool sdlwin_is_game_controller(int index);

// The per-user window directory behind FindWindowA: a top-level window's class and title
// (UTF-8), written when it is made or retitled, removed when it is destroyed.
void sdlwin_publish_window(HWND hwnd, const std::string &class_name, const std::string &title);
void sdlwin_unpublish_window(HWND hwnd);

// The rectangles of a region; false for an unknown handle.
bool sdlwin_region_rects(HRGN rgn, std::vector<RECT> &out);

// Restore requests for windows of other processes, kept beside the window directory: a
// request for a foreign handle FindWindowA answered (false when there is none), and whether
// one is waiting for a window of this process (taken when it is).
bool sdlwin_request_foreign_restore(HWND hwnd);
// Messages for windows of other processes that FindWindowA answered: sent over the socket the
// window publishes, to a process of this user only; with wait, the result is read before the
// timeout (-1: none). False when the message did not arrive or no result came in time.
bool sdlwin_is_foreign_window(HWND hwnd);
bool sdlwin_foreign_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool wait, int timeout_ms, LRESULT *result);
// Carries out the messages other processes sent to our published windows (at a message read).
void sdlwin_serve_foreign_messages();
bool sdlwin_take_restore_request(HWND hwnd);
