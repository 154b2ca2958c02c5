/*
 * Keeps Direct3D 9 surfaces and textures as CPU memory in Direct3D's layout and mirrors them into
 * GL textures or renderbuffers. A lock hands out a pointer into that level memory, and the
 * matching unlock uploads the level when the lock was not read-only. GL work happens only on the
 * device's owner thread. Off that thread, creation, uploads and deletions are flagged or queued
 * and completed later by ensureGl or deferDelete. Level memory comes from pooled mappings,
 * huge-page-aligned blocks or plain arrays, and release_level frees each kind its own way. Dynamic
 * 2D textures can hand their GL texture to a pool, so a later texture of the same kind reuses it.
 */
#include "d3d9_internal.h"
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

// Surfaces and textures: locked-level memory in Direct3D layout, uploaded to GL at unlock.

static GLsizei sample_count(D3DMULTISAMPLE_TYPE type, DWORD quality)
{
  // Returns 0 for single-sampled storage. NONMASKABLE uses (quality + 1) * 2 samples, so quality 1
  // gives 4. Other types are their own sample count, and the result is capped at GL_MAX_SAMPLES.
  if (type == D3DMULTISAMPLE_NONE)
    return 0;
  GLsizei n = type == D3DMULTISAMPLE_NONMASKABLE ? (GLsizei)(quality + 1) * 2 : (GLsizei)type;
  GLint maxSamples = 1;
  gl.GetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  return n > maxSamples ? maxSamples : n;
}

// Surfaces

Surface::Surface(Device *device, GlBaseTexture *container, const D3DSURFACE_DESC &desc, const FormatInfo *fmt)
  : DeviceChild(device), desc(desc), fmt(fmt), container(container)
{
  layout = level_layout(*fmt, desc.Width, desc.Height);
}

Surface::~Surface()
{
  if (ownsGl)
    destroyGl();
  if (countsAsDefault)
    device->defaultPoolLive--;
}

void Surface::destroyGl()
{
  // GL objects are deleted at once only on the owner thread; from any other thread their names are
  // queued with the device.
  bool owner = device->onOwnerThread();
  if (gl.texture)
  {
    if (owner)
      device->deleteGlTexture(gl.texture);
    else
      device->deferDelete(Device::DEAD_TEXTURE, gl.texture);
  }
  if (gl.renderbuffer)
  {
    if (owner)
      ::gl.DeleteRenderbuffers(1, &gl.renderbuffer);
    else
      device->deferDelete(Device::DEAD_RENDERBUFFER, gl.renderbuffer);
  }
  // Resetting the storage and clearing deferredStorage stops a later ensureGl from creating
  // storage again.
  gl = GlStorage();
  deferredStorage = false;
}

void Surface::ensureGl()
{
  if (deferredStorage && device->onOwnerThread())
  {
    deferredStorage = false;
    createStorage();
  }
}

// A texture's surface shares its container's public reference count, so holding a level keeps the
// whole texture alive.
ULONG Surface::AddRef() { return container ? static_cast<DeviceChild *>(container)->addRefPublic() : addRefPublic(); }
ULONG Surface::Release() { return container ? static_cast<DeviceChild *>(container)->releasePublic() : releasePublic(); }

void Surface::addRefBinding()
{
  if (container)
    container->addRefInternal();
  else
    addRefInternal();
}

void Surface::releaseBinding()
{
  if (container)
    container->releaseInternal();
  else
    releaseInternal();
}

HRESULT Surface::GetContainer(REFIID, void **out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  // A standalone surface reports no container: it sets the output to null and returns
  // E_NOINTERFACE. The interface id is not checked.
  if (!container)
  {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  IDirect3DBaseTexture9 *t = as_interface(container);
  t->AddRef();
  *out = t;
  return D3D_OK;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC *out)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  *out = desc;
  return D3D_OK;
}

