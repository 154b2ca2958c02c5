/*
 * Turns Direct3D 9 draw calls into GL draws. All four public Draw methods end in drawCommon. It
 * checks the call, uploads any vertex or index buffer that has pending data, and applies dirty
 * render state and the program through applyDrawState. When the input is dirty it rebuilds
 * attribute pointers through applyVertexInput, then issues DrawArrays or an indexed draw. The
 * steps share the dirty bit mask, and each clears the bits it has applied. enabledAttribs,
 * maxVertexCount and inputUpBuffer carry vertex-input results from one draw to the next.
 */
#include "d3d9_util.h"

// Vertex input and the draw calls.

static void attrib_pointer(GLuint loc, BYTE type, GLsizei stride, size_t offset)
{
  // GL takes the byte offset into the bound GL_ARRAY_BUFFER in the pointer argument.
  const void *p = (const void *)offset;
  switch (type)
  {
  case D3DDECLTYPE_FLOAT1:
  case D3DDECLTYPE_FLOAT2:
  case D3DDECLTYPE_FLOAT3:
  case D3DDECLTYPE_FLOAT4:
    // FLOAT1 to FLOAT4 are consecutive values, so the component count is the distance from FLOAT1
    // plus one: FLOAT3 gives 3.
    gl.VertexAttribPointer(loc, type - D3DDECLTYPE_FLOAT1 + 1, GL_FLOAT, GL_FALSE, stride, p);
    break;
  case D3DDECLTYPE_D3DCOLOR:
    // Passing GL_BGRA as the size makes GL swap the first and third bytes of the colour. GL
    // accepts that size only with normalized unsigned bytes.
    gl.VertexAttribPointer(loc, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, p);
    break;
  case D3DDECLTYPE_UBYTE4:
  case D3DDECLTYPE_UBYTE4N:
    gl.VertexAttribPointer(loc, 4, GL_UNSIGNED_BYTE, type == D3DDECLTYPE_UBYTE4N, stride, p);
    break;
  case D3DDECLTYPE_SHORT2:
  case D3DDECLTYPE_SHORT4:
    gl.VertexAttribPointer(loc, type == D3DDECLTYPE_SHORT2 ? 2 : 4, GL_SHORT, GL_FALSE, stride, p);
    break;
  case D3DDECLTYPE_SHORT2N:
  case D3DDECLTYPE_SHORT4N:
    gl.VertexAttribPointer(loc, type == D3DDECLTYPE_SHORT2N ? 2 : 4, GL_SHORT, GL_TRUE, stride, p);
    break;
  case D3DDECLTYPE_USHORT2N:
  case D3DDECLTYPE_USHORT4N:
    gl.VertexAttribPointer(loc, type == D3DDECLTYPE_USHORT2N ? 2 : 4, GL_UNSIGNED_SHORT, GL_TRUE, stride, p);
    break;
  case D3DDECLTYPE_UDEC3:
    // Both packed 10-10-10-2 types are read as four components, the last taking the 2-bit field.
    gl.VertexAttribPointer(loc, 4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, stride, p);
    break;
  case D3DDECLTYPE_DEC3N:
    gl.VertexAttribPointer(loc, 4, GL_INT_2_10_10_10_REV, GL_TRUE, stride, p);
    break;
  case D3DDECLTYPE_FLOAT16_2:
  case D3DDECLTYPE_FLOAT16_4:
    gl.VertexAttribPointer(loc, type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4, GL_HALF_FLOAT, GL_FALSE, stride, p);
    break;
  }
}

