/*
 * Holds the driver's global state and its lifecycle. It creates the window and device from the
 * "video" and "directx" settings blocks, shuts them down, and resets a lost device by releasing
 * and rebuilding its default-pool resources. It also keeps the last-error text that other driver
 * code fills through set_last_error and the DRV_ERROR macros. A reference-counted critical section
 * is entered by driver_lock and driver_unlock only while multithreaded access is enabled. The
 * main-thread flag is cleared while the device is being created and set again once
 * init_driver_window succeeds.
 */
#include "drv3dInternal.h"
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <ioSys/ost_dataBlock.h>
#include <memory/ost_mem.h>
#include <debug/ost_fatal.h>
#include <util/ost_videoMode.h>
#include <d3d9/ost_d3d9_profile.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32_text.h>
#include <win32/ost_win32_thread.h>
#include <stdarg.h>
#include <stdio.h>
#include <strings.h>

DriverState drv = {};

namespace
{
char last_error[1024] = "";
const char *last_error_file = "";
int last_error_line = 0;

// Reference count of enable_multithreaded_access calls; driver_cs exists only while it is above
// zero.
int need_mt_sync = 0;
// Lock order: after the game-resource lock (a resource freed under it releases its textures), before
// everything else. The frame holds it while it draws; the loading screen's drawLock and the
// texture manager's lock are taken inside it, never it inside them.
CriticalSection driver_cs;
// Counts this thread's holds of driver_cs, so unlocking and give_up_lock_holds give back only what
// this thread entered.
thread_local int lock_depth = 0;
thread_local bool main_thread = false;

WNDPROC app_window_proc = nullptr;

void append_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void append_text(const char *fmt, ...)
{
  // Once the buffer is full nothing is appended. Otherwise vsnprintf truncates to the remaining
  // space and keeps the terminator.
  size_t len = strlen(last_error);
  if (len >= sizeof(last_error) - 1)
    return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(last_error + len, sizeof(last_error) - len, fmt, ap);
  va_end(ap);
}

// UTF-8 into a 256-unit buffer; null when the text needs more.
LPCWSTR wide_name(const char *utf8, WCHAR (&buf)[256])
{
  if (!utf8)
    return nullptr;
  // MultiByteToWideChar returns 0 when the text and its terminator do not fit in 256 units, which
  // yields null.
  return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, buf, 256) > 0 ? buf : nullptr;
}

void read_settings(const DataBlock &video, const DataBlock &directx)
{
  drv.minTargetSize = video.getInt("min_target_size", 0);
  drv.screenHz = video.getInt("screen_hz", 0);
  drv.bits16 = video.getBool("bits16", false);
  drv.textureLod = video.getReal("texturelod", 0.0f);
  drv.windowedExt = video.getBool("windowed_ext", false);

  drv.maxaa = directx.getInt("maxaa", 0);
  drv.rtargetAa = directx.getBool("rtarget_aa", true);
  drv.zbitsSameAsRender = directx.getBool("zbits_same_as_render", false);
  drv.novsync = directx.getBool("novsync", true);
  drv.backbufLockable = directx.getBool("backbuf_lockable", false);
  drv.useWBuf = directx.getBool("usewbuf", false);
  drv.limitRtargetSize = directx.getBool("limit_rtarget_size", false);
  drv.forceExactFvf = directx.getBool("force_exact_fvf", false);
  drv.noVCache = directx.getBool("novcache", false);
  drv.threadSafe = directx.getBool("threadSafe", false);
  const char *vp = directx.getStr("vpmode", nullptr);
  // Only the first letter counts. A missing value or one starting with h means hardware, s means
  // software, and anything else, such as "mixed", selects mixed processing.
  if (!vp)
    drv.vpMode = VPMODE_HARDWARE;
  else if (vp[0] == 'h' || vp[0] == 'H')
    drv.vpMode = VPMODE_HARDWARE;
  else if (vp[0] == 's' || vp[0] == 'S')
    drv.vpMode = VPMODE_SOFTWARE;
  else
    drv.vpMode = VPMODE_MIXED;
}

void release_device_objects()
{
  release_all_shaders();
  // Resources are released before the device that owns them, and the buffer hook is optional.
  // Stream pointers are cleared so no stale buffer stays in the cache.
  if (drv_buffer_seam.releaseAllBuffers)
    drv_buffer_seam.releaseAllBuffers();
  destroy_all_textures();
  drv_free_prealloc_pool();
  drv_free_state_blocks();
  drv_release_backbuffer_surfaces();
  for (int i = 0; i < 16; i++)
    drv.streams.vb[i] = nullptr;
  drv.streams.ib = nullptr;
  if (drv.device)
    drv.device->Release();
  drv.device = nullptr;
}
} // namespace