static bool lock_pointer(const FormatInfo &fmt, const LevelLayout &layout, unsigned char *base, UINT width,
  UINT height, const RECT *rect, D3DLOCKED_RECT *locked)
{
  size_t offset = 0;
  if (rect)
  {
    // The rectangle must lie inside the level and be non-empty.
    if (rect->left < 0 || rect->top < 0 || rect->right > (LONG)width || rect->bottom > (LONG)height ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return false;
    if (fmt.flags & FMT_COMPRESSED)
    {
      // Compressed formats lock whole 4x4 blocks. Left and top must be multiples of 4, and right
      // and bottom must be too unless they reach the level's edge. Offsets count in blocks, with
      // fmt.bytes per block; for example, top 4 and left 8 with pitch 256 and 8-byte blocks give
      // 256 + 16 = 272.
      if ((rect->left & 3) || (rect->top & 3) || ((rect->right & 3) && rect->right != (LONG)width) ||
          ((rect->bottom & 3) && rect->bottom != (LONG)height))
        return false;
      offset = (size_t)(rect->top / 4) * layout.pitch + (size_t)(rect->left / 4) * fmt.bytes;
    }
    else
      offset = (size_t)rect->top * layout.pitch + (size_t)rect->left * fmt.bytes;
  }
  locked->Pitch = (INT)layout.pitch;
  locked->pBits = base + offset;
  return true;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT *out, const RECT *rect, DWORD flags)
{
  if (!out)
    return D3DERR_INVALIDCALL;
  if (container)
    return container->lockSurface(face, level, out, rect, flags);
  if (locked || !memory)
    return D3DERR_INVALIDCALL;
  // Reads current GL contents into memory before handing it out, but only on the owner thread and
  // while the device is not lost. Otherwise the lock sees what memory last held.
  if (lockReadsBack && !device->isLost() && hasGl())
  {
    if (device->onOwnerThread())
    {
      device->makeCurrent();
      readFromGl(memory);
    }
  }
  if (!lock_pointer(*fmt, layout, memory, desc.Width, desc.Height, rect, out))
    return D3DERR_INVALIDCALL;
  locked = true;
  lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
  return D3D_OK;
}

HRESULT Surface::UnlockRect()
{
  if (container)
    return container->unlockSurface(face, level);
  if (!locked)
    return D3DERR_INVALIDCALL;
  locked = false;
  if (!lockReadOnly)
    uploadToGl();
  return D3D_OK;
}

void Surface::uploadToGl()
{
  // Off the owner thread, the upload is dropped. Depth and compressed surfaces are never uploaded
  // here.
  if (!device->onOwnerThread())
    return;
  ensureGl();
  if (!gl.texture || !memory || (fmt->flags & (FMT_DEPTH | FMT_COMPRESSED)))
    return;
  device->makeCurrent();
  ::gl.ActiveTexture(UPLOAD_UNIT);
  ::gl.BindTexture(GL_TEXTURE_2D, gl.texture);
  // gl_texel_data may convert the texels into scratch, which must stay alive through the upload
  // call. The whole surface is sent, not just the locked rectangle.
  std::vector<unsigned char> scratch;
  ::gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)desc.Width, (GLsizei)desc.Height, fmt->glFormat, fmt->glType,
    gl_texel_data(*fmt, memory, desc.Width, desc.Height, 1, scratch));
}

void Surface::readFromGl(unsigned char *dst)
{
  device->bindReadSurface(this);
  ::gl.ReadPixels(0, 0, (GLsizei)desc.Width, (GLsizei)desc.Height, fmt->glFormat, fmt->glType, dst);
  // X8 formats have an unused fourth byte. Setting it to 0xFF gives the locked memory an opaque
  // alpha, whatever GL returned for it.
  if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_X8B8G8R8)
    for (UINT y = 0; y < desc.Height; y++)
      for (UINT x = 0; x < desc.Width; x++)
        dst[(size_t)y * layout.pitch + x * 4 + 3] = 0xFF;
  ::gl.BindFramebuffer(GL_READ_FRAMEBUFFER, device->readFbo);
}

// Textures

GlBaseTexture::GlBaseTexture(Device *device, D3DRESOURCETYPE type, D3DFORMAT format, DWORD usage, D3DPOOL pool)
  : DeviceChild(device), type(type), format(format), fmt(find_format(format)), usage(usage), pool(pool)
{
  serial = next_object_serial();
  // Default-pool textures are counted live until the destructor runs.
  if (pool == D3DPOOL_DEFAULT)
    device->defaultPoolLive++;
}

