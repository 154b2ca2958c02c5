// Shader mesh resources (plain, skinned, morph): loading the mesh data into one block with the
// native lists, cloning by relocation, release; the bone-matrix update of skinned meshes.
#include <debug/ost_fatal.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <shaders/ost_meshResources.h>
#include <string.h>

namespace
{
// Any malformed resource stops the program through OST_FATAL with a short reason.
[[noreturn]] void bad_data(const char *what) { OST_FATAL("bad shader mesh resource: %s", what); }

size_t align16(size_t n) { return (n + 15) & ~size_t(15); }

// True when count records of rec_size bytes fit from ofs within size bytes. Dividing instead of
// multiplying avoids overflow; e.g. size 100, ofs 90 and 4-byte records allow at most 2.
bool fits(uint32_t ofs, int64_t count, size_t rec_size, size_t size)
{
  return count >= 0 && ofs <= size && uint64_t(count) <= (size - ofs) / rec_size;
}

template <class T>
T read_at(const uint8_t *data, size_t ofs)
{
  T v;
  // Copying out avoids unaligned reads from the byte buffer.
  memcpy(&v, data + ofs, sizeof(T));
  return v;
}

// Shifts a pointer by a byte delta, used to carry pointers into a copied block.
template <class T>
void move_ptr(T *&p, ptrdiff_t d)
{
  p = (T *)((char *)p + d);
}

// The mesh data of a resource read from the stream, and where its block goes.
struct StoredMesh
{
  std::vector<uint8_t> bytes;
  ShaderMeshRecord mesh;
  // Offset of the ShaderMeshRecord within bytes, after the resource type's own header.
  int meshOfs;
  // Plain plus transparent elements, the number of native RElem slots.
  int elemCount;
};

void read_mesh_data(StoredMesh &md, int data_size, IGenLoad &cb, ShaderMatVdata *mv, int mesh_ofs)
{
  if (!mv)
    bad_data("no material vertex data");
  if (mv->loadState != ShaderMatVdata::LOADED)
    bad_data("material vertex data not loaded");
  // -1 means the size comes from the stream.
  if (data_size == -1)
    data_size = cb.readInt();
  // The data must at least hold the ShaderMeshRecord at mesh_ofs; the skinned and morph loaders
  // put their own header before it.
  if (data_size < mesh_ofs + int(sizeof(ShaderMeshRecord)))
    bad_data("data size");
  read_growing(cb, data_size, [&](int64_t n) {
    md.bytes.resize(size_t(n));
    return md.bytes.data();
  });
  md.meshOfs = mesh_ofs;
  md.mesh = read_at<ShaderMeshRecord>(md.bytes.data(), size_t(mesh_ofs));
  size_t maxElems = md.bytes.size() / sizeof(ShaderMeshRElemRecord);
  // Each count is bounded by how many element records the data could hold, which also limits the
  // size of the native element area.
  if (md.mesh.numElems < 0 || md.mesh.numTransElems < 0 || size_t(md.mesh.numElems) > maxElems ||
      size_t(md.mesh.numTransElems) > maxElems)
    bad_data("element counts");
  md.elemCount = md.mesh.numElems + md.mesh.numTransElems;
}

template <class T>
uint8_t *tail_of(const T *obj)
{
  return (uint8_t *)obj + align16(sizeof(T));
}

// The mesh of md patched into mesh, its elements in storage; false for bad indices or ranges.
bool patch_mesh(const StoredMesh &md, const uint8_t *data, ShaderMesh &mesh, ShaderMesh::RElem *storage,
  ShaderMatVdata &mv)
{
  if (!ShaderMesh::patchAfterLoad(data, md.bytes.size(), md.mesh, mesh, storage, mv.mats, mv.matCount, mv.vdata,
        mv.vdataCount))
    return false;
  // After patching, each element must also pass elemInRange; one bad element clears the whole
  // mesh.
  for (int i = 0; i < md.elemCount; i++)
    if (!mv.elemInRange(storage[i]))
    {
      mesh.clear();
      return false;
    }
  return true;
}

// r with its mesh patched (elements at the start of its tail); a bad mesh destroys r and is fatal.
template <class R>
R *patch_or_fail(R *r, const StoredMesh &md, const uint8_t *data, ShaderMesh &mesh, ShaderMatVdata &mv)
{
  if (!patch_mesh(md, data, mesh, (ShaderMesh::RElem *)tail_of(r), mv))
  {
    delete r;
    bad_data("mesh elements");
  }
  return r;
}
} // namespace

