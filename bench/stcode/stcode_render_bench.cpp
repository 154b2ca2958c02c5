// 10 000 element draws, each pass running 30 words of shader code, against a plain loop doing the
// same arithmetic on the same values and making the same driver calls; once through the render
// driver on the Direct3D 9 stand-in, once through driver tables that do nothing (the interpreter's
// own cost). The ratios come from the two loops alternated round by round (medians).
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../../prog/engine2/shaders/shElementInternal.h"
#include "../../prog/engine2/shaders/shStcodeInternal.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include "../common/driverBringUp.h"
#include "../common/alternated.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <ioSys/ost_dataBlock.h>
#include <shDumpAsm.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>

namespace
{
// Builds a shader dump from the inline source, makes one material and its element, then times the
// element's render against plain_draws, a hand-written loop making the same driver calls on the
// same values. begin picks either the real driver or do-nothing driver tables and then builds the
// Scene; use_null_driver has to come first, because make creates the shaders through
// shader_driver. end presents, tears the Scene down, restores the default tables and shuts the
// real driver down. Each variant runs once as benchmark rows, then once as alternated rounds that
// print the ratio.
const int DRAWS = 10000;

// 30 words: local and global reads, arithmetic, three vertex runs (0-2, 4-8 with the matrix)
// and two pixel constants.
const char SOURCE[] = R"(
regs 64
global color4 sun_color 1 0.5 0.25 1
global real fog_density 0.25
vs bench_vs
  vs_2_0
  dcl_position v0
  dcl_color v1
  mov oPos, v0
  mov oD0, v1
end
ps bench_ps
  ps_2_0
  dcl v0
  mov oC0, v0
end
stcode bench_static
  CULL H=1
end
stcode bench_dyn
  GET_VEC A=0 B=0
  GET_GVEC A=4 B=@sun_color
  MUL_VEC D=8 S1=0 S2=4
  IMM_VEC H=12 1 2 3 4
  ADD_VEC D=16 S1=8 S2=12
  VPR_CONST A=0 B=16
  VPR_CONST A=1 B=0
  GET_REAL A=20 B=16
  IMM_REAL H=21 0.5
  MUL_REAL D=22 S1=20 S2=21
  MAKE_VEC D=24 S1=20 S2=21 22:23
  VPR_CONST A=2 B=24
  GET_GREAL A=28 B=@fog_density
  GLOBTM H=4
  VPR_CONST A=8 B=24
  SUB_VEC D=32 S1=16 S2=4
  FSH_CONST A=0 B=32
  FSH_CONST A=1 B=8
end
class bench
  dyn only
    pass vs=bench_vs ps=bench_ps dyn=bench_dyn st=bench_static
  variant localsize 32
    dyns only
    localinit 0 59
    channel float4 pos 0
    channel color vcol 0
endclass
)";

// The layout matches the class channels: a float4 position, then a packed colour. The stride given
// to setvsrc is sizeof(Vertex), 20 bytes.
struct Vertex
{
  float x, y, z, w;
  DWORD colour;
};
const Vertex TRIANGLE[3] = {{-1.0f, 1.0f, 0.5f, 1, 0xFFFF0000}, {-0.85f, 1.0f, 0.5f, 1, 0xFF00FF00},
  {-1.0f, 0.85f, 0.5f, 1, 0xFF0000FF}};

bool bring_up_driver() { return benchdriver::bring_up_driver("OstrelStcodeBench", "stcode bench"); }

// The dump, one material and its element, a vertex buffer and declaration in place.
struct Scene
{
  std::vector<uint8_t> dump;
  ShaderMaterial *mat = nullptr;
  ShaderElement *elem = nullptr;
  VertexBufferObj *vb = nullptr;
  int vs = -1, ps = -1;
  int sunGlobal = -1, fogGlobal = -1;

