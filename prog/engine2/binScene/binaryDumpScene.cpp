// Binary scene: the "scn2" reader (header, material vertex data, the packed object block with the
// level meshes, the lightmaps of every kind), the reading wrapper and destruction.
#include <scene/ost_binaryDumpScene.h>
#include <memory/ost_mem.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_storedBlock.h>
#include <ioSys/ost_zlibIo.h>
#include <osApiWrappers/ost_threads.h>
#include <scene/ost_objectDrawHook.h>
#include <scene/ost_portalVis.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderMatVdata.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Used when no other callback is set: every checkpoint lets loading go on, and sleep waits only
// for a positive time.
class DefaultLevelLoadCallback final : public LevelLoadCallback
{
public:
  bool checkpoint(const char *, int) override { return true; }
  void sleep(int ms) override
  {
    if (ms > 0)
      sleep_msec(ms);
  }
};

// Malformed data ends the program rather than throwing; only the label and revision checks in load
// throw.
[[noreturn]] void bad_data(const char *what) { OST_FATAL("bad binary scene: %s", what); }

// Counts and sizes above these are refused as bad data (a level chunk cannot hold them).
constexpr int MAX_LIGHTMAPS = 1 << 16;
constexpr int MAX_BLOCK = 1 << 30;
// Byte sizes. An object record is 96, since its fields reach offset 92 plus 4. A level entry is 8:
// its size, then dist2. An extra record is 40.
constexpr int OBJECT_RECORD = 96, LOD_RECORD = 8, EXTRA_RECORD = 40;
constexpr int TEXFILTER_LINEAR = 2;

// A null callback is allowed; the reported place is this file and the caller's line.
void checkpoint(LevelLoadCallback *cb, int line)
{
  if (cb)
    cb->checkpoint(__FILE__, line);
}

// Read raw from the stream, so its fourteen four-byte fields must stay in this order; the assert
// holds the size at 56.
struct Header
{
  uint32_t label;
  int32_t revision, texCount, matCount, vdataCount, dataSize, lightmapCount;
  uint32_t kind;
  float scale, factor;
  int32_t unused, intCount, extraCount, objectBlockSize;
};
static_assert(sizeof(Header) == 56);

// These kinds store sunColor and sunDir right after the header.
bool is_sun_kind(uint32_t kind)
{
  return kind == BinaryDumpScene::LM_SB2 || kind == BinaryDumpScene::LM_SB1 || kind == BinaryDumpScene::LM_SBMP;
}

// Layers a kind fills with static bump on.
int layer_count_of(uint32_t kind)
{
  switch (kind)
  {
    case BinaryDumpScene::LM_SB2: return 2;
    case BinaryDumpScene::LM_SB1:
    case BinaryDumpScene::LM_SBMP: return 1;
    case BinaryDumpScene::LM_BUMP: return 4;
    default: return 0;
  }
}

// A created texture kept only when it is 2D; any other is destroyed.
BaseTexture *keep_2d(BaseTexture *tex)
{
  if (tex && tex->getResourceType() != RES3D_TEX)
  {
    tex->destroy();
    return nullptr;
  }
  return tex;
}

