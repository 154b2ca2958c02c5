// Material vertex data in its stored form (the 16-byte header, a texture-name block, the plain or
// zlib-packed block and the buffers) over a fixed shader dump and real driver buffers; the
// input's size picks the name reader's factory flag. An accepted block preloads its textures.
#include "fuzzDriver.h"
#include "fuzzShaderDump.h"
#include <ioSys/ost_memIo.h>
#include <shaders/ost_shaderMatVdata.h>

static volatile unsigned sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static std::vector<uint8_t> dump = write_shader_dump(fuzz_material_dump_desc());
  if (size > 1 << 18 || size < 16)
    return 0;
  if (!shader_dump.data)
  {
    if (!parse_shader_dump(dump.data(), int(dump.size()), false))
      return 0;
    shader_links.acquireTexture = [](int id) { return uint32_t(id + 1); };
    shader_links.releaseTexture = [](int id) { sink = sink + id; };
  }
  ShaderMatVdata *mv = nullptr;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, int(size));
    int tex = cb.readInt(), mats = cb.readInt(), vdata = cb.readInt(), dataSize = cb.readInt();
    mv = ShaderMatVdata::create(tex, mats, vdata, dataSize);
    mv->addRef();
    ShaderMatVdata::loadTextureNames(cb, *mv, size & 1);
    mv->loadMatVdata(cb, nullptr);
    ShaderMatVdata::preloadTextures(*mv, nullptr);
    for (int i = 0; i < mv->vdataCount; i++)
      sink = sink + mv->vdataExtents[i].numIndices + get_vdecl_stride(mv->vdata[i].vdecl);
  });
  // A fatal report mid-way leaves the object unloaded: only its block goes.
  if (mv)
    mv->delRef();
  return 0;
}
