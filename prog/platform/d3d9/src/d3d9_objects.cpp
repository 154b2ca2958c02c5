/*
 * Implements the device-owned Direct3D 9 objects: vertex declarations, vertex and pixel shaders,
 * event and occlusion queries, and state blocks, all on top of GL calls. Each Create method checks
 * its input, builds the object, takes a public reference for the caller and stores the pointer in
 * *out. Declarations made from FVF codes are cached in fvfDecls under an internal reference.
 * Shaders keep their translated text and a copy of their tokens. Queries move through BUILDING,
 * ISSUED and SIGNALED around a GL fence or samples-passed query. Device::BeginStateBlock and
 * EndStateBlock must be called in pairs around a recording.
 */
#include "d3d9_internal.h"
#include <string.h>

// Vertex declarations

VertexDeclaration::VertexDeclaration(Device *device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf)
  : DeviceChild(device), elements(std::move(elements)), fvf(fvf)
{
  serial = next_object_serial();
}

// Returns the index of the first element whose usage and usage index both match, or -1. The exact
// search runs over every element before the POSITIONT fallback, so a real POSITION element always
// wins over a pre-transformed one.
int VertexDeclaration::find(BYTE usage, BYTE usageIndex) const
{
  for (size_t i = 0; i < elements.size(); i++)
    if (elements[i].Usage == usage && elements[i].UsageIndex == usageIndex)
      return (int)i;
  // A pre-transformed position feeds a shader's position input too.
  if (usage == D3DDECLUSAGE_POSITION)
    for (size_t i = 0; i < elements.size(); i++)
      if (elements[i].Usage == D3DDECLUSAGE_POSITIONT && elements[i].UsageIndex == usageIndex)
        return (int)i;
  return -1;
}

// The stored list has no terminator, so one is appended here. With 3 elements, *count becomes 4
// and out must have room for 4 entries. Passing a null out returns only the count.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9 *out, UINT *count)
{
  if (!count)
    return D3DERR_INVALIDCALL;
  if (out)
  {
    memcpy(out, elements.data(), elements.size() * sizeof(D3DVERTEXELEMENT9));
    out[elements.size()] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *count = (UINT)elements.size() + 1;
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out)
{
  if (!elements || !out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  // Reads entries until the Stream 0xFF terminator. An array with no terminator within
  // MAXD3DDECLLENGTH + 1 entries is rejected rather than read further.
  for (UINT i = 0;; i++)
  {
    if (i > MAXD3DDECLLENGTH)
      return D3DERR_INVALIDCALL;
    const D3DVERTEXELEMENT9 &e = elements[i];
    if (e.Stream == 0xFF)
      break;
    // Each element must name a valid stream, type, usage and method, and its offset must be a
    // multiple of 4. The terminator itself is never stored.
    if (e.Stream >= MAX_STREAMS || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE ||
        e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED || (e.Offset & 3))
      return D3DERR_INVALIDCALL;
    list.push_back(e);
  }
  VertexDeclaration *d = new VertexDeclaration(this, std::move(list));
  // This public reference belongs to the caller through *out.
  d->addRefPublic();
  *out = d;
  return D3D_OK;
}

// The declaration an FVF code stands for: stream 0, packed in FVF order.
VertexDeclaration *Device::fvfDeclaration(DWORD fvf)
{
  // Each FVF code is built only once. Later calls return the cached declaration.
  auto it = fvfDecls.find(fvf);
  if (it != fvfDecls.end())
    return it->second;
  std::vector<D3DVERTEXELEMENT9> list;
  WORD offset = 0;
  // Appends an element at the running offset, then advances the offset by its size. This packs the
  // elements back to back in the order they are added.
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
    list.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = (WORD)(offset + size);
  };
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  int weights = 0;
  switch (pos)
  {
  case D3DFVF_XYZ:
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    break;
  case D3DFVF_XYZRHW:
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
    break;
  case D3DFVF_XYZW:
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    break;
  case D3DFVF_XYZB1:
  case D3DFVF_XYZB2:
  case D3DFVF_XYZB3:
  case D3DFVF_XYZB4:
  case D3DFVF_XYZB5:
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    weights = (int)(pos - D3DFVF_XYZ) / 2;
    break;
  // An FVF with no position bits gets no position element. Any other unknown position value gives
  // nullptr.
  case 0:
    break;
  default:
    return nullptr;
  }
  if (weights)
  {
    // When a LASTBETA flag is set, the last weight slot holds blend indices (one 4-byte UBYTE4 or
    // D3DCOLOR) and the remaining weights become one float element.
    bool packed = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    int plain = packed ? weights - 1 : weights;
    if (plain > 0)
      add((BYTE)(D3DDECLTYPE_FLOAT1 + (plain > 4 ? 3 : plain - 1)), D3DDECLUSAGE_BLENDWEIGHT, 0, (WORD)(plain * 4));
    if (packed)
      add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0, 4);
  }
  if (fvf & D3DFVF_NORMAL)
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (fvf & D3DFVF_PSIZE)
    add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (fvf & D3DFVF_DIFFUSE)
    add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (fvf & D3DFVF_SPECULAR)
    add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  // Example: XYZ|NORMAL|DIFFUSE|TEX1 gives position at 0, normal at 12, colour at 24 and texcoord
  // 0 at 28, so the stride is 36.
  UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > 8)
    return nullptr;
  for (UINT i = 0; i < sets; i++)
  {
    // Each set's size code sits in two bits starting at bit 16 + 2*i. D3DFVF_TEXTUREFORMAT2 is the
    // zero code, so it lands in the 2-float default. A set whose code is TEXTUREFORMAT3 becomes
    // FLOAT3 with 12 bytes.
    DWORD f = (fvf >> (16 + i * 2)) & 3;
    int n = f == D3DFVF_TEXTUREFORMAT1 ? 1 : f == D3DFVF_TEXTUREFORMAT3 ? 3 : f == D3DFVF_TEXTUREFORMAT4 ? 4 : 2;
    add((BYTE)(D3DDECLTYPE_FLOAT1 + n - 1), D3DDECLUSAGE_TEXCOORD, (BYTE)i, (WORD)(n * 4));
  }
  VertexDeclaration *d = new VertexDeclaration(this, std::move(list), fvf);
  // The cache holds this internal reference. The caller gets a borrowed pointer with no public
  // reference added.
  d->addRefInternal();
  fvfDecls.emplace(fvf, d);
  return d;
}

