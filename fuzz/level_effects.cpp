// Level effects placement data (int32 size, then a compact settings image): effects made from its
// blocks over a fixed pack with one "Effect" resource "fire", advanced, drawn and cleared.
#include "fuzzCommon.h"
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <grp1Writer.h>
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <scene/ost_levelEffects.h>
#include <string.h>
#include <memory>
#include <string>

// Written by every stub effect method, so the matrix reads and time steps feed a value that is
// kept.
static volatile float sink;

namespace
{
class FuzzEffect : public EffectObject
{
public:
  EffectObject *clone() override { return new FuzzEffect; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *v) override
  {
    // Only the two transform ids are read as a TMatrix; pointers for any other id are ignored,
    // since their type is unknown here.
    if (id == HUID_TM || id == HUID_EMITTER_TM)
      sink = sink + ((TMatrix *)v)->m[3][0] + ((TMatrix *)v)->m[0][0];
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float dt) override { sink = sink + dt; }
  void render(int pass) override { sink = sink + float(pass); }
};

// One prototype for every resource of the class.
class FuzzEffectFactory : public GameResourceFactory
{
public:
  FuzzEffect proto;
  unsigned getClassId() override { return EFFECT_GAMERES_CLASSID; }
  const char *getClassName() override { return "Effect"; }
  // Every resource id gets the same prototype, cast through EffectObject; the release methods
  // below do nothing because the prototype lives inside the factory.
  GameResource *getResource(int) override { return reinterpret_cast<GameResource *>(static_cast<EffectObject *>(&proto)); }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int, IGenLoad &) override {}
  void createResource(int, int, const int *, int) override {}
  void reset() override {}
} fuzz_effects;

// Fixed sequence over one tree: create, one half-second update, passes 0 to 2 drawn, then the ray
// tracer unset and the device-reset hook run before the effects are cleared.
void run(const CompactDataBlock *root)
{
  create_level_effects(root);
  update_level_effects(0.5f);
  for (int pass : {0, 1, 2})
    render_level_effects(pass);
  set_level_effects_ray_tracer(nullptr);
  level_effects_before_device_reset();
  clear_level_effects();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  // The factory is registered before the pack loads, so the pack's "fire" entry of the effect
  // class can be served by it.
  add_game_resource_factory(&fuzz_effects);
  Grp1PackBuilder b;
  b.add(EFFECT_GAMERES_CLASSID, "fire", {0, 0, 0, 0});
  std::vector<uint8_t> pack = b.build();
  std::string path = std::string(fuzz_temp_folder()) + "/fx.grp";
  fuzz_write_file(path.c_str(), pack.data(), pack.size());
  load_game_res_pack(path.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4 || size > 1 << 16)
    return 0;
  // As in blk_compact: the stored size is used only when it matches, so no read runs short.
  FuzzBytes in{data, size};
  fuzz_guard([&] {
    // The first four bytes are read as the stored size; if they equal size - 4, the whole input,
    // size word included, goes to the loader. For example, a 20-byte input storing 16 takes this
    // path, while one storing 99 relocates bytes 4 to 19.
    if (in.u32() == size - 4)
    {
      InPlaceMemLoadCB cb(data, (int)size);
      if (CompactDataBlock *root = load_block_tree_dump(cb))
      {
        run(root);
        // Only the loaded tree is freed here; the relocated one points into the copy, which the
        // unique_ptr frees.
        default_allocator->free(root);
      }
    }
    else
    {
      // Relocation gets its own writable copy of the bytes after the size word, and the copy lasts
      // past run.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[size - 4 + 1]);
      memcpy(copy.get(), data + 4, size - 4);
      if (const CompactDataBlock *root = relocate_block_tree_dump(copy.get(), int(size - 4)))
        run(root);
    }
  });
  return 0;
}
