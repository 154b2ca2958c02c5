// Face and quad batchers over the shared rings, and the shared quad index buffer.
#include "dynRenderInternal.h"
#include <3d/ost_drvBuffers.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <shaders/ost_dynShaderBuf.h>
#include <string.h>

namespace
{
// Six indices per quad, for two triangles.
const int QUAD_IB_INDICES = QUAD_IB_QUADS * 6;
IndexBufferObj *quad_ib = nullptr;
// Counts quad buffers that hold a vertex ring; the shared index buffer lives while this is above
// zero.
int quad_ib_users = 0;

void create_quad_ib()
{
  // Two bytes per index; no dynamic flag, since its contents are written once here.
  quad_ib = dyn_render_driver.createIb(QUAD_IB_INDICES * 2, 0);
  if (!quad_ib)
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  uint16_t *p = nullptr;
  if (!dyn_render_driver.lockIb(quad_ib, 0, 0, &p, VBLOCK_NOSYSLOCK) || !p)
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  // Quad q uses vertices 4q to 4q+3 as triangles (v, v+1, v+3) and (v+1, v+2, v+3); for q = 2 that
  // is 8,9,11 and 9,10,11. Indices reach only QUAD_IB_QUADS*4 - 1, so larger batches are drawn in
  // chunks with a moved base vertex.
  for (int q = 0; q < QUAD_IB_QUADS; q++, p += 6)
  {
    uint16_t v = uint16_t(q * 4);
    p[0] = v, p[1] = v + 1, p[2] = v + 3, p[3] = v + 1, p[4] = v + 2, p[5] = v + 3;
  }
  if (!dyn_render_driver.unlockIb(quad_ib))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
}

void take_quad_ib()
{
  // Only the first user creates the buffer.
  if (quad_ib_users++ == 0)
    create_quad_ib();
}

void give_back_quad_ib()
{
  // Extra give-backs at zero are ignored; the last one destroys the buffer.
  if (quad_ib_users > 0 && --quad_ib_users == 0 && quad_ib)
  {
    quad_ib->destroy();
    quad_ib = nullptr;
  }
}

// The new ring is attached before the old one is detached, so setting the same ring again never
// lets its count reach zero in between.
void swap_ring(RingDynBuf *&slot, RingDynBuf *ring)
{
  RingDynBuf *old = slot;
  slot = ring;
  if (ring)
    ring->attach();
  if (old)
    old->detach();
}

// Bytes per vertex, the sum of each channel's size.
int channels_stride(const ShaderChannelTriple *ch, int count)
{
  int stride = 0;
  for (int i = 0; i < count; i++)
    stride += get_vertex_channel_size(ch[i].t);
  return stride;
}

// Frees the old array and allocates a new one, so old contents are not kept; count 0 leaves a null
// pointer.
template <class T>
T *realloc_array(T *p, size_t count)
{
  default_allocator->free(p);
  return count ? (T *)default_allocator->alloc(mem_array_size(count, sizeof(T))) : nullptr;
}
} // namespace

int get_quad_index_buffer_users() { return quad_ib_users; }
IndexBufferObj *get_quad_index_buffer() { return quad_ib; }

void DynShaderFaceBuffer::allocArrays(int vert_bytes, int index_cap)
{
  // Negative sizes become 0, which leaves both arrays null.
  vertBytes = vert_bytes > 0 ? vert_bytes : 0;
  indexCap = index_cap > 0 ? index_cap : 0;
  verts = realloc_array(verts, vertBytes);
  indices = realloc_array(indices, indexCap);
  numV = numI = 0;
}

void DynShaderFaceBuffer::init(int max_verts, int max_faces, const ShaderChannelTriple *channels, int channel_count)
{
  elem.release();
  // Without channels the stride is -1, which makes vertBytes 0, makes addFaces refuse and makes
  // flush do nothing.
  vdeclId = channels ? get_vdecl_for_channels(channel_count, channels) : -1;
  stride = channels ? channels_stride(channels, channel_count) : -1;
  allocArrays(max_verts * stride, max_faces * 3);
}

