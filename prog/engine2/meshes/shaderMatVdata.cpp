// Material vertex data: texture names or level indices, the material and vertex-data block
// (plain or zlib-packed) with the buffer contents after it, texture preloading and release.
#include <3d/ost_drv3d.h>
#include <3d/ost_drvBuffers.h>
#include <3d/ost_drvTextures.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_zlibIo.h>
#include <memory/ost_mem.h>
#include <scene/ost_levelLoadCallback.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderMatVdata.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <optional>
#include <vector>

namespace
{
// Each fatal helper stops loading and names what failed the check.
[[noreturn]] void bad_block(const char *what) { OST_FATAL("bad material vertex data: %s", what); }
[[noreturn]] void bad_names(const char *what) { OST_FATAL("bad texture name block: %s", what); }
[[noreturn]] void driver_error() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

// Rounds up to a multiple of 16: 17 gives 32, 32 stays 32.
size_t align16(size_t n) { return (n + 15) & ~size_t(15); }

// Whether count records of rec_size bytes fit at ofs inside size bytes.
bool fits(uint32_t ofs, int64_t count, size_t rec_size, size_t size)
{
  // Divides instead of multiplying, so a huge count cannot overflow: with size 100, ofs 92 and
  // 4-byte records, at most 2 records fit.
  return count >= 0 && ofs <= size && uint64_t(count) <= (size - ofs) / rec_size;
}

// A growable byte block without the zero fill of a vector: its contents are always read over.
class ReadBuffer
{
public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer &) = delete;
  ReadBuffer &operator=(const ReadBuffer &) = delete;
  ~ReadBuffer() { free(ptr); }

  // size bytes from cb; a size the stream does not hold ends in a short read, not a huge block.
  void read(IGenLoad &cb, int64_t size)
  {
    len = 0;
    // The block only grows and is kept across reads, so a larger read after a smaller one reuses
    // the memory.
    read_growing(cb, size, [&](int64_t n) {
      if (size_t(n) > cap)
      {
        uint8_t *p = (uint8_t *)realloc(ptr, size_t(n));
        if (!p)
          OST_FATAL("Not enough memory for %lld bytes of material vertex data", (long long)n);
        ptr = p, cap = size_t(n);
      }
      len = size_t(n);
      return ptr;
    });
  }
  uint8_t *data() const { return ptr; }
  size_t size() const { return len; }

private:
  uint8_t *ptr = nullptr;
  size_t cap = 0, len = 0;
};

template <class T>
T read_at(const ReadBuffer &b, size_t ofs)
{
  T v;
  memcpy(&v, b.data() + ofs, sizeof(T));
  return v;
}

// Record i of an array of T at ofs.
template <class T>
T read_rec(const ReadBuffer &b, size_t ofs, int i)
{
  return read_at<T>(b, ofs + size_t(i) * sizeof(T));
}

// The factory of names registered by loadTextureNames with its flag: it makes no texture.
class NoTextureFactory final : public TextureFactory
{
public:
  BaseTexture *createTexture(TextureId) override { return nullptr; }
  void releaseTexture(BaseTexture *, TextureId) override {}
};
NoTextureFactory no_texture_factory;

TextureId texture_for_name(const char *name, bool factory)
{
  // An empty name gives no texture.
  if (!*name)
    return BAD_TEXTUREID;
  // A leading "./" is stripped only for ordinary textures, not for factory names.
  if (!factory && name[0] == '.' && name[1] == '/')
    name += 2;
  TextureId id = find_managed_texture_id(name);
  if (id != BAD_TEXTUREID)
    return id;
  // An existing managed id is reused; otherwise the name is registered, with the empty factory
  // when asked.
  return factory ? add_managed_texture_from_texfactory(name, &no_texture_factory) : add_managed_texture(name);
}

// One vertex-data record as stored in the block: 24 bytes. unused is read and ignored.
struct VdataRecord
{
  int32_t numVerts, stride, indexBytes, unused;
  uint32_t channelsOfs;
  int32_t channelCount;
};
static_assert(sizeof(VdataRecord) == 24);

// The block starts with this header; the offsets are from the block start.
struct BlockHeader
{
  uint32_t matsOfs;
  int32_t matCount;
  uint32_t vdataOfs;
  int32_t vdataCount;
};

