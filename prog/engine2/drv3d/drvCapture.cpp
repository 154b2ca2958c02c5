/*
 * Captures the rendered picture as 32-bit pixels for screenshots. grab_picture tries the back
 * buffer first, copying it into a system-memory surface that is kept between captures. If that
 * fails it falls back to a desktop-sized copy of the front buffer, clipped to the window. Either
 * way the ScreenshotImage points straight into a surface left locked, so its pixels stay readable
 * until release_screen_capture is called with the image's fast flag, or until the next capture of
 * the same kind. make_huge_screenshot renders the scene n×n times with off-center projections and
 * stitches the tiles into one heap buffer.
 */
#include "drv3dInternal.h"
#include <3d/ost_screenCapture.h>
#include <workCycle/ost_workCycle.h>
#include <memory/ost_mem.h>
#include <string.h>

namespace
{
// The back-buffer copy is kept between captures; the front-buffer copy lives for one capture.
IDirect3DSurface9 *bb_copy = nullptr;
bool bb_copy_locked = false;
IDirect3DSurface9 *front_copy = nullptr;
bool front_copy_locked = false;

// Unlocks first if needed, then releases under the driver lock. The pointer is left null and the
// flag false, so a second call returns at once.
void release_surface(IDirect3DSurface9 *&s, bool &locked)
{
  if (!s)
    return;
  driver_lock();
  if (locked)
    s->UnlockRect();
  s->Release();
  driver_unlock();
  s = nullptr;
  locked = false;
}

void unlock_surface(IDirect3DSurface9 *s, bool &locked)
{
  if (!locked)
    return;
  driver_lock();
  s->UnlockRect();
  driver_unlock();
  locked = false;
}

// The fast way: only an A8R8G8B8 back buffer is copied as it is.
bool capture_back_buffer(ScreenshotImage &img)
{
  IDirect3DDevice9 *d = drv.device;
  // A copy left locked by the previous capture has to be unlocked before GetRenderTargetData
  // writes into it again.
  unlock_surface(bb_copy, bb_copy_locked);
  IDirect3DSurface9 *bb = nullptr;
  if (FAILED(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb)) || !bb)
    return false;
  D3DSURFACE_DESC desc;
  bool ok = SUCCEEDED(bb->GetDesc(&desc)) && desc.Format == D3DFMT_A8R8G8B8;
  if (ok && bb_copy)
  {
    // A reset may have brought a back buffer of another size.
    D3DSURFACE_DESC copy_desc;
    if (FAILED(bb_copy->GetDesc(&copy_desc)) || copy_desc.Width != desc.Width || copy_desc.Height != desc.Height)
      release_surface(bb_copy, bb_copy_locked);
  }
  if (ok && !bb_copy)
  {
    driver_lock();
    HRESULT hr = d->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &bb_copy,
      nullptr);
    driver_unlock();
    if (FAILED(hr) || !bb_copy)
    {
      bb_copy = nullptr;
      DRV_ERROR_CODE(hr, "create capbuf");
      ok = false;
    }
  }
  if (ok)
    ok = SUCCEEDED(d->GetRenderTargetData(bb, bb_copy));
  bb->Release();
  D3DLOCKED_RECT lr;
  if (ok)
  {
    driver_lock();
    ok = SUCCEEDED(bb_copy->LockRect(&lr, nullptr, D3DLOCK_READONLY));
    driver_unlock();
  }
  if (!ok)
    return false;
  bb_copy_locked = true;
  img.width = (int)desc.Width;
  img.height = (int)desc.Height;
  img.stride = lr.Pitch;
  // img.pixels points into the still-locked copy and stays valid until
  // release_screen_capture(true), drv_release_capture_surfaces or the next back-buffer capture
  // unlocks it.
  img.pixels = (uint8_t *)lr.pBits;
  img.fast = true;
  return true;
}