// A level mesh from its dump (mesh record at 0, element records at offsets from the dump's start)
// with its native elements after it in one block; null, with nothing referenced, when an offset,
// count, index or element range is bad.
ShaderMesh *make_scene_mesh(const std::vector<uint8_t> &dump, ShaderMatVdata &mv)
{
  ShaderMeshRecord rec;
  // The copy needs dump to hold at least a ShaderMeshRecord, which loadObjects checks for every
  // nonzero mesh size.
  memcpy(&rec, dump.data(), sizeof(rec));
  // Neither count may exceed the element records the whole dump could hold, so their sum cannot
  // overflow the allocation size.
  size_t maxElems = dump.size() / sizeof(ShaderMeshRElemRecord);
  if (rec.numElems < 0 || rec.numTransElems < 0 || size_t(rec.numElems) > maxElems ||
      size_t(rec.numTransElems) > maxElems)
    return nullptr;
  size_t count = size_t(rec.numElems) + size_t(rec.numTransElems);
  // The mesh and its element array share one allocation, which free_scene_mesh frees as one.
  uint8_t *mem = (uint8_t *)object_allocator->alloc(sizeof(ShaderMesh) + count * sizeof(ShaderMesh::RElem));
  ShaderMesh *m = new (mem) ShaderMesh{};
  ShaderMesh::RElem *storage = (ShaderMesh::RElem *)(mem + sizeof(ShaderMesh));
  bool ok = ShaderMesh::patchAfterLoad(dump.data(), dump.size(), rec, *m, storage, mv.mats, mv.matCount, mv.vdata,
    mv.vdataCount);
  // the stored mark of a mesh owning its vertex data would make clear destroy shared buffers
  for (size_t i = 0; ok && i < count; i++)
    ok = mv.elemInRange(storage[i]) && storage[i].mergeId != ShaderMesh::OWNED_VDATA_MERGE_ID;
  if (!ok)
  {
    // Merge ids are zeroed so that clear treats no element of a rejected mesh as owning vertex
    // data.
    for (size_t i = 0; i < count; i++)
      storage[i].mergeId = 0;
    m->clear();
    object_allocator->free(mem);
    return nullptr;
  }
  return m;
}

void free_scene_mesh(ShaderMesh *m)
{
  m->clear();
  object_allocator->free(m);
}

// The constructor installs this as the shader lightmap hook. It maps an index to a texture handle
// through the scene set by the current pass, or gives 0 when there is none.
uint32_t current_lightmap_texture(int index)
{
  IShaderLightmapScene *s = current_lightmap_scene;
  return s ? get_texture_handle(s->getLightmapTexture(index)) : 0;
}
} // namespace

bool scene_reuse_last_visibility = false;
// Shared by every scene and looked up again by each constructor.
int BinaryDumpScene::globalTranspRVar = -1;
int BinaryDumpScene::lightmapScaleVar = -1;

LevelLoadCallback &default_level_load_callback()
{
  static DefaultLevelLoadCallback cb;
  return cb;
}

// When a callback is set, reads larger than CHECKPOINT_READ bytes get a checkpoint before and
// after; smaller reads get none.
void SceneLoadCB::read(void *ptr, int size)
{
  bool big = size > CHECKPOINT_READ && cb;
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
  src.read(ptr, size);
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
}

int SceneLoadCB::tryRead(void *ptr, int size)
{
  bool big = size > CHECKPOINT_READ && cb;
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
  int n = src.tryRead(ptr, size);
  if (big)
    cb->checkpoint(__FILE__, __LINE__);
  return n;
}

// Only global_transp_r and lightmap_type are required; the other variables may stay -1.
BinaryDumpScene::BinaryDumpScene() : loadCb(&default_level_load_callback())
{
  globalTranspRVar = find_shader_var_id("global_transp_r");
  lightmapScaleVar = find_shader_var_id("lightmap_scale");
  lightmapTypeVar = find_shader_var_id("lightmap_type");
  if (globalTranspRVar < 0)
    OST_FATAL("Shader variable '%s' not found.", "global_transp_r");
  if (lightmapTypeVar < 0)
    OST_FATAL("Shader variable '%s' not found.", "lightmap_type");
  static const char *const LAYER_VARS[LAYER_COUNT] = {"ambient_color_tex", "directional_color_tex",
    "direction_and_size_tex", "direction_z_tex"};
  for (int i = 0; i < LAYER_COUNT; i++)
    layerVar[i] = find_shader_var_id(LAYER_VARS[i]);
  worldViewPosVar = find_shader_var_id("world_view_pos");
  dirLightmapScaleVar = find_shader_var_id("directional_lightmap_scale");
  sunColorVar = find_shader_var_id("sun_color_lightmap");
  sunDirVar = find_shader_var_id("sun_direction_lightmap");
  decalVar = find_shader_var_id("decal");
  // A global hook that every constructed scene overwrites.
  shader_lightmap_texture_hook = current_lightmap_texture;
}

