// "Texture" resources: a texture file name or an embedded DDSx texture, handed out as texture ids.
#include "gameResFactoryCommon.h"
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_memIo.h>
#include <workCycle/ost_mainWindow.h>
#include <limits.h>

namespace
{
struct TexRec
{
  int realNameId; // 30 bits, sign-extended
  int fileFlag;   // 1: a texture file the factory holds one reference of; 0: an embedded texture
  TextureId id;
};

// Clears the top two bits and sign-extends bit 29. For example, 0x40000005 gives 5, and 0x20000000
// gives -536870912.
int key30(int id) { return int(uint32_t(id) << 2) >> 2; }

// Handles of other classes are pointers far above the range of texture ids.
bool handle_is_tex_id(GameResource *res, TextureId &id)
{
  // A handle outside 0..INT_MAX cannot be a texture id. One inside that range counts only if the
  // texture manager has a name for it.
  intptr_t v = intptr_t(res);
  if (v < 0 || v > INT_MAX)
    return false;
  id = TextureId(v);
  return get_managed_texture_name(id) != nullptr;
}

BaseTexture *create_embedded_texture(IGenLoad &cb, int n)
{
  Tab<char> buf(container_allocator);
  // All n bytes are read into the buffer before any check, so the texture is built from a copy of
  // its own bytes.
  read_growing(cb, n, [&](int64_t size) {
    buf.resize(int(size));
    return buf.data;
  });
  // the texture reads only from its own bytes, whatever its header claims
  if (n < int(sizeof(DDSxHeader)))
    return nullptr;
  InPlaceMemLoadCB mem(buf.data, n);
  return create_ddsx_tex(mem, 0x4C0, 0, texture_quality);
}

class TextureGameResFactory final : public GameResFactoryBase
{
public:
  TextureGameResFactory() : GameResFactoryBase(TEXTURE_GAMERES_CLASSID, "Texture") {}

  GameResource *getResource(int res_id) override
  {
    int real = get_game_resource_real_name_id(res_id);
    // The Texture factory answers with the handle of BAD_TEXTUREID rather than with null.
    if (real < 0)
      return game_res_of_texture_id(BAD_TEXTUREID);
    TexRec *r = find(real);
    if (!r)
    {
      load_game_resource_data(res_id);
      r = find(real);
    }
    if (!r)
      return game_res_of_texture_id(BAD_TEXTUREID);
    // Every handle handed out holds one managed texture reference, on top of the one a file record
    // keeps.
    acquire_managed_texture(r->id);
    return game_res_of_texture_id(r->id);
  }
  void addRefResource(GameResource *res) override
  {
    TextureId id;
    if (handle_is_tex_id(res, id))
      acquire_managed_texture(id);
  }
  void releaseResource(GameResource *res) override
  {
    intptr_t v = intptr_t(res);
    // Handles outside the int range are ignored; inside it, every record with that id releases one
    // reference.
    if (v < 0 || v > INT_MAX)
      return;
    for (TexRec &r : recs)
      if (r.id == TextureId(v))
        release_managed_texture(r.id);
  }
  void releaseResourceById(int res_id) override
  {
    if (TexRec *r = find(get_game_resource_real_name_id(res_id)))
      release_managed_texture(r->id);
  }
  bool freeUnusedResources() override
  {
    bool freed = false;
    for (int i = recs.size() - 1; i >= 0; i--)
    {
      // Copied, because the entry may be erased below.
      TexRec r = recs[i];
      if (real_res_pack_locked(r.realNameId))
        continue;
      const char *name = get_managed_texture_name(r.id);
      if (r.fileFlag)
      {
        // A file texture stays while anyone besides the factory holds it. A refcount of 2 keeps
        // it; a refcount of 1 means only the factory's reference is left, so it is released and
        // the record dropped.
        if (r.id != BAD_TEXTUREID && name && get_managed_texture_refcount(r.id) > 1)
          continue;
        if (name)
          release_managed_texture(r.id);
        recs.erase(i);
        freed = true;
      }
      else if (r.id != BAD_TEXTUREID && name && get_managed_texture_refcount(r.id) == 0)
      {
        // The pointer is taken with a balanced acquire and release, the id is removed from the
        // manager, and only then is the texture itself destroyed.
        BaseTexture *tex = acquire_managed_texture(r.id);
        release_managed_texture(r.id);
        remove_managed_texture(r.id);
        recs.erase(i);
        if (tex)
          tex->destroy();
        freed = true;
      }
    }
    return freed;
  }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    if (find(real_name_id))
      return;
    TexRec r = {key30(real_name_id), 1, BAD_TEXTUREID};
    // A negative n means a texture name follows; otherwise n bytes of embedded texture follow.
    int n = cb.readInt();
    if (n < 0)
    {
      String name;
      read_padded_string(cb, name);
      // A name the manager already knows reuses its id instead of adding a second one.
      r.id = find_managed_texture_id(name.str());
      if (r.id == BAD_TEXTUREID)
        r.id = add_managed_texture(name.str());
      // This is the factory's own reference that freeUnusedResources later gives back.
      acquire_managed_texture(r.id);
    }
    else
    {
      int start = cb.tell();
      BaseTexture *tex = create_embedded_texture(cb, n);
      // Seeks past the blob whatever was read, so the stream ends up after the n bytes even when
      // the texture fails.
      cb.seekto(start + n);
      if (tex)
      {
        tex->setAnisotropyLevel(anisotropy_level);
        r.fileFlag = 0;
        // The full real name id, not its 30-bit key, makes the name "dtx:<id>" unique for each
        // real resource.
        r.id = add_managed_texture_basetex(String(0, "dtx:%d", real_name_id).str(), tex);
      }
    }
    recs.push_back(r, 64);
  }
  void createResource(int, int, const int *, int) override {}
  void reset() override { recs.clearAndShrink(); }

private:
  Tab<TexRec> recs{container_allocator};

  TexRec *find(int real_name_id)
  {
    // Keys are compared in their 30-bit form, the same form loadResourceData stores.
    int key = key30(real_name_id);
    for (TexRec &r : recs)
      if (r.realNameId == key)
        return &r;
    return nullptr;
  }
};
} // namespace

void register_texture_gameres_factory()
{
  static TextureGameResFactory *f = new TextureGameResFactory;
  add_game_resource_factory(f);
}