// Last error

void drv_set_error_location(const char *file, int line)
{
  // Only the pointer is stored, so the file string must outlive the error.
  last_error_file = file;
  last_error_line = line;
}

void set_last_error(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(last_error, sizeof(last_error), fmt, ap);
  va_end(ap);
}

void set_last_error_code(int hr, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(last_error, sizeof(last_error), fmt, ap);
  va_end(ap);
  // The code is appended after a newline as eight hex digits, so -1 shows as (Code FFFFFFFF).
  append_text("\n(Code %08X)", (unsigned)hr);
}

const char *get_last_error_text()
{
  // Each call appends the location again to the stored text and returns the buffer itself, so
  // repeated calls grow the text until the 1024-byte buffer is full.
  append_text(" in %s,%d", last_error_file, last_error_line);
  return last_error;
}

const char *drv_last_error_raw() { return last_error; }
const char *drv_last_error_file() { return last_error_file; }
int drv_last_error_line() { return last_error_line; }

// Settings

const DataBlock &drv_settings_block(const char *name)
{
  // A static empty block is returned when no getter is set or the block is absent. The reference
  // is therefore always valid, and every lookup on it gives its default.
  static DataBlock empty;
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *b = settings ? settings->getBlockByName(name) : nullptr;
  return b ? *b : empty;
}

bool drv_parse_resolution(const char *text, int &w, int &h) { return parse_video_resolution(text, w, h); }

void drv_place_window(const RECT &work, const IPoint2 &position, bool force_caption_visible, DWORD style, int w,
  int &h, RECT &outer)
{
  int left = position.x, top = position.y;
  // -100000 is the default position init_driver_window passes when none is set; it centers the
  // client size in the work area.
  if (position.x == -100000)
  {
    left = work.left + ((work.right - work.left) - w) / 2;
    top = work.top + ((work.bottom - work.top) - h) / 2;
  }
  outer = RECT{left, top, left + w, top + h};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_APPWINDOW);
  if (force_caption_visible && outer.top < -3)
  {
    // The height shrinks by how far the frame reaches above -3 and is rounded down to a multiple
    // of 16. Example: h = 1080 with outer.top = -30 gives 1053, rounded to 1040, and the outer
    // rect is then moved to start at -3.
    int new_h = (h + outer.top + 3) & ~15;
    int outer_h = (outer.bottom - outer.top) - (h - new_h);
    outer.top = -3;
    outer.bottom = outer.top + outer_h;
    h = new_h;
  }
}

void drv_apply_shader_model(const char *sm, DriverCaps &caps)
{
  static const struct
  {
    const char *name;
    uint32_t vs, ps;
  } models[] = {{"1.1", 0xFFFE0101, 0x1}, {"1.3", 0xFFFE0101, 0x3}, {"1.4", 0xFFFE0101, 0x7},
    {"2.0", 0xFFFE0200, 0xF}};
  // Names compare case-insensitively; any other value stops the program through OST_FATAL.
  for (const auto &m : models)
    if (strcasecmp(sm, m.name) == 0)
    {
      caps.vsVersion = m.vs;
      caps.psModels = m.ps;
      return;
    }
  OST_FATAL("Invalid settings.blk/video/sm");
}

// Lifecycle

bool is_driver_created() { return drv.created; }

bool init_driver()
{
  if (drv.created)
  {
    DRV_ERROR("Driver is already created");
    return false;
  }
  drv_reset_driver_flags();
  reset_state_caches();
  drv.adapter = -1;
  drv.devType = D3DDEVTYPE_HAL;
  drv.created = true;
  return true;
}

