// Data records of the engine's game resource factories: byte 0 picks the class, byte 1 the
// number of references (all none); the rest is the record, read by the factory, then built,
// asked for and freed.
#include "fuzzCommon.h"
#include <3d/ost_texMgr.h>
#include <anim/ost_animPdl.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <ioSys/ost_memIo.h>
#include <vector>

namespace
{
// Textures never reach the driver: every create returns no texture, so texture resources can load
// and be asked for without making one, and release has nothing to free.
class NoTexFactory final : public TextureFactory
{
public:
  BaseTexture *createTexture(TextureId) override { return nullptr; }
  void releaseTexture(BaseTexture *, TextureId) override {}
} no_tex_factory;

// Effect whose parameter data is one reference per byte: each byte, taken as a signed char, goes
// to the load callback's getReference, so negative values and indices past the record's references
// both reach the callback.
class ByteEffect final : public EffectObject
{
public:
  EffectObject *clone() override { return new ByteEffect; }
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override
  {
    for (int i = 0; i < size; i++)
      cb->getReference((signed char)data[i]);
    return true;
  }
  void setParam(uint32_t, void *) override {}
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  void render(int) override {}
};

class ByteEffectFactory final : public EffectFactory
{
public:
  EffectObject *create() override { return new ByteEffect; }
  void release() override {}
  const char *getName() override { return "Fx"; }
  // Only the plain effect class counts as a parent of this effect.
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }
} fx_factory;

// The record's class is data[0] modulo these eight entries; for example, byte 10 picks index 2,
// the physics object factory.
const unsigned CLASSES[] = {TEXTURE_GAMERES_CLASSID, CHARACTER_GAMERES_CLASSID, PHYSOBJ_GAMERES_CLASSID,
  EFFECT_GAMERES_CLASSID, ANIM2DATA_GAMERES_CLASSID, ANIMCHAR_GAMERES_CLASSID, PHYSSYS_GAMERES_CLASSID,
  GEOMNODETREE_GAMERES_CLASSID};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_ignore_leaks(); // a fatal stop leaves the record being read behind
  default_texture_factory = &no_tex_factory;
  register_texture_gameres_factory();
  register_geomnodetree_gameres_factory();
  register_character_gameres_factory();
  register_physsys_gameres_factory();
  register_physobj_gameres_factory();
  register_anim2data_gameres_factory();
  register_anim_game_res_factories();
  register_effect_gameres_factory();
  // Graphs are not built: the hook hands read_growing a buffer resized to each length it asks for,
  // so the size bytes are read and dropped, and it returns 0 for the graph.
  AnimV20::GraphPdlMgrHooks::loadPdlFromStream = [](const char *, IGenLoad &cb, int size) {
    std::vector<char> skip;
    read_growing(cb, size, [&](int64_t n) {
      skip.resize(size_t(n));
      return skip.data();
    });
    return 0;
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Shorter inputs lack the class and count bytes; longer ones than 64 KiB are skipped.
  if (size < 2 || size > 1 << 16)
    return 0;
  GameResourceFactory *f = get_game_resource_factory(CLASSES[data[0] % (sizeof(CLASSES) / sizeof(CLASSES[0]))]);
  int refs[4] = {-1, -1, -1, -1};
  // Zero to four references, all -1 (none); for example, data[1] = 7 gives 2.
  int num_refs = data[1] % 5;
  int id = get_game_resource_name_id("fuzz");
  add_effect_factory(effect_factory_list(), &fx_factory);
  fuzz_guard([&] {
    // The record starts after the two selector bytes; size - 2 fits an int because size is at most
    // 65536.
    InPlaceMemLoadCB cb(data + 2, int(size - 2));
    f->loadResourceData(id, cb);
    f->createResource(id, id, refs, num_refs);
    f->freeUnusedResources();
  });
  // The factory is reset under its own guard, so it runs even when loading or building ended
  // early.
  fuzz_guard([&] { f->reset(); });
  return 0;
}
