#pragma once
// What the GUI scripts' utility functions offer native code (the Lua side is in gameGuiLua.h).
#include <util/ost_string.h>

// The largest file get_text_file returns.
constexpr int GUI_TEXT_FILE_MAX = 63999;

// get_text_file: the file (packed images first) as text, cut at its first zero byte, when it
// holds 1 to GUI_TEXT_FILE_MAX bytes; otherwise false and text "". The file is always closed.
bool read_gui_text_file(const char *name, String &text);

// Kept for the GUI scripts' d3d_suspend: does nothing.
extern "C" void d3d_suspend();
