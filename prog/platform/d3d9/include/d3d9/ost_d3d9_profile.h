#pragma once
#include <d3d9/ost_d3d9.h>
#include <vector>

// The adapters the stand-in reports: identifiers, display modes, capabilities and the answers of
// the Check* calls all come from one profile. Tests swap in their own and force device loss.

struct SDL_Window;

struct OstD3D9Adapter
{
  D3DADAPTER_IDENTIFIER9 identifier;
  D3DDISPLAYMODE desktopMode;
  std::vector<D3DDISPLAYMODE> modes;
  D3DCAPS9 caps;
  // CheckDeviceFormat, CheckDeviceType and resource creation refuse these whatever the usage.
  std::vector<D3DFORMAT> refusedFormats;
  // Depth formats the device does not sample: refused as depth-stencil textures (surfaces only).
  std::vector<D3DFORMAT> unsampledDepthFormats;
  // Quality levels per D3DMULTISAMPLE_TYPE (index = type); 0 = the type is refused.
  DWORD multiSampleQualityLevels[17];
  bool acceptsInstancingFourCC; // "INST" as a surface format
  UINT textureMemory;           // answer of GetAvailableTextureMem
};

struct OstD3D9Profile
{
  std::vector<OstD3D9Adapter> adapters;
};

// The built-in profiles (one adapter each): a shader model 3.0 card, and a ps 2.0-class card that
// keeps the fallback paths reachable; they differ only where a table in the profile says so.
OstD3D9Profile ost_d3d9_sm3_profile();
OstD3D9Profile ost_d3d9_ps20_profile();
// The shader model 3.0 profile, or the ps 2.0-class one when the environment variable
// OST_D3D9_PROFILE is "ps20".
OstD3D9Profile ost_d3d9_default_profile();
// The profile in force; Direct3D objects read it at every call.
const OstD3D9Profile &ost_d3d9_profile();
void ost_d3d9_set_profile(const OstD3D9Profile &profile);
void ost_d3d9_restore_default_profile();

// Forced device loss: TestCooperativeLevel then answers D3DERR_DEVICELOST lostAnswers times
// and D3DERR_DEVICENOTRESET afterwards, until Reset succeeds.
void ost_d3d9_lose_device(IDirect3DDevice9 *device, UINT lostAnswers = 1);

// Maps the window handles given to CreateDevice/Present to SDL windows created with
// SDL_WINDOW_OPENGL. Without a resolver, or for a null handle, the device makes its own window.
typedef SDL_Window *(*OstD3D9WindowResolver)(HWND window);
void ost_d3d9_set_window_resolver(OstD3D9WindowResolver resolver);

// Tokens of a shader stream the device can translate (version token to end token inclusive), or 0
// when the stream is unreadable or untranslatable within maxTokens tokens. Shader data read from
// files goes through it before CreateVertexShader/CreatePixelShader, which have no length to check.
UINT ost_d3d9_shader_size(const DWORD *tokens, UINT maxTokens);

// The SDL window a device presents into.
SDL_Window *ost_d3d9_device_window(IDirect3DDevice9 *device);
// Bytes of released dynamic textures the device keeps for the next textures of their kinds: their
// levels' memory, and their GL textures' levels.
size_t ost_d3d9_kept_level_bytes(IDirect3DDevice9 *device);
size_t ost_d3d9_kept_gl_texture_bytes(IDirect3DDevice9 *device);
// Reads what the window shows (A8R8G8B8, top row first) after Present.
bool ost_d3d9_read_window_pixels(IDirect3DDevice9 *device, int x, int y, int width, int height, DWORD *argb);
