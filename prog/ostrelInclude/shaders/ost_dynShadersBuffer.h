#pragma once
#include <3d/ost_autoLockBuffer.h>
#include <shaders/ost_shaderElement.h>
#include <util/ost_zObject.h>
#include <stdint.h>

// Triangles of one fixed 28-byte layout (position, packed normal, packed colour, one texture
// coordinate) collected into an auto-locking vertex and index buffer pair and drawn with one
// element. A flush without reset draws what was added since the last draw and keeps appending
// behind it; the owner flushes with reset at the end of its drawing so the next frame discards.

struct DynShadersVertex
{
  float x, y, z;
  uint32_t normal;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(DynShadersVertex) == 28);

class DynamicShadersBuffer
{
public:
  static constexpr int MAX_VERTS = 8000, MAX_FACES = 4000;

  int32_t maxVerts = 0, maxFaces = 0;
  AutoLockVB *vb = nullptr;
  AutoLockIB *ib = nullptr;
  int32_t startV = 0, startF = 0; // first vertex and face not yet drawn
  RefPtr<ShaderElement> elem;
  int32_t numV = 0, numF = 0; // written since the last reset

  DynamicShadersBuffer() { init(); }
  DynamicShadersBuffer(const DynamicShadersBuffer &) = delete;
  DynamicShadersBuffer &operator=(const DynamicShadersBuffer &) = delete;
  ~DynamicShadersBuffer() { close(); }

  void init();
  // Adds faces (32-bit indices, their low 16 bits used) and answers the vertex count; more than
  // the capacity in one call is fatal; flushes with reset first when the rest would not fit.
  int addFaces(const DynShadersVertex *verts, int num_v, const int *indices, int num_f);
  void flush(bool reset);
  void close();

  // The layout's declaration-cache index.
  static int getVdecl();
};