GlBaseTexture::~GlBaseTexture()
{
  for (Surface *s : surfaces)
    delete s;
  if (glTexture)
  {
    // Off the owner thread the GL texture is queued for deletion. Otherwise it is offered to the
    // kept pool first and deleted only if the pool does not take it.
    if (!device->onOwnerThread())
      device->deferDelete(Device::DEAD_TEXTURE, glTexture);
    else if (!device->keepGlTexture(*this))
      device->deleteGlTexture(glTexture);
  }
  if (pool == D3DPOOL_DEFAULT)
    device->defaultPoolLive--;
}

void KeptGlTexture::release() { gl.DeleteTextures(1, &name); }

// The kind of GL texture a dynamic 2D texture keeps for the next one (bytes: its levels), or false
// when it keeps none: small ones, and those whose mip-maps GL makes.
static bool kept_gl_kind(const GlBaseTexture &t, KeptGlTexture &kind)
{
  if (!(t.usage & D3DUSAGE_DYNAMIC) || (t.usage & D3DUSAGE_AUTOGENMIPMAP) || t.type != D3DRTYPE_TEXTURE)
    return false;
  size_t bytes = 0;
  // Size is the total of all level memory, so a texture without CPU memory sums to 0 and is never
  // kept.
  for (const LevelMemory &m : t.memory)
    bytes += m.size;
  if (bytes < MIN_KEPT_LEVEL || bytes > KeptPool<KeptGlTexture>::MAX_BYTES)
    return false;
  kind = {t.glTexture, (GLint)t.fmt->internal, t.width, t.height, t.glLevels, bytes};
  return true;
}

bool Device::keepGlTexture(GlBaseTexture &t)
{
  KeptGlTexture kind;
  if (!kept_gl_kind(t, kind))
    return false;
  // GL leaves a kept texture bound: the slots that name it bind afresh.
  for (int slot = 0; slot < MAX_SAMPLERS; slot++)
    if (boundTexture[slot] == t.glTexture)
    {
      boundTexture[slot] = 0;
      samplerDirty |= 1u << slot;
    }
  glTexturePool.keep(kind);
  return true;
}

GLuint Device::takeGlTexture(GlBaseTexture &t)
{
  KeptGlTexture kind, kept;
  // Returns 0 when no kept texture matches, and the caller then generates a new one.
  return kept_gl_kind(t, kind) && glTexturePool.take(kind, kept) ? kept.name : 0;
}

void release_level(unsigned char *p, size_t mapped, bool aligned)
{
  // The way memory is freed must match allocate: munmap for mappings, free for aligned_alloc and
  // delete[] for arrays.
  if (mapped)
    munmap(p, mapped);
  else if (aligned)
    free(p);
  else
    delete[] p;
}

// A mapping of its own for n bytes, whole pages; from 2 MiB on, 2 MiB-aligned whole huge pages.
static unsigned char *map_level(size_t n, size_t &mapped)
{
  const size_t huge = 2u << 20, page = 4096;
  bool onHuge = n >= huge;
  // Pages are rounded up: n = 5000 maps 8192 bytes, and n = 3 MiB maps a 4 MiB span plus 2 MiB of
  // slack for alignment.
  size_t span = onHuge ? (n + huge - 1) & ~(huge - 1) : (n + page - 1) & ~(page - 1);
  size_t extra = onHuge ? huge : 0;
  void *m = mmap(nullptr, span + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED)
    return nullptr;
  uintptr_t at = (uintptr_t)m, start = onHuge ? (at + huge - 1) & ~(uintptr_t)(huge - 1) : at;
  // Trims the unaligned head and leftover tail so exactly span bytes stay mapped. If the mapping
  // starts 1.5 MiB before a boundary, the head loses 1.5 MiB and the tail 0.5 MiB.
  if (start > at)
    munmap(m, start - at);
  if (extra > start - at)
    munmap((void *)(start + span), extra - (start - at));
  if (onHuge)
    madvise((void *)start, span, MADV_HUGEPAGE);
  mapped = span;
  return (unsigned char *)start;
}

