#pragma once
#include <d3d9/ost_d3d9_profile.h>
#include "d3d9_format.h"
#include "d3d9_shader.h"
#include <SDL2/SDL.h>
#include <array>
#include <atomic>
#include <mutex>
#include <memory>
#include <stdlib.h>
#include <string>
#include <unordered_map>
#include <vector>

class Device;

// Hands out the device with a reference, as GetDevice does.
HRESULT device_out(Device *device, IDirect3DDevice9 **out);

// Reference counting of device children: the application's references keep the device alive;
// the device's own bindings (and state blocks) keep the object alive without holding the device.
class DeviceChild
{
public:
  explicit DeviceChild(Device *device) : device(device) {}
  virtual ~DeviceChild() = default;
  ULONG addRefPublic();
  ULONG releasePublic();
  ULONG applicationRefs() const { return publicRefs; }
  void addRefInternal() { internalRefs++; }
  void releaseInternal();
  Device *owner() const { return device; }
  // GetDevice of every child object.
  HRESULT deviceOut(IDirect3DDevice9 **out) { return device_out(device, out); }

protected:
  Device *device;
  ULONG publicRefs = 0;
  ULONG internalRefs = 0;
};

template <typename T>
inline void bind_internal(T *&slot, T *value)
{
  if (slot == value)
    return;
  if (value)
    value->addRefInternal();
  T *old = slot;
  slot = value;
  if (old)
    old->releaseInternal();
}

#define OST_D3D_CHILD_UNKNOWN() \
  HRESULT QueryInterface(REFIID, void **object) override \
  { \
    if (object) \
      *object = nullptr; \
    return E_NOINTERFACE; \
  } \
  ULONG AddRef() override { return addRefPublic(); } \
  ULONG Release() override { return releasePublic(); }

class GlBaseTexture;

// Where a surface's pixels live in GL.
struct GlStorage
{
  GLuint texture = 0;      // texture name (or 0)
  GLenum target = 0;       // GL_TEXTURE_2D, a cube face or 0
  GLint level = 0;
  GLuint renderbuffer = 0; // renderbuffer name (or 0)
};

