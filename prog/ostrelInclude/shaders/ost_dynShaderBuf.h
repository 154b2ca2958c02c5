#pragma once
#include <3d/ost_ringDynBuf.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderElement.h>
#include <util/ost_zObject.h>
#include <stdint.h>

// Batchers of per-frame geometry (GUI quads, effects): vertices and indices are assembled in
// system memory and copied into shared rings (RingDynBuf) with one lock each per flush, then
// drawn with one ShaderElement. The owner assigns `elem` and flushes before changing it, before
// changing the render target and at the end of its drawing; adding flushes by itself when the
// pending arrays are full. Main thread only.
//
// Quad buffers draw through one shared static index buffer of QUAD_IB_QUADS quads (quad i:
// 4i, 4i+1, 4i+3, 4i+1, 4i+2, 4i+3) that exists while any quad buffer has a ring attached.

enum
{
  QUAD_IB_QUADS = 8192,
};

// Indexed triangles.
class DynShaderFaceBuffer
{
public:
  RefPtr<ShaderElement> elem;

  DynShaderFaceBuffer() = default;
  DynShaderFaceBuffer(const DynShaderFaceBuffer &) = delete;
  DynShaderFaceBuffer &operator=(const DynShaderFaceBuffer &) = delete;
  ~DynShaderFaceBuffer() { close(); }

  // Capacities and layout; without channels the stride is -1 and nothing can be added.
  void init(int max_verts, int max_faces, const ShaderChannelTriple *channels, int channel_count);
  // The layout and capacities of another buffer (not its rings nor its element).
  void initFrom(const DynShaderFaceBuffer &other);
  // Detaches the old rings and attaches the given ones (either may be null).
  bool setRings(RingDynBuf *vertex_ring, RingDynBuf *index_ring);

  // Room for v vertices and f faces: their addresses and the number of the first vertex, which
  // the caller adds to its indices. False without a layout; more than the capacity in one call
  // is fatal. Flushes first when the pending data would not fit.
  bool addFaces(int num_v, int num_f, void *&out_verts, uint16_t *&out_indices, int &out_first_vert);
  // The same, copying vertices and indices (shifted by the first vertex number).
  bool addFacesCopy(const void *verts, int num_v, const uint16_t *indices, int num_f);
  // Draws the pending faces and clears them.
  void flush();
  void close();

  int getStride() const { return stride; }
  int getVdecl() const { return vdeclId; }
  int pendingVerts() const { return numV; }
  int pendingIndices() const { return numI; }
  RingDynBuf *getVertexRing() const { return vbRing; }
  RingDynBuf *getIndexRing() const { return ibRing; }

private:
  uint8_t *verts = nullptr;
  int32_t vertBytes = 0;
  uint16_t *indices = nullptr;
  int32_t indexCap = 0;
  int32_t vdeclId = -1;
  RingDynBuf *vbRing = nullptr, *ibRing = nullptr;
  int32_t stride = 0;
  int32_t numV = 0, numI = 0;

  void allocArrays(int vert_bytes, int index_cap);
};

// Quads of four vertices each, drawn with the shared quad index buffer.
class DynShaderQuadBuffer
{
public:
  RefPtr<ShaderElement> elem;

  DynShaderQuadBuffer() = default;
  DynShaderQuadBuffer(const DynShaderQuadBuffer &) = delete;
  DynShaderQuadBuffer &operator=(const DynShaderQuadBuffer &) = delete;
  ~DynShaderQuadBuffer() { close(); }

  void init(int max_quads, const ShaderChannelTriple *channels, int channel_count);
  // Detaches the old ring and attaches this one; a buffer with a ring holds one use of the shared
  // quad index buffer.
  void setRing(RingDynBuf *vertex_ring);
  // Room for q quads (4 vertices each); null without a layout, fatal above the capacity.
  void *addQuads(int num_quads);
  void flush();
  void close();

  int getQuadSize() const { return quadSize; }
  int getVdecl() const { return vdeclId; }
  int pendingQuads() const { return numQuads; }
  RingDynBuf *getRing() const { return vbRing; }

private:
  uint8_t *verts = nullptr;
  int32_t vertBytes = 0;
  RingDynBuf *vbRing = nullptr;
  int32_t vdeclId = -1;
  int32_t quadSize = 0;
  int32_t numQuads = 0;
  bool usesQuadIb = false;
};

// Users of the shared quad index buffer, and the buffer itself (null while unused).
int get_quad_index_buffer_users();
IndexBufferObj *get_quad_index_buffer();

// A material of a named shader class and its element, for geometry drawn by the batchers.
class DynamicShaderHelper
{
public:
  RefPtr<ShaderMaterial> material;
  RefPtr<ShaderElement> elem;

  // Fatal when the class does not exist or (with channels) does not take them; user_name goes
  // into the report.
  void init(const char *class_name, const ShaderChannelTriple *channels, int channel_count, const char *user_name);
  void close();
};
