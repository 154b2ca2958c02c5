#pragma once
#include <3d/ost_texMgr.h>
#include <shaders/ost_shaderMesh.h>
#include <util/ost_zObject.h>
#include <stdint.h>

// Material vertex data: the textures, materials and shared vertex and index buffers of a scene
// or resource, which the elements of its shader meshes index. Stored form: the owner's 16-byte
// header (the four counts of create), the texture list (a name block or level indices), then the
// material vertex-data block and the buffer contents, zlib-packed together when dataSize < 0.
// Every offset, count and index read is checked; bad data is a fatal load report.

class IGenLoad;
class LevelLoadCallback;

// The factory of placeholder texture names: it makes no texture.
TextureFactory *get_empty_texture_factory();

// Vertex and index counts of one vertex-data record (for checking element ranges).
struct ShaderVdataExtent
{
  int32_t numVerts, numIndices;
};

class ShaderMatVdata : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(ShaderMatVdata, ZObject, 0x5D4E0122)

  static constexpr int32_t LOADED = 0x444C0000;
  // Counts of create above these are refused as bad data.
  static constexpr int MAX_COUNT = 1 << 20;
  // Buffer contents larger than this are read before their buffer is made.
  static constexpr int DIRECT_READ_MAX = 32 << 20;

  TextureId *texIds; // -1 on creation
  int32_t texCount;
  ShaderMaterial **mats; // null on creation
  int32_t matCount;
  ShaderVdata *vdata;
  int32_t vdataCount;
  int32_t dataSize; // < 0: block and buffers zlib-packed (positive once read)
  int32_t loadState; // LOADED once the block was read
  ShaderVdataExtent *vdataExtents;

  // One block holding the object and its arrays; reference count 0. A count outside
  // [0, MAX_COUNT] or a dataSize of INT_MIN is fatal.
  static ShaderMatVdata *create(int tex_count, int mat_count, int vdata_count, int data_size);

  // The texture-name block into texIds (factory: names absent from the manager are registered
  // with a factory that makes no texture). A block naming more than texCount textures is fatal.
  static void loadTextureNames(IGenLoad &cb, ShaderMatVdata &mv, bool factory);
  // texCount int32 values, each other than -1 an index into the level's ids (checked).
  static void readTextureIndices(IGenLoad &cb, ShaderMatVdata &mv, const TextureId *level_ids, int level_count);
  // The material vertex-data block and the buffer contents; checkpoint is called between the
  // buffer steps (cb may be null; its answers are ignored).
  void loadMatVdata(IGenLoad &cb, LevelLoadCallback *lcb);
  // Preloads the named, referenced textures, last first; stops when checkpoint answers false.
  static void preloadTextures(ShaderMatVdata &mv, LevelLoadCallback *lcb);

  // Whether element r uses a record of this object and stays inside its vertices and indices.
  bool elemInRange(const ShaderMesh::RElem &r) const;

  ~ShaderMatVdata() override;

private:
  ShaderMatVdata() = default;
  // Destroys the buffers and releases the materials made so far, last first.
  void releaseContents();
};