class Surface final : public IDirect3DSurface9, public DeviceChild
{
public:
  Surface(Device *device, GlBaseTexture *container, const D3DSURFACE_DESC &desc, const FormatInfo *fmt);
  ~Surface() override;

  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID riid, void **container) override;
  HRESULT GetDesc(D3DSURFACE_DESC *desc) override;
  HRESULT LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  void addRefBinding();
  void releaseBinding();

  D3DSURFACE_DESC desc;
  const FormatInfo *fmt;
  GlBaseTexture *container; // texture level surfaces forward their references to it
  GlStorage gl;
  LevelLayout layout;
  unsigned char *memory = nullptr; // locked-level memory (owned by the container for texture levels)
  std::vector<unsigned char> ownMemory;
  bool ownsGl = false;
  bool locked = false;
  bool lockReadOnly = false;
  bool lockReadsBack = false; // lock reads from GL and unlock writes back (lockable GL-only surface)
  UINT face = 0, level = 0;
  void memoryWritten(); // the whole of memory has just been written
  bool isBackBuffer = false;
  bool countsAsDefault = false;

  bool deferredStorage = false; // standalone surface made off the owner thread
  bool renderbufferStorage = false;
  bool hasGl() const { return gl.texture || gl.renderbuffer; }
  void createStorage();
  void ensureGl();
  bool isRenderTarget() const { return (desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool isDepth() const { return (fmt->flags & FMT_DEPTH) != 0; }
  void uploadToGl();
  void readFromGl(unsigned char *dst);
  void destroyGl();
};

// Things of released dynamic textures kept for the next texture of the same kind: a movie makes
// its ring and display textures afresh at every play, and each fresh mapping or GL texture
// storage would be faulted in again page by page. The pool keeps the last MAX_KINDS kinds
// released, at most MAX_BYTES (a movie's frame memory) in all, oldest out first; the device's
// reset and end release it. Item: `bytes`, `sameKind(other)`, `release()`.
template <class Item>
class KeptPool
{
public:
  static constexpr size_t MAX_BYTES = 128u << 20, MAX_KINDS = 4;
  ~KeptPool() { release(); }
  // A kept item of like's kind, taken out of the pool.
  bool take(const Item &like, Item &out)
  {
    std::lock_guard<std::mutex> g(mutex);
    for (size_t i = kept.size(); i-- > 0;)
      if (kept[i].sameKind(like))
      {
        out = kept[i];
        bytes -= out.bytes;
        kept.erase(kept.begin() + (ptrdiff_t)i);
        return true;
      }
    return false;
  }
  void keep(const Item &item)
  {
    std::vector<Item> dropped;
    {
      std::lock_guard<std::mutex> g(mutex);
      kept.push_back(item);
      bytes += item.bytes;
      for (size_t i = 0; i < kinds.size(); i++)
        if (kinds[i].sameKind(item))
        {
          kinds.erase(kinds.begin() + (ptrdiff_t)i);
          break;
        }
      kinds.push_back(item);
      bool dropKind = kinds.size() > MAX_KINDS;
      Item gone = kinds.front();
      if (dropKind)
        kinds.erase(kinds.begin());
      size_t left = 0;
      for (const Item &k : kept)
        if ((dropKind && k.sameKind(gone)) || bytes > MAX_BYTES)
        {
          bytes -= k.bytes;
          dropped.push_back(k);
        }
        else
          kept[left++] = k;
      kept.resize(left);
    }
    for (Item &k : dropped)
      k.release();
  }
  void release()
  {
    std::vector<Item> all;
    {
      std::lock_guard<std::mutex> g(mutex);
      all.swap(kept);
      kinds.clear();
      bytes = 0;
    }
    for (Item &k : all)
      k.release();
  }
  size_t keptBytes()
  {
    std::lock_guard<std::mutex> g(mutex);
    return bytes;
  }

private:
  std::mutex mutex; // textures may go on any thread
  std::vector<Item> kept; // oldest first
  std::vector<Item> kinds; // one of each kind kept lately, newest last
  size_t bytes = 0;
};

// Frees a level's bytes: a mapping of its own of `mapped` bytes, else a heap block (from aligned_alloc
// when aligned, else from new[]).
void release_level(unsigned char *p, size_t mapped, bool aligned);

// A dynamic texture's level with a mapping of its own; kept by its size.
struct KeptLevel
{
  unsigned char *p = nullptr;
  size_t bytes = 0, mapped = 0;
  bool sameKind(const KeptLevel &o) const { return bytes == o.bytes; }
  void release() const { release_level(p, mapped, false); }
};
using LevelPool = KeptPool<KeptLevel>;

// A dynamic 2D texture's GL texture (its storage in the GL driver); kept by its format, size and
// levels.
struct KeptGlTexture
{
  GLuint name = 0;
  GLint internal = 0;
  UINT width = 0, height = 0, levels = 0;
  size_t bytes = 0;
  bool sameKind(const KeptGlTexture &o) const
  {
    return internal == o.internal && width == o.width && height == o.height && levels == o.levels;
  }
  void release();
};

// Levels of 2 MiB and more are 2 MiB-aligned on huge pages (a fresh page is zeroed by the system
// when first written: 512 times fewer faults). Those of dynamic textures from 128 KiB on
// (MIN_KEPT_LEVEL) are mappings of their own, which their pool keeps; the others come from the
// program's heap, which keeps them as freed blocks.
constexpr size_t MIN_KEPT_LEVEL = 128u << 10;
struct LevelRelease
{
  size_t mapped = 0;
  bool aligned = false;
  LevelPool *pool = nullptr;
  size_t size = 0;
  void operator()(unsigned char *p) const
  {
    if (pool && mapped && size <= LevelPool::MAX_BYTES)
      pool->keep({p, size, mapped});
    else
      release_level(p, mapped, aligned);
  }
};

// A level's CPU copy. Its bytes are undefined until something writes the level: a whole-level
// write lock or a discarding one leaves them so (the application fills the level, as Direct3D
// expects of it), every other use clears them first.
struct LevelMemory
{
  std::unique_ptr<unsigned char[], LevelRelease> bytes;
  size_t size = 0;
  bool defined = false;
  unsigned char *data() const { return bytes.get(); }
  // Fresh bytes, or a kept buffer of the pool's (whose bytes go back to it).
  void allocate(size_t n, LevelPool *pool = nullptr);
  // The bytes for reading or a partial write: cleared first when nothing has written them.
  unsigned char *readable();
  void copyFrom(LevelMemory &from);
};

class GlBaseTexture : public DeviceChild
{
public:
  GlBaseTexture(Device *device, D3DRESOURCETYPE type, D3DFORMAT format, DWORD usage, D3DPOOL pool);
  ~GlBaseTexture() override;
  bool init(UINT width, UINT height, UINT depth, UINT levels);

  D3DRESOURCETYPE type;
  D3DFORMAT format;
  const FormatInfo *fmt;
  DWORD usage;
  D3DPOOL pool;
  UINT width = 0, height = 0, depth = 1;
  UINT levelCount = 0;   // levels visible to the application
  UINT glLevels = 0;     // levels of the GL texture
  UINT faces = 1;
  GLenum glTarget = 0;
  GLuint glTexture = 0;
  std::atomic<bool> pendingUpload{false}; // levels to upload before GL uses the texture
  std::atomic<bool> uploadAll{false};     // levels changed off the owner thread: all of them
  // Per face * level, owner thread only: no GL storage yet (a fresh texture's levels get it with
  // their first upload, usually the whole level from the first unlock).
  std::vector<bool> glUndefined;
  bool dirty = true;      // the whole texture counts as dirty for UpdateTexture
  bool mipsStale = false; // automatic mip-maps need regenerating before sampling
  D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
  DWORD lod = 0;
  uint64_t serial;
  std::vector<LevelMemory> memory;  // per face * level, when lockable
  std::vector<Surface *> surfaces;  // per face * level, 2D and cube only
  std::vector<bool> volumeLocked;

  bool lockable() const;
  bool hasMemory() const { return !memory.empty(); }
  unsigned index(UINT face, UINT level) const { return face * levelCount + level; }
  // The level's bytes for reading or a partial write: a level nothing has written reads as zeros.
  unsigned char *levelBytes(UINT face, UINT level) { return memory[index(face, level)].readable(); }
  void levelWritten(UINT face, UINT level) { memory[index(face, level)].defined = true; }
  // A lock of the level: a whole-level write, or a discarding lock (the old contents are thrown
  // away), leaves it to the writer; any other lock clears a level nothing has written.
  void levelLocked(UINT face, UINT level, bool whole, DWORD flags)
  {
    if ((whole || (flags & D3DLOCK_DISCARD)) && !(flags & D3DLOCK_READONLY))
      levelWritten(face, level);
    else
      levelBytes(face, level);
  }
  UINT levelWidth(UINT level) const { return level_extent(width, level); }
  UINT levelHeight(UINT level) const { return level_extent(height, level); }
  UINT levelDepth(UINT level) const { return level_extent(depth, level); }
  bool needsGl() const { return pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH; }
  // fresh: no level has been written yet, so the levels get storage only.
  void createGl(bool fresh);
  void ensureGl(); // owner thread: GL texture exists and holds every level's memory
  void uploadLevel(UINT face, UINT level);
  // Level data to GL: new storage (data may be null) or into the storage it has; texture bound.
  void specifyLevel(UINT face, UINT level, const void *data, bool storage);
  void bindForSampling(GLenum unit);
  void markChanged();
  HRESULT lockSurface(UINT face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
  HRESULT unlockSurface(UINT face, UINT level);
};

class GlTexture final : public IDirect3DTexture9, public GlBaseTexture
{
public:
  using GlBaseTexture::GlBaseTexture;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levelCount; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT *rect) override;
};

class GlCubeTexture final : public IDirect3DCubeTexture9, public GlBaseTexture
{
public:
  using GlBaseTexture::GlBaseTexture;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levelCount; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9 **surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT *rect) override;
};

