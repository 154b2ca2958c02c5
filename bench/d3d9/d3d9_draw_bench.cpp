// Small draw calls per second through the Direct3D 9 stand-in against the same GL calls issued
// directly, in one run; prints the ratio of the two rates at the end.
#include "../common/drawBench.h"
#include <d3d9/ost_d3d9_profile.h>
#include <SDL2/SDL.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
using namespace drawbench;

IDirect3DDevice9 *create_device(IDirect3D9 *d3d)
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

void BM_StandInDraw(benchmark::State &state)
{
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = create_device(d3d);
  if (!device)
  {
    state.SkipWithError("no device");
    d3d->Release();
    return;
  }
  PFNGLFINISHPROC finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  IDirect3DVertexShader9 *vs;
  IDirect3DPixelShader9 *ps;
  IDirect3DVertexDeclaration9 *decl;
  IDirect3DVertexBuffer9 *vb;
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
  device->CreateVertexShader(VS, &vs);
  device->CreatePixelShader(PS, &ps);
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
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_StandInDraw);

// The same pipeline written straight against GL: the same program, a VAO, buffer, uniform and draw.
void BM_DirectGlDraw(benchmark::State &state)
{
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = create_device(d3d); // only for its window and context
  if (!device)
  {
    state.SkipWithError("no device");
    d3d->Release();
    return;
  }
  run_direct_gl_draws(state);
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_DirectGlDraw);

} // namespace

int main(int argc, char **argv) { return run_paired_benchmarks(argc, argv, "StandIn", "stand-in"); }
