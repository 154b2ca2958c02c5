/*
 * Implements D3D9 resources over OpenGL. It binds surfaces into framebuffer objects, and keeps
 * vertex and index buffer contents in a system copy that is uploaded to, or mapped into, GL
 * storage. It also checks and creates textures, buffers and surfaces, and carries out
 * UpdateTexture, GetRenderTargetData and StretchRect. Buffer state (lockCount, mapped, glAhead,
 * pendingUpload and the dirty and pending ranges) is shared by lock, unlock, upload and ensureGl.
 * Work done off the owner thread is recorded there and finished by ensureGl on the device thread.
 * The copy calls rebind readFbo and drawFbo and set dirty flags, so later draws restore the
 * framebuffer, scissor and colour mask.
 */
#include "d3d9_internal.h"
#include <string.h>

// Framebuffer attachments, vertex and index buffers, resource creation and the copy calls.

static void attach(GLenum target, GLenum attachment, const Surface *s)
{
  // A null surface detaches the point. A surface with a renderbuffer binds as one; any other binds
  // its texture level through its own target, texture and level.
  if (!s)
    gl.FramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, 0);
  else if (s->gl.renderbuffer)
    gl.FramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, s->gl.renderbuffer);
  else
    gl.FramebufferTexture2D(target, attachment, s->gl.target, s->gl.texture, s->gl.level);
}

static void attach_depth(GLenum target, const Surface *depth)
{
  // Clearing the combined point detaches both depth and stencil in GL, so a depth-only surface
  // attached next leaves no stencil from an earlier surface.
  gl.FramebufferRenderbuffer(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  // Formats with FMT_STENCIL go to both points at once; others go to depth only.
  if (depth)
    attach(target, (depth->fmt->flags & FMT_STENCIL) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, depth);
}

static void ensure_storage(Surface *s)
{
  // A null surface is ignored, so callers may pass optional surfaces straight through.
  if (!s)
    return;
  // A texture level gets its storage through its container's ensureGl; a standalone surface
  // prepares itself.
  if (s->container)
    s->container->ensureGl();
  else
    s->ensureGl();
}

// With a colour surface, binds it alone at slot 0 with the given depth. Without one, binds the
// four render targets and depthStencil, and the depth argument is replaced.
void Device::attachFramebuffer(GLuint fbo, Surface *colour, Surface *depth)
{
  // All seven candidates get storage before the framebuffer is bound, even those this call does
  // not attach.
  for (Surface *s : {colour, depth, renderTargets[0], renderTargets[1], renderTargets[2], renderTargets[3], depthStencil})
    ensure_storage(s);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  Surface *const *targets = renderTargets;
  Surface *single[4] = {colour, nullptr, nullptr, nullptr};
  // For example, createBackBuffer passes (blitFbo, backBuffer, nullptr), so slot 0 gets the back
  // buffer and no depth is attached.
  if (colour)
    targets = single;
  else
    depth = depthStencil;
  GLenum buffers[4];
  for (int i = 0; i < 4; i++)
  {
    // A target without GL storage is detached rather than bound.
    const Surface *s = targets[i] && targets[i]->hasGl() ? targets[i] : nullptr;
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, s);
    // Empty slots map to GL_NONE in the draw-buffer list, so shaders write only to attached slots.
    buffers[i] = s ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  gl.DrawBuffers(4, buffers);
  attach_depth(GL_FRAMEBUFFER, depth && depth->hasGl() ? depth : nullptr);
  // Completeness and alpha are cached only for drawFbo; binding blitFbo or others leaves these
  // flags as they were.
  if (fbo == drawFbo)
  {
    framebufferComplete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Alpha is read from targets[0]'s format whether or not that slot was attached.
    framebufferHasAlpha = targets[0] && (targets[0]->fmt->flags & FMT_ALPHA);
  }
}

void Device::bindReadSurface(Surface *s)
{
  // Both points are cleared first, so a surface of the other kind left by an earlier call is not
  // read as well.
  ensure_storage(s);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
  attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
  attach_depth(GL_READ_FRAMEBUFFER, nullptr);
  if (s->isDepth())
    attach_depth(GL_READ_FRAMEBUFFER, s);
  else
    attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s);
  // A depth source has no colour buffer to read, so the read buffer is GL_NONE.
  gl.ReadBuffer(s->isDepth() ? GL_NONE : GL_COLOR_ATTACHMENT0);
}

