/*
 * Wraps a device and passes each call it declares on to the device in `real` with the same
 * arguments, returning that device's result. Test devices such as CountingDevice derive from it
 * and override only the calls they watch. Every object created or fetched through it comes from
 * the real device, and reference counting goes to the real device too. The wrapper's own lifetime
 * is managed apart from those counts.
 */
#pragma once
#include <d3d9/ost_d3d9.h>

// A device that passes every call on to the real one. Test devices derive from it and
// override the calls they watch. Reference counts are the real device's.
class ForwardingDevice : public IDirect3DDevice9
{
public:
  // Stores the pointer without AddRef. The wrapper takes no reference of its own, so the real
  // device has to outlive it, and nothing is released when the wrapper goes away.
  explicit ForwardingDevice(IDirect3DDevice9 *device) : real(device) {}

  // Public so DriverTest::realDevice() can reach the device directly and bypass any counting.
  IDirect3DDevice9 *real;

  // Whatever the real device writes into object is returned as is; this wrapper is never handed
  // out through this call.
  HRESULT QueryInterface(REFIID riid, void **object) override { return real->QueryInterface(riid, object); }
  ULONG AddRef() override { return real->AddRef(); }
  // Decrements the real device's count only; the wrapper object is never deleted here, which is
  // why DriverTest deletes `counter` itself.
  ULONG Release() override { return real->Release(); }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override { return real->SetRenderState(state, value); }
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override
  {
    return real->SetSamplerState(sampler, type, value);
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
  {
    return real->SetTextureStageState(stage, type, value);
  }
  HRESULT BeginStateBlock() override { return real->BeginStateBlock(); }
  HRESULT EndStateBlock(IDirect3DStateBlock9 **out) override { return real->EndStateBlock(out); }
  // params goes through by pointer, so whatever the real device writes into it reaches the caller.
  HRESULT Reset(D3DPRESENT_PARAMETERS *params) override { return real->Reset(params); }
  HRESULT StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest, const RECT *destRect,
    D3DTEXTUREFILTERTYPE filter) override
  {
    return real->StretchRect(source, sourceRect, dest, destRect, filter);
  }
  // The flags go through unchanged; the driver's clear mask has already dropped stencil on formats
  // without it.
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
  {
    return real->Clear(count, rects, flags, color, z, stencil);
  }
  // Loss set with ost_d3d9_lose_device on the real device shows up here too, so a wrapped device
  // reports the same state.
  HRESULT TestCooperativeLevel() override { return real->TestCooperativeLevel(); }
  UINT GetAvailableTextureMem() override { return real->GetAvailableTextureMem(); }
  HRESULT EvictManagedResources() override { return real->EvictManagedResources(); }
  HRESULT GetDirect3D(IDirect3D9 **d3d) override { return real->GetDirect3D(d3d); }
  HRESULT GetDeviceCaps(D3DCAPS9 *caps) override { return real->GetDeviceCaps(caps); }
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode) override
  {
    return real->GetDisplayMode(swapChain, mode);
  }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *params) override
  {
    return real->GetCreationParameters(params);
  }
  HRESULT GetSwapChain(UINT swapChain, IDirect3DSwapChain9 **out) override
  {
    return real->GetSwapChain(swapChain, out);
  }
  UINT GetNumberOfSwapChains() override { return real->GetNumberOfSwapChains(); }
  // Null rectangles, window and region go through unchanged.
  HRESULT Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow, const RGNDATA *dirtyRegion) override
  {
    return real->Present(sourceRect, destRect, destWindow, dirtyRegion);
  }
  // The surface returned is the real device's and carries a reference the caller must release.
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out) override
  {
    return real->GetBackBuffer(swapChain, index, type, out);
  }
  // Returns nothing, so a failure in the real device cannot be seen through the wrapper.
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP *ramp) override
  {
    real->SetGammaRamp(swapChain, flags, ramp);
  }
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP *ramp) override { real->GetGammaRamp(swapChain, ramp); }
  // Textures, buffers and surfaces are created by the real device; the wrapper keeps no record of
  // them.
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DTexture9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateTexture(width, height, levels, usage, format, pool, out, sharedHandle);
  }
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
    D3DPOOL pool, IDirect3DVolumeTexture9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, out, sharedHandle);
  }
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DCubeTexture9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateCubeTexture(edge, levels, usage, format, pool, out, sharedHandle);
  }
  // usage, fvf and pool go through unchanged, so the managed pool the tests request stays managed.
  HRESULT CreateVertexBuffer(
    UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateVertexBuffer(length, usage, fvf, pool, out, sharedHandle);
  }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9 **out,
    HANDLE *sharedHandle) override
  {
    return real->CreateIndexBuffer(length, usage, format, pool, out, sharedHandle);
  }
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
    BOOL lockable, IDirect3DSurface9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateRenderTarget(width, height, format, multiSample, quality, lockable, out, sharedHandle);
  }
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
    DWORD quality, BOOL discard, IDirect3DSurface9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, out, sharedHandle);
  }
  HRESULT UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest) override
  {
    return real->UpdateTexture(source, dest);
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *dest) override
  {
    return real->GetRenderTargetData(renderTarget, dest);
  }
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9 *dest) override
  {
    return real->GetFrontBufferData(swapChain, dest);
  }
  HRESULT CreateOffscreenPlainSurface(
    UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 **out, HANDLE *sharedHandle) override
  {
    return real->CreateOffscreenPlainSurface(width, height, format, pool, out, sharedHandle);
  }
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) override
  {
    return real->SetRenderTarget(index, surface);
  }
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9 **out) override { return real->GetRenderTarget(index, out); }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9 *surface) override { return real->SetDepthStencilSurface(surface); }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9 **out) override { return real->GetDepthStencilSurface(out); }
  // Scene begin and end go straight through; the driver's beginscene and endscene drive these.
  HRESULT BeginScene() override { return real->BeginScene(); }
  HRESULT EndScene() override { return real->EndScene(); }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
  {
    return real->SetTransform(state, matrix);
  }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) override
  {
    return real->GetTransform(state, matrix);
  }
  HRESULT SetViewport(const D3DVIEWPORT9 *viewport) override { return real->SetViewport(viewport); }
  HRESULT GetViewport(D3DVIEWPORT9 *viewport) override { return real->GetViewport(viewport); }
  HRESULT SetMaterial(const D3DMATERIAL9 *material) override { return real->SetMaterial(material); }
  HRESULT GetMaterial(D3DMATERIAL9 *material) override { return real->GetMaterial(material); }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override { return real->GetRenderState(state, value); }
  HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9 **out) override { return real->GetTexture(sampler, out); }
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9 *texture) override
  {
    return real->SetTexture(sampler, texture);
  }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value) override
  {
    return real->GetTextureStageState(stage, type, value);
  }
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value) override
  {
    return real->GetSamplerState(sampler, type, value);
  }
  HRESULT SetScissorRect(const RECT *rect) override { return real->SetScissorRect(rect); }
  HRESULT GetScissorRect(RECT *rect) override { return real->GetScissorRect(rect); }
  // startVertex and primitiveCount go through unchanged, so a start past the buffer's end is
  // refused by the real device.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override
  {
    return real->DrawPrimitive(type, startVertex, primitiveCount);
  }
  // baseVertexIndex goes through unchanged; IndexedDrawsUseTheBaseVertexGivenWithTheIndices
  // depends on it reaching the real device.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
    UINT startIndex, UINT primitiveCount) override
  {
    return real->DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices, startIndex, primitiveCount);
  }
  // vertexData is read by the real device during the call, so the caller's array only needs to
  // live until it returns.
  HRESULT DrawPrimitiveUP(
    D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData, UINT vertexStride) override
  {
    return real->DrawPrimitiveUP(type, primitiveCount, vertexData, vertexStride);
  }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount,
    const void *indexData, D3DFORMAT indexFormat, const void *vertexData, UINT vertexStride) override
  {
    return real->DrawIndexedPrimitiveUP(
      type, minVertexIndex, numVertices, primitiveCount, indexData, indexFormat, vertexData, vertexStride);
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out) override
  {
    return real->CreateVertexDeclaration(elements, out);
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) override { return real->SetVertexDeclaration(decl); }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9 **out) override { return real->GetVertexDeclaration(out); }
  HRESULT SetFVF(DWORD fvf) override { return real->SetFVF(fvf); }
  HRESULT GetFVF(DWORD *fvf) override { return real->GetFVF(fvf); }
  HRESULT CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **out) override
  {
    return real->CreateVertexShader(function, out);
  }
  // Null shaders go through too; releasePipeline uses them to unbind.
  HRESULT SetVertexShader(IDirect3DVertexShader9 *shader) override { return real->SetVertexShader(shader); }
  HRESULT GetVertexShader(IDirect3DVertexShader9 **out) override { return real->GetVertexShader(out); }
  // count is in four-float registers; bindPipeline passes 2 for eight floats.
  HRESULT SetVertexShaderConstantF(UINT start, const float *data, UINT count) override
  {
    return real->SetVertexShaderConstantF(start, data, count);
  }
  HRESULT GetVertexShaderConstantF(UINT start, float *data, UINT count) override
  {
    return real->GetVertexShaderConstantF(start, data, count);
  }
  HRESULT SetVertexShaderConstantI(UINT start, const int *data, UINT count) override
  {
    return real->SetVertexShaderConstantI(start, data, count);
  }
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL *data, UINT count) override
  {
    return real->SetVertexShaderConstantB(start, data, count);
  }
  // A null buffer goes through to unbind the stream; the driver's own setvsrc treats a null buffer
  // as fatal before any call is made.
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride) override
  {
    return real->SetStreamSource(stream, buffer, offset, stride);
  }
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9 **out, UINT *offset, UINT *stride) override
  {
    return real->GetStreamSource(stream, out, offset, stride);
  }
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override { return real->SetStreamSourceFreq(stream, setting); }
  HRESULT GetStreamSourceFreq(UINT stream, UINT *setting) override
  {
    return real->GetStreamSourceFreq(stream, setting);
  }
  // Null unbinds the indices; the indexed-draw test does this before releasing its buffer.
  HRESULT SetIndices(IDirect3DIndexBuffer9 *indices) override { return real->SetIndices(indices); }
  HRESULT GetIndices(IDirect3DIndexBuffer9 **out) override { return real->GetIndices(out); }
  HRESULT CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **out) override
  {
    return real->CreatePixelShader(function, out);
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9 *shader) override { return real->SetPixelShader(shader); }
  HRESULT GetPixelShader(IDirect3DPixelShader9 **out) override { return real->GetPixelShader(out); }
  HRESULT SetPixelShaderConstantF(UINT start, const float *data, UINT count) override
  {
    return real->SetPixelShaderConstantF(start, data, count);
  }
  HRESULT GetPixelShaderConstantF(UINT start, float *data, UINT count) override
  {
    return real->GetPixelShaderConstantF(start, data, count);
  }
  HRESULT SetPixelShaderConstantI(UINT start, const int *data, UINT count) override
  {
    return real->SetPixelShaderConstantI(start, data, count);
  }
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL *data, UINT count) override
  {
    return real->SetPixelShaderConstantB(start, data, count);
  }
  // The query object comes from the real device like every other created object.
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out) override { return real->CreateQuery(type, out); }
};
