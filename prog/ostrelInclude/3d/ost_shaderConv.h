#pragma once
#include <stdint.h>

// Converters from the engine's own shader token streams to Direct3D 9 shader tokens.
// Both keep their state and output in process-wide variables: one conversion at a time,
// from one thread. The answered tokens stay valid until the next conversion of the same kind.
// Bad input is fatal: "exception: ExcError()" for a token that does not fit,
// "exception: ExcOutOfBuf()" for reading past the stream's end.

// Engine pixel-shader tokens.
enum
{
  FSH_NOP = 0,
  FSH_VERSION = 1,
  FSH_COMMENT = 2,
  FSH_END = 3,
  FSH_MOV = 4,
  FSH_ADD = 5,
  FSH_SUB = 6,
  FSH_MAD = 7,
  FSH_MUL = 8,
  FSH_DP3 = 9,
  FSH_DP4 = 10,
  FSH_LRP = 11,
  FSH_TEXCOORD = 12,
  FSH_TEXKILL = 13,
  FSH_TEX = 14, // texture load, and the texture register kind t
  FSH_TEXBEM = 15,
  FSH_TEXBEML = 16,
  FSH_TEXREG2AR = 17,
  FSH_TEXREG2GB = 18,
  FSH_TEXM3x2PAD = 19,
  FSH_TEXM3x2TEX = 20,
  FSH_TEXM3x3PAD = 21,
  FSH_TEXM3x3TEX = 22,
  FSH_TEXM3x3SPEC = 23,
  FSH_TEXM3x3VSPEC = 24,
  FSH_CND = 25,
  FSH_DEF = 26,
  FSH_TEXREG2RGB = 27,
  FSH_TEXDP3TEX = 28,
  FSH_TEXM3x2DEPTH = 29,
  FSH_TEXDP3 = 30,
  FSH_TEXM3x3 = 31,
  FSH_TEXDEPTH = 32,
  FSH_CMP = 33,
  FSH_BEM = 34,
  FSH_PHASE = 35,
  FSH_REG = 36,   // r
  FSH_CONST = 37, // c
  FSH_VCOL0 = 38, // v0, no number follows
  FSH_VCOL1 = 39, // v1, no number follows
  FSH_X2 = 40,
  FSH_X4 = 41,
  FSH_X8 = 42,
  FSH_D2 = 43,
  FSH_D4 = 44,
  FSH_D8 = 45,
  FSH_SAT = 46,
  FSH_COMP = 47,
  FSH_BIAS = 48,
  FSH_NEG = 49,
  FSH_R = 50,
  FSH_G = 51,
  FSH_B = 52,
  FSH_A = 53,
  FSH_RGB = 54,
  FSH_XYW = 55,
  FSH_DZ = 56,
  FSH_DW = 57,
  FSH_COISSUE = 58,
  FSH_SMP = 59,    // s
  FSH_OCOL = 60,   // oC
  FSH_ODEPTH = 61, // oDepth, no number follows
  FSH_PP = 62,
  FSH_2D = 63,
  FSH_CUBE = 64,
  FSH_VOL = 65,
  FSH_LODBIAS = 66,
  FSH_PROJ = 67,
  FSH_DCL = 68,
  FSH_ABS = 69,
  FSH_DP2ADD = 70,
  FSH_EXP = 71,
  FSH_FRC = 72,
  FSH_LOG = 73,
  FSH_MIN = 74,
  FSH_MAX = 75,
  FSH_RCP = 76,
  FSH_RSQ = 77,
};

// Shader-model indices that follow FSH_VERSION.
enum
{
  FSH_PS_1_1 = 1,
  FSH_PS_1_3 = 2,
  FSH_PS_1_4 = 3,
  FSH_PS_2_0 = 4,
};

// Engine vertex-program tokens.
enum
{
  VPT_VERSION = 1, // followed by VPT_VERSION_1_1
  VPT_END = 3,
  VPT_DCL = 4, // usage, usage index, input register
  VPT_DEF = 5, // constant register, four values
  VPT_ADD = 6,
  VPT_MOVA = 7, // load a0.x from a scalar source
  VPT_DP3 = 8,
  VPT_DP4 = 9,
  VPT_DST = 10,
  VPT_EXPP = 11,
  VPT_LIT = 12,
  VPT_LOGP = 13,
  VPT_MAD = 14,
  VPT_MAX = 15,
  VPT_MIN = 16,
  VPT_MOV = 17,
  VPT_MUL = 18,
  VPT_RCP = 19,
  VPT_RSQ = 20,
  VPT_SGE = 21,
  VPT_SLT = 22,
  VPT_SUB = 23,
  VPT_NEG = 24, // before a source register
  VPT_A0X = 25, // after a constant's number: indexed by a0.x
  VPT_X = 26,
  VPT_Y = 27,
  VPT_Z = 28,
  VPT_W = 29,
  VPT_C = 30,
  VPT_R = 31,
  VPT_V = 32,
  VPT_OD0 = 33,
  VPT_OD1 = 34,
  VPT_OFOG = 35,
  VPT_OPOS = 36,
  VPT_OPTS = 37,
  VPT_OT = 38,

  VPT_VERSION_1_1 = 257,
};

// Pixel shader 1.1, 1.3, 1.4 or 2.0 tokens from an engine token stream of count tokens.
const uint32_t *convert_pixel_shader_tokens(const uint32_t *tokens, int count, int &out_count);

// Vertex shader 1.1 tokens from an engine vertex program of count tokens.
const uint32_t *convert_vertex_program(const uint32_t *tokens, int count, int &out_count);

// The condition behind the last fatal conversion error, for debugging ("" before any).
const char *shader_conv_last_error();

// Name of an engine pixel token ("MOV", ".R", ...), "?" for other numbers.
const char *fsh_token_name(uint32_t token);