// Buffers
//
// Each buffer has a system copy: locks hand it out and the locked range is uploaded when the last
// lock ends. DISCARD and NOOVERWRITE locks upload into the same GL storage (GL orders the upload
// after the draws already issued, so data in flight draws as it was), never orphaning it: fresh
// storage costs its pages every time. A whole-buffer lock of a static write-only buffer on the
// device thread writes straight into mapped GL storage instead, and the copy is read back only
// when a later lock needs it.

Buffer::Buffer(Device *device, UINT size, DWORD usage, D3DPOOL pool)
  : DeviceChild(device), length(size), usage(usage), pool(pool)
{
  // Off the owner thread no GL name is made here; ensureGl generates it at the device thread's
  // next use.
  if (device->onOwnerThread())
    gl.GenBuffers(1, &glBuffer);
  // Default-pool buffers are counted while alive; the destructor takes the count back down.
  if (pool == D3DPOOL_DEFAULT)
    device->defaultPoolLive++;
}

// Dynamic buffers get the stream hint; all others get the static one.
static GLenum usage_hint(DWORD usage) { return (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW; }

// The copy for reading or a partial write (zeros where nothing has written it).
unsigned char *Buffer::copy()
{
  // Storage for the copy is allocated on first use, for the full length.
  if (!data.data())
    data.allocate(length);
  return data.readable();
}

// Catches GL up on the owner thread with work recorded elsewhere. While glAhead, only the pending
// range goes up from the copy; otherwise the whole copy does.
void Buffer::ensureGl()
{
  if (!device->onOwnerThread())
    return;
  if (!glBuffer)
    gl.GenBuffers(1, &glBuffer);
  // The flag is tested and cleared in one step, so a flag set on another thread during this call
  // is not lost.
  if (!pendingUpload.exchange(false))
    return;
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, glBuffer);
  if (mapped)
  {
    if (lockCount)
    {
      // The mapping is still in use, so the flag is put back and the next call retries.
      pendingUpload = true;
      return;
    }
    unmap();
  }
  if (glAhead)
  {
    // Ranges written on another thread into the copy while GL held the contents.
    if (pendingEnd > pendingBegin)
      gl.BufferSubData(GL_COPY_WRITE_BUFFER, pendingBegin, pendingEnd - pendingBegin, data.data() + pendingBegin);
    // ~0u and 0 form the empty range, since pendingEnd > pendingBegin fails until a write widens
    // it.
    pendingBegin = ~0u;
    pendingEnd = 0;
    return;
  }
  // The first upload allocates the storage with BufferData; later ones keep that storage and write
  // into it.
  if (glSized)
    gl.BufferSubData(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)length, copy());
  else
    gl.BufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)length, copy(), usage_hint(usage));
  glSized = true;
}

Buffer::~Buffer()
{
  if (glBuffer)
  {
    // Off the owner thread the GL name is handed to the device to delete later, since GL calls are
    // made only on the owner thread.
    if (device->onOwnerThread())
      gl.DeleteBuffers(1, &glBuffer);
    else
      device->deferDelete(Device::DEAD_BUFFER, glBuffer);
  }
  if (pool == D3DPOOL_DEFAULT)
    device->defaultPoolLive--;
}

// Owner thread, no lock held: maps the whole GL storage for writing. Contents already in GL or
// in the copy are kept; a buffer nothing has written gets fresh storage.
bool Buffer::mapWhole()
{
  device->makeCurrent();
  // Contents waiting in the copy, or ranges from another thread, go up first so the mapping holds
  // them.
  if (pendingUpload && (data.defined || glAhead))
    ensureGl();
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, glBuffer);
  GLbitfield access = GL_MAP_WRITE_BIT;
  // Storage that was never sized is allocated empty before it can be mapped.
  if (!glSized)
  {
    gl.BufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)length, nullptr, usage_hint(usage));
    glSized = true;
  }
  // Only when neither GL nor the copy holds written contents may GL drop the old pages.
  if (!glAhead && !data.defined)
    access |= GL_MAP_INVALIDATE_BUFFER_BIT;
  void *p = gl.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)length, access);
  // On failure lock falls through to the path through the copy.
  if (!p)
    return false;
  mapped = (unsigned char *)p;
  // From here GL holds the contents and the copy is stale until pullFromGl or a whole-buffer
  // write.
  glAhead = true;
  pendingUpload = false;
  return true;
}