bool init_driver_window(HINSTANCE instance, const char *class_name, int show_cmd, HWND *out_hwnd, HICON icon,
  const char *title, VideoModeCallbacks *callbacks, RECT *window_rect)
{
  const DataBlock &video = drv_settings_block("video");
  const DataBlock &directx = drv_settings_block("directx");
  // The settings blocks are held in drv only during creation and are cleared again once the device
  // exists.
  drv.videoBlk = &video;
  drv.directxBlk = &directx;
  drv.windowed = windowed;
  main_thread = false;
  app_window_proc = main_window_proc;
  drv.ownsWindow = true;

  WCHAR class_buf[256], title_buf[256];
  if (class_name)
  {
    WNDCLASSW wc = {0, driver_window_proc, 0, 0, instance, icon, LoadCursorW(nullptr, IDC_CROSS),
      (HBRUSH)GetStockObject(HOLLOW_BRUSH), nullptr, wide_name(class_name, class_buf)};
    // A registration failure because the class already exists is accepted, so the class can be
    // reused.
    if (!RegisterClassW(&wc))
    {
      DWORD err = GetLastError();
      if (err != 0 && err != 183 && err != ERROR_CLASS_ALREADY_EXISTS)
      {
        DRV_ERROR("Can't register window class (%08X)", (unsigned)err);
        return false;
      }
    }
  }

  RECT work;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int width = work.right - work.left, height = work.bottom - work.top;
  // testResolution overrides resolution, and the work-area size is passed in as the starting width
  // and height.
  const char *res = video.getStr("testResolution", video.getStr("resolution", nullptr));
  drv_parse_resolution(res, width, height);
  read_settings(video, directx);
  bool force_caption = video.getBool("force_window_caption_visible", false);
  IPoint2 position = video.getIPoint2("position", IPoint2(-100000, -100000));

  DWORD style = drv.windowed ? (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) : WS_POPUP;
  RECT outer;
  // A given rect is used as the outer window unchanged, and the size is then read back from the
  // client area after creation.
  if (window_rect)
    outer = *window_rect;
  else
    drv_place_window(work, position, force_caption, style, width, height, outer);

  // The device renders into the window through GL.
  sdlwin_set_opengl_windows(true);
  ost_d3d9_set_window_resolver(sdlwin_get_sdl_window);
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, wide_name(class_name, class_buf), wide_name(title, title_buf), style,
    outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
  drv.window = drv.renderWindow = hwnd;
  if (out_hwnd)
    *out_hwnd = hwnd;
  if (!hwnd)
  {
    DRV_ERROR("Can't create window (%08X)", (unsigned)GetLastError());
    return false;
  }
  ShowWindow(hwnd, show_cmd);
  UpdateWindow(hwnd);
  if (window_rect)
  {
    RECT client;
    GetClientRect(hwnd, &client);
    width = client.right - client.left;
    height = client.bottom - client.top;
  }

  drv.d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!drv.d3d)
  {
    DRV_ERROR("Can't create IDirect3D9");
    return false;
  }
  // Each failure from here releases what was created so far, the Direct3D object last.
  if (!select_adapter(callbacks, directx))
  {
    drv.d3d->Release();
    drv.d3d = nullptr;
    return false;
  }
  if (!create_device(callbacks, width, height, drv.screenHz, drv.bits16 ? 16 : 32, drv.minTargetSize,
        drv.threadSafe))
  {
    release_device_objects();
    drv.d3d->Release();
    drv.d3d = nullptr;
    return false;
  }

  if (const char *sm = video.getStr("sm", nullptr))
    drv_apply_shader_model(sm, drv.caps);

  if (!drv.windowed)
    ShowCursor(FALSE);
  windowed = drv.windowed;
  _fpreset();

  drv.videoBlk = drv.directxBlk = nullptr;
  drv.device->SetRenderState(D3DRS_LIGHTING, FALSE);
  drv.device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  setview(0, 0, drv.screenW, drv.screenH, 0.0f, 1.0f);
  set_perspective(1.3f, 1.3f * drv.desktopW / drv.desktopH, 0.1f, 100.0f);
  main_thread = true;
  return true;
}

void shutdown_driver()
{
  // From here on the driver is gone for its callers: handlers reached from the teardown (the
  // window's deactivation as it is destroyed) must not work on a device or shaders being released.
  drv.created = false;
  driver_lock();
  if (drv.presentQuery)
    drv.presentQuery->Release();
  drv.presentQuery = nullptr;
  driver_unlock();

  driver_lock();
  drv_release_capture_surfaces();
  release_device_objects();
  if (drv.d3d)
    drv.d3d->Release();
  drv.d3d = nullptr;
  driver_unlock();

  // The window is destroyed only when the driver created it.
  if (drv.ownsWindow && drv.window)
    DestroyWindow(drv.window);
  drv.window = drv.renderWindow = nullptr;
  drv.ownsWindow = false;
  drv.caps = DriverCaps{};
  drv_reset_target_state();
  main_thread = false;
}

