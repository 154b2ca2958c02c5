// Small draw calls per second through the render driver and the Direct3D 9 stand-in against the
// same GL calls issued directly, in one run; prints the overhead ratio of the two rates at the end.
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../common/drawBench.h"
#include "../common/driverBringUp.h"
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace drawbench;

bool bring_up_driver() { return benchdriver::bring_up_driver("OstrelDrvBench", "drv3d bench"); }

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

// The same pipeline written straight against GL: the same program, a VAO, buffer, uniform and draw.
void BM_DirectGlDraw(benchmark::State &state)
{
  if (!bring_up_driver()) // only for its window and context
  {
    state.SkipWithError(drv_last_error_raw());
    return;
  }
  run_direct_gl_draws(state);
  shutdown_driver();
}
BENCHMARK(BM_DirectGlDraw);

} // namespace

int main(int argc, char **argv) { return run_paired_benchmarks(argc, argv, "Driver", "driver"); }
