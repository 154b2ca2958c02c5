#pragma once
// A device wrapper that records the calls reaching the device, by pass, so that a benchmark can
// issue the very same calls again in a plain loop.
#include <drv3d/forwardingDevice.h>
#include <functional>
#include <vector>

using Op = std::function<void(IDirect3DDevice9 *)>;

// Records every state, constant, binding and draw call that reaches the device into the list of
// the pass in progress, while recording is on.
class RecordingDevice final : public ForwardingDevice
{
public:
  RecordingDevice(IDirect3DDevice9 *device, int passes) : ForwardingDevice(device), ops(size_t(passes)) {}
  bool recording = false;
  int pass = 0;
  std::vector<std::vector<Op>> ops; // by pass

  void add(Op op)
  {
    if (recording)
      ops[pass].push_back(std::move(op));
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetRenderState(s, v); });
    return real->SetRenderState(s, v);
  }
  HRESULT SetSamplerState(DWORD i, D3DSAMPLERSTATETYPE t, DWORD v) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetSamplerState(i, t, v); });
    return real->SetSamplerState(i, t, v);
  }
  HRESULT SetTextureStageState(DWORD i, D3DTEXTURESTAGESTATETYPE t, DWORD v) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetTextureStageState(i, t, v); });
    return real->SetTextureStageState(i, t, v);
  }
  HRESULT Clear(DWORD n, const D3DRECT *r, DWORD f, D3DCOLOR c, float z, DWORD s) override
  {
    std::vector<D3DRECT> rects(r ? r : nullptr, r ? r + n : nullptr);
    add([=](IDirect3DDevice9 *d) { d->Clear(n, rects.empty() ? nullptr : rects.data(), f, c, z, s); });
    return real->Clear(n, r, f, c, z, s);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) override
  {
    D3DMATRIX copy = *m;
    add([=](IDirect3DDevice9 *d) { d->SetTransform(t, &copy); });
    return real->SetTransform(t, m);
  }
  HRESULT SetViewport(const D3DVIEWPORT9 *v) override
  {
    D3DVIEWPORT9 copy = *v;
    add([=](IDirect3DDevice9 *d) { d->SetViewport(&copy); });
    return real->SetViewport(v);
  }
  HRESULT SetTexture(DWORD i, IDirect3DBaseTexture9 *t) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetTexture(i, t); });
    return real->SetTexture(i, t);
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *v) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetVertexDeclaration(v); });
    return real->SetVertexDeclaration(v);
  }
  HRESULT SetFVF(DWORD f) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetFVF(f); });
    return real->SetFVF(f);
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9 *s) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetVertexShader(s); });
    return real->SetVertexShader(s);
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9 *s) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetPixelShader(s); });
    return real->SetPixelShader(s);
  }
  HRESULT SetVertexShaderConstantF(UINT i, const float *p, UINT n) override
  {
    std::vector<float> v(p, p + n * 4);
    add([=](IDirect3DDevice9 *d) { d->SetVertexShaderConstantF(i, v.data(), n); });
    return real->SetVertexShaderConstantF(i, p, n);
  }
  HRESULT SetPixelShaderConstantF(UINT i, const float *p, UINT n) override
  {
    std::vector<float> v(p, p + n * 4);
    add([=](IDirect3DDevice9 *d) { d->SetPixelShaderConstantF(i, v.data(), n); });
    return real->SetPixelShaderConstantF(i, p, n);
  }
  HRESULT SetStreamSource(UINT i, IDirect3DVertexBuffer9 *b, UINT o, UINT s) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetStreamSource(i, b, o, s); });
    return real->SetStreamSource(i, b, o, s);
  }
  HRESULT SetStreamSourceFreq(UINT i, UINT f) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetStreamSourceFreq(i, f); });
    return real->SetStreamSourceFreq(i, f);
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9 *b) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetIndices(b); });
    return real->SetIndices(b);
  }
  HRESULT SetRenderTarget(DWORD i, IDirect3DSurface9 *surf) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetRenderTarget(i, surf); });
    return real->SetRenderTarget(i, surf);
  }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9 *surf) override
  {
    add([=](IDirect3DDevice9 *d) { d->SetDepthStencilSurface(surf); });
    return real->SetDepthStencilSurface(surf);
  }
  HRESULT StretchRect(IDirect3DSurface9 *src, const RECT *sr, IDirect3DSurface9 *dst, const RECT *dr,
    D3DTEXTUREFILTERTYPE f) override
  {
    std::vector<RECT> rects;
    rects.push_back(sr ? *sr : RECT{});
    rects.push_back(dr ? *dr : RECT{});
    bool hasSr = sr, hasDr = dr;
    add([=](IDirect3DDevice9 *d) { d->StretchRect(src, hasSr ? &rects[0] : nullptr, dst, hasDr ? &rects[1] : nullptr, f); });
    return real->StretchRect(src, sr, dst, dr, f);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE t, UINT s, UINT n) override
  {
    add([=](IDirect3DDevice9 *d) { d->DrawPrimitive(t, s, n); });
    return real->DrawPrimitive(t, s, n);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE t, INT b, UINT mv, UINT nv, UINT si, UINT n) override
  {
    add([=](IDirect3DDevice9 *d) { d->DrawIndexedPrimitive(t, b, mv, nv, si, n); });
    return real->DrawIndexedPrimitive(t, b, mv, nv, si, n);
  }
};
