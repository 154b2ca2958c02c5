// Shader code: the block and element interpreters, their register files, row caches and
// constant shadows.
#include "shStcodeInternal.h"
#include "shadersInternal.h"
#include <shaders/ost_shaderFuncs.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <string.h>
#include <algorithm>
#include <atomic>
#include <vector>

// Fog opcodes use these values when a density register is negative or a color or mode operand is
// 0xFFFF.
ShaderSceneFog shader_scene_fog = {0, 0, 0.0f};
// Element code with a nonzero COLORWRITE operand writes this mask, and a zero operand writes 0.
uint32_t shader_color_write_mask = 15;
// Resolves an element's lightmap index to a texture handle; when null, lightmaps give handle 0.
uint32_t (*shader_lightmap_texture_hook)(int index) = nullptr;
void (*shader_instancing_flush_hook)() = nullptr;
void (*shader_instancing_init_hook)(int) = nullptr;
void (*shader_instancing_term_hook)() = nullptr;
// Pending vertex and pixel constants for registers below 32, each with a dirty bitmask.
// run_element flushes them after each element run.
StcodeShadows stcode_shadows;

// Returns 0 for no texture, 2 for a resource that is not a 2D texture, -1 when level info cannot
// be read, and 1 with w and h filled in.
static int tex_info(uint32_t handle, int &w, int &h)
{
  BaseTexture *t = get_texture_by_handle(handle);
  if (!t)
    return 0;
  if (t->getResourceType() != RES3D_TEX)
    return 2;
  TextureInfo info;
  if (!static_cast<Texture *>(t)->getinfo(info, 0))
    return -1;
  w = info.w;
  h = info.h;
  return 1;
}

static bool stage_state(int stage, int state, int value)
{
  // State codes 1 to 6 match the stage-state opcodes in Interp::run; any other code returns false.
  switch (state)
  {
    case 1: return set_stage_color_op(stage, value);
    case 2: return set_stage_color_arg1(stage, value);
    case 3: return set_stage_color_arg2(stage, value);
    case 4: return set_stage_alpha_op(stage, value);
    case 5: return set_stage_alpha_arg1(stage, value);
    case 6: return set_stage_alpha_arg2(stage, value);
    default: return false;
  }
}

const StcodeDriverCalls stcode_driver_default = {
  [](int reg, const float *d, int n) { return set_vs_const(reg, d, n); },
  [](int reg, const float *d, int n) { return set_ps_const(reg, d, n); },
  [](uint32_t h, int stage) { return settex(get_texture_by_handle(h), stage); },
  tex_info,
  [](float d) { return set_fog_density(d); },
  [](uint32_t c) { return set_fog_color(Z3DCOLOR(c)); },
  [](int t) { return set_fog_type(t); },
  [](uint32_t m) { return set_color_write_mask(m); },
  [](int c) { return set_cull_mode(c); },
  [](float b) { return set_depth_bias(b); },
  [](float b) { return set_slope_scale_depth_bias(b); },
  stage_state,
  [](int stage, bool p) { return set_stage_texture_transform(stage, p); },
  [](bool on) { return set_depth_write(on); },
  [](bool on) { return set_depth_test(on); },
  []() { return disable_stencil(); },
  [](int f, int r) { return enable_stencil(f, r); },
  [](int f, int z, int p) { return set_stencil_ops(f, z, p); },
  [](bool on, int s, int d) { return on ? enable_alpha_blend(s, d) : disable_alpha_blend(); },
  [](bool on, int s, int d) { return on ? enable_separate_alpha_blend(s, d) : disable_separate_alpha_blend(); },
  [](bool on, int f, int r) { return on ? enable_alpha_test(f, r) : disable_alpha_test(); },
  [](int f) { return set_alpha_func(f); },
  [](uint32_t c) { return set_texture_factor(Z3DCOLOR(c)); },
  []() { return (get_driver_caps().capsFlags2 & DRVCAP2_SEPARATE_ALPHA_BLEND) != 0; },
  []() { return get_driver_caps().psModels != 0; },
  []() { return get_driver_caps().maxVsConsts; },
  [](TMatrix &m) { get_world_view_tm(m); },
  [](TMatrix4 &m) { get_combined_tm(m); },
  [](int which, TMatrix4 &m) {
    // A matrix the driver cannot return reads as the identity.
    if (!gettm(which, &m))
      m.identity();
  },
  []() { return get_last_error_text(); },
};
StcodeDriverCalls stcode_driver = stcode_driver_default;

namespace
{
struct RegFile
{
  float *r = nullptr;
  // When the buffer grows, the old values are not copied and the old buffer is freed, so pointers
  // returned before are no longer valid.
  uint32_t cap = 0;

