#pragma once
#include <shaders/ost_shaderDump.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

// Shader code (stcode): the 32-bit instruction words of the dump that set states, bind textures
// and fill shader constants. Three interpreters share the instruction set: block code
// (exec_stcode, run when a shader block is set), element code (the per-pass static and dynamic
// code of a shader element) and fetch code (exec_dynvarcode, which collects the values dynamic
// code would read).
//
// Every code slice the dump's blocks and passes use is checked when the dump loads: registers
// below the dump's register count, locals inside the element's local block, globals inside the
// global section with a value block of the right size, extra words inside the slice. A bad
// operand stops with "exec_stcode: illegal instruction %d %s (index=%d)" (fetch code:
// "exec_dynvarcode: ..."). Code given from elsewhere is checked on every run. Texture words in
// registers and locals are the driver's 32-bit texture handles (get_texture_handle).

enum
{
  SHCOD_GET_GVEC = 0,
  SHCOD_VPR_CONST = 1,
  SHCOD_FSH_CONST = 2,
  SHCOD_CLR_REG = 3,
  SHCOD_GET_CHANNEL = 4,
  SHCOD_GET_GREAL = 5,
  SHCOD_MUL_REAL = 6,
  SHCOD_MAKE_VEC = 7,
  SHCOD_GET_VEC = 8,
  SHCOD_IMM_REAL = 9,
  SHCOD_GET_REAL = 10,
  SHCOD_TEXTURE = 11,
  SHCOD_LVIEW_X = 12,
  SHCOD_LVIEW_Y = 13,
  SHCOD_LVIEW_Z = 14,
  SHCOD_LVIEW_POS = 15,
  SHCOD_GET_LVEC = 16,
  SHCOD_GET_GTEX = 17,
  SHCOD_FOGDENS = 18,
  SHCOD_COLORWRITE = 19,
  SHCOD_GLOBTM = 20,
  SHCOD_DIV_REAL = 21,
  SHCOD_FOGCOLOR = 22,
  SHCOD_FOGMODE = 23,
  SHCOD_CULL = 24,
  SHCOD_CALL_FUNCTION = 25,
  SHCOD_SET_LVEC = 26,
  SHCOD_GET_TEX = 27,
  SHCOD_ZBIAS = 28,
  SHCOD_SLOPEZBIAS = 29,
  SHCOD_VPR_ARRAY = 30,
  SHCOD_WTM_X = 31,
  SHCOD_WTM_Y = 32,
  SHCOD_WTM_Z = 33,
  SHCOD_WTM_POS = 34,
  SHCOD_SUB_REAL = 35,
  SHCOD_ADD_REAL = 36,
  SHCOD_SUB_VEC = 37,
  SHCOD_MUL_VEC = 38,
  SHCOD_IMM_VEC = 39,
  SHCOD_COLOROP = 40,
  SHCOD_ZWRITE_IMM = 41,
  SHCOD_ZTEST = 42,
  SHCOD_COLORARG1 = 43,
  SHCOD_COLORARG2 = 44,
  SHCOD_ALPHAOP = 45,
  SHCOD_ALPHAARG1 = 46,
  SHCOD_ALPHAARG2 = 47,
  SHCOD_STENCIL_OFF = 48,
  SHCOD_NOABLEND = 49,
  SHCOD_GET_INT_REAL = 50,
  SHCOD_ATEST_IMM = 51,
  SHCOD_BLEND = 52,
  SHCOD_NOBLEND = 53,
  SHCOD_GET_INT = 54,
  SHCOD_ATEST = 55,
  SHCOD_TCPROJ = 56,
  SHCOD_ABLEND = 57,
  SHCOD_STENCIL_ON = 58,
  SHCOD_DIFFUSE = 59,
  SHCOD_EMISSIVE = 60,
  SHCOD_SPECULAR = 61,
  SHCOD_AMBIENT = 62,
  SHCOD_ZWRITE = 63,
  SHCOD_INVERSE_REAL = 64,
  SHCOD_INVERSE_VEC = 65,
  SHCOD_ATESTFUNC = 66,
  SHCOD_TEXTUREFACTOR = 67,
  SHCOD_GET_GINT = 68,
  SHCOD_GET_GINT_REAL = 69,
  SHCOD_SET_LREAL = 70,
  SHCOD_GET_LREAL = 71,
  SHCOD_HALF_INV_SIZE = 72,
  SHCOD_SAMPLE_CONSTS = 73,
  SHCOD_ADD_VEC = 74,
  SHCOD_DIV_VEC = 75,
  SHCOD_NOP = 76,
  SHCOD_COUNT = 77,
};

// Instruction fields.
inline int stcode_op(uint32_t w) { return int(w & 0xFF); }
inline int stcode_a(uint32_t w) { return int((w >> 8) & 0xFFF); }
inline int stcode_b(uint32_t w) { return int(w >> 20); }
inline int stcode_d(uint32_t w) { return int((w >> 8) & 0xFF); }
inline int stcode_s1(uint32_t w) { return int((w >> 16) & 0xFF); }
inline int stcode_s2(uint32_t w) { return int(w >> 24); }
inline int stcode_h(uint32_t w) { return int(w >> 16); }

