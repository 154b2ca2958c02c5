#pragma once
#include <stddef.h>
#include <stdint.h>

// One fuzz target in a replay program: its name and its two entry points (initialize is null
// when the target needs no set-up).
struct FuzzReplayTarget
{
  const char *name;
  int (*test_one_input)(const uint8_t *data, size_t size);
  int (*initialize)(int *argc, char ***argv);
};

// Made by the build: the program's targets, ended by a row of nulls.
extern const FuzzReplayTarget fuzz_replay_targets[];
