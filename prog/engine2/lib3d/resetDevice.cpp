/*
 * Restores a lost Direct3D 9 device under the driver lock, calling the optional reset callback
 * before and after a successful reset and counting consecutive failures.
 */
#include <3d/ost_resetDevice.h>
#include <3d/ost_drv3d.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>

IDrv3dResetCallback *drv3d_reset_callback = nullptr;

static int failed_resets = 0;

int get_failed_reset_count() { return failed_resets; }

namespace
{
// The driver lock (taken only in thread-safe mode) for the rest of the call.
class DriverLock
{
public:
  DriverLock() { driver_lock(); }
  ~DriverLock() { unlock(); }
  // Calling it again is harmless: the driver is unlocked only once.
  void unlock()
  {
    if (held)
      driver_unlock();
    held = false;
  }

private:
  bool held = true;
};
} // namespace

bool reset_3d_device()
{
  IDirect3DDevice9 *dev = get_d3d_device();
  if (!dev)
    return false;
  DriverLock lock;
  // D3D_OK means nothing to do; any code other than D3DERR_DEVICENOTRESET means the device cannot
  // be reset yet and gives false.
  HRESULT hr = dev->TestCooperativeLevel();
  if (hr == D3D_OK)
    return true;
  if (hr != D3DERR_DEVICENOTRESET)
    return false;
  if (drv3d_reset_callback)
    drv3d_reset_callback->beforeReset();
  if (reset_device())
  {
    if (drv3d_reset_callback)
      drv3d_reset_callback->afterReset();
    failed_resets = 0;
    return true;
  }
  // The lock is dropped before the fatal path below.
  lock.unlock();
  // The 17th consecutive failure is fatal; any success sets the count back to zero.
  if (++failed_resets > 16)
    fatal("%s:\n%s", "can't reset 3d device", get_last_error_text());
  return false;
}
