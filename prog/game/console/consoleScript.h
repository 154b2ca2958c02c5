#pragma once
// Squirrel text and files run from the console: a failing script gives its error text back and the
// game goes on.
#include <util/ost_string.h>

// Compiles and runs the text in the level's script machine; false with the error text on a failure.
// Without a machine nothing runs (true).
bool run_console_squirrel(const char *text, const char *source_name, String &err);
// The same for a script file; false with "can't open <name>" when it cannot be read.
bool run_console_squirrel_file(const char *name, String &err);