// Fills source[loc] with the declaration element that feeds each of the 16 GL attribute locations,
// or -1. With a vertex shader the location is its input register. With pre-transformed ps_3_0
// input, location 0 is the POSITIONT element, 1 + v# is each fed input and PRETRANSFORMED_PSIZE is
// the size. In fixed function, ff_location picks the location. It then points and enables each fed
// location and records maxVertexCount for the draw range check.
void Device::applyVertexInput(GLuint upBuffer, UINT upStride, UINT upSize)
{
  VertexDeclaration *decl = st.decl;
  int source[16];
  for (int i = 0; i < 16; i++)
    source[i] = -1;
  if (st.vs)
  {
    // The reg < 16 test keeps the write inside source. Without a declaration every location stays
    // -1.
    for (const ShaderInput &in : st.vs->text->inputs)
      if (in.reg < 16 && decl)
        source[in.reg] = decl->find(in.usage, in.usageIndex);
  }
  else if (pretransformedSm3())
  {
    bool pointSize = false;
    for (const ShaderInput &in : pretransformedInputs(&pointSize))
      source[1 + in.reg] = decl->find(in.usage, in.usageIndex);
    source[0] = decl->find(D3DDECLUSAGE_POSITIONT, 0);
    if (pointSize)
      source[PRETRANSFORMED_PSIZE] = decl->find(D3DDECLUSAGE_PSIZE, 0);
  }
  else if (decl)
  {
    for (size_t e = 0; e < decl->elements.size(); e++)
    {
      int loc = ff_location(decl->elements[e].Usage, decl->elements[e].UsageIndex);
      // When two elements map to one location, the first in declaration order keeps it.
      if (loc >= 0 && source[loc] < 0)
        source[loc] = (int)e;
    }
  }
  unsigned enabled = 0;
  GLuint boundBuffer = 0;
  // ~0u means no limit. Each per-vertex attribute below can only lower it.
  maxVertexCount = ~0u;
  for (GLuint loc = 0; loc < 16; loc++)
  {
    if (source[loc] < 0)
      continue;
    const D3DVERTEXELEMENT9 &e = decl->elements[source[loc]];
    UINT stream = e.Stream;
    GLuint buffer;
    UINT offset, stride, size;
    // For user-pointer draws stream 0 reads the upload buffer from its start, bounded by the
    // uploaded byte count.
    if (upBuffer && stream == 0)
    {
      buffer = upBuffer;
      offset = 0;
      stride = upStride;
      size = upSize;
    }
    else
    {
      VertexBuffer *vb = st.streams[stream];
      // An element whose stream has no buffer is skipped, so its location ends up disabled below.
      if (!vb)
        continue;
      buffer = vb->glBuffer;
      offset = st.streamOffset[stream];
      stride = st.streamStride[stream];
      size = vb->size();
    }
    UINT freq = st.streamFreq[stream];
    bool instanced = (freq & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    // end is one past the element's bytes in the first vertex. An element that does not fit even
    // once is skipped like an unbound stream.
    UINT end = offset + e.Offset + decl_size(e.Type);
    if (end > size)
      continue;
    if (!instanced && stride)
    {
      // Whole vertices that fit. With size 100, offset 0, e.Offset 12 and a FLOAT3 element, end is
      // 24. Stride 32 then gives (100 - 24) / 32 + 1 = 3: the element is at bytes 12, 44 and 76,
      // and a fourth copy at 108 would overrun.
      UINT count = (size - end) / stride + 1;
      if (count < maxVertexCount)
        maxVertexCount = count;
    }
    // VertexAttribPointer captures the buffer bound at call time, so the bind must come first.
    // Repeats for the same buffer are skipped.
    if (boundBuffer != buffer)
    {
      gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
      boundBuffer = buffer;
    }
    attrib_pointer(loc, e.Type, (GLsizei)stride, (size_t)offset + e.Offset);
    // A zero stride repeats one element for every vertex.
    GLuint divisor = instanced ? (freq & 0x3FFFFFFF) : 0;
    // With divisor 0x7FFFFFFF the attribute advances only after that many instances, so every
    // vertex of a draw reads the same element.
    if (stride == 0)
      divisor = 0x7FFFFFFF;
    gl.VertexAttribDivisor(loc, divisor);
    // enabledAttribs is the mask left by the previous call. Only locations whose state changes get
    // an enable or disable call.
    if (!(enabledAttribs & (1u << loc)))
      gl.EnableVertexAttribArray(loc);
    enabled |= 1u << loc;
  }
  for (GLuint loc = 0; loc < 16; loc++)
    if (!(enabled & (1u << loc)))
    {
      if (enabledAttribs & (1u << loc))
        gl.DisableVertexAttribArray(loc);
      // Every unfed location reads the constant (0, 0, 0, 1), so a shader reading an input no
      // element supplies sees w = 1.
      gl.VertexAttrib4f(loc, 0.0f, 0.0f, 0.0f, 1.0f);
    }
  enabledAttribs = enabled;
}

// Brings GL state up to date for a draw. It returns false, and the caller then draws nothing, when
// the framebuffer is incomplete or no program can be applied.
bool Device::applyDrawState()
{
  if (dirty & DIRTY_FRAMEBUFFER)
  {
    attachFramebuffer(drawFbo, nullptr, nullptr);
    // Attaching the targets marks viewport, scissor, colour mask, blend, depth and stencil dirty,
    // so they are applied again against the new attachments.
    dirty = (dirty & ~DIRTY_FRAMEBUFFER) | DIRTY_VIEWPORT | DIRTY_SCISSOR | DIRTY_COLORMASK | DIRTY_BLEND |
            DIRTY_DEPTH | DIRTY_STENCIL;
  }
  if (!framebufferComplete)
    return false;
  // Fixed function counts as one colour output. A change in the pixel shader's output count forces
  // the colour mask to be applied again.
  if ((st.ps ? st.ps->text->colourOutputs : 1u) != colourMaskOutputs)
    dirty |= DIRTY_COLORMASK;
  // Only the bits applyRasterState handles are taken and cleared; the rest stay for later steps.
  uint32_t raster = dirty & (DIRTY_VIEWPORT | DIRTY_SCISSOR | DIRTY_BLEND | DIRTY_DEPTH | DIRTY_STENCIL |
                              DIRTY_RASTER | DIRTY_COLORMASK | DIRTY_PIXEL_UNIFORMS | DIRTY_FF_UNIFORMS);
  if (raster)
  {
    applyRasterState(raster);
    dirty &= ~raster;
  }
  applySamplers();
  markTargetsChanged(); // after the samplers: a target's mips are made again from what this draws
  // The program must be current before uploadUniforms writes its uniforms.
  if (!applyProgram())
    return false;
  uploadUniforms(program);
  if (dirty & DIRTY_INDICES)
  {
    // With no index buffer set, 0 is bound.
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, st.indices ? st.indices->glBuffer : 0);
    dirty &= ~DIRTY_INDICES;
  }
  return true;
}

