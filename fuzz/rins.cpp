// "RIns" chunk contents (the dump count, then one block per dump) over a pack holding the
// "RendInst" resource "rock": every dump read into a manager, its instances' transforms, lighting
// and LOD choices read back, then the manager released.
#include "fuzzCommon.h"
#include "fuzzSceneDump.h"
#include "../tests/rendInst/rendInstResStub.h"
#include <dynSceneWriter.h>
#include <grp1Writer.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <string>

static StubRendInstFactory factory;
static volatile float sink;

// The pack file, written once; registered again for every input and dropped after it, so that
// the kind loaded with it is freed each time.
static const char *pack_path()
{
  static std::string path;
  if (!path.empty() || !fuzz_scene_dump_ready())
    return path.empty() ? nullptr : path.c_str();
  // Meshes without elements: nothing here needs the driver.
  RendInstSpec k;
  RendInstLevelSpec near, far;
  near.range = 50, far.range = 200;
  k.levels = {near, far};
  Grp1PackBuilder b;
  b.add(RENDINST_GAMERES_CLSID, "rock", write_rend_inst(k));
  std::vector<uint8_t> file = b.build();
  std::string p = std::string(fuzz_temp_folder()) + "/rins.grp";
  if (!fuzz_write_file(p.c_str(), file.data(), file.size()))
    return nullptr;
  add_game_resource_factory(&factory);
  path = p;
  return path.c_str();
}

static void walk(RendInstMgr &m)
{
  m.lodJitter = 0.5f;
  for (int i = 0; i < m.instanceCount() && i < 4096; i++)
  {
    TMatrix tm = m.instanceTm(i);
    float s = tm.m[3][0] + m.instanceRadius(i) + m.instanceDistFactor(i) + float(m.chooseLod(m.instanceDistance(i)));
    if (m.perInstanceLighting())
      s += m.instanceLighting(i).coef[8].z;
    s += float(m.isInstanceVisible(i)) + float(m.instanceLod(i));
    sink = sink + s;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const char *pack = pack_path();
  if (size > 1 << 16 || !pack)
    return 0;
  std::vector<uint8_t> chunk = fuzz_level_chunk("RIns", data, size);
  load_game_res_pack(pack);
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
    cb.beginTaggedBlock();
    int count = cb.readInt();
    for (int i = 0; i < count && i < 16; i++)
    {
      cb.beginBlock();
      if (RendInstMgr *m = load_rendinst_dump(cb))
      {
        walk(*m);
        release_rendinst_mgr(m);
        object_allocator->free(m);
      }
      cb.endBlock();
    }
  });
  term_game_res_system();
  return 0;
}
