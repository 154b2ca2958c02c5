/*
 * Manages vertex and index buffer objects over Direct3D 9 buffers, with one registry table per
 * kind so device resets can reach every live buffer. Unless created dynamic, in system memory or
 * in the default pool, a buffer keeps a system-memory copy. Locks then write into that copy, and
 * the merged dirty range is uploaded to the device buffer when the last lock ends. Default-pool
 * buffers drop their device buffers on release_default_pool_buffers and are rebuilt by
 * recreate_default_pool_buffers, refilled from the copy where one exists. Dynamic double-buffered
 * objects swap between two device buffers and rebind any stream slots that held the old one.
 */
#include "drv3dInternal.h"
#include "drvBuffersInternal.h"
#include <3d/ost_drvBuffers.h>
#include <memory/ost_mem.h>
#include <new>

// Called after each successful upload with the kind, byte offset and length.
void (*drv_buffer_upload_hook)(bool index_buffer, uint32_t offset, uint32_t size) = nullptr;

namespace
{
// One function-local table per object type, so vertex and index buffers never share slots.
template <class T>
Tab<T *> &table()
{
  static Tab<T *> t(container_allocator);
  return t;
}
const int TAB_GRAN = 32;

// Reuses the first empty slot, otherwise appends, growing TAB_GRAN at a time. Slots are nulled
// rather than removed, so stored indices stay valid.
template <class T>
int take_entry(T *obj)
{
  Tab<T *> &t = table<T>();
  for (int i = 0; i < t.size(); i++)
    if (!t[i])
    {
      t[i] = obj;
      return i;
    }
  return t.push_back(obj, TAB_GRAN);
}

DWORD d3d_lock_flags(int flags)
{
  DWORD d = 0;
  if (flags & VBLOCK_READONLY)
    d |= D3DLOCK_READONLY;
  if (flags & VBLOCK_NOSYSLOCK)
    d |= D3DLOCK_NOSYSLOCK;
  if (flags & VBLOCK_DISCARD)
    d |= D3DLOCK_DISCARD;
  if (flags & VBLOCK_NOOVERWRITE)
    d |= D3DLOCK_NOOVERWRITE;
  return d;
}

// Usage and pool from the creation flags; sets the default-pool mark and whether a copy is kept.
void usage_and_pool(uint32_t flags, DWORD &usage, D3DPOOL &pool, bool &default_pool, bool &copied, bool &second)
{
  usage = 0;
  if (flags & VBCF_NOCLIP)
    usage |= D3DUSAGE_DONOTCLIP;
  if (!(flags & VBCF_READABLE))
    usage |= D3DUSAGE_WRITEONLY;
  if (flags & VBCF_POINTS)
    usage |= D3DUSAGE_POINTS;
  copied = second = false;
  default_pool = true;
  pool = D3DPOOL_DEFAULT;
  if (flags & VBCF_SYSMEM)
  {
    pool = D3DPOOL_SYSTEMMEM;
    default_pool = false;
  }
  else if (flags & VBCF_DYNAMIC)
  {
    usage |= D3DUSAGE_DYNAMIC;
    second = !(flags & VBCF_SINGLEBUF);
  }
  else if (!(flags & VBCF_DEFAULTPOOL))
  {
    copied = true;
    usage |= D3DUSAGE_WRITEONLY;
  }
  if (drv.vpMode == VPMODE_SOFTWARE)
  {
    pool = D3DPOOL_SYSTEMMEM;
    usage = (usage | D3DUSAGE_SOFTWAREPROCESSING) & ~D3DUSAGE_WRITEONLY;
    default_pool = copied = second = false;
  }
}

// Per-kind device calls and texts.
struct VbKind
{
  typedef VertexBufferObj Obj;
  typedef IDirect3DVertexBuffer9 Buf;
  static constexpr bool INDEX = false;
  static constexpr const char *LOCK = "vb::lock";
  static constexpr const char *UNLOCK = "vb::unlock";
  static HRESULT create(Obj *o, DWORD usage, D3DPOOL pool, Buf **out)
  {
    *out = nullptr;
    return drv.device ? drv.device->CreateVertexBuffer(o->f.size, usage, o->f.fvf, pool, out, nullptr)
                      : D3DERR_INVALIDCALL;
  }
};
struct IbKind
{
  typedef IndexBufferObj Obj;
  typedef IDirect3DIndexBuffer9 Buf;
  static constexpr bool INDEX = true;
  static constexpr const char *LOCK = "ib::lock";
  static constexpr const char *UNLOCK = "ib::unlock";
  static HRESULT create(Obj *o, DWORD usage, D3DPOOL pool, Buf **out)
  {
    *out = nullptr;
    D3DFORMAT fmt = (o->f.flags & VBCF_INDEX32) ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    return drv.device ? drv.device->CreateIndexBuffer(o->f.size, usage, fmt, pool, out, nullptr)
                      : D3DERR_INVALIDCALL;
  }
};

// devBuf and devBuf2 are untyped storage; these give typed references of the kind's buffer
// interface.
template <class K>
typename K::Buf *&dev(DriverBufferFields &f)
{
  return reinterpret_cast<typename K::Buf *&>(f.devBuf);
}
template <class K>
typename K::Buf *&dev2(DriverBufferFields &f)
{
  return reinterpret_cast<typename K::Buf *&>(f.devBuf2);
}

// Releases both device buffers under the driver lock and nulls them.
template <class K>
void release_device_buffers(DriverBufferFields &f)
{
  driver_lock();
  if (dev<K>(f))
    dev<K>(f)->Release();
  if (dev2<K>(f))
    dev2<K>(f)->Release();
  f.devBuf = f.devBuf2 = nullptr;
  driver_unlock();
}

// The system copy for reading or a partial write: a copy nothing has written reads as zeros.
uint8_t *sys_bytes(DriverBufferFields &f)
{
  if (!f.sysDefined)
  {
    memset(f.sysCopy, 0, f.size);
    f.sysDefined = true;
  }
  return f.sysCopy;
}

// Copies [offset, offset+len) of the system copy into the device buffer.
template <class K>
bool upload(DriverBufferFields &f, uint32_t offset, uint32_t len)
{
  if (!len)
    return true;
  sys_bytes(f);
  driver_lock();
  void *p = nullptr;
  HRESULT hr = dev<K>(f)->Lock(offset, len, &p, D3DLOCK_NOSYSLOCK);
  if (FAILED(hr) || !p)
  {
    driver_unlock();
    DRV_ERROR_CODE(hr, "%s", K::LOCK);
    return false;
  }
  memcpy(p, f.sysCopy + offset, len);
  hr = dev<K>(f)->Unlock();
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "%s", K::UNLOCK);
    return false;
  }
  if (drv_buffer_upload_hook)
    drv_buffer_upload_hook(K::INDEX, offset, len);
  return true;
}