void Buffer::unmap()
{
  // Callers in lock and unlock make the context current before this.
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, glBuffer);
  gl.UnmapBuffer(GL_COPY_WRITE_BUFFER);
  mapped = nullptr;
}

// Owner thread: the copy takes the contents back from GL.
void Buffer::pullFromGl()
{
  if (pendingUpload)
    ensureGl(); // ranges written on another thread go up first
  if (!data.data())
    data.allocate(length);
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, glBuffer);
  // The whole length is read back, whatever range the later lock covers.
  gl.GetBufferSubData(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)length, data.data());
  data.defined = true;
  glAhead = false;
}

// Returns a pointer into the mapped GL storage or into the copy. Writes to the copy are gathered
// in dirtyBegin and dirtyEnd, and unlock uploads that range.
HRESULT Buffer::lock(UINT offset, UINT size, void **out, DWORD flags)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  UINT total = length;
  // The 64-bit sum catches overflow: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32
  // bits but fails here.
  if (offset > total || (size && (uint64_t)offset + size > total))
    return D3DERR_INVALIDCALL;
  // Size 0 means up to the end: with length 100 and offset 40 the lock covers 40..100, and offset
  // 100 gives an empty lock at the end.
  if (size == 0)
    size = total - offset;
  bool owner = device->onOwnerThread();
  bool whole = offset == 0 && size == total;
  bool write = !(flags & D3DLOCK_READONLY);
  if (mapped && (lockCount || !owner))
  {
    // Nested in a mapped lock (or after one that ended on another thread): the same storage.
    *out = mapped + offset;
    lockCount++;
    return D3D_OK;
  }
  // A mapping left by an unlock on another thread is ended before a new path is chosen.
  if (mapped)
  {
    device->makeCurrent();
    unmap();
  }
  // The direct map needs a whole-buffer write lock on the owner thread, with a GL name, no
  // nesting, and a static write-only buffer. If mapWhole fails, the copy path is used.
  if (whole && write && owner && glBuffer && lockCount == 0 && (usage & D3DUSAGE_WRITEONLY) &&
      !(usage & D3DUSAGE_DYNAMIC) && mapWhole())
  {
    *out = mapped;
    lockCount++;
    return D3D_OK;
  }
  if (glAhead)
  {
    if (whole && write)
    {
      // the copy becomes the contents again
      glAhead = false;
      // Pending ranges are dropped because the whole copy goes up at unlock.
      pendingBegin = ~0u;
      pendingEnd = 0;
    }
    else if (owner)
    {
      device->makeCurrent();
      pullFromGl();
    }
    // Elsewhere the copy is stale (a write-only buffer: reads are undefined) and only the locked
    // range goes up, at the device thread's next use.
  }
  if (!data.data())
    data.allocate(length);
  // a whole write leaves the new copy's bytes to the writer
  if (whole && write)
    data.defined = true;
  *out = data.readable() + offset;
  // The dirty range grows to cover every write lock. Nested locks on 0..16 and 64..80 give 0..80,
  // uploaded once; read-only and zero-size locks add nothing.
  if (write && size)
  {
    if (offset < dirtyBegin)
      dirtyBegin = offset;
    if (offset + size > dirtyEnd)
      dirtyEnd = offset + size;
  }
  lockCount++;
  return D3D_OK;
}

HRESULT Buffer::unlock()
{
  if (lockCount == 0)
    return D3DERR_INVALIDCALL;
  // Inner unlocks only count down; the upload waits for the outermost one.
  if (--lockCount)
    return D3D_OK;
  // A mapped lock needs no upload, as the writes went straight into GL storage.
  if (mapped)
  {
    if (device->onOwnerThread())
    {
      device->makeCurrent();
      unmap();
    }
    else
      pendingUpload = true; // unmapped at the device thread's next use
    return D3D_OK;
  }
  if (dirtyEnd > dirtyBegin)
  {
    upload(dirtyBegin, dirtyEnd - dirtyBegin);
    // The range is reset to empty for the next lock.
    dirtyBegin = ~0u;
    dirtyEnd = 0;
  }
  return D3D_OK;
}

