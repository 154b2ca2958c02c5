#pragma once
#include <stdint.h>

// Driver vertex and index buffers. Most buffers keep a system-memory copy: locks write the copy
// and the changed range is uploaded once, when the last lock ends; the copy also rebuilds the
// device buffer after a lost device.

struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

// Creation flags.
enum : uint32_t
{
  VBCF_NOCLIP = 0x1,
  VBCF_READABLE = 0x2,
  VBCF_SYSMEM = 0x4,
  VBCF_DYNAMIC = 0x20,
  VBCF_DEFAULTPOOL = 0x40,
  VBCF_POINTS = 0x80,
  VBCF_DELAYED = 0x100,
  VBCF_INDEX32 = 0x200,
  VBCF_SINGLEBUF = 0x400,
};

// Lock flags.
enum : int
{
  VBLOCK_READONLY = 0x2,
  VBLOCK_NOSYSLOCK = 0x8,
  VBLOCK_DISCARD = 0x10,
  VBLOCK_NOOVERWRITE = 0x20,
};

// A device object the driver can unload and bring back.
class DriverResource
{
public:
  virtual ~DriverResource() {}
  virtual void destroy() = 0;
  virtual int getResourceType() const = 0;
  virtual void preloadResource() = 0;
  virtual int getMemorySize() const = 0;
};

// Fields shared by both buffer kinds.
struct DriverBufferFields
{
  void *devBuf = nullptr;  // IDirect3DVertexBuffer9 / IDirect3DIndexBuffer9
  void *devBuf2 = nullptr; // the other half of a double-buffered dynamic buffer
  uint8_t *sysCopy = nullptr;
  uint32_t dirtyStart = 0, dirtyLen = 0;
  int lockCount = 0;
  int tableIndex = -1;
  uint32_t flags = 0;
  uint32_t fvf = 0;
  int size = 0;
  bool defaultPool = false;
  bool restored = false;
  bool dirty = false;
  uint32_t usage = 0; // device usage at creation
  bool sysDefined = false; // the copy has been written or cleared (new bytes are undefined)
};

class VertexBufferObj : public DriverResource
{
public:
  ~VertexBufferObj() override;
  void destroy() override;
  int getResourceType() const override { return 3; }
  void preloadResource() override;
  int getMemorySize() const override { return f.size; }
  // size 0 locks up to the end.
  virtual bool lock(uint32_t offset, uint32_t size, void **out_ptr, int flags);
  virtual bool unlock();
  virtual void swapBuffers();
  virtual bool restore();
  virtual bool unload();
  virtual bool isRestored() const { return f.restored; }

  IDirect3DVertexBuffer9 *deviceBuffer() const { return (IDirect3DVertexBuffer9 *)f.devBuf; }
  static void operator delete(void *p);

  DriverBufferFields f;
};

class IndexBufferObj : public DriverResource
{
public:
  ~IndexBufferObj() override;
  void destroy() override;
  int getResourceType() const override { return 4; }
  void preloadResource() override;
  int getMemorySize() const override { return f.size; }
  // 16-bit buffers only.
  virtual bool lock(uint32_t offset, uint32_t size, uint16_t **out_ptr, int flags);
  // 32-bit buffers only.
  virtual bool lock32(uint32_t offset, uint32_t size, uint32_t **out_ptr, int flags);
  virtual bool unlock();
  virtual void swapBuffers();
  virtual uint32_t getFlags() const { return f.flags; }
  virtual bool restore();
  virtual bool unload();
  virtual bool isRestored() const { return f.restored; }

  IDirect3DIndexBuffer9 *deviceBuffer() const { return (IDirect3DIndexBuffer9 *)f.devBuf; }
  static void operator delete(void *p);

  DriverBufferFields f;
};

// Null on failure, with the last-error text set.
VertexBufferObj *create_vb(uint32_t fvf, int size, uint32_t flags);
IndexBufferObj *create_ib(int size, uint32_t flags);
// Grows both buffer tables (never shrinks).
void reserve_buffers(int vb_count, int ib_count);