// Creates the device buffer(s) with the creation usage; HRESULT of the first buffer.
template <class K>
HRESULT create_device_buffers(typename K::Obj *o, D3DPOOL pool, bool second)
{
  driver_lock();
  typename K::Buf *b = nullptr;
  HRESULT hr = K::create(o, o->f.usage, pool, &b);
  if (SUCCEEDED(hr) && b)
  {
    dev<K>(o->f) = b;
    if (second)
    {
      typename K::Buf *b2 = nullptr;
      if (SUCCEEDED(K::create(o, o->f.usage, pool, &b2)) && b2)
        dev2<K>(o->f) = b2;
    }
  }
  else if (SUCCEEDED(hr))
    hr = E_FAIL;
  driver_unlock();
  return hr;
}

// Rebuilds the device buffer of a default-pool buffer, refilled from its copy.
template <class K>
bool recreate(typename K::Obj *o)
{
  DriverBufferFields &f = o->f;
  if (!f.defaultPool)
    return false;
  if (!f.restored || f.devBuf)
    return true;
  bool second = (f.flags & VBCF_DYNAMIC) && !(f.flags & VBCF_SINGLEBUF);
  HRESULT hr = create_device_buffers<K>(o, D3DPOOL_DEFAULT, second);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, K::INDEX ? "Error creating Ibuffer" : "Error creating Vbuffer");
    return false;
  }
  if (f.sysCopy)
  {
    if (!upload<K>(f, 0, f.size))
      return false;
    // While a lock is still open, its dirty range is kept, so its unlock uploads it again.
    if (f.lockCount == 0)
    {
      f.dirtyLen = 0;
      f.dirty = false;
    }
  }
  return true;
}