template <class Data>
template <class T>
T *ShaderMeshResourceBlock<Data>::makeBlock(size_t natives, const std::vector<uint8_t> &data, ShaderMatVdata *mv,
  uint8_t *&out_data)
{
  // Layout is T rounded to 16 bytes, then the native area rounded to 16, then a copy of the stream
  // data; e.g. a 40-byte T and 72 native bytes put the tail at 48 and the data at tail + 80.
  size_t tail = align16(natives) + data.size();
  uint8_t *mem = (uint8_t *)object_allocator->alloc(align16(sizeof(T)) + tail);
  T *r = new (mem) T;
  // The tail is zeroed so native areas start cleared before patching.
  memset(tail_of(r), 0, tail);
  r->tailSize = tail;
  r->dataSize = int32_t(data.size());
  r->matVdata = mv;
  out_data = tail_of(r) + align16(natives);
  memcpy(out_data, data.data(), data.size());
  return r;
}

template <class Data>
template <class T>
T *ShaderMeshResourceBlock<Data>::copyBlock(const T *src, ptrdiff_t &out_delta)
{
  uint8_t *mem = (uint8_t *)object_allocator->alloc(align16(sizeof(T)) + src->tailSize);
  T *c = new (mem) T;
  // The whole tail is copied bytewise. out_delta is how far it moved, so every pointer into the
  // old tail is fixed by adding it.
  memcpy(tail_of(c), tail_of(src), src->tailSize);
  out_delta = tail_of(c) - tail_of(src);
  c->tailSize = src->tailSize;
  c->dataSize = src->dataSize;
  c->matVdata = src->matVdata;
  // meshData is copied as is and still points into the source; each clone rebases or moves it.
  c->meshData = src->meshData;
  return c;
}

ShaderMeshResource *ShaderMeshResource::load(int data_size, IGenLoad &cb, ShaderMatVdata *mv)
{
  StoredMesh md;
  read_mesh_data(md, data_size, cb, mv, 0);
  size_t natives = sizeof(ShaderMesh::RElem) * md.elemCount;
  uint8_t *data;
  ShaderMeshResource *r = makeBlock<ShaderMeshResource>(natives, md.bytes, mv, data);
  return patch_or_fail(r, md, data, r->meshData, *mv);
}

ShaderMeshResource *ShaderMeshResource::clone()
{
  ptrdiff_t d;
  ShaderMeshResource *c = copyBlock(this, d);
  ShaderMesh::rebase(tail_of(c), tail_of(this), c->meshData);
  return c;
}

ShaderMeshResource::~ShaderMeshResource()
{
  meshData.clear();
  matVdata.release();
}

