#pragma once
#include <stdint.h>

// The texture manager: a process-wide table that turns texture names into ids and creates
// the textures behind them on first use through a texture factory.

class BaseTexture;
typedef int TextureId;
enum : int
{
  BAD_TEXTUREID = -1,
};

class TextureFactory
{
public:
  // Never called by the manager.
  virtual void hook(void *, void *) {}
  // Creates the texture of the record id (its name: get_managed_texture_name); may answer null.
  virtual BaseTexture *createTexture(TextureId id) = 0;
  // Gives back a texture createTexture answered for id.
  virtual void releaseTexture(BaseTexture *tex, TextureId id) = 0;

protected:
  ~TextureFactory() = default;
};

extern TextureFactory *default_texture_factory;

TextureId add_managed_texture(const char *name);
// A null factory means the default one; a record that already has a factory or texture keeps it.
TextureId add_managed_texture_from_texfactory(const char *name, TextureFactory *factory);
TextureId add_managed_texture_basetex(const char *name, BaseTexture *tex);
TextureId find_managed_texture_id(const char *name);
const char *get_managed_texture_name(TextureId id);
int get_managed_texture_refcount(TextureId id);
BaseTexture *acquire_managed_texture(TextureId id);
void release_managed_texture(TextureId id);
void remove_managed_texture(TextureId id);
void enable_tex_mgr_mt(bool enable, int reserve);
// Users of the thread-safe mode (0: off).
int get_tex_mgr_mt_count();
void dump_managed_textures();

// Diagnostics for tests: records in the table, and its capacity.
int get_managed_texture_count();
int get_managed_texture_capacity();
