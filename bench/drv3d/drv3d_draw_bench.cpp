// Small draw calls per second through the render driver and the Direct3D 9 stand-in against the
// same GL calls issued directly, in one run; prints the overhead ratio of the two rates at the end.
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include <benchmark/benchmark.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <GL/glcorearb.h>
// The stand-in's own translator, so that both sides run the very same GLSL.
#include "../../prog/platform/d3d9/src/d3d9_shader.h"
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace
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

DataBlock *settings = nullptr;
const DataBlock *get_settings() { return settings; }

bool bring_up_driver()
{
  if (!settings)
  {
    settings = new DataBlock;
    const char *text = "video{ resolution:t=\"64x64\"; } directx{ novsync:b=yes; }";
    settings->loadFromText(text, (int)strlen(text));
  }
  settings_block_getter = get_settings;
  windowed = true;
  drv_adapter_select_sleep_msec = 0;
  HWND hwnd = nullptr;
  return init_driver() &&
         init_driver_window(nullptr, "OstrelDrvBench", SW_SHOW, &hwnd, nullptr, "drv3d bench", nullptr, nullptr);
}

struct BenchBuffer
{
  IDirect3DVertexBuffer9 *vb;
};

void BM_DriverDraw(benchmark::State &state)
{
  if (!bring_up_driver())
  {
    state.SkipWithError(drv_last_error_raw());
    shutdown_driver();
    return;
  }
  IDirect3DDevice9 *device = get_d3d_device();
  PFNGLFINISHPROC finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  IDirect3DVertexShader9 *vs;
  IDirect3DPixelShader9 *ps;
  IDirect3DVertexDeclaration9 *decl;
  BenchBuffer buf = {nullptr};
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
  device->CreateVertexShader(VS, &vs);
  device->CreatePixelShader(PS, &ps);
  device->CreateVertexDeclaration(elements, &decl);
  device->CreateVertexBuffer(sizeof(TRIANGLE), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buf.vb, nullptr);
  void *p;
  buf.vb->Lock(0, 0, &p, 0);
  memcpy(p, TRIANGLE, sizeof(TRIANGLE));
  buf.vb->Unlock();
  drv_buffer_seam.vertexBuffer = [](VertexBufferObj *o) { return reinterpret_cast<BenchBuffer *>(o)->vb; };
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  device->SetVertexDeclaration(decl);
  set_cull_mode(D3DCULL_NONE);
  setvsrc(0, reinterpret_cast<VertexBufferObj *>(&buf), 0, sizeof(Vertex));
  beginscene();
  float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  int n = 0;
  for (auto _ : state)
  {
    c[4] = (float)(n & 7) * 0.01f; // a per-draw constant, as engines set transforms
    device->SetVertexShaderConstantF(0, c, 2);
    draw(D3DPT_TRIANGLELIST, 0, 1);
    if (++n % DRAWS_PER_FINISH == 0)
      finish();
  }
  finish();
  endscene();
  state.SetItemsProcessed(state.iterations());
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  buf.vb->Release();
  decl->Release();
  ps->Release();
  vs->Release();
  drv_buffer_seam = drv_default_buffer_seam;
  shutdown_driver();
}
BENCHMARK(BM_DriverDraw);

#define GL_FN(type, name) type name = (type)SDL_GL_GetProcAddress(#name)

// The same pipeline written straight against GL: the same program, a VAO, buffer, uniform and draw.
void BM_DirectGlDraw(benchmark::State &state)
{
  if (!bring_up_driver()) // only for its window and context
  {
    state.SkipWithError(drv_last_error_raw());
    return;
  }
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
  std::unique_ptr<ShaderProgramText> vsProgram = translate_shader(VS, sizeof(VS) / 4, &error),
                                     psProgram = translate_shader(PS, sizeof(PS) / 4, &error);
  std::string header = "#version 330 core\n#define OST_COLOR_INTERP smooth\n";
  std::string vsSource = header + vsProgram->glsl, psSource = header + psProgram->glsl;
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
  shutdown_driver();
}
BENCHMARK(BM_DirectGlDraw);

// Remembers the best draw rate of each benchmark over its repetitions for the closing ratio:
// the two run interleaved, so the best of each saw the quietest machine.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  double driver = 0, direct = 0;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
    {
      auto it = r.counters.find("items_per_second");
      if (r.run_type != Run::RT_Iteration || it == r.counters.end())
        continue;
      double &best = r.benchmark_name().find("Driver") != std::string::npos ? driver : direct;
      if (it->second > best)
        best = it->second;
    }
  }
};
} // namespace

int main(int argc, char **argv)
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
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.driver > 0 && reporter.direct > 0)
    printf("draw calls per second: driver %.0f, direct GL %.0f; direct / driver = %.3f (target at most 1.3)\n",
      reporter.driver, reporter.direct, reporter.direct / reporter.driver);
  benchmark::Shutdown();
  return 0;
}
