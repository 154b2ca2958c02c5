// Dynamic model resources: the node-name map, the levels of detail with their meshes, the lods
// stream with its skin variants, the model with its own node tree; clones and texture changes.
#include <3d/ost_drvCaps.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_storedBlock.h>
#include <ioSys/ost_zlibIo.h>
#include <scene/ost_dynamicScene.h>
#include <util/ost_nameMap.h>
#include <string.h>
#include <algorithm>

namespace
{
// Because this never returns, callers may use data after it without a further check.
[[noreturn]] void bad_data(const char *what) { OST_FATAL("bad dynamic model: %s", what); }

// Sizes of one block above this are refused (a stream cannot hold them).
constexpr int MAX_BLOCK = 1 << 30;

void read_name_map(const std::vector<uint8_t> &d, size_t rec_ofs, DynSceneResNameMapResource::NameIdMap &map)
{
  // A map record is four int32s: name offset table position and count, then id table position and
  // count.
  int32_t namesOfs = read_at<int32_t>(d, rec_ofs), nameCount = read_at<int32_t>(d, rec_ofs + 4);
  int32_t idsOfs = read_at<int32_t>(d, rec_ofs + 8), idCount = read_at<int32_t>(d, rec_ofs + 12);
  // Names and ids are paired by index, so their counts must match.
  if (!fits(namesOfs, nameCount, 4, d.size()) || !fits(idsOfs, idCount, 2, d.size()) || idCount != nameCount)
    bad_data("name map");
  for (int i = 0; i < nameCount; i++)
  {
    int32_t ofs = read_at<int32_t>(d, size_t(namesOfs) + 4 * size_t(i));
    // Each name must end with a zero byte inside the block, so reading it stays within d.
    if (ofs < 0 || size_t(ofs) >= d.size() || !memchr(d.data() + ofs, 0, d.size() - size_t(ofs)))
      bad_data("name map");
    // The names point into d, so the block must stay alive as long as the map.
    map.names.push_back((const char *)d.data() + ofs);
    map.ids.push_back(read_at<uint16_t>(d, size_t(idsOfs) + 2 * size_t(i)));
  }
}

int vs_const_count() { return get_driver_caps().maxVsConsts; }
} // namespace

int DynSceneResNameMapResource::NameIdMap::getNameId(const char *name) const
{
  // The name list is searched as a sorted list; a name not found gives -1.
  int i = sorted_name_list_find(names.data(), int(names.size()), name);
  return i >= 0 ? ids[size_t(i)] : -1;
}

DynSceneResNameMapResource *DynSceneResNameMapResource::load(IGenLoad &cb)
{
  int size = cb.readInt();
  // The block must hold at least the three 16-byte map records read below.
  if (size < 48 || size > MAX_BLOCK)
    bad_data("name map size");
  DynSceneResNameMapResource *r = new DynSceneResNameMapResource;
  read_block(cb, size, r->data);
  // The node names and the two further maps use the records at offsets 0, 16 and 32.
  read_name_map(r->data, 0, r->nodeNames);
  read_name_map(r->data, 16, r->maps[0]);
  read_name_map(r->data, 32, r->maps[1]);
  return r;
}