  // Compiles the source for the ps20 profile, writes and parses the dump, and only then makes the
  // material. On failure it returns false with err set. With the null driver it stops before the
  // vertex buffer and declaration.
  bool make(bool real_driver, std::string &err)
  {
    ShaderDumpSource src;
    ShdDesc d;
    if (!src.addText("bench.shd", SOURCE, err) || !src.build("ps20", d, err))
      return false;
    dump = write_shader_dump(d);
    if (!parse_shader_dump(dump.data(), int(dump.size()), false))
      return err = "dump does not parse", false;
    ShaderMaterialDesc desc;
    ShaderMaterialDesc::setString(desc.className, "bench");
    desc.diffuse = Color4(0.5f, 0.5f, 1, 1);
    mat = new_shader_material(&desc);
    mat->addRef();
    elem = mat->makeElement();
    // Handles of the element's first pass, stored so that plain_draws binds the same two shaders.
    const ShaderPassState *pass = shader_pass_state_of(elem->curPassStates[0]);
    vs = get_vertex_shader_handle(pass->vs);
    ps = get_pixel_shader_handle(pass->ps);
    // Indices into the SHD_GLOBALS section; plain_draws reads sun_color and fog_density through
    // them.
    sunGlobal = find_global_shader_var(find_shader_var_id("sun_color"));
    fogGlobal = find_global_shader_var(find_shader_var_id("fog_density"));
    if (!real_driver)
      return true;
    vb = create_vb(0, sizeof(TRIANGLE), 0);
    void *p = nullptr;
    vb->lock(0, 0, &p, 0);
    memcpy(p, TRIANGLE, sizeof(TRIANGLE));
    vb->unlock();
    std::vector<ShaderChannelTriple> ch;
    for (const ShaderChannelDesc &c : elem->getChannels())
      ch.push_back({c.t, c.vbu, c.vbui});
    setvdecl(get_vdecl_handle(get_vdecl_for_channels(int(ch.size()), ch.data())));
    setvsrc(0, vb, 0, sizeof(Vertex));
    return true;
  }
  // The release calls run even when make failed part way; only mat and vb are checked for null.
  ~Scene()
  {
    if (mat)
      mat->delRef();
    if (vb)
      vb->destroy();
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
  }
};

// Every entry succeeds without doing anything. Both shader creators return handle 1. combinedTm
// gives the identity, so GLOBTM writes an identity matrix.
void use_null_driver()
{
  shader_driver.createVertexShader = [](const uint32_t *) { return 1; };
  shader_driver.createPixelShader = [](const uint32_t *) { return 1; };
  shader_driver.deleteVertexShader = [](int) {};
  shader_driver.deletePixelShader = [](int) {};
  shader_driver.deleteVdecl = [](int) {};
  shader_render_driver.setVertexShader = [](int) { return true; };
  shader_render_driver.setPixelShader = [](int) { return true; };
  shader_render_driver.draw = [](int, int, int) { return true; };
  shader_render_driver.drawind = [](int, int, int, int, int) { return true; };
  stcode_driver.setVsConst = [](int, const float *, int) { return true; };
  stcode_driver.setPsConst = [](int, const float *, int) { return true; };
  stcode_driver.cull = [](int) { return true; };
  stcode_driver.pixelShadersSupported = []() { return true; };
  stcode_driver.combinedTm = [](TMatrix4 &m) { m.identity(); };
}

// Copies the default tables back over whatever use_null_driver installed.
void restore_drivers()
{
  shader_render_driver = shader_render_driver_default;
  stcode_driver = stcode_driver_default;
  shader_driver = shader_driver_default;
}

// Empty when the scene is up.
template <bool REAL>
std::string begin(Scene &scene)
{
  // A failed bring-up returns the driver's own last error text.
  std::string err;
  if (REAL && !bring_up_driver())
    return drv_last_error_raw();
  if (!REAL)
    use_null_driver();
  if (!scene.make(REAL, err))
    return err;
  if (REAL)
    beginscene();
  return "";
}

template <bool REAL>
void end(Scene &scene)
{
  if (REAL)
  {
    endscene();
    present_frame(true);
  }
  // Destroying the Scene here releases the material and dump before the drivers are restored and
  // shut down. The fresh Scene built in its place then has null mat and vb when the caller's scope
  // ends.
  scene.~Scene();
  new (&scene) Scene;
  restore_drivers();
  if (REAL)
    shutdown_driver();
}

void element_draws(Scene &scene)
{
  for (int i = 0; i < DRAWS; i++)
    scene.elem->render(0, 3, -1, 1, 4);
}

