/*
 * Each recording override packs its arguments into an Op closure, hands it to add, then forwards
 * the call to real and returns its result unchanged. The caller picks the list by setting pass
 * before each stage and turns recording on only for the frame to be kept. Replaying a pass means
 * calling its Ops in order with a device. Arguments passed by pointer (rects, matrices, viewports,
 * constants, user-pointer data) are copied into the closure. Textures, buffers, shaders, surfaces
 * and blocks are captured as raw pointers, so they must outlive the recorded lists.
 */
#pragma once
// A device wrapper that records the calls reaching the device, by pass, so that a benchmark can
// issue the very same calls again in a plain loop.
#include <drv3d/forwardingDevice.h>
#include <functional>
#include <vector>

using Op = std::function<void(IDirect3DDevice9 *)>;

// Records every state, constant, binding and draw call that reaches the device into the list of
// the pass in progress, while recording is on. User-pointer draws keep a copy of their vertices
// and indices; state blocks are handed out wrapped so that applying one is recorded too. Calls
// captured into a state block are not recorded (they change nothing until the block is applied).
class RecordingDevice final : public ForwardingDevice
{
public:
  // ops starts with one empty list per pass. pass must stay below passes, because add indexes
  // ops[pass] directly.
  RecordingDevice(IDirect3DDevice9 *device, int passes) : ForwardingDevice(device), ops(size_t(passes)) {}
  bool recording = false;
  int pass = 0;
  std::vector<std::vector<Op>> ops; // by pass
  // Counted only while recording is on and never reset here.
  int upDraws = 0, blockApplies = 0; // of them, since the start

  void add(Op op)
  {
    // Calls made between BeginStateBlock and EndStateBlock go into the block, so they are left out
    // of the list.
    if (recording && !capturingBlock)
      ops[pass].push_back(std::move(op));
  }

