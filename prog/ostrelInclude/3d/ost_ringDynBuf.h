#pragma once
#include <memory/ost_mem.h>
#include <util/ost_zObject.h>
#include <stdint.h>

// A dynamic driver buffer used as a ring by the batchers that write per-frame geometry. Appends
// never wait on the device: the first lock after a fresh buffer or a wrap discards the contents,
// every later one promises not to overwrite what earlier draws still use. A batch never straddles
// the end: a request that does not fit behind `pos` wraps the whole ring to the start.
//
// Rings are shared: each attached batcher holds one count (attach/detach) and the last detach
// destroys the ring. A ring made with new is freed then; one in static storage must carry the
// static mark (mark_static_object) and only loses its buffer.

class VertexBufferObj;
class IndexBufferObj;

class RingDynBuf
{
public:
  VertexBufferObj *vb = nullptr; // vertex rings
  IndexBufferObj *ib = nullptr;  // index rings
  int32_t elemSize = 0;          // vertex stride, or 2 for an index ring
  int32_t pos = 0;               // next free element
  int32_t size = 0;              // capacity in elements
  uint16_t refCount = 0;
  uint16_t generation = 0; // advanced on every wrap

  // A dynamic single-buffered vertex buffer of stride x count bytes; driver failure is fatal.
  void init(int stride, int count);
  // A dynamic single-buffered 16-bit index buffer of count indices.
  void initIndex(int count);

  // Copies count elements and answers the element where they start; -1 (nothing changed) when
  // count exceeds the whole ring.
  int addVertices(int count, const void *data);
  int addIndices(int count, const uint16_t *data) { return addVertices(count, data); }

  bool hasRoom(int count) const { return pos + count <= size; }
  // Starts over at element 0 (the next lock discards).
  void wrap()
  {
    generation++;
    pos = 0;
  }

  void attach() { refCount++; }
  // Drops one count; the last one destroys the ring.
  void detach();
  // Releases the driver buffer, clears the fields and frees the object (unless static).
  void destroy();

  OST_OBJECT_MEMORY
};