// One element draw written out: shaders, the static code's cull mode, the dynamic code's
// arithmetic on the same locals and globals into the same registers, the three vertex runs
// (0-2, 4-8 with the matrix) and the pixel run, the draw.
void plain_draws(Scene &scene)
{
  // GET_VEC B=0 reads the first four floats of the locals; GET_REAL B=16 reads the float at byte
  // 16, which is diffuse[4].
  const float *diffuse = (const float *)scene.elem->locals();
  const float *sun = shdump_ptr<float>(shdump_section<ShaderGlobalVar>(SHD_GLOBALS)[scene.sunGlobal].valueOfs);
  const float *fog = shdump_ptr<float>(shdump_section<ShaderGlobalVar>(SHD_GLOBALS)[scene.fogGlobal].valueOfs);
  for (int i = 0; i < DRAWS; i++)
  {
    shader_render_driver.setVertexShader(scene.vs);
    shader_render_driver.setPixelShader(scene.ps);
    stcode_driver.cull(1);
    // Row 3 of vs is never written or sent; the constant runs cover rows 0-2 and 4-8.
    float vs[9][4], ps[2][4], mul[4], sum[4], lreal;
    static const float imm[4] = {1, 2, 3, 4};
    for (int k = 0; k < 4; k++)
    {
      // Mirrors MUL_VEC, ADD_VEC and SUB_VEC. For example, a local of (0.5,0.5,1,1) times a sun of
      // (1,0.5,0.25,1) gives (0.5,0.25,0.25,1). Adding (1,2,3,4) gives (1.5,2.25,3.25,5), and
      // subtracting sun gives (0.5,1.75,3,4).
      mul[k] = diffuse[k] * sun[k];
      sum[k] = mul[k] + imm[k];
      vs[0][k] = sum[k];
      vs[1][k] = diffuse[k];
      ps[0][k] = sum[k] - sun[k];
      ps[1][k] = mul[k];
    }
    // memcpy copies the float at byte 16 of the locals, the same one GET_REAL B=16 reads.
    memcpy(&lreal, diffuse + 4, 4);
    // MAKE_VEC packs lreal, 0.5, their product and 0. VPR_CONST A=2 and A=8 both send that vector,
    // so rows 2 and 8 hold it.
    vs[2][0] = vs[8][0] = lreal, vs[2][1] = vs[8][1] = 0.5f, vs[2][2] = vs[8][2] = lreal * 0.5f;
    vs[2][3] = vs[8][3] = 0.0f;
    // GET_GREAL reads fog_density but nothing sends it. DoNotOptimize keeps the read so both loops
    // do the same work.
    benchmark::DoNotOptimize(*fog);
    TMatrix4 m;
    stcode_driver.combinedTm(m);
    // GLOBTM H=4 fills rows 4-7 with the transpose of the combined matrix.
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++)
        vs[4 + r][c] = m.m[c][r];
    stcode_driver.setVsConst(0, vs[0], 3);
    stcode_driver.setVsConst(4, vs[4], 5);
    stcode_driver.setPsConst(0, ps[0], 2);
    shader_render_driver.draw(4, 0, 1);
  }
}

template <bool REAL>
void run_draws(benchmark::State &state, void (*draws)(Scene &))
{
  Scene scene;
  // If the scene fails to come up, the row is skipped, but end still runs to undo whatever begin
  // changed.
  std::string err = begin<REAL>(scene);
  if (!err.empty())
    state.SkipWithError(err.c_str());
  else
    for (auto _ : state)
      draws(scene);
  end<REAL>(scene);
}

template <bool REAL>
void BM_ElementRender(benchmark::State &state) { run_draws<REAL>(state, element_draws); }
template <bool REAL>
void BM_PlainDriverCalls(benchmark::State &state) { run_draws<REAL>(state, plain_draws); }

BENCHMARK_TEMPLATE(BM_ElementRender, true)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainDriverCalls, true)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ElementRender, false)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainDriverCalls, false)->Unit(benchmark::kMillisecond);

// Alternates element_draws and plain_draws in 5 runs of 21 rounds, reporting the median ratio
// against limit.
template <bool REAL>
void alternated(const char *what, double limit)
{
  Scene scene;
  std::string err = begin<REAL>(scene);
  if (!err.empty())
    printf("%s: %s\n", what, err.c_str());
  else
    report_alternated(what, 5, 21, limit, [&] { element_draws(scene); }, [&] { plain_draws(scene); });
  end<REAL>(scene);
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("\nalternated rounds of %d draws (5 runs of 21 rounds, processor time):\n", DRAWS);
  alternated<true>("element render / plain calls and arithmetic, render driver", 1.5);
  // the interpreter's own cost against inline arithmetic: a figure, not a target
  alternated<false>("element render / plain calls and arithmetic, null driver", 0);
  benchmark::Shutdown();
  return 0;
}
