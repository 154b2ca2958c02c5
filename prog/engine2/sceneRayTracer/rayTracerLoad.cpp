// Reading a tracer entry: the RTdump (plain or zlib image), the per-triangle material indices and
// names, and the flags that the physical materials give each reference.
#include <scene/ost_staticSceneRayTracer.h>
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_zlibIo.h>
#include <memory/ost_mem.h>
#include <phys/ost_physMat.h>
#include <limits.h>
#include <string.h>
#include <memory>

namespace
{
// Memory that is freed unless its taker clears p.
struct ImageBuf
{
  uint8_t *p = nullptr;
  ~ImageBuf()
  {
    if (p)
      object_allocator->free(p);
  }
  // Reallocates to n bytes and keeps the contents. It serves as read_growing's callback and holds
  // the material array until the slot takes it.
  void *grow(int64_t n)
  {
    p = (uint8_t *)object_allocator->realloc(p, size_t(n));
    return p;
  }
};

// Names of the tagged form: offset of the offset array, count, offsets, zero-terminated names.
bool read_name_image(IGenLoad &cb, Tab<const char *> &names, Tab<char> &store)
{
  int size = cb.readInt();
  if (size < 0)
    return false;
  // The whole image is read into store first and the names then point into it, so store must
  // outlive names.
  read_growing(cb, size, [&](int64_t n) {
    store.resize(int(n));
    return store.data;
  });
  // An image too short for the two header words is accepted only when it is empty.
  if (size < 8)
    return size == 0;
  uint32_t arr, count;
  memcpy(&arr, store.data, 4);
  memcpy(&count, store.data + 4, 4);
  // The offset array must fit after arr, tested by division so that count * 4 cannot wrap.
  if (arr > uint32_t(size) || count > (uint32_t(size) - arr) / 4)
    return false;
  for (uint32_t i = 0; i < count; i++)
  {
    uint32_t ofs;
    memcpy(&ofs, store.data + arr + 4 * i, 4);
    // Each name must start inside the image and find a zero before the image ends, so every
    // pointer is a terminated string.
    if (ofs >= uint32_t(size) || !memchr(store.data + ofs, 0, size - ofs))
      return false;
    names.push_back(store.data + ofs);
  }
  return true;
}

// The older form's name list: int32 count, then a u16 length and the characters per name.
bool read_name_map(IGenLoad &cb, Tab<const char *> &names, Tab<char> &store)
{
  int count = cb.readInt();
  if (count < 0)
    return false;
  Tab<int> ofs;
  for (int i = 0; i < count; i++)
  {
    uint16_t len = 0;
    cb.read(&len, 2);
    int at = store.size();
    store.resize(at + len + 1);
    if (len)
      cb.read(store.data + at, len);
    // Each name gets a terminator after its characters, including an empty name with len 0.
    store[at + len] = 0;
    ofs.push_back(at);
  }
  // Offsets are kept and turned into pointers only after all reads, because resizing store can
  // move its data.
  for (int o : ofs)
    names.push_back(store.data + o);
  return true;
}

// The low 24 bits of each reference index the triangle's material. The low four bits of the top
// byte are kept, and the physical material's collision flags are added to them.
void apply_mat_flags(StaticSceneRayTracer &rt, const uint8_t *mats)
{
  for (int i = rt.getRefCount() - 1; i >= 0; i--)
  {
    uint32_t ref = rt.getRef(i);
    const PhysMat &m = get_phys_mat(mats[ref & 0xFFFFFFu]);
    uint8_t f = uint8_t(ref >> 24) & 0x0F;
    if (!m.physicsCollision)
      f |= StaticSceneRayTracer::FLG_NO_PHYSICS;
    if (m.charactersCollision)
      f |= StaticSceneRayTracer::FLG_CHARACTERS;
    if (m.cameraCollision)
      f |= StaticSceneRayTracer::FLG_CAMERA;
    if (m.bulletsCollision)
      f |= StaticSceneRayTracer::FLG_BULLETS;
    if (m.charactersCollision2)
      f |= StaticSceneRayTracer::FLG_CHARACTERS2;
    if (m.charactersCollision3)
      f |= StaticSceneRayTracer::FLG_CHARACTERS3;
    rt.setRefFlags(i, f);
  }
}
} // namespace

