// Shader code: a dump whose block, pass and fetch code is the input's words goes through the
// load check, then every interpreter runs it (block, element with and without an override block
// and an instance buffer, texture refresh, fetch collection and comparison).
// Input: u8 register count, u8 local size, u8 roles (1 block, 2 element pass, 4 fetch),
// u8 instance range first, u8 range length, then the code words.
#include "fuzzCommon.h"
#include "../prog/engine2/shaders/shStcodeInternal.h"
#include <shaders/ost_shaderCode.h>
#include <shDumpWrite.h>
#include <string.h>
#include <vector>

// The driver stubs add their arguments here so the calls are not optimised away; it is unsigned,
// so the sums wrap.
static volatile unsigned sink;

static void install_driver()
{
  StcodeDriverCalls &d = stcode_driver;
  d.setVsConst = [](int r, const float *v, int n) { return sink = sink + r + n + unsigned(v[0] != 0), true; };
  d.setPsConst = d.setVsConst;
  d.setTex = [](uint32_t h, int s) { return sink = sink + h + s, true; };
  // Cycles by h % 4 through the returns 0, 1 (with the size filled in), 2 and -1. For h = 37: 37 %
  // 4 = 1, so w = 37 and ht = 37 % 32 = 5.
  d.texInfo = [](uint32_t h, int &w, int &ht) {
    switch (h % 4)
    {
      case 0: return 0;
      case 1: return w = int(h % 64), ht = int(h % 32), 1;
      case 2: return 2;
      default: return -1;
    }
  };
  d.fogDensity = [](float) { return true; };
  d.fogColor = [](uint32_t c) { return sink = sink + c, true; };
  d.fogType = [](int t) { return sink = sink + t, true; };
  d.colorWriteMask = [](uint32_t m) { return sink = sink + m, true; };
  d.cull = [](int c) { return sink = sink + c, true; };
  d.depthBias = [](float) { return true; };
  d.slopeDepthBias = [](float) { return true; };
  d.stageState = [](int s, int st, int v) { return sink = sink + s + st + v, true; };
  d.texTransform = [](int s, bool p) { return sink = sink + s + p, true; };
  d.depthWrite = [](bool on) { return sink = sink + on, true; };
  d.depthTest = d.depthWrite;
  d.disableStencil = []() { return true; };
  d.enableStencil = [](int f, int r) { return sink = sink + f + r, true; };
  d.stencilOps = [](int f, int z, int p) { return sink = sink + f + z + p, true; };
  d.alphaBlend = [](bool on, int s, int dst) { return sink = sink + on + s + dst, true; };
  d.separateAlphaBlend = d.alphaBlend;
  d.alphaTest = [](bool on, int f, int r) { return sink = sink + on + f + r, true; };
  d.alphaFunc = [](int f) { return sink = sink + f, true; };
  d.textureFactor = [](uint32_t c) { return sink = sink + c, true; };
  d.separateAlphaSupported = []() { return true; };
  d.pixelShadersSupported = []() { return true; };
  d.vsConstCount = []() { return 96; };
  // Every transform the interpreters ask for is the identity.
  d.worldViewTm = [](TMatrix &m) { m.identity(); };
  d.combinedTm = [](TMatrix4 &m) { m.identity(); };
  d.getTm = [](int, TMatrix4 &m) { m.identity(); };
  d.lastError = []() { return "fuzz driver"; };
  // Lightmap index i maps to handle i * 4 + 1, so index 2 gives 9.
  shader_lightmap_texture_hook = [](int i) { return uint32_t(i) * 4 + 1; };
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  install_driver();
  return 0;
}

namespace
{
struct Input
{
  int regs, localSize, roles, first, count;
  std::vector<uint32_t> code;
};
} // namespace

