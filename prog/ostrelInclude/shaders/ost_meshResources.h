#pragma once
#include <math/ost_tmatrix.h>
#include <shaders/ost_shaderMatVdata.h>
#include <stddef.h>
#include <stdint.h>
#include <vector>

// Shader mesh resources: a mesh whose elements point into one ShaderMatVdata (plain), with bones
// whose matrices go to vertex-shader constants every frame (skinned), or with two morph arrays
// (morph). Each is one block holding the object, its native lists and the mesh data read from the
// stream; clone copies the block and relocates it. Load takes the data size (-1: an int32 size
// first), the stream and the material vertex data (one reference held). Every offset, count and
// index of the mesh data is checked; bad data is a fatal load report.

// The world matrices of the nodes bones follow (the dynamic scene instance).
class IShaderNodeMatrices
{
public:
  virtual const TMatrix &getNodeWtm(int node) = 0;

protected:
  ~IShaderNodeMatrices() = default;
};

struct ShaderSkinnedMesh
{
  struct Bone
  {
    TMatrix orgTm; // bone offset matrix
    TMatrix curTm; // orgTm times the node's world matrix, written every frame
  };
  struct BoneGroup
  {
    uint8_t *boneNums; // indices into bones
    int32_t boneNumCount;
    float *consts; // 12 floats per bone: three float4 columns
    int32_t constCount; // floats
  };

  Bone *bones;
  int32_t boneCount;
  BoneGroup *boneGroups;
  int32_t boneGroupCount;
  int32_t *boneNodeIds; // one per bone
  ShaderMaterial **groupMats; // one per group, counted references
  ShaderMesh mesh;

  // curTm of every bone, then every group's constants: bone b's columns (m0c, m1c, m2c, m3c),
  // c = 0..2, at float 12 x j for the group's j-th bone number b.
  static void updateBones(ShaderSkinnedMesh &sm, IShaderNodeMatrices &nodes);
  // Materials using the texture cloned in both element lists; group materials found in shared
  // are replaced by their clones.
  static void cloneMaterialsUsingTexture(TextureId id, ShaderSkinnedMesh &sm, std::vector<ShaderMaterial *> &shared,
    std::vector<ShaderMaterial *> &clones);
};

struct ShaderMorphMesh
{
  struct Array
  {
    uint8_t *data; // read by the users of the resource
    int32_t count;
  };
  Array arr[2];
  float k[2];
  ShaderMesh mesh;
};

// What the three kinds share: the data size, the material vertex data and the mesh data of the
// kind, in one block after the object; load and clone make the blocks.
template <class MeshData>
class ShaderMeshResourceBlock : public ZObject
{
public:
  int32_t dataSize = 0;
  RefPtr<ShaderMatVdata> matVdata;

  MeshData *getMesh() { return &meshData; }

protected:
  MeshData meshData{};
  size_t tailSize = 0; // bytes after the object: native lists and mesh data

  // A block for T with natives bytes of native lists and a copy of the mesh data, whose start
  // goes to out_data.
  template <class T>
  static T *makeBlock(size_t natives, const std::vector<uint8_t> &data, ShaderMatVdata *mv, uint8_t *&out_data);
  // A byte copy of src's block; out_delta is the distance from the old tail to the new one.
  template <class T>
  static T *copyBlock(const T *src, ptrdiff_t &out_delta);
};

class ShaderMeshResource : public ShaderMeshResourceBlock<ShaderMesh>
{
public:
  OST_DECLARE_ZOBJECT(ShaderMeshResource, ZObject, 0x5D4E0123)

  static ShaderMeshResource *load(int data_size, IGenLoad &cb, ShaderMatVdata *mv);
  virtual ShaderMeshResource *clone();
  ~ShaderMeshResource() override;

private:
  friend class ShaderMeshResourceBlock<ShaderMesh>;
  ShaderMeshResource() = default;
};

class ShaderSkinnedMeshResource : public ShaderMeshResourceBlock<ShaderSkinnedMesh>
{
public:
  OST_DECLARE_ZOBJECT(ShaderSkinnedMeshResource, ZObject, 0x5D4E0124)

  static ShaderSkinnedMeshResource *load(int data_size, IGenLoad &cb, ShaderMatVdata *mv);
  virtual ShaderSkinnedMeshResource *clone();
  ~ShaderSkinnedMeshResource() override;

private:
  friend class ShaderMeshResourceBlock<ShaderSkinnedMesh>;
  ShaderSkinnedMeshResource() = default;
};

class ShaderMorphMeshResource : public ShaderMeshResourceBlock<ShaderMorphMesh>
{
public:
  OST_DECLARE_ZOBJECT(ShaderMorphMeshResource, ZObject, 0x5D4E0125)

  static ShaderMorphMeshResource *load(int data_size, IGenLoad &cb, ShaderMatVdata *mv);
  virtual ShaderMorphMeshResource *clone();
  ~ShaderMorphMeshResource() override;

private:
  friend class ShaderMeshResourceBlock<ShaderMorphMesh>;
  ShaderMorphMeshResource() = default;
};

// Stored mesh-data headers (offsets from the start of the mesh data; the ShaderMeshRecord follows
// at offset 24).
struct ShaderSkinnedMeshRecord
{
  uint32_t bonesOfs;
  int32_t boneCount;
  uint32_t boneGroupsOfs;
  int32_t boneGroupCount;
  uint32_t boneNodeIdsOfs;
  uint32_t groupMatsOfs;
};
struct ShaderBoneGroupRecord
{
  uint32_t boneNumsOfs;
  int32_t boneNumCount;
  uint32_t constsOfs;
  int32_t constCount;
};
struct ShaderMorphMeshRecord
{
  uint32_t arr0Ofs;
  int32_t arr0Count;
  uint32_t arr1Ofs;
  int32_t arr1Count;
  float k[2];
};
static_assert(sizeof(ShaderSkinnedMeshRecord) == 24 && sizeof(ShaderMorphMeshRecord) == 24);
static_assert(sizeof(ShaderBoneGroupRecord) == 16);
