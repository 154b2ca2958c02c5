#pragma once
#include <stdint.h>

class IndexBufferObj;
class VertexBufferObj;
class ShaderElement;

// The driver calls of the module, in one table so that tests can count them.
struct DynRenderDriverCalls
{
  VertexBufferObj *(*createVb)(int size, uint32_t flags);
  IndexBufferObj *(*createIb)(int size, uint32_t flags);
  bool (*lockVb)(VertexBufferObj *vb, uint32_t ofs, uint32_t size, void **out, int flags);
  bool (*unlockVb)(VertexBufferObj *vb);
  bool (*lockIb)(IndexBufferObj *ib, uint32_t ofs, uint32_t size, uint16_t **out, int flags);
  bool (*unlockIb)(IndexBufferObj *ib);
  void (*flipVb)(VertexBufferObj *vb);
  void (*flipIb)(IndexBufferObj *ib);
  bool (*setvdecl)(int vdecl_index); // a declaration-cache index
  bool (*setvsrc)(int stream, VertexBufferObj *vb, int offset, int stride);
  bool (*setind)(IndexBufferObj *ib, int base_vertex);
  // The element's first pass with its code, then drawing through the element (triangle lists).
  void (*setStates)(ShaderElement *e);
  void (*render)(ShaderElement *e, int sv, int nv, int si, int np);
  const char *(*lastError)();
};
extern DynRenderDriverCalls dyn_render_driver;
extern const DynRenderDriverCalls dyn_render_driver_default;

// Discard on the first lock of a fresh or wrapped buffer, no-overwrite on the others.
int dyn_lock_flags(int pos);
