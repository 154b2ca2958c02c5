/*
 * Provides the stcode test harness: a driver table whose entries write each call as text into one
 * shared static log, a fixture dump in assembler text, and helpers that assemble shader code and
 * run it. install resets the recorded matrices and capability values, then fills stcode_driver
 * with lambdas that append to log. take hands the log over and leaves it empty. StcodeTest::SetUp
 * installs the driver, loads the fixture, patches the texture global and resets element and scene
 * state, so each test starts from the same state; TearDown puts back the default driver and clears
 * both hooks.
 */
#include "stcodeTestUtil.h"
#include <3d/ost_drv3d.h>
#include <stdio.h>
#include <string.h>

std::vector<std::string> RecordingStcodeDriver::log;
TMatrix RecordingStcodeDriver::worldView, RecordingStcodeDriver::world;
TMatrix4 RecordingStcodeDriver::view, RecordingStcodeDriver::proj, RecordingStcodeDriver::combined;
bool RecordingStcodeDriver::separateAlpha, RecordingStcodeDriver::pixelShaders;
int RecordingStcodeDriver::vsConsts;

std::string fmt_floats(const float *v, int n)
{
  std::string s = "[";
  for (int i = 0; i < n; i++)
  {
    char b[32];
    // Only values after the first get a leading space, so {1, 2, 3, 4} with n 4 gives "[1 2 3 4]".
    snprintf(b, sizeof(b), i ? " %g" : "%g", v[i]);
    s += b;
  }
  return s + "]";
}

template <class... A>
static bool rec(const char *f, A... a)
{
  char b[128];
  // snprintf cuts any message longer than 127 characters; returning true lets each driver lambda
  // return rec's result as its success value.
  snprintf(b, sizeof(b), f, a...);
  RecordingStcodeDriver::log.push_back(b);
  return true;
}

void RecordingStcodeDriver::install()
{
  log.clear();
  worldView.identity();
  world.identity();
  view.identity();
  proj.identity();
  combined.identity();
  separateAlpha = pixelShaders = true;
  vsConsts = 256;
  StcodeDriverCalls &d = stcode_driver;
  d.setVsConst = [](int r, const float *v, int n) {
    // n counts registers of four floats, so n 2 formats 8 values; the comma operator logs the line
    // first and then yields true.
    return log.push_back("vs " + std::to_string(r) + " " + fmt_floats(v, n * 4)), true;
  };
  d.setPsConst = [](int r, const float *v, int n) {
    return log.push_back("ps " + std::to_string(r) + " " + fmt_floats(v, n * 4)), true;
  };
  d.setTex = [](uint32_t h, int stage) { return rec("tex %d %u", stage, h); };
  // Handle 0 returns 0, 100 sets 64 x 32 and returns 1, 200 returns 2 without writing w or ht, and
  // any other handle returns -1.
  d.texInfo = [](uint32_t h, int &w, int &ht) {
    switch (h)
    {
      case 0: return 0;
      case 100: return w = 64, ht = 32, 1;
      case 200: return 2;
      default: return -1;
    }
  };
  d.fogDensity = [](float v) { return rec("fogdens %g", v); };
  d.fogColor = [](uint32_t c) { return rec("fogcolor %08X", c); };
  d.fogType = [](int t) { return rec("fogtype %d", t); };
  d.colorWriteMask = [](uint32_t m) { return rec("colorwrite %u", m); };
  d.cull = [](int c) { return rec("cull %d", c); };
  d.depthBias = [](float b) { return rec("depthbias %g", b); };
  d.slopeDepthBias = [](float b) { return rec("slopebias %g", b); };
  d.stageState = [](int s, int st, int v) { return rec("stage %d %d %d", s, st, v); };
  d.texTransform = [](int s, bool p) { return rec("textransform %d %d", s, int(p)); };
  d.depthWrite = [](bool on) { return rec("zwrite %d", int(on)); };
  d.depthTest = [](bool on) { return rec("ztest %d", int(on)); };
  d.disableStencil = []() { return rec("stencil off"); };
  d.enableStencil = [](int f, int r) { return rec("stencil on %d %d", f, r); };
  d.stencilOps = [](int f, int z, int p) { return rec("stencilops %d %d %d", f, z, p); };
  d.alphaBlend = [](bool on, int s, int dst) { return on ? rec("blend on %d %d", s, dst) : rec("blend off"); };
  d.separateAlphaBlend = [](bool on, int s, int dst) {
    return on ? rec("sepblend on %d %d", s, dst) : rec("sepblend off");
  };
  d.alphaTest = [](bool on, int f, int r) { return on ? rec("atest on %d %d", f, r) : rec("atest off"); };
  d.alphaFunc = [](int f) { return rec("atestfunc %d", f); };
  d.textureFactor = [](uint32_t c) { return rec("texfactor %X", c); };
  d.separateAlphaSupported = []() { return separateAlpha; };
  d.pixelShadersSupported = []() { return pixelShaders; };
  d.vsConstCount = []() { return vsConsts; };
  d.worldViewTm = [](TMatrix &m) { m = worldView; };
  d.combinedTm = [](TMatrix4 &m) { m = combined; };
  d.getTm = [](int which, TMatrix4 &m) {
    if (which == TM_VIEW)
      m = view;
    else if (which == TM_PROJ)
      m = proj;
    else
    {
      // For any other selector the 4 x 3 world matrix fills the first three columns of an identity
      // 4 x 4, so the last column stays 0, 0, 0, 1.
      m.identity();
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++)
          m.m[i][j] = world.m[i][j];
    }
  };
  d.lastError = []() { return "test driver error"; };
}