class GlVolumeTexture final : public IDirect3DVolumeTexture9, public GlBaseTexture
{
public:
  using GlBaseTexture::GlBaseTexture;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levelCount; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC *desc) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX *locked, const D3DBOX *box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT AddDirtyBox(const D3DBOX *box) override;
};

GlBaseTexture *as_base_texture(IDirect3DBaseTexture9 *texture);
IDirect3DBaseTexture9 *as_interface(GlBaseTexture *texture);

// Vertex and index buffers: a CPU copy handed out by Lock, uploaded to a GL buffer at Unlock.
// Like a level, a new buffer's bytes are undefined until written: a whole write lock leaves them
// to the writer, any other lock clears them first. The GL storage is made by the first upload,
// straight from the copy.
class Buffer : public DeviceChild
{
public:
  Buffer(Device *device, UINT size, DWORD usage, D3DPOOL pool);
  ~Buffer() override;
  HRESULT lock(UINT offset, UINT size, void **data, DWORD flags);
  HRESULT unlock();
  void upload(UINT offset, UINT size);
  void ensureGl(); // owner thread: GL buffer exists and holds the contents
  UINT size() const { return length; }
  bool isMapped() const { return mapped != nullptr; }

  // The system copy. It is allocated at the first lock that uses it; a buffer filled through a
  // GL mapping (glAhead) has its contents in GL only until the copy is read back.
  LevelMemory data;
  UINT length;
  std::atomic<bool> pendingUpload{true};
  GLuint glBuffer = 0;
  bool glSized = false; // the GL buffer has storage of the buffer's size
  bool glAhead = false; // GL holds the contents, the copy is stale
  unsigned char *mapped = nullptr; // GL storage of a whole-buffer lock in progress
  // Ranges written into the stale copy off the owner thread while glAhead, uploaded at next use.
  UINT pendingBegin = ~0u, pendingEnd = 0;
  DWORD usage;
  D3DPOOL pool;
  UINT lockCount = 0;
  UINT dirtyBegin = ~0u, dirtyEnd = 0;

private:
  unsigned char *copy();
  bool mapWhole();
  void unmap();
  void pullFromGl();
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public Buffer
{
public:
  VertexBuffer(Device *device, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Buffer(device, size, usage, pool), fvf(fvf)
  {}
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void **out, DWORD flags) override { return lock(offset, size, out, flags); }
  HRESULT Unlock() override { return unlock(); }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC *desc) override;
  DWORD fvf;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public Buffer
{
public:
  IndexBuffer(Device *device, UINT size, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Buffer(device, size, usage, pool), format(format)
  {}
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void **out, DWORD flags) override { return lock(offset, size, out, flags); }
  HRESULT Unlock() override { return unlock(); }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC *desc) override;
  D3DFORMAT format;
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public DeviceChild
{
public:
  VertexDeclaration(Device *device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf = 0);
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count) override;
  std::vector<D3DVERTEXELEMENT9> elements; // without the end marker
  DWORD fvf;
  uint64_t serial;
  int find(BYTE usage, BYTE usageIndex) const;
};

