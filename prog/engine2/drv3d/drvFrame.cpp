/*
 * Wraps the Direct3D 9 device for per-frame work: viewport get and set, clears, stream and index
 * binding, scene brackets, presentation and draw calls, all through the shared drv state. Most
 * calls count D3DERR_DEVICELOST as success without logging it, and report other failures through
 * DRV_ERROR_CODE. Draws and clears into the back buffer set drv.backBufDrawn. present_frame does
 * nothing until that flag is set, and clears it after a successful present. setind stores the base
 * vertex that drawind later hands to DrawIndexedPrimitive, so setind must come before indexed
 * draws.
 */
#include "drv3dInternal.h"
#include <debug/ost_fatal.h>
#include <win32/ost_win32_thread.h>

namespace
{
// Returns true on success or on a lost device, which callers pass over without logging.
bool ok_or_lost(HRESULT hr) { return SUCCEEDED(hr) || hr == D3DERR_DEVICELOST; }

// True only when the frame goes straight to the back buffer rather than to a texture, so only
// those draws count towards presenting.
bool back_buffer_current() { return drv.target.throughBackBuf && !drv.target.tex; }

// TestCooperativeLevel gives D3D_OK only for a ready device, so this is false for a null device
// and for any lost or not-reset state.
bool device_usable() { return drv.device && drv.device->TestCooperativeLevel() == D3D_OK; }

// A successful draw into the back buffer makes the frame worth presenting.
bool drawn(HRESULT hr, const char *what)
{
  if (SUCCEEDED(hr))
  {
    if (back_buffer_current())
      drv.backBufDrawn = true;
    return true;
  }
  // A lost device counts as handled and returns true, but it neither marks the back buffer nor
  // logs.
  if (hr == D3DERR_DEVICELOST)
    return true;
  DRV_ERROR_CODE(hr, "%s", what);
  return false;
}
} // namespace

// Viewport and clearing

bool setview(int x, int y, int w, int h, float min_z, float max_z)
{
  // The casts turn negative values into huge DWORDs, so x = -1 becomes 0xFFFFFFFF; SetViewport is
  // left to judge them.
  D3DVIEWPORT9 vp = {(DWORD)x, (DWORD)y, (DWORD)w, (DWORD)h, min_z, max_z};
  HRESULT hr = drv.device ? drv.device->SetViewport(&vp) : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "setview error");
    return false;
  }
  return true;
}

bool getview(int &x, int &y, int &w, int &h, float &min_z, float &max_z)
{
  D3DVIEWPORT9 vp;
  HRESULT hr = drv.device ? drv.device->GetViewport(&vp) : D3DERR_INVALIDCALL;
  // Unlike the setters, a lost device is a failure here, because the out values would be left
  // unfilled.
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "getview error");
    return false;
  }
  x = (int)vp.X;
  y = (int)vp.Y;
  w = (int)vp.Width;
  h = (int)vp.Height;
  min_z = vp.MinZ;
  max_z = vp.MaxZ;
  return true;
}

bool clearview(int flags, Z3DCOLOR color, float z)
{
  // With a depth buffer the flags are limited to drv.clearMask. Without one, the depth and stencil
  // bits are stripped so that a colour clear can still go ahead.
  if (drv.bb.depth)
    flags &= drv.clearMask;
  else
    flags &= ~(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  HRESULT hr = D3D_OK;
  // If masking leaves no flags, Clear is skipped, yet the call still succeeds and the back buffer
  // is still marked drawn below.
  if (flags)
    hr = drv.device ? drv.device->Clear(0, nullptr, flags, color.u, z, 0) : D3DERR_INVALIDCALL;
  if (hr == D3DERR_DEVICELOST)
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "clearview error");
    return false;
  }
  if (back_buffer_current())
    drv.backBufDrawn = true;
  return true;
}

// Streams

bool setvsrc(int stream, VertexBufferObj *vb, int offset, int stride)
{
  if (!vb)
    OST_FATAL("NULL in setvsrc");
  IDirect3DVertexBuffer9 *buf = drv_buffer_seam.vertexBuffer ? drv_buffer_seam.vertexBuffer(vb) : nullptr;
  // Streams outside 0..15 are refused before the device call, which also keeps the drv.streams
  // writes below within 0..15.
  HRESULT hr = drv.device && stream >= 0 && stream < 16 ? drv.device->SetStreamSource(stream, buf, offset, stride)
                                                         : D3DERR_INVALIDCALL;
  if (hr == D3DERR_DEVICELOST)
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "setvsrc");
    return false;
  }
  // The cache changes only after a real success. A lost device returns early and keeps the
  // previous entry.
  drv.streams.vb[stream] = buf;
  drv.streams.stride[stream] = stride;
  return true;
}

bool setStreamFreq(int stream, uint32_t freq)
{
  HRESULT hr = drv.device ? drv.device->SetStreamSourceFreq(stream, freq) : D3DERR_INVALIDCALL;
  if (!ok_or_lost(hr))
  {
    DRV_ERROR_CODE(hr, "setStreamFreq");
    return false;
  }
  return true;
}

