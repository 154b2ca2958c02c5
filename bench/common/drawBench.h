// Shared by the draw-call benchmarks: the scene they draw, the same draws issued straight
// against GL, and a reporter that compares the best rates of two paired benchmarks.
#pragma once
#include <benchmark/benchmark.h>
#include <GL/glcorearb.h>
// The stand-in's own translator, so that both sides run the very same GLSL.
#include "../../prog/platform/d3d9/src/d3d9_shader.h"
#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace drawbench
{
const UINT SIZE = 64;
const int DRAWS_PER_FINISH = 256;

// vs_2_0: dcl_position v0; dcl_color v1; mad oPos, v0, c0, c1; mov oD0, v1
const DWORD VS[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001, 0x04000004,
  0xC00F0000, 0x90E40000, 0xA0E40000, 0xA0E40001, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl v0; mov oC0, v0
const DWORD PS[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};

struct Vertex
{
  float x, y, z, w;
  DWORD colour;
};
// A triangle a few pixels wide: the cost is the call, not the rasterising.
const Vertex TRIANGLE[3] = {{-1.0f, 1.0f, 0.5f, 1, 0xFFFF0000}, {-0.85f, 1.0f, 0.5f, 1, 0xFF00FF00},
  {-1.0f, 0.85f, 0.5f, 1, 0xFF0000FF}};

#define GL_FN(type, name) type name = (type)SDL_GL_GetProcAddress(#name)

// The same pipeline written straight against GL in the current context: the same program, a
// VAO, buffer, uniform and draw. The shaders default to VS and PS; pixelDefines go before the
// pixel side as the stand-in adds them (shader model 3.0 semantics).
inline void run_direct_gl_draws(benchmark::State &state, const DWORD *vsTokens = VS, size_t vsCount = sizeof(VS) / 4,
  const DWORD *psTokens = PS, size_t psCount = sizeof(PS) / 4, const std::string &pixelDefines = "")
{
  GL_FN(PFNGLCREATESHADERPROC, glCreateShader);
  GL_FN(PFNGLSHADERSOURCEPROC, glShaderSource);
  GL_FN(PFNGLCOMPILESHADERPROC, glCompileShader);
  GL_FN(PFNGLCREATEPROGRAMPROC, glCreateProgram);
  GL_FN(PFNGLATTACHSHADERPROC, glAttachShader);
  GL_FN(PFNGLLINKPROGRAMPROC, glLinkProgram);
  GL_FN(PFNGLUSEPROGRAMPROC, glUseProgram);
  GL_FN(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation);
  GL_FN(PFNGLUNIFORM4FVPROC, glUniform4fv);
  GL_FN(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays);
  GL_FN(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray);
  GL_FN(PFNGLGENBUFFERSPROC, glGenBuffers);
  GL_FN(PFNGLBINDBUFFERPROC, glBindBuffer);
  GL_FN(PFNGLBUFFERDATAPROC, glBufferData);
  GL_FN(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer);
  GL_FN(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray);
  GL_FN(PFNGLDRAWARRAYSPROC, glDrawArrays);
  GL_FN(PFNGLFINISHPROC, glFinish);
  GL_FN(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers);
  GL_FN(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer);
  GL_FN(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers);
  GL_FN(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer);
  GL_FN(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage);
  GL_FN(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer);
  GL_FN(PFNGLVIEWPORTPROC, glViewport);
  GL_FN(PFNGLDELETEPROGRAMPROC, glDeleteProgram);
  GL_FN(PFNGLDELETESHADERPROC, glDeleteShader);
  GL_FN(PFNGLDELETEBUFFERSPROC, glDeleteBuffers);
  GL_FN(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays);
  GL_FN(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers);
  GL_FN(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers);

  std::string error;
  std::unique_ptr<ShaderProgramText> vsProgram = translate_shader(vsTokens, vsCount, &error),
                                     psProgram = translate_shader(psTokens, psCount, &error);
  std::string header = "#version 330 core\n#define OST_COLOR_INTERP smooth\n";
  std::string vsSource = header + vsProgram->glsl, psSource = header + pixelDefines + psProgram->glsl;
  const char *vsText = vsSource.c_str(), *fsText = psSource.c_str();
  GLuint vsh = glCreateShader(GL_VERTEX_SHADER), fsh = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(vsh, 1, &vsText, nullptr);
  glShaderSource(fsh, 1, &fsText, nullptr);
  glCompileShader(vsh);
  glCompileShader(fsh);
  GLuint prog = glCreateProgram();
  glAttachShader(prog, vsh);
  glAttachShader(prog, fsh);
  glLinkProgram(prog);
  glUseProgram(prog);
  GLint constants = glGetUniformLocation(prog, "vs_c");
  GL_FN(PFNGLUNIFORM4FPROC, glUniform4f);
  glUniform4f(glGetUniformLocation(prog, "ost_posFix"), 1.0f / SIZE, -1.0f / SIZE, 0.0f, 0.0f);
  GLuint vao, buffer, fbo, rbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(TRIANGLE), TRIANGLE, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), (const void *)16);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glGenRenderbuffers(1, &rbo);
  glBindRenderbuffer(GL_RENDERBUFFER, rbo);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, SIZE, SIZE);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
  glViewport(0, 0, SIZE, SIZE);
  float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  int n = 0;
  for (auto _ : state)
  {
    c[4] = (float)(n & 7) * 0.01f;
    glUniform4fv(constants, 2, c);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (++n % DRAWS_PER_FINISH == 0)
      glFinish();
  }
  glFinish();
  state.SetItemsProcessed(state.iterations());
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rbo);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(prog);
  glDeleteShader(vsh);
  glDeleteShader(fsh);
}
#undef GL_FN