std::vector<std::string> RecordingStcodeDriver::take()
{
  std::vector<std::string> l;
  // Swapping moves the entries out without copying them and leaves the shared log empty for the
  // next calls.
  l.swap(log);
  return l;
}

const char *const STCODE_FIXTURE = R"(regs 64
global color4 gvec 1 2 3 4
global real greal 0.5
global int gint 7
global texture gtex 5
stcode frame_code
  IMM_REAL H=0 2.5
end
stcode scene_a_code
  CULL H=3
end
block !frame mask 0x000F bits 0x0001 code frame_code
block frame_b mask 0x000F bits 0x0002
block !scene mask 0x00F0 bits 0x0010
block scene_a mask 0x00F0 bits 0x0020 code scene_a_code
block !obj mask 0x0F00 bits 0x0100
block obj_a mask 0x0F00 bits 0x0200
)";

static bool build_text(const std::string &text, ShdDesc &d, std::string &err)
{
  ShaderDumpSource src;
  return src.addText("t.shd", text, err) && src.build("ps20", d, err);
}

std::vector<uint32_t> assemble_stcode(const std::string &body)
{
  ShdDesc d;
  std::string err;
  // The test body becomes a stcode named test_code after the fixture's own stcode sections, so it
  // is the last slice in d.code, which the return reads with back().
  std::string text = std::string(STCODE_FIXTURE) + "stcode test_code\n" + body + "\nend\n";
  EXPECT_TRUE(build_text(text, d, err)) << err;
  return d.code.empty() ? std::vector<uint32_t>() : d.code.back();
}

bool load_dump_text(const std::string &text, std::string *err)
{
  ShdDesc d;
  std::string e;
  if (!build_text(text, d, e))
  {
    if (err)
      *err = e;
    return false;
  }
  // The built description is written to dump bytes and parsed again, so the global dump state is
  // loaded by the same parser a real dump goes through.
  std::vector<uint8_t> bytes = write_shader_dump(d, '5');
  return parse_shader_dump(bytes.data(), int(bytes.size()), false);
}

void StcodeTest::SetUp()
{
  RecordingStcodeDriver::install();
  ASSERT_TRUE(load_dump_text(STCODE_FIXTURE));
  // The texture global holds texture 5 with handle 100.
  const ShaderGlobalVar &g = shdump_section<ShaderGlobalVar>(SHD_GLOBALS)[3];
  uint32_t tex[2] = {5, 100};
  // Eight bytes at the global's value offset: texture id 5, then handle 100.
  memcpy(shader_dump.data + g.valueOfs, tex, 8);
  memset(locals, 0, sizeof(locals));
  elem = StcodeElement();
  elem.locals = locals;
  elem.localSize = sizeof(locals);
  elem.className = "test_class";
  shader_scene_fog = {0x00FF8040u, 3, 0.125f};
  shader_color_write_mask = 15;
  stcode_shadows.vsDirty = stcode_shadows.psDirty = 0;
  stcode_set_instance_tm(nullptr);
  // Clearing after setup drops whatever the calls above logged, so tests see only their own calls.
  RecordingStcodeDriver::log.clear();
}

void StcodeTest::TearDown()
{
  release_shader_dump();
  // install overwrote the global table, so the default driver must come back before the next test.
  stcode_driver = stcode_driver_default;
  shader_lightmap_texture_hook = nullptr;
  shader_instancing_flush_hook = nullptr;
}

void StcodeTest::runBlock(const std::string &body)
{
  // The code is kept in a member so its words stay alive after exec_stcode returns.
  code = assemble_stcode(body);
  exec_stcode(code.data(), int(code.size()));
}

void StcodeTest::runElement(const std::string &body, const StcodeOverride *ovr, StcodeInstanceBuffer *inst)
{
  code = assemble_stcode(body);
  exec_element_stcode(elem, code.data(), int(code.size()), ovr, inst);
}

float StcodeTest::reg(int i, bool element) const { return (element ? stcode_element_regs() : stcode_block_regs())[i]; }

uint32_t StcodeTest::regBits(int i, bool element) const
{
  float f = reg(i, element);
  uint32_t u;
  // memcpy copies the float's bits into an integer, so 1.0f gives 0x3F800000.
  memcpy(&u, &f, 4);
  return u;
}
