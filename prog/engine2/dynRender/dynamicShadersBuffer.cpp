// The dynamic shaders buffer: faces of the 28-byte layout batched into an auto-locking pair.
#include "dynRenderInternal.h"
#include <debug/ost_fatal.h>
#include <shaders/ost_dynShadersBuffer.h>
#include <shaders/ost_shaderChannels.h>

// Built from a fixed list of four channels; init stores the result on the vertex buffer.
int DynamicShadersBuffer::getVdecl()
{
  static const ShaderChannelTriple layout[] = {
    {0x20000, SCUSAGE_POS, 0},
    {0x40000, SCUSAGE_NORM, 0},
    {0x40000, SCUSAGE_VCOL, 0},
    {0x10000, SCUSAGE_TC, 0},
  };
  return get_vdecl_for_channels(4, layout);
}

void DynamicShadersBuffer::init()
{
  // Calling close first lets init run again; it deletes any earlier buffers.
  close();
  maxVerts = MAX_VERTS;
  maxFaces = MAX_FACES;
  vb = new AutoLockVB;
  vb->create(sizeof(DynShadersVertex), MAX_VERTS);
  vb->vdeclId = getVdecl();
  ib = new AutoLockIB;
  ib->create(MAX_FACES * 3);
}

int DynamicShadersBuffer::addFaces(const DynShadersVertex *verts, int num_v, const int *indices, int num_f)
{
  // Returns 0 and draws nothing before init or after close.
  if (!vb || !ib)
    return 0;
  if (num_v > maxVerts || num_v < 0)
    OST_FATAL("num_verts > maxVerts!\nnum_verts=%d maxVerts=%d num_faces=%d maxFaces=%d", num_v, maxVerts, num_f,
      maxFaces);
  if (num_f > maxFaces || num_f < 0)
    OST_FATAL("num_faces > maxFaces!\nnum_verts=%d maxVerts=%d num_faces=%d maxFaces=%d", num_v, maxVerts, num_f,
      maxFaces);
  // The batch is drawn and rewound when the new faces don't fit the counts.
  if (numV + num_v > maxVerts || numF + num_f > maxFaces)
    flush(true);
  // the counters keep the buffers in step; a buffer that still cannot take the call copies nothing
  if (vb->pos + num_v > vb->size || ib->pos + num_f * 3 > ib->size)
    return 0;
  vb->append(verts, num_v);
  uint16_t *dst = ib->reserve(num_f * 3);
  // Indices become absolute by adding numV, the vertices already in the buffer; the index is cut
  // to 16 bits before the add. Example: numV 40 turns index 3 into 43.
  for (int i = 0; i < num_f * 3; i++)
    dst[i] = uint16_t(uint16_t(indices[i]) + numV);
  numV += num_v;
  numF += num_f;
  // Returns the count of vertices copied, or 0 when nothing was added.
  return num_v;
}

void DynamicShadersBuffer::flush(bool reset)
{
  if (!numV || !numF || !elem || !vb)
    return;
  // startV and startF mark what earlier non-reset flushes drew, so only faces added since are
  // drawn: from vertex startV and index startF*3, numF - startF triangles.
  if (numF != startF)
  {
    if (!dyn_render_driver.setvdecl(vb->vdeclId))
      OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
    vb->bind(reset);
    ib->bind(reset);
    dyn_render_driver.render(elem.get(), startV, numV - startV, startF * 3, numF - startF);
    // Without reset the buffers keep their contents, and the next draw continues after the marks.
    if (!reset)
    {
      startV = numV;
      startF = numF;
      return;
    }
  }
  else if (reset)
  {
    // With reset and nothing new, binding still ends the locks and rewinds both buffers.
    vb->bind(true);
    ib->bind(true);
  }
  else
    return;
  // After a reset both buffers are flipped and every counter returns to 0, so the next append
  // locks with discard.
  dyn_render_driver.flipIb(ib->buffer);
  dyn_render_driver.flipVb(vb->buffer);
  numV = numF = startV = startF = 0;
}

void DynamicShadersBuffer::close()
{
  delete vb;
  delete ib;
  vb = nullptr;
  ib = nullptr;
  maxVerts = maxFaces = 0;
  numV = numF = startV = startF = 0;
  elem.release();
}
