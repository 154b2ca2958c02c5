// Blob reading helpers, the texture references effects hold, and the shader record.
#include <fx/ost_effectParams.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>

namespace fxblob
{
const char *source_name(const char *file)
{
  // A null name becomes an empty string, and leading dots and slashes are skipped. For example,
  // "../src/a.cpp" becomes "src/a.cpp".
  if (!file)
    return "";
  while (*file == '.' || *file == '/' || *file == '\\')
    file++;
  return file;
}

void bad_version(int got, int expected, const char *file, int line, const char *loader)
{
  OST_FATAL("unsupported version %d (expected %d)\nin %s:%d, %s()", got, expected, source_name(file), line, loader);
}

bool read_texture(const char *&p, int &left, EffectLoadCB *cb, TextureId &v)
{
  int index = 0;
  if (!read_int(p, left, index))
    return false;
  // The index selects one of cb's references. With no callback or no reference, the result is
  // BAD_TEXTUREID and the read still succeeds; only a short blob fails.
  GameResource *res = cb ? cb->getReference(index) : nullptr;
  v = res ? texture_id_of_game_res(res) : BAD_TEXTUREID;
  return true;
}

bool check_version(const char *&p, int &left, int expected, const char *file, int line, const char *loader)
{
  int version = 0;
  if (!read_int(p, left, version))
    return false;
  // A wrong version is fatal through bad_version rather than returning false. false means the
  // version int could not be read.
  if (version != expected)
    bad_version(version, expected, file, line, loader);
  return true;
}

bool read_count(const char *&p, int &left, int &n, int min_elem_size)
{
  if (!read_int(p, left, n))
    return false;
  // Negative counts fail. With a positive element size, the count must also fit in the remaining
  // bytes: for example, left=100 and size=8 allow at most 12. A size of 0 or less skips that
  // bound.
  return n >= 0 && (min_elem_size <= 0 || n <= left / min_elem_size);
}
} // namespace fxblob

// Both calls ignore BAD_TEXTUREID, so each add_ref can be paired with a release whether or not a
// texture was set.
void fx_texture_add_ref(TextureId tex)
{
  if (tex != BAD_TEXTUREID)
    acquire_managed_texture(tex);
}

void fx_texture_release(TextureId tex)
{
  if (tex != BAD_TEXTUREID)
    release_game_resource(game_res_of_texture_id(tex));
}

bool StdFxShaderParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  return FX_BLOB_VERSION(p, left, 2, "StdFxShaderParams::load") && read_texture(p, left, cb, texture) &&
         read_int(p, left, shader) && read_bool(p, left, sorted) && read_bool(p, left, useColorMult);
}