// Copies the layout and capacities but not the element, rings or pending faces; this buffer gets
// its own empty arrays.
void DynShaderFaceBuffer::initFrom(const DynShaderFaceBuffer &other)
{
  elem.release();
  vdeclId = other.vdeclId;
  stride = other.stride;
  allocArrays(other.vertBytes, other.indexCap);
}

bool DynShaderFaceBuffer::setRings(RingDynBuf *vertex_ring, RingDynBuf *index_ring)
{
  swap_ring(vbRing, vertex_ring);
  swap_ring(ibRing, index_ring);
  return true;
}

bool DynShaderFaceBuffer::addFaces(int num_v, int num_f, void *&out_verts, uint16_t *&out_indices, int &out_first)
{
  // One call alone over capacity is fatal; int64_t keeps the product from overflowing int.
  if (stride <= 0)
    return false;
  if (num_v < 0 || int64_t(num_v) * stride > vertBytes)
    OST_FATAL("too many verts: %d, max=%d", num_v, vertBytes / stride);
  if (num_f < 0 || int64_t(num_f) * 3 > indexCap)
    OST_FATAL("too many faces: %d, max=%d", num_f, indexCap / 3);
  // Example: stride 32, vertBytes 3200, numV 90, num_v 20 gives 110*32 = 3520 > 3200, so the batch
  // is flushed and the new faces start at vertex 0.
  bool fits = (numV + num_v) * stride <= vertBytes && numI + num_f * 3 <= indexCap;
  if (!fits)
  {
    flush();
    // a flush that could not draw (no element or rings) drops the batch rather than overrun
    numV = numI = 0;
  }
  out_verts = verts + numV * stride;
  out_indices = indices + numI;
  // out_first is the batch index of the first new vertex; callers add it to their local indices,
  // as addFacesCopy does.
  out_first = numV;
  numV += num_v;
  numI += num_f * 3;
  return true;
}

bool DynShaderFaceBuffer::addFacesCopy(const void *src_verts, int num_v, const uint16_t *src_indices, int num_f)
{
  void *v;
  uint16_t *ind;
  int first;
  if (!addFaces(num_v, num_f, v, ind, first))
    return false;
  memcpy(v, src_verts, size_t(num_v) * stride);
  for (int i = 0; i < num_f * 3; i++)
    ind[i] = uint16_t(src_indices[i] + first);
  return true;
}

void DynShaderFaceBuffer::flush()
{
  // An empty batch, or one without an element, is left as it is; without both rings the pending
  // faces are thrown away.
  if (!numV || !numI || !elem || stride <= 0)
    return;
  if (!vbRing || !ibRing)
  {
    numV = numI = 0;
    return;
  }
  if (!dyn_render_driver.setvdecl(vdeclId))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  dyn_render_driver.setStates(elem.get());
  if (!vbRing->hasRoom(numV) || !ibRing->hasRoom(numI))
  {
    vbRing->wrap();
    ibRing->wrap();
  }
  // sv and si are the ring positions where the batch landed. Batch indices are relative to its
  // first vertex, so sv goes in as base vertex and drawing starts at vertex 0 and index si, numI /
  // 3 triangles.
  int sv = vbRing->addVertices(numV, verts);
  int si = ibRing->addIndices(numI, indices);
  if (sv < 0 || si < 0)
    OST_FATAL("start_v=%d start_i=%d, when add faces (%d vert, %d ind); buf size=%d, %d", sv, si, numV, numI,
      vbRing->size, ibRing->size);
  if (!dyn_render_driver.setind(ibRing->ib, sv) || !dyn_render_driver.setvsrc(0, vbRing->vb, 0, stride))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  dyn_render_driver.render(elem.get(), 0, numV, si, numI / 3);
  numV = numI = 0;
}