void LevelMemory::allocate(size_t n, LevelPool *pool)
{
  const size_t huge = 2u << 20;
  KeptLevel k;
  size_t mapped = 0;
  bool aligned = false;
  unsigned char *p = nullptr;
  // Tries options in order: a pooled block of exactly n bytes, a new mapping for pool users with
  // large levels, a huge-page-aligned block from 2 MiB on, and finally a plain array when every
  // other option fails or none applies.
  if (pool && pool->take(KeptLevel{nullptr, n, 0}, k))
    p = k.p, mapped = k.mapped;
  else if (pool && n >= MIN_KEPT_LEVEL)
    p = map_level(n, mapped);
  else if (n >= huge)
  {
    size_t span = (n + huge - 1) & ~(huge - 1);
    if ((p = (unsigned char *)aligned_alloc(huge, span)))
    {
      madvise(p, span, MADV_HUGEPAGE);
      aligned = true;
    }
  }
  if (!p)
  {
    p = new unsigned char[n];
    mapped = 0;
  }
  // The deleter records how the block was obtained and which pool it came from, so freeing matches
  // the allocation.
  bytes = decltype(bytes)(p, LevelRelease{mapped, aligned, pool, n});
  size = n;
  // New or reused memory holds unknown bytes until written. readable() zero-fills it on first
  // read.
  defined = false;
}

unsigned char *LevelMemory::readable()
{
  if (!defined)
  {
    memset(data(), 0, size);
    defined = true;
  }
  return data();
}

void LevelMemory::copyFrom(LevelMemory &from)
{
  const unsigned char *src = from.readable();
  // Reallocates without a pool when the sizes differ, so the copy always fits.
  if (size != from.size)
    allocate(from.size);
  memcpy(data(), src, size);
  defined = true;
}

void Surface::memoryWritten()
{
  // Only textures that keep CPU memory track which levels were written.
  if (container && container->hasMemory())
    container->levelWritten(face, level);
}

// Default-pool textures are lockable only when dynamic, because only lockable textures get CPU
// memory.
bool GlBaseTexture::lockable() const { return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC); }

bool GlBaseTexture::init(UINT w, UINT h, UINT d, UINT levels)
{
  width = w;
  height = h;
  depth = d;
  faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  UINT full = full_mip_chain(w, h, d);
  // Zero levels asks for the full chain, and more than the full chain fails. A 256x256 texture has
  // 9 levels.
  if (levels > full)
    return false;
  if (levels == 0)
    levels = full;
  // Autogen textures keep and expose only level 0, while GL gets the full chain, which is filled
  // by GenerateMipmap.
  if (usage & D3DUSAGE_AUTOGENMIPMAP)
  {
    levelCount = 1;
    glLevels = full;
  }
  else
    levelCount = glLevels = levels;
  if (lockable())
  {
    // Only dynamic textures draw level memory from the device pool, so their blocks can be reused
    // after the texture is destroyed.
    LevelPool *kept = (usage & D3DUSAGE_DYNAMIC) ? &device->levelPool : nullptr;
    memory.resize((size_t)faces * levelCount);
    for (UINT f = 0; f < faces; f++)
      for (UINT l = 0; l < levelCount; l++)
        memory[index(f, l)].allocate(level_layout(*fmt, levelWidth(l), levelHeight(l), levelDepth(l)).size, kept);
  }
  // Volume textures have no surface objects; per-level lock flags take their place.
  if (type == D3DRTYPE_VOLUMETEXTURE)
    volumeLocked.assign(levelCount, false);
  if (type != D3DRTYPE_VOLUMETEXTURE)
  {
    surfaces.resize((size_t)faces * levelCount);
    for (UINT f = 0; f < faces; f++)
      for (UINT l = 0; l < levelCount; l++)
      {
        D3DSURFACE_DESC desc = {format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, levelWidth(l),
          levelHeight(l)};
        Surface *s = new Surface(device, this, desc, fmt);
        s->face = f;
        s->level = l;
        // Each surface points straight into its level's memory, so surface and texture locks share
        // the same bytes.
        if (hasMemory())
          s->memory = memory[index(f, l)].data();
        surfaces[index(f, l)] = s;
      }
  }
  glTarget = type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP
           : type == D3DRTYPE_VOLUMETEXTURE ? GL_TEXTURE_3D
                                            : GL_TEXTURE_2D;
  // Off the owner thread, GL creation waits until ensureGl runs.
  if (needsGl() && device->onOwnerThread())
    createGl(true);
  return true;
}