class VertexShader final : public IDirect3DVertexShader9, public DeviceChild
{
public:
  VertexShader(Device *device, std::unique_ptr<ShaderProgramText> text, std::vector<DWORD> tokens);
  ~VertexShader() override;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  HRESULT GetFunction(void *data, UINT *size) override;
  std::unique_ptr<ShaderProgramText> text;
  std::vector<DWORD> tokens;
  uint64_t serial;
};

class PixelShader final : public IDirect3DPixelShader9, public DeviceChild
{
public:
  PixelShader(Device *device, std::unique_ptr<ShaderProgramText> text, std::vector<DWORD> tokens);
  ~PixelShader() override;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  HRESULT GetFunction(void *data, UINT *size) override;
  std::unique_ptr<ShaderProgramText> text;
  std::vector<DWORD> tokens;
  uint64_t serial;
};

class Query final : public IDirect3DQuery9, public DeviceChild
{
public:
  Query(Device *device, D3DQUERYTYPE type);
  ~Query() override;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  D3DQUERYTYPE GetType() override { return type; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void *data, DWORD size, DWORD flags) override;
  D3DQUERYTYPE type;
  GLsync fence = nullptr;
  GLuint glQuery = 0;
  enum State
  {
    SIGNALED,
    BUILDING,
    ISSUED
  } state = SIGNALED;
  DWORD result = 0;
};

