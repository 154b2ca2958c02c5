// 5000 element draws (500 elements at 10 placements) through the render-element cache, against
// the same draws with the cache off. The ratios (limit 0.5) come from frames of the two alternated
// round by round (medians): with the draws stubbed, where the cache's own cost shows, and with
// llvmpipe's draws.
#include "../common/driverBringUp.h"
#include "../common/textShaderDump.h"
#include "../common/alternated.h"
#include "../../prog/engine2/shaders/shElementInternal.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderMesh.h>
#include <shaders/ost_shaderVars.h>
#include <3d/ost_drv3d.h>
#include <stdio.h>
#include <vector>

namespace
{
// Per-instance world x view x projection at c4..c7, the instance's copy at c4 + 4i.
const char *const SOURCE = R"(regs 16
vs inst_vs
  vs_2_0
  def c2, 1020, 0, 0, 0
  dcl_position v0
  dcl_texcoord15 v1
  mul r0.x, v1.x, c2.x
  mova a0.x, r0.x
  dp4 oPos.x, v0, c4[a0.x]
  dp4 oPos.y, v0, c5[a0.x]
  dp4 oPos.z, v0, c6[a0.x]
  dp4 oPos.w, v0, c7[a0.x]
  mov oD0, c0
end
ps tint_ps
  ps_2_0
  dcl v0
  mov oC0, v0
end
stcode tint_static
  CULL H=1
  ZTEST H=0
end
stcode inst_dyn
  GET_VEC A=0 B=0
  VPR_CONST A=0 B=0
  GLOBTM H=4
end
class inst
  classvar int instancing_const_begin 4
  classvar int instancing_const_end 8
  dyn only
    pass vs=inst_vs ps=tint_ps dyn=inst_dyn st=tint_static
  variant localsize 16
    dyns only
    localinit 0 59
    channel float4 pos 0
endclass
)";

// Each frame draws all 50 x 10 = 500 elements at every one of the 10 placements, which is the 5000
// per frame that draw_frames reports as items.
const int MATERIALS = 50, ELEMS_PER_MATERIAL = 10, PLACEMENTS = 10;

std::vector<uint8_t> dump;
std::vector<ShaderMaterial *> materials;
std::vector<ShaderMesh::RElem> elems;
// The buffers start null so that teardown's checks skip destroying them when setup stopped before
// createFromMemory.
ShaderVdata vdata{nullptr, nullptr, -1, -1};
TMatrix placements[PLACEMENTS];
// Set only as the last step of setup. draw_frames skips with an error and main skips the
// alternated report while it is false, but teardown runs either way.
bool ready = false;

void setup()
{
  if (!benchdriver::bring_up_driver("OstrelRenderCacheBench", "render cache bench"))
  {
    fprintf(stderr, "no driver: %s\n", drv_last_error_raw());
    return;
  }
  ShdDesc d;
  // A failed load leaves ready false with the driver already up; teardown still shuts it down.
  if (!load_text_shader_dump(SOURCE, d, dump))
    return;
  // The ids are looked up after the dump is loaded, because these names are the classvars of
  // SOURCE's inst class.
  shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
  shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
  init_instancing(16);

  // Ten quads of a pixel or two, one after the other in one buffer.
  std::vector<float> verts;
  std::vector<uint16_t> indices;
  for (int q = 0; q < ELEMS_PER_MATERIAL; q++)
  {
    // Quad q starts at x = -1 + 0.05q and is 0.03 wide and tall. For example, q = 9 spans x -0.55
    // to -0.52 and y 0.87 to 0.9 in clip space, since view and projection are identity.
    float x = -1 + q * 0.05f, y = 0.9f;
    const float corners[4][2] = {{x, y}, {x + 0.03f, y}, {x, y - 0.03f}, {x + 0.03f, y - 0.03f}};
    for (auto &c : corners)
      verts.insert(verts.end(), {c[0], c[1], 0.5f, 1});
    // The two triangles (b, b+1, b+2) and (b+1, b+3, b+2) cover the quad. For q = 9, b = 36, and
    // the largest index of 39 fits easily in 16 bits.
    uint16_t b = uint16_t(q * 4);
    indices.insert(indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2)});
  }
  ShaderChannelTriple pos = {0x30000, 0, 0};
  // There are four floats per vertex, so the 160 floats give 40 vertices of 16 bytes each. The 60
  // indices take 120 bytes.
  ShaderVdata::createFromMemory(vdata, int(verts.size() / 4), 16, int(indices.size() * 2), verts.data(), indices.data(),
    &pos, 1);

  for (int m = 0; m < MATERIALS; m++)
  {
    ShaderMaterialDesc desc;
    ShaderMaterialDesc::setString(desc.className, "inst");
    desc.diffuse = Color4(m / float(MATERIALS), 1, 0, 1);
    ShaderMaterial *mat = new_shader_material(&desc);
    // This reference keeps each material alive until the matching delRef in teardown.
    mat->addRef();
    materials.push_back(mat);
    for (int q = 0; q < ELEMS_PER_MATERIAL; q++)
      elems.push_back({mat->makeElement(), mat, &vdata, q, q * 4, 4, q * 6, 2});
  }
  for (int p = 0; p < PLACEMENTS; p++)
  {
    placements[p] = shader_identity_tm;
    placements[p].m[3][0] = (p % 5) * 0.4f;
    // The placements form a 5 x 2 grid. For example, p = 7 is shifted 0.8 along x and -0.9 along
    // y.
    placements[p].m[3][1] = -(p / 5) * 0.9f;
  }
  TMatrix4 id;
  id.identity();
  settm(TM_VIEW, id);
  settm(TM_PROJ, id);
  ready = true;
}