void DynShaderFaceBuffer::close()
{
  // Detaches both rings, which destroys a ring whose last user this was.
  setRings(nullptr, nullptr);
  verts = realloc_array(verts, 0);
  indices = realloc_array(indices, 0);
  vertBytes = indexCap = 0;
  vdeclId = -1;
  stride = 0;
  elem.release();
  numV = numI = 0;
}

void DynShaderQuadBuffer::init(int max_quads, const ShaderChannelTriple *channels, int channel_count)
{
  elem.release();
  vdeclId = channels ? get_vdecl_for_channels(channel_count, channels) : -1;
  // A quad is four vertices, so quadSize is four strides; flush divides by 4 to get the stride
  // back.
  quadSize = channels ? 4 * channels_stride(channels, channel_count) : 0;
  vertBytes = max_quads > 0 ? max_quads * quadSize : 0;
  verts = realloc_array(verts, vertBytes);
  numQuads = 0;
}

void DynShaderQuadBuffer::setRing(RingDynBuf *vertex_ring)
{
  swap_ring(vbRing, vertex_ring);
  // one use per buffer, however often the ring is set
  if (vertex_ring && !usesQuadIb)
    take_quad_ib();
  else if (!vertex_ring && usesQuadIb)
    give_back_quad_ib();
  usesQuadIb = vertex_ring != nullptr;
}

void *DynShaderQuadBuffer::addQuads(int num_quads)
{
  if (quadSize <= 0)
    return nullptr;
  if (num_quads < 0 || int64_t(num_quads) * quadSize > vertBytes)
    OST_FATAL("too many quads: %d, max=%d", num_quads, vertBytes / quadSize);
  if ((numQuads + num_quads) * quadSize > vertBytes)
  {
    flush();
    numQuads = 0;
  }
  // Returns room for num_quads*4 vertices for the caller to fill; indices come from the shared
  // quad buffer.
  void *p = verts + numQuads * quadSize;
  numQuads += num_quads;
  return p;
}

void DynShaderQuadBuffer::flush()
{
  if (!numQuads || !elem || quadSize <= 0)
    return;
  // Pending quads are dropped when there is no ring or no shared index buffer.
  if (!vbRing || !quad_ib)
  {
    numQuads = 0;
    return;
  }
  if (!dyn_render_driver.setvdecl(vdeclId))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  dyn_render_driver.setStates(elem.get());
  int nv = numQuads * 4;
  if (!vbRing->hasRoom(nv))
    vbRing->wrap();
  int sv = vbRing->addVertices(nv, verts);
  if (sv < 0)
    OST_FATAL("start_v=%d when %d vertices; buf size=%d", sv, nv, vbRing->size);
  if (!dyn_render_driver.setvsrc(0, vbRing->vb, 0, quadSize / 4))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  // Example: numQuads = QUAD_IB_QUADS + 5 draws one full chunk from sv, then 5 quads with base
  // vertex sv + QUAD_IB_QUADS*4. The condition is strict, so exactly QUAD_IB_QUADS quads go to the
  // final call.
  int left = numQuads;
  for (; left > QUAD_IB_QUADS; left -= QUAD_IB_QUADS, sv += QUAD_IB_QUADS * 4)
  {
    if (!dyn_render_driver.setind(quad_ib, sv))
      OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
    dyn_render_driver.render(elem.get(), 0, QUAD_IB_QUADS * 4, 0, QUAD_IB_QUADS * 2);
  }
  if (!dyn_render_driver.setind(quad_ib, sv))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  // The remainder is between 1 and QUAD_IB_QUADS quads.
  dyn_render_driver.render(elem.get(), 0, left * 4, 0, left * 2);
  numQuads = 0;
}

void DynShaderQuadBuffer::close()
{
  // Gives back this buffer's use of the shared index buffer, if it had one.
  setRing(nullptr);
  verts = realloc_array(verts, 0);
  vertBytes = 0;
  vdeclId = -1;
  quadSize = 0;
  elem.release();
  numQuads = 0;
}