bool reset_device()
{
  IDirect3DDevice9 *d = drv.device;
  if (!d)
    return false;
  // Render target 0 is set back to the back-buffer color and depth is unbound before those
  // surfaces are released.
  if (drv.bb.color)
    d->SetRenderTarget(0, drv.bb.color);
  if (drv.bb.depth)
    d->SetDepthStencilSurface(nullptr);
  drv_release_backbuffer_surfaces();
  driver_lock();
  if (drv.presentQuery)
    drv.presentQuery->Release();
  drv.presentQuery = nullptr;
  driver_unlock();

  // Default-pool buffers, textures and state blocks are released before Reset, and the state
  // caches are cleared because device state does not survive it.
  if (drv_buffer_seam.releaseDefaultPoolBuffers)
    drv_buffer_seam.releaseDefaultPoolBuffers();
  release_textures_for_reset();
  drv_release_state_blocks_for_reset();
  reset_state_caches();
  for (int i = 0; i < 16; i++)
    drv.streams.vb[i] = nullptr;
  drv.streams.ib = nullptr;

  // Normally the caller has seen "not reset" already; a device lost again is not waited for.
  HRESULT hr = d->TestCooperativeLevel();
  // At most 64 further polls, with no wait between them.
  for (int polls = 0; hr == D3DERR_DEVICELOST && polls < 64; polls++)
    hr = d->TestCooperativeLevel();
  if (hr == D3DERR_DEVICELOST)
  {
    DRV_ERROR_CODE(hr, "reset");
    return false;
  }

  // Reset works on a copy, and drv.pp is updated only on success, keeping the values Reset filled
  // in.
  D3DPRESENT_PARAMETERS pp = drv.pp;
  hr = d->Reset(&pp);
  // Direct3D may change the floating-point control state, so it is restored after Reset and again
  // at the end.
  _fpreset();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "reset");
    return false;
  }
  drv.pp = pp;
  // Rebuilt step by step: depth, back buffer, buffers, textures, then default state. Any failure
  // returns false and leaves the later steps undone.
  if (drv.bb.depthFmt != D3DFMT_UNKNOWN && !drv_create_depth_surfaces())
    return false;
  if (!drv_take_backbuffer())
    return false;
  if (drv_buffer_seam.recreateDefaultPoolBuffers && !drv_buffer_seam.recreateDefaultPoolBuffers())
    return false;
  if (!recreate_textures_after_reset())
    return false;
  set_default_device_state();
  _fpreset();
  return true;
}

// Multithreaded access

bool drv_is_main_thread() { return main_thread; }
void drv_set_main_thread(bool on) { main_thread = on; }
int drv_mt_sync_count() { return need_mt_sync; }

static void give_up_lock_holds()
{
  for (; lock_depth > 0; lock_depth--)
    leave_critical_section(&driver_cs);
}

void enable_multithreaded_access()
{
  if (!main_thread)
    OST_FATAL("multithreaded access bust be enabled/disabled from main thread!");
  enter_multithreaded_memory_use();
  // The critical section is created only on the first enable; later calls just count up.
  if (++need_mt_sync == 1)
    create_critical_section(&driver_cs);
  give_up_lock_holds();
}

void disable_multithreaded_access()
{
  if (!main_thread)
    OST_FATAL("multithreaded access bust be enabled/disabled from main thread!");
  if (need_mt_sync <= 0)
    OST_FATAL("incorrect needMtSync refcount=%d", need_mt_sync);
  need_mt_sync--;
  // This thread's holds are dropped before the count can reach zero and the section is destroyed.
  give_up_lock_holds();
  if (need_mt_sync == 0)
    destroy_critical_section(&driver_cs);
  leave_multithreaded_memory_use();
}

void driver_lock()
{
  // With multithreaded access off, both lock calls do nothing, so holds are counted only while it
  // is on.
  if (need_mt_sync > 0)
  {
    enter_critical_section(&driver_cs);
    lock_depth++;
  }
}

// Only holds this thread took are given back, so an unlock after the switch changed is harmless.
void driver_unlock()
{
  if (need_mt_sync > 0 && lock_depth > 0)
  {
    lock_depth--;
    leave_critical_section(&driver_cs);
  }
}

// Window procedure

LRESULT CALLBACK driver_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  if (msg == WM_PAINT)
  {
    // Painting only validates the window and hides the cursor. Background erasing is reported as
    // done, and every other message goes to the application's procedure or the default one.
    SetCursor(nullptr);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 1;
  }
  if (msg == WM_ERASEBKGND)
    return 1;
  if (app_window_proc)
    return app_window_proc(hwnd, msg, wparam, lparam);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

IDirect3DDevice9 *get_d3d_device() { return drv.device; }
int get_vertex_processing_mode() { return drv.vpMode; }
const DriverCaps &get_driver_caps() { return drv.caps; }
const DriverFilterCaps &get_driver_filter_caps() { return drv.filterCaps; }