void Buffer::upload(UINT offset, UINT size)
{
  // Without a GL name or off the owner thread, the work is left to ensureGl. While glAhead, only
  // this range is recorded; otherwise ensureGl uploads the whole copy.
  if (!glBuffer || !device->onOwnerThread())
  {
    if (glAhead)
    {
      if (offset < pendingBegin)
        pendingBegin = offset;
      if (offset + size > pendingEnd)
        pendingEnd = offset + size;
    }
    pendingUpload = true;
    return;
  }
  device->makeCurrent();
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, glBuffer);
  // The first upload, or a whole-range one, sends the full copy; with length 64, upload(0, 64)
  // uses BufferData and upload(16, 8) uses BufferSubData.
  if (!glSized || (offset == 0 && size == length))
  {
    // Whole contents straight from the copy (GL keeps storage of the same size).
    gl.BufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)length, data.readable(), usage_hint(usage));
    glSized = true;
    // GL now matches the whole copy, so work left by other threads is already covered.
    pendingUpload = false;
    return;
  }
  gl.BufferSubData(GL_COPY_WRITE_BUFFER, offset, size, data.data() + offset);
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC *desc)
{
  if (!desc)
    return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, size(), fvf};
  return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC *desc)
{
  if (!desc)
    return D3DERR_INVALIDCALL;
  *desc = {format, D3DRTYPE_INDEXBUFFER, usage, pool, size()};
  return D3D_OK;
}

// Creation

static bool pool_allows(DWORD usage, D3DPOOL pool)
{
  // Rejects unknown pools, render-target or depth usage outside the default pool, dynamic managed
  // resources, autogen mipmaps in system or scratch memory, and any usage flag on scratch.
  if ((DWORD)pool > D3DPOOL_SCRATCH)
    return false;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return false;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
    return false;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH))
    return false;
  if (pool == D3DPOOL_SCRATCH && usage)
    return false;
  return true;
}