  // Grows (zero-filled) only when the dump's register count grew.
  float *get()
  {
    uint32_t n = std::max<uint32_t>(shader_dump.dir[SHD_REG_COUNT].count, 4);
    if (n > cap)
    {
      float *p = (float *)global_allocator->alloc(n * sizeof(float));
      memset(p, 0, n * sizeof(float));
      if (r)
        global_allocator->free(r);
      r = p;
      cap = n;
    }
    return r;
  }
};
// Separate files, so element runs never overwrite block-code registers.
RegFile block_regs, element_regs;

typedef float Rows[4][4];

// Widens a 4x3 affine matrix to 4x4 with a last column of (0,0,0,1).
void to44(const TMatrix &m, TMatrix4 &out)
{
  for (int i = 0; i < 4; i++)
  {
    for (int j = 0; j < 3; j++)
      out.m[i][j] = m.m[i][j];
    out.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

// Drops the fourth column, which holds the projective part.
void to43(const TMatrix4 &m, TMatrix &out)
{
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++)
      out.m[i][j] = m.m[i][j];
}

// Rows of the inverse of world x view: the view's axes and position in object space. A singular
// matrix (no inverse) gives the identity axes.
void lview_rows(const TMatrix &wv, Rows out)
{
  const float(*m)[3] = wv.m;
  float inv[3][3];
  // Cofactors of the 3x3 part, divided by the determinant below. The translation row is then the
  // negated position times the inverse. Example: an identity rotation with position (1,2,3) gives
  // row 3 = (-1,-2,-3,1).
  inv[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  inv[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  inv[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  inv[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  inv[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  inv[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  inv[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  inv[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  inv[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  float det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      inv[i][j] = det != 0.0f ? inv[i][j] / det : float(i == j);
  for (int i = 0; i < 3; i++)
  {
    for (int j = 0; j < 3; j++)
      out[i][j] = inv[i][j];
    out[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; j++)
    out[3][j] = -(m[3][0] * inv[0][j] + m[3][1] * inv[1][j] + m[3][2] * inv[2][j]);
  out[3][3] = 1.0f;
}

void world_rows(const TMatrix &w, Rows out)
{
  for (int i = 0; i < 4; i++)
  {
    for (int j = 0; j < 3; j++)
      out[i][j] = w.m[i][j];
    out[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

// Block code computes the rows once per run.
bool block_lview_valid, block_wtm_valid;
Rows block_lview, block_wtm;

// Element code keeps them while their source matrix stays the same. A loading worker making shader
// elements clears the flag while the frame draws.
struct RowCache
{
  // The cache hits only when src matches the new matrix byte for byte.
  std::atomic<bool> valid;
  TMatrix src;
  Rows rows;
};
RowCache elem_lview, elem_wtm;
// Element code without a set instance matrix uses the identity.
TMatrix instance_tm = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};

// Combined matrices of recent instance transforms, kept while view and projection stay the same.
struct InstanceCombined
{
  enum
  {
    SLOTS = 64
  };
  bool known = false;
  // Reset by stcode_set_instance_tm(nullptr).
  bool batchChecked = false; // view and projection compared in this batch (until the batch ends)
  TMatrix4 view, proj;
  struct
  {
    bool valid;
    TMatrix w;
    TMatrix4 m;
  } slots[SLOTS] = {};
};
InstanceCombined instance_combined;

std::vector<ShaderFuncArg> func_args;

void flush_shadow(uint32_t &mask, float (*regs)[4], bool (*send)(int, const float *, int))
{
  // Each run of consecutive dirty bits goes out as one driver call. Example: mask 0b1101 sends
  // register 0 with count 1, then registers 2 and 3 with count 2. The n == 32 case avoids shifting
  // by 32.
  while (mask)
  {
    int first = __builtin_ctz(mask), n = 0;
    while (first + n < 32 && (mask >> (first + n)) & 1)
      n++;
    send(first, regs[first], n);
    mask &= ~uint32_t(n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1) << first);
  }
}

struct Interp
{
  // Register file as floats; texture handles and integers are kept as raw bits in the same slots.
  float *R;
  const uint32_t *code;
  bool elem;
  bool texturesOnly;
  StcodeElement *e;
  const StcodeOverride *ovr;
  StcodeInstanceBuffer *inst;

  // Reads a register's bits with no float conversion, for handles and flags.
  uint32_t bits(int i) const
  {
    uint32_t u;
    memcpy(&u, &R[i], 4);
    return u;
  }
  void setBits(int i, uint32_t u) { memcpy(&R[i], &u, 4); }
  void set4(int i, float x, float y, float z, float w)
  {
    R[i] = x;
    R[i + 1] = y;
    R[i + 2] = z;
    R[i + 3] = w;
  }

  [[noreturn]] void illegal(int pos)
  {
    int op = stcode_op(code[pos]);
    OST_FATAL("exec_stcode: illegal instruction %d %s (index=%d)", op, get_stcode_name(op), pos);
  }

  // A global's value: the override block's copy at the offset paired with the global (the
  // first value when it has none), else the dump's value block.
  const uint8_t *global(int gi, uint32_t bytes, int pos)
  {
    // the code's check found a value of the size its use reads for every global it names
    if (!ovr)
      return shader_dump.data + shdump_section<ShaderGlobalVar>(SHD_GLOBALS)[gi].valueOfs;
    // Zero means the first value in the override block when no override pair names this global.
    uint32_t ofs = 0;
    if (e->dynVariant)
      for (const auto &p : shdump_slice<uint32_t[2]>(e->dynVariant->overrides))
        if (p[0] == uint32_t(gi))
        {
          ofs = p[1];
          break;
        }
    // Reading past the override block's size is fatal.
    if (ofs > ovr->size || ovr->size - ofs < bytes)
      illegal(pos);
    return ovr->data + ofs;
  }

  void storeInstance(int reg, const float *v, int count)
  {
    for (int k = 0; k < count; k++)
    {
      // Instance registers are offset by the buffer's base; a slot outside 0..REGS-1 is fatal.
      int slot = inst->base + reg + k;
      if (slot < 0 || slot >= StcodeInstanceBuffer::REGS)
        OST_FATAL("instance buffer overflow: register %d goes to slot %d of %d", reg + k, slot,
          int(StcodeInstanceBuffer::REGS));
      memcpy(inst->regs[slot], v + k * 4, 16);
    }
  }
  bool inInstanceRange(int reg) const { return inst && reg >= inst->first && reg < inst->end; }

  void vsConst(int reg, const float *v, int count, int shadow_limit)
  {
    // Order of targets: the instance range first, then the shadow for element code below
    // shadow_limit, else the driver directly. Example: reg 4 with count 4 sets dirty bits 0xF0.
    if (inInstanceRange(reg))
      storeInstance(reg, v, count);
    else if (elem && reg < shadow_limit)
    {
      memcpy(stcode_shadows.vs[reg], v, count * 16);
      stcode_shadows.vsDirty |= ((1u << count) - 1) << reg;
    }
    else
      stcode_driver.setVsConst(reg, v, count);
  }

  void combined(TMatrix4 &m)
  {
    // Without an instance buffer, the driver's own combined matrix is used.
    if (!inst)
    {
      stcode_driver.combinedTm(m);
      return;
    }
    InstanceCombined &memo = instance_combined;
    // view and projection stay put while a batch's instances run: read once per batch
    if (!memo.batchChecked)
    {
      TMatrix4 view, proj;
      stcode_driver.getTm(TM_VIEW, view);
      stcode_driver.getTm(TM_PROJ, proj);
      if (!memo.known || memcmp(&view, &memo.view, sizeof(view)) != 0 || memcmp(&proj, &memo.proj, sizeof(proj)) != 0)
      {
        memo.view = view;
        memo.proj = proj;
        memo.known = true;
        for (auto &s : memo.slots)
          s.valid = false;
      }
      memo.batchChecked = true;
    }
    const TMatrix4 &view = memo.view, &proj = memo.proj;
    // Hash of the 12 words of the instance matrix, used to pick a slot.
    uint32_t words[12], h = 2166136261u;
    memcpy(words, &instance_tm, sizeof(words));
    for (uint32_t u : words)
      h = (h ^ u) * 16777619u;
    h ^= h >> 15;
    // four places to look, the first free (else the first) one taken
    auto *slot = &memo.slots[h % InstanceCombined::SLOTS];
    // Probes four slots in order. An empty one is taken; a matching matrix returns its cached
    // product. When all four hold other matrices, the first probed slot is overwritten.
    for (uint32_t k = 0; k < 4; k++)
    {
      auto &s = memo.slots[(h + k) % InstanceCombined::SLOTS];
      if (!s.valid)
      {
        slot = &s;
        break;
      }
      if (memcmp(&s.w, &instance_tm, sizeof(instance_tm)) == 0)
      {
        m = s.m;
        return;
      }
    }
    TMatrix4 w;
    to44(instance_tm, w);
    // The result is world x view x projection.
    matrix44_mul(w, view, w);
    matrix44_mul(w, proj, m);
    slot->valid = true;
    slot->w = instance_tm;
    slot->m = m;
  }

  const Rows &lview()
  {
    // Block code computes the rows once per run from the driver's world-view matrix.
    if (!elem)
    {
      if (!block_lview_valid)
      {
        TMatrix wv;
        stcode_driver.worldViewTm(wv);
        lview_rows(wv, block_lview);
        block_lview_valid = true;
      }
      return block_lview;
    }
    TMatrix wv;
    // Instanced elements build world-view from the instance matrix and the driver's view matrix.
    if (inst)
    {
      TMatrix4 w, v;
      to44(instance_tm, w);
      stcode_driver.getTm(TM_VIEW, v);
      matrix44_mul(w, v, w);
      to43(w, wv);
    }
    else
      stcode_driver.worldViewTm(wv);
    if (!elem_lview.valid.load(std::memory_order_relaxed) || memcmp(&wv, &elem_lview.src, sizeof(wv)) != 0)
    {
      lview_rows(wv, elem_lview.rows);
      elem_lview.src = wv;
      elem_lview.valid.store(true, std::memory_order_relaxed);
    }
    return elem_lview.rows;
  }

  const Rows &wtm()
  {
    TMatrix w;
    // Instanced elements use the instance matrix; other element runs and a block run's first call
    // read the driver's world matrix.
    if (elem && inst)
      w = instance_tm;
    else if (!elem && block_wtm_valid)
      return block_wtm;
    else
    {
      TMatrix4 m;
      stcode_driver.getTm(TM_WORLD, m);
      to43(m, w);
    }
    if (!elem)
    {
      world_rows(w, block_wtm);
      block_wtm_valid = true;
      return block_wtm;
    }
    if (!elem_wtm.valid.load(std::memory_order_relaxed) || memcmp(&w, &elem_wtm.src, sizeof(w)) != 0)
    {
      world_rows(w, elem_wtm.rows);
      elem_wtm.src = w;
      elem_wtm.valid.store(true, std::memory_order_relaxed);
    }
    return elem_wtm.rows;
  }

  // Level 0 of a register's texture; fatal when it cannot be read.
  int texInfo(int reg, int &w, int &h)
  {
    int kind = stcode_driver.texInfo(bits(reg), w, h);
    if (kind < 0)
      OST_FATAL("Driver3d error:\n%s", stcode_driver.lastError());
    return kind;
  }

  void sampleConsts(int a, int b)
  {
    // Writes four vec4 registers at a, a+4, a+8 and a+12, leaves them untouched for non-2D
    // textures, and treats a missing texture as 1x1. Example: 256x128 gives (1/256,0,0,0),
    // (0,1/128,0,0), (1/256,1/128,0,0) and (256,128,255,-128).
    int w = 1, h = 1;
    int kind = texInfo(b, w, h);
    if (kind == 2)
      return;
    if (kind == 0)
      w = h = 1;
    float fw = float(std::max(w, 1)), fh = float(std::max(h, 1));
    set4(a, 1.0f / fw, 0, 0, 0);
    set4(a + 4, 0, 1.0f / fh, 0, 0);
    set4(a + 8, 1.0f / fw, 1.0f / fh, 0, 0);
    set4(a + 12, fw, fh, 255.0f, -128.0f);
  }

  uint32_t localTexture(int ofs)
  {
    // At the lightmap offset, the locals hold a 16-bit lightmap index. At any other texture
    // offset, the handle sits 4 bytes in.
    if (ofs == e->lightmapOfs)
    {
      int16_t lm;
      memcpy(&lm, e->locals + ofs, 2);
      return shader_lightmap_texture_hook ? shader_lightmap_texture_hook(lm) : 0;
    }
    uint32_t h;
    memcpy(&h, e->locals + ofs + 4, 4);
    return h;
  }

  void constArray(int pos, int a, int b)
  {
    // The array is sent once per element, and never from an instance buffer run.
    if (inst || (e->flags & SHELEM_CONST_ARRAY_SENT))
      return;
    e->flags |= SHELEM_CONST_ARRAY_SENT;
    int limit = b;
    // A zero limit is computed from the hardware constant count and patched into the instruction's
    // top 12 bits, so later runs reuse it. Example: 256 constants and a start of 200 give a limit
    // of 56.
    if (!limit)
    {
      int consts = stcode_driver.vsConstCount();
      int h = consts - a;
      if (h < 0)
        OST_FATAL("shader '%s' arrayStartIndex is %d, but hardware support only %d VPR constants", e->className, a,
          consts);
      limit = std::min(h, 0xFFF);
      const_cast<uint32_t *>(code)[pos] = (code[pos] & 0xFFFFFu) | uint32_t(limit) << 20;
    }
    const float *data = nullptr;
    int count = 0;
    if (ovr)
    {
      // With an override block, the array sits at the last override pair's offset, as a 4-byte
      // count followed by 16-byte entries. Without override pairs, nothing is sent.
      ShdSpan<uint32_t[2]> list = e->dynVariant ? shdump_slice<uint32_t[2]>(e->dynVariant->overrides)
                                                : ShdSpan<uint32_t[2]>{nullptr, 0};
      if (!list.count)
        return;
      uint32_t ofs = list[list.count - 1][1], n;
      if (ofs > ovr->size || ovr->size - ofs < 4)
        illegal(pos);
      memcpy(&n, ovr->data + ofs, 4);
      if ((ovr->size - ofs - 4) / 16 < n)
        illegal(pos);
      data = (const float *)(ovr->data + ofs + 4);
      count = int(n);
    }
    else if (e->constArray)
    {
      data = e->constArray->data;
      count = e->constArray->count;
    }
    int n = std::min(count, limit);
    if (n <= 0 || !data)
      return;
    // the override block places the array at the dump's byte offset: the driver gets aligned floats
    static std::vector<float> aligned;
    if (uintptr_t(data) % alignof(float))
    {
      aligned.resize(size_t(n) * 4);
      memcpy(aligned.data(), data, size_t(n) * 16);
      data = aligned.data();
    }
    // The array goes to the shadow only when it fits below register 32; the 1ull shift keeps n ==
    // 32 valid.
    if (a + n <= 32)
    {
      memcpy(stcode_shadows.vs[a], data, n * 16);
      stcode_shadows.vsDirty |= uint32_t((1ull << n) - 1) << a;
    }
    else
      stcode_driver.setVsConst(a, data, n);
  }

  void callFunction(int pos, uint32_t w)
  {
    int id = stcode_d(w), res = stcode_s1(w), argc = stcode_s2(w);
    // At least four zeroed arguments. Each argument takes the first component from the register
    // named in the words after the instruction.
    func_args.assign(std::max(argc, 4), ShaderFuncArg{{0, 0, 0, 0}, 0});
    for (int k = 0; k < argc; k++)
      func_args[k].v[0] = R[code[pos + 1 + k]];
    float out[4] = {0, 0, 0, 0};
    evaluate_shader_function(id, func_args.data(), out);
    // Only the function's declared result count of floats is written to the result register.
    memcpy(&R[res], out, get_shader_function_result_count(id) * 4);
  }

  void texturesOnlyStep(uint32_t w)
  {
    switch (stcode_op(w))
    {
      case SHCOD_GET_TEX:
        // Only the lightmap texture is resolved; every other texture register gets handle 0.
        setBits(stcode_a(w), stcode_b(w) == e->lightmapOfs ? localTexture(stcode_b(w)) : 0);
        break;
      case SHCOD_GET_GTEX: setBits(stcode_a(w), 0); break;
      case SHCOD_TEXTURE: stcode_driver.setTex(bits(stcode_b(w)), stcode_a(w)); break;
      case SHCOD_SAMPLE_CONSTS: sampleConsts(stcode_a(w), stcode_b(w)); break;
      default: break;
    }
  }

  // What a copy-only run leaves out: driver states and constants outside the instance range.
  bool skippedInCopy(int op, int a, int h) const
  {
    switch (op)
    {
      // The constant opcodes are kept only when their destination register lies in the instance
      // range.
      case SHCOD_VPR_CONST: return !inInstanceRange(a);
      case SHCOD_GLOBTM: return !inInstanceRange(h);
      case SHCOD_FSH_CONST:
      case SHCOD_VPR_ARRAY:
      case SHCOD_TEXTURE:
      case SHCOD_FOGDENS:
      case SHCOD_COLORWRITE:
      case SHCOD_FOGCOLOR:
      case SHCOD_FOGMODE:
      case SHCOD_CULL:
      case SHCOD_ZBIAS:
      case SHCOD_SLOPEZBIAS:
      case SHCOD_COLOROP:
      case SHCOD_COLORARG1:
      case SHCOD_COLORARG2:
      case SHCOD_ALPHAOP:
      case SHCOD_ALPHAARG1:
      case SHCOD_ALPHAARG2:
      case SHCOD_ZWRITE_IMM:
      case SHCOD_ZWRITE:
      case SHCOD_ZTEST:
      case SHCOD_STENCIL_ON:
      case SHCOD_STENCIL_OFF:
      case SHCOD_ABLEND:
      case SHCOD_NOABLEND:
      case SHCOD_BLEND:
      case SHCOD_NOBLEND:
      case SHCOD_ATEST:
      case SHCOD_ATEST_IMM:
      case SHCOD_ATESTFUNC:
      case SHCOD_TEXTUREFACTOR:
      case SHCOD_TCPROJ: return true;
      default: return false;
    }
  }

  void run(int count);
};

// The instructions through a table of handler labels (computed gotos, no switch's range check).
void Interp::run(int count)
{
  if (texturesOnly)
  {
    // stcode_words gives each instruction's length, so operand words are never dispatched as
    // opcodes.
    for (int pos = 0; pos < count; pos += stcode_words(code, pos))
      texturesOnlyStep(code[pos]);
    return;
  }
  static const void *const handlers[SHCOD_COUNT] = {
    &&L_GET_GVEC, &&L_VPR_CONST, &&L_FSH_CONST, &&L_CLR_REG, &&L_GET_CHANNEL, &&L_GET_GREAL, &&L_MUL_REAL,
    &&L_MAKE_VEC, &&L_GET_VEC, &&L_IMM_REAL, &&L_GET_REAL, &&L_TEXTURE, &&L_LVIEW_X, &&L_LVIEW_Y, &&L_LVIEW_Z,
    &&L_LVIEW_POS, &&L_GET_LVEC, &&L_GET_GTEX, &&L_FOGDENS, &&L_COLORWRITE, &&L_GLOBTM, &&L_DIV_REAL, &&L_FOGCOLOR,
    &&L_FOGMODE, &&L_CULL, &&L_CALL_FUNCTION, &&L_SET_LVEC, &&L_GET_TEX, &&L_ZBIAS, &&L_SLOPEZBIAS, &&L_VPR_ARRAY,
    &&L_WTM_X, &&L_WTM_Y, &&L_WTM_Z, &&L_WTM_POS, &&L_SUB_REAL, &&L_ADD_REAL, &&L_SUB_VEC, &&L_MUL_VEC, &&L_IMM_VEC,
    &&L_COLOROP, &&L_ZWRITE_IMM, &&L_ZTEST, &&L_COLORARG1, &&L_COLORARG2, &&L_ALPHAOP, &&L_ALPHAARG1, &&L_ALPHAARG2,
    &&L_STENCIL_OFF, &&L_NOABLEND, &&L_GET_INT_REAL, &&L_ATEST_IMM, &&L_BLEND, &&L_NOBLEND, &&L_GET_INT, &&L_ATEST,
    &&L_TCPROJ, &&L_ABLEND, &&L_STENCIL_ON, &&L_illegal, &&L_illegal, &&L_illegal, &&L_illegal, &&L_ZWRITE,
    &&L_INVERSE_REAL, &&L_INVERSE_VEC, &&L_ATESTFUNC, &&L_TEXTUREFACTOR, &&L_GET_GINT, &&L_GET_GINT_REAL,
    &&L_illegal, &&L_illegal, &&L_HALF_INV_SIZE, &&L_SAMPLE_CONSTS, &&L_ADD_VEC, &&L_DIV_VEC, &&L_illegal};
  // An instance buffer leaves the per-batch states ("if (inst) goto next" below) to the batch's first
  // element; a copy-only run leaves it every state and every constant outside the range.
  const bool copy_only = inst && inst->copyOnly;
  int pos = 0, words = 0, op, a, b, d, s1, s2, h;
  uint32_t w;
  goto dispatch;
next:
  pos += words;
dispatch:
  if (pos >= count)
    return;
  w = code[pos];
  op = stcode_op(w), a = stcode_a(w), b = stcode_b(w), d = stcode_d(w), s1 = stcode_s1(w), s2 = stcode_s2(w),
  h = stcode_h(w);
  // Instruction lengths: IMM_VEC takes 5 words (opcode plus four floats), CALL_FUNCTION takes 1
  // plus its argument count, and MAKE_VEC, IMM_REAL and STENCIL_ON take 2.
  words = op == SHCOD_IMM_VEC ? 5 : op == SHCOD_CALL_FUNCTION ? 1 + s2
        : op == SHCOD_MAKE_VEC || op == SHCOD_IMM_REAL || op == SHCOD_STENCIL_ON ? 2
                                                                                 : 1;
  // The copy-only skip is checked before the opcode range check.
  if (__builtin_expect(copy_only, 0) && skippedInCopy(op, a, h))
    goto next;
  if (__builtin_expect(op >= SHCOD_COUNT, 0))
    goto L_illegal;
  goto *handlers[op];
    L_GET_GVEC: memcpy(&R[a], global(b, 16, pos), 16); goto next;
    L_GET_GREAL:
    L_GET_GINT: memcpy(&R[a], global(b, 4, pos), 4); goto next;
    // With an override, the value is copied as stored; from the dump, it is an integer converted
    // to float.
    L_GET_GINT_REAL:
      if (ovr)
        memcpy(&R[a], global(b, 4, pos), 4);
      else
      {
        int32_t v;
        memcpy(&v, global(b, 4, pos), 4);
        R[a] = float(v);
      }
      goto next;
    // In the dump's value block the handle sits 4 bytes in, while in an override block it sits at
    // the value's offset.
    L_GET_GTEX: memcpy(&R[a], global(b, 4, pos) + (ovr ? 0 : 4), 4); goto next;
    L_VPR_CONST: vsConst(a, &R[b], 1, 32); goto next;
    L_FSH_CONST:
      if (inst)
        goto next;
      if (elem && a < 32)
      {
        memcpy(stcode_shadows.ps[a], &R[b], 16);
        stcode_shadows.psDirty |= 1u << a;
      }
      else
        stcode_driver.setPsConst(a, &R[b], 1);
      goto next;
    L_CLR_REG: R[h] = 0.0f; goto next;
    // Channel index is the base register s1 plus the channel offset s2.
    L_GET_CHANNEL: R[d] = R[s1 + s2]; goto next;
    L_MUL_REAL: R[d] = R[s1] * R[s2]; goto next;
    L_MAKE_VEC:
    {
      // The second word holds the last two source registers in its low and high 16 bits.
      uint32_t next = code[pos + 1];
      set4(d, R[s1], R[s2], R[next & 0xFFFF], R[next >> 16]);
      goto next;
    }
    L_GET_VEC:
    L_GET_LVEC: memcpy(&R[a], e->locals + b, 16); goto next;
    L_IMM_REAL: setBits(h, code[pos + 1]); goto next;
    L_GET_REAL:
    L_GET_INT: memcpy(&R[a], e->locals + b, 4); goto next;
    L_GET_INT_REAL:
    {
      int32_t v;
      memcpy(&v, e->locals + b, 4);
      R[a] = float(v);
      goto next;
    }
    L_TEXTURE:
      if (!inst)
        stcode_driver.setTex(bits(b), a);
      goto next;
    L_LVIEW_X:
    L_LVIEW_Y:
    L_LVIEW_Z:
    // The four LVIEW opcodes are consecutive and pick rows 0 to 3, so their enum order must stay.
    L_LVIEW_POS: memcpy(&R[h], lview()[op - SHCOD_LVIEW_X], 16); goto next;
    L_FOGDENS:
      if (!inst)
        stcode_driver.fogDensity(R[h] >= 0.0f ? R[h] : shader_scene_fog.density);
      goto next;
    L_COLORWRITE:
      // Block code writes the operand as the mask itself.
      if (!inst)
        stcode_driver.colorWriteMask(elem ? (h ? shader_color_write_mask : 0) : uint32_t(h));
      goto next;
    L_GLOBTM:
    {
      TMatrix4 m;
      combined(m);
      // Transposed, so each of the four registers holds one column; limit 29 keeps all four rows
      // below 32.
      float t[4][4];
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
          t[i][j] = m.m[j][i];
      vsConst(h, t[0], 4, 29);
      goto next;
    }
    L_DIV_REAL:
      if (R[s2] == 0.0f)
        OST_FATAL("divide by zero [real] while exec shader code. stopped at operand #%d", pos);
      R[d] = R[s1] / R[s2];
      goto next;
    L_FOGCOLOR:
      // Any value other than 0xFFFF replicates its low byte into all four bytes, e.g. 0x80 gives
      // 0x80808080.
      if (!inst)
        stcode_driver.fogColor(h == 0xFFFF ? shader_scene_fog.color : (h & 0xFF) * 0x01010101u);
      goto next;
    L_FOGMODE:
      if (!inst)
        stcode_driver.fogType(h == 0xFFFF ? shader_scene_fog.mode : h);
      goto next;
    L_CULL:
      if (!inst)
        stcode_driver.cull(h);
      goto next;
    L_CALL_FUNCTION: callFunction(pos, w); goto next;
    L_SET_LVEC: memcpy(e->locals + b, &R[a], 16); goto next;
    L_GET_TEX: setBits(a, localTexture(b)); goto next;
    L_ZBIAS:
      if (!inst)
        stcode_driver.depthBias(R[h] * -0.001f);
      goto next;
    L_SLOPEZBIAS:
      if (!inst)
        stcode_driver.slopeDepthBias(-R[h]);
      goto next;
    L_VPR_ARRAY: constArray(pos, a, b); goto next;
    L_WTM_X:
    L_WTM_Y:
    L_WTM_Z:
    L_WTM_POS: memcpy(&R[h], wtm()[op - SHCOD_WTM_X], 16); goto next;
    L_SUB_REAL: R[d] = R[s1] - R[s2]; goto next;
    L_ADD_REAL: R[d] = R[s1] + R[s2]; goto next;
    L_SUB_VEC: set4(d, R[s1] - R[s2], R[s1 + 1] - R[s2 + 1], R[s1 + 2] - R[s2 + 2], R[s1 + 3] - R[s2 + 3]); goto next;
    L_MUL_VEC: set4(d, R[s1] * R[s2], R[s1 + 1] * R[s2 + 1], R[s1 + 2] * R[s2 + 2], R[s1 + 3] * R[s2 + 3]); goto next;
    L_ADD_VEC: set4(d, R[s1] + R[s2], R[s1 + 1] + R[s2 + 1], R[s1 + 2] + R[s2 + 2], R[s1 + 3] + R[s2 + 3]); goto next;
    L_DIV_VEC:
      for (int k = 0; k < 4; k++)
        if (R[s2 + k] == 0.0f)
          OST_FATAL("divide by zero [color4[%d]] while exec shader code. stopped at operand #%d", k, pos);
      set4(d, R[s1] / R[s2], R[s1 + 1] / R[s2 + 1], R[s1 + 2] / R[s2 + 2], R[s1 + 3] / R[s2 + 3]);
      goto next;
    L_IMM_VEC: memcpy(&R[h], &code[pos + 1], 16); goto next;
    L_COLOROP: stcode_driver.stageState(a, 1, b); goto next;
    L_COLORARG1: stcode_driver.stageState(a, 2, b); goto next;
    L_COLORARG2: stcode_driver.stageState(a, 3, b); goto next;
    L_ALPHAOP: stcode_driver.stageState(a, 4, b); goto next;
    L_ALPHAARG1: stcode_driver.stageState(a, 5, b); goto next;
    L_ALPHAARG2: stcode_driver.stageState(a, 6, b); goto next;
    L_ZWRITE_IMM: stcode_driver.depthWrite(h != 0); goto next;
    L_ZTEST: stcode_driver.depthTest(h != 0); goto next;
    L_STENCIL_OFF: stcode_driver.disableStencil(); goto next;
    L_NOABLEND:
      if (stcode_driver.separateAlphaSupported())
        stcode_driver.separateAlphaBlend(false, 0, 0);
      goto next;
    // Function 7 with the operand as reference; an operand of 0 disables the test.
    L_ATEST_IMM: stcode_driver.alphaTest(h != 0, 7, h); goto next;
    L_BLEND: stcode_driver.alphaBlend(true, a, b); goto next;
    L_NOBLEND: stcode_driver.alphaBlend(false, 0, 0); goto next;
    L_ATEST:
    {
      uint32_t v = bits(h);
      stcode_driver.alphaTest(v != 0, 7, int(v));
      goto next;
    }
    L_TCPROJ: stcode_driver.texTransform(a, b != 0); goto next;
    L_ABLEND:
      if (stcode_driver.separateAlphaSupported())
        stcode_driver.separateAlphaBlend(true, a, b);
      goto next;
    L_STENCIL_ON:
      stcode_driver.enableStencil(d, s1);
      // The second word carries two stencil ops in its low and high halves.
      stcode_driver.stencilOps(s2, int(code[pos + 1] & 0xFFFF), int(code[pos + 1] >> 16));
      goto next;
    L_ZWRITE: stcode_driver.depthWrite(bits(h) != 0); goto next;
    L_INVERSE_REAL: R[h] = -R[h]; goto next;
    L_INVERSE_VEC: set4(h, -R[h], -R[h + 1], -R[h + 2], -R[h + 3]); goto next;
    L_ATESTFUNC:
      // 0xFFFF leaves the alpha function as it is.
      if (h != 0xFFFF)
        stcode_driver.alphaFunc(h);
      goto next;
    L_TEXTUREFACTOR: stcode_driver.textureFactor(uint32_t(h)); goto next;
    L_HALF_INV_SIZE:
    {
      int tw = 0, th = 0;
      // Only 2D textures are handled. Example: width 64 gives 0.5/64 = 0.0078125.
      if (texInfo(b, tw, th) == 1)
        set4(a, 0.5f / float(std::max(tw, 1)), 0.5f / float(std::max(th, 1)), 0, 0);
      goto next;
    }
    L_SAMPLE_CONSTS: sampleConsts(a, b); goto next;
// Reached for holes in the handler table and for opcodes at or past SHCOD_COUNT.
L_illegal:
  illegal(pos); // the check lets nothing else through
}
} // namespace

// The returned pointer changes when the dump's register count grows.
float *stcode_block_regs() { return block_regs.get(); }
float *stcode_element_regs() { return element_regs.get(); }

void exec_stcode(const uint32_t *code, int count)
{
  if (!code || count <= 0)
    return;
  stcode_require_checked(code, count, STCODE_BLOCK, -1);
  Interp in{block_regs.get(), code, false, false, nullptr, nullptr, nullptr};
  // Cleared so that this run reads fresh world and world-view matrices.
  block_lview_valid = block_wtm_valid = false;
  in.run(count);
}

static void run_element(StcodeElement &elem, const uint32_t *code, int count, const StcodeOverride *ovr,
  StcodeInstanceBuffer *inst, bool textures_only)
{
  if (!code || count <= 0)
    return;
  stcode_require_checked(code, count, STCODE_ELEMENT, elem.localSize);
  Interp in{element_regs.get(), code, true, textures_only, &elem, ovr, inst};
  in.run(count);
  // flush_shadow clears the vertex mask. Pending pixel constants are dropped when pixel shaders
  // are unsupported.
  if (stcode_shadows.vsDirty)
    flush_shadow(stcode_shadows.vsDirty, stcode_shadows.vs, stcode_driver.setVsConst);
  if (stcode_shadows.psDirty && stcode_driver.pixelShadersSupported())
    flush_shadow(stcode_shadows.psDirty, stcode_shadows.ps, stcode_driver.setPsConst);
  stcode_shadows.psDirty = 0;
}

void exec_element_stcode(StcodeElement &elem, uint32_t *code, int count, const StcodeOverride *ovr,
  StcodeInstanceBuffer *inst)
{
  run_element(elem, code, count, ovr, inst, false);
}

void exec_element_stcode_textures(StcodeElement &elem, const uint32_t *code, int count)
{
  run_element(elem, code, count, nullptr, nullptr, true);
}

void stcode_forget_cached_rows()
{
  // The next element run recomputes both row caches from the driver or the instance matrix.
  elem_lview.valid.store(false, std::memory_order_relaxed);
  elem_wtm.valid.store(false, std::memory_order_relaxed);
}

void stcode_set_instance_tm(const TMatrix *tm)
{
  // A null matrix resets to the identity and ends the batch, so the next instanced run reads view
  // and projection again.
  if (tm)
    instance_tm = *tm;
  else
  {
    instance_tm.identity();
    instance_combined.batchChecked = false;
  }
  stcode_forget_cached_rows();
}
