#pragma once
// varnok's replay switches at run time (inputReplay.h has the file format and the switches):
// the input file's events as SDL events, the fixed step, the shots and the exit report.

// Reads the switches and the input file before anything starts. False after printing the
// error ("varnok: ...") to stderr: the program then exits with 1.
bool replay_prepare(int argc, char **argv);
// Once the first level runs: the fixed step and the per-pass work start.
void replay_level_started();
// At exit: writes the report and lets the virtual pads go.
void replay_shutdown();