// Binding references on surfaces go to their texture when they have one.
inline void bind_surface(Surface *&slot, Surface *value)
{
  if (slot == value)
    return;
  if (value)
    value->addRefBinding();
  Surface *old = slot;
  slot = value;
  if (old)
    old->releaseBinding();
}


// Everything a state block can record; "set" bits say which items it holds.
struct RecordedState
{
  std::vector<std::pair<DWORD, DWORD>> renderStates;
  std::vector<std::pair<DWORD, DWORD>> samplerStates;   // key sampler << 8 | state
  std::vector<std::pair<DWORD, DWORD>> stageStates;     // key stage << 8 | state
  std::vector<std::pair<DWORD, GlBaseTexture *>> textures;
  std::vector<std::pair<DWORD, D3DMATRIX>> transforms;
  bool viewportSet = false, scissorSet = false, materialSet = false;
  D3DVIEWPORT9 viewport;
  RECT scissor;
  D3DMATERIAL9 material;
  struct Stream
  {
    UINT index;
    VertexBuffer *buffer;
    UINT offset, stride;
  };
  std::vector<Stream> streams;
  std::vector<std::pair<UINT, UINT>> frequencies;
  bool indicesSet = false, declSet = false, fvfSet = false, vsSet = false, psSet = false;
  IndexBuffer *indices = nullptr;
  VertexDeclaration *decl = nullptr;
  DWORD fvf = 0;
  VertexShader *vs = nullptr;
  PixelShader *ps = nullptr;
  std::vector<std::pair<UINT, std::array<float, 4>>> vsConstF, psConstF;
  std::vector<std::pair<UINT, std::array<int, 4>>> vsConstI, psConstI;
  std::vector<std::pair<UINT, BOOL>> vsConstB, psConstB;
};

class StateBlock final : public IDirect3DStateBlock9, public DeviceChild
{
public:
  explicit StateBlock(Device *device);
  ~StateBlock() override;
  OST_D3D_CHILD_UNKNOWN()
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return deviceOut(out); }
  HRESULT Capture() override;
  HRESULT Apply() override;
  RecordedState state;
};

class SwapChain final : public IDirect3DSwapChain9
{
public:
  explicit SwapChain(Device *device) : device(device) {}
  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow, const RGNDATA *dirtyRegion,
    DWORD flags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9 *destSurface) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **backBuffer) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE *mode) override;
  HRESULT GetDevice(IDirect3DDevice9 **out) override { return device_out(device, out); }
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *params) override;
  Device *device;
};

// A linked GL program for one shader pair (or fixed-function key) and the uniforms it last received.
struct GlProgram
{
  GLuint name = 0;
  bool ok = false;
  bool fixedVertex = false, fixedPixel = false;
  uint64_t vsId = 0, psId = 0;
  unsigned vsConstCount = 0, psConstCount = 0;
  GLint uPosFix, uAlphaTest, uFogParams, uFogColor;
  GLint uVsConst, uPsConst, uVsConstI, uVsConstB, uPsConstI, uPsConstB;
  GLint uWvp, uWv, uTexMatrix, uViewport, uMaterial, uAmbient, uPointSize, uVertexFog, uTfactor, uStageConstant;
  GLint uBumpEnv = -1; // pixel shaders 1.x: the stages' bump matrices and luminance
  GLint uPointScale = -1, uSprite = -1;
  int spriteState = -1; // ost_sprite.x last uploaded
  int pointsState = 0;  // ost_pointSize.w last uploaded: 1 while points are drawn
  uint64_t vsSerial = 0, psSerial = 0, pixelSerial = 0, ffSerial = 0, posSerial = 0;
  ~GlProgram()
  {
    if (name)
      gl.DeleteProgram(name);
  }
};

class Direct3D9;

