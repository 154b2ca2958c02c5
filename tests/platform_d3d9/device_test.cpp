/*
 * Tests the device against Direct3D 9 rules: clears, viewport and render-target limits, reference
 * counts between the device and its objects, buffer locks, multisample resolves, presenting to an
 * SDL window and gamma ramps. Most tests use the fixture's 64 x 64 device and check pixels read
 * back from it. The window and lifetime tests make their own Direct3D object and device, because
 * they need their own window or must control every release themselves.
 */
#include "d3d9_test_util.h"

TEST_F(D3DDeviceTest, ClearFillsTheBackBufferWithOpaqueColour)
{
  // The alpha of 0x80 comes back as 0xFF because the X8R8G8B8 back buffer keeps no alpha.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80336699, 1.0f, 0), D3D_OK);
  std::vector<DWORD> image = readBackBuffer();
  // An empty vector here would mean the read-back failed; 64 * 64 = 4096 words are expected.
  ASSERT_EQ(image.size(), WIDTH * HEIGHT);
  EXPECT_PIXEL(image, 0, 0, 0xFF336699);
  EXPECT_PIXEL(image, 63, 63, 0xFF336699);
}

#include <SDL2/SDL.h>
#include <stdlib.h>
#include <string.h>

TEST_F(D3DDeviceTest, ClearTakesRectanglesClippedToTheViewport)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // X = 8, Y = 8, 16 x 16 covers pixels 8 to 23 on each axis.
  D3DVIEWPORT9 vp = {8, 8, 16, 16, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
  D3DRECT rects[2] = {{0, 0, 12, 12}, {20, 20, 40, 40}};
  // The first rectangle is clipped to 8..11 and the second to 20..23, so (12, 12) and (24, 24)
  // stay black.
  ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 8, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 11, 11, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 7, 7, 0xFF000000);
  EXPECT_PIXEL(image, 12, 12, 0xFF000000);
  EXPECT_PIXEL(image, 23, 23, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 24, 24, 0xFF000000);
  // The whole viewport without rectangles; a colour write mask does not limit Clear.
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 8, 0xFF00FF00);
  EXPECT_PIXEL(image, 23, 23, 0xFF00FF00);
  // (24, 8) lies just right of the viewport, so the full-viewport clear leaves it black.
  EXPECT_PIXEL(image, 24, 8, 0xFF000000);
}

TEST_F(D3DDeviceTest, ViewportAndRenderTargetRules)
{
  // 60 + 8 = 68 runs past the 64-pixel target, so the viewport is rejected.
  D3DVIEWPORT9 vp = {60, 0, 8, 8, 0.0f, 1.0f};
  EXPECT_EQ(device->SetViewport(&vp), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  IDirect3DTexture9 *plain = nullptr, *rt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr), D3D_OK);
  IDirect3DSurface9 *plainLevel, *rtLevel;
  plain->GetSurfaceLevel(0, &plainLevel);
  rt->GetSurfaceLevel(0, &rtLevel);
  // A texture created without D3DUSAGE_RENDERTARGET can't be a render target.
  EXPECT_EQ(device->SetRenderTarget(0, plainLevel), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->SetRenderTarget(0, rtLevel), D3D_OK);
  // Setting a target resets the viewport to all of it.
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 16u);
  EXPECT_EQ(vp.Height, 8u);
  IDirect3DSurface9 *current = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &current), D3D_OK);
  EXPECT_EQ(current, rtLevel);
  current->Release();
  IDirect3DSurface9 *bb;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  // Rebinding the back buffer drops the binding on rtLevel before the releases below and
  // TearDown's zero check.
  device->SetRenderTarget(0, bb);
  bb->Release();
  plainLevel->Release();
  rtLevel->Release();
  plain->Release();
  rt->Release();
}

