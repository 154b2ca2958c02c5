/*
 * Forwards each device call to the real device after noting it: user-pointer draws keep a copy of
 * their vertex bytes, 16-bit indexed triangle lists a copy of their indices, and shader-constant
 * calls a copy of their floats. RecordedDriverTest installs it through drv_device_wrapper before
 * init, so the device the driver holds is the recorder. The recorder lives in a function-local
 * static reached through recorder(), and is deleted after the base teardown has run.
 */
#pragma once
#include "drvTestUtil.h"
#include "forwardingDevice.h"
#include <vector>

// A device that records user-pointer draws (with a copy of their vertices), buffer draws, render
// states, shader constants and textures set on stage 0; user-pointer draws can be made to fail.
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
  // Refreshed only by a call of exactly four registers from c0, so it holds 16 floats.
  std::vector<float> vsConsts; // the last four registers from c0
  struct ConstCall
  {
    UINT reg, count;
    std::vector<float> values;
  };
  std::vector<ConstCall> vsConstCalls, psConstCalls;
  std::vector<std::pair<D3DPRIMITIVETYPE, UINT>> bufferDraws; // type, primitives
  struct IndexedUpDraw
  {
    UINT vertices, count;
    std::vector<uint16_t> indices;
  };
  std::vector<IndexedUpDraw> indexedDraws; // 16-bit triangle lists from memory
  std::vector<IDirect3DBaseTexture9 *> stage0;
  int vsCreates = 0, psCreates = 0;
  // Any value other than D3D_OK is returned by DrawPrimitiveUP without logging or forwarding the
  // draw.
  HRESULT failDraws = D3D_OK;

  // vsConsts and the shader creation counters survive a clear.
  void clearLog()
  {
    draws.clear();
    states.clear();
    vsConstCalls.clear();
    psConstCalls.clear();
    bufferDraws.clear();
    indexedDraws.clear();
    stage0.clear();
  }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *data, UINT stride) override
  {
    if (failDraws != D3D_OK)
      return failDraws;
    // A line list takes 2 vertices per line and a strip count + 2; any other type takes the
    // primitive count as the vertex count: 3 lines copy 6 vertices, 3 strip triangles 5.
    UINT verts = type == D3DPT_LINELIST ? count * 2 : type == D3DPT_TRIANGLESTRIP ? count + 2 : count;
    const uint8_t *p = (const uint8_t *)data;
    draws.push_back({type, count, stride, std::vector<uint8_t>(p, p + verts * stride)});
    return real->DrawPrimitiveUP(type, count, data, stride);
  }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertices, UINT count, const void *indices,
    D3DFORMAT index_format, const void *data, UINT stride) override
  {
    if (type == D3DPT_TRIANGLELIST && index_format == D3DFMT_INDEX16)
    {
      const uint16_t *i = (const uint16_t *)indices;
      // Three indices per triangle, so 2 triangles copy 6; other types and 32-bit indices are
      // forwarded unlogged.
      indexedDraws.push_back({vertices, count, std::vector<uint16_t>(i, i + count * 3)});
    }
    return real->DrawIndexedPrimitiveUP(type, min_index, vertices, count, indices, index_format, data, stride);
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
  {
    states.push_back({state, value});
    return real->SetRenderState(state, value);
  }
  HRESULT SetVertexShaderConstantF(UINT reg, const float *data, UINT count) override
  {
    if (reg == 0 && count == 4)
      vsConsts.assign(data, data + 16);
    // Each register is four floats, so a count of 2 copies 8.
    vsConstCalls.push_back({reg, count, std::vector<float>(data, data + count * 4)});
    return real->SetVertexShaderConstantF(reg, data, count);
  }
  HRESULT SetPixelShaderConstantF(UINT reg, const float *data, UINT count) override
  {
    psConstCalls.push_back({reg, count, std::vector<float>(data, data + count * 4)});
    return real->SetPixelShaderConstantF(reg, data, count);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
  {
    bufferDraws.push_back({type, count});
    return real->DrawPrimitive(type, start, count);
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

// The driver brought up headless (64 x 64) with every device call going through a DrawRecorder.
class RecordedDriverTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    // The recorder is stored in the static before it is handed to the driver, so rec() works from
    // the first device call.
    drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * { return recorder() = new DrawRecorder(d); };
    ASSERT_TRUE(init_driver());
    ASSERT_TRUE(init_driver_window(nullptr, "OstrelRecTest", SW_SHOW, &hwnd, nullptr, "recorded test", nullptr, nullptr))
      << lastError();
  }
  void TearDown() override
  {
    // The base teardown runs while the recorder still exists; nulling the static leaves none
    // behind for the next test.
    DriverTest::TearDown();
    delete recorder();
    recorder() = nullptr;
  }
  static DrawRecorder *&recorder()
  {
    // Function-local static so the capture-free wrapper lambda can reach it.
    static DrawRecorder *r = nullptr;
    return r;
  }
  static DrawRecorder &rec() { return *recorder(); }
  IDirect3DDevice9 *realDevice() const { return recorder()->real; }
  // The last value set for a render state since the log was cleared, -1 for none.
  static int renderStateValue(D3DRENDERSTATETYPE s)
  {
    // Later entries overwrite earlier ones, so the last value set wins; -1 when the state was
    // never set.
    int v = -1;
    for (auto &e : rec().states)
      if (e.first == s)
        v = int(e.second);
    return v;
  }
};
