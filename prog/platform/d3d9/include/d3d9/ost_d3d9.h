/*
 * Declares the COM-style interfaces the render driver talks to. IDirect3D9 enumerates adapters and
 * modes and creates an IDirect3DDevice9. The device then creates the textures, buffers, surfaces,
 * declarations, shaders and queries, and each of those points back to it through GetDevice. Every
 * interface derives from IUnknown, so lifetimes run through AddRef and Release rather than delete.
 * All members are pure virtual, and their declaration order fixes the vtable slots, so an
 * implementation and its callers must be built from the same copy of this header.
 */
#pragma once
#include <d3d9/ost_d3d9_caps.h>

// Direct3D 9 shaped interfaces of the render driver's device, implemented over OpenGL 3.3 core.
// GL work runs on the thread that created the device. Other threads (loaders) may create, lock and
// release resources: their uploads and deletions wait for the device thread's next draw, Clear or
// Present. Draws, Clear, Present, Reset and the copy calls answer D3DERR_INVALIDCALL elsewhere.

struct IDirect3D9;
// Forward declarations let earlier interfaces name later ones in their signatures. Examples are
// GetDevice in every resource, GetSurfaceLevel in textures and GetSwapChain in the device.
struct IDirect3DDevice9;
struct IDirect3DSurface9;
struct IDirect3DSwapChain9;

// Common base of textures, surfaces and vertex and index buffers. GetType tells the kinds apart
// when only this base pointer is at hand.
struct IDirect3DResource9 : IUnknown
{
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  // The priority calls answer a DWORD, not an HRESULT, so they carry no error code. PreLoad
  // answers nothing at all.
  virtual DWORD SetPriority(DWORD priority) = 0;
  virtual DWORD GetPriority() = 0;
  virtual void PreLoad() = 0;
  virtual D3DRESOURCETYPE GetType() = 0;
};

// Shared base of 2D, cube and volume textures. This is why the device's SetTexture, GetTexture and
// UpdateTexture take this type and accept any of the three shapes.
struct IDirect3DBaseTexture9 : IDirect3DResource9
{
  virtual DWORD SetLOD(DWORD lod) = 0;
  virtual DWORD GetLOD() = 0;
  virtual DWORD GetLevelCount() = 0;
  virtual HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) = 0;
  virtual D3DTEXTUREFILTERTYPE GetAutoGenFilterType() = 0;
  // GenerateMipSubLevels returns void, so a failure to build the lower levels cannot be reported
  // through it.
  virtual void GenerateMipSubLevels() = 0;
};

// A 2D texture addressed by mip level. A LockRect on a level is paired with an UnlockRect of that
// same level. A null rect in LockRect asks for the whole level.
struct IDirect3DTexture9 : IDirect3DBaseTexture9
{
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) = 0;
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
  virtual HRESULT AddDirtyRect(const RECT *rect) = 0;
};

// The cube form of the texture calls. Every level operation also takes a D3DCUBEMAP_FACES value
// that picks one of the six faces.
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9
{
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) = 0;
  virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9 **surface) = 0;
  virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
  virtual HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT *rect) = 0;
};

// The volume form: levels have depth. Locking and dirty marking use a D3DBOX where 2D textures use
// a RECT.
struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9
{
  virtual HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC *desc) = 0;
  virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX *locked, const D3DBOX *box, DWORD flags) = 0;
  virtual HRESULT UnlockBox(UINT level) = 0;
  virtual HRESULT AddDirtyBox(const D3DBOX *box) = 0;
};