// Level data block: int32 rigid array offset, rigid count, skin array offset, skin count; rigid
// records of 36 bytes; mesh entries of 8 (int32 size, int16 unused, int16 disabled).
DynamicRenderableSceneResource *DynamicRenderableSceneResource::load(DynSceneResNameMapResource *name_map,
  IGenLoad &cb, ShaderMatVdata *mv, int size)
{
  // A size of -1 means the block's own size is read from the stream first.
  if (size == -1)
    size = cb.readInt();
  if (size < 16 || size > MAX_BLOCK)
    bad_data("level data size");
  std::vector<uint8_t> d;
  read_block(cb, size, d);
  int32_t rigidsOfs = read_at<int32_t>(d, 0), rigidCount = read_at<int32_t>(d, 4);
  int32_t skinsOfs = read_at<int32_t>(d, 8), skinCount = read_at<int32_t>(d, 12);
  if (!fits(rigidsOfs, rigidCount, 36, d.size()) || !fits(skinsOfs, skinCount, 4, d.size()))
    bad_data("level offsets");

  // Entries checked before any mesh is read.
  struct Pending
  {
    int32_t ofs, count;
  };
  // Every mesh entry is checked before any mesh is loaded, because the meshes follow in the stream
  // and a bad entry found halfway would leave it partly consumed.
  std::vector<Pending> lists;
  for (int i = 0; i < rigidCount; i++)
    for (int k = 0; k < 2; k++)
    {
      // A rigid record holds the mesh list (offset, count) at 0, the morph list at 8, the sphere
      // centre at 16, the radius at 28 and the node id at 32.
      size_t rec = size_t(rigidsOfs) + 36 * size_t(i);
      Pending p{read_at<int32_t>(d, rec + 8 * k), read_at<int32_t>(d, rec + 8 * k + 4)};
      if (!fits(p.ofs, p.count, 8, d.size()))
        bad_data("mesh entry offsets");
      for (int e = 0; e < p.count; e++)
        if (read_at<int32_t>(d, size_t(p.ofs) + 8 * size_t(e)) <= 0)
          bad_data("mesh sizes");
      lists.push_back(p);
    }

  RefPtr<DynamicRenderableSceneResource> r = new DynamicRenderableSceneResource; // a failing load unwinds
  r->dataSize = size;
  r->nameMap = name_map;
  r->rigids.resize(size_t(rigidCount));
  r->skins.resize(size_t(skinCount));
  for (int i = 0; i < rigidCount; i++)
  {
    size_t rec = size_t(rigidsOfs) + 36 * size_t(i);
    Rigid &rg = r->rigids[size_t(i)];
    rg.sphCenter = read_at<Point3>(d, rec + 16);
    rg.sphRadius = read_at<float>(d, rec + 28);
    rg.nodeId = read_at<int16_t>(d, rec + 32);
    // The checked lists are stored two per rigid, meshes at 2i and morphs at 2i + 1.
    const Pending &pm = lists[2 * size_t(i)], &pf = lists[2 * size_t(i) + 1];
    rg.meshes.resize(size_t(pm.count));
    for (int e = 0; e < pm.count; e++)
    {
      size_t ent = size_t(pm.ofs) + 8 * size_t(e);
      // Meshes are read one after another from cb, so they are loaded in the same rigid and entry
      // order as they were written.
      rg.meshes[size_t(e)].mesh = ShaderMeshResource::load(read_at<int32_t>(d, ent), cb, mv);
      rg.meshes[size_t(e)].disabled = read_at<int16_t>(d, ent + 6);
    }
    rg.morphs.resize(size_t(pf.count));
    for (int e = 0; e < pf.count; e++)
    {
      size_t ent = size_t(pf.ofs) + 8 * size_t(e);
      rg.morphs[size_t(e)].mesh = ShaderMorphMeshResource::load(read_at<int32_t>(d, ent), cb, mv);
      rg.morphs[size_t(e)].disabled = read_at<int16_t>(d, ent + 6);
    }
  }
  // The extra reference keeps the object alive while r lets go of its own; the count is then set
  // back to zero so the caller receives it holding no reference.
  DynamicRenderableSceneResource *out = r.get();
  out->addRef();
  r = nullptr;
  out->ref_count = 0;
  return out;
}

void DynamicRenderableSceneResource::updateMaxPasses()
{
  // The pass count starts at one and grows to the largest material pass count of any rigid mesh,
  // morph mesh or skin.
  maxPasses = 1;
  for (Rigid &rg : rigids)
  {
    for (auto &e : rg.meshes)
      if (e.mesh)
        maxPasses = std::max(maxPasses, e.mesh->getMesh()->maxMaterialPasses);
    for (auto &e : rg.morphs)
      if (e.mesh)
        maxPasses = std::max(maxPasses, e.mesh->getMesh()->mesh.maxMaterialPasses);
  }
  for (auto &s : skins)
    if (s)
      maxPasses = std::max(maxPasses, s->getMesh()->mesh.maxMaterialPasses);
}

void DynamicRenderableSceneResource::makeSkinConsts()
{
  // One constant list is made per skin slot, and empty slots keep an empty list so indices still
  // line up with skins.
  skinConsts.assign(skins.size(), {});
  for (size_t i = 0; i < skins.size(); i++)
    if (skins[i])
    {
      ShaderSkinnedMesh &sm = *skins[i]->getMesh();
      for (int g = 0; g < sm.boneGroupCount; g++)
        skinConsts[i].push_back(ShaderConstArray{sm.boneGroups[g].consts, sm.boneGroups[g].constCount / 4});
    }
}

