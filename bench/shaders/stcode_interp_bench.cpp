// Element code of about 30 words per pass through the interpreter, against a plain loop making the
// same driver calls with the same values, in one run; the ratio (limit 1.5) comes from the two
// alternated round by round (medians).
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../common/textShaderDump.h"
#include "../common/alternated.h"
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderDump.h>
#include <shDumpAsm.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <stdio.h>
#include <string.h>

namespace
{
// A small text shader dump is loaded; its stcode block reads globals, builds constants, sets a
// texture and render state, and reads world and view positions. Running that block through
// exec_element_stcode is timed against plain_calls, which makes the matching driver calls by hand.
// setup creates a 64×64 windowed driver, a 16×16 texture whose handle goes into the element's
// local bytes, and a world matrix with an offset. If any step fails, ready stays false and both
// benchmarks skip. After the Google benchmarks, main alternates batches of 1000 runs of each side,
// then shuts the driver down.
const char *const SOURCE = R"(regs 64
global color4 light 0.5 0.25 1 0
global real fog 0.75
stcode pass_code
  GET_GVEC A=4 B=@light
  VPR_CONST A=10 B=4
  GET_GREAL A=8 B=@fog
  IMM_REAL H=9 2
  MUL_REAL D=10 S1=8 S2=9
  MAKE_VEC D=12 S1=10 S2=8 9:9
  VPR_CONST A=11 B=12
  GLOBTM H=0
  IMM_VEC H=16 1 0.5 0.25 1
  FSH_CONST A=0 B=16
  FSH_CONST A=1 B=4
  GET_TEX A=20 B=0
  TEXTURE A=0 B=20
  CULL H=1
  ZWRITE_IMM H=1
  ZTEST H=1
  ATEST_IMM H=0
  NOBLEND
  WTM_POS H=24
  VPR_CONST A=12 B=24
  LVIEW_POS H=28
  VPR_CONST A=13 B=28
end
)";

DataBlock *settings = nullptr;
std::vector<uint32_t> code;
// Word 0 of these bytes is 1 and word 1 is the texture handle, which plain_calls reads back from
// offset 4.
uint8_t locals[16];
StcodeElement elem;
BaseTexture *tex = nullptr;
bool ready = false;

void setup()
{
  settings = new DataBlock;
  const char *text = "video{ resolution:t=\"64x64\"; } directx{ novsync:b=yes; }";
  settings->loadFromText(text, (int)strlen(text));
  // The getter returns this pointer, so settings must stay alive for as long as the driver can
  // read it.
  settings_block_getter = []() { return (const DataBlock *)settings; };
  windowed = true;
  drv_adapter_select_sleep_msec = 0;
  HWND hwnd = nullptr;
  // On failure, ready stays false, so both benchmarks report "no driver" and main skips the
  // alternated rounds.
  if (!init_driver() ||
      !init_driver_window(nullptr, "OstrelStcodeBench", SW_SHOW, &hwnd, nullptr, "stcode bench", nullptr, nullptr))
  {
    fprintf(stderr, "no driver: %s\n", drv_last_error_raw());
    return;
  }
  ShdDesc d;
  std::vector<uint8_t> bytes;
  if (!load_text_shader_dump(SOURCE, d, bytes))
    return;
  code = d.code[0];
  tex = create_tex(nullptr, 16, 16, 0, 1, "bench");
  uint32_t slot[2] = {1, get_texture_handle(tex)};
  memcpy(locals, slot, 8);
  elem.locals = locals;
  elem.localSize = sizeof(locals);
  // The translation is (1, 2, 3), which plain_calls reads back into vs10[2] as (1, 2, 3, 1).
  TMatrix world = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}}};
  settm(TM_WORLD, world);
  ready = true;
}

void teardown()
{
  if (tex)
    tex->destroy();
  release_shader_dump();
  shutdown_driver();
}

// Code slices of the loaded dump are checked once; this copy is checked on every run, so run the
// dump's own slice.
void element_code()
{
  ShdSpan<uint32_t> slice = get_stcode_slice(0);
  // Rows cached by the previous run are dropped, so each run starts from the same state.
  stcode_forget_cached_rows();
  exec_element_stcode(elem, slice.data, int(slice.count));
}

