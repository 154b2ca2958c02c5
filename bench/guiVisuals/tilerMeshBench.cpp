// The tiler's mesh for a 1280 x 720 rectangle in 8 x 8 tiles against a plain loop writing the
// same vertices and indices into arrays of their final size, in alternated rounds.
#include "../common/alternated.h"
#include <guiLua/ost_guiVisuals.h>
#include <math.h>
#include <vector>

namespace
{
using StdGuiRender::GuiVertex;

GuiTilerVisual *tiler = nullptr;
std::vector<GuiVertex> refVerts;
std::vector<uint16_t> refInds;
volatile int sink;

void subject()
{
  tiler->buildMesh();
  sink = tiler->vertices.size() + tiler->vertices[tiler->vertices.size() - 1].x;
}

// The same mesh without the tiler's cut columns, corner tables or array growth.
void reference()
{
  const float tw = 8, th = 8, w = 1280, h = 720;
  int nx = int(w / tw) + 1, ny = int(h / th) + 1;
  refVerts.resize(size_t(nx) * ny * 4);
  refInds.resize(size_t(nx) * ny * 6);
  GuiVertex *v = refVerts.data();
  uint16_t *ind = refInds.data();
  int q = 0;
  for (int i = 0; i < nx; i++)
  {
    // the exact multiple leaves a last column and row of width 0 showing none of the picture
    int16_t x0 = int16_t(i * tw * 8), x1 = int16_t(i == nx - 1 ? x0 : (i + 1) * tw * 8);
    int16_t u1 = i == nx - 1 ? 0 : 4096;
    for (int j = 0; j < ny; j++, q++, v += 4, ind += 6)
    {
      int16_t y0 = int16_t(j * th * 8), y1 = int16_t(j == ny - 1 ? y0 : (j + 1) * th * 8);
      int16_t v1 = j == ny - 1 ? 0 : 4096;
      v[0] = {x0, y0, 0xFFFFFFFFu, 0, 0, 0, 0};
      v[1] = {x0, y1, 0xFFFFFFFFu, 0, v1, 0, 0};
      v[2] = {x1, y1, 0xFFFFFFFFu, u1, v1, 0, 0};
      v[3] = {x1, y0, 0xFFFFFFFFu, u1, 0, 0, 0};
      uint16_t b = uint16_t((q % GuiTilerVisual::MAX_BATCH_QUADS) * 4);
      ind[0] = uint16_t(b + 1), ind[1] = b, ind[2] = uint16_t(b + 2);
      ind[3] = uint16_t(b + 3), ind[4] = uint16_t(b + 2), ind[5] = b;
    }
  }
  sink = int(refVerts.size()) + refVerts.back().x;
}

void BM_TilerMesh(benchmark::State &state)
{
  tiler = new GuiTilerVisual;
  tiler->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  tiler->rect.xSize = GuiDistance(1280);
  tiler->rect.ySize = GuiDistance(720);
  tiler->setRect(nullptr, nullptr);
  // a picture handle is all the mesh needs; the whole texture in its own orientation
  tiler->picture = 0;
  const float c[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  memcpy(tiler->corners, c, sizeof(c));
  tiler->tileWidth = tiler->tileHeight = 8;
  subject();
  reference();
  if (refVerts.size() != size_t(tiler->vertices.size()) ||
      memcmp(refVerts.data(), tiler->vertices.data, refVerts.size() * sizeof(GuiVertex)) != 0 ||
      memcmp(refInds.data(), tiler->indices.data, refInds.size() * sizeof(uint16_t)) != 0)
  {
    state.SkipWithError("the reference writes another mesh");
    return;
  }
  for (auto _ : state)
    subject();
  bool ok = report_alternated("tiler mesh 1280 x 720 in 8 x 8 tiles / plain loop", 7, 41, 1.5, subject, reference);
  state.counters["within_limit"] = ok;
  tiler->picture = -1;
  delete tiler;
}
BENCHMARK(BM_TilerMesh)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