DynamicRenderableSceneResource *DynamicRenderableSceneResource::clone()
{
  DynamicRenderableSceneResource *c = new DynamicRenderableSceneResource;
  c->dataSize = dataSize;
  c->maxPasses = maxPasses;
  c->nameMap = nameMap;
  // The rigid records are copied first and then each mesh pointer is replaced by a clone of its
  // mesh.
  c->rigids = rigids;
  c->skins.resize(skins.size());
  for (Rigid &rg : c->rigids)
  {
    for (auto &e : rg.meshes)
      if (e.mesh)
        e.mesh = e.mesh->clone();
    for (auto &e : rg.morphs)
      if (e.mesh)
        e.mesh = e.mesh->clone();
  }
  for (size_t i = 0; i < skins.size(); i++)
    if (skins[i])
      c->skins[i] = skins[i]->clone();
  // The constant arrays point into each skin's bone groups, so they are rebuilt for the cloned
  // skins.
  c->makeSkinConsts();
  return c;
}

bool DynamicRenderableSceneResource::replaceTexture(TextureId from, TextureId to)
{
  bool changed = false;
  // Every mesh is visited even after a change, so the texture is replaced everywhere it occurs.
  for (Rigid &rg : rigids)
  {
    for (auto &e : rg.meshes)
      if (e.mesh && e.mesh->getMesh()->replaceTexture(from, to))
        changed = true;
    for (auto &e : rg.morphs)
      if (e.mesh && e.mesh->getMesh()->mesh.replaceTexture(from, to))
        changed = true;
  }
  for (auto &s : skins)
    if (s && s->getMesh()->mesh.replaceTexture(from, to))
      changed = true;
  return changed;
}

void DynamicRenderableSceneResource::cloneMaterialsUsingTexture(TextureId tex, std::vector<ShaderMaterial *> &shared,
  std::vector<ShaderMaterial *> &clones)
{
  // Only meshes that report using the texture have materials cloned, on both element lists; morph
  // meshes are not visited.
  for (Rigid &rg : rigids)
    for (auto &e : rg.meshes)
      if (e.mesh && e.mesh->getMesh()->usesTexture(tex))
      {
        ShaderMesh &m = *e.mesh->getMesh();
        ShaderMesh::cloneMaterialsUsingTexture(tex, shared, clones, m.elems, m.numElems);
        ShaderMesh::cloneMaterialsUsingTexture(tex, shared, clones, m.transElems, m.numTransElems);
      }
  for (auto &s : skins)
    if (s && s->getMesh()->mesh.usesTexture(tex))
      ShaderSkinnedMesh::cloneMaterialsUsingTexture(tex, *s->getMesh(), shared, clones);
}

namespace
{
// One skin variant: its material vertex data, then a zlib stream of every level's skin sizes
// and skinned meshes.
void read_skin_variant(IGenLoad &cb, ShaderMatVdata &first, std::vector<DynamicRenderableSceneLodsResource::Lod> &lods)
{
  int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), size = cb.readInt();
  // A variant must have as many textures as the first material data, whose texture ids it reuses.
  if (tex != first.texCount)
    bad_data("skin variant texture count");
  RefPtr<ShaderMatVdata> mv = ShaderMatVdata::create(tex, mats, vdata, size);
  for (int i = 0; i < tex; i++)
    mv->texIds[i] = first.texIds[i];
  mv->loadMatVdata(cb, nullptr);
  // All skinned meshes of a variant are read from one compressed stream, which is closed only
  // after every level is read.
  ZlibLoadCB z(cb, 0x7FFFFFFF);
  for (auto &lod : lods)
  {
    auto &skins = lod.scene->skins;
    // Each level's skin sizes come first in the stream, then its skinned meshes in slot order.
    std::vector<int32_t> sizes(skins.size());
    if (!sizes.empty())
      z.read(sizes.data(), int(sizes.size() * 4));
    for (size_t i = 0; i < skins.size(); i++)
    {
      // A size of zero or less cannot be loaded and stops the program.
      if (sizes[i] <= 0)
        bad_data("skinned mesh sizes");
      skins[i] = ShaderSkinnedMeshResource::load(sizes[i], z, mv.get());
    }
  }
  z.close();
}
} // namespace