// restored is set before recreate because recreate skips unrestored buffers; it is cleared again
// if recreation fails.
template <class K>
bool restore(typename K::Obj *o)
{
  DriverBufferFields &f = o->f;
  if (f.restored)
    return true;
  f.restored = true;
  if (f.devBuf)
    return true;
  if (!recreate<K>(o))
  {
    f.restored = false;
    return false;
  }
  return true;
}

// Only buffers with a copy give up their device buffers, since only they can be refilled later;
// other buffers are left as they are.
template <class K>
bool unload(typename K::Obj *o)
{
  if (o->f.sysCopy)
  {
    release_device_buffers<K>(o->f);
    o->f.restored = false;
  }
  return true;
}

// A size of 0 means up to the end; for example, size 100 with offset 40 locks 60 bytes. The dirty
// range becomes the hull of the old range and the new one: [10,30) plus [50,60) gives start 10 and
// length 50. Read-only locks widen the range but do not set dirty, so they alone cause no upload.
template <class K>
bool lock_copy(DriverBufferFields &f, uint32_t offset, uint32_t size, void **out, int flags)
{
  if (offset >= (uint32_t)f.size)
  {
    DRV_ERROR("offset out of buffer");
    return false;
  }
  if (size == 0)
    size = f.size - offset;
  if ((uint64_t)offset + size > (uint64_t)f.size)
  {
    DRV_ERROR("lock range out of buffer");
    return false;
  }
  if (f.dirtyLen == 0)
  {
    f.dirtyStart = offset;
    f.dirtyLen = size;
  }
  else
  {
    uint32_t start = offset < f.dirtyStart ? offset : f.dirtyStart;
    uint32_t end = offset + size > f.dirtyStart + f.dirtyLen ? offset + size : f.dirtyStart + f.dirtyLen;
    f.dirtyStart = start;
    f.dirtyLen = end - start;
  }
  // a whole write leaves the new copy's bytes to the writer
  if (offset == 0 && size == (uint32_t)f.size && !(flags & VBLOCK_READONLY))
    f.sysDefined = true;
  *out = sys_bytes(f) + offset;
  f.lockCount++;
  if (!(flags & VBLOCK_READONLY))
    f.dirty = true;
  return true;
}

// Locks the device buffer directly with the translated flags; out is null on failure.
template <class K>
bool lock_device(DriverBufferFields &f, uint32_t offset, uint32_t size, void **out, int flags)
{
  driver_lock();
  HRESULT hr = dev<K>(f)->Lock(offset, size, out, d3d_lock_flags(flags));
  driver_unlock();
  if (FAILED(hr))
  {
    *out = nullptr;
    DRV_ERROR_CODE(hr, "%s", K::LOCK);
    return false;
  }
  return true;
}

// Without a copy, this just unlocks the device buffer. With a copy, the upload waits until the
// lock count reaches zero and a device buffer exists, then sends only the dirty range if a write
// lock happened.
template <class K>
bool unlock(DriverBufferFields &f)
{
  if (!f.sysCopy)
  {
    if (!f.devBuf)
    {
      DRV_ERROR("%s", K::UNLOCK);
      return false;
    }
    driver_lock();
    HRESULT hr = dev<K>(f)->Unlock();
    driver_unlock();
    if (FAILED(hr))
    {
      DRV_ERROR_CODE(hr, "%s", K::UNLOCK);
      return false;
    }
    return true;
  }
  if (f.lockCount == 0 && f.dirtyLen == 0)
  {
    DRV_ERROR("not locked");
    return false;
  }
  // a range kept from locks that ended while there was no device buffer has no lock left to count
  if (f.lockCount > 0)
    f.lockCount--;
  if (f.lockCount > 0 || !f.devBuf)
    return true;
  if (f.dirty && !upload<K>(f, f.dirtyStart, f.dirtyLen))
    return false;
  f.dirtyLen = 0;
  f.dirty = false;
  return true;
}

// The table slot is cleared only if it still holds this object, so a stale index cannot erase
// another entry.
template <class K>
void destroy_fields(typename K::Obj *o)
{
  driver_lock();
  DriverBufferFields &f = o->f;
  if (f.sysCopy)
    container_allocator->free(f.sysCopy);
  f.sysCopy = nullptr;
  release_device_buffers<K>(f);
  Tab<typename K::Obj *> &t = table<typename K::Obj>();
  if (f.tableIndex >= 0 && f.tableIndex < t.size() && t[f.tableIndex] == o)
    t[f.tableIndex] = nullptr;
  f.tableIndex = -1;
  driver_unlock();
}

