/*
 * Connects the Direct3D 9 driver to the engine's generic DriverHooks table and handles device
 * reset. install_d3d_driver_hooks fills the table with driver functions, using small adapters in
 * the anonymous namespace where signatures differ. The texture and buffer seams are globals that
 * start as copies of the defaults, so their function pointers can be replaced later.
 * reset_3d_device runs under the driver lock and calls the registered handler around reset_device.
 * It counts consecutive failed resets and ends the program once there are more than 16.
 */
#include "drv3dInternal.h"
#include <workCycle/ost_driverHooks.h>
#include <debug/ost_fatal.h>

namespace
{
const Device3dResetHandler *reset_handler = nullptr;
// Counts consecutive failed resets and is cleared by any successful reset.
int failed_resets = 0;
} // namespace

const DriverTextureSeam drv_default_texture_seam = {drv_texture_kind, drv_texture_d3d, drv_texture_flags};
// Every buffer seam function starts null, so setvsrc and setind bind a null buffer until they are
// set.
const DriverBufferSeam drv_default_buffer_seam = {nullptr, nullptr, nullptr, nullptr, nullptr};
DriverTextureSeam drv_texture_seam = drv_default_texture_seam;
DriverBufferSeam drv_buffer_seam = drv_default_buffer_seam;

void set_3d_device_reset_handler(const Device3dResetHandler *handler) { reset_handler = handler; }

bool reset_3d_device()
{
  IDirect3DDevice9 *d = drv.device;
  if (!d)
    return false;
  // the lock is taken only while multithreaded access is on
  driver_lock();
  HRESULT hr = d->TestCooperativeLevel();
  // A reset is tried only when the device is ready for one. A device that is still lost returns
  // false, and D3D_OK returns true with no work.
  if (hr == D3DERR_DEVICENOTRESET)
  {
    if (reset_handler && reset_handler->beforeReset)
      reset_handler->beforeReset();
    drv_release_capture_surfaces();
    if (!reset_device())
    {
      // given back before the count can end the program, so the fatal report never waits on it
      driver_unlock();
      // The 17th consecutive failure is fatal.
      if (++failed_resets > 16)
        OST_FATAL("%s:\n%s", "can't reset 3d device", get_last_error_text());
      return false;
    }
    if (reset_handler && reset_handler->afterReset)
      reset_handler->afterReset();
    failed_resets = 0;
    // Forcing D3D_OK makes the call report success, since hr still holds DEVICENOTRESET.
    hr = D3D_OK;
  }
  driver_unlock();
  return hr == D3D_OK;
}

// driver_hooks

namespace
{
HWND hook_init_window(HINSTANCE instance, const char *class_name, int show_cmd, HICON icon, const char *title,
  VideoModeCallbacks *callbacks, RECT *window_rect)
{
  HWND hwnd = nullptr;
  // Returns the window only when init_driver_window succeeds, and null otherwise even if hwnd was
  // written.
  return init_driver_window(instance, class_name, show_cmd, &hwnd, icon, title, callbacks, window_rect) ? hwnd
                                                                                                         : nullptr;
}
HWND current_window() { return drv.window; }
void clear_current_window() { drv.window = drv.renderWindow = nullptr; }
// The fourth argument of the hook signature is ignored.
bool clear_view(int flags, Z3DCOLOR color, float z, int) { return clearview(flags, color, z); }
bool screen_size(int *w, int *h)
{
  // The sizes are always written. The result only says whether a device exists.
  get_screen_size(*w, *h);
  return drv.device != nullptr;
}
void identity_transforms()
{
  TMatrix4 m;
  m.identity();
  settm(TM_WORLD, m);
  settm(TM_VIEW, m);
  settm(TM_PROJ, m);
}
void wireframe(bool on) { set_wireframe(on); }
uint32_t caps_flags() { return drv.caps.capsFlags; }
int max_textures() { return drv.caps.maxSimultaneousTextures; }
// Multithreaded access counts as on whenever the sync count is positive.
bool mt_access() { return drv_mt_sync_count() > 0; }
bool device_exists() { return drv.device != nullptr; }
} // namespace

void install_d3d_driver_hooks()
{
  DriverHooks &h = driver_hooks;
  h.name = "DirectX 9";
  h.initDriver = init_driver;
  h.initDriverWindow = hook_init_window;
  h.shutdownDriver = shutdown_driver;
  h.lastError = drv_last_error_raw;
  h.lastErrorFile = drv_last_error_file;
  h.lastErrorLine = drv_last_error_line;
  h.currentWindow = current_window;
  h.clearCurrentWindow = clear_current_window;
  h.resetDevice = reset_3d_device;
  h.beginScene = beginscene;
  h.endScene = endscene;
  h.presentFrame = present_frame;
  h.clearView = clear_view;
  h.setView = setview;
  h.screenSize = screen_size;
  h.setIdentityTransforms = identity_transforms;
  h.setWireframe = wireframe;
  h.capsFlags = caps_flags;
  h.maxSimultaneousTextures = max_textures;
  h.setPresentCallback = set_present_callback;
  h.multithreadedAccess = mt_access;
  h.deviceExists = device_exists;
  h.lock = driver_lock;
  h.unlock = driver_unlock;
}