void GlBaseTexture::createGl(bool fresh)
{
  device->makeCurrent();
  // A kept GL texture of the kind keeps its storage: every level is specified again below or at
  // its first upload.
  if (!(glTexture = device->takeGlTexture(*this)))
    gl.GenTextures(1, &glTexture);
  gl.ActiveTexture(UPLOAD_UNIT);
  gl.BindTexture(glTarget, glTexture);
  gl.TexParameteri(glTarget, GL_TEXTURE_BASE_LEVEL, 0);
  // Levels beyond glLevels - 1 are never sampled, so the texture is complete with only the levels
  // specified here.
  gl.TexParameteri(glTarget, GL_TEXTURE_MAX_LEVEL, (GLint)glLevels - 1);
  gl.TexParameteriv(glTarget, GL_TEXTURE_SWIZZLE_RGBA, fmt->swizzle);
  // A fresh texture's levels get their GL storage with their first upload, which is usually the
  // whole level from its first unlock. Levels that no unlock has brought by the time GL uses the
  // texture are uploaded then (ensureGl), as zeros when nothing wrote them.
  bool deferred = fresh && hasMemory();
  // glUndefined marks levels that still lack GL storage, so their first upload uses the
  // storage-allocating calls.
  glUndefined.assign(deferred ? (size_t)faces * levelCount : 0, true);
  for (UINT f = 0; f < faces; f++)
    for (UINT l = 0; l < glLevels; l++)
    {
      // Levels without CPU memory, such as autogen mips and non-lockable textures, get storage
      // here with null data.
      bool own = l < levelCount && hasMemory();
      if (deferred && own)
        continue;
      const void *data = own ? levelBytes(f, l) : nullptr;
      std::vector<unsigned char> zero;
      // Compressed levels without data get a zero-filled buffer of the level's size instead of
      // null.
      if (!data && (fmt->flags & FMT_COMPRESSED))
      {
        zero.assign(level_layout(*fmt, levelWidth(l), levelHeight(l), levelDepth(l)).size, 0);
        data = zero.data();
      }
      specifyLevel(f, l, data, true);
    }
  // Each surface now refers to its own face and level of the shared GL texture.
  for (Surface *s : surfaces)
    s->gl = {glTexture, type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->face : GL_TEXTURE_2D,
      (GLint)s->level, 0};
  uploadAll = false;
  // Deferred levels are left for ensureGl, which uploads those still undefined before first use.
  pendingUpload = deferred;
  if (usage & D3DUSAGE_AUTOGENMIPMAP)
    mipsStale = true;
}

void GlBaseTexture::specifyLevel(UINT f, UINT l, const void *data, bool storage)
{
  GLenum target = type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : glTarget;
  GLsizei lw = (GLsizei)levelWidth(l), lh = (GLsizei)levelHeight(l), ld = (GLsizei)levelDepth(l);
  bool vol = glTarget == GL_TEXTURE_3D;
  // storage picks the TexImage calls, which allocate the level, and otherwise TexSubImage, which
  // overwrites it. Compressed data is sent as is, sized from the level layout.
  if (fmt->flags & FMT_COMPRESSED)
  {
    GLsizei size = (GLsizei)level_layout(*fmt, lw, lh, ld).size;
    if (storage && vol)
      gl.CompressedTexImage3D(target, (GLint)l, fmt->internal, lw, lh, ld, 0, size, data);
    else if (storage)
      gl.CompressedTexImage2D(target, (GLint)l, fmt->internal, lw, lh, 0, size, data);
    else if (vol)
      gl.CompressedTexSubImage3D(target, (GLint)l, 0, 0, 0, lw, lh, ld, fmt->internal, size, data);
    else
      gl.CompressedTexSubImage2D(target, (GLint)l, 0, 0, lw, lh, fmt->internal, size, data);
    return;
  }
  std::vector<unsigned char> scratch;
  // Uncompressed data may be converted into scratch; null data stays null and only allocates
  // storage.
  if (data)
    data = gl_texel_data(*fmt, data, lw, lh, ld, scratch);
  if (storage && vol)
    gl.TexImage3D(target, (GLint)l, (GLint)fmt->internal, lw, lh, ld, 0, fmt->glFormat, fmt->glType, data);
  else if (storage)
    gl.TexImage2D(target, (GLint)l, (GLint)fmt->internal, lw, lh, 0, fmt->glFormat, fmt->glType, data);
  else if (vol)
    gl.TexSubImage3D(target, (GLint)l, 0, 0, 0, lw, lh, ld, fmt->glFormat, fmt->glType, data);
  else
    gl.TexSubImage2D(target, (GLint)l, 0, 0, lw, lh, fmt->glFormat, fmt->glType, data);
}