// A stand-in device on a SIZE x SIZE back buffer (its window and GL context current), or null.
inline IDirect3DDevice9 *create_stand_in_device(IDirect3D9 *d3d)
{
  D3DPRESENT_PARAMETERS pp;
  memset(&pp, 0, sizeof(pp));
  pp.BackBufferWidth = pp.BackBufferHeight = SIZE;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9 *device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}

// The scene through the stand-in with the given shaders: a constant set and a draw per iteration.
inline void run_stand_in_draws(benchmark::State &state, IDirect3DDevice9 *device, const DWORD *vsTokens = VS,
  const DWORD *psTokens = PS)
{
  PFNGLFINISHPROC finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexDeclaration9 *decl;
  IDirect3DVertexBuffer9 *vb;
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
  if (device->CreateVertexShader(vsTokens, &vs) != D3D_OK || device->CreatePixelShader(psTokens, &ps) != D3D_OK)
  {
    if (vs)
      vs->Release();
    state.SkipWithError("shaders refused");
    return;
  }
  device->CreateVertexDeclaration(elements, &decl);
  device->CreateVertexBuffer(sizeof(TRIANGLE), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
  void *p;
  vb->Lock(0, 0, &p, 0);
  memcpy(p, TRIANGLE, sizeof(TRIANGLE));
  vb->Unlock();
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  device->SetVertexDeclaration(decl);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->BeginScene();
  float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  int n = 0;
  for (auto _ : state)
  {
    c[4] = (float)(n & 7) * 0.01f; // a per-draw constant, as engines set transforms
    device->SetVertexShaderConstantF(0, c, 2);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    if (++n % DRAWS_PER_FINISH == 0)
      finish();
  }
  finish();
  device->EndScene();
  state.SetItemsProcessed(state.iterations());
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  vb->Release();
  decl->Release();
  ps->Release();
  vs->Release();
}

// Remembers the best draw rate of each of two benchmarks over its repetitions: they run
// interleaved, so the best of each saw the quietest machine.
class BestRateReporter : public benchmark::ConsoleReporter
{
public:
  explicit BestRateReporter(const char *subject_name) : subject(subject_name) {}
  const char *subject;
  double subjectRate = 0, directRate = 0;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
    {
      auto it = r.counters.find("items_per_second");
      if (r.run_type != Run::RT_Iteration || it == r.counters.end())
        continue;
      double &best = r.benchmark_name().find(subject) != std::string::npos ? subjectRate : directRate;
      if (it->second > best)
        best = it->second;
    }
  }
};

// Runs the benchmarks (5 interleaved repetitions unless the command line sets them) and prints
// the rate of the one whose name holds `subject` against the direct GL one.
inline int run_paired_benchmarks(int argc, char **argv, const char *subject, const char *label, double limit = 1.3)
{
  std::vector<char *> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.5";
  bool given = false;
  for (int i = 1; i < argc; i++)
    given = given || strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!given)
  {
    args.push_back(repetitions);
    args.push_back(interleave);
    args.push_back(minTime);
  }
  int count = (int)args.size();
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  BestRateReporter reporter(subject);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.subjectRate > 0 && reporter.directRate > 0)
  {
    double ratio = reporter.directRate / reporter.subjectRate;
    printf("draw calls per second: %s %.0f, direct GL %.0f; direct / %s = %.3f (limit %.2f)%s\n", label,
      reporter.subjectRate, reporter.directRate, label, ratio, limit, ratio > limit ? "  OVER" : "");
  }
  benchmark::Shutdown();
  return 0;
}
} // namespace drawbench