BinaryDumpScene::~BinaryDumpScene()
{
  // Cleared so that the lightmap hook never reaches a destroyed scene.
  if (current_lightmap_scene == this)
    current_lightmap_scene = nullptr;
  for (BaseTexture *&t : lightmaps)
    if (t)
      t->destroy(), t = nullptr;
  for (int l = 0; l < LAYER_COUNT; l++)
    for (int i = 0; i < layerTex[l].size(); i++)
    {
      // Each managed id is removed before its texture is destroyed.
      if (i < layerId[l].size() && layerId[l][i] != BAD_TEXTUREID)
        remove_managed_texture(layerId[l][i]);
      if (layerTex[l][i])
        layerTex[l][i]->destroy();
    }
  // Objects and meshes are released before matVdata's reference is dropped, since the meshes were
  // patched against its materials and vertex data.
  for (Object &o : objectStore)
    destroyObject(o);
  for (ShaderMesh *m : meshBlocks)
    free_scene_mesh(m);
  if (matVdata)
    matVdata->delRef();
}

void BinaryDumpScene::destroyObject(Object &o)
{
  // Every pointer and the flags are reset, so a second call on the same object does nothing more.
  if (o.occlusion)
    o.occlusion->delRef();
  o.occlusion = nullptr;
  delete o.portalRef; // detaches it from every sector and the outside list
  o.portalRef = nullptr;
  if (o.drawHook)
    o.drawHook->release();
  o.drawHook = nullptr;
  o.flags = 0;
}

void BinaryDumpScene::load(IGenLoad &stream, const Tab<TextureId> &levelTextures, bool levelScene)
{
  // One load per scene; the first load sets matVdata.
  if (matVdata)
    bad_data("loaded twice");
  SceneLoadCB crd(stream, loadCb);
  checkpoint(loadCb, __LINE__);
  Header h;
  crd.read(&h, sizeof(h));
  // Label and revision failures throw a LoadException; every bound below is fatal.
  if (h.label != LABEL)
    OST_STREAM_RAISE(IGenLoad::LoadException("label scn2 not found", crd.tell()));
  if (h.revision < MIN_REVISION)
    OST_STREAM_RAISE(IGenLoad::LoadException("old scene revision, must be >=2007/19/06", crd.tell()));
  if (h.lightmapCount < 0 || h.lightmapCount > MAX_LIGHTMAPS)
    bad_data("lightmap count");
  if (h.objectBlockSize < 8 || h.objectBlockSize > MAX_BLOCK)
    bad_data("object block size");
  if (h.intCount < 0 || h.intCount > MAX_BLOCK / 4 || h.extraCount < 0 || h.extraCount > MAX_BLOCK / EXTRA_RECORD)
    bad_data("trailing counts");
  checkpoint(loadCb, __LINE__);

  if (is_sun_kind(h.kind))
  {
    crd.read(&sunColor, sizeof(sunColor));
    crd.read(&sunDir, sizeof(sunDir));
  }
  // One int is read and not kept.
  crd.readInt();

  matVdata = ShaderMatVdata::create(h.texCount, h.matCount, h.vdataCount, h.dataSize);
  matVdata->addRef();
  ShaderMatVdata::readTextureIndices(crd, *matVdata, levelTextures.data, levelTextures.size());

  lightmapScale = h.scale;
  lightmapFactor = h.factor;
  lightmapKind = h.kind;
  // Every lightmap slot starts null, so a failure part way through leaves no slot unset.
  lightmaps.resize(h.lightmapCount);
  for (BaseTexture *&t : lightmaps)
    t = nullptr;
  // Layer arrays exist only with static bump on and only for kinds with layers; storePart and
  // setLightmap rely on their sizes.
  if (use_static_bump)
    for (int l = 0; l < layer_count_of(h.kind); l++)
    {
      layerTex[l].resize(h.lightmapCount);
      layerId[l].resize(h.lightmapCount);
      for (int i = 0; i < h.lightmapCount; i++)
        layerTex[l][i] = nullptr, layerId[l][i] = BAD_TEXTUREID;
    }

  // Lightmap offsets are relative to this position, which is just before the offset table.
  int base = crd.tell();
  // LM_DUAL stores two offsets per lightmap; loadLightmaps uses the second.
  std::vector<int32_t> lmOfs(size_t(h.lightmapCount) * (h.kind == LM_DUAL ? 2 : 1));
  if (!lmOfs.empty())
    crd.read(lmOfs.data(), int(lmOfs.size() * 4));

  matVdata->loadMatVdata(crd, loadCb);
  checkpoint(loadCb, __LINE__);

  // The object block, the ints and the extra records form one zlib stream. It is closed before the
  // lightmaps are read by seeking in crd.
  ZlibLoadCB zcrd(crd, 0x7FFFFFFF);
  loadObjects(zcrd, h.objectBlockSize, levelScene);
  checkpoint(loadCb, __LINE__);
  for (int i = 0; i < h.intCount; i++)
    zcrd.readInt();
  extraRecords.clear();
  // extraCount is at most MAX_BLOCK / EXTRA_RECORD, so the byte count stays within MAX_BLOCK.
  read_block(zcrd, int64_t(h.extraCount) * EXTRA_RECORD, extraRecords);
  zcrd.close();

  if (!lmOfs.empty())
    loadLightmaps(crd, base, lmOfs);
  ShaderMatVdata::preloadTextures(*matVdata, loadCb);
  checkpoint(loadCb, __LINE__);
}