void GlBaseTexture::ensureGl()
{
  if (!needsGl() || !device->onOwnerThread())
    return;
  // With no GL texture yet, createGl(false) specifies every level from memory at once.
  if (!glTexture)
    createGl(false);
  else if (pendingUpload.exchange(false))
  {
    // When uploadAll is set, every level is re-sent; otherwise only levels still undefined in GL
    // are.
    bool all = uploadAll.exchange(false);
    for (UINT f = 0; f < faces; f++)
      for (UINT l = 0; l < levelCount; l++)
        if (all || (index(f, l) < glUndefined.size() && glUndefined[index(f, l)]))
          uploadLevel(f, l);
  }
}

void GlBaseTexture::uploadLevel(UINT f, UINT l)
{
  if (!hasMemory())
    return;
  // When GL cannot be touched now, the upload is remembered as a full upload at the next ensureGl.
  if (!glTexture || !device->onOwnerThread())
  {
    uploadAll = true;
    pendingUpload = true;
    return;
  }
  // The first upload of a deferred level also allocates its GL storage.
  bool storage = index(f, l) < glUndefined.size() && glUndefined[index(f, l)];
  if (storage)
    glUndefined[index(f, l)] = false;
  device->makeCurrent();
  gl.ActiveTexture(UPLOAD_UNIT);
  gl.BindTexture(glTarget, glTexture);
  specifyLevel(f, l, levelBytes(f, l), storage);
}

void GlBaseTexture::markChanged()
{
  // Mips are regenerated lazily at the next bindForSampling.
  if (usage & D3DUSAGE_AUTOGENMIPMAP)
    mipsStale = true;
}

void GlBaseTexture::bindForSampling(GLenum unit)
{
  ensureGl();
  gl.ActiveTexture(unit);
  gl.BindTexture(glTarget, glTexture);
  // GenerateMipmap acts on the texture just bound, so binding must come first.
  if (mipsStale && glTexture)
  {
    gl.GenerateMipmap(glTarget);
    mipsStale = false;
  }
}

HRESULT GlBaseTexture::lockSurface(UINT f, UINT l, D3DLOCKED_RECT *out, const RECT *rect, DWORD flags)
{
  // A lock with DISCARD is refused unless the texture is dynamic.
  if (!out || l >= levelCount || f >= faces || !lockable())
    return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_DISCARD) && !(usage & D3DUSAGE_DYNAMIC))
    return D3DERR_INVALIDCALL;
  Surface *s = surfaces[index(f, l)];
  if (s->locked)
    return D3DERR_INVALIDCALL;
  if (!lock_pointer(*fmt, s->layout, s->memory, s->desc.Width, s->desc.Height, rect, out))
    return D3DERR_INVALIDCALL;
  levelLocked(f, l, !rect, flags);
  s->locked = true;
  s->lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
  // Read-only and NO_DIRTY_UPDATE locks leave the dirty flag unchanged.
  if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
    dirty = true;
  return D3D_OK;
}

HRESULT GlBaseTexture::unlockSurface(UINT f, UINT l)
{
  if (l >= levelCount || f >= faces || surfaces.empty())
    return D3DERR_INVALIDCALL;
  Surface *s = surfaces[index(f, l)];
  if (!s->locked)
    return D3DERR_INVALIDCALL;
  s->locked = false;
  // Read-only unlocks skip both the upload and mip regeneration.
  if (!s->lockReadOnly)
  {
    uploadLevel(f, l);
    markChanged();
  }
  return D3D_OK;
}