// The object and its settings; a copy when the buffer keeps one. Null on failure.
template <class K>
typename K::Obj *new_object(int size, uint32_t flags, uint32_t fvf, const char *no_mem, bool &second)
{
  void *mem = container_allocator->tryAlloc(sizeof(typename K::Obj));
  if (!mem)
  {
    DRV_ERROR("%s", no_mem);
    return nullptr;
  }
  typename K::Obj *o = new (mem) typename K::Obj;
  DriverBufferFields &f = o->f;
  DWORD usage;
  D3DPOOL pool;
  bool copied;
  usage_and_pool(flags, usage, pool, f.defaultPool, copied, second);
  f.usage = usage;
  f.flags = flags;
  f.size = size;
  f.fvf = fvf;
  if (copied)
  {
    f.sysCopy = (uint8_t *)container_allocator->tryAlloc(size);
    if (!f.sysCopy)
    {
      delete o;
      DRV_ERROR("Not enough system memory for Vbuffer");
      return nullptr;
    }
  }
  return o;
}

// Non-default-pool buffers are created in system memory.
D3DPOOL pool_of(const DriverBufferFields &f) { return f.defaultPool ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM; }

// Clears all 16 stream slots and the index binding on the device, if any, and in the cached state.
// This stops released buffers from staying bound.
void unbind_all()
{
  IDirect3DDevice9 *d = drv.device;
  for (int i = 0; i < 16; i++)
    if (drv.streams.vb[i])
    {
      if (d)
        d->SetStreamSource(i, nullptr, 0, 0);
      drv.streams.vb[i] = nullptr;
    }
  if (drv.streams.ib)
  {
    if (d)
      d->SetIndices(nullptr);
    drv.streams.ib = nullptr;
  }
}

IDirect3DVertexBuffer9 *device_vb(VertexBufferObj *vb) { return vb->deviceBuffer(); }
IDirect3DIndexBuffer9 *device_ib(IndexBufferObj *ib) { return ib->deviceBuffer(); }

// Writes only what differs: a loading worker creates buffers while the frame reads the seam.
template <typename F> void set_member(F &member, F fn)
{
  if (member != fn)
    member = fn;
}

// Runs on each create call; set_member keeps repeated calls from rewriting pointers that already
// match.
void install_seam()
{
  set_member(drv_buffer_seam.vertexBuffer, &device_vb);
  set_member(drv_buffer_seam.indexBuffer, &device_ib);
  set_member(drv_buffer_seam.releaseDefaultPoolBuffers, &release_default_pool_buffers);
  set_member(drv_buffer_seam.recreateDefaultPoolBuffers, &recreate_default_pool_buffers);
  set_member(drv_buffer_seam.releaseAllBuffers, &release_all_buffers);
}
} // namespace

// Vertex buffers

VertexBufferObj *create_vb(uint32_t fvf, int size, uint32_t flags)
{
  // The buffer is registered before its device buffer exists. A delayed default-pool buffer
  // returns here unrestored, and restore() later creates it. On failure, delete also clears the
  // table slot.
  install_seam();
  if (size <= 0)
  {
    DRV_ERROR("Error creating Vbuffer");
    return nullptr;
  }
  bool second = false;
  VertexBufferObj *o = new_object<VbKind>(size, flags, fvf, "Not enough memory for Vbuffer", second);
  if (!o)
    return nullptr;
  driver_lock();
  o->f.tableIndex = take_entry(o);
  driver_unlock();
  if (o->f.defaultPool && (flags & VBCF_DELAYED))
    return o;
  HRESULT hr = create_device_buffers<VbKind>(o, pool_of(o->f), second);
  if (FAILED(hr))
  {
    delete o;
    DRV_ERROR_CODE(hr, "Error creating Vbuffer");
    return nullptr;
  }
  o->f.restored = true;
  return o;
}

