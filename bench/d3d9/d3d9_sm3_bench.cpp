// Shader model 3.0 through the Direct3D 9 stand-in, each against the GL work alone in one run:
// translating 1,000 distinct shaders and compiling their GLSL against compiling the same GLSL
// (prints the median time ratio), and small draws with vs_3_0/ps_3_0 against the same GL calls
// issued directly (prints the ratio of the best draw rates).
#include "../common/drawBench.h"
#include "../common/ratioReporter.h"
#include <d3d9/ost_d3d9_profile.h>
#include <shaderAsm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace drawbench;

std::vector<DWORD> assemble(const std::string &text)
{
  std::vector<uint32_t> tokens;
  std::string err;
  if (!assemble_d3d_shader_text(text, tokens, err))
  {
    fprintf(stderr, "%s\n%s\n", err.c_str(), text.c_str());
    abort();
  }
  return std::vector<DWORD>(tokens.begin(), tokens.end());
}

// 1,000 distinct programs, vertex and pixel alternating: constants, loop counts and the number of
// arithmetic instructions vary.
const std::vector<std::vector<DWORD>> &programs()
{
  // Filled on the first call and returned as is afterwards, so both compile benchmarks work on the
  // same 1,000 token streams.
  static std::vector<std::vector<DWORD>> all;
  if (!all.empty())
    return all;
  for (int k = 0; k < 1000; k++)
  {
    char head[256];
    // Each k gets its own constants and a loop count of 1 + k % 7. For k = 9 this gives c0 =
    // (0.009, 0.9955, 0.5, 1) and i0 = (3, 1, 1, 0).
    snprintf(head, sizeof(head), "def c0, %g, %g, 0.5, 1\ndefi i0, %d, 1, 1, 0\n", k * 0.001, 1.0 - k * 0.0005,
      1 + k % 7);
    std::string body = head;
    // Odd k are pixel shaders and even k are vertex shaders, so the set alternates between the two
    // kinds.
    bool pixel = k % 2 == 1;
    if (pixel)
      body = "ps_3_0\n" + body +
             "dcl_texcoord0 v0\ndcl_color0 v1\ndcl vPos.xy\ndcl_2d s0\nmov r0, c0\nloop aL, i0\n"
             "add r0, r0, c[aL]\nbreak_gt r0.x, c0.w\nendloop\nsetp_gt p0.x, v0.x, c0.y\n(p0.x) mul r0, r0, v1\n"
             "dsx r1, v0\ndsy r2, v0\nadd r1, r1, r2\ntexldl r3, v0, s0\nmad r0, r3, r1, r0\n";
    else
      body = "vs_3_0\n" + body +
             "dcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\ndcl_color0 o2\n"
             "m4x4 o0, v0, c10\nmov r0, c0\nrep i0\nmad r0, r0, v1, c1\nendrep\nmov o1, r0\n";
    // Adds k % 5 extra mad instructions (0 to 4, reading c1 to c4), so the instruction count
    // varies as well as the constants.
    for (int n = 0; n < k % 5; n++)
      body += "mad r0, r0, c0, c" + std::to_string(n + 1) + "\n";
    // The last instruction writes the result to a colour output: oC0 for a pixel shader, o2 for a
    // vertex shader.
    body += pixel ? "mov oC0, r0" : "mov o2, r0";
    all.push_back(assemble(body));
  }
  return all;
}

// The function pointers are fetched when a GlCompiler is constructed, so one may only be built
// once a GL context is current; each benchmark creates its Context first.
struct GlCompiler
{
  PFNGLCREATESHADERPROC createShader = (PFNGLCREATESHADERPROC)SDL_GL_GetProcAddress("glCreateShader");
  PFNGLSHADERSOURCEPROC shaderSource = (PFNGLSHADERSOURCEPROC)SDL_GL_GetProcAddress("glShaderSource");
  PFNGLCOMPILESHADERPROC compileShader = (PFNGLCOMPILESHADERPROC)SDL_GL_GetProcAddress("glCompileShader");
  PFNGLGETSHADERIVPROC getShaderiv = (PFNGLGETSHADERIVPROC)SDL_GL_GetProcAddress("glGetShaderiv");
  PFNGLDELETESHADERPROC deleteShader = (PFNGLDELETESHADERPROC)SDL_GL_GetProcAddress("glDeleteShader");
  bool compile(bool pixel, const std::string &glsl)
  {
    // Every translated text is compiled with this version line and the OST_COLOR_INTERP define in
    // front. The shader is deleted right after its status is read, since only the compile result
    // is wanted.
    std::string text = "#version 330 core\n#define OST_COLOR_INTERP smooth\n" + glsl;
    const char *p = text.c_str();
    GLuint sh = createShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    shaderSource(sh, 1, &p, nullptr);
    compileShader(sh);
    GLint ok = 0;
    getShaderiv(sh, GL_COMPILE_STATUS, &ok);
    deleteShader(sh);
    return ok != 0;
  }
};

