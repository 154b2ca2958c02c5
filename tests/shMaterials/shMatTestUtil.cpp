/*
 * Provides the shared fixture and dump for the material tests. CountingRender replaces the driver
 * and link hook tables with lambdas that count or record each call, and material_desc builds the
 * two-class description the tests load. ShaderMaterialTest installs the hooks, loads dumps and
 * restores the default tables afterwards. install zeroes every counter so each test starts clean.
 * State-block ids come from nextBlock and rise by one per recording.
 */
#include "shMatTestUtil.h"
#include <3d/ost_texFactory.h>

int CountingRender::vsSet, CountingRender::psSet, CountingRender::draws, CountingRender::drawinds,
  CountingRender::blocksBegun, CountingRender::blocksApplied, CountingRender::blocksDeleted, CountingRender::nextBlock,
  CountingRender::cullCalls;
std::vector<std::pair<int, int>> CountingRender::vsConstRuns;
std::vector<int> CountingRender::acquired, CountingRender::released;

void CountingRender::install()
{
  vsSet = psSet = draws = drawinds = blocksBegun = blocksApplied = blocksDeleted = cullCalls = 0;
  // Starting at 10 makes the first two recorded blocks 10 and 11, as elementTest expects.
  nextBlock = 10;
  vsConstRuns.clear();
  acquired.clear();
  released.clear();
  shader_render_driver.setVertexShader = [](int) { return vsSet++, true; };
  shader_render_driver.setPixelShader = [](int) { return psSet++, true; };
  shader_render_driver.draw = [](int, int, int) { return draws++, true; };
  shader_render_driver.drawind = [](int, int, int, int, int) { return drawinds++, true; };
  shader_render_driver.beginStateBlock = []() { return blocksBegun++, true; };
  shader_render_driver.endStateBlock = []() { return nextBlock++; };
  shader_render_driver.applyStateBlock = [](int) { return blocksApplied++, true; };
  shader_render_driver.deleteStateBlock = [](int) { blocksDeleted++; };
  // Records each constant upload as a (first register, count) pair, without the values.
  stcode_driver.setVsConst = [](int reg, const float *, int n) { return vsConstRuns.push_back({reg, n}), true; };
  stcode_driver.cull = [](int) { return cullCalls++, true; };
  stcode_driver.vsConstCount = []() { return 256; };
  shader_driver.createVertexShader = [](const uint32_t *) { return 100; };
  shader_driver.createPixelShader = [](const uint32_t *) { return 200; };
  shader_driver.deleteVertexShader = [](int) {};
  shader_driver.deletePixelShader = [](int) {};
  shader_driver.deleteVdecl = [](int) {};
  shader_driver.lastError = []() { return "test driver error"; };
  // Driver textures are 1000 + id, so texture 5 becomes 1005.
  shader_links.acquireTexture = [](int id) { return acquired.push_back(id), uint32_t(1000 + id); };
  shader_links.releaseTexture = [](int id) { released.push_back(id); };
}

void CountingRender::uninstall()
{
  shader_render_driver = shader_render_driver_default;
  stcode_driver = stcode_driver_default;
  shader_driver = shader_driver_default;
  shader_links = shader_links_default;
}

// Packs an opcode in the low byte, a from bit 8 and b from bit 20. For example, word(op, 40, 6)
// carries offset 40 and register 6.
static uint32_t word(int op, int a, int b) { return uint32_t(op) | uint32_t(a) << 8 | uint32_t(b) << 20; }
// Packs an opcode with a second field from bit 16.
static uint32_t hword(int op, int h) { return uint32_t(op) | uint32_t(h) << 16; }

