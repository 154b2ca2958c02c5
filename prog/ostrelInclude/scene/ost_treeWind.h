#pragma once
#include <stdint.h>

// Tree wind: four slots of two damped random oscillators (rocking, then rustling) turned into
// rotations in the camera's axes and written to the global shader variables "windMatrix%dX",
// "windMatrix%dY" and "windMatrix%dZ" (%d = 1..4) that foliage shaders read. The same seed and
// the same time steps give the same motion.

class DataBlock;

struct TreeWindParams
{
  float amp, pk, ik, dk;
};

struct TreeWindOscillator
{
  float angle, target, velocity;
};

enum
{
  TREE_WIND_ROCKING = 0,
  TREE_WIND_RUSTLING = 1,
};

struct TreeWind
{
  uint32_t seed;
  TreeWindParams params[2];
  TreeWindOscillator osc[4][2]; // [slot][kind]
  int varId[4][3];              // X, Y, Z; -1 where the dump has no such global
};
extern TreeWind tree_wind;

// From the game parameters' "leavesWind" block (null: the defaults).
void init_tree_wind(const DataBlock *blk);
// Steps longer than 0.1 s are taken as 0.1 s.
void update_tree_wind(float dt);
void set_tree_wind_shader_vars();