constexpr int MAX_SAMPLERS = 20; // 16 pixel samplers + the 4 vertex samplers (257..260)
// Texture unit used for uploads, outside the units that samplers bind.
constexpr GLenum UPLOAD_UNIT = GL_TEXTURE0 + MAX_SAMPLERS;
constexpr int MAX_STREAMS = 16;
constexpr int MAX_STAGES = 8;
constexpr int VS_CONSTS = 256;
constexpr int PS_CONSTS = 224;

int sampler_slot(DWORD sampler); // -1 when out of range

struct DeviceState
{
  DWORD rs[256];
  DWORD samp[MAX_SAMPLERS][14];
  DWORD tss[MAX_STAGES][33];
  GlBaseTexture *textures[MAX_SAMPLERS];
  D3DMATRIX world[256], view, projection, texture[8];
  D3DVIEWPORT9 viewport;
  RECT scissor;
  D3DMATERIAL9 material;
  VertexBuffer *streams[MAX_STREAMS];
  UINT streamOffset[MAX_STREAMS], streamStride[MAX_STREAMS], streamFreq[MAX_STREAMS];
  IndexBuffer *indices;
  VertexDeclaration *decl;
  DWORD fvf;
  VertexShader *vs;
  PixelShader *ps;
  float vsConstF[VS_CONSTS][4];
  float psConstF[PS_CONSTS][4];
  int vsConstI[16][4], psConstI[16][4];
  BOOL vsConstB[16], psConstB[16];
};

enum DirtyBits : uint32_t
{
  DIRTY_FRAMEBUFFER = 1u << 0,
  DIRTY_VIEWPORT = 1u << 1,
  DIRTY_SCISSOR = 1u << 2,
  DIRTY_BLEND = 1u << 3,
  DIRTY_DEPTH = 1u << 4,
  DIRTY_STENCIL = 1u << 5,
  DIRTY_RASTER = 1u << 6,
  DIRTY_COLORMASK = 1u << 7,
  DIRTY_PROGRAM = 1u << 8,    // shader pair or fixed-function key
  DIRTY_INPUT = 1u << 9,      // vertex attributes
  DIRTY_INDICES = 1u << 10,
  DIRTY_FF_UNIFORMS = 1u << 11,
  DIRTY_PIXEL_UNIFORMS = 1u << 12, // alpha test, fog
  DIRTY_VS_CONST = 1u << 13,
  DIRTY_PS_CONST = 1u << 14,
  DIRTY_ALL = 0xFFFFFFFFu
};

