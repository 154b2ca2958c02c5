#pragma once
#include <shaders/ost_shaderCode.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

// The shader-code interpreters' driver calls, in one table so that tests can record them, and
// the interpreters' state for the tests and the dump loader.
struct StcodeDriverCalls
{
  bool (*setVsConst)(int reg, const float *data, int count);
  bool (*setPsConst)(int reg, const float *data, int count);
  bool (*setTex)(uint32_t handle, int stage);
  // Level 0 of the texture behind a handle: 0 null, 1 a 2D texture (its size in w, h), 2 a
  // texture of another kind, -1 when its level information cannot be read.
  int (*texInfo)(uint32_t handle, int &w, int &h);
  bool (*fogDensity)(float density);
  bool (*fogColor)(uint32_t color);
  bool (*fogType)(int type);
  bool (*colorWriteMask)(uint32_t mask);
  bool (*cull)(int mode);
  bool (*depthBias)(float bias);
  bool (*slopeDepthBias)(float bias);
  // Texture-stage states by their Direct3D number (1 to 6).
  bool (*stageState)(int stage, int state, int value);
  bool (*texTransform)(int stage, bool projected);
  bool (*depthWrite)(bool on);
  bool (*depthTest)(bool on);
  bool (*disableStencil)();
  bool (*enableStencil)(int func, int ref);
  bool (*stencilOps)(int fail, int z_fail, int pass);
  bool (*alphaBlend)(bool on, int src, int dst);
  bool (*separateAlphaBlend)(bool on, int src, int dst);
  bool (*alphaTest)(bool on, int func, int ref);
  bool (*alphaFunc)(int func);
  bool (*textureFactor)(uint32_t color);
  bool (*separateAlphaSupported)();
  bool (*pixelShadersSupported)();
  int (*vsConstCount)();
  void (*worldViewTm)(TMatrix &out);
  void (*combinedTm)(TMatrix4 &out); // world x view x projection
  void (*getTm)(int which, TMatrix4 &out); // TM_WORLD, TM_VIEW, TM_PROJ; identity when unreadable
  const char *(*lastError)();
};
extern StcodeDriverCalls stcode_driver;
extern const StcodeDriverCalls stcode_driver_default;

// Interpreter kinds (bits of the opcode table's "where" column).
enum
{
  STCODE_BLOCK = 1,
  STCODE_ELEMENT = 2,
  STCODE_FETCH = 4,
};

// Words of the instruction at code[pos] (its extra words included).
int stcode_words(const uint32_t *code, int pos);
// Index of the first illegal instruction of the slice for the interpreter kind, or -1.
// local_size < 0: locals are not checked; *local_end (when given) gets the end of the
// furthest local byte the code reads or writes.
int check_stcode(const uint32_t *code, int count, int kind, int local_size, int *local_end = nullptr);

// Checks the slice once (dump slices) or on every call (other code); a bad instruction is fatal.
void stcode_require_checked(const uint32_t *code, int count, int kind, int local_size);
// Value block of global gi for a 4-byte read (use 0), a color4 (1) or a texture (2); null when
// there is none of that size.
uint8_t *stcode_global_value(int gi, int use);

// Block and element register files (the dump's register count).
float *stcode_block_regs();
float *stcode_element_regs();
// Vertex and pixel constant shadows of element code (32 registers each) and their dirty masks.
struct StcodeShadows
{
  float vs[32][4], ps[32][4];
  uint32_t vsDirty, psDirty;
};
extern StcodeShadows stcode_shadows;

// Dump load and release: the code checks and the shader blocks' layers.
void stcode_dump_loaded();
void stcode_dump_released();
void resolve_shader_layers();