// Checks the arguments before any allocation, so a failure leaves nothing behind. Shared handles
// and zero sizes are refused. Volumes check all three sizes against MaxVolumeExtent; others use
// MaxTextureWidth, with depth 1.
template <typename T>
static HRESULT create_texture(Device *d, T **out, D3DRESOURCETYPE type, UINT w, UINT h, UINT depth, UINT levels,
  DWORD usage, D3DFORMAT format, D3DPOOL pool, HANDLE *shared)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared || w == 0 || h == 0 || depth == 0 || !pool_allows(usage, pool))
    return D3DERR_INVALIDCALL;
  const D3DCAPS9 &caps = d->adapterInfo()->caps;
  UINT maxSize = type == D3DRTYPE_VOLUMETEXTURE ? caps.MaxVolumeExtent : caps.MaxTextureWidth;
  if (w > maxSize || h > maxSize || depth > maxSize)
    return D3DERR_INVALIDCALL;
  // Scratch resources need only a known format; other pools must pass the device's format check
  // for this usage and type.
  if (pool == D3DPOOL_SCRATCH ? !find_format(format) : d->checkResourceFormat(usage, type, format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  d->makeCurrent();
  T *t = new T(d, type, format, usage, pool);
  // If init fails, the new object is deleted and *out stays null.
  if (!t->init(w, h, depth, levels))
  {
    delete t;
    return D3DERR_INVALIDCALL;
  }
  t->addRefPublic();
  *out = t;
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
  IDirect3DTexture9 **out, HANDLE *shared)
{
  GlTexture *t = nullptr;
  HRESULT hr = create_texture(this, &t, D3DRTYPE_TEXTURE, w, h, 1, levels, usage, format, pool, shared);
  // On failure t is still null, so *out is set to null as well.
  if (out)
    *out = t;
  return hr;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
  IDirect3DCubeTexture9 **out, HANDLE *shared)
{
  GlCubeTexture *t = nullptr;
  // The single edge gives both width and height.
  HRESULT hr = create_texture(this, &t, D3DRTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool, shared);
  if (out)
    *out = t;
  return hr;
}

HRESULT Device::CreateVolumeTexture(UINT w, UINT h, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
  D3DPOOL pool, IDirect3DVolumeTexture9 **out, HANDLE *shared)
{
  // Volumes can be neither render targets, depth surfaces nor autogen-mipmapped.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return D3DERR_INVALIDCALL;
  GlVolumeTexture *t = nullptr;
  HRESULT hr = create_texture(this, &t, D3DRTYPE_VOLUMETEXTURE, w, h, depth, levels, usage, format, pool, shared);
  if (out)
    *out = t;
  return hr;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **out,
  HANDLE *shared)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Beyond pool_allows, buffers also refuse scratch and render-target or depth usage.
  if (shared || length == 0 || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ||
      !pool_allows(usage, pool) || pool == D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  makeCurrent();
  VertexBuffer *b = new VertexBuffer(this, length, usage, fvf, pool);
  b->addRefPublic();
  *out = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
  IDirect3DIndexBuffer9 **out, HANDLE *shared)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Only 16- and 32-bit index formats are accepted.
  if (shared || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || !pool_allows(usage, pool) ||
      pool == D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  makeCurrent();
  IndexBuffer *b = new IndexBuffer(this, length, usage, format, pool);
  b->addRefPublic();
  *out = b;
  return D3D_OK;
}

// A surface of its own (not a texture level), with GL storage when it can be drawn or copied.
static Surface *make_surface(Device *d, D3DSURFACE_DESC desc, bool renderbuffer, bool cpuMemory)
{
  // The surface owns its GL objects. CPU memory, when asked for, is zero-filled to layout.size.
  // Only default-pool surfaces get GL storage, made now on the owner thread or marked to be made
  // later.
  const FormatInfo *fmt = find_format(desc.Format);
  Surface *s = new Surface(d, nullptr, desc, fmt);
  s->ownsGl = true;
  if (cpuMemory)
  {
    s->ownMemory.assign(s->layout.size, 0);
    s->memory = s->ownMemory.data();
  }
  s->renderbufferStorage = renderbuffer;
  if (desc.Pool == D3DPOOL_DEFAULT)
  {
    if (d->onOwnerThread())
      s->createStorage();
    else
      s->deferredStorage = true;
  }
  return s;
}

bool Device::createBackBuffer()
{
  const OstD3D9Adapter *a = adapterInfo();
  // The back buffer needs a format that can be a render target and carries FMT_DISPLAY.
  if (check_format_support(*a, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, params.BackBufferFormat) != D3D_OK ||
      !(find_format(params.BackBufferFormat)->flags & FMT_DISPLAY))
    return false;
  D3DSURFACE_DESC desc = {params.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
    params.MultiSampleType, params.MultiSampleQuality, params.BackBufferWidth, params.BackBufferHeight};
  bool multisampled = params.MultiSampleType != D3DMULTISAMPLE_NONE;
  bool lockable = (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // A multisampled back buffer uses renderbuffer storage; CPU memory exists only when the back
  // buffer is lockable.
  Surface *s = make_surface(this, desc, multisampled, lockable);
  s->isBackBuffer = true;
  s->lockReadsBack = lockable;
  // One internal reference belongs to backBuffer; destroyBackBuffer releases it.
  s->addRefInternal();
  backBuffer = s;
  // Start from opaque black, as a fresh swap chain shows.
  attachFramebuffer(blitFbo, s, nullptr);
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ClearColor(0, 0, 0, 1);
  gl.Clear(GL_COLOR_BUFFER_BIT);
  // The clear changed scissor, colour mask and framebuffer, so these are flagged for the next draw
  // to restore.
  dirty |= DIRTY_FRAMEBUFFER | DIRTY_SCISSOR | DIRTY_COLORMASK;
  if (params.EnableAutoDepthStencil)
  {
    if (checkResourceFormat(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, params.AutoDepthStencilFormat) != D3D_OK)
      return false;
    D3DSURFACE_DESC dd = {params.AutoDepthStencilFormat, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
      params.MultiSampleType, params.MultiSampleQuality, params.BackBufferWidth, params.BackBufferHeight};
    // The auto depth surface always uses renderbuffer storage and has no CPU memory.
    Surface *z = make_surface(this, dd, true, false);
    // Two references: one for autoDepth and one for its binding as depthStencil. destroyBackBuffer
    // releases them separately.
    z->addRefInternal();
    z->addRefInternal();
    autoDepth = z;
    Surface *old = depthStencil;
    depthStencil = z;
    // The depth surface it replaces drops its binding reference.
    if (old)
      old->releaseBinding();
  }
  return true;
}

void Device::destroyBackBuffer()
{
  if (!backBuffer)
    return;
  // Each render-target slot that holds the back buffer had its own internal reference, so one is
  // released per slot.
  for (int i = 0; i < 4; i++)
    if (renderTargets[i] == backBuffer)
    {
      renderTargets[i] = nullptr;
      backBuffer->releaseInternal();
    }
  // GL storage is freed here, even if outside references keep the object alive.
  backBuffer->destroyGl();
  backBuffer->releaseInternal();
  backBuffer = nullptr;
  if (autoDepth)
  {
    // The binding reference is released only while autoDepth is still the bound depth surface.
    if (depthStencil == autoDepth)
    {
      depthStencil = nullptr;
      autoDepth->releaseInternal();
    }
    autoDepth->releaseInternal();
    autoDepth = nullptr;
  }
}

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
  BOOL lockable, IDirect3DSurface9 **out, HANDLE *shared)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Sample types above 16 are refused.
  if (shared || w == 0 || h == 0 || (DWORD)ms > 16 ||
      checkResourceFormat(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  // A multisampled target cannot be lockable, and its quality must be below the adapter's level
  // count; with 4 levels, 0 to 3 pass.
  if (ms != D3DMULTISAMPLE_NONE && (lockable || quality >= adapterInfo()->multiSampleQualityLevels[ms]))
    return D3DERR_INVALIDCALL;
  makeCurrent();
  D3DSURFACE_DESC desc = {format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, quality, w, h};
  Surface *s = make_surface(this, desc, ms != D3DMULTISAMPLE_NONE, lockable != 0);
  s->lockReadsBack = lockable != 0;
  // The surface is counted as a live default-pool resource, as default-pool buffers are in their
  // constructor.
  s->countsAsDefault = true;
  defaultPoolLive++;
  s->addRefPublic();
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
  BOOL discard, IDirect3DSurface9 **out, HANDLE *shared)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared || w == 0 || h == 0 || (DWORD)ms > 16 ||
      checkResourceFormat(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  if (ms != D3DMULTISAMPLE_NONE && quality >= adapterInfo()->multiSampleQualityLevels[ms])
    return D3DERR_INVALIDCALL;
  makeCurrent();
  D3DSURFACE_DESC desc = {format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, quality, w, h};
  // Depth surfaces always use renderbuffer storage and no CPU memory.
  Surface *s = make_surface(this, desc, true, false);
  s->countsAsDefault = true;
  defaultPoolLive++;
  s->addRefPublic();
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9 **out,
  HANDLE *shared)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Managed and unknown pools are refused.
  if (shared || w == 0 || h == 0 || pool == D3DPOOL_MANAGED || (DWORD)pool > D3DPOOL_SCRATCH)
    return D3DERR_INVALIDCALL;
  const FormatInfo *fmt = find_format(format);
  // Depth formats cannot be plain surfaces.
  if (!fmt || (fmt->flags & FMT_DEPTH))
    return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_SCRATCH && checkResourceFormat(0, D3DRTYPE_SURFACE, format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  makeCurrent();
  D3DSURFACE_DESC desc = {format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, w, h};
  // Plain surfaces always get zero-filled CPU memory and never a renderbuffer.
  Surface *s = make_surface(this, desc, false, true);
  if (pool == D3DPOOL_DEFAULT)
  {
    s->countsAsDefault = true;
    defaultPoolLive++;
  }
  s->addRefPublic();
  *out = s;
  return D3D_OK;
}

// Copies

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest)
{
  // Copies a system-memory texture into a default-pool one of the same type and format; autogen
  // usage on the source requires it on the destination.
  if (!source || !dest)
    return D3DERR_INVALIDCALL;
  GlBaseTexture *src = as_base_texture(source), *dst = as_base_texture(dest);
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT || src->type != dst->type ||
      src->format != dst->format)
    return D3DERR_INVALIDCALL;
  if ((src->usage & D3DUSAGE_AUTOGENMIPMAP) && !(dst->usage & D3DUSAGE_AUTOGENMIPMAP))
    return D3DERR_INVALIDCALL;
  UINT first = 0;
  // The first source level whose size matches the destination's top level is found. A 256x256
  // source with 9 levels and a 64x64 destination with 7 levels give first = 2, and 7 levels
  // remain.
  while (first < src->levelCount &&
         (src->levelWidth(first) != dst->width || src->levelHeight(first) != dst->height ||
          src->levelDepth(first) != dst->depth))
    first++;
  if (first == src->levelCount || src->levelCount - first < dst->levelCount)
    return D3DERR_INVALIDCALL;
  // A source not written since the last update is skipped; the flag is cleared once the copy ends.
  if (!src->dirty)
    return D3D_OK;
  makeCurrent();
  for (UINT f = 0; f < dst->faces; f++)
    for (UINT l = 0; l < dst->levelCount; l++)
    {
      LevelMemory &from = src->memory[src->index(f, first + l)];
      // Off the owner thread, a destination without memory gets its own, so the copied levels are
      // kept for a later upload.
      if (!dst->hasMemory() && !onOwnerThread())
        dst->memory.resize((size_t)dst->faces * dst->levelCount);
      if (dst->hasMemory())
        dst->memory[dst->index(f, l)].copyFrom(from);
      else
      {
        // Upload straight from the source copy.
        std::vector<LevelMemory> keep;
        // The destination's own array is set aside and swapped back after the upload, so it keeps
        // the memory it had.
        keep.swap(dst->memory);
        dst->memory.resize((size_t)dst->faces * dst->levelCount);
        dst->memory[dst->index(f, l)].copyFrom(from);
        dst->uploadLevel(f, l);
        dst->memory.swap(keep);
        continue;
      }
      dst->uploadLevel(f, l);
    }
  // Marks the destination texture as changed once all faces and levels are copied.
  dst->markChanged();
  src->dirty = false;
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *destSurface)
{
  Surface *rt = static_cast<Surface *>(renderTarget), *dst = static_cast<Surface *>(destSurface);
  // Only the owner thread may run this, since it reads from GL.
  if (!onOwnerThread())
    return D3DERR_INVALIDCALL;
  // Storage comes first so the hasGl check can see it.
  ensure_storage(rt);
  if (!rt || !dst || !rt->isRenderTarget() || rt->desc.MultiSampleType != D3DMULTISAMPLE_NONE || !rt->hasGl())
    return D3DERR_INVALIDCALL;
  // The destination must be unlocked system memory with CPU storage, and match the source's size
  // and format.
  if (dst->desc.Pool != D3DPOOL_SYSTEMMEM || !dst->memory || dst->desc.Width != rt->desc.Width ||
      dst->desc.Height != rt->desc.Height || dst->desc.Format != rt->desc.Format || dst->locked)
    return D3DERR_INVALIDCALL;
  // A lost device fails only after the arguments pass.
  if (lostState)
    return D3DERR_DEVICELOST;
  makeCurrent();
  rt->readFromGl(dst->memory);
  dst->memoryWritten();
  // Its texture is marked dirty so a later UpdateTexture copies it.
  if (dst->container)
    dst->container->dirty = true;
  return D3D_OK;
}