TEST_F(D3DDeviceTest, ObjectsKeepTheDeviceAlive)
{
  IDirect3DVertexBuffer9 *vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  device->AddRef();
  EXPECT_EQ(device->Release(), 2u); // the application's reference and the buffer's
  IDirect3DDevice9 *owner = nullptr;
  ASSERT_EQ(vb->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device);
  owner->Release();
  // Bound and released by the application: the binding keeps the buffer, not the device.
  device->SetStreamSource(0, vb, 0, 16);
  // The count reaches zero even while the buffer is bound, yet GetStreamSource still hands it back
  // below.
  EXPECT_EQ(vb->Release(), 0u);
  IDirect3DVertexBuffer9 *bound = nullptr;
  UINT offset, stride;
  ASSERT_EQ(device->GetStreamSource(0, &bound, &offset, &stride), D3D_OK);
  EXPECT_EQ(bound, vb);
  bound->Release();
  // Unbinding lets the buffer go before TearDown checks the device count.
  device->SetStreamSource(0, nullptr, 0, 0);
}

TEST_F(D3DDeviceTest, DynamicBufferDiscardAndRangeLocks)
{
  IDirect3DVertexBuffer9 *vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
    D3D_OK);
  void *whole = nullptr, *part = nullptr;
  // Offset 0 and size 0 lock the whole buffer.
  ASSERT_EQ(vb->Lock(0, 0, &whole, D3DLOCK_DISCARD), D3D_OK);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(vb->Lock(16, 8, &part, D3DLOCK_NOOVERWRITE), D3D_OK);
  // The range lock points 16 bytes into the same storage the discard lock returned.
  EXPECT_EQ((char *)part - (char *)whole, 16);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  // No lock is open, so a second Unlock is refused.
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  // 60 + 8 = 68 runs past the 64-byte buffer.
  EXPECT_EQ(vb->Lock(60, 8, &part, 0), D3DERR_INVALIDCALL);
  // Offset 65 lies past the end, even with a zero size.
  EXPECT_EQ(vb->Lock(65, 0, &part, 0), D3DERR_INVALIDCALL);
  D3DVERTEXBUFFER_DESC desc;
  vb->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 64u);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  vb->Release();
}

TEST_F(D3DDeviceTest, MultisampledTargetsResolveThroughStretchRect)
{
  IDirect3DSurface9 *ms = nullptr, *resolved = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &ms, nullptr), D3D_OK);
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
    D3D_OK);
  tex->GetSurfaceLevel(0, &resolved);
  device->SetRenderTarget(0, ms);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
  EXPECT_EQ(readTarget(ms).size(), 0u); // GetRenderTargetData refuses multisampled sources
  ASSERT_EQ(device->StretchRect(ms, nullptr, resolved, nullptr, D3DTEXF_LINEAR), D3D_OK);
  std::vector<DWORD> image = readTarget(resolved);
  ASSERT_EQ(image.size(), 32u * 32u);
  // Index 5 * 32 + 5 = 165 is pixel (5, 5) of the 32-wide image.
  EXPECT_EQ(image[5 * 32 + 5], 0xFF336699u);
  // A smaller destination scales after the resolve.
  RECT half = {0, 0, 16, 16};
  // The destination is the top-left 16 x 16 of the 32 x 32 surface.
  EXPECT_EQ(device->StretchRect(ms, nullptr, resolved, &half, D3DTEXF_LINEAR), D3D_OK);
  IDirect3DSurface9 *bb;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  device->SetRenderTarget(0, bb);
  bb->Release();
  resolved->Release();
  tex->Release();
  ms->Release();
}

static SDL_Window *test_window = nullptr;
// Ignores the handle and returns test_window, so the device's window is whatever this static holds
// when CreateDevice runs.
static SDL_Window *resolve_test_window(HWND) { return test_window; }