// GL_POINTS is 0: an unknown type answers NO_PRIMITIVE_MODE.
static constexpr GLenum NO_PRIMITIVE_MODE = 0xFFFFFFFFu;

// Gives the GL mode and sets vertices to the vertex or index count for count primitives. A strip
// or fan of 4 triangles needs 4 + 2 = 6, and a list needs 12. Unknown types set 0 and return
// NO_PRIMITIVE_MODE.
static GLenum primitive_mode(D3DPRIMITIVETYPE type, UINT count, UINT &vertices)
{
  switch (type)
  {
  case D3DPT_POINTLIST:
    vertices = count;
    return GL_POINTS;
  case D3DPT_LINELIST:
    vertices = count * 2;
    return GL_LINES;
  case D3DPT_LINESTRIP:
    vertices = count + 1;
    return GL_LINE_STRIP;
  case D3DPT_TRIANGLELIST:
    vertices = count * 3;
    return GL_TRIANGLES;
  case D3DPT_TRIANGLESTRIP:
    vertices = count + 2;
    return GL_TRIANGLE_STRIP;
  case D3DPT_TRIANGLEFAN:
    vertices = count + 2;
    return GL_TRIANGLE_FAN;
  default:
    vertices = 0;
    return NO_PRIMITIVE_MODE;
  }
}

