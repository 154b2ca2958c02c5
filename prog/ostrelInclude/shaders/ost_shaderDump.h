#pragma once
#include <stdint.h>
#include <ioSys/ost_files.h>

// The compiled shader dump: one "VSPS"/"dump" file per pixel-shader model, holding shader
// code, driver shader tokens, variable names, globals, intervals, classes and blocks. One dump
// is loaded at a time and its tables are process-wide.
//
// The loaded bytes are a writable copy (an entry of the packed image is copied too). Records
// keep the file's 32-bit offsets; the parse checks every offset, count and index against the
// file and the sections, so the accessors below resolve them without further tests.

struct ShdSlice
{
  uint32_t ofs;
  uint32_t count;
};

enum
{
  SHVT_INT = 0,
  SHVT_REAL = 1,
  SHVT_COLOR4 = 2,
  SHVT_TEXTURE = 3,
};

// Dump sections.
enum
{
  SHD_CODE = 0,
  SHD_VS = 1,
  SHD_PS = 2,
  SHD_VS_HANDLES = 3,
  SHD_PS_HANDLES = 4,
  SHD_INTERVALS = 5,
  SHD_VAR_NAMES = 6,
  SHD_GLOBALS = 7,
  SHD_RESERVED = 8,
  SHD_VAR_MAP = 9,
  SHD_REG_COUNT = 10,
  SHD_CLASS_NAMES = 11,
  SHD_CLASSES = 12,
  SHD_BLOCK_NAMES = 13,
  SHD_BLOCKS = 14,
  SHD_FIXUPS = 15,
  SHD_SECTION_COUNT = 16,
};

// The largest register count a dump may give: no operand reaches past 16-bit H + 16.
constexpr uint32_t SHD_MAX_REG_COUNT = 65535 + 16;

struct ShaderGlobalVar
{
  uint32_t valueOfs;
  uint16_t varId;
  uint8_t type;
  uint8_t reserved;
};

struct ShaderInterval
{
  uint32_t boundsOfs; // f32 bounds, ascending
  int16_t id;
  uint8_t kind; // 0 material condition, 1 material or element variable, 2 global variable
  uint8_t boundCount;
};

struct ShaderClassVar
{
  uint32_t defValOfs;
  uint16_t varId;
  uint8_t type;
  uint8_t notScripted;
};

struct ShaderChannelDesc
{
  int32_t u, ui, t, vbu, vbui, mod;
};

struct ShaderPassState
{
  int16_t vs, ps;
  uint16_t dynCode, stCode;
};

struct ShaderDynVariant
{
  uint32_t passOfs[4]; // ShaderPassState, 0xFFFFFFFF when the pass is missing
  ShdSlice code;       // u32 code words
  ShdSlice overrides;  // {u32 global index, u32 byte offset}
};

struct ShaderCode
{
  ShdSlice dynMap;      // u16
  ShdSlice dynKey;      // u32 {u16 interval, u16 multiplier}
  int32_t dynMapMode;
  int32_t reserved20;
  ShdSlice dynVariants; // ShaderDynVariant, inside the class pool
  ShdSlice matVars;     // u32 {u16 class variable, u16 local offset}
  ShdSlice channels;    // ShaderChannelDesc
  ShdSlice localInit;   // u32 pairs {local offset, code word}; count in words
  int16_t localSize;
  int16_t lightmapOfs;
  int16_t flags;
  int16_t value;
  uint32_t unused64;
  uint32_t reserved68;
};

struct ShaderClass
{
  ShdSlice code;      // ShaderCode
  ShdSlice staticMap; // u16
  ShdSlice staticKey; // u32 {u16 interval, u16 multiplier}
  int32_t staticMapMode;
  int32_t reserved28;
  ShdSlice vars;      // ShaderClassVar
  ShdSlice unused40;
  uint32_t nameOfs;   // filled by the loader from the class names
  int16_t nameId;
  int16_t classValue;
  ShdSlice dynPool;   // ShaderDynVariant
  ShdSlice texAssign; // u32 pairs {variable index, code word}; count in words
};

struct ShaderBlock
{
  uint16_t layerMask;
  uint16_t bits;
  uint32_t reserved4;
  int16_t codeIndex;
  uint16_t reserved10;
  uint32_t unusedOfs;
};