// A single image, either a texture level or a standalone render target, depth buffer or offscreen
// surface. GetContainer takes an interface id, in COM query fashion, to reach the object that
// holds it.
struct IDirect3DSurface9 : IDirect3DResource9
{
  virtual HRESULT GetContainer(REFIID riid, void **container) = 0;
  virtual HRESULT GetDesc(D3DSURFACE_DESC *desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

// Lock hands out a CPU pointer to a byte range of the buffer given by offset and size. Unlock ends
// that access, and the pair must not be nested.
struct IDirect3DVertexBuffer9 : IDirect3DResource9
{
  virtual HRESULT Lock(UINT offset, UINT size, void **data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC *desc) = 0;
};

// Same locking shape as the vertex buffer. The index width comes from the D3DFORMAT passed to
// CreateIndexBuffer.
struct IDirect3DIndexBuffer9 : IDirect3DResource9
{
  virtual HRESULT Lock(UINT offset, UINT size, void **data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC *desc) = 0;
};

// Describes vertex layout for SetVertexDeclaration. GetDeclaration takes count by pointer so the
// call can report the number of elements.
struct IDirect3DVertexDeclaration9 : IUnknown
{
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count) = 0;
};

struct IDirect3DVertexShader9 : IUnknown
{
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  // size is a pointer so the call can report the byte length of the shader's token stream.
  virtual HRESULT GetFunction(void *data, UINT *size) = 0;
};

struct IDirect3DPixelShader9 : IUnknown
{
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  virtual HRESULT GetFunction(void *data, UINT *size) = 0;
};

// An asynchronous device query. Issue starts or ends it, and GetData is asked for a result of up
// to GetDataSize bytes.
struct IDirect3DQuery9 : IUnknown
{
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  virtual D3DQUERYTYPE GetType() = 0;
  virtual DWORD GetDataSize() = 0;
  virtual HRESULT Issue(DWORD flags) = 0;
  virtual HRESULT GetData(void *data, DWORD size, DWORD flags) = 0;
};

// A recorded set of device states. Capture refreshes it from the device and Apply writes it back.
// The device's BeginStateBlock and EndStateBlock produce one.
struct IDirect3DStateBlock9 : IUnknown
{
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  virtual HRESULT Capture() = 0;
  virtual HRESULT Apply() = 0;
};

struct IDirect3DSwapChain9 : IUnknown
{
  // Unlike the device's Present, this one also takes a flags word.
  virtual HRESULT Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow, const RGNDATA *dirtyRegion,
    DWORD flags) = 0;
  virtual HRESULT GetFrontBufferData(IDirect3DSurface9 *destSurface) = 0;
  virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **backBuffer) = 0;
  virtual HRESULT GetDisplayMode(D3DDISPLAYMODE *mode) = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9 **device) = 0;
  virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *params) = 0;
};