class Device final : public IDirect3DDevice9
{
public:
  Device(Direct3D9 *d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags);
  ~Device();
  HRESULT init(D3DPRESENT_PARAMETERS *params);

  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9 **d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9 *caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *params) override;
  HRESULT GetSwapChain(UINT swapChain, IDirect3DSwapChain9 **out) override;
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT Reset(D3DPRESENT_PARAMETERS *params) override;
  HRESULT Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow, const RGNDATA *dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out) override;
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP *ramp) override;
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP *ramp) override;

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DTexture9 **out, HANDLE *sharedHandle) override;
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
    D3DPOOL pool, IDirect3DVolumeTexture9 **out, HANDLE *sharedHandle) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
    IDirect3DCubeTexture9 **out, HANDLE *sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **out,
    HANDLE *sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9 **out,
    HANDLE *sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
    DWORD quality, BOOL lockable, IDirect3DSurface9 **out, HANDLE *sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
    DWORD quality, BOOL discard, IDirect3DSurface9 **out, HANDLE *sharedHandle) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *dest) override;
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9 *dest) override;
  HRESULT StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
    const RECT *destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
    IDirect3DSurface9 **out, HANDLE *sharedHandle) override;

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9 **out) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9 *surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9 **out) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9 *viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9 *viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9 *material) override;
  HRESULT GetMaterial(D3DMATERIAL9 *material) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9 **out) override;
  HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9 **out) override;
  HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9 *texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT SetScissorRect(const RECT *rect) override;
  HRESULT GetScissorRect(RECT *rect) override;

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
    UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData,
    UINT vertexStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount,
    const void *indexData, D3DFORMAT indexFormat, const void *vertexData, UINT vertexStride) override;

  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9 **out) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD *fvf) override;
  HRESULT CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **out) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9 *shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9 **out) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float *data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float *data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int *data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL *data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9 **out, UINT *offset, UINT *stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT *setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9 *indices) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9 **out) override;
  HRESULT CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **out) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9 *shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9 **out) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float *data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float *data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int *data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL *data, UINT count) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out) override;

  // Internal. GL work happens on the thread that created the device; other threads (loaders)
  // only touch memory, and their GL work waits for the next use on the owner thread.
  bool onOwnerThread() const { return SDL_ThreadID() == ownerThread; }
  void makeCurrent()
  {
    if (onOwnerThread() && SDL_GL_GetCurrentContext() != context)
      SDL_GL_MakeCurrent(window, context);
  }
  enum DeadKind
  {
    DEAD_TEXTURE,
    DEAD_BUFFER,
    DEAD_RENDERBUFFER,
    DEAD_QUERY,
    DEAD_SHADER
  };
  void deferDelete(DeadKind kind, uint64_t name);
  void deferDeleteSync(GLsync sync);
  void flushDeferred();
  bool isLost() const { return lostState != 0; }
  const OstD3D9Adapter *adapterInfo() const;
  HRESULT checkResourceFormat(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) const;
  void setDefaultState();
  void releaseBindings();
  bool createBackBuffer();
  void destroyBackBuffer();
  void fillPresentParameters(D3DPRESENT_PARAMETERS *params);
  void attachFramebuffer(GLuint fbo, Surface *colour, Surface *depth);
  void bindReadSurface(Surface *surface);
  bool applyDrawState();
  // Drawing into a texture with generated mips makes its lower levels stale.
  void markTargetsChanged()
  {
    for (Surface *t : renderTargets)
      if (t && t->container)
        t->container->markChanged();
  }
  void applyRasterState(uint32_t dirty);
  void applySamplers();
  bool applyProgram();
  // No vertex shader, pre-transformed vertices and a ps_3_0 shader: the declaration feeds the
  // pixel inputs directly. The inputs that have an element, and whether a size element exists.
  bool pretransformedSm3() const;
  std::vector<ShaderInput> pretransformedInputs(bool *pointSize) const;
  void uploadUniforms(GlProgram *p);
  void uploadPointSize(GlProgram *p);
  void applyVertexInput(GLuint upBuffer, UINT upStride, UINT upSize);
  GLuint samplerFor(int slot);
  HRESULT drawCommon(D3DPRIMITIVETYPE type, UINT primitiveCount, bool indexed, INT baseVertex, UINT startIndex,
    UINT startVertex, GLenum indexType, GLuint upBuffer, UINT upStride, UINT upSize);
  VertexDeclaration *fvfDeclaration(DWORD fvf);
  Surface *currentTarget() const { return renderTargets[0]; }
  void presentToWindow(const RECT *src, const RECT *dst);
  void presentThroughGamma(const RECT &src, const RECT &dst, int windowHeight);

  Direct3D9 *d3d;
  SDL_threadID ownerThread;
  std::mutex deferredMutex;
  std::vector<std::pair<DeadKind, uint64_t>> deadObjects;
  std::vector<GLsync> deadSyncs;
  std::atomic<bool> anyDead{false};
  UINT adapter;
  D3DDEVTYPE deviceType;
  HWND focusWindow;
  DWORD behaviorFlags;
  ULONG refs = 1;
  D3DPRESENT_PARAMETERS params;
  SDL_Window *window = nullptr;
  bool ownsWindow = false;
  SDL_GLContext context = nullptr;
  bool clipControl = false;
  bool hasS3tc = false;
  bool hasAniso = false;
  bool hasMirrorClamp = false;
  // Pixels to move geometry up / left so that edges on pixel centres follow Direct3D's top-left rule.
  float fillBiasX = 0.0f, fillBiasY = 0.0f;
  void probeFillRule();

  // 0 operational; 1 lost (answers DEVICELOST); 2 lost, may be reset
  int lostState = 0;
  UINT lostAnswers = 0;
  bool inScene = false;
  StateBlock *recording = nullptr;
  std::atomic<UINT> defaultPoolLive{0}; // DEFAULT-pool resources the application still holds
  std::atomic<UINT> stateBlocksLive{0};
  LevelPool levelPool; // dynamic textures' level buffers kept for the next texture
  KeptPool<KeptGlTexture> glTexturePool; // and their GL textures, owner thread only
  // Keeps a dynamic 2D texture's GL texture for the next of its kind; false: not kept.
  bool keepGlTexture(GlBaseTexture &t);
  GLuint takeGlTexture(GlBaseTexture &t);

  DeviceState st;
  Surface *backBuffer = nullptr;
  Surface *autoDepth = nullptr; // the implicit depth surface, kept by the device until Reset
  Surface *renderTargets[4] = {};
  Surface *depthStencil = nullptr;
  SwapChain swapChain{this};
  D3DGAMMARAMP gamma;

  // GL objects owned by the device
  GLuint drawFbo = 0, readFbo = 0, blitFbo = 0;
  GLuint frontTexture = 0, frontFbo = 0;
  GLuint gammaTexture = 0, gammaProgram = 0, gammaVao = 0;
  bool gammaIdentity = true, gammaDirty = true;
  UINT frontWidth = 0, frontHeight = 0;
  bool frontValid = false;
  GLuint vao = 0;
  GLuint upVertexBuffer = 0, upIndexBuffer = 0;
  GLsync presentFence = nullptr;

  // cached GL-side state
  uint32_t dirty = DIRTY_ALL;
  uint32_t samplerDirty = ~0u;
  uint32_t texturedMask = 0; // samplers with a texture bound
  uint32_t streamMask = 0;   // streams with a buffer bound
  UINT maxPrimitiveCount = 0;
  GlProgram *program = nullptr;
  std::unordered_map<std::string, std::unique_ptr<GlProgram>> programs;
  std::unordered_map<std::string, GLuint> samplerObjects;
  std::unordered_map<DWORD, VertexDeclaration *> fvfDecls;
  GLuint boundSampler[MAX_SAMPLERS] = {};
  GLuint boundTexture[MAX_SAMPLERS] = {}; // GL texture of each unit as the draws left it
  void unbindSamplingUnit(int slot);
  // Owner thread: glDeleteTextures, after which no unit counts as holding the name any more.
  void deleteGlTexture(GLuint name);
  DWORD samplerLod[MAX_SAMPLERS] = {}; // texture LOD the slot's sampler object was made for
  uint64_t vsConstSerial = 1, psConstSerial = 1, pixelSerial = 1, ffSerial = 1, posFixSerial = 1;
  UINT maxVertexCount = 0; // vertices every non-instanced stream can supply
  void forgetShader(uint64_t serial);
  GLuint inputUpBuffer = 0;
  unsigned enabledAttribs = 0;
  unsigned colourMaskOutputs = 1; // pixel outputs the colour masks were last set for
  bool framebufferHasAlpha = true;
  bool framebufferComplete = true;
};

class Direct3D9 final : public IDirect3D9
{
public:
  HRESULT QueryInterface(REFIID, void **object) override
  {
    if (object)
      *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override;
  UINT GetAdapterCount() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
    BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
    D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
    D3DMULTISAMPLE_TYPE multiSample, DWORD *qualityLevels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
    D3DFORMAT depthStencilFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
    D3DPRESENT_PARAMETERS *params, IDirect3DDevice9 **device) override;
  ULONG refs = 1;
};

// Format support shared by the Check* calls and resource creation.
const OstD3D9Adapter *profile_adapter(UINT adapter);
HRESULT check_format_support(const OstD3D9Adapter &adapter, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format);
uint64_t next_object_serial();
extern OstD3D9WindowResolver window_resolver;

// Compiles and links a vertex and a fragment stage; 0 (with the logs on stderr, naming `what`) when
// either fails.
GLuint link_program(const std::string &vs, const std::string &fs, const char *what);
