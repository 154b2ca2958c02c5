#pragma once
#include <stdint.h>
#include <string.h>

// |x| >= 2^-64: the float's biased exponent is above 62 (zero, denormals and tiny values fail).
inline bool float_is_not_tiny(float x)
{
  uint32_t u;
  memcpy(&u, &x, 4);
  return ((u >> 23) & 0xFF) > 62;
}

// Single-precision wrappers computed through the double-precision library.
float float_cos(float a);
float float_sin(float a);
float float_floor(float a);
float float_ceil(float a);
float float_sqrt(float a);
float float_fabs(float a);
float float_acos(float a);
float float_asin(float a);
float float_atan2(float y, float x);
float float_pow(float base, float exponent);

// Clamps v into the range of two bounds given in either order; true when v was changed.
bool clamp_range(float &v, float bound0, float bound1);
bool clamp_range(int &v, int bound0, int bound1);

// The engine's global generator: state = state * 1103515245 + 12345, each draw
// (state >> 16) & 0x7FFF. init_timers seeds it.
extern uint32_t global_rnd_state;
inline int global_rnd()
{
  global_rnd_state = global_rnd_state * 1103515245u + 12345u;
  return int((global_rnd_state >> 16) & 0x7FFF);
}