// The device groups its calls in order: lifetime and display queries, then resource creation, then
// render targets and pipeline state, then draws, and finally declarations, shaders and their
// constants.
struct IDirect3DDevice9 : IUnknown
{
  // Meant to be polled before drawing, to find out whether the device can render or needs a Reset.
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual UINT GetAvailableTextureMem() = 0;
  virtual HRESULT EvictManagedResources() = 0;
  virtual HRESULT GetDirect3D(IDirect3D9 **d3d) = 0;
  virtual HRESULT GetDeviceCaps(D3DCAPS9 *caps) = 0;
  virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode) = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *params) = 0;
  virtual HRESULT GetSwapChain(UINT swapChain, IDirect3DSwapChain9 **out) = 0;
  virtual UINT GetNumberOfSwapChains() = 0;
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS *params) = 0;
  virtual HRESULT Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow, const RGNDATA *dirtyRegion) = 0;
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out) = 0;
  // The gamma ramp calls return void, so a device that cannot apply a ramp has no way to say so
  // here.
  virtual void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP *ramp) = 0;
  virtual void GetGammaRamp(UINT swapChain, D3DGAMMARAMP *ramp) = 0;

  // Each creator writes the new object through its out pointer and takes a sharedHandle pointer as
  // its last argument. Under COM convention the caller then owns one reference to the new object.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DTexture9 **out, HANDLE *sharedHandle) = 0;
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
    D3DPOOL pool, IDirect3DVolumeTexture9 **out, HANDLE *sharedHandle) = 0;
  virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DCubeTexture9 **out, HANDLE *sharedHandle) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **out,
    HANDLE *sharedHandle) = 0;
  virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DIndexBuffer9 **out, HANDLE *sharedHandle) = 0;
  virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
    DWORD quality, BOOL lockable, IDirect3DSurface9 **out, HANDLE *sharedHandle) = 0;
  virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
    D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard, IDirect3DSurface9 **out, HANDLE *sharedHandle) = 0;
  // The copy calls: texture to texture, render target to system surface, front buffer, and
  // rectangle stretches between surfaces.
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest) = 0;
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *dest) = 0;
  virtual HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9 *dest) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
    const RECT *destRect, D3DTEXTUREFILTERTYPE filter) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
    IDirect3DSurface9 **out, HANDLE *sharedHandle) = 0;

  // index selects one of several simultaneous render targets. The Get calls hand back the object
  // currently bound.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) = 0;
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9 **out) = 0;
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9 *surface) = 0;
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9 **out) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // count and rects restrict clearing to a list of rectangles. flags selects target, depth or
  // stencil, and color, z and stencil give the values written.
  virtual HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9 *viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9 *viewport) = 0;
  virtual HRESULT SetMaterial(const D3DMATERIAL9 *material) = 0;
  virtual HRESULT GetMaterial(D3DMATERIAL9 *material) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) = 0;
  virtual HRESULT BeginStateBlock() = 0;
  virtual HRESULT EndStateBlock(IDirect3DStateBlock9 **out) = 0;
  virtual HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9 **out) = 0;
  virtual HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9 *texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  virtual HRESULT SetScissorRect(const RECT *rect) = 0;
  virtual HRESULT GetScissorRect(RECT *rect) = 0;

  // Draws read the bound stream sources, indices and declaration or FVF. The UP forms take vertex
  // and index data straight from caller memory.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
  // baseVertexIndex is added to every index read. minVertexIndex and numVertices bound the range
  // of vertices the indices may reach.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
    UINT numVertices, UINT startIndex, UINT primitiveCount) = 0;
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData,
    UINT vertexStride) = 0;
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
    UINT primitiveCount, const void *indexData, D3DFORMAT indexFormat, const void *vertexData, UINT vertexStride) = 0;

  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out) = 0;
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) = 0;
  virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9 **out) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT GetFVF(DWORD *fvf) = 0;
  virtual HRESULT CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **out) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9 *shader) = 0;
  virtual HRESULT GetVertexShader(IDirect3DVertexShader9 **out) = 0;
  // Constant banks are indexed by register. start is the first register and count the number of
  // registers, four floats each for the F bank. Only the float banks have getters.
  virtual HRESULT SetVertexShaderConstantF(UINT start, const float *data, UINT count) = 0;
  virtual HRESULT GetVertexShaderConstantF(UINT start, float *data, UINT count) = 0;
  virtual HRESULT SetVertexShaderConstantI(UINT start, const int *data, UINT count) = 0;
  virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL *data, UINT count) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9 **out, UINT *offset, UINT *stride) = 0;
  // Per-stream frequency setting, used to repeat stream data for instancing.
  virtual HRESULT SetStreamSourceFreq(UINT stream, UINT setting) = 0;
  virtual HRESULT GetStreamSourceFreq(UINT stream, UINT *setting) = 0;
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9 *indices) = 0;
  virtual HRESULT GetIndices(IDirect3DIndexBuffer9 **out) = 0;
  virtual HRESULT CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **out) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9 *shader) = 0;
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9 **out) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT start, const float *data, UINT count) = 0;
  virtual HRESULT GetPixelShaderConstantF(UINT start, float *data, UINT count) = 0;
  virtual HRESULT SetPixelShaderConstantI(UINT start, const int *data, UINT count) = 0;
  virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL *data, UINT count) = 0;
  virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out) = 0;
};

// The entry object, obtained from Direct3DCreate9. It answers adapter, mode, format and
// multisample questions before any device exists, then creates the device bound to focusWindow.
struct IDirect3D9 : IUnknown
{
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier) = 0;
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  // mode runs from 0 to GetAdapterModeCount for the same adapter and format minus one.
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) = 0;
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
    D3DMULTISAMPLE_TYPE multiSample, DWORD *qualityLevels) = 0;
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
    D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) = 0;
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
    D3DPRESENT_PARAMETERS *params, IDirect3DDevice9 **device) = 0;
};

// Null for any SDK version other than D3D_SDK_VERSION.
IDirect3D9 *Direct3DCreate9(UINT sdkVersion);