GlBaseTexture *as_base_texture(IDirect3DBaseTexture9 *texture)
{
  switch (texture->GetType())
  {
  case D3DRTYPE_TEXTURE:
    // The cast goes through the interface type first so the pointer is adjusted to the right base.
    return static_cast<GlTexture *>(static_cast<IDirect3DTexture9 *>(texture));
  case D3DRTYPE_CUBETEXTURE:
    return static_cast<GlCubeTexture *>(static_cast<IDirect3DCubeTexture9 *>(texture));
  case D3DRTYPE_VOLUMETEXTURE:
    return static_cast<GlVolumeTexture *>(static_cast<IDirect3DVolumeTexture9 *>(texture));
  default:
    return nullptr;
  }
}

IDirect3DBaseTexture9 *as_interface(GlBaseTexture *t)
{
  // Any type other than texture or cube is treated as a volume texture.
  switch (t->type)
  {
  case D3DRTYPE_TEXTURE:
    return static_cast<GlTexture *>(t);
  case D3DRTYPE_CUBETEXTURE:
    return static_cast<GlCubeTexture *>(t);
  default:
    return static_cast<GlVolumeTexture *>(t);
  }
}

// SetLOD acts only on managed textures, clamps to the last level and returns the old value; with 5
// levels, SetLOD(9) stores 4. Only point and linear autogen filters are accepted.
// GenerateMipSubLevels does nothing, because autogen mips are made when the texture is bound.
#define TEXTURE_COMMON(Class) \
  DWORD Class::SetLOD(DWORD newLod) \
  { \
    DWORD old = lod; \
    if (pool == D3DPOOL_MANAGED) \
      lod = newLod < levelCount ? newLod : levelCount - 1; \
    return old; \
  } \
  HRESULT Class::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) \
  { \
    if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) \
      return D3DERR_INVALIDCALL; \
    autoGenFilter = filter; \
    return D3D_OK; \
  } \
  void Class::GenerateMipSubLevels() {}

TEXTURE_COMMON(GlTexture)
TEXTURE_COMMON(GlCubeTexture)
TEXTURE_COMMON(GlVolumeTexture)

HRESULT GlTexture::GetLevelDesc(UINT l, D3DSURFACE_DESC *desc)
{
  if (l >= levelCount || !desc)
    return D3DERR_INVALIDCALL;
  *desc = surfaces[l]->desc;
  return D3D_OK;
}

HRESULT GlTexture::GetSurfaceLevel(UINT l, IDirect3DSurface9 **out)
{
  if (!out || l >= levelCount)
    return D3DERR_INVALIDCALL;
  // AddRef on a level goes to the texture's count.
  surfaces[l]->AddRef();
  *out = surfaces[l];
  return D3D_OK;
}

HRESULT GlTexture::LockRect(UINT l, D3DLOCKED_RECT *out, const RECT *rect, DWORD flags)
{
  return lockSurface(0, l, out, rect, flags);
}

HRESULT GlTexture::UnlockRect(UINT l) { return unlockSurface(0, l); }

HRESULT GlTexture::AddDirtyRect(const RECT *)
{
  // The rectangle is ignored; the whole texture is marked dirty.
  dirty = true;
  return D3D_OK;
}

HRESULT GlCubeTexture::GetLevelDesc(UINT l, D3DSURFACE_DESC *desc)
{
  if (l >= levelCount || !desc)
    return D3DERR_INVALIDCALL;
  *desc = surfaces[l]->desc;
  return D3D_OK;
}

HRESULT GlCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES f, UINT l, IDirect3DSurface9 **out)
{
  // Face values must be 0..5.
  if (!out || l >= levelCount || (DWORD)f >= 6)
    return D3DERR_INVALIDCALL;
  Surface *s = surfaces[index(f, l)];
  s->AddRef();
  *out = s;
  return D3D_OK;
}

HRESULT GlCubeTexture::LockRect(D3DCUBEMAP_FACES f, UINT l, D3DLOCKED_RECT *out, const RECT *rect, DWORD flags)
{
  return lockSurface((UINT)f, l, out, rect, flags);
}

HRESULT GlCubeTexture::UnlockRect(D3DCUBEMAP_FACES f, UINT l) { return unlockSurface((UINT)f, l); }