static_assert(sizeof(ShaderGlobalVar) == 8 && sizeof(ShaderInterval) == 8 && sizeof(ShaderClassVar) == 8);
static_assert(sizeof(ShaderChannelDesc) == 24 && sizeof(ShaderPassState) == 8 && sizeof(ShaderDynVariant) == 32);
static_assert(sizeof(ShaderCode) == 72 && sizeof(ShaderClass) == 72 && sizeof(ShaderBlock) == 16);

template <class T>
struct ShdSpan
{
  T *data;
  uint32_t count;
  T *begin() const { return data; }
  T *end() const { return data + count; }
  T &operator[](uint32_t i) const { return data[i]; }
};

// The loaded dump (data null when none is loaded).
struct ShaderDumpState
{
  uint8_t *data;
  uint32_t size;
  bool inImage; // parsed from an entry of the packed image (still a private copy)
  ShdSlice dir[SHD_SECTION_COUNT];
  // The variable, class and block name sections as sorted tables of name pointers (null for a
  // missing name), resolved at load for find_name_in_sorted_table; indexed by section.
  const char **names[SHD_SECTION_COUNT];
};
extern ShaderDumpState shader_dump;

// An offset of the loaded dump as an address; null for 0xFFFFFFFF, or for an offset that
// leaves no room for a T or is not aligned for it (global setters and shader handles write into
// the dump, and its sections may overlap, so records can change after the parse).
template <class T>
inline T *shdump_ptr(uint32_t ofs)
{
  if (!shader_dump.data || ofs == 0xFFFFFFFFu || ofs > shader_dump.size || shader_dump.size - ofs < sizeof(T) ||
      ofs % alignof(T))
    return nullptr;
  return reinterpret_cast<T *>(shader_dump.data + ofs);
}
template <class T>
inline ShdSpan<T> shdump_slice(const ShdSlice &s)
{
  if (!s.count || !shader_dump.data || s.ofs > shader_dump.size ||
      (shader_dump.size - s.ofs) / sizeof(T) < s.count || s.ofs % alignof(T))
    return {nullptr, 0};
  return {reinterpret_cast<T *>(shader_dump.data + s.ofs), s.count};
}
template <class T>
inline ShdSpan<T> shdump_section(int sec)
{
  return shdump_slice<T>(shader_dump.dir[sec]);
}
inline const char *shdump_str(uint32_t ofs) { return shdump_ptr<const char>(ofs); }

// Shader models: index -> file suffix and the driver's pixel-shader support bit.
extern int shader_model_index; // 255 until chosen
const char *shader_model_suffix(int model_index);
uint32_t shader_model_support_bit(int model_index);
// The best model index for the support bits (2.a before 2.b).
int choose_shader_model(uint32_t ps_models);

bool load_shader_dump(int model_index, const char *dump_name);
bool read_shader_dump(file_ptr_t fp, int size);
bool parse_shader_dump(const void *bytes, int size, bool in_image);
void release_shader_dump();

// Byte-wise sorted lookups; -1 when absent.
int find_name_in_sorted_table(const char *const *names, int count, const char *name);
// The same in a name section of the loaded dump (SHD_VAR_NAMES, SHD_CLASS_NAMES, SHD_BLOCK_NAMES).
inline int find_shdump_name(int sec, const char *name)
{
  return find_name_in_sorted_table(shader_dump.names[sec], int(shader_dump.dir[sec].count), name);
}
// Table of u32 {u16 key (low half), u16 value (high half)} sorted by key.
int find_in_sorted_id_map(const uint32_t *map, int count, int key);

// A variant map: mode 0 the key itself, 1 the entry at the key, 2 exact search, other modes
// range search over n keys followed by n values. 0xFFFF when not found.
enum : uint16_t
{
  SHADER_VARIANT_NOT_FOUND = 0xFFFF,
  SHADER_VARIANT_NONE = 0xFFFE,
};
uint16_t map_shader_variant(int mode, const uint16_t *map, uint32_t count, int key);

const ShaderClass *find_shader_class(const char *name);
const char *get_shader_class_name(const ShaderClass &cls);

int get_vertex_shader_handle(int index);
int get_pixel_shader_handle(int index);

void set_shader_use_stateblocks(bool use);
bool shader_use_stateblocks();

// Variable ids kept by the module (-1 when absent).
extern int shvar_num_material_passes, shvar_material_pass_no, shvar_instancing_const_begin,
  shvar_instancing_const_end;

void register_shaders_module();