// The screen's copy: the window's client area (full-screen: the top-left corner) clipped to the desktop.
bool capture_front_buffer(ScreenshotImage &img)
{
  release_surface(front_copy, front_copy_locked);
  reset_3d_device();
  IDirect3DDevice9 *d = drv.device;

  // Example: a windowed client origin at (-100, 50) with screenW 800 gives left -100, clipped to
  // 0, and right 700, so the image is 700 pixels wide.
  RECT r = {0, 0, drv.screenW, drv.screenH};
  if (drv.windowed)
  {
    POINT origin = {0, 0};
    ClientToScreen(drv.renderWindow, &origin);
    r = RECT{origin.x, origin.y, origin.x + drv.screenW, origin.y + drv.screenH};
  }
  if (r.left < 0)
    r.left = 0;
  if (r.top < 0)
    r.top = 0;
  if (r.right > drv.desktopW)
    r.right = drv.desktopW;
  if (r.bottom > drv.desktopH)
    r.bottom = drv.desktopH;
  if (r.left >= r.right || r.top >= r.bottom)
  {
    DRV_ERROR("window out of screen");
    return false;
  }

  driver_lock();
  // The scratch surface spans the whole desktop because the front-buffer data covers it; the
  // window's part is picked out by the offsets below.
  HRESULT hr = d->CreateOffscreenPlainSurface(drv.desktopW, drv.desktopH, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
    &front_copy, nullptr);
  driver_unlock();
  if (FAILED(hr) || !front_copy)
  {
    front_copy = nullptr;
    DRV_ERROR_CODE(hr, "create capbuf");
    return false;
  }
  hr = d->GetFrontBufferData(0, front_copy);
  if (FAILED(hr))
  {
    release_surface(front_copy, front_copy_locked);
    DRV_ERROR_CODE(hr, "capture_screen");
    return false;
  }
  D3DLOCKED_RECT lr;
  driver_lock();
  hr = front_copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  driver_unlock();
  if (FAILED(hr))
  {
    release_surface(front_copy, front_copy_locked);
    DRV_ERROR_CODE(hr, "lock capbuf");
    return false;
  }
  front_copy_locked = true;
  img.width = r.right - r.left;
  img.height = r.bottom - r.top;
  img.stride = lr.Pitch;
  // Each A8R8G8B8 pixel is four bytes, so the start moves r.top rows down and r.left pixels
  // across, while the stride stays the full desktop pitch.
  img.pixels = (uint8_t *)lr.pBits + (ptrdiff_t)r.top * lr.Pitch + (ptrdiff_t)r.left * 4;
  img.fast = false;
  return true;
}

bool grab_picture(ScreenshotImage &img)
{
  if (!drv.device)
  {
    DRV_ERROR_CODE(D3DERR_INVALIDCALL, "capture_screen");
    return false;
  }
  if (capture_back_buffer(img))
    return true;
  release_surface(bb_copy, bb_copy_locked);
  return capture_front_buffer(img);
}

void capture_failed() { last_screenshot_message.printf(256, "Can't make ScreenShot: %s", get_last_error_text()); }
} // namespace

void drv_release_capture_surfaces()
{
  release_surface(bb_copy, bb_copy_locked);
  release_surface(front_copy, front_copy_locked);
}

void release_screen_capture(bool fast)
{
  if (fast)
    release_surface(bb_copy, bb_copy_locked);
  else
    release_surface(front_copy, front_copy_locked);
}

bool make_screenshot(ScreenshotImage &img)
{
  img = ScreenshotImage();
  set_backbuffer_target();
  if (!grab_picture(img))
  {
    img = ScreenshotImage();
    capture_failed();
    return false;
  }
  return true;
}