// Errors come first: not in a scene, an unknown type, too many primitives, no declaration, or
// mismatched shader models. A lost device or zero primitives then returns D3D_OK without drawing.
// A buffer still mapped for a lock, or failed draw state, also returns D3D_OK with nothing drawn.
HRESULT Device::drawCommon(D3DPRIMITIVETYPE type, UINT primitiveCount, bool indexed, INT baseVertex,
  UINT startIndex, UINT startVertex, GLenum indexType, GLuint upBuffer, UINT upStride, UINT upSize)
{
  UINT count = 0;
  GLenum mode = primitive_mode(type, primitiveCount, count);
  if (!inScene || mode == NO_PRIMITIVE_MODE || primitiveCount > maxPrimitiveCount)
    return D3DERR_INVALIDCALL;
  if (!st.decl)
    return D3DERR_INVALIDCALL;
  // Shader model 3.0 stages go only with each other, except that pre-transformed vertices feed a
  // ps_3_0 shader without any vertex shader.
  bool vs3 = st.vs && st.vs->text->version >= D3DVS_VERSION(3, 0);
  // The low 16 bits of the token hold the major and minor version, so 0x0300 is ps_3_0.
  bool ps3 = st.ps && (st.ps->text->version & 0xFFFF) >= 0x0300;
  if (vs3 != ps3 && !pretransformedSm3())
    return D3DERR_INVALIDCALL;
  if (lostState || primitiveCount == 0)
    return D3D_OK;
  if (!onOwnerThread())
    return D3DERR_INVALIDCALL;
  makeCurrent();
  flushDeferred();
  // Visits each set bit of streamMask: ctz names the lowest bound stream and bound &= bound - 1
  // clears it, so mask 0b101 visits streams 0 and then 2.
  for (uint32_t bound = streamMask; bound; bound &= bound - 1)
  {
    int stream = __builtin_ctz(bound);
    VertexBuffer *vb = st.streams[stream];
    if (vb && (!vb->glBuffer || vb->pendingUpload))
    {
      // A buffer getting its GL object for the first time needs new attribute pointers.
      if (!vb->glBuffer)
        dirty |= DIRTY_INPUT;
      vb->ensureGl();
    }
    // storage mapped for a lock still held cannot feed a draw
    if (vb && vb->isMapped() && !(upBuffer && stream == 0))
      return D3D_OK;
  }
  if (st.indices && (!st.indices->glBuffer || st.indices->pendingUpload))
  {
    if (!st.indices->glBuffer)
      dirty |= DIRTY_INDICES;
    st.indices->ensureGl();
  }
  if (indexed && st.indices && st.indices->isMapped())
    return D3D_OK;
  if (!applyDrawState())
    return D3D_OK;
  // Point sprites replace the texture coordinates of points.
  int sprite = mode == GL_POINTS && st.rs[D3DRS_POINTSPRITEENABLE] ? 1 : 0;
  if (program->uSprite >= 0 && program->spriteState != sprite)
  {
    gl.Uniform4f(program->uSprite, (float)sprite, 0.0f, 0.0f, 0.0f);
    program->spriteState = sprite;
  }
  int points = mode == GL_POINTS ? 1 : 0;
  if (program->uPointSize >= 0 && program->pointsState != points)
  {
    program->pointsState = points;
    uploadPointSize(program);
  }
  // Input is rebuilt for every user-pointer draw and for the first draw after one, so stream 0
  // stops pointing at the upload buffer.
  if ((dirty & DIRTY_INPUT) || upBuffer || inputUpBuffer)
  {
    applyVertexInput(upBuffer, upStride, upSize);
    inputUpBuffer = upBuffer;
    dirty &= ~DIRTY_INPUT;
  }
  if (!indexed)
  {
    // The sum is taken in 64 bits so it cannot wrap. With maxVertexCount 7, startVertex 2 and
    // count 6 it is 8 > 7, and the call is refused.
    if ((uint64_t)startVertex + count > maxVertexCount)
      return D3DERR_INVALIDCALL;
    gl.DrawArrays(mode, (GLint)startVertex, (GLsizei)count);
    return D3D_OK;
  }
  UINT indexSize = indexType == GL_UNSIGNED_SHORT ? 2 : 4;
  GLsizei instances = 1;
  // With INDEXEDDATA on stream 0, the low 30 bits of its frequency give the instance count.
  if (st.streamFreq[0] & D3DSTREAMSOURCE_INDEXEDDATA)
    instances = (GLsizei)(st.streamFreq[0] & 0x3FFFFFFF);
  // The index offset is in bytes: startIndex 10 with 16-bit indices starts 20 bytes into the
  // element buffer.
  const void *offset = (const void *)((size_t)startIndex * indexSize);
  if (instances > 1)
    gl.DrawElementsInstancedBaseVertex(mode, (GLsizei)count, indexType, offset, instances, baseVertex);
  else
    gl.DrawElementsBaseVertex(mode, (GLsizei)count, indexType, offset, baseVertex);
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
  return drawCommon(type, primitiveCount, false, 0, 0, startVertex, 0, 0, 0, 0);
}