// "?" for opcodes from 77 up.
const char *get_stcode_name(int op);

// Words of section 0's slice `index`; {null, 0} for 0xFFFF or an index outside the section.
ShdSpan<uint32_t> get_stcode_slice(int index);

// Block code.
void exec_stcode(const uint32_t *code, int count);

// Element flags bit: the constant array went to the device during the current draw.
enum : uint32_t
{
  SHELEM_CONST_ARRAY_SENT = 1u << 16,
};

// Float4 registers supplied by skinned meshes.
struct ShaderConstArray
{
  const float *data;
  int count;
};

// What the element interpreter and the fetch walker need of the running element.
struct StcodeElement
{
  uint8_t *locals = nullptr;
  int localSize = 0;
  int lightmapOfs = -1; // local offset of the lightmap slot (a 16-bit lightmap index), -1 none
  uint32_t flags = 0;   // SHELEM_CONST_ARRAY_SENT
  const ShaderConstArray *constArray = nullptr;
  const ShaderDynVariant *dynVariant = nullptr; // the override list of the current variant
  const char *className = "";
};

// Fetched values standing in for the globals (renderInstanced).
struct StcodeOverride
{
  const uint8_t *data;
  uint32_t size;
};

// Per-instance vertex constants: register r of the range [first, end) goes to slot base + r.
struct StcodeInstanceBuffer
{
  enum
  {
    REGS = 4096 / 16,
  };
  float regs[REGS][4];
  uint16_t first, end;
  int32_t base;
  // A copy after the batch's first element: it only fills its slots (the first one set the
  // states and the constants outside the range, which are the same for every copy).
  bool copyOnly;
};

// Element code: static code (no override, no instance buffer), dynamic code per draw. A
// "VPR_ARRAY" whose count is 0 writes the count it settles on back into the code.
void exec_element_stcode(StcodeElement &elem, uint32_t *code, int count, const StcodeOverride *ovr = nullptr,
  StcodeInstanceBuffer *inst = nullptr);
// Texture refresh of instanced rendering: only "TEXTURE" binds (what its register holds),
// "GET_TEX" of the lightmap slot and "SAMPLE_CONSTS" run; every other "GET_TEX" and "GET_GTEX"
// yields null.
void exec_element_stcode_textures(StcodeElement &elem, const uint32_t *code, int count);

// The view-inverse and world rows of element code are cached until this call, a change of the
// driver's world or view transform, or a change of the instance matrix.
void stcode_forget_cached_rows();
// Instanced rendering: the world matrix of the current instance (null: identity, which also ends
// the batch: view and projection are read once per batch).
void stcode_set_instance_tm(const TMatrix *tm);

// Growable byte buffer of fetched data (capacity in multiples of 64 bytes, global allocator).
struct ShaderDataBuffer
{
  uint8_t *data = nullptr;
  uint32_t size = 0, capacity = 0;
};
uint8_t *shader_data_buffer_append(ShaderDataBuffer &b, uint32_t bytes);
void shader_data_buffer_free(ShaderDataBuffer &b);

// Fetch code: appends every record to full and, when shared is given, also to shared unless
// its destination register lies in [first, end).
void exec_dynvarcode(const StcodeElement &elem, const uint32_t *code, int count, ShaderDataBuffer &full,
  ShaderDataBuffer *shared, int first, int end);
// Walks fetch code comparing what both data blocks (locals: both elements' local blocks) hold;
// true when every record is equal. False at once when the sizes differ.
bool compare_dynvarcode(const uint32_t *code, int count, const StcodeElement &a, const uint8_t *data_a,
  uint32_t size_a, const StcodeElement &b, const uint8_t *data_b, uint32_t size_b);

// Scene fog the fog instructions fall back to, written by the renderer each frame.
struct ShaderSceneFog
{
  uint32_t color; // Z3DCOLOR
  int mode;
  float density;
};
extern ShaderSceneFog shader_scene_fog;
// What the element form of "COLORWRITE" enables (default 15).
extern uint32_t shader_color_write_mask;

// Hooks to parts built later; null does nothing / answers null.
// The driver texture handle of lightmap `index` of the current lightmap scene.
extern uint32_t (*shader_lightmap_texture_hook)(int index);
// Flushes the queued instances (instanced rendering on).
extern void (*shader_instancing_flush_hook)();
// Instancing set-up at dump load (the dump's register count) and its release at module end.
extern void (*shader_instancing_init_hook)(int reg_count);
extern void (*shader_instancing_term_hook)();

// Shader blocks. Layers 0 to 2 have the default blocks "!frame", "!scene" and "!obj".
int get_shader_block_id(int layer, const char *name);
void set_shader_block(int block, int layer);
// The current block-state word; setting it gives back a word read before (no block code runs).
uint32_t get_shader_block_state();
void set_shader_block_state(uint32_t state);