// Builds a dump around code 0, which holds the input's words. The block "!frame" runs that code
// only with role bit 1. The single dynamic variant of class "c" gets a pass only with bit 2 and
// gets the words as fetch code only with bit 4. Four globals of differing types are always
// present.
static std::vector<uint8_t> make_dump(const Input &in)
{
  ShdDesc d;
  d.regCount = in.regs;
  d.code = {in.code};
  d.globals = {{"gvec", 2, {1, 2, 3, 4}}, {"greal", 1, {0.5f}}, {"gint", 0, {}, 7}, {"gtex", 3, {}, 5}};
  ShdDesc::Block frame;
  frame.name = "!frame";
  frame.layerMask = 1;
  frame.bits = 1;
  frame.codeIndex = in.roles & 1 ? 0 : -1;
  d.blocks = {frame};
  ShdDesc::Class cls;
  cls.name = "c";
  ShdDesc::DynVariant dv;
  if (in.roles & 2)
    dv.passes = {{-1, -1, 0, 0}};
  if (in.roles & 4)
    dv.code = in.code;
  dv.overrides = {1, 0, 3, 4, 0, 8};
  cls.pool = {dv};
  ShdDesc::Code c;
  c.dynCount = 1;
  c.localSize = in.localSize;
  cls.codes = {c};
  d.classes = {cls};
  return write_shader_dump(d, '5');
}

// Each role runs only when its bit is set. A dump that fails to parse, or one without class c,
// ends the run early; the caller still frees the buffers and the dump.
static void run(const Input &in, StcodeElement &elem, ShaderDataBuffer &full, ShaderDataBuffer &shared)
{
  std::vector<uint8_t> bytes = make_dump(in);
  if (!parse_shader_dump(bytes.data(), int(bytes.size()), false))
    return;
  ShdSpan<uint32_t> code = get_stcode_slice(0);
  const ShaderClass *cls = find_shader_class("c");
  if (!cls)
    return;
  // The element's variant points into the parsed dump, so it is usable only until the caller
  // releases the dump.
  elem.dynVariant = &shdump_slice<ShaderDynVariant>(cls->dynPool)[0];
  if (in.roles & 1)
    set_shader_block(0, 0);
  if (in.roles & 4)
  {
    ShdSpan<uint32_t> fetch = shdump_slice<uint32_t>(elem.dynVariant->code);
    // Fetch code fills full and shared over instances first up to first + count. The element is
    // then compared with itself over that same buffer.
    exec_dynvarcode(elem, fetch.data, int(fetch.count), full, &shared, in.first, in.first + in.count);
    sink = sink + compare_dynvarcode(fetch.data, int(fetch.count), elem, full.data, full.size, elem, full.data, full.size);
  }
  if (in.roles & 2)
  {
    exec_element_stcode(elem, code.data, int(code.count));
    exec_element_stcode_textures(elem, code.data, int(code.count));
    // The override is passed only when full holds data, as left by the fetch code.
    StcodeOverride ovr = {full.data, full.size};
    StcodeInstanceBuffer inst;
    memset(&inst, 0, sizeof(inst));
    inst.first = uint16_t(in.first);
    // Both ends are stored as uint16_t. first is at most 255 and count at most 63, so end is at
    // most 318 and fits.
    inst.end = uint16_t(in.first + in.count);
    inst.base = -in.first;
    elem.flags = 0;
    exec_element_stcode(elem, code.data, int(code.count), full.size ? &ovr : nullptr, &inst);
    sink = sink + unsigned(inst.regs[0][0] != 0);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096)
    return 0;
  install_driver();
  FuzzBytes b{data, size};
  Input in;
  // The header bytes are reduced to ranges: 0..79 registers, 0..95 local bytes, three role bits
  // and up to 63 instances.
  in.regs = b.u8() % 80;
  in.localSize = b.u8() % 96;
  in.roles = b.u8() & 7;
  in.first = b.u8();
  in.count = b.u8() % 64;
  while (!b.empty())
    in.code.push_back(b.u32());
  // The buffer is one byte larger than localSize, so a zero local size still gets a non-empty
  // buffer; it is filled with 0x41.
  std::vector<uint8_t> locals(size_t(in.localSize) + 1, 0x41);
  float arr_regs[8][4] = {};
  ShaderConstArray arr = {arr_regs[0], 8};
  StcodeElement elem;
  elem.locals = locals.data();
  elem.localSize = in.localSize;
  // The lightmap offset is 0 only when at least 8 local bytes exist, and -1 otherwise.
  elem.lightmapOfs = in.localSize >= 8 ? 0 : -1;
  elem.constArray = &arr;
  elem.className = "c";
  ShaderDataBuffer full, shared;
  fuzz_guard([&] { run(in, elem, full, shared); });
  // These run after the guard, so the buffers and the dump are released even when run returns
  // early.
  shader_data_buffer_free(full);
  shader_data_buffer_free(shared);
  release_shader_dump();
  return 0;
}
