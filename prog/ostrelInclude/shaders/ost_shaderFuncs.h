#pragma once
#include <stdint.h>

// Built-in functions of shader code ("CALL_FUNCTION") and the shader time they read.

enum
{
  BF_TIME_PHASE = 0,
  BF_SIN = 1,
  BF_COS = 2,
  BF_POW = 3,
  BF_ROOT = 4,
  BF_SQRT = 5,
  BF_RAD = 6,
  BF_DEG = 7,
  BF_ANIM_FRAME = 8,
  BF_WIND_COEFF = 9,
  BF_FADE_VAL = 10,
};

// Shader time in units of 1/10000 second.
extern uint32_t shader_time;
// Adds a frame's time step (seconds), rounded to the nearest unit.
void advance_shader_time(float dt);

// An argument: four floats and a kind (0 one real, 1 four values).
struct ShaderFuncArg
{
  float v[4];
  int kind;
};

const char *get_shader_function_name(int id); // "<?}" for an unknown id
int get_shader_function_arg_count(int id);    // 0 for an unknown id
// Number of result values the interpreter writes back: 4 for ids 8 and 9, else 1.
int get_shader_function_result_count(int id);
// (((offset + time) mod period) / period) on unsigned integers of the time unit; 0 for period 0.
float get_shader_phase(float period, float offset);
// Writes the results to out (four values for ids 8 and 9); bad arguments and unknown ids are fatal.
void evaluate_shader_function(int id, const ShaderFuncArg *args, float *out);
