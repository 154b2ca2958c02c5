// Dynamic rings: appending with discard after a wrap and no-overwrite otherwise.
#include "dynRenderInternal.h"
#include <3d/ost_drvBuffers.h>
#include <3d/ost_ringDynBuf.h>
#include <debug/ost_fatal.h>
#include <string.h>

// Clears both handles; after init a ring holds a vertex buffer, after initIndex an index buffer.
static void release_buffers(RingDynBuf &r)
{
  if (r.vb)
    r.vb->destroy();
  if (r.ib)
    r.ib->destroy();
  r.vb = nullptr;
  r.ib = nullptr;
}

void RingDynBuf::init(int stride, int count)
{
  release_buffers(*this);
  pos = 0;
  // The buffer size is in bytes, stride times count; pos and size count elements.
  vb = dyn_render_driver.createVb(stride * count, VBCF_DYNAMIC | VBCF_SINGLEBUF);
  if (!vb)
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  elemSize = stride;
  size = count;
}

void RingDynBuf::initIndex(int count)
{
  release_buffers(*this);
  pos = 0;
  // Index rings hold 16-bit indices, two bytes each.
  ib = dyn_render_driver.createIb(2 * count, VBCF_DYNAMIC | VBCF_SINGLEBUF);
  if (!ib)
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  elemSize = 2;
  size = count;
}

int RingDynBuf::addVertices(int count, const void *data)
{
  // A request larger than the whole ring can never fit and returns -1; callers in the module treat
  // a negative start as fatal.
  if (count < 0 || count > size)
    return -1;
  // A zero count returns the current position without locking.
  if (count == 0)
    return pos;
  if (!hasRoom(count))
    wrap();
  // Example: pos 100, elemSize 28, count 10 locks bytes 2800 to 3079.
  uint32_t ofs = uint32_t(pos) * elemSize, len = uint32_t(count) * elemSize;
  void *p = nullptr;
  // Only the appended range is locked, with discard at pos 0 and no-overwrite otherwise, so data
  // earlier draws still read is left alone.
  bool locked = vb ? dyn_render_driver.lockVb(vb, ofs, len, &p, dyn_lock_flags(pos))
                   : ib && dyn_render_driver.lockIb(ib, ofs, len, (uint16_t **)&p, dyn_lock_flags(pos));
  if (!locked || !p)
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  memcpy(p, data, len);
  if (!(vb ? dyn_render_driver.unlockVb(vb) : dyn_render_driver.unlockIb(ib)))
    OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError());
  // Returns the element index where the data starts, which callers pass as base vertex or start
  // index.
  int start = pos;
  pos += count;
  return start;
}

void RingDynBuf::detach()
{
  // Detaching at zero references does nothing; the last detach destroys the ring.
  if (refCount && --refCount == 0)
    destroy();
}

void RingDynBuf::destroy()
{
  release_buffers(*this);
  elemSize = pos = size = 0;
  refCount = generation = 0;
  // a static ring stays alive, cleared, for the next init
  if (!is_static_marked(this))
    delete this;
}