// Checks the index range against the bound index buffer, then draws with its index width.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
  UINT numVertices, UINT startIndex, UINT primitiveCount)
{
  IndexBuffer *ib = st.indices;
  if (!ib)
    return D3DERR_INVALIDCALL;
  UINT count = 0;
  primitive_mode(type, primitiveCount, count);
  UINT indexSize = ib->format == D3DFMT_INDEX16 ? 2 : 4;
  // The check is made in 64 bits. For 30 triangles from startIndex 100 with 16-bit indices, (100 +
  // 90) * 2 = 380 bytes must fit in the buffer. An unknown type counts 0 here and is refused by
  // drawCommon.
  if (((uint64_t)startIndex + count) * indexSize > ib->size())
    return D3DERR_INVALIDCALL;
  HRESULT hr = drawCommon(type, primitiveCount, true, baseVertexIndex, startIndex, 0,
    indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, 0, 0, 0);
  return hr;
}

// Copies the vertices from user memory into upVertexBuffer and draws from it as stream 0.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData, UINT stride)
{
  UINT count = 0;
  primitive_mode(type, primitiveCount, count);
  // Sizes past 2 GiB are refused rather than wrapped.
  if (!vertexData || stride == 0 || (uint64_t)count * stride > 0x7FFFFFFF)
    return D3DERR_INVALIDCALL;
  HRESULT hr = D3D_OK;
  // With a lost device or nothing to draw, the upload is skipped and the call still succeeds.
  // Outside a scene it fails.
  if (!lostState && inScene && count)
  {
    makeCurrent();
    gl.BindBuffer(GL_ARRAY_BUFFER, upVertexBuffer);
    // BufferData replaces the buffer's storage with exactly count * stride bytes on every call.
    gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * stride, vertexData, GL_STREAM_DRAW);
    hr = drawCommon(type, primitiveCount, false, 0, 0, 0, 0, upVertexBuffer, stride, count * stride);
  }
  else if (!inScene)
    hr = D3DERR_INVALIDCALL;
  // Whatever the result, stream 0 is left empty with zero offset and stride, and input is marked
  // dirty so the next draw rebuilds its pointers.
  bind_internal(st.streams[0], (VertexBuffer *)nullptr);
  streamMask &= ~1u;
  st.streamOffset[0] = st.streamStride[0] = 0;
  dirty |= DIRTY_INPUT;
  return hr;
}

// Uploads (minVertexIndex + numVertices) * stride bytes of vertices and count indices into the
// upload buffers, draws indexed from them, then clears stream 0 and the index buffer.
HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
  UINT primitiveCount, const void *indexData, D3DFORMAT indexFormat, const void *vertexData, UINT stride)
{
  UINT count = 0;
  primitive_mode(type, primitiveCount, count);
  if (!vertexData || !indexData || stride == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  UINT indexSize = indexFormat == D3DFMT_INDEX16 ? 2 : 4;
  // Both byte counts are computed in 64 bits and refused past 0x7FFFFFFF, so the 32-bit products
  // below and the GLsizeiptr casts stay in range.
  if (((uint64_t)minVertexIndex + numVertices) * stride > 0x7FFFFFFF || (uint64_t)count * indexSize > 0x7FFFFFFF)
    return D3DERR_INVALIDCALL;
  HRESULT hr = D3D_OK;
  if (!lostState && inScene && count)
  {
    makeCurrent();
    UINT vertexBytes = (minVertexIndex + numVertices) * stride;
    gl.BindBuffer(GL_ARRAY_BUFFER, upVertexBuffer);
    gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)vertexBytes, vertexData, GL_STREAM_DRAW);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, upIndexBuffer);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)count * indexSize, indexData, GL_STREAM_DRAW);
    // Clearing the bit stops applyDrawState from rebinding st.indices over the index data just
    // uploaded.
    dirty &= ~DIRTY_INDICES;
    hr = drawCommon(type, primitiveCount, true, 0, 0, 0, indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
      upVertexBuffer, stride, vertexBytes);
  }
  else if (!inScene)
    hr = D3DERR_INVALIDCALL;
  bind_internal(st.streams[0], (VertexBuffer *)nullptr);
  streamMask &= ~1u;
  st.streamOffset[0] = st.streamStride[0] = 0;
  bind_internal(st.indices, (IndexBuffer *)nullptr);
  // Both bits are set, so the next draw rebinds vertex input and whatever index buffer is set by
  // then.
  dirty |= DIRTY_INPUT | DIRTY_INDICES;
  return hr;
}