HRESULT GlCubeTexture::AddDirtyRect(D3DCUBEMAP_FACES, const RECT *)
{
  dirty = true;
  return D3D_OK;
}

HRESULT GlVolumeTexture::GetLevelDesc(UINT l, D3DVOLUME_DESC *desc)
{
  if (l >= levelCount || !desc)
    return D3DERR_INVALIDCALL;
  *desc = {format, D3DRTYPE_VOLUME, usage, pool, levelWidth(l), levelHeight(l), levelDepth(l)};
  return D3D_OK;
}

HRESULT GlVolumeTexture::LockBox(UINT l, D3DLOCKED_BOX *out, const D3DBOX *box, DWORD flags)
{
  if (!out || l >= levelCount || !lockable() || volumeLocked[l])
    return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_DISCARD) && !(usage & D3DUSAGE_DYNAMIC))
    return D3DERR_INVALIDCALL;
  UINT w = levelWidth(l), h = levelHeight(l), d = levelDepth(l);
  // Layout is per 2D slice, so layout.size is the slice pitch.
  LevelLayout layout = level_layout(*fmt, w, h);
  size_t offset = 0;
  if (box)
  {
    if (box->Right > w || box->Bottom > h || box->Back > d || box->Left >= box->Right || box->Top >= box->Bottom ||
        box->Front >= box->Back)
      return D3DERR_INVALIDCALL;
    bool compressed = (fmt->flags & FMT_COMPRESSED) != 0;
    // Offset is Front slices plus Top rows plus Left texels; compressed formats count rows and
    // columns in 4x4 blocks. For example, Front 2, Top 3 and Left 5 with a 4096-byte slice,
    // 64-byte pitch and 4 bytes per texel give 8192 + 192 + 20 = 8404.
    offset = (size_t)box->Front * layout.size + (size_t)(compressed ? box->Top / 4 : box->Top) * layout.pitch +
             (size_t)(compressed ? box->Left / 4 : box->Left) * fmt->bytes;
  }
  out->RowPitch = (INT)layout.pitch;
  out->SlicePitch = (INT)layout.size;
  levelLocked(0, l, !box, flags);
  out->pBits = memory[l].data() + offset;
  volumeLocked[l] = true;
  if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
    dirty = true;
  return D3D_OK;
}

HRESULT GlVolumeTexture::UnlockBox(UINT l)
{
  if (l >= levelCount || !volumeLocked[l])
    return D3DERR_INVALIDCALL;
  volumeLocked[l] = false;
  // Unlike surface unlocks, a volume unlock always uploads, even after a read-only lock.
  uploadLevel(0, l);
  return D3D_OK;
}

HRESULT GlVolumeTexture::AddDirtyBox(const D3DBOX *)
{
  dirty = true;
  return D3D_OK;
}

void Surface::createStorage()
{
  device->makeCurrent();
  // Renderbuffer surfaces get multisampled storage when a sample count applies. Compressed
  // surfaces that are not renderbuffers get no GL storage at all.
  if (renderbufferStorage)
  {
    ::gl.GenRenderbuffers(1, &gl.renderbuffer);
    ::gl.BindRenderbuffer(GL_RENDERBUFFER, gl.renderbuffer);
    GLsizei samples = sample_count(desc.MultiSampleType, desc.MultiSampleQuality);
    if (samples)
      ::gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, fmt->internal, (GLsizei)desc.Width,
        (GLsizei)desc.Height);
    else
      ::gl.RenderbufferStorage(GL_RENDERBUFFER, fmt->internal, (GLsizei)desc.Width, (GLsizei)desc.Height);
  }
  else if (!(fmt->flags & FMT_COMPRESSED))
  {
    ::gl.GenTextures(1, &gl.texture);
    // A single-level texture is initialised from the surface's memory, which may be null and then
    // only allocates.
    gl.target = GL_TEXTURE_2D;
    ::gl.ActiveTexture(UPLOAD_UNIT);
    ::gl.BindTexture(GL_TEXTURE_2D, gl.texture);
    ::gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    ::gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, fmt->swizzle);
    ::gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)fmt->internal, (GLsizei)desc.Width, (GLsizei)desc.Height, 0,
      fmt->glFormat, fmt->glType, memory);
  }
}