// Reports the caller's line to the level load callback when there is one.
void checkpoint(LevelLoadCallback *lcb, int line)
{
  if (lcb)
    lcb->checkpoint(__FILE__, line);
}
} // namespace

TextureFactory *get_empty_texture_factory() { return &no_texture_factory; }

// One allocation holds the object, aligned to 16 bytes, then the material pointers, vertex data,
// extents and texture ids; the arrays are zeroed, ids set to BAD_TEXTUREID and declarations to -1.
ShaderMatVdata *ShaderMatVdata::create(int tex_count, int mat_count, int vdata_count, int data_size)
{
  if (tex_count < 0 || tex_count > MAX_COUNT || mat_count < 0 || mat_count > MAX_COUNT || vdata_count < 0 ||
      vdata_count > MAX_COUNT)
    bad_block("counts");
  // A negative data size marks a packed block and is negated on load; INT_MIN cannot be negated in
  // an int.
  if (data_size == INT_MIN)
    bad_block("data size");
  size_t head = align16(sizeof(ShaderMatVdata));
  size_t size = head + sizeof(ShaderMaterial *) * mat_count + sizeof(ShaderVdata) * vdata_count +
                sizeof(ShaderVdataExtent) * vdata_count + sizeof(TextureId) * tex_count;
  uint8_t *mem = (uint8_t *)object_allocator->alloc(size);
  ShaderMatVdata *mv = new (mem) ShaderMatVdata;
  uint8_t *p = mem + head;
  mv->mats = (ShaderMaterial **)p;
  p += sizeof(ShaderMaterial *) * mat_count;
  mv->vdata = (ShaderVdata *)p;
  p += sizeof(ShaderVdata) * vdata_count;
  mv->vdataExtents = (ShaderVdataExtent *)p;
  p += sizeof(ShaderVdataExtent) * vdata_count;
  mv->texIds = (TextureId *)p;
  memset(mem + head, 0, size - head);
  for (int i = 0; i < tex_count; i++)
    mv->texIds[i] = BAD_TEXTUREID;
  for (int i = 0; i < vdata_count; i++)
    mv->vdata[i].vdecl = mv->vdata[i].vdeclInstanced = -1;
  mv->texCount = tex_count;
  mv->matCount = mat_count;
  mv->vdataCount = vdata_count;
  mv->dataSize = data_size;
  mv->loadState = 0;
  return mv;
}

ShaderMatVdata::~ShaderMatVdata()
{
  // Only loaded contents are released here; a failed load is undone by loadMatVdata itself.
  if (loadState == LOADED)
    releaseContents();
}

void ShaderMatVdata::releaseContents()
{
  // Pointers are nulled as they go, so a second call finds nothing to release.
  for (int i = vdataCount - 1; i >= 0; i--)
  {
    if (vdata[i].vb)
      vdata[i].vb->destroy();
    if (vdata[i].ib)
      vdata[i].ib->destroy();
    vdata[i].vb = nullptr;
    vdata[i].ib = nullptr;
  }
  for (int i = matCount - 1; i >= 0; i--)
    if (ShaderMaterial *m = mats[i])
    {
      mats[i] = nullptr;
      m->delRef();
    }
}

void ShaderMatVdata::loadTextureNames(IGenLoad &cb, ShaderMatVdata &mv, bool factory)
{
  // The block holds the offset and count of an offset array, each offset pointing at a
  // zero-terminated name in the same block.
  int size = cb.readInt();
  if (size < 8)
    bad_names("size");
  ReadBuffer b;
  b.read(cb, size);
  uint32_t ofs = read_at<uint32_t>(b, 0);
  int32_t count = read_at<int32_t>(b, 4);
  if (count < 0 || count > mv.texCount)
    bad_names("more names than textures");
  if (count && !fits(ofs, count, 4, b.size()))
    bad_names("name offsets");
  // All offsets and terminators are checked before any texture is registered, so a bad block
  // registers none; ids past count stay BAD_TEXTUREID.
  for (int i = 0; i < count; i++)
  {
    uint32_t nameOfs = read_rec<uint32_t>(b, ofs, i);
    if (nameOfs >= b.size() || !memchr(b.data() + nameOfs, 0, b.size() - nameOfs))
      bad_names("name offset");
  }
  for (int i = 0; i < count; i++)
    mv.texIds[i] = texture_for_name((const char *)b.data() + read_rec<uint32_t>(b, ofs, i), factory);
}

