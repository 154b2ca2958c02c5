#pragma once
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderMaterial.h>
#include <stdint.h>
#include <vector>

// Shader meshes: element lists pairing a material and its element with a vertex and index range
// of a shared vertex-data record, drawn pass by pass; and one-element meshes built from an
// editable Mesh for one material.

class Mesh;
class ShaderElement;
class IndexBufferObj;
class VertexBufferObj;

// Vertex data of a mesh: one vertex buffer (one stride), one index buffer and the declaration
// cache indices of the plain and the instanced variant.
struct ShaderVdata
{
  VertexBufferObj *vb;
  IndexBufferObj *ib;
  int32_t vdecl;
  int32_t vdeclInstanced;

  // Index buffer (base vertex 0; none without one), declaration and stream 0. Driver failures are fatal.
  static void bind(ShaderVdata *vd, bool instanced);
  // Declarations for the channels and the stride, a static vertex buffer, and an index buffer when
  // index_bytes is not 0 (32-bit indices when the vertex count exceeds 65536).
  static void createFromMemory(ShaderVdata &vd, int vertex_count, int stride, int index_bytes, const void *vertices,
    const void *indices, const ShaderChannelTriple *channels, int channel_count);
  // The whole index buffer locked for writing through its 32-bit or 16-bit lock; null on failure.
  static void *lockIndices(IndexBufferObj *ib, bool i32);
};

class ShaderMesh
{
public:
  // The mergeId of the single element of a mesh that owns its vertex data.
  static constexpr int OWNED_VDATA_MERGE_ID = -7;

  struct RElem
  {
    ShaderElement *e;
    ShaderMaterial *mat;
    ShaderVdata *vertexData;
    int32_t mergeId;
    int32_t startV, numV;
    int32_t startI; // -1: no indices
    int32_t numFaces;
  };

  RElem *elems;
  int32_t numElems;
  RElem *transElems;
  int32_t numTransElems;
  int32_t maxMaterialPasses;

  // Fills out from a dump record (offsets from base, 32-byte element records) with native elements
  // in storage (numElems + numTransElems of them, opaque first): materials and vertex data from the
  // lists by index, elements made by the materials (references added), then the pass maximum.
  // False, with nothing referenced, when an offset, count or index lies outside the data or lists.
  static bool patchAfterLoad(const uint8_t *base, size_t base_size, const struct ShaderMeshRecord &rec, ShaderMesh &out,
    RElem *storage, ShaderMaterial *const *mats, int mat_count, ShaderVdata *vdata, int vdata_count);
  // Adds new_base - old_base to the list pointers and a reference to every element's mat and e.
  static void rebase(void *new_base, const void *old_base, ShaderMesh &mesh);
  void updateMaxPasses();
  // Releases the references; a built mesh (one element, mergeId -7) also destroys its buffers.
  // The element storage stays.
  void clear();
  void render() { renderElems(elems, numElems); }
  static void renderElems(RElem *list, int count);
  bool usesTexture(TextureId id);
  // Every element material replaces the texture; true when any material changed.
  bool replaceTexture(TextureId from, TextureId to);
  // Elements using the texture get a clone of their material, one clone per shared material.
  static void cloneMaterialsUsingTexture(TextureId id, std::vector<ShaderMaterial *> &shared,
    std::vector<ShaderMaterial *> &clones, RElem *list, int count);
};

// A mesh in a dump: list offsets from the dump's base and 32-byte element records.
struct ShaderMeshRecord
{
  uint32_t elemsOfs;
  int32_t numElems;
  uint32_t transElemsOfs;
  int32_t numTransElems;
  int32_t maxMaterialPasses;
};
struct ShaderMeshRElemRecord
{
  uint32_t e; // 0 in a dump
  int32_t mat, vertexData; // indices into the owner's lists
  int32_t mergeId, startV, numV, startI, numFaces;
};
static_assert(sizeof(ShaderMeshRElemRecord) == 32);

class BaseTexture;

// The lightmaps of the scene being drawn (the binary scene implements it): the texture of a
// lightmap index (null outside the table) and binding its layers (false when nothing was bound).
class IShaderLightmapScene
{
public:
  virtual BaseTexture *getLightmapTexture(int) { return nullptr; }
  virtual bool setLightmap(int index) = 0;

protected:
  ~IShaderLightmapScene() = default;
};
extern IShaderLightmapScene *current_lightmap_scene;

// Material pass state shared by the scene renderers.
extern int current_material_pass;
extern int material_pass_counter2, material_pass_counter3;
extern bool material_pass_flag1, material_pass_flag2;
void reset_material_pass_state();

// Driver and render-element-cache calls of mesh drawing, in one table so that tests can count them.
struct ShaderMeshCalls
{
  bool (*setind)(IndexBufferObj *ib);
  bool (*setvdecl)(int vdecl_handle);
  bool (*setvsrc)(int stream, VertexBufferObj *vb, int stride);
  const char *(*lastError)();
  // Element draw: start vertex, vertex count, start index, triangles.
  void (*renderElem)(ShaderElement *e, int sv, int nv, int si, int nf);
  // The render-element cache: whether it takes elements, and taking one.
  bool (*cacheOn)();
  void (*queueElem)(const ShaderMesh::RElem &r);
  // The shader state cache reset of reset_material_pass_state.
  void (*resetStateCache)();
};
extern ShaderMeshCalls shader_mesh_calls;
extern const ShaderMeshCalls shader_mesh_calls_default;

// The channels of a material, without repeats; vertex elements in parallel.
class ShaderChannelCollector final : public IShaderChannelCollector
{
public:
  std::vector<ShaderChannelDesc> channels;
  std::vector<ShaderChannelTriple> vertexElements;
  void addChannel(int u, int ui, int t, int vbu, int vbui, int mod) override;
};

// Applies modifier mod to v and packs it by type code t into out (the code's size in bytes);
// an unsupported code is fatal.
void pack_shader_channel_value(const ShaderChannelDesc &ch, const float v[4], uint8_t *out);
void apply_channel_modifier(int mod, float v[4]);

// The interleaved vertices and triangle-list indices of a Mesh for the channels.
struct ShaderMeshVertices
{
  std::vector<uint8_t> vertices;
  std::vector<uint8_t> indices; // 16-bit, or 32-bit when index32
  int vertexCount = 0, stride = 0;
  bool index32 = false;
};
void build_shader_mesh_vertices(const Mesh &m, const ShaderChannelDesc *ch, int count, ShaderMeshVertices &out);

// A one-element mesh with its own vertex data for the material (never null). The caller clears it
// and frees it with delete_built_shader_mesh.
ShaderMesh *create_shader_mesh_from_mesh(const Mesh &m, ShaderMaterial &mat);
void delete_built_shader_mesh(ShaderMesh *mesh);
