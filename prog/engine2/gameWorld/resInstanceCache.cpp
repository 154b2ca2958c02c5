// The cache of retextured resource copies.
#include <gameWorld/ost_resInstanceCache.h>
#include <gameRes/ost_gameResFactories.h>
#include <generic/ost_tab.h>
#include <scene/ost_dynamicScene.h>
#include <vector>

namespace
{
struct ResCopy
{
  DynamicRenderableSceneLodsResource *source; // one reference, so its address stays its own
  DynamicRenderableSceneLodsResource *copy;   // one reference
  TextureId texture;                          // one reference unless BAD_TEXTUREID
};

Tab<ResCopy> &res_copies()
{
  static Tab<ResCopy> copies(container_allocator);
  return copies;
}

// The texture resource of that name with a reference taken, or BAD_TEXTUREID without one.
TextureId acquire_texture_res(const char *name)
{
  if (!name || !*name || get_game_resource_class_id_by_name(name) != TEXTURE_GAMERES_CLASSID)
    return BAD_TEXTUREID;
  return texture_id_of_game_res(get_game_resource_by_name(name));
}

void release_texture_res(TextureId id)
{
  if (id != BAD_TEXTUREID)
    release_game_resource(game_res_of_texture_id(id));
}
} // namespace

DynamicRenderableSceneLodsResource *get_res_instance_cached(DynamicRenderableSceneLodsResource *res, const char *from,
  const char *to)
{
  if (!res)
    return nullptr;
  TextureId t = acquire_texture_res(to);
  Tab<ResCopy> &copies = res_copies();
  for (const ResCopy &c : copies)
    if (c.source == res && c.texture == t)
    {
      release_texture_res(t);
      return c.copy;
    }

  DynamicRenderableSceneLodsResource *copy = res->clone();
  copy->addRef();
  res->addRef();
  copies.push_back(ResCopy{res, copy, t}, 20);

  // An unknown source texture would match the empty slots of every material: nothing to replace.
  TextureId f = acquire_texture_res(from);
  if (f != BAD_TEXTUREID)
  {
    std::vector<ShaderMaterial *> shared, clones;
    for (DynamicRenderableSceneLodsResource::Lod &l : copy->lods)
      if (l.scene)
        l.scene->cloneMaterialsUsingTexture(f, shared, clones);
    copy->replaceTexture(f, t);
    release_texture_res(f);
  }
  return copy;
}

void release_res_instance_cache()
{
  Tab<ResCopy> &copies = res_copies();
  for (ResCopy &c : copies)
  {
    release_texture_res(c.texture);
    c.copy->delRef();
    c.source->delRef();
  }
  copies.clearAndShrink();
}

int res_instance_cache_count() { return res_copies().size(); }