ShdDesc material_desc()
{
  ShdDesc d;
  // Code 0 runs the cull op. Code 1 writes vertex constants at registers 0, 1 and 5, so 0 and 1
  // form one run.
  d.code = {{hword(SHCOD_CULL, 2)},
    {word(SHCOD_VPR_CONST, 0, 4), word(SHCOD_VPR_CONST, 1, 8), word(SHCOD_VPR_CONST, 5, 4)}};
  d.vs = {{0xFFFE0101u, 0x0000FFFFu}};
  d.ps = {{0xFFFF0101u, 0x0000FFFFu}};
  d.regCount = 32;
  d.globals = {{"fog_density", 1, {0.25f}}, {"sun_color", 2, {1, 0.5f, 0.25f, 1}}};
  // 0-2 material conditions, 3 the gloss variable, 4 the fog global, 5 the detail texture
  d.intervals = {{0, "", 0, {}}, {1, "", 0, {}}, {2, "", 0, {}}, {0, "gloss", 1, {1.0f}},
    {0, "fog_density", 2, {0.5f}}, {0, "detail_tex", 1, {0.5f}}};

  ShdDesc::Class m;
  m.name = "mat";
  m.classValue = 12;
  // The second field is the type as the tests use it: 0 integer, 1 real, 2 colour and 3 texture.
  // The trailing true on hidden keeps the script from setting it.
  m.vars = {{"diffuse_tex", 3, {}, -1}, {"gloss", 1, {0.5f}}, {"layers", 0, {}, 2}, {"tint", 2, {1, 1, 1, 1}},
    {"num_material_passes", 0, {}, 1}, {"hidden", 1, {7}, 0, true}, {"detail_tex", 3, {}, -1}};
  // Pairs of a variable index and a texture slot: variable 0 takes slot 1 and variable 6 takes
  // slot 2.
  m.texAssign = {0, uint32_t(SHCOD_TEXTURE) | 1u << 8, 6, uint32_t(SHCOD_TEXTURE) | 2u << 8};
  ShdDesc::DynVariant dv;
  dv.passes = {{0, 0, CODE_DYN, CODE_STATIC}, {0, 0, CODE_DYN, CODE_STATIC}};
  // fetch: the fog global, the gloss local and the tint local
  dv.code = {word(SHCOD_GET_GREAL, 0, 5), word(SHCOD_GET_REAL, 40, 6), word(SHCOD_GET_VEC, 48, 7)};
  ShdDesc::DynVariant single;
  single.passes = {{0, 0, CODE_DYN, CODE_STATIC}};
  single.code = {word(SHCOD_GET_GREAL, 0, 5)};
  m.pool = {dv, single};
  ShdDesc::Code c;
  c.dynMapMode = 1;
  c.dynMap = {0, 0xFFFE};
  // A key's low half is the interval index (4 is fog) and its high half is the field width. The
  // same form appears in staticKey and in elementTest's keys.
  c.dynKey = {4 | 1u << 16};
  c.dynFirst = 0;
  c.dynCount = 1;
  // gloss at 40, layers at 44, tint at 48, detail_tex at 8; slot 0 at 0, diffuse colour at 24
  c.matVars = {1 | 40u << 16, 2 | 44u << 16, 3 | 48u << 16, 6 | 8u << 16, 5 | 64u << 16};
  // Offset and opcode pairs: slot 0's texture goes to offset 0 and the diffuse colour to offset
  // 24.
  c.localInit = {0, SHCOD_TEXTURE, 24, SHCOD_DIFFUSE};
  c.localSize = 80;
  c.lightmapOfs = 68;
  c.channels = {{0, 0, 0x20000, 0, 0, 0}, {4, 0, 0x10000, 3, 1, 0}};
  // The second code has no dynamic key, always uses pool variant 1 (the single-pass one) and
  // carries flag 1.
  ShdDesc::Code plain = c;
  plain.dynMap = {};
  plain.dynKey = {};
  plain.dynFirst = 1;
  plain.dynCount = 1;
  plain.flags = 1;
  // static key: lighting mode; lightmap gives variant 1, vertex lightmap none
  m.staticKey = {2 | 1u << 16};
  m.staticMapMode = 1;
  m.staticMap = {0, 1, 0xFFFE};
  m.codes = {c, plain};

  ShdDesc::Class p;
  p.name = "plain";
  p.pool = {single};
  // The plain class has one code with 16 bytes of locals that hold only slot 0's texture, and it
  // uses its single-pass variant.
  ShdDesc::Code pc;
  pc.dynFirst = 0;
  pc.dynCount = 1;
  pc.localSize = 16;
  pc.localInit = {0, SHCOD_TEXTURE};
  p.codes = {pc};
  d.classes = {m, p};
  return d;
}

void ShaderMaterialTest::SetUp()
{
  CountingRender::install();
  // Every test starts with state blocks off and without missing-texture substitution. TearDown
  // turns substitution back on.
  set_shader_use_stateblocks(false);
  file_texture_factory.useMissingTex = false;
}

void ShaderMaterialTest::TearDown()
{
  // This runs first, while the dump is still loaded, so any reference a test leaked shows up here.
  EXPECT_TRUE(is_material_registry_empty());
  set_shader_use_stateblocks(false);
  release_dump_shaders();
  release_shader_dump();
  CountingRender::uninstall();
  file_texture_factory.useMissingTex = true;
}

void ShaderMaterialTest::load(const ShdDesc &d)
{
  std::vector<uint8_t> bytes = write_shader_dump(d);
  // The dump is parsed from a vector that dies on return, and the tests still work afterwards, so
  // the parsed dump does not need these bytes to stay alive.
  ASSERT_TRUE(parse_shader_dump(bytes.data(), int(bytes.size()), false));
}