// Lods data block: int32 lod array offset, lod count, the model box (24 bytes); lod entries of 8
// (int32 level data size, float range).
DynamicRenderableSceneLodsResource *DynamicRenderableSceneLodsResource::load(IGenLoad &cb, int flags)
{
  // The lighting variables are looked up before any drawing can use them.
  init_object_lighting_vars();
  int size = cb.readInt();
  int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), mvSize = cb.readInt();
  if (size < 8 || size > MAX_BLOCK)
    bad_data("lods data size");
  RefPtr<ShaderMatVdata> mv = ShaderMatVdata::create(tex, mats, vdata, mvSize);
  // Bit 2 of flags is passed on to the texture name loader.
  ShaderMatVdata::loadTextureNames(cb, *mv, (flags & 2) != 0);
  mv->loadMatVdata(cb, nullptr);

  std::vector<uint8_t> d;
  read_block(cb, size, d);
  int32_t lodsOfs = read_at<int32_t>(d, 0), lodCount = read_at<int32_t>(d, 4);
  if (!fits(lodsOfs, lodCount, 8, d.size()))
    bad_data("lod offsets");
  RefPtr<DynamicRenderableSceneLodsResource> r = new DynamicRenderableSceneLodsResource;
  r->dataSize = size;
  // The bounding box is copied only when the block holds the 8-byte header plus 24 bytes of box.
  if (d.size() >= 32)
    memcpy(&r->bbox, d.data() + 8, sizeof(BBox3));
  // The name map follows the block and is shared by every level.
  r->nameMap = DynSceneResNameMapResource::load(cb);

  r->lods.resize(size_t(lodCount));
  size_t skinTotal = 0;
  for (int i = 0; i < lodCount; i++)
  {
    int32_t levelSize = read_at<int32_t>(d, size_t(lodsOfs) + 8 * size_t(i));
    if (levelSize < 16)
      bad_data("lod sizes");
    r->lods[size_t(i)].range = read_at<float>(d, size_t(lodsOfs) + 8 * size_t(i) + 4);
    // Every level is read with the same material vertex data, one after another from the stream.
    r->lods[size_t(i)].scene = DynamicRenderableSceneResource::load(r->nameMap.get(), cb, mv.get(), levelSize);
    skinTotal += r->lods[size_t(i)].scene->skins.size();
  }

  // The skin section is present in the stream only when some level has skins.
  if (skinTotal)
  {
    int p = cb.tell();
    int variants = cb.readInt(), sectionSize = cb.readInt();
    // The section starts with 8 header bytes and then 8 bytes per variant pair, so a 200-byte
    // section allows at most 24 variants.
    if (variants < 0 || sectionSize < 8 || (sectionSize - 8) / 8 < variants)
      bad_data("skin section");
    int consts = vs_const_count();
    int chosen = -1;
    for (int i = 0; i < variants && chosen < 0; i++)
    {
      // Each pair is a minimum constant count and an offset; the first variant whose minimum the
      // driver meets is taken.
      int minConsts = cb.readInt(), ofs = cb.readInt();
      if (minConsts > consts)
        continue;
      int at = cb.tell();
      // The offset is relative to the end of the pair just read, e.g. p = 1000, sectionSize = 200
      // and at = 1016 allow offsets up to 184.
      if (ofs < 0 || ofs > p + sectionSize - at)
        bad_data("skin section offsets");
      chosen = i;
      cb.seekrel(ofs);
    }
    if (chosen < 0)
      OST_FATAL("bad dynamic model: no skin variant fits %d vertex shader constants", consts);
    read_skin_variant(cb, *mv, r->lods);
    if (cb.tell() > p + sectionSize)
      bad_data("skin section size");
    // The stream is placed at the end of the section however much of it the chosen variant used.
    cb.seekto(p + sectionSize);
  }

  // Pass counts and skin constants are built only after every level's skins are loaded.
  for (Lod &l : r->lods)
  {
    l.scene->updateMaxPasses();
    l.scene->makeSkinConsts();
  }
  DynamicRenderableSceneLodsResource *out = r.get();
  out->addRef();
  r = nullptr;
  out->ref_count = 0;
  return out;
}

DynamicRenderableSceneLodsResource *DynamicRenderableSceneLodsResource::clone()
{
  DynamicRenderableSceneLodsResource *c = new DynamicRenderableSceneLodsResource;
  c->dataSize = dataSize;
  // The clone shares the name map and clones every level's scene.
  c->nameMap = nameMap;
  c->bbox = bbox;
  c->lods.resize(lods.size());
  for (size_t i = 0; i < lods.size(); i++)
  {
    c->lods[i].range = lods[i].range;
    c->lods[i].scene = lods[i].scene->clone();
  }
  return c;
}

bool DynamicRenderableSceneLodsResource::replaceTexture(TextureId from, TextureId to)
{
  bool changed = false;
  for (Lod &l : lods)
    if (l.scene->replaceTexture(from, to))
      changed = true;
  return changed;
}

DynamicSceneWithTreeResource *DynamicSceneWithTreeResource::load(IGenLoad &cb)
{
  RefPtr<DynamicSceneWithTreeResource> r = new DynamicSceneWithTreeResource;
  // The node tree comes before the lods in the stream.
  r->tree.load(cb);
  r->scene = DynamicRenderableSceneLodsResource::load(cb, 0);
  DynamicSceneWithTreeResource *out = r.get();
  out->addRef();
  r = nullptr;
  out->ref_count = 0;
  return out;
}