// The object block, then every level mesh of every object in order.
void BinaryDumpScene::loadObjects(IGenLoad &zcrd, int block_size, bool level_scene)
{
  read_block(zcrd, block_size, objectData);
  const std::vector<uint8_t> &d = objectData;
  // The block begins with the offset of the object records and their count.
  int32_t recOfs = read_at<int32_t>(d, 0), count = read_at<int32_t>(d, 4);
  if (count != 0 && !fits(recOfs, count, OBJECT_RECORD, d.size()))
    bad_data("object offsets");

  // Records and level arrays checked before anything is made.
  size_t lodTotal = 0;
  for (int i = 0; i < count; i++)
  {
    size_t rec = size_t(recOfs) + size_t(i) * OBJECT_RECORD;
    // Record offsets 16, 20 and 92 hold the level array offset, the level count and the extra
    // offset, which is -1 for none.
    int32_t lodsOfs = read_at<int32_t>(d, rec + 16), lodCount = read_at<int32_t>(d, rec + 20);
    int32_t extra = read_at<int32_t>(d, rec + 92);
    // At most 255 levels, so the uint8_t curLod can hold any level index.
    if (lodCount < 0 || lodCount > 255 || (lodCount && !fits(lodsOfs, lodCount, LOD_RECORD, d.size())))
      bad_data("level-of-detail offsets");
    if (extra != -1 && (extra < 0 || size_t(extra) >= d.size()))
      bad_data("extra offset");
    for (int l = 0; l < lodCount; l++)
    {
      int32_t size = read_at<int32_t>(d, size_t(lodsOfs) + size_t(l) * LOD_RECORD);
      // Size 0 means no mesh; any other size must hold at least the mesh record that
      // make_scene_mesh copies.
      if (size != 0 && (size < int(sizeof(ShaderMeshRecord)) || size > MAX_BLOCK))
        bad_data("mesh sizes");
    }
    lodTotal += size_t(lodCount);
  }

  // Sized once from the checked totals, so the objects and lods pointers into these vectors stay
  // valid.
  objectStore.assign(size_t(count), Object{});
  lodStore.assign(lodTotal, Lod{});
  objects = objectStore.data();
  objectCount = count;
  std::vector<uint8_t> dump;
  size_t lodAt = 0;
  for (int i = 0; i < count; i++)
  {
    size_t rec = size_t(recOfs) + size_t(i) * OBJECT_RECORD;
    Object &o = objectStore[size_t(i)];
    int32_t lodsOfs = read_at<int32_t>(d, rec + 16);
    o.lodCount = read_at<int32_t>(d, rec + 20);
    memcpy(&o.sphere, d.data() + rec + 24, 20);
    o.visRange = read_at<float>(d, rec + 44);
    memcpy(&o.box, d.data() + rec + 48, 24);
    // Only OBJ_KEPT bits come from the file; computeFlags adds the rest.
    o.flags = read_at<uint16_t>(d, rec + 72) & OBJ_KEPT;
    o.transOrder = d[rec + 77];
    o.lodFlags = d[rec + 78];
    o.visState = d[rec + 79];
    o.minDist2 = read_at<float>(d, rec + 80);
    o.maxDist2 = read_at<float>(d, rec + 84);
    int32_t extra = read_at<int32_t>(d, rec + 92);
    // extra points into objectData, which must live as long as the objects do.
    o.extra = extra == -1 ? nullptr : d.data() + extra;
    o.occlusion = create_occlusion_object(o.box);
    o.lods = o.lodCount ? &lodStore[lodAt] : nullptr;
    for (int l = 0; l < o.lodCount; l++)
    {
      size_t ent = size_t(lodsOfs) + size_t(l) * LOD_RECORD;
      Lod &lod = lodStore[lodAt++];
      lod.dist2 = read_at<float>(d, ent + 4);
      int32_t size = read_at<int32_t>(d, ent);
      // Level meshes follow each other in the zlib stream in object and level order. A size-0
      // level reads nothing and keeps a null mesh.
      if (size == 0)
        continue;
      dump.clear();
      read_block(zcrd, size, dump);
      lod.mesh = make_scene_mesh(dump, *matVdata);
      if (!lod.mesh)
        bad_data("mesh elements");
      meshBlocks.push_back(lod.mesh);
    }
    computeFlags(o);
    // A visRange of -1 sends every object of a non-level scene through update_visibility_full.
    if (!level_scene)
      o.visRange = -1;
    checkpoint(loadCb, __LINE__);
  }
}

