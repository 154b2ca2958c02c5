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

float read_float(IGenLoad &cb)
{
  float v;
  cb.read(&v, 4);
  return v;
}

// int32 length and the characters.
void read_len_string(IGenLoad &cb, String &s)
{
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

class CharacterGameResFactory final : public GameResFactoryBase
{
public:
  CharacterGameResFactory() : GameResFactoryBase(CHARACTER_GAMERES_CLASSID, "Character") {}

  GameResource *getResource(int res_id) override
  {
    Created *r = find_rec(created, &Created::resId, res_id);
    if (!r)
    {
      load_game_resource_data(res_id);
      r = find_rec(created, &Created::resId, res_id);
    }
    if (!r || !r->ch)
      return nullptr;
    r->count++;
    return (GameResource *)r->ch;
  }
  void addRefResource(GameResource *res) override
  {
    if (Created *r = own(res))
      r->count++;
  }
  void releaseResource(GameResource *res) override { release(own(res)); }
  void releaseResourceById(int res_id) override { release(find_rec(created, &Created::resId, res_id)); }
  bool freeUnusedResources() override
  {
    bool freed = false;
    for (int i = created.size() - 1; i >= 0; i--)
      if (created[i]->count == 0 && !res_entry_pack_locked(created[i]->resId))
      {
        dropCreated(i);
        freed = true;
      }
    if (freed)
      GraphPdlMgrHooks::freeUnusedPdls();
    return freed;
  }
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
    if (find_rec(created, &Created::resId, res_id))
      return;
    Loaded *src = find_rec(loaded, &Loaded::realNameId, real_name_id);
    if (!src)
      return;
    Created *c = new Created{res_id, nullptr, 0};
    created.push_back(c, 32);
    if (num_refs < 2)
      return;
    src->params.centerForLod = src->centerForLod.str();
    src->params.rootNode = src->rootNode.str();
    c->ch = create_anim_char();
    c->ch->loadFromResources(src->params, ref_ids[0], ref_ids[1], num_refs < 3 ? -1 : ref_ids[2],
      num_refs < 4 ? -1 : ref_ids[3]);
    format_game_resource_name(res_id, c->ch->getCreateInfo().name);
  }
  void reset() override
  {
    while (created.size())
      dropCreated(created.size() - 1);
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
  struct Created
  {
    int resId;
    IAnimCharacter2 *ch;
    int count;
  };
  Tab<Loaded *> loaded{container_allocator};
  Tab<Created *> created{container_allocator};

  Created *own(GameResource *res)
  {
    for (Created *r : created)
      if (r->ch && (GameResource *)r->ch == res)
        return r;
    return nullptr;
  }
  static void release(Created *r)
  {
    if (r && r->count > 0)
      r->count--;
  }
  void dropCreated(int i)
  {
    Created *r = created[i];
    created.erase(i);
    if (r->ch)
      r->ch->destroy();
    delete r;
  }
};
} // namespace

void register_character_gameres_factory()
{
  static CharacterGameResFactory *f = new CharacterGameResFactory;
  add_game_resource_factory(f);
}