VertexBufferObj::~VertexBufferObj() { destroy_fields<VbKind>(this); }
void VertexBufferObj::operator delete(void *p) { container_allocator->free(p); }
void VertexBufferObj::destroy() { delete this; }
// Only buffers outside the default pool that hold a device buffer are preloaded.
void VertexBufferObj::preloadResource()
{
  if (f.devBuf && !f.defaultPool)
    deviceBuffer()->PreLoad();
}

// Buffers with a copy lock the copy; the rest lock the device buffer and fail while it is absent.
bool VertexBufferObj::lock(uint32_t offset, uint32_t size, void **out_ptr, int flags)
{
  if (f.sysCopy)
    return lock_copy<VbKind>(f, offset, size, out_ptr, flags);
  if (!f.devBuf)
  {
    *out_ptr = nullptr;
    DRV_ERROR("Vbuffer not loaded");
    return false;
  }
  return lock_device<VbKind>(f, offset, size, out_ptr, flags);
}

bool VertexBufferObj::unlock() { return ::unlock<VbKind>(f); }

// Exchanges the two device buffers and rebinds every stream slot that held the old one, keeping
// its recorded stride.
void VertexBufferObj::swapBuffers()
{
  if (!f.devBuf2)
    return;
  IDirect3DVertexBuffer9 *old = deviceBuffer();
  void *t = f.devBuf;
  f.devBuf = f.devBuf2;
  f.devBuf2 = t;
  for (int i = 0; i < 16; i++)
    if (old && drv.streams.vb[i] == old)
    {
      if (drv.device)
        drv.device->SetStreamSource(i, deviceBuffer(), 0, drv.streams.stride[i]);
      drv.streams.vb[i] = deviceBuffer();
    }
}

bool VertexBufferObj::restore() { return ::restore<VbKind>(this); }
bool VertexBufferObj::unload() { return ::unload<VbKind>(this); }

// Index buffers

IndexBufferObj *create_ib(int size, uint32_t flags)
{
  // Unlike create_vb, the table entry is taken only after device creation succeeds.
  install_seam();
  if (size <= 0)
  {
    DRV_ERROR((flags & VBCF_INDEX32) ? "Error creating Ibuffer 32 %X" : "Error creating Ibuffer 16 %X", flags);
    return nullptr;
  }
  bool second = false;
  IndexBufferObj *o = new_object<IbKind>(size, flags, 0, "Not enough memory for Ibuffer", second);
  if (!o)
    return nullptr;
  if (!(o->f.defaultPool && (flags & VBCF_DELAYED)))
  {
    HRESULT hr = create_device_buffers<IbKind>(o, pool_of(o->f), second);
    if (FAILED(hr))
    {
      delete o;
      DRV_ERROR_CODE(hr, (flags & VBCF_INDEX32) ? "Error creating Ibuffer 32 %X" : "Error creating Ibuffer 16 %X",
        flags);
      return nullptr;
    }
    o->f.restored = true;
  }
  driver_lock();
  o->f.tableIndex = take_entry(o);
  driver_unlock();
  return o;
}

IndexBufferObj::~IndexBufferObj() { destroy_fields<IbKind>(this); }
void IndexBufferObj::operator delete(void *p) { container_allocator->free(p); }
void IndexBufferObj::destroy() { delete this; }
void IndexBufferObj::preloadResource()
{
  if (f.devBuf && !f.defaultPool)
    deviceBuffer()->PreLoad();
}

namespace
{
// On the copy path, range errors are reported before the width check, and size 0 is accepted as
// meaning up to the end. lock and lock32 must match VBCF_INDEX32, otherwise the call fails with
// out left null.
bool ib_lock(IndexBufferObj *o, uint32_t offset, uint32_t size, void **out, int flags, bool want32)
{
  DriverBufferFields &f = o->f;
  *out = nullptr;
  bool is32 = (f.flags & VBCF_INDEX32) != 0;
  if (f.sysCopy)
  {
    if (offset >= (uint32_t)f.size)
    {
      DRV_ERROR("offset out of buffer");
      return false;
    }
    if (size && (uint64_t)offset + size > (uint64_t)f.size)
    {
      DRV_ERROR("lock range out of buffer");
      return false;
    }
  }
  else if (!f.devBuf)
  {
    DRV_ERROR("Ibuffer not loaded");
    return false;
  }
  if (is32 && !want32)
  {
    DRV_ERROR("Index buffer have flag VBCF_INDEX32. 'lock' not support for this buffer. Try 'lock32'");
    return false;
  }
  if (!is32 && want32)
  {
    DRV_ERROR("Index buffer have not flag VBCF_INDEX32. 'lock32' not support for this buffer. Try 'lock'");
    return false;
  }
  if (f.sysCopy)
    return lock_copy<IbKind>(f, offset, size, out, flags);
  return lock_device<IbKind>(f, offset, size, out, flags);
}
} // namespace

