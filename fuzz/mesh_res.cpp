// Shader mesh resources over a fixed loaded material vertex data (two materials of the fixed
// dump, two vertex-data records of 4 and 6 vertices, the first with 6 indices): the first byte
// picks the kind (plain, skinned, morph), the rest is the int32 size and the mesh data. An
// accepted resource is cloned, a skinned one updates its bones, and both are released.
#include "fuzzDriver.h"
#include "fuzzShaderDump.h"
#include <ioSys/ost_memIo.h>
#include <shaderMeshWriter.h>
#include <shaders/ost_meshResources.h>

static volatile unsigned sink;

namespace
{
struct Nodes : IShaderNodeMatrices
{
  TMatrix tm;
  Nodes() { tm.identity(); }
  const TMatrix &getNodeWtm(int node) override
  {
    tm.m[3][0] = float(node);
    return tm;
  }
};

template <class R>
void load_and_clone(IGenLoad &cb, ShaderMatVdata *mv, void (*use)(R &))
{
  R *r = R::load(-1, cb, mv);
  r->addRef();
  R *c = r->clone();
  c->addRef();
  r->delRef();
  use(*c);
  c->delRef();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static std::vector<uint8_t> dump = write_shader_dump(fuzz_material_dump_desc());
  static ShaderMatVdata *mv = nullptr;
  if (size > 1 << 16 || size < 1)
    return 0;
  if (!mv)
  {
    if (!parse_shader_dump(dump.data(), int(dump.size()), false))
      return 0;
    shader_links.acquireTexture = [](int id) { return uint32_t(id + 1); };
    shader_links.releaseTexture = [](int id) { sink = sink + id; };
    std::vector<uint8_t> stream = write_mat_vdata_stream({}, make_quads_mat_vdata("mat"), false);
    InPlaceMemLoadCB cb(stream.data(), int(stream.size()));
    int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), dataSize = cb.readInt();
    mv = ShaderMatVdata::create(tex, mats, vdata, dataSize);
    mv->addRef();
    ShaderMatVdata::loadTextureNames(cb, *mv, false);
    mv->loadMatVdata(cb, nullptr);
  }
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data + 1, int(size - 1));
    switch (data[0] % 3)
    {
      case 0:
        load_and_clone<ShaderMeshResource>(cb, mv, [](ShaderMeshResource &r) { sink = sink + r.getMesh()->numElems; });
        break;
      case 1:
        load_and_clone<ShaderSkinnedMeshResource>(cb, mv, [](ShaderSkinnedMeshResource &r) {
          Nodes nodes;
          ShaderSkinnedMesh::updateBones(*r.getMesh(), nodes);
        });
        break;
      case 2:
        load_and_clone<ShaderMorphMeshResource>(cb, mv, [](ShaderMorphMeshResource &r) {
          for (const ShaderMorphMesh::Array &a : r.getMesh()->arr)
            for (int i = 0; i < a.count; i++)
              sink = sink + a.data[i];
        });
        break;
    }
  });
  return 0;
}