// Reads the 6-byte label, the 16-bit version and a signed size. A size of zero or more is that
// many plain bytes; a negative size means an image of -d bytes that is zlib-compressed. Any
// mismatch returns null.
StaticSceneRayTracer *StaticSceneRayTracer::load_dump(IGenLoad &cb)
{
  char label[6];
  uint16_t ver = 0;
  cb.read(label, 6);
  cb.read(&ver, 2);
  if (memcmp(label, "RTdump", 6) != 0 || ver != VERSION)
    return nullptr;
  int d = cb.readInt();
  // INT_MIN is refused.
  if (d == INT_MIN)
    return nullptr;
  ImageBuf buf;
  int64_t size = d >= 0 ? d : -int64_t(d);
  if (d >= 0)
    read_growing(cb, size, [&](int64_t n) { return buf.grow(n); });
  else
  {
    // Inside a block the zlib reader is limited to the rest of that block.
    int rest = cb.getBlockLevel() ? cb.getBlockRest() : 0x7FFFFFFF;
    ZlibLoadCB z(cb, rest);
    read_growing(z, size, [&](int64_t n) { return buf.grow(n); });
    z.close();
  }
  // The image is checked before the tracer is built; on failure ImageBuf frees it.
  if (!check_image(buf.p, uint32_t(size)))
    return nullptr;
  StaticSceneRayTracer *rt = new StaticSceneRayTracer(buf.p, uint32_t(size));
  // From here the tracer owns the image and frees it in its destructor.
  buf.p = nullptr;
  return rt;
}

void StaticRayTracerSlot::clear()
{
  delete tracer;
  tracer = nullptr;
  if (faceMats)
    object_allocator->free(faceMats);
  faceMats = nullptr;
  faceMatCount = 0;
}

// Entry layout: an optional ENTRY_TAG, a block holding the RTdump, then per-triangle material
// indices and the names they refer to. The tagged form has one byte per triangle, padding and a
// name image; the older form has an int32 per triangle and a name map. On any failure the slot is
// left cleared.
void load_static_scene_ray_tracer(IGenLoad &cb, StaticRayTracerSlot &slot)
{
  slot.clear();
  uint32_t tag = 0;
  cb.read(&tag, 4);
  bool tagged = tag == StaticSceneRayTracer::ENTRY_TAG;
  // Without the tag those four bytes belong to the block, so the stream steps back over them.
  if (!tagged)
    cb.seekrel(-4);
  int blockLen = cb.beginBlock();
  std::unique_ptr<StaticSceneRayTracer> rt(StaticSceneRayTracer::load_dump(cb));
  cb.endBlock();
  if (!rt)
    return;

  // Owned here until the slot takes them, so that a stream error frees them.
  int n = rt->getFaceCount();
  ImageBuf matBuf;
  // At least one byte is allocated, so a tracer without triangles still gets a non-null array.
  uint8_t *mats = (uint8_t *)matBuf.grow(n ? n : 1);
  Tab<const char *> names;
  Tab<char> store;
  bool ok;
  if (tagged)
  {
    if (n)
      cb.read(mats, n);
    // Pads 4 + blockLen + n up to a multiple of 4. Example: blockLen 100 and n 7 give 111, so 1
    // byte of padding.
    int pad = (-(4 + blockLen + n)) & 3;
    uint8_t padding[4];
    if (pad)
      cb.read(padding, pad);
    ok = read_name_image(cb, names, store);
    // In the tagged form an index outside the name list fails the load; the older form's
    // out-of-range indices are mapped to material 0 below instead.
    for (int i = 0; ok && i < n; i++)
      ok = mats[i] < names.size();
  }
  else
  {
    for (int i = 0; i < n; i++)
    {
      uint32_t m;
      cb.read(&m, 4);
      mats[i] = uint8_t(m);
    }
    ok = read_name_map(cb, names, store);
  }
  if (!ok)
    return;
  // Each name index is replaced by the physical material id looked up by its name.
  for (int i = 0; i < n; i++)
    mats[i] = uint8_t(mats[i] < names.size() ? get_phys_mat_id(names[mats[i]]) : 0);
  // Reference flags are set only when physical materials are registered.
  if (get_phys_mat_count() > 0)
    apply_mat_flags(*rt, mats);
  slot.tracer = rt.release();
  slot.faceMats = mats;
  matBuf.p = nullptr;
  slot.faceMatCount = n;
}