TEST(D3DWindowTest, DeviceDrawsIntoTheWindowItIsGiven)
{
  // This test doesn't use the fixture, so it sets the thread limit itself; the 0 leaves any value
  // already set in place.
  setenv("LP_NUM_THREADS", "2", 0);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = (HWND)0x1234;
  ost_d3d9_set_window_resolver(resolve_test_window);
  IDirect3DDevice9 *device = nullptr;
  // A window without GL is refused.
  test_window = SDL_CreateWindow("plain", 0, 0, 40, 30, 0);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
    D3DERR_INVALIDCALL);
  SDL_DestroyWindow(test_window);
  test_window = SDL_CreateWindow("gl", 0, 0, 40, 30, SDL_WINDOW_OPENGL);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  // A zero back-buffer size in windowed mode takes the client area.
  EXPECT_EQ(pp.BackBufferWidth, 40u);
  EXPECT_EQ(pp.BackBufferHeight, 30u);
  EXPECT_EQ(ost_d3d9_device_window(device), test_window);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF804020, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  DWORD corner = 0;
  // (39, 29) is the bottom-right pixel of the 40 x 30 window.
  ASSERT_TRUE(ost_d3d9_read_window_pixels(device, 39, 29, 1, 1, &corner));
  // Only the colour channels are compared; the alpha read from the window is forced to 0xFF.
  EXPECT_EQ(corner | 0xFF000000, 0xFF804020u);
  EXPECT_EQ(device->Release(), 0u);
  // The resolver is cleared before its window is destroyed, so it can't hand out a freed window
  // later.
  ost_d3d9_set_window_resolver(nullptr);
  SDL_DestroyWindow(test_window);
  test_window = nullptr;
  d3d->Release();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(D3DDeviceTest, GammaRampAppliesToFullScreenPresentsOnly)
{
  D3DGAMMARAMP ramp;
  for (int i = 0; i < 256; i++)
  {
    // Red is inverted, green passes through and blue is fixed at 0x8000; multiplying by 257
    // spreads 0..255 over 0..65535.
    ramp.red[i] = (WORD)((255 - i) * 257);
    ramp.green[i] = (WORD)(i * 257);
    ramp.blue[i] = 0x8000;
  }
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  D3DGAMMARAMP back;
  device->GetGammaRamp(0, &back);
  EXPECT_EQ(memcmp(&back, &ramp, sizeof(ramp)), 0);

  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF20A0FF, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  DWORD shown = 0;
  ASSERT_TRUE(ost_d3d9_read_window_pixels(device, 10, 10, 1, 1, &shown));
  EXPECT_EQ(shown | 0xFF000000, 0xFF20A0FFu); // windowed: no ramp

  D3DPRESENT_PARAMETERS pp = presentParameters();
  pp.Windowed = FALSE;
  // Reset switches the device to full screen with the same 64 x 64 back buffer.
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF20A0FF, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(ost_d3d9_device_window(device), &w, &h);
  // The centre of the drawable is read because the full-screen drawable need not be 64 x 64.
  ASSERT_TRUE(ost_d3d9_read_window_pixels(device, w / 2, h / 2, 1, 1, &shown));
  // From 0x20A0FF: red 0x20 gives (255 - 32) * 257 = 0xDFDF, green 0xA0 stays 0xA0, and blue
  // becomes 0x8000, whose top byte is 0x80.
  EXPECT_EQ(shown | 0xFF000000, 0xFFDFA080u);
  // The back buffer itself is unchanged.
  EXPECT_PIXEL(readBackBuffer(), 5, 5, 0xFF20A0FF);
}

TEST(D3DLifetimeTest, DeviceGoesWithItsLastObjectWhateverStaysBound)
{
  setenv("LP_NUM_THREADS", "2", 0);
  IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9 *device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DTexture9 *tex = nullptr;
  IDirect3DSurface9 *level = nullptr;
  IDirect3DVertexBuffer9 *vb = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  tex->GetSurfaceLevel(0, &level);
  device->SetTexture(0, tex);
  device->SetRenderTarget(0, level);
  // All three objects stay bound through the releases below.
  device->SetStreamSource(0, vb, 0, 16);
  EXPECT_EQ(d3d->Release(), 1u); // the device keeps its Direct3D object
  EXPECT_EQ(device->Release(), 2u); // the texture (with its level) and the buffer hold it
  EXPECT_EQ(vb->Release(), 0u);
  EXPECT_EQ(level->Release(), 1u);
  EXPECT_EQ(tex->Release(), 0u); // the last one: the device goes, and the bound objects with it
}
