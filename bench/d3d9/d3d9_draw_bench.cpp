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

void BM_StandInDraw(benchmark::State &state)
{
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = create_stand_in_device(d3d);
  if (!device)
  {
    state.SkipWithError("no device");
    d3d->Release();
    return;
  }
  run_stand_in_draws(state, device);
  device->Release();
  d3d->Release();
}
BENCHMARK(BM_StandInDraw);

// The same pipeline written straight against GL: the same program, a VAO, buffer, uniform and draw.
void BM_DirectGlDraw(benchmark::State &state)
{
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9 *device = create_stand_in_device(d3d); // only for its window and context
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