void teardown()
{
  for (ShaderMaterial *m : materials)
    m->delRef();
  if (vdata.vb)
    vdata.vb->destroy();
  if (vdata.ib)
    vdata.ib->destroy();
  term_instancing();
  release_vdecl_cache();
  release_dump_shaders();
  release_shader_dump();
  shutdown_driver();
}

// With real draws (a frame each) the software rasteriser's work per instance dominates; without
// them what is left is the engine's share: sorting, states, constants, bindings and the calls.
void one_frame(bool cached, bool realDraws)
{
  // This switch is the whole difference between the two sides. draw_frames and main set it back to
  // true when they finish.
  set_instancing_enabled(cached);
  if (realDraws)
  {
    beginscene();
    clearview(1, Z3DCOLOR(0xFF000000), 1.0f);
  }
  // Every frame begins from this reset, so alternated frames of the two modes start alike.
  reset_material_pass_state();
  for (const TMatrix &tm : placements)
  {
    set_shader_world_tm(tm);
    ShaderMesh::renderElems(elems.data(), int(elems.size()));
  }
  // The world matrix and fixed states are restored so that the next frame or benchmark starts from
  // defaults.
  set_shader_world_tm(shader_identity_tm);
  restore_fixed_pipeline_states();
  if (realDraws)
  {
    endscene();
    present_frame(true);
  }
}

void stub_draws(bool stub)
{
  // Only drawind is replaced, by a stub that reports success, so all the work before the draw call
  // still runs. The else branch copies the whole default table back.
  if (stub)
    shader_render_driver.drawind = [](int, int, int, int, int) { return true; };
  else
    shader_render_driver = shader_render_driver_default;
}

void draw_frames(benchmark::State &state, bool cached)
{
  if (!ready)
    return state.SkipWithError("no driver");
  // The benchmark's Arg selects the draw mode: 0 stubs the draws and 1 uses the driver's real
  // ones.
  bool realDraws = state.range(0) != 0;
  stub_draws(!realDraws);
  for (auto _ : state)
    one_frame(cached, realDraws);
  // For example, 20 iterations give 20 x 500 x 10 = 100,000 items.
  state.SetItemsProcessed(state.iterations() * int64_t(elems.size()) * PLACEMENTS);
  set_instancing_enabled(true);
  stub_draws(false);
}

void BM_CacheOn(benchmark::State &state) { draw_frames(state, true); }
void BM_CacheOff(benchmark::State &state) { draw_frames(state, false); }
BENCHMARK(BM_CacheOn)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheOff)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::RunSpecifiedBenchmarks();
  if (ready)
  {
    printf("\nalternated frames (5 runs of 31 rounds; processor time of this thread, wall time with llvmpipe's "
           "draws):\n");
    for (bool realDraws : {false, true})
    {
      // Each pass installs or removes the stub before its alternated frames. The cached frame is
      // passed first, then the uncached one, and the last argument follows the mode.
      stub_draws(!realDraws);
      report_alternated(realDraws ? "5000 elements through the cache / cache off (llvmpipe draws)"
                                  : "5000 elements through the cache / cache off (draws stubbed)",
        5, 31, 0.5, [=] { one_frame(true, realDraws); }, [=] { one_frame(false, realDraws); }, realDraws);
    }
    stub_draws(false);
    set_instancing_enabled(true);
  }
  // teardown also runs when setup failed; the null checks on vdata cover that case.
  teardown();
  benchmark::Shutdown();
  return 0;
}