void BinaryDumpScene::computeFlags(Object &o)
{
  o.flags &= OBJ_KEPT;
  for (int l = 0; l < o.lodCount; l++)
  {
    ShaderMesh *m = o.lods[l].mesh;
    if (!m)
      continue;
    if (m->numElems)
      o.flags |= OBJ_HAS_OPAQUE;
    if (m->numTransElems)
      o.flags |= OBJ_HAS_TRANS;
    // Only opaque elements are checked for decals. One element whose material sets decal to a
    // nonzero value marks the whole object, and both render passes then skip it.
    for (int e = 0; e < m->numElems; e++)
    {
      int v = 0;
      if (decalVar >= 0 && m->elems[e].mat && m->elems[e].mat->getIntVariable(decalVar, v) && v != 0)
        o.flags |= OBJ_DECAL;
    }
  }
  if (o.flags & (OBJ_HAS_OPAQUE | OBJ_HAS_TRANS))
    o.flags |= OBJ_DRAWABLE;
}

// One lightmap's texture or empty block; parts past the first are read only with static bump on.
BaseTexture *BinaryDumpScene::readBlockPart(IGenLoad &crd, int part, int levels, bool required)
{
  BaseTexture *tex = nullptr;
  // The block is always ended, so the stream lands after it whether or not a texture was made.
  int len = crd.beginBlock();
  // A required part is created even from an empty block and is fatal if creation fails. Other
  // parts are skipped when empty, and parts after part 0 are also skipped with static bump off.
  if (required || (len != 0 && (part == 0 || use_static_bump)))
  {
    tex = create_ddsx_tex(crd, 0x4F0, levels, lightmap_quality);
    if (!tex && required)
      OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  }
  crd.endBlock();
  return tex;
}

// A packed DDS file: int32 unpacked size, int32 packed size, the zlib bytes.
BaseTexture *BinaryDumpScene::readPackedPart(IGenLoad &crd, int part, int flags)
{
  int unpacked = crd.readInt(), packed = crd.readInt();
  if (unpacked < 0 || unpacked > MAX_BLOCK || packed < 0)
    bad_data("packed lightmap sizes");
  int start = crd.tell();
  // start + packed must fit an int, since the seek below uses it.
  if (int64_t(start) + packed > INT32_MAX)
    bad_data("packed lightmap sizes");
  BaseTexture *tex = nullptr;
  if (part == 0 || use_static_bump)
  {
    std::vector<uint8_t> dds;
    {
      // Decompression is bounded to the packed bytes; the seek below places the stream after them
      // whether or not they were read.
      ZlibLoadCB z(crd, packed);
      read_block(z, unpacked, dds);
      z.close();
    }
    tex = create_dds_tex(dds.data(), unpacked, flags, 1, lightmap_quality, "LIGHTMAP");
  }
  crd.seekto(start + packed);
  return tex;
}