// This is declared ahead because the benchmark below is defined before the body.
void plain_calls();

void BM_ElementCode(benchmark::State &state)
{
  if (!ready)
    return state.SkipWithError("no driver");
  for (auto _ : state)
    element_code();
}
BENCHMARK(BM_ElementCode);

void BM_PlainDriverCalls(benchmark::State &state)
{
  if (!ready)
    return state.SkipWithError("no driver");
  for (auto _ : state)
    plain_calls();
}
BENCHMARK(BM_PlainDriverCalls);

void plain_calls()
{
  const float light[4] = {0.5f, 0.25f, 1, 0}, fog = 0.75f;
  {
    float vs0[4][4], vs10[4][4], ps0[2][4];
    TMatrix4 m;
    get_combined_tm(m);
    // The combined matrix is transposed into 4 constant rows.
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++)
        vs0[i][j] = m.m[j][i];
    memcpy(vs10[0], light, 16);
    float f2 = fog * 2;
    // With fog = 0.75, this row is (1.5, 0.75, 2, 2).
    vs10[1][0] = f2, vs10[1][1] = fog, vs10[1][2] = 2, vs10[1][3] = 2;
    TMatrix w;
    gettm(TM_WORLD, &w);
    vs10[2][0] = w.m[3][0], vs10[2][1] = w.m[3][1], vs10[2][2] = w.m[3][2], vs10[2][3] = 1;
    // The view position in object space: -(translation x inverse of the 3 x 3 part).
    TMatrix wv;
    get_world_view_tm(wv);
    const float(*a)[3] = wv.m;
    // inv is the adjugate of the 3×3 part, and dividing by det turns it into the inverse. With an
    // identity rotation and translation (1, 2, 3), inv is the identity, det is 1 and the row
    // becomes (−1, −2, −3, 1).
    float inv[3][3] = {{a[1][1] * a[2][2] - a[1][2] * a[2][1], a[0][2] * a[2][1] - a[0][1] * a[2][2],
                         a[0][1] * a[1][2] - a[0][2] * a[1][1]},
      {a[1][2] * a[2][0] - a[1][0] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0], a[0][2] * a[1][0] - a[0][0] * a[1][2]},
      {a[1][0] * a[2][1] - a[1][1] * a[2][0], a[0][1] * a[2][0] - a[0][0] * a[2][1], a[0][0] * a[1][1] - a[0][1] * a[1][0]}};
    // This is the determinant, expanded along the first row of a against the adjugate's first
    // column.
    float det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];
    for (int j = 0; j < 3; j++)
      vs10[3][j] = -(a[3][0] * inv[0][j] + a[3][1] * inv[1][j] + a[3][2] * inv[2][j]) / det;
    vs10[3][3] = 1;
    ps0[0][0] = 1, ps0[0][1] = 0.5f, ps0[0][2] = 0.25f, ps0[0][3] = 1;
    memcpy(ps0[1], light, 16);
    uint32_t h;
    memcpy(&h, locals + 4, 4);
    settex(get_texture_by_handle(h), 0);
    set_cull_mode(1);
    set_depth_write(true);
    set_depth_test(true);
    disable_alpha_test();
    disable_alpha_blend();
    // This sets vertex constant rows 0–3 and 10–13 and pixel constant rows 0–1.
    set_vs_const(0, vs0[0], 4);
    set_vs_const(10, vs10[0], 4);
    set_ps_const(0, ps0[0], 2);
    benchmark::DoNotOptimize(vs10);
  }
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::RunSpecifiedBenchmarks();
  // The result of report_alternated is not used, so the exit code is 0 either way.
  if (ready)
  {
    printf("\nalternated rounds of 1000 runs (5 runs of 41 rounds, processor time):\n");
    report_alternated("element code / plain driver calls (30 words)", 5, 41, 1.5,
      [] {
        for (int i = 0; i < 1000; i++)
          element_code();
      },
      [] {
        for (int i = 0; i < 1000; i++)
          plain_calls();
      });
  }
  // teardown also runs after a failed setup, and it checks the texture for null before destroying
  // it.
  teardown();
  benchmark::Shutdown();
  return 0;
}
