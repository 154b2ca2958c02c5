// "Character" resources: animated characters built from a scene, a node tree, an "AnimChar"
// resource and a linked resource, with the parameters stored in the real resource.
#include "gameResFactoryCommon.h"
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animPdl.h>
#include <ioSys/ost_genIo.h>

using namespace AnimV20;

namespace
{
constexpr uint32_t TAG_CHR0 = 0x30726863; // "chr0"
constexpr uint32_t TAG_CHR1 = 0x31726863; // "chr1"
constexpr uint32_t TAG_CHR2 = 0x32726863; // "chr2"

// Four raw bytes, taken in host byte order.
float read_float(IGenLoad &cb)
{
  float v;
  cb.read(&v, 4);
  return v;
}

// int32 length and the characters.
void read_len_string(IGenLoad &cb, String &s)
{
  // A negative length raises a load error; the string always ends with a zero byte.
  int len = cb.readInt();
  if (len < 0)
    OST_STREAM_RAISE(IGenLoad::LoadException("bad string length", cb.tell()));
  s.clear();
  read_growing(cb, len, [&](int64_t size) {
    s.resize(int(size) + 1);
    return s.data;
  });
  s.resize(len + 1);
  s[len] = 0;
}

class CharacterGameResFactory final : public CreatedCountGameResFactory<IAnimCharacter2>
{
public:
  CharacterGameResFactory() : CreatedCountGameResFactory(CHARACTER_GAMERES_CLASSID, "Character") {}

  bool freeUnusedResources() override
  {
    bool freed = freeUnusedCreated();
    if (freed)
      GraphPdlMgrHooks::freeUnusedPdls();
    return freed;
  }
  // One Loaded per real name. chr2 adds the position and scale multipliers and rootNode; chr1 and
  // chr2 add centerForLod; all three end with three distances.
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find_rec(loaded, &Loaded::realNameId, real_name_id))
      return;
    Loaded *r = new Loaded;
    r->realNameId = real_name_id;
    r->params.realNameId = real_name_id;
    loaded.push_back(r, 32);
    AnimCharParams &p = r->params;
    uint32_t tag = uint32_t(cb.readInt());
    // With an unknown tag the record stays with default parameters, and centerForLod keeps
    // "Pelvis".
    if (tag != TAG_CHR0 && tag != TAG_CHR1 && tag != TAG_CHR2)
      return;
    if (tag == TAG_CHR2)
    {
      p.useCharDep = 1;
      p.posAddY = read_float(cb);
      p.posMul.x = read_float(cb);
      p.posMul.y = read_float(cb);
      p.posMul.z = read_float(cb);
      p.scaleMul = read_float(cb);
      read_len_string(cb, r->rootNode);
    }
    if (tag != TAG_CHR0)
      read_len_string(cb, r->centerForLod);
    p.noAnimDist = read_float(cb);
    p.noRenderDist = read_float(cb);
    p.bsphereRad = read_float(cb);
  }
  void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) override
  {
    Loaded *src = find_rec(loaded, &Loaded::realNameId, real_name_id);
    Created *c = src ? addCreated(res_id) : nullptr;
    // At least two references are needed; a missing third or fourth is passed as -1.
    if (!c || num_refs < 2)
      return;
    // Set only after reading has finished, so they point at the strings' final buffers.
    src->params.centerForLod = src->centerForLod.str();
    src->params.rootNode = src->rootNode.str();
    c->obj = create_anim_char();
    c->obj->loadFromResources(src->params, ref_ids[0], ref_ids[1], num_refs < 3 ? -1 : ref_ids[2],
      num_refs < 4 ? -1 : ref_ids[3]);
    // The character is named after the formatted resource name.
    format_game_resource_name(res_id, c->obj->getCreateInfo().name);
  }
  void reset() override
  {
    // Created characters are dropped before the Loaded records whose strings their parameters
    // point into are deleted.
    dropAllCreated();
    for (Loaded *r : loaded)
      delete r;
    loaded.clearAndShrink();
  }

private:
  struct Loaded
  {
    int realNameId = -1;
    AnimCharParams params; // its texts point into the strings below
    String centerForLod{"Pelvis"};
    String rootNode;
  };
  Tab<Loaded *> loaded{container_allocator};

  void destroyObj(IAnimCharacter2 *ch) override { ch->destroy(); }
};
} // namespace

void register_character_gameres_factory()
{
  static CharacterGameResFactory *f = new CharacterGameResFactory;
  add_game_resource_factory(f);
}
