#pragma once
#include <stdint.h>

// Vertex declarations, vertex and pixel shaders and their constants. Handles are indices into
// driver tables; -1 means none. Creation answers -1 on failure with the last-error text set.

// Vertex stream description tokens, ended by VSD_END.
enum : uint32_t
{
  VSD_END = 0xFFFFFFFFu,
};
// Stream token: the elements that follow belong to the stream.
constexpr uint32_t VSD_STREAM(uint32_t stream) { return 0x20000000u | (stream & 0xF); }
// Skip token: count 32-bit words of the vertex are left out.
constexpr uint32_t VSD_SKIP(uint32_t count) { return 0x50000000u | ((count & 0xF) << 16); }
// Element token: a data type of register reg.
constexpr uint32_t VSD_REG(uint32_t reg, uint32_t type) { return 0x40000000u | (reg & 0x1F) | ((type & 0x1F) << 16); }

// Data types of element tokens.
enum
{
  VSDT_FLOAT1 = 0,
  VSDT_FLOAT2 = 1,
  VSDT_FLOAT3 = 2,
  VSDT_FLOAT4 = 3,
  VSDT_E3DCOLOR = 4,
  VSDT_UBYTE4 = 5,
  VSDT_SHORT2 = 6,
  VSDT_SHORT4 = 7,
  VSDT_SHORT2N = 9,
  VSDT_SHORT4N = 10,
  VSDT_USHORT2N = 11,
  VSDT_USHORT4N = 12,
  VSDT_UDEC3 = 13,
  VSDT_DEC3N = 14,
  VSDT_HALF2 = 15,
  VSDT_HALF4 = 16,
};

int create_vdecl(const uint32_t *vsd);
bool setvdecl(int vdecl);
// Releases the declaration; its handle may be given out again. Unknown handles are ignored.
void delete_vdecl(int vdecl);
bool set_fvf_vdecl(uint32_t fvf);

int create_vertex_shader(const uint32_t *tokens);
// A program in the engine's vertex-program format of len 32-bit words.
int create_vprog(const uint32_t *prog, int len);
bool set_vertex_shader(int vs);
// Releases the shader (or program); its handle may be given out again. Unknown handles are ignored.
void delete_vertex_shader(int vs);
bool set_vs_const(int first_reg, const float *data, int count);

int create_pixel_shader(const uint32_t *tokens);
// A pixel shader in the engine's token format of len tokens.
int create_pixel_shader_ostrel(const uint32_t *tokens, int len);
void delete_pixel_shader(int ps);
bool set_pixel_shader(int ps);
bool set_ps_const(int first_reg, const float *data, int count);

void reserve_vertex_shaders(int shader_count, int vdecl_count);
void reserve_pixel_shaders(int count);
