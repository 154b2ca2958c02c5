/*
 * Wraps a real device, reached through `real`, and logs the render states, sampler states,
 * textures and texture creations that pass through it, counting other calls, before forwarding
 * each to the real device. Sets and flags make chosen calls answer a failure instead. Tests set
 * these before the driver acts and read the logs afterwards; clearLog empties the logs and
 * counters between phases but leaves the failure settings as they are.
 */
#pragma once
#include "forwardingDevice.h"
#include <set>
#include <utility>
#include <vector>

// A forwarding device that records the state, texture and creation calls that reach it.
// Chosen calls can be made to fail.
class CountingDevice final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;

  struct SamplerCall
  {
    DWORD stage;
    D3DSAMPLERSTATETYPE type;
    DWORD value;
    // Lets tests compare whole sampler logs with an expected vector.
    bool operator==(const SamplerCall &o) const { return stage == o.stage && type == o.type && value == o.value; }
  };
  struct CreateCall
  {
    UINT w, h, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
  };
  using RenderStateLog = std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>>;
  using TextureLog = std::vector<std::pair<DWORD, IDirect3DBaseTexture9 *>>;

  RenderStateLog renderStates;
  std::vector<SamplerCall> samplerLog;
  TextureLog textureLog;
  std::vector<CreateCall> creates;
  int samplerStates = 0, stageStates = 0, stretchRects = 0, clears = 0, offscreenCreates = 0;

  // A state or sampler type listed here is refused with FAILURE and neither logged, counted nor
  // forwarded.
  std::set<D3DRENDERSTATETYPE> failingStates;
  std::set<D3DSAMPLERSTATETYPE> failingSamplers;
  bool failBeginStateBlock = false, failEndStateBlock = false, failReset = false;
  // CreateTexture answers "device lost" while set.
  bool loseCreateTexture = false;
  // Every chosen failure answers this, except CreateTexture under loseCreateTexture, which reports
  // a lost device.
  static constexpr HRESULT FAILURE = D3DERR_INVALIDCALL;

  void clearLog()
  {
    renderStates.clear();
    samplerLog.clear();
    textureLog.clear();
    creates.clear();
    samplerStates = stageStates = stretchRects = clears = offscreenCreates = 0;
  }
  // Render states set since clearLog, in order.
  RenderStateLog log() const { return renderStates; }

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
  {
    if (failingStates.count(state))
      return FAILURE;
    renderStates.push_back({state, value});
    return real->SetRenderState(state, value);
  }
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override
  {
    if (failingSamplers.count(type))
      return FAILURE;
    samplerStates++;
    samplerLog.push_back({sampler, type, value});
    return real->SetSamplerState(sampler, type, value);
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
  {
    stageStates++;
    return real->SetTextureStageState(stage, type, value);
  }
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9 *texture) override
  {
    textureLog.push_back({sampler, texture});
    return real->SetTexture(sampler, texture);
  }
  HRESULT BeginStateBlock() override { return failBeginStateBlock ? FAILURE : real->BeginStateBlock(); }
  HRESULT EndStateBlock(IDirect3DStateBlock9 **out) override
  {
    // When failing, the real recording is still ended and its block released, so the real device
    // leaves recording mode and keeps no block; the caller gets FAILURE and its out pointer is
    // never written.
    if (!failEndStateBlock)
      return real->EndStateBlock(out);
    IDirect3DStateBlock9 *block = nullptr;
    if (real->EndStateBlock(&block) == D3D_OK && block)
      block->Release();
    return FAILURE;
  }
  HRESULT Reset(D3DPRESENT_PARAMETERS *params) override { return failReset ? FAILURE : real->Reset(params); }
  HRESULT StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest, const RECT *destRect,
    D3DTEXTUREFILTERTYPE filter) override
  {
    stretchRects++;
    return real->StretchRect(source, sourceRect, dest, destRect, filter);
  }
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
  {
    clears++;
    return real->Clear(count, rects, flags, color, z, stencil);
  }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DTexture9 **out, HANDLE *sharedHandle) override
  {
    // Logged before the lost-device answer, so refused attempts also show in creates.
    creates.push_back({width, height, levels, usage, format, pool});
    if (loseCreateTexture)
      return D3DERR_DEVICELOST;
    return real->CreateTexture(width, height, levels, usage, format, pool, out, sharedHandle);
  }
  HRESULT CreateOffscreenPlainSurface(
    UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 **out, HANDLE *sharedHandle) override
  {
    offscreenCreates++;
    return real->CreateOffscreenPlainSurface(width, height, format, pool, out, sharedHandle);
  }
};