// Members initialise in declaration order, so the device is created from an existing d3d. The
// device stays null if either creation fails. The destructor releases the device before the
// Direct3D object.
struct Context
{
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = d3d ? create_stand_in_device(d3d) : nullptr;
  ~Context()
  {
    if (device)
      device->Release();
    if (d3d)
      d3d->Release();
  }
};

// Subject: read, translate and compile every program.
void BM_TranslateAndCompile(benchmark::State &state)
{
  Context ctx;
  if (!ctx.device)
    return state.SkipWithError("no device");
  GlCompiler gl;
  const auto &all = programs();
  for (auto _ : state)
    for (const std::vector<DWORD> &tokens : all)
    {
      std::string error;
      // Both the translation and the compile are inside the timed loop. Any failure ends the
      // benchmark with an error instead of timing part of the 1,000 programs.
      std::unique_ptr<ShaderProgramText> text = translate_shader(tokens.data(), tokens.size(), &error);
      if (!text || !gl.compile(text->pixel, text->glsl))
        return state.SkipWithError("a program does not translate or compile");
    }
}

// Reference: compile the GLSL of every program, translated beforehand.
void BM_CompileOnly(benchmark::State &state)
{
  Context ctx;
  if (!ctx.device)
    return state.SkipWithError("no device");
  GlCompiler gl;
  // Translation happens before the timed loop, so this reference times only the compiles of the
  // same GLSL the subject produces.
  std::vector<std::pair<bool, std::string>> texts;
  for (const std::vector<DWORD> &tokens : programs())
  {
    std::string error;
    std::unique_ptr<ShaderProgramText> text = translate_shader(tokens.data(), tokens.size(), &error);
    texts.push_back({text->pixel, text->glsl});
  }
  for (auto _ : state)
    for (const auto &t : texts)
      if (!gl.compile(t.first, t.second))
        return state.SkipWithError("a program does not compile");
}

// The draw pair: the vertex shader computes position = v0 * c0 + c1 and passes the colour through;
// the pixel shader outputs that interpolated colour.
const char *const DRAW_VS = "vs_3_0\ndcl_position v0\ndcl_color v1\ndcl_position o0\ndcl_color o1\n"
                            "mad o0, v0, c0, c1\nmov o1, v1";
const char *const DRAW_PS = "ps_3_0\ndcl_color v0\nmov oC0, v0";

void BM_StandInDrawSm3(benchmark::State &state)
{
  Context ctx;
  if (!ctx.device)
    return state.SkipWithError("no device");
  std::vector<DWORD> vs = assemble(DRAW_VS), ps = assemble(DRAW_PS);
  run_stand_in_draws(state, ctx.device, vs.data(), ps.data());
}

void BM_DirectGlDrawSm3(benchmark::State &state)
{
  Context ctx; // only for its window and context
  if (!ctx.device)
    return state.SkipWithError("no device");
  std::vector<DWORD> vs = assemble(DRAW_VS), ps = assemble(DRAW_PS);
  run_direct_gl_draws(state, vs.data(), vs.size(), ps.data(), ps.size(), "#define OST_IN_10_0 1\n");
}
} // namespace

// One iteration already covers 1,000 shaders. The repetitions that main adds supply the several
// samples.
BENCHMARK(BM_TranslateAndCompile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileOnly)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandInDrawSm3);
BENCHMARK(BM_DirectGlDrawSm3);

int main(int argc, char **argv)
{
  // Every compile is a real one: no shader cache answers a text seen before.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  // Copies argv so the options below can be inserted right after the program name.
  std::vector<char *> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.5";
  char translate[] = "--benchmark_filter=TranslateAndCompile|CompileOnly";
  // First phase: five repetitions, randomly interleaved, limited by the filter to the two compile
  // benchmarks.
  args.insert(args.begin() + 1, {repetitions, interleave, minTime, translate});
  int count = (int)args.size();
  // The argument vector ends with a null pointer, but the count leaves it out.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys carry the /iterations:1 suffix that Iterations(1) adds to each name.
  double subject = reporter.times["BM_TranslateAndCompile/iterations:1"],
         reference = reporter.times["BM_CompileOnly/iterations:1"];
  // The ratio is printed only when both times are positive. For example, 1.30 s / 1.10 s = 1.182
  // is within the limit, while 1.35 / 1.10 = 1.227 is flagged OVER.
  if (subject > 0 && reference > 0)
    printf("1,000 shader model 3.0 shaders: translate and compile / compile alone = %.3f (limit 1.20; medians of "
           "5)%s\n",
      subject / reference, subject / reference > 1.2 ? "  OVER" : "");
  benchmark::Shutdown();
  // The draws: the paired runner with its own repetitions.
  char drawFilter[] = "--benchmark_filter=DrawSm3";
  // The second phase builds a fresh argument list: the draw filter after argv[0], then the user's
  // own arguments, without the first phase's repetitions, interleaving or minimum time.
  std::vector<char *> drawArgs = {argv[0], drawFilter};
  for (int i = 1; i < argc; i++)
    drawArgs.push_back(argv[i]);
  return run_paired_benchmarks((int)drawArgs.size(), drawArgs.data(), "StandIn", "stand-in (shader model 3.0)", 1.1);
}