// Shaders

VertexShader::VertexShader(Device *device, std::unique_ptr<ShaderProgramText> text, std::vector<DWORD> tokens)
  : DeviceChild(device), text(std::move(text)), tokens(std::move(tokens))
{
  serial = next_object_serial();
}

PixelShader::PixelShader(Device *device, std::unique_ptr<ShaderProgramText> text, std::vector<DWORD> tokens)
  : DeviceChild(device), text(std::move(text)), tokens(std::move(tokens))
{
  serial = next_object_serial();
}

// Programs built with a shader go with it.
static void forget_shader(Device *device, uint64_t serial)
{
  // Dropping the programs built from a shader happens right away only on the device's owner
  // thread. On any other thread the serial is queued with deferDelete as DEAD_SHADER.
  if (device->onOwnerThread())
    device->forgetShader(serial);
  else
    device->deferDelete(Device::DEAD_SHADER, serial);
}

VertexShader::~VertexShader() { forget_shader(device, serial); }
PixelShader::~PixelShader() { forget_shader(device, serial); }

template <typename T>
static HRESULT shader_function(T *shader, void *data, UINT *size)
{
  if (!size)
    return D3DERR_INVALIDCALL;
  // The byte size is the token count times 4. With data null, only *size is set. If the buffer is
  // too small, the call fails and *size is left unchanged.
  UINT bytes = (UINT)(shader->tokens.size() * sizeof(DWORD));
  if (data)
  {
    if (*size < bytes)
      return D3DERR_INVALIDCALL;
    memcpy(data, shader->tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

HRESULT VertexShader::GetFunction(void *data, UINT *size) { return shader_function(this, data, size); }
HRESULT PixelShader::GetFunction(void *data, UINT *size) { return shader_function(this, data, size); }

HRESULT Device::CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **out)
{
  if (!function || !out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::string error;
  // The error text is not used. Translation is bounded by MAX_SHADER_TOKENS.
  std::unique_ptr<ShaderProgramText> text = translate_shader(function, MAX_SHADER_TOKENS, &error);
  if (!text || text->pixel || text->version > adapterInfo()->caps.VertexShaderVersion)
    return D3DERR_INVALIDCALL;
  // The number of tokens copied comes from tokenCount as reported by the translator, not from a
  // separate scan of the caller's array.
  std::vector<DWORD> tokens(function, function + text->tokenCount);
  VertexShader *s = new VertexShader(this, std::move(text), std::move(tokens));
  s->addRefPublic();
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **out)
{
  if (!function || !out)
    return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::string error;
  std::unique_ptr<ShaderProgramText> text = translate_shader(function, MAX_SHADER_TOKENS, &error);
  // Only the low 16 bits (the major and minor version) are compared, so the shader-type tag in the
  // high bits does not affect the check.
  if (!text || !text->pixel || (text->version & 0xFFFF) > (adapterInfo()->caps.PixelShaderVersion & 0xFFFF))
    return D3DERR_INVALIDCALL;
  std::vector<DWORD> tokens(function, function + text->tokenCount);
  PixelShader *s = new PixelShader(this, std::move(text), std::move(tokens));
  s->addRefPublic();
  *out = s;
  return D3D_OK;
}

// Returns the token length of a shader that translates within min(maxTokens, MAX_SHADER_TOKENS)
// tokens. Returns 0 for null input or when translation fails.
UINT ost_d3d9_shader_size(const DWORD *tokens, UINT maxTokens)
{
  if (!tokens)
    return 0;
  std::string error;
  std::unique_ptr<ShaderProgramText> text =
    translate_shader(tokens, maxTokens < MAX_SHADER_TOKENS ? maxTokens : MAX_SHADER_TOKENS, &error);
  return text ? (UINT)text->tokenCount : 0;
}

// Queries

Query::Query(Device *device, D3DQUERYTYPE type) : DeviceChild(device), type(type) {}

// GL objects are deleted directly only on the owner thread and are deferred otherwise. An
// occlusion query still inside BEGIN/END is ended before it is deleted.
Query::~Query()
{
  bool owner = device->onOwnerThread();
  if (fence)
  {
    if (owner)
      gl.DeleteSync(fence);
    else
      device->deferDeleteSync(fence);
  }
  if (glQuery)
  {
    if (owner)
    {
      if (state == BUILDING)
        gl.EndQuery(GL_SAMPLES_PASSED);
      gl.DeleteQueries(1, &glQuery);
    }
    else
      device->deferDelete(Device::DEAD_QUERY, glQuery);
  }
}

DWORD Query::GetDataSize() { return type == D3DQUERYTYPE_EVENT ? sizeof(BOOL) : sizeof(DWORD); }

// Only the owner thread may issue. The occlusion query object is created lazily on the first
// issue.
HRESULT Query::Issue(DWORD flags)
{
  if (!device->onOwnerThread())
    return D3DERR_INVALIDCALL;
  device->makeCurrent();
  if (type == D3DQUERYTYPE_OCCLUSION && !glQuery)
    gl.GenQueries(1, &glQuery);
  if (type == D3DQUERYTYPE_EVENT)
  {
    // Events accept only END. Each END replaces the previous fence with a new one.
    if (flags != D3DISSUE_END)
      return D3DERR_INVALIDCALL;
    if (fence)
      gl.DeleteSync(fence);
    fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    state = ISSUED;
    return D3D_OK;
  }
  if (flags == D3DISSUE_BEGIN)
  {
    // A second BEGIN closes the open interval and restarts counting.
    if (state == BUILDING)
      gl.EndQuery(GL_SAMPLES_PASSED);
    gl.BeginQuery(GL_SAMPLES_PASSED, glQuery);
    state = BUILDING;
    return D3D_OK;
  }
  if (flags == D3DISSUE_END)
  {
    // An END with no open BEGIN begins and ends at once, which counts an empty interval.
    if (state != BUILDING)
      gl.BeginQuery(GL_SAMPLES_PASSED, glQuery);
    gl.EndQuery(GL_SAMPLES_PASSED);
    state = ISSUED;
    return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

// A query between BEGIN and END cannot be read. A nonzero size smaller than GetDataSize() is
// rejected.
HRESULT Query::GetData(void *data, DWORD size, DWORD flags)
{
  if (state == BUILDING)
    return D3DERR_INVALIDCALL;
  if (device->isLost() && (flags & D3DGETDATA_FLUSH))
    return D3DERR_DEVICELOST;
  if (data && size && size < GetDataSize())
    return D3DERR_INVALIDCALL;
  if (state == ISSUED)
  {
    // Other threads cannot poll GL, so they always see the query as not yet done.
    if (!device->onOwnerThread())
      return S_FALSE;
    device->makeCurrent();
    bool done;
    if (type == D3DQUERYTYPE_EVENT)
    {
      // The wait uses a timeout of 0, so it only polls. D3DGETDATA_FLUSH adds the flush bit so
      // that the fence actually gets submitted.
      GLenum r = gl.ClientWaitSync(fence, (flags & D3DGETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
      done = r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
      result = TRUE;
    }
    else
    {
      if (flags & D3DGETDATA_FLUSH)
        gl.Flush();
      GLuint available = 0;
      gl.GetQueryObjectuiv(glQuery, GL_QUERY_RESULT_AVAILABLE, &available);
      done = available != 0;
      if (done)
        gl.GetQueryObjectuiv(glQuery, GL_QUERY_RESULT, &result);
    }
    if (!done)
      return S_FALSE;
    // Once signaled, later calls skip GL and return the stored result until the next Issue.
    state = SIGNALED;
  }
  else if (type == D3DQUERYTYPE_EVENT)
    result = TRUE;
  if (data && size)
    memcpy(data, &result, GetDataSize());
  return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **out)
{
  if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION)
    return D3DERR_NOTAVAILABLE;
  // A null out only tests whether the type is supported, and creates nothing.
  if (!out)
    return D3D_OK;
  makeCurrent();
  Query *q = new Query(this, type);
  q->addRefPublic();
  *out = q;
  return D3D_OK;
}

// State blocks

StateBlock::StateBlock(Device *device) : DeviceChild(device) { device->stateBlocksLive++; }

// Releases the internal reference the block took for each held object. It also undoes the
// live-count increment made in the constructor.
StateBlock::~StateBlock()
{
  RecordedState &s = state;
  for (auto &t : s.textures)
    if (t.second)
      t.second->releaseInternal();
  for (auto &v : s.streams)
    if (v.buffer)
      v.buffer->releaseInternal();
  if (s.indices)
    s.indices->releaseInternal();
  if (s.decl)
    s.decl->releaseInternal();
  if (s.vs)
    s.vs->releaseInternal();
  if (s.ps)
    s.ps->releaseInternal();
  device->stateBlocksLive--;
}

// Replaces a held reference with one to the current object.
template <typename T>
static void capture_ref(T *&held, T *current)
{
  if (current)
    current->addRefInternal();
  if (held)
    held->releaseInternal();
  held = current;
}

HRESULT StateBlock::Capture()
{
  Device *d = device;
  if (d->recording)
    return D3DERR_INVALIDCALL;
  // Every item the block holds takes the device's current value; the set of items stays.
  const DeviceState &cur = d->st;
  RecordedState &s = state;
  for (auto &r : s.renderStates)
    r.second = cur.rs[r.first];
  for (auto &r : s.samplerStates)
    r.second = cur.samp[r.first >> 8][r.first & 0xFF];
  for (auto &r : s.stageStates)
    r.second = cur.tss[r.first >> 8][r.first & 0xFF];
  for (auto &t : s.textures)
    capture_ref(t.second, cur.textures[t.first]);
  for (auto &t : s.transforms)
    d->GetTransform((D3DTRANSFORMSTATETYPE)t.first, &t.second);
  if (s.viewportSet)
    s.viewport = cur.viewport;
  if (s.scissorSet)
    s.scissor = cur.scissor;
  if (s.materialSet)
    s.material = cur.material;
  for (auto &v : s.streams)
  {
    capture_ref(v.buffer, cur.streams[v.index]);
    v.offset = cur.streamOffset[v.index];
    v.stride = cur.streamStride[v.index];
  }
  for (auto &f : s.frequencies)
    f.second = cur.streamFreq[f.first];
  if (s.indicesSet)
    capture_ref(s.indices, cur.indices);
  if (s.declSet)
    capture_ref(s.decl, cur.decl);
  if (s.fvfSet)
    s.fvf = cur.fvf;
  if (s.vsSet)
    capture_ref(s.vs, cur.vs);
  if (s.psSet)
    capture_ref(s.ps, cur.ps);
  for (auto &c : s.vsConstF)
    memcpy(c.second.data(), cur.vsConstF[c.first], sizeof(c.second));
  for (auto &c : s.psConstF)
    memcpy(c.second.data(), cur.psConstF[c.first], sizeof(c.second));
  for (auto &c : s.vsConstI)
    memcpy(c.second.data(), cur.vsConstI[c.first], sizeof(c.second));
  for (auto &c : s.psConstI)
    memcpy(c.second.data(), cur.psConstI[c.first], sizeof(c.second));
  for (auto &c : s.vsConstB)
    c.second = cur.vsConstB[c.first];
  for (auto &c : s.psConstB)
    c.second = cur.psConstB[c.first];
  return D3D_OK;
}

HRESULT StateBlock::Apply()
{
  Device *d = device;
  if (d->recording)
    return D3DERR_INVALIDCALL;
  const RecordedState &s = state;
  // Values are applied through the device's public setters, one item at a time. Shader constants
  // go one register per call.
  for (auto &r : s.renderStates)
    d->SetRenderState((D3DRENDERSTATETYPE)r.first, r.second);
  for (auto &r : s.samplerStates)
  {
    DWORD slot = r.first >> 8;
    // Slots from 16 upward are vertex-texture samplers. Slot 17 becomes D3DVERTEXTEXTURESAMPLER0 +
    // 1.
    DWORD sampler = slot < 16 ? slot : D3DVERTEXTEXTURESAMPLER0 + (slot - 16);
    d->SetSamplerState(sampler, (D3DSAMPLERSTATETYPE)(r.first & 0xFF), r.second);
  }
  for (auto &r : s.stageStates)
    d->SetTextureStageState(r.first >> 8, (D3DTEXTURESTAGESTATETYPE)(r.first & 0xFF), r.second);
  for (auto &t : s.textures)
  {
    DWORD sampler = t.first < 16 ? t.first : D3DVERTEXTEXTURESAMPLER0 + (t.first - 16);
    d->SetTexture(sampler, t.second ? as_interface(t.second) : nullptr);
  }
  for (auto &t : s.transforms)
    d->SetTransform((D3DTRANSFORMSTATETYPE)t.first, &t.second);
  if (s.viewportSet)
    d->SetViewport(&s.viewport);
  if (s.scissorSet)
    d->SetScissorRect(&s.scissor);
  if (s.materialSet)
    d->SetMaterial(&s.material);
  for (auto &v : s.streams)
    d->SetStreamSource(v.index, v.buffer, v.offset, v.stride);
  for (auto &f : s.frequencies)
    d->SetStreamSourceFreq(f.first, f.second);
  if (s.indicesSet)
    d->SetIndices(s.indices);
  if (s.declSet)
    d->SetVertexDeclaration(s.decl);
  if (s.fvfSet)
    d->SetFVF(s.fvf);
  if (s.vsSet)
    d->SetVertexShader(s.vs);
  if (s.psSet)
    d->SetPixelShader(s.ps);
  for (auto &c : s.vsConstF)
    d->SetVertexShaderConstantF(c.first, c.second.data(), 1);
  for (auto &c : s.psConstF)
    d->SetPixelShaderConstantF(c.first, c.second.data(), 1);
  for (auto &c : s.vsConstI)
    d->SetVertexShaderConstantI(c.first, c.second.data(), 1);
  for (auto &c : s.psConstI)
    d->SetPixelShaderConstantI(c.first, c.second.data(), 1);
  for (auto &c : s.vsConstB)
    d->SetVertexShaderConstantB(c.first, &c.second, 1);
  for (auto &c : s.psConstB)
    d->SetPixelShaderConstantB(c.first, &c.second, 1);
  return D3D_OK;
}

HRESULT Device::BeginStateBlock()
{
  if (recording)
    return D3DERR_INVALIDCALL;
  // Only one recording can exist at a time. The non-null recording pointer marks the device as
  // recording, and Capture and Apply refuse to run meanwhile.
  recording = new StateBlock(this);
  recording->addRefPublic();
  return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9 **out)
{
  if (!out || !recording)
    return D3DERR_INVALIDCALL;
  *out = recording;
  recording = nullptr;
  return D3D_OK;
}
