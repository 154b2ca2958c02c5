/*
 * Wraps a forwarding device so tests can inspect what rendering code sent to it. Each override
 * logs its call's arguments into a public vector or counter, then passes the call on to the real
 * device unchanged. Tests read these logs directly and call clearLog between checks. Setting
 * failDraws makes user-pointer draws return that result instead.
 */
#pragma once
#include "../drv3d/drvTestUtil.h"
#include "../drv3d/forwardingDevice.h"
#include <vector>

// A device that records user-pointer draws (with a copy of their vertices), render states,
// vertex-shader constants and textures set on stage 0; user-pointer draws can be made to fail.
class DrawRecorder final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;

  struct UpDraw
  {
    D3DPRIMITIVETYPE type;
    UINT count;
    UINT stride;
    std::vector<uint8_t> bytes;
  };
  std::vector<UpDraw> draws;
  std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
  std::vector<float> vsConsts; // the last four registers from c0
  std::vector<IDirect3DBaseTexture9 *> stage0;
  int vsCreates = 0, psCreates = 0;
  HRESULT failDraws = D3D_OK;

  // Only the draw, state and texture logs are emptied; vsConsts and the shader create counts keep
  // their values.
  void clearLog()
  {
    draws.clear();
    states.clear();
    stage0.clear();
  }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *data, UINT stride) override
  {
    // A failing draw returns before it is logged or forwarded, so the real device never sees it.
    if (failDraws != D3D_OK)
      return failDraws;
    // Turns the primitive count into a vertex count: 3 lines give 6 vertices, and 3 strip
    // triangles give 5. Any other type uses the count as it is.
    UINT verts = type == D3DPT_LINELIST ? count * 2 : type == D3DPT_TRIANGLESTRIP ? count + 2 : count;
    const uint8_t *p = (const uint8_t *)data;
    // Copies verts times stride bytes, so 6 vertices of stride 16 are 96 bytes.
    draws.push_back({type, count, stride, std::vector<uint8_t>(p, p + verts * stride)});
    return real->DrawPrimitiveUP(type, count, data, stride);
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
  {
    states.push_back({state, value});
    return real->SetRenderState(state, value);
  }
  HRESULT SetVertexShaderConstantF(UINT reg, const float *data, UINT count) override
  {
    // Only a write of exactly four registers at c0 is captured, as 16 floats replacing the last
    // capture. Any other write leaves vsConsts unchanged.
    if (reg == 0 && count == 4)
      vsConsts.assign(data, data + 16);
    return real->SetVertexShaderConstantF(reg, data, count);
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9 *tex) override
  {
    if (stage == 0)
      stage0.push_back(tex);
    return real->SetTexture(stage, tex);
  }
  HRESULT CreateVertexShader(const DWORD *tokens, IDirect3DVertexShader9 **out) override
  {
    vsCreates++;
    return real->CreateVertexShader(tokens, out);
  }
  HRESULT CreatePixelShader(const DWORD *tokens, IDirect3DPixelShader9 **out) override
  {
    psCreates++;
    return real->CreatePixelShader(tokens, out);
  }
};