ShaderSkinnedMeshResource *ShaderSkinnedMeshResource::load(int data_size, IGenLoad &cb, ShaderMatVdata *mv)
{
  StoredMesh md;
  read_mesh_data(md, data_size, cb, mv, sizeof(ShaderSkinnedMeshRecord));
  const uint8_t *src = md.bytes.data();
  const size_t size = md.bytes.size();
  auto h = read_at<ShaderSkinnedMeshRecord>(src, 0);
  // Bones need 4-byte alignment and must fit. Node ids and group materials are checked even with
  // zero counts, which then only needs the offset inside the data.
  if (h.boneCount && (h.bonesOfs % 4 || !fits(h.bonesOfs, h.boneCount, sizeof(ShaderSkinnedMesh::Bone), size)))
    bad_data("bones");
  if (h.boneGroupCount && !fits(h.boneGroupsOfs, h.boneGroupCount, sizeof(ShaderBoneGroupRecord), size))
    bad_data("bone groups");
  if (h.boneCount < 0 || h.boneGroupCount < 0 || h.boneNodeIdsOfs % 4 ||
      !fits(h.boneNodeIdsOfs, h.boneCount, 4, size) || !fits(h.groupMatsOfs, h.boneGroupCount, 4, size))
    bad_data("bone nodes or group materials");
  for (int g = 0; g < h.boneGroupCount; g++)
  {
    auto gr = read_at<ShaderBoneGroupRecord>(src, h.boneGroupsOfs + size_t(g) * sizeof(ShaderBoneGroupRecord));
    if (gr.boneNumCount && !fits(gr.boneNumsOfs, gr.boneNumCount, 1, size))
      bad_data("bone numbers");
    // Bone numbers are single bytes indexing bones, so each must be below boneCount.
    for (int j = 0; j < gr.boneNumCount; j++)
      if (src[gr.boneNumsOfs + j] >= h.boneCount)
        bad_data("bone number");
    if (gr.constCount && (gr.constsOfs % 4 || !fits(gr.constsOfs, gr.constCount, 4, size)))
      bad_data("bone constants");
    // updateBones writes 12 floats per bone, so a group with 5 bones needs at least 60 constants.
    if (gr.constCount < 0 || int64_t(gr.constCount) < int64_t(gr.boneNumCount) * 12)
      bad_data("bone constants shorter than the bones");
    // Each group's material index must exist in mv->mats.
    int mat = read_at<int32_t>(src, h.groupMatsOfs + size_t(g) * 4);
    if (mat < 0 || mat >= mv->matCount)
      bad_data("group material");
  }

  // The native area holds the elements first, then bone groups, then one material pointer per
  // group. Bones, node ids, bone numbers and constants point into the copied data.
  size_t elemBytes = sizeof(ShaderMesh::RElem) * md.elemCount;
  size_t groupBytes = sizeof(ShaderSkinnedMesh::BoneGroup) * h.boneGroupCount;
  size_t natives = elemBytes + groupBytes + sizeof(ShaderMaterial *) * h.boneGroupCount;
  uint8_t *data;
  ShaderSkinnedMeshResource *r = makeBlock<ShaderSkinnedMeshResource>(natives, md.bytes, mv, data);
  uint8_t *t = tail_of(r);
  ShaderSkinnedMesh &s = r->meshData;
  s.bones = h.boneCount ? (ShaderSkinnedMesh::Bone *)(data + h.bonesOfs) : nullptr;
  s.boneCount = h.boneCount;
  s.boneGroups = h.boneGroupCount ? (ShaderSkinnedMesh::BoneGroup *)(t + elemBytes) : nullptr;
  s.boneGroupCount = h.boneGroupCount;
  s.boneNodeIds = (int32_t *)(data + h.boneNodeIdsOfs);
  s.groupMats = (ShaderMaterial **)(t + elemBytes + groupBytes);
  for (int g = 0; g < h.boneGroupCount; g++)
  {
    auto gr = read_at<ShaderBoneGroupRecord>(src, h.boneGroupsOfs + size_t(g) * sizeof(ShaderBoneGroupRecord));
    ShaderSkinnedMesh::BoneGroup &bg = s.boneGroups[g];
    bg.boneNums = gr.boneNumCount ? data + gr.boneNumsOfs : nullptr;
    bg.boneNumCount = gr.boneNumCount;
    bg.consts = gr.constCount ? (float *)(data + gr.constsOfs) : nullptr;
    bg.constCount = gr.constCount;
    // Each group holds a reference on its material, dropped in the destructor; if patching fails,
    // deleting r drops these too.
    ShaderMaterial *m = mv->mats[read_at<int32_t>(src, h.groupMatsOfs + size_t(g) * 4)];
    if (m)
      m->addRef();
    s.groupMats[g] = m;
  }
  return patch_or_fail(r, md, data, s.mesh, *mv);
}

ShaderSkinnedMeshResource *ShaderSkinnedMeshResource::clone()
{
  ptrdiff_t d;
  ShaderSkinnedMeshResource *c = copyBlock(this, d);
  ShaderSkinnedMesh &s = c->meshData;
  ShaderMesh::rebase(tail_of(c), tail_of(this), s.mesh);
  // Pointers into the tail move by d, while those left null by a zero count stay null. boneNodeIds
  // and groupMats are always set, so they always move.
  if (s.boneCount)
    move_ptr(s.bones, d);
  if (s.boneGroupCount)
    move_ptr(s.boneGroups, d);
  move_ptr(s.boneNodeIds, d);
  move_ptr(s.groupMats, d);
  for (int g = 0; g < s.boneGroupCount; g++)
  {
    ShaderSkinnedMesh::BoneGroup &bg = s.boneGroups[g];
    if (bg.boneNumCount)
      move_ptr(bg.boneNums, d);
    if (bg.constCount)
      move_ptr(bg.consts, d);
    // The clone takes its own reference on each group material.
    if (s.groupMats[g])
      s.groupMats[g]->addRef();
  }
  return c;
}