bool IndexBufferObj::lock(uint32_t offset, uint32_t size, uint16_t **out_ptr, int flags)
{
  void *p = nullptr;
  bool ok = ib_lock(this, offset, size, &p, flags, false);
  *out_ptr = (uint16_t *)p;
  return ok;
}

bool IndexBufferObj::lock32(uint32_t offset, uint32_t size, uint32_t **out_ptr, int flags)
{
  void *p = nullptr;
  bool ok = ib_lock(this, offset, size, &p, flags, true);
  *out_ptr = (uint32_t *)p;
  return ok;
}

bool IndexBufferObj::unlock() { return ::unlock<IbKind>(f); }

void IndexBufferObj::swapBuffers()
{
  if (!f.devBuf2)
    return;
  IDirect3DIndexBuffer9 *old = deviceBuffer();
  void *t = f.devBuf;
  f.devBuf = f.devBuf2;
  f.devBuf2 = t;
  if (old && drv.streams.ib == old)
  {
    if (drv.device)
      drv.device->SetIndices(deviceBuffer());
    drv.streams.ib = deviceBuffer();
  }
}

bool IndexBufferObj::restore() { return ::restore<IbKind>(this); }
bool IndexBufferObj::unload() { return ::unload<IbKind>(this); }

// Tables and resets

void reserve_buffers(int vb_count, int ib_count)
{
  // Only reserves table capacity; no objects are created.
  table<VertexBufferObj>().reserve(vb_count);
  table<IndexBufferObj>().reserve(ib_count);
}

// Unbinds first, then drops only the device buffers of default-pool objects. The objects, their
// copies and their restored flags stay, so recreate_default_pool_buffers can rebuild them.
void release_default_pool_buffers()
{
  unbind_all();
  Tab<VertexBufferObj *> &vt = table<VertexBufferObj>();
  for (int i = vt.size() - 1; i >= 0; i--)
    if (vt[i] && vt[i]->f.defaultPool)
      release_device_buffers<VbKind>(vt[i]->f);
  Tab<IndexBufferObj *> &it = table<IndexBufferObj>();
  for (int i = it.size() - 1; i >= 0; i--)
    if (it[i] && it[i]->f.defaultPool)
      release_device_buffers<IbKind>(it[i]->f);
}

// Stops at the first buffer that fails to recreate; true only if every missing device buffer was
// rebuilt or skipped as unrestored.
bool recreate_default_pool_buffers()
{
  Tab<VertexBufferObj *> &vt = table<VertexBufferObj>();
  for (int i = 0; i < vt.size(); i++)
    if (vt[i] && !vt[i]->f.devBuf && !recreate<VbKind>(vt[i]))
      return false;
  Tab<IndexBufferObj *> &it = table<IndexBufferObj>();
  for (int i = 0; i < it.size(); i++)
    if (it[i] && !it[i]->f.devBuf && !recreate<IbKind>(it[i]))
      return false;
  return true;
}

// Each delete nulls its own slot through the destructor before clearAndShrink frees the table
// storage.
void release_all_buffers()
{
  unbind_all();
  Tab<VertexBufferObj *> &vt = table<VertexBufferObj>();
  for (int i = vt.size() - 1; i >= 0; i--)
    if (vt[i])
      delete vt[i];
  vt.clearAndShrink();
  Tab<IndexBufferObj *> &it = table<IndexBufferObj>();
  for (int i = it.size() - 1; i >= 0; i--)
    if (it[i])
      delete it[i];
  it.clearAndShrink();
}

// Counts live entries only, skipping slots freed by destroyed objects.
int drv_vb_table_count()
{
  int n = 0;
  for (VertexBufferObj *o : table<VertexBufferObj>())
    n += o != nullptr;
  return n;
}

int drv_ib_table_count()
{
  int n = 0;
  for (IndexBufferObj *o : table<IndexBufferObj>())
    n += o != nullptr;
  return n;
}