void BinaryDumpScene::loadLightmaps(IGenLoad &crd, int base, const std::vector<int32_t> &ofs)
{
  const uint32_t kind = lightmapKind;
  // Parts per lightmap are the main texture plus the layer_count_of layers: 3 for LM_SB2, 2 for
  // LM_SB1 and LM_SBMP, and 5 for LM_BUMP. The single-texture kinds have 1.
  int parts = kind == LM_SB2 ? 3 : kind == LM_SB1 || kind == LM_SBMP ? 2 : kind == LM_BUMP ? 5 : 1;
  bool single = kind == LM_DDS || kind == LM_TGA || kind == LM_HDR || kind == LM_DUAL;
  if (!single && parts == 1)
    return; // an unknown kind loads no textures
  for (int i = 0; i < lightmaps.size(); i++)
  {
    int32_t o = kind == LM_DUAL ? ofs[2 * size_t(i) + 1] : ofs[size_t(i)];
    // Each offset is checked against the table base before seeking.
    if (o < 0 || int64_t(base) + o > INT32_MAX)
      bad_data("lightmap offset");
    crd.seekto(base + o);
    if (single)
    {
      // The part is required, so tex is non-null here: a failed creation is fatal.
      BaseTexture *tex = readBlockPart(crd, 0, 1, true);
      tex->preloadResource();
      if (kind == LM_HDR && tex->getResourceType() == RES3D_TEX)
        ((Texture *)tex)->setFilter(TEXFILTER_LINEAR);
      storePart(i, 0, tex);
      continue;
    }
    for (int p = 0; p < parts; p++)
      storePart(i, p,
        kind == LM_SB2 || kind == LM_SB1 ? readBlockPart(crd, p, 0, false)
                                         : readPackedPart(crd, p, kind == LM_BUMP && p == 4 ? 0x6008400 : 0x84F0));
  }
}

// Part 0 is the main texture, part p the layer p - 1; stored at once so that a later failure
// finds every texture made so far owned by the scene.
void BinaryDumpScene::storePart(int lightmap, int part, BaseTexture *tex)
{
  tex = keep_2d(tex);
  if (!tex)
    return;
  if (part == 0)
  {
    lightmaps[lightmap] = tex;
    return;
  }
  int l = part - 1;
  if (layerTex[l].size() <= lightmap)
  {
    tex->destroy(); // static bump off: no layer to keep it
    return;
  }
  layerTex[l][lightmap] = tex;
  char name[64];
  // The managed name comes from the texture handle for LM_BUMP, and otherwise from the texture's
  // address, with one suffix for layer 0 and another for the rest.
  if (lightmapKind == LM_BUMP)
    snprintf(name, sizeof(name), "%d", int(get_texture_handle(tex)));
  else
    snprintf(name, sizeof(name), l == 0 ? "%pLM" : "%pLMC", (void *)tex);
  layerId[l][lightmap] = add_managed_texture_basetex(name, tex);
}

void BinaryDumpScene::loadPortalAssignment(IGenLoad &cb)
{
  // The current references and boxes go to the chunk loader, and the handles it leaves are stored
  // back.
  std::vector<PortalVisObject *> handles(static_cast<size_t>(objectCount));
  std::vector<BBox3> boxes(static_cast<size_t>(objectCount));
  for (int i = 0; i < objectCount; i++)
    handles[size_t(i)] = objects[i].portalRef, boxes[size_t(i)] = objects[i].box;
  load_portvis_scene_chunk(cb, handles.data(), boxes.data(), objectCount);
  for (int i = 0; i < objectCount; i++)
    objects[i].portalRef = handles[size_t(i)];
}

bool BinaryDumpScene::replaceTexture(TextureId from, TextureId to)
{
  bool changed = false;
  for (ShaderMesh *m : meshBlocks)
    changed = m->replaceTexture(from, to) || changed;
  return changed;
}

BaseTexture *BinaryDumpScene::getLightmapTexture(int index)
{
  // An index out of range, including a negative one, gives null.
  return index >= 0 && index < lightmaps.size() ? lightmaps[index] : nullptr;
}