bool setind(IndexBufferObj *ib, int base_vertex_index)
{
  if (!ib)
    OST_FATAL("NULL in setind");
  IDirect3DIndexBuffer9 *buf = drv_buffer_seam.indexBuffer ? drv_buffer_seam.indexBuffer(ib) : nullptr;
  HRESULT hr = drv.device ? drv.device->SetIndices(buf) : D3DERR_INVALIDCALL;
  if (hr == D3DERR_DEVICELOST)
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "setind");
    return false;
  }
  drv.streams.ib = buf;
  // drawind reads this base vertex, so it applies to every indexed draw until the next setind.
  drv.streams.baseVertex = base_vertex_index;
  return true;
}

// Frame

uint8_t occlusion_queries_held = 0;

bool beginscene()
{
  // Unlike the draw calls, a device that is lost or awaiting reset is an error here.
  if (!device_usable())
  {
    DRV_ERROR("device lost");
    return false;
  }
  HRESULT hr = drv.device->BeginScene();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "beginscene!");
    return false;
  }
  return true;
}

bool endscene()
{
  if (!device_usable())
  {
    DRV_ERROR("device lost");
    return false;
  }
  HRESULT hr = drv.device->EndScene();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "endscene");
    return false;
  }
  return true;
}

void set_present_callback(void (*callback)()) { drv.presentCallback = callback; }

bool present_frame(bool wait)
{
  // When waiting, a lost device counts as done. When not waiting, it is reported and false tells
  // the caller to retry.
  if (!device_usable())
  {
    if (wait)
      return true;
    DRV_ERROR("device lost");
    return false;
  }
  if (!drv.backBufDrawn)
    return true;

  // An event query is issued after each present, and the next present polls it until the GPU has
  // reached it. This keeps the CPU at most about one frame ahead. Without wait, a busy GPU returns
  // false at once.
  if (drv.presentQuery)
  {
    while (drv.presentQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
    {
      if (!wait)
        return false;
      // A zero, alertable SleepEx gives up the time slice and lets queued APCs run while polling.
      SleepEx(0, TRUE);
    }
    drv.presentQuery->Issue(D3DISSUE_END);
  }
  else
  {
    // The query is created lazily under the driver lock. If creation fails, presentQuery stays
    // null and the next present tries again.
    driver_lock();
    if (SUCCEEDED(drv.device->CreateQuery(D3DQUERYTYPE_EVENT, &drv.presentQuery)) && drv.presentQuery)
      drv.presentQuery->Issue(D3DISSUE_END);
    else
      drv.presentQuery = nullptr;
    driver_unlock();
  }

  IDirect3DSwapChain9 *chain = nullptr;
  HRESULT hr = drv.device->GetSwapChain(0, &chain);
  if (FAILED(hr) || !chain)
  {
    DRV_ERROR_CODE(hr, "can't get swap chain");
    return false;
  }
  RECT client;
  // In windowed-extension mode the client rectangle serves as both source and destination. If
  // GetClientRect fails, the whole surface is presented.
  bool ext = drv.windowedExt && drv.window && GetClientRect(drv.window, &client);
  hr = chain->Present(ext ? &client : nullptr, ext ? &client : nullptr, nullptr, nullptr,
    wait ? 0 : D3DPRESENT_DONOTWAIT);
  chain->Release();
  // These results leave backBufDrawn set, so the same frame is presented again on the next call.
  if (hr == D3DERR_WASSTILLDRAWING || hr == D3DERR_DEVICELOST)
    return false;
  if (drv.presentCallback)
    drv.presentCallback();
  drv.backBufDrawn = false;
  return true;
}

// Draw calls

bool draw(int prim_type, int start_vertex, int num_prims)
{
  if (!drv.device)
    return drawn(D3DERR_INVALIDCALL, "draw");
  HRESULT hr = drv.device->DrawPrimitive((D3DPRIMITIVETYPE)prim_type, start_vertex, num_prims);
  return drawn(hr, "draw");
}

bool draw_up(int prim_type, int num_prims, const void *vertices, int stride)
{
  if (!drv.device)
    return drawn(D3DERR_INVALIDCALL, "draw_up");
  HRESULT hr = drv.device->DrawPrimitiveUP((D3DPRIMITIVETYPE)prim_type, num_prims, vertices, stride);
  return drawn(hr, "draw_up");
}

bool drawind(int prim_type, int min_vertex, int num_vertices, int start_index, int num_prims)
{
  if (!drv.device)
    return drawn(D3DERR_INVALIDCALL, "drawind");
  // The base vertex comes from the last setind rather than from the caller.
  HRESULT hr = drv.device->DrawIndexedPrimitive((D3DPRIMITIVETYPE)prim_type, drv.streams.baseVertex, min_vertex,
    num_vertices, start_index, num_prims);
  return drawn(hr, "drawind");
}

bool drawind_up(int num_vertices, int num_triangles, const uint16_t *indices, const void *vertices, int stride)
{
  if (!drv.device)
    return drawn(D3DERR_INVALIDCALL, "drawind_up");
  // This is always a 16-bit triangle list with 0 as the minimum vertex index.
  HRESULT hr = drv.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, num_vertices, num_triangles, indices,
    D3DFMT_INDEX16, vertices, stride);
  return drawn(hr, "drawind_up");
}