static bool rect_inside(const RECT &r, const D3DSURFACE_DESC &d)
{
  // Right and bottom are exclusive. For a width of 64, right = 64 passes, and left must be below
  // right, so empty rectangles fail.
  return r.left >= 0 && r.top >= 0 && r.right <= (LONG)d.Width && r.bottom <= (LONG)d.Height && r.left < r.right &&
         r.top < r.bottom;
}

HRESULT Device::StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *destSurface,
  const RECT *destRect, D3DTEXTUREFILTERTYPE filter)
{
  // Blits between two default-pool surfaces through the read framebuffer and blitFbo.
  Surface *src = static_cast<Surface *>(source), *dst = static_cast<Surface *>(destSurface);
  if (!onOwnerThread())
    return D3DERR_INVALIDCALL;
  ensure_storage(src);
  ensure_storage(dst);
  // Same-surface copies, non-default pools and filters above linear are refused.
  if (!src || !dst || src == dst || src->desc.Pool != D3DPOOL_DEFAULT || dst->desc.Pool != D3DPOOL_DEFAULT ||
      filter > D3DTEXF_LINEAR)
    return D3DERR_INVALIDCALL;
  if ((src->fmt->flags & FMT_COMPRESSED) || (dst->fmt->flags & FMT_COMPRESSED) || !src->hasGl() || !dst->hasGl())
    return D3DERR_INVALIDCALL;
  RECT s = sourceRect ? *sourceRect : RECT{0, 0, (LONG)src->desc.Width, (LONG)src->desc.Height};
  RECT d = destRect ? *destRect : RECT{0, 0, (LONG)dst->desc.Width, (LONG)dst->desc.Height};
  if (!rect_inside(s, src->desc) || !rect_inside(d, dst->desc))
    return D3DERR_INVALIDCALL;
  // A stretch is any size difference between the rectangles; position does not count.
  bool stretch = s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top;
  GLbitfield mask = GL_COLOR_BUFFER_BIT;
  if (src->isDepth() || dst->isDepth())
  {
    // Depth copies need two depth surfaces of the same format and size, whole-surface (no
    // rectangles), and outside a scene.
    if (!src->isDepth() || !dst->isDepth() || src->desc.Format != dst->desc.Format || sourceRect || destRect ||
        src->desc.Width != dst->desc.Width || src->desc.Height != dst->desc.Height || inScene)
      return D3DERR_INVALIDCALL;
    // Stencil is copied as well when the format has it.
    mask = GL_DEPTH_BUFFER_BIT | ((src->fmt->flags & FMT_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0);
  }
  else if (!dst->isRenderTarget())
  {
    // A plain destination takes only a plain source, unscaled; never a texture level.
    if (dst->container || src->isRenderTarget() || src->container || stretch)
      return D3DERR_INVALIDCALL;
  }
  // While lost, the call succeeds without copying.
  if (lostState)
    return D3D_OK;
  makeCurrent();
  // Scissor and colour mask are reset to defaults; the dirty flags at the end make the next draw
  // restore them.
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Linear filtering is used only for colour; depth and stencil always use nearest.
  GLenum glFilter = filter == D3DTEXF_LINEAR && mask == GL_COLOR_BUFFER_BIT ? GL_LINEAR : GL_NEAREST;
  GLuint resolved = 0, resolveFbo = 0;
  if (src->desc.MultiSampleType != D3DMULTISAMPLE_NONE && (stretch || s.left != d.left || s.top != d.top))
  {
    // Resolve at the same place first; GL scales only single-sampled sources.
    gl.GenRenderbuffers(1, &resolved);
    gl.BindRenderbuffer(GL_RENDERBUFFER, resolved);
    gl.RenderbufferStorage(GL_RENDERBUFFER, src->fmt->internal, (GLsizei)src->desc.Width, (GLsizei)src->desc.Height);
    gl.GenFramebuffers(1, &resolveFbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo);
    gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolved);
    bindReadSurface(src);
    gl.BlitFramebuffer(s.left, s.top, s.right, s.bottom, s.left, s.top, s.right, s.bottom, GL_COLOR_BUFFER_BIT,
      GL_NEAREST);
    // The resolved copy becomes the read source for the final blit.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo);
  }
  else
    bindReadSurface(src);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, blitFbo);
  // The destination goes at slot 0 only when it is colour; the other slots are detached.
  for (int i = 0; i < 4; i++)
    attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, i == 0 && !dst->isDepth() ? dst : nullptr);
  attach_depth(GL_DRAW_FRAMEBUFFER, dst->isDepth() ? dst : nullptr);
  GLenum buffer = dst->isDepth() ? GL_NONE : GL_COLOR_ATTACHMENT0;
  gl.DrawBuffers(1, &buffer);
  gl.BlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, mask, glFilter);
  if (resolveFbo)
  {
    gl.DeleteFramebuffers(1, &resolveFbo);
    gl.DeleteRenderbuffers(1, &resolved);
  }
  // A texture level marks its texture changed; a plain surface with CPU memory reads the result
  // back so its memory matches GL.
  if (dst->container)
    dst->container->markChanged();
  else if (dst->memory)
    dst->readFromGl(dst->memory);
  // The device's read and draw framebuffers are bound again before returning.
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
  dirty |= DIRTY_FRAMEBUFFER | DIRTY_SCISSOR | DIRTY_COLORMASK;
  return D3D_OK;
}
