/*
 * Builds a Direct3D 9 device on a chosen profile before each test and checks after it that every
 * reference was given back, with helpers that read render targets back as pixel arrays and build
 * clip-space quads. SetUp sets the profile before Direct3DCreate9 so the device is made on it, and
 * TearDown puts the default back. readBackBuffer fetches the back buffer and hands it to
 * readTarget, which copies the target through a system-memory surface. An empty vector means the
 * read-back failed, so tests check the size before indexing.
 */
#include "d3d9_test_util.h"
#include <stdlib.h>
#include <string.h>

// Every test runs in its own process and ctest runs them side by side: a couple of llvmpipe
// threads each keeps the machine from being oversubscribed.
static const bool few_render_threads = setenv("LP_NUM_THREADS", "2", 0) == 0;

void D3DDeviceTest::SetUp()
{
  (void)few_render_threads;
  // The profile has to be in place before Direct3DCreate9 and CreateDevice, or the device is made
  // on whatever profile was set before.
  ost_d3d9_set_profile(profile());
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp = presentParameters();
  // The focus window is null; if creation fails the ASSERT returns with device still null, which
  // TearDown checks for.
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
              &device),
    D3D_OK);
}

void D3DDeviceTest::TearDown()
{
  if (device)
  {
    // Release must bring the count to zero, so any object a test forgets to release fails the test
    // here.
    EXPECT_EQ(device->Release(), 0u);
  }
  if (d3d)
    d3d->Release();
  // Restored so the next test in the same process starts from the default profile.
  ost_d3d9_restore_default_profile();
}

D3DPRESENT_PARAMETERS D3DDeviceTest::presentParameters(UINT width, UINT height) const
{
  D3DPRESENT_PARAMETERS pp;
  // The zero fill leaves hDeviceWindow null and EnableAutoDepthStencil off, so the device has no
  // depth buffer.
  memset(&pp, 0, sizeof(pp));
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

std::vector<DWORD> D3DDeviceTest::readTarget(IDirect3DSurface9 *target)
{
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  IDirect3DSurface9 *copy = nullptr;
  std::vector<DWORD> image;
  // GetRenderTargetData needs a system-memory destination of the same size and format as the
  // target.
  if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr) !=
      D3D_OK)
    return image;
  if (device->GetRenderTargetData(target, copy) == D3D_OK)
  {
    D3DLOCKED_RECT lr;
    if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK)
    {
      // The copy goes row by row because Pitch can be wider than Width * 4; each 64-pixel row is
      // 256 bytes, and four bytes per pixel is assumed.
      image.resize(desc.Width * desc.Height);
      for (UINT y = 0; y < desc.Height; y++)
        memcpy(&image[y * desc.Width], (const char *)lr.pBits + y * lr.Pitch, desc.Width * 4);
      copy->UnlockRect();
    }
  }
  copy->Release();
  return image;
}

std::vector<DWORD> D3DDeviceTest::readBackBuffer()
{
  IDirect3DSurface9 *bb = nullptr;
  std::vector<DWORD> image;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb) != D3D_OK)
    return image;
  image = readTarget(bb);
  bb->Release();
  return image;
}

void quad_vertices(ColourVertex *v, float x0, float y0, float x1, float y1, DWORD colour, UINT width, UINT height)
{
  // On the 64 x 64 target, x0 = 0 maps to -1 and x1 = 64 to +1, while y0 = 0 maps to +1; z is 0.5
  // and w is 1.
  float l = clip_x(x0, width), r = clip_x(x1, width), t = clip_y(y0, height), b = clip_y(y1, height);
  // top-left, top-right, bottom-right; top-left, bottom-right, bottom-left: clockwise on screen
  ColourVertex q[6] = {{l, t, 0.5f, 1, colour}, {r, t, 0.5f, 1, colour}, {r, b, 0.5f, 1, colour},
    {l, t, 0.5f, 1, colour}, {r, b, 0.5f, 1, colour}, {l, b, 0.5f, 1, colour}};
  memcpy(v, q, sizeof(q));
}

const DWORD VS20_COLOUR[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
  0x0200001F, 0x80000005, 0x900F0002, 0x04000004, 0xC00F0000, 0x90E40000, 0xA0E40000, 0xA0E40001, 0x02000001,
  0xD00F0000, 0x90E40001, 0x02000001, 0xE00F0000, 0x90E40002, 0x0000FFFF};

const DWORD PS20_COLOUR[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0x800F0800, 0x90E40000,
  0x0000FFFF};

const DWORD PS20_TEXTURE[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x90000000, 0xA00F0800,
  0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

const DWORD PS20_CONSTANT[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};

const D3DVERTEXELEMENT9 COLOUR_DECL[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
  {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};

const D3DVERTEXELEMENT9 TEXTURED_DECL[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
  {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};

void set_identity_position_constants(IDirect3DDevice9 *device)
{
  const float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  device->SetVertexShaderConstantF(0, c, 2);
}

#include <SDL2/SDL.h>
// Gives the SDL window the device draws into, so tests can query it with SDL.
void test_window_position(IDirect3DDevice9 *device, int *x, int *y)
{
  SDL_GetWindowPosition(ost_d3d9_device_window(device), x, y);
}