void ShaderMatVdata::readTextureIndices(IGenLoad &cb, ShaderMatVdata &mv, const TextureId *level_ids, int level_count)
{
  for (int i = 0; i < mv.texCount; i++)
  {
    // One index into the level's texture ids per texture; -1 means none.
    int idx = cb.readInt();
    if (idx != -1 && (idx < 0 || idx >= level_count))
      OST_FATAL("bad level texture index %d (%d textures)", idx, level_count);
    mv.texIds[i] = idx == -1 ? BAD_TEXTUREID : level_ids[idx];
  }
}

bool ShaderMatVdata::elemInRange(const ShaderMesh::RElem &r) const
{
  // The element must point into this object's vertex data.
  ptrdiff_t k = r.vertexData - vdata;
  if (k < 0 || k >= vdataCount || r.startV < 0 || r.numV < 0 || r.numFaces < 0)
    return false;
  const ShaderVdataExtent &ext = vdataExtents[k];
  int64_t corners = int64_t(r.numFaces) * 3;
  if (int64_t(r.startV) + r.numV > ext.numVerts)
    return false;
  // startI -1 means an unindexed draw, which needs 3 vertices per face from startV.
  if (r.startI == -1)
    return int64_t(r.startV) + corners <= ext.numVerts;
  // 10 faces at startI 40 need at least 70 indices.
  return r.startI >= 0 && int64_t(r.startI) + corners <= ext.numIndices;
}

