// The module's driver-call table and its defaults over the render driver.
#include "dynRenderInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvShaders.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderElement.h>

// Each entry forwards to the driver function of the same role, and entries are matched to
// DynRenderDriverCalls by position, so their order must follow the struct.
const DynRenderDriverCalls dyn_render_driver_default = {
  [](int size, uint32_t flags) { return create_vb(0, size, flags); },
  [](int size, uint32_t flags) { return create_ib(size, flags); },
  [](VertexBufferObj *vb, uint32_t ofs, uint32_t size, void **out, int flags) { return vb->lock(ofs, size, out, flags); },
  [](VertexBufferObj *vb) { return vb->unlock(); },
  [](IndexBufferObj *ib, uint32_t ofs, uint32_t size, uint16_t **out, int flags) {
    return ib->lock(ofs, size, out, flags);
  },
  [](IndexBufferObj *ib) { return ib->unlock(); },
  [](VertexBufferObj *vb) { vb->swapBuffers(); },
  [](IndexBufferObj *ib) { ib->swapBuffers(); },
  [](int vdecl) { return setvdecl(vdecl); }, // the buffers hold driver handles
  [](int stream, VertexBufferObj *vb, int offset, int stride) { return setvsrc(stream, vb, offset, stride); },
  [](IndexBufferObj *ib, int base_vertex) { return setind(ib, base_vertex); },
  [](ShaderElement *e) { e->setStates(0, true); },
  [](ShaderElement *e, int sv, int nv, int si, int np) { e->render(sv, nv, si, np, 4); },
  []() { return get_last_error_text(); },
};

// A writable copy of the defaults that every call in the module goes through; replacing an entry
// redirects that call everywhere, and assigning the defaults back restores it.
DynRenderDriverCalls dyn_render_driver = dyn_render_driver_default;

// Example: pos 0 gives NOSYSLOCK with DISCARD and pos 12 gives NOSYSLOCK with NOOVERWRITE;
// NOSYSLOCK is set in both.
int dyn_lock_flags(int pos) { return VBLOCK_NOSYSLOCK | (pos == 0 ? VBLOCK_DISCARD : VBLOCK_NOOVERWRITE); }