  HRESULT BeginStateBlock() override
  {
    HRESULT hr = real->BeginStateBlock();
    // Only a successful begin marks capturing; after a failed begin, later calls are recorded as
    // usual.
    capturingBlock = SUCCEEDED(hr);
    return hr;
  }
  HRESULT EndStateBlock(IDirect3DStateBlock9 **out) override
  {
    // Cleared before the real end, so even a failed end stops the suppression.
    capturingBlock = false;
    IDirect3DStateBlock9 *block = nullptr;
    HRESULT hr = real->EndStateBlock(&block);
    // A successful, non-null block is handed out wrapped, and the wrapper takes over that
    // reference. Otherwise the device's pointer, possibly null, is passed out as it is.
    if (out)
      *out = SUCCEEDED(hr) && block ? new RecordedStateBlock(this, block) : block;
    return hr;
  }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE t, UINT n, const void *v, UINT stride) override
  {
    if (recording && v)
    {
      // The byte count follows the primitive count. For example, a triangle list with n = 2 and
      // stride 20 copies 2 * 3 * 20 = 120 bytes.
      std::vector<uint8_t> bytes((const uint8_t *)v, (const uint8_t *)v + size_t(vertex_count(t, n)) * stride);
      upDraws += !capturingBlock;
      add([=](IDirect3DDevice9 *d) { d->DrawPrimitiveUP(t, n, bytes.data(), stride); });
    }
    return real->DrawPrimitiveUP(t, n, v, stride);
  }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE t, UINT mv, UINT nv, UINT n, const void *i, D3DFORMAT f,
    const void *v, UINT stride) override
  {
    if (recording && v && i)
    {
      // Indices take 4 bytes for D3DFMT_INDEX32 and 2 otherwise. For example, 10 listed triangles
      // with 16-bit indices take 30 * 2 = 60 bytes.
      size_t indexBytes = size_t(vertex_count(t, n)) * (f == D3DFMT_INDEX32 ? 4 : 2);
      std::vector<uint8_t> indices((const uint8_t *)i, (const uint8_t *)i + indexBytes);
      // The copy spans mv + nv vertices, so every index up to mv + nv - 1 still lands inside it.
      std::vector<uint8_t> bytes((const uint8_t *)v, (const uint8_t *)v + size_t(mv + nv) * stride);
      upDraws += !capturingBlock;
      add([=](IDirect3DDevice9 *d) { d->DrawIndexedPrimitiveUP(t, mv, nv, n, indices.data(), f, bytes.data(), stride); });
    }
    return real->DrawIndexedPrimitiveUP(t, mv, nv, n, i, f, v, stride);
  }
  HRESULT SetScissorRect(const RECT *r) override
  {
    // has remembers a null argument, so the replay passes null again rather than an empty
    // rectangle.
    RECT copy = r ? *r : RECT{};
    bool has = r;
    add([=](IDirect3DDevice9 *d) { d->SetScissorRect(has ? &copy : nullptr); });
    return real->SetScissorRect(r);
  }
  HRESULT UpdateTexture(IDirect3DBaseTexture9 *src, IDirect3DBaseTexture9 *dst) override
  {
    add([=](IDirect3DDevice9 *d) { d->UpdateTexture(src, dst); });
    return real->UpdateTexture(src, dst);
  }

  // The vertices (or indices) a primitive count of the type takes.
  static UINT vertex_count(D3DPRIMITIVETYPE t, UINT n)
  {
    switch (t)
    {
      case D3DPT_POINTLIST: return n;
      case D3DPT_LINELIST: return n * 2;
      case D3DPT_LINESTRIP: return n + 1;
      case D3DPT_TRIANGLELIST: return n * 3;
      // For example, a strip of 4 triangles takes 6 vertices.
      default: return n + 2; // strips and fans
    }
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
    // A null r gives an empty vector, and the replay passes null whenever the vector is empty,
    // including when n is 0.
    std::vector<D3DRECT> rects(r ? r : nullptr, r ? r + n : nullptr);
    add([=](IDirect3DDevice9 *d) { d->Clear(n, rects.empty() ? nullptr : rects.data(), f, c, z, s); });
    return real->Clear(n, r, f, c, z, s);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) override
  {
    // The matrix is copied so that the replay uses its values at the time of the call.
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
    // n registers of four floats each; for example, n = 2 copies 8 floats.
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
    // Both slots are always filled, with RECT{} for a null pointer, so that the source is at index
    // 0 and the destination at index 1.
    std::vector<RECT> rects;
    rects.push_back(sr ? *sr : RECT{});
    rects.push_back(dr ? *dr : RECT{});
    // These flags restore the null arguments on replay.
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

private:
  bool capturingBlock = false;

  // The device's state block behind one of ours: applying it is recorded as applying the real one.
  class RecordedStateBlock final : public IDirect3DStateBlock9
  {
  public:
    RecordedStateBlock(RecordingDevice *owner, IDirect3DStateBlock9 *block) : owner(owner), block(block) {}
    HRESULT QueryInterface(REFIID riid, void **object) override { return block->QueryInterface(riid, object); }
    // The wrapper's own count, separate from the real block's. It starts at 1 for the reference
    // handed out by EndStateBlock.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
      ULONG left = --refs;
      if (!left)
      {
        // The last release of the wrapper gives up its single reference on the real block.
        block->Release();
        delete this;
      }
      return left;
    }
    HRESULT GetDevice(IDirect3DDevice9 **device) override { return block->GetDevice(device); }
    HRESULT Capture() override { return block->Capture(); }
    HRESULT Apply() override
    {
      // The closure captures the real block, not the wrapper, so a replay applies it directly and
      // ignores the device it is given. It holds no reference of its own, so the block must
      // outlive the recorded list.
      IDirect3DStateBlock9 *b = block;
      owner->blockApplies += owner->recording;
      owner->add([b](IDirect3DDevice9 *) { b->Apply(); });
      return block->Apply();
    }

  private:
    RecordingDevice *owner;
    IDirect3DStateBlock9 *block;
    ULONG refs = 1;
  };
};