bool make_huge_screenshot(int tiles, ScreenshotImage &img)
{
  img = ScreenshotImage();
  set_backbuffer_target();
  int w = 0, h = 0;
  get_target_size(w, h);
  float wk, hk, zn, zf;
  if (!drv_get_perspective(wk, hk, zn, zf))
  {
    DRV_ERROR("No perspective data available");
    capture_failed();
    return false;
  }
  if (!drv.device || w <= 0 || h <= 0)
  {
    DRV_ERROR_CODE(D3DERR_INVALIDCALL, "capture_screen");
    capture_failed();
    return false;
  }
  float aspect = (float)w / (float)h;
  float ext_x = zn / wk, ext_y = zn / (aspect * wk);
  int n = tiles < 1 ? 1 : tiles;

  // Sizes grow with the square of the tile count: computed wide, refused past what the heap serves.
  unsigned __int128 stride = (unsigned __int128)n * (unsigned)w * 4;
  // Example: n = 8 at 1920×1080 gives a stride of 8·1920·4 = 61440 bytes and a size of 61440 ·
  // 8640 = 530,841,600 bytes.
  unsigned __int128 size = stride * ((unsigned __int128)n * (unsigned)h);
  uint8_t *pixels = nullptr;
  if (size <= OST_MEM_MAX_REQUEST)
    pixels = (uint8_t *)default_allocator->tryAlloc((size_t)size);
  if (!pixels)
  {
    unsigned long long shown = size > (unsigned __int128)~0ull ? ~0ull : (unsigned long long)size;
    last_screenshot_message.printf(64, "Not enough memory: %llu needed", shown);
    return false;
  }
  memset(pixels, 0, (size_t)size);
  img.width = n * w;
  img.height = n * h;
  img.stride = (int)stride;
  img.pixels = pixels;
  img.huge = true;

  bool ok = true;
  // Depth as set_perspective maps it; a (zn + zf) / (zf - zn) term would clip all beyond half the far distance.
  float q = zf / (zf - zn);
  for (int r = 0; r < n && ok; r++)
    for (int c = 0; c < n && ok; c++)
    {
      // Column c takes the c-th of n equal slices of [-ext_x, ext_x], and row r walks downward
      // from ext_y. With n = 2, c = 0 spans [-ext_x, 0] and r = 0 spans [ext_y, 0].
      float x0 = -ext_x + 2 * ext_x * c / n, x1 = -ext_x + 2 * ext_x * (c + 1) / n;
      float y0 = ext_y - 2 * ext_y * r / n, y1 = ext_y - 2 * ext_y * (r + 1) / n;
      // The horizontal window comes out mirrored; the columns are placed in reverse to match.
      TMatrix4 proj = {{{2 * zn / (x1 - x0), 0, 0, 0}, {0, -2 * zn / (y1 - y0), 0, 0},
        {(x0 + x1) / (x1 - x0), (y0 + y1) / (y1 - y0), q, 1}, {0, 0, -zn * q, 0}}};
      settm(TM_PROJ, proj);
      if (beginscene())
      {
        if (current_scene)
          scene_renderer->render(current_scene);
        endscene();
      }
      present_frame(true);
      present_frame(true);

      ScreenshotImage tile;
      if (!grab_picture(tile))
      {
        last_screenshot_message.printf(256, "Can't lock %s", get_last_error_text());
        ok = false;
        break;
      }
      // A front-buffer tile clipped by the desktop is smaller: the rest stays black.
      int rows = tile.height < h ? tile.height : h;
      int cols = tile.width < w ? tile.width : w;
      // Row r starts r·h scanlines down, and column c lands in slot n-1-c. With n = 2, the tile
      // for c = 0 is written at byte offset w·4, the right half.
      uint8_t *dst = pixels + (size_t)r * h * img.stride + (size_t)(n - 1 - c) * w * 4;
      for (int y = 0; y < rows; y++)
        memcpy(dst + (size_t)y * img.stride, tile.pixels + (size_t)y * tile.stride, (size_t)cols * 4);
    }

  // Both capture surfaces and the caller's projection are restored whether or not every tile
  // succeeded. On failure the big buffer goes back to default_allocator and the image is cleared.
  drv_release_capture_surfaces();
  set_perspective(wk, hk, zn, zf);
  if (!ok)
  {
    default_allocator->free(pixels);
    img = ScreenshotImage();
    return false;
  }
  return true;
}
