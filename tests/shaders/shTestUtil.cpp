/*
 * Implements the shared fixture for the shader tests: a counting driver installed into
 * shader_driver, setup and teardown that reset the driver and the shader_links hooks, a helper
 * that writes and parses a dump, and the sample description most tests load. CountingShaderDriver
 * keeps all its state in static members, so install must run before each test to zero the counters
 * and clear the failure switches.
 */
#include "shTestUtil.h"

int CountingShaderDriver::vsCreated, CountingShaderDriver::psCreated, CountingShaderDriver::vsDeleted,
  CountingShaderDriver::psDeleted, CountingShaderDriver::vdeclDeleted,
  CountingShaderDriver::vdeclCreated, CountingShaderDriver::setindCalls, CountingShaderDriver::setvdeclCalls,
  CountingShaderDriver::setvsrcCalls, CountingShaderDriver::lastVdecl, CountingShaderDriver::lastStride;
bool CountingShaderDriver::failCreate, CountingShaderDriver::failSet;
uint32_t CountingShaderDriver::psModels;
std::vector<std::vector<uint32_t>> CountingShaderDriver::vdecls;

void CountingShaderDriver::install()
{
  vsCreated = psCreated = vsDeleted = psDeleted = vdeclDeleted = vdeclCreated = setindCalls = setvdeclCalls = setvsrcCalls = 0;
  lastVdecl = lastStride = -1;
  failCreate = failSet = false;
  psModels = 0x0F;
  vdecls.clear();
  // Vertex shaders get handles from 100 upward, pixel shaders from 200 and vdecls from 300, so a
  // handle shows its kind; failCreate makes every create answer -1.
  shader_driver.createVertexShader = [](const uint32_t *) { return failCreate ? -1 : 100 + vsCreated++; };
  shader_driver.createPixelShader = [](const uint32_t *) { return failCreate ? -1 : 200 + psCreated++; };
  shader_driver.deleteVertexShader = [](int) { vsDeleted++; };
  shader_driver.deletePixelShader = [](int) { psDeleted++; };
  shader_driver.deleteVdecl = [](int) { vdeclDeleted++; };
  shader_driver.createVdecl = [](const uint32_t *t) {
    if (failCreate)
      return -1;
    std::vector<uint32_t> v;
    // Copies tokens up to and including the 0xFFFFFFFF end token.
    do
      v.push_back(*t);
    while (*t++ != 0xFFFFFFFFu);
    vdecls.push_back(v);
    return 300 + vdeclCreated++;
  };
  // Each setter counts the call, records its argument where one is kept, and answers false only
  // while failSet is on.
  shader_driver.setind = [](IndexBufferObj *) { return setindCalls++, !failSet; };
  shader_driver.setvdecl = [](int vd) { return setvdeclCalls++, lastVdecl = vd, !failSet; };
  shader_driver.setvsrc = [](int, VertexBufferObj *, int stride) { return setvsrcCalls++, lastStride = stride, !failSet; };
  shader_driver.psModels = []() { return psModels; };
  shader_driver.lastError = []() { return "test driver error"; };
}

void ShaderDumpTest::SetUp()
{
  CountingShaderDriver::install();
  shader_links = shader_links_default;
}

void ShaderDumpTest::TearDown()
{
  // The vdecl cache and the dump are released before the default driver returns, so their
  // deletions still reach the counting driver.
  release_vdecl_cache();
  release_shader_dump();
  shader_driver = shader_driver_default;
  shader_links = shader_links_default;
}

bool ShaderDumpTest::load(const ShdDesc &d, char version)
{
  std::vector<uint8_t> bytes = write_shader_dump(d, version);
  return parse_shader_dump(bytes.data(), int(bytes.size()), false);
}

std::vector<uint32_t> tiny_vs() { return {0xFFFE0101u, 0x0000FFFFu}; }
std::vector<uint32_t> tiny_ps() { return {0xFFFF0101u, 0x0000FFFFu}; }

ShdDesc sample_desc()
{
  ShdDesc d;
  d.code = {{1, 2, 3}, {4}};
  d.vs = {tiny_vs(), tiny_vs()};
  d.ps = {tiny_ps()};
  // The order of globals gives their global indices, which the tests rely on: light_dir 0,
  // fog_density 1, world_fog 4. scene_tex starts at texture id -1.
  d.globals = {{"light_dir", 2, {0.5f, 0.25f, 1, 0}}, {"fog_density", 1, {0.75f}}, {"material_pass_no", 0, {}, 3},
    {"scene_tex", 3, {}, -1}, {"world_fog", 2, {1, 1, 1, 1}}};
  d.varNames = {"diffuse_tex"};
  d.intervals = {{0, "fog_density", 2, {0.5f, 1.0f}}};
  d.regCount = 24;
  ShdDesc::Class simple;
  simple.name = "simple";
  simple.classValue = 7;
  simple.vars = {{"specular", 2, {1, 2, 3, 4}}};
  ShdDesc::DynVariant dv;
  dv.passes = {{0, 0, 0, 1}};
  dv.code = {0x105, 0x105}; // GET_GREAL of fog_density, twice
  dv.overrides = {1, 0};
  simple.pool = {dv, dv};
  ShdDesc::Code c;
  c.dynMapMode = 2;
  c.dynMap = {0, 5, 1, 0};
  // Each value packs two 16-bit halves: the low one in bits 0..15 and the high one shifted up by
  // 16.
  c.dynKey = {0 | 1u << 16};
  c.dynFirst = 0;
  c.dynCount = 2;
  c.matVars = {0 | 16u << 16};
  c.channels = {{0, 0, 0x20000, 0, 0, 0}, {1, 0, 0x40000, 2, 0, 0}};
  c.localInit = {0, 11};
  c.localSize = 32;
  c.lightmapOfs = 16;
  c.flags = 1;
  c.value = -3;
  simple.codes = {c, c};
  // Only the second code lacks a lightmap offset, so the two codes differ.
  simple.codes[1].lightmapOfs = -1;
  simple.staticMapMode = 1;
  simple.staticMap = {1, 0};
  ShdDesc::Class other;
  other.name = "Bump";
  d.classes = {simple, other};
  d.blocks = {{"!frame", 1, 1, 0}, {"!scene", 2, 2, -1}, {"!obj", 4, 4, -1}};
  return d;
}