void ShaderMatVdata::loadMatVdata(IGenLoad &cb, LevelLoadCallback *lcb)
{
  if (loadState == LOADED)
    bad_block("loaded twice");
  std::optional<ZlibLoadCB> zcb;
  IGenLoad *in = &cb;
  if (dataSize < 0)
  {
    // A negative size means the block and the buffer contents after it are zlib-packed.
    dataSize = -dataSize;
    zcb.emplace(cb, 0x7FFFFFFF);
    in = &*zcb;
  }
  if (dataSize < int(sizeof(BlockHeader)))
    bad_block("data size");
  ReadBuffer block;
  block.read(*in, dataSize);
  const size_t size = block.size();
  BlockHeader h = read_at<BlockHeader>(block, 0);
  // The block may hold more records than this object uses, never fewer.
  if (h.matCount < matCount || !fits(h.matsOfs, h.matCount, sizeof(ShaderMaterialPropertiesRecord), size))
    bad_block("material records");
  if (h.vdataCount < vdataCount || !fits(h.vdataOfs, h.vdataCount, sizeof(VdataRecord), size))
    bad_block("vertex-data records");

  // Everything is checked before the first material or buffer is made.
  std::vector<ShaderMaterialProperties> props(matCount);
  for (int i = matCount - 1; i >= 0; i--)
  {
    auto rec = read_rec<ShaderMaterialPropertiesRecord>(block, h.matsOfs, i);
    if (!load_material_properties(props[i], rec, block.data(), size, texIds, texCount))
      bad_block("material record");
  }
  std::vector<VdataRecord> recs(vdataCount);
  for (int i = vdataCount - 1; i >= 0; i--)
  {
    VdataRecord &r = recs[i] = read_rec<VdataRecord>(block, h.vdataOfs, i);
    // The vertex bytes must fit in an int, which create_vb and the reads use.
    if (r.numVerts < 0 || r.stride <= 0 || int64_t(r.numVerts) * r.stride > INT_MAX)
      bad_block("vertex count or stride");
    // More than 65536 vertices need 32-bit indices: with 70000 vertices indexBytes must be a
    // multiple of 4.
    int indexSize = r.numVerts > 0x10000 ? 4 : 2;
    if (r.indexBytes < 0 || r.indexBytes % indexSize)
      bad_block("index data size");
    if (r.channelCount && !fits(r.channelsOfs, r.channelCount, sizeof(ShaderChannelTriple), size))
      bad_block("vertex elements");
    int64_t channelBytes = 0;
    for (int c = 0; c < r.channelCount; c++)
      channelBytes += get_vertex_channel_size(read_rec<ShaderChannelTriple>(block, r.channelsOfs, c).t);
    // The channel sizes must add up to no more than the stride.
    if (channelBytes > r.stride)
      bad_block("vertex elements wider than the stride");
  }

  for (int i = 0; i < matCount; i++)
  {
    // A material that cannot be made stays null.
    ShaderMaterial *m = new_shader_material_from_props(props[i]);
    if (m)
      m->addRef();
    mats[i] = m;
  }

  // A stream failure part-way (an exception in the launcher build) leaves the object unloaded.
  struct Undo
  {
    ShaderMatVdata &mv;
    ~Undo()
    {
      if (mv.loadState != LOADED)
        mv.releaseContents();
    }
  } undo{*this};

  // Contents up to DIRECT_READ_MAX bytes are read straight into the locked buffer; larger ones are
  // read first, so that a size the stream does not hold ends in a short read before a buffer of
  // that size is made.
  ReadBuffer staging;
  // Contents above DIRECT_READ_MAX are already in staging, so the order of the staging read before
  // create_vb matters.
  auto fill = [&](void *dst, int bytes) {
    if (bytes > DIRECT_READ_MAX)
      memcpy(dst, staging.data(), size_t(bytes));
    else if (bytes)
      in->read(dst, bytes);
  };
  std::vector<ShaderChannelTriple> channels;
  for (int i = 0; i < vdataCount; i++)
  {
    const VdataRecord &r = recs[i];
    ShaderVdata &vd = vdata[i];
    channels.resize(r.channelCount);
    if (r.channelCount)
      memcpy(channels.data(), block.data() + r.channelsOfs, sizeof(ShaderChannelTriple) * r.channelCount);
    vd.vdecl = find_or_create_vdecl(channels.data(), r.channelCount, r.stride, false);
    vd.vdeclInstanced = find_or_create_vdecl(channels.data(), r.channelCount, r.stride, true);
    checkpoint(lcb, __LINE__);

    int vbytes = r.numVerts * r.stride;
    if (vbytes > DIRECT_READ_MAX)
      staging.read(*in, vbytes);
    vd.vb = create_vb(0, vbytes, 0);
    if (!vd.vb)
      OST_FATAL("Driver3d error:\n%s in %s,%d", get_last_error_text(), __FILE__, __LINE__);
    checkpoint(lcb, __LINE__);
    void *p = nullptr;
    if (!vd.vb->lock(0, 0, &p, 0))
      driver_error();
    checkpoint(lcb, __LINE__);
    fill(p, vbytes);
    checkpoint(lcb, __LINE__);
    if (!vd.vb->unlock())
      driver_error();
    checkpoint(lcb, __LINE__);

    bool i32 = r.numVerts > 0x10000;
    // numIndices is bytes over index size: 600 bytes of 16-bit indices give 300.
    vdataExtents[i] = {r.numVerts, r.indexBytes / (i32 ? 4 : 2)};
    // Without indices the index buffer stays null and numIndices is 0.
    if (!r.indexBytes)
      continue;
    if (r.indexBytes > DIRECT_READ_MAX)
      staging.read(*in, r.indexBytes);
    vd.ib = create_ib(r.indexBytes, i32 ? uint32_t(VBCF_INDEX32) : 0u);
    if (!vd.ib)
      driver_error();
    checkpoint(lcb, __LINE__);
    p = ShaderVdata::lockIndices(vd.ib, i32);
    if (!p)
      driver_error();
    checkpoint(lcb, __LINE__);
    fill(p, r.indexBytes);
    checkpoint(lcb, __LINE__);
    if (!vd.ib->unlock())
      driver_error();
    checkpoint(lcb, __LINE__);
  }
  // Marked loaded before the stream is closed, so Undo keeps the contents.
  loadState = LOADED;
  if (zcb)
    zcb->close();
}

void ShaderMatVdata::preloadTextures(ShaderMatVdata &mv, LevelLoadCallback *lcb)
{
  for (int i = mv.texCount - 1; i >= 0; i--)
  {
    TextureId id = mv.texIds[i];
    // Skips ids that are invalid, have no name, or have no references.
    if (id < 0 || !get_managed_texture_name(id) || get_managed_texture_refcount(id) <= 0)
      continue;
    // Acquire and release are paired so the preload leaves the reference count as it was.
    if (BaseTexture *tex = acquire_managed_texture(id))
      tex->preloadResource();
    release_managed_texture(id);
    // Stops early when the callback returns false.
    if (lcb && !lcb->checkpoint(__FILE__, __LINE__))
      return;
  }
}
