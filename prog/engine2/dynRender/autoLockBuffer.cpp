// Auto-locking dynamic buffers: locked by the first write after a bind, unlocked by the bind.
#include "dynRenderInternal.h"
#include <3d/ost_autoLockBuffer.h>
#include <3d/ost_drvBuffers.h>
#include <debug/ost_fatal.h>
#include <string.h>

// Driver failures here end the program with the driver's last error text instead of returning.
[[noreturn]] static void driver_fatal() { OST_FATAL("Driver3d error:\n%s", dyn_render_driver.lastError()); }

void AutoLockVB::create(int vertex_stride, int count)
{
  destroy();
  buffer = dyn_render_driver.createVb(vertex_stride * count, VBCF_DYNAMIC);
  if (!buffer)
    driver_fatal();
  stride = vertex_stride;
  size = count;
}

bool AutoLockVB::append(const void *verts, int n)
{
  // Refuses without locking when there is no buffer or the vertices would pass the end; pos and
  // size count vertices, not bytes.
  if (!buffer || n < 0 || pos + n > size)
    return false;
  if (!locked)
  {
    void *p = nullptr;
    // Offset and size 0 lock the whole buffer once, and the lock is kept over later appends until
    // bind.
    if (!dyn_render_driver.lockVb(buffer, 0, 0, &p, dyn_lock_flags(pos)) || !p)
      driver_fatal();
    locked = (uint8_t *)p;
  }
  // locked stays on the buffer's start, so each write lands at pos times stride bytes.
  memcpy(locked + size_t(pos) * stride, verts, size_t(n) * stride);
  pos += n;
  return true;
}

int AutoLockVB::bind(bool reset)
{
  // The lock taken by the first append ends here, so the next append locks again with flags chosen
  // from pos.
  if (locked)
  {
    locked = nullptr;
    if (!dyn_render_driver.unlockVb(buffer))
      driver_fatal();
  }
  if (!buffer || !dyn_render_driver.setvsrc(0, buffer, 0, stride))
    driver_fatal();
  // Returns the count written; with reset the next append starts at 0 and therefore locks with
  // discard.
  int n = pos;
  if (reset)
    pos = 0;
  return n;
}

void AutoLockVB::destroy()
{
  if (buffer)
  {
    // A buffer still locked is unlocked before it is destroyed, and the result of the unlock is
    // not checked.
    if (locked)
      dyn_render_driver.unlockVb(buffer);
    buffer->destroy();
  }
  buffer = nullptr;
  locked = nullptr;
  pos = size = stride = 0;
  vdeclId = -1;
}

void AutoLockIB::create(int count)
{
  destroy();
  // Two bytes per 16-bit index.
  buffer = dyn_render_driver.createIb(2 * count, VBCF_DYNAMIC);
  if (!buffer)
    driver_fatal();
  size = count;
}

uint16_t *AutoLockIB::reserve(int n)
{
  if (!buffer || n < 0 || pos + n > size)
    return nullptr;
  if (!locked)
  {
    uint16_t *p = nullptr;
    if (!dyn_render_driver.lockIb(buffer, 0, 0, &p, dyn_lock_flags(pos)) || !p)
      driver_fatal();
    locked = p;
  }
  // Hands back room for n indices that the caller fills; nothing is written here.
  uint16_t *at = locked + pos;
  pos += n;
  return at;
}

int AutoLockIB::bind(bool reset)
{
  if (locked)
  {
    locked = nullptr;
    if (!dyn_render_driver.unlockIb(buffer))
      driver_fatal();
  }
  if (!buffer || !dyn_render_driver.setind(buffer, 0))
    driver_fatal();
  int n = pos;
  if (reset)
    pos = 0;
  return n;
}

void AutoLockIB::destroy()
{
  if (buffer)
  {
    if (locked)
      dyn_render_driver.unlockIb(buffer);
    buffer->destroy();
  }
  buffer = nullptr;
  locked = nullptr;
  pos = size = 0;
}
