#pragma once
#include <stdint.h>

// Dynamic double-buffered vertex and 16-bit index buffers that lock themselves on the first write
// after a bind and stay locked until the next bind. The first lock after a reset discards, later
// ones promise not to overwrite (appends land behind what was drawn). The owner flips the storage
// after a reset bind so that the next discard never waits on the previous draw.

class VertexBufferObj;
class IndexBufferObj;

class AutoLockVB
{
public:
  VertexBufferObj *buffer = nullptr;
  int32_t pos = 0;  // vertices written since the last reset
  int32_t size = 0; // capacity in vertices
  int32_t stride = 0;
  int32_t vdeclId = -1;
  uint8_t *locked = nullptr;

  AutoLockVB() = default;
  AutoLockVB(const AutoLockVB &) = delete;
  AutoLockVB &operator=(const AutoLockVB &) = delete;
  ~AutoLockVB() { destroy(); }

  // Driver failure is fatal.
  void create(int vertex_stride, int count);
  // False without a buffer or room for n more vertices.
  bool append(const void *verts, int n);
  // Unlocks, binds on stream 0 and answers pos; reset starts the next write over.
  int bind(bool reset);
  void destroy();
};

class AutoLockIB
{
public:
  IndexBufferObj *buffer = nullptr;
  int32_t pos = 0;  // indices written since the last reset
  int32_t size = 0; // capacity in indices
  uint16_t *locked = nullptr;

  AutoLockIB() = default;
  AutoLockIB(const AutoLockIB &) = delete;
  AutoLockIB &operator=(const AutoLockIB &) = delete;
  ~AutoLockIB() { destroy(); }

  void create(int count);
  // Room for n indices at pos; null without a buffer or room.
  uint16_t *reserve(int n);
  // Unlocks, binds with base vertex 0 and answers pos.
  int bind(bool reset);
  void destroy();
};