ShaderSkinnedMeshResource::~ShaderSkinnedMeshResource()
{
  ShaderSkinnedMesh &s = meshData;
  s.mesh.clear();
  // The group material references are dropped, each slot cleared first.
  for (int g = 0; g < s.boneGroupCount; g++)
    if (ShaderMaterial *m = s.groupMats[g])
    {
      s.groupMats[g] = nullptr;
      m->delRef();
    }
  s.bones = nullptr;
  s.boneGroups = nullptr;
  s.boneCount = s.boneGroupCount = 0;
  matVdata.release();
}

ShaderMorphMeshResource *ShaderMorphMeshResource::load(int data_size, IGenLoad &cb, ShaderMatVdata *mv)
{
  StoredMesh md;
  read_mesh_data(md, data_size, cb, mv, sizeof(ShaderMorphMeshRecord));
  const size_t size = md.bytes.size();
  auto h = read_at<ShaderMorphMeshRecord>(md.bytes.data(), 0);
  // Morph arrays are byte ranges that must lie inside the data when not empty.
  if ((h.arr0Count && !fits(h.arr0Ofs, h.arr0Count, 1, size)) ||
      (h.arr1Count && !fits(h.arr1Ofs, h.arr1Count, 1, size)))
    bad_data("morph arrays");
  uint8_t *data;
  size_t natives = sizeof(ShaderMesh::RElem) * md.elemCount;
  ShaderMorphMeshResource *r = makeBlock<ShaderMorphMeshResource>(natives, md.bytes, mv, data);
  ShaderMorphMesh &m = r->meshData;
  m.arr[0] = {h.arr0Count ? data + h.arr0Ofs : nullptr, h.arr0Count};
  m.arr[1] = {h.arr1Count ? data + h.arr1Ofs : nullptr, h.arr1Count};
  m.k[0] = h.k[0], m.k[1] = h.k[1];
  return patch_or_fail(r, md, data, m.mesh, *mv);
}

ShaderMorphMeshResource *ShaderMorphMeshResource::clone()
{
  ptrdiff_t d;
  ShaderMorphMeshResource *c = copyBlock(this, d);
  ShaderMesh::rebase(tail_of(c), tail_of(this), c->meshData.mesh);
  for (ShaderMorphMesh::Array &a : c->meshData.arr)
    if (a.count)
      move_ptr(a.data, d);
  return c;
}

ShaderMorphMeshResource::~ShaderMorphMeshResource()
{
  meshData.mesh.clear();
  meshData.arr[0] = meshData.arr[1] = {nullptr, 0};
  matVdata.release();
}

// Each bone's curTm is computed by mul_tm from orgTm and its node's world matrix. Each group's
// constants then get 12 floats per bone j from 12*j: the three columns c of curTm, each as its
// four rows at c*4+r.
void ShaderSkinnedMesh::updateBones(ShaderSkinnedMesh &sm, IShaderNodeMatrices &nodes)
{
  for (int i = 0; i < sm.boneCount; i++)
    tmops::mul_tm(sm.bones[i].orgTm, nodes.getNodeWtm(sm.boneNodeIds[i]), sm.bones[i].curTm);
  for (int g = 0; g < sm.boneGroupCount; g++)
  {
    const BoneGroup &bg = sm.boneGroups[g];
    for (int j = 0; j < bg.boneNumCount; j++)
    {
      const TMatrix &m = sm.bones[bg.boneNums[j]].curTm;
      float *out = bg.consts + 12 * j;
      for (int c = 0; c < 3; c++)
        for (int r = 0; r < 4; r++)
          out[c * 4 + r] = m.m[r][c];
    }
  }
}

// shared and clones are parallel vectors. ShaderMesh handles the plain and transparent elements.
// Then each group material found in shared is replaced by the matching clone, with the clone's
// reference taken before the old one is dropped.
void ShaderSkinnedMesh::cloneMaterialsUsingTexture(TextureId id, ShaderSkinnedMesh &sm,
  std::vector<ShaderMaterial *> &shared, std::vector<ShaderMaterial *> &clones)
{
  ShaderMesh::cloneMaterialsUsingTexture(id, shared, clones, sm.mesh.elems, sm.mesh.numElems);
  ShaderMesh::cloneMaterialsUsingTexture(id, shared, clones, sm.mesh.transElems, sm.mesh.numTransElems);
  for (int g = 0; g < sm.boneGroupCount; g++)
    for (size_t k = 0; k < shared.size(); k++)
      if (sm.groupMats[g] == shared[k])
      {
        clones[k]->addRef();
        sm.groupMats[g]->delRef();
        sm.groupMats[g] = clones[k];
        break;
      }
}
