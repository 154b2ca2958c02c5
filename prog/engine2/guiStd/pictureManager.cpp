// GUI pictures: names to texture records and coordinate rectangles, description files, counts.
#include <guiLua/ost_guiPictures.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <util/ost_nameMap.h>
#include <generic/ost_tab.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace
{
// Resolves picture names to records that hold a texture-record index and a UV rectangle; a texture
// record holds one managed texture, its size and the number of pictures using it. A plain name
// becomes one picture covering its whole texture, while "desc#pic" loads the description file
// desc(.blk), whose tex blocks list pic and stripe sub-rectangles. get_picture_or_missing adds a
// reference and falls back to the "Gui/missing" picture; release_picture drops it and recycles the
// slot through free_pictures. Record indices are the ids callers hold and stay valid until
// clearAll empties everything.
Tab<PictureTextureRecord> textures{container_allocator};
Tab<PictureRecord> pictures{container_allocator};
// Picture slots whose count reached zero, reused by take_picture_record before the table grows.
Tab<int> free_pictures{container_allocator};
TextureId generated_missing = BAD_TEXTUREID;

const char MISSING_NAME[] = "Gui/missing";
enum
{
  TEXADDR_CLAMP = 3,
  MAX_NAME = DF_MAX_PATH - 1,
  // A stripe names at most this many pictures: a count from the file cannot exhaust memory.
  MAX_STRIPE = 4096,
};

StringIdMap &names() { return PictureManager::nameMap(); }

// Without a "Gui/missing" texture of the game's, a 16 x 16 magenta and black checker stands in.
void provide_missing_texture()
{
  // Nothing is made when a checker was generated already, when a texture of that name is already
  // managed, or when no driver exists yet to create it.
  if (generated_missing != BAD_TEXTUREID || find_managed_texture_id(MISSING_NAME) != BAD_TEXTUREID ||
      !is_driver_created())
    return;
  const int S = 16;
  uint32_t img[S * S];
  for (int j = 0; j < S; j++)
    for (int i = 0; i < S; i++)
      img[j * S + i] = ((i / 4 + j / 4) & 1) ? 0xFF000000u : 0xFFFF00FFu;
  BaseTexture *t = create_tex(nullptr, S, S, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, MISSING_NAME);
  if (!t)
    return;
  static_cast<Texture *>(t)->updateFromImage32((const uint8_t *)img, S * 4, 0, 0);
  generated_missing = add_managed_texture_basetex(MISSING_NAME, t);
}

int take_picture_record()
{
  if (free_pictures.size())
  {
    int id = free_pictures.back();
    free_pictures.pop_back();
    pictures[id] = PictureRecord(); // a rectangle that defines no corners leaves them at 0
    return id;
  }
  return pictures.push_back(PictureRecord(), 8);
}

// The record of a texture name; its count is the caller's to raise.
int texture_record(const char *name, int file_id)
{
  // A live record of the same name is shared, so each texture is acquired once however many
  // pictures use it.
  for (int i = 0; i < textures.size(); i++)
    if (textures[i].nameId == file_id && textures[i].refCount > 0)
      return i;
  int rec = -1;
  // Otherwise the highest-indexed record that has this name or no users is recycled; with record 0
  // live and records 1 and 2 unused, record 2 is taken.
  for (int i = textures.size() - 1; i >= 0 && rec < 0; i--)
    if (textures[i].nameId == file_id || textures[i].refCount <= 0)
      rec = i;
  if (rec < 0)
    rec = textures.push_back(PictureTextureRecord(), 8);
  PictureTextureRecord &r = textures[rec];
  // A record left without pictures (a description block that defined none) still holds its
  // texture: give that back before the record serves another name.
  if (r.texId != BAD_TEXTUREID)
    release_managed_texture(r.texId);
  r.texId = BAD_TEXTUREID;
  r.refCount = 0;
  r.nameId = file_id;
  r.width = r.height = 0.f;

  // Whether the manager knew the name is read before the add call, for the test below.
  bool known = find_managed_texture_id(name) != BAD_TEXTUREID;
  TextureId id = add_managed_texture(name);
  // A name that no factory can make is never acquired (the manager refuses such records), nor
  // one the manager answers with a record it keeps for no texture (a name that normalises to
  // nothing, such as "a/.."): acquiring that takes no reference that could be given back.
  if (id == BAD_TEXTUREID || (!known && !default_texture_factory) || !get_managed_texture_name(id))
    return rec;
  r.texId = id;
  if (BaseTexture *t = acquire_managed_texture(id))
  {
    TextureInfo info;
    // Only 2D textures report a size; others stay 0 x 0 until a description's wd and ht set it.
    if (t->getResourceType() == RES3D_TEX && static_cast<Texture *>(t)->getinfo(info, 0))
      r.width = info.w, r.height = info.h;
    t->setAddressModeU(TEXADDR_CLAMP);
    t->setAddressModeV(TEXADDR_CLAMP);
  }
  return rec;
}

void unref_texture_record(int rec)
{
  if (rec < 0 || rec >= textures.size())
    return;
  PictureTextureRecord &r = textures[rec];
  // A record that never got a texture is freed here directly, as there is no managed reference to
  // give back.
  if (r.refCount == 1 && r.texId == BAD_TEXTUREID)
  {
    r.refCount = 0;
    r.nameId = -1;
    return;
  }
  PictureManager::unrefTexture(r);
}

int single_picture(const char *name)
{
  if (!*name)
    return -1;
  int id = names().addName(name);
  // A live picture of the same name is shared first.
  for (int i = 0; i < pictures.size(); i++)
    if (pictures[i].picture == id && pictures[i].refCount > 0)
      return i;
  // One made before and never acquired serves again instead of a new record per request.
  for (int i = 0; i < pictures.size(); i++)
    if (pictures[i].picture == id && pictures[i].file == -1 && pictures[i].refCount == 0)
      return i;
  int rec = texture_record(name, id);
  int p = take_picture_record();
  PictureRecord &r = pictures[p];
  r.texRec = rec;
  r.file = -1;
  r.picture = id;
  r.u0 = r.v0 = 0.f;
  r.u1 = r.v1 = 1.f;
  // The count stays 0 until get_picture_or_missing acquires it; release_picture ignores unacquired
  // records, so such a record waits to be found by the second loop above.
  r.refCount = 0;
  textures[rec].refCount++;
  return p;
}

int add_described_picture(int desc_id, int pic_id, const PictureTextureRecord &tex, int rec, float left, float top,
  float wd, float ht)
{
  // Reloading a description returns the pictures it already made instead of duplicating them.
  int found = PictureManager::findPicture(desc_id, pic_id);
  if (found >= 0)
    return found;
  int p = take_picture_record();
  PictureRecord &r = pictures[p];
  r.texRec = rec;
  textures[rec].refCount++;
  r.file = desc_id;
  r.picture = pic_id;
  // Taking the record gives one reference, and a second keeps it until everything is cleared.
  r.refCount = 2;
  Picture uv;
  uv.uLeft = r.u0, uv.vTop = r.v0, uv.uRight = r.u1, uv.vBottom = r.v1;
  // The texture size here is the tex block's wd and ht; when calcTexCoords reports failure the
  // record keeps the rectangle take_picture_record gave it.
  if (PictureManager::calcTexCoords(left, top, wd, ht, tex.width, tex.height, uv))
    r.u0 = uv.uLeft, r.v0 = uv.vTop, r.u1 = uv.uRight, r.v1 = uv.vBottom;
  return p;
}

// The texture a `tex` block names: from the root without its leading slash, else in the
// description's folder.
void block_texture_name(const char *desc, const char *name, char out[DF_MAX_PATH])
{
  out[0] = 0;
  if (!*name)
    return;
  if (name[0] == '/' || name[0] == '\\')
  {
    snprintf(out, DF_MAX_PATH, "%s", name + 1);
    return;
  }
  // folder ends just after the last separator: desc "ui/hud/icons" with name "atlas" gives
  // "ui/hud/atlas".
  int folder = 0;
  for (int i = 0; desc[i]; i++)
    if (desc[i] == '/' || desc[i] == '\\')
      folder = i + 1;
  size_t len = strlen(name);
  // A result with no room left for the terminator is dropped, leaving out empty.
  if (folder + len > MAX_NAME)
    return;
  memcpy(out, desc, size_t(folder));
  memcpy(out + folder, name, len + 1);
  normalize_path(out);
}

int load_description(const char *desc, int desc_id, int want_id)
{
  char file[DF_MAX_PATH + 4];
  const char *last = strrchr(desc, '/');
  // ".blk" is added only when the last path part has no dot: "ui/hud" loads "ui/hud.blk",
  // "ui/hud.v2" loads as is; the buffer's 4 extra bytes hold that suffix.
  const char *ext = strchr(last ? last + 1 : desc, '.');
  snprintf(file, sizeof(file), ext ? "%s" : "%s.blk", desc);
  // A missing file is the caller's fallback, not a settings error.
  DataBlock blk;
  if (!file_exists(file) || !blk.load(file))
    return -1;
  int result = -1;
  for (int b = 0; b < blk.blockCount(); b++)
  {
    const DataBlock *tb = blk.getBlock(b);
    if (!tb->getBlockName() || strcmp(tb->getBlockName(), "tex") != 0)
      continue;
    char tex_name[DF_MAX_PATH];
    block_texture_name(desc, tb->getStr("name", ""), tex_name);
    // The texture record is taken before the size check, so a block without wd or ht still holds
    // its texture with no pictures.
    int rec = texture_record(tex_name, names().addName(tex_name));
    float wd = tb->getReal("wd", 0.f), ht = tb->getReal("ht", 0.f);
    // Sub-rectangles are measured against wd and ht, so a block with either at 0 gives no
    // pictures.
    if (wd == 0.f || ht == 0.f)
      continue;
    textures[rec].width = wd;
    textures[rec].height = ht;
    for (int k = 0; k < tb->blockCount(); k++)
    {
      const DataBlock *pb = tb->getBlock(k);
      float left = pb->getReal("left", 0.f), top = pb->getReal("top", 0.f);
      float w = pb->getReal("wd", 0.f), h = pb->getReal("ht", 0.f);
      const char *kind = pb->getBlockName() ? pb->getBlockName() : "";
      if (strcmp(kind, "pic") == 0)
      {
        const char *name = pb->getStr("name", nullptr);
        if (!name)
          continue;
        int pid = names().addName(name);
        int p = add_described_picture(desc_id, pid, textures[rec], rec, left, top, w, h);
        // When several blocks name the wanted picture, the last one found is returned.
        if (pid == want_id)
          result = p;
      }
      else if (strcmp(kind, "stripe") == 0)
      {
        int count = pb->getInt("count", 0);
        count = count < MAX_STRIPE ? count : MAX_STRIPE;
        const char *prefix = pb->getStr("prefix", "");
        if (count <= 0 || !*prefix)
          continue;
        int base = pb->getInt("base", 0);
        // Stripe pictures sit side by side: prefix "d", base 5, left 10, wd 8 make d5 at 10, d6 at
        // 18, d7 at 26; the number is widened so a large base cannot overflow int.
        for (int n = 0; n < count; n++)
        {
          char name[DF_MAX_PATH + 16];
          snprintf(name, sizeof(name), "%s%lld", prefix, (long long)base + n);
          int pid = names().addName(name);
          int p = add_described_picture(desc_id, pid, textures[rec], rec, left + w * n, top, w, h);
          if (pid == want_id)
            result = p;
        }
      }
    }
  }
  return result;
}
} // namespace

// Returns the picture's index, -2 when the description has pictures but not this one (or none was
// asked for), and -1 when nothing from the description is loaded yet.
int PictureManager::findPicture(int desc_id, int pic_id)
{
  bool described = false;
  for (int i = 0; i < pictures.size(); i++)
    if (pictures[i].file == desc_id && pictures[i].picture != -1)
    {
      if (pic_id != -1 && pictures[i].picture == pic_id)
        return i;
      described = true;
    }
  return described || pic_id == -1 ? -2 : -1;
}

int get_picture(const char *name)
{
  if (!name || !*name)
    return -1;
  const char *hash = strchr(name, '#');
  if (!hash)
    return single_picture(name);
  // A leading '#' marks a plain name.
  if (hash == name)
    return single_picture(name + 1);
  size_t len = size_t(hash - name);
  if (len > MAX_NAME)
    return -1;
  char desc[DF_MAX_PATH];
  memcpy(desc, name, len);
  desc[len] = 0;
  // Separators are unified and the path normalised so different spellings of one description share
  // a name id.
  for (char *c = desc; *c; c++)
    if (*c == '\\')
      *c = '/';
  normalize_path(desc);
  int desc_id = names().addName(desc);
  int pic_id = names().addName(hash + 1);
  int found = PictureManager::findPicture(desc_id, pic_id);
  // Any miss, including -2 for a loaded description that lacks the picture, reads the file again.
  if (found >= 0)
    return found;
  return load_description(desc, desc_id, pic_id);
}

int get_picture_or_missing(const char *name, TextureId &tex, float uv0[2], float uv1[2])
{
  int id = get_picture(name);
  // The fallback is skipped for the missing name itself, so a failed fallback ends here with -1.
  if (id < 0 && !(name && strcmp(name, MISSING_NAME) == 0))
  {
    provide_missing_texture();
    id = get_picture(MISSING_NAME);
  }
  if (id < 0)
    return -1;
  PictureRecord &r = pictures[id];
  // Each successful call is one reference for release_picture to drop.
  r.refCount++;
  tex = textures[r.texRec].texId;
  uv0[0] = r.u0, uv0[1] = r.v0;
  uv1[0] = r.u1, uv1[1] = r.v1;
  return id;
}

void release_picture(int id)
{
  if (id < 0 || id >= pictures.size() || pictures[id].refCount <= 0)
    return;
  PictureRecord &r = pictures[id];
  // Described pictures start at 2 and gain 1 per acquire, so matched releases never take them
  // below 1; only whole-texture pictures reach 0 here.
  if (--r.refCount > 0)
    return;
  unref_texture_record(r.texRec);
  // Cleared ids keep both lookups from matching the freed slot.
  r.picture = -1;
  r.file = -1;
  free_pictures.push_back(id, 8);
}

bool get_picture_info(int id, float tc_size[2], float tex_size[2])
{
  if (id < 0 || id >= pictures.size() || pictures[id].refCount <= 0)
    return false;
  const PictureRecord &r = pictures[id];
  // The UV extent, e.g. 0.25 for a picture a quarter as wide as its texture.
  tc_size[0] = r.u1 - r.u0;
  tc_size[1] = r.v1 - r.v0;
  tex_size[0] = textures[r.texRec].width;
  tex_size[1] = textures[r.texRec].height;
  return true;
}

void PictureManager::clearAll()
{
  // Textures are released before the tables that record them are emptied, and the generated
  // checker is removed from the manager too.
  for (int i = 0; i < textures.size(); i++)
    if (textures[i].texId != BAD_TEXTUREID)
      release_managed_texture(textures[i].texId);
  textures.clearAndShrink();
  pictures.clearAndShrink();
  free_pictures.clearAndShrink();
  if (generated_missing != BAD_TEXTUREID)
  {
    remove_managed_texture(generated_missing);
    generated_missing = BAD_TEXTUREID;
  }
}

int PictureManager::pictureCount() { return pictures.size(); }
int PictureManager::textureRecordCount() { return textures.size(); }

const PictureRecord *PictureManager::getPicture(int id)
{
  return id >= 0 && id < pictures.size() ? &pictures[id] : nullptr;
}

const PictureTextureRecord *PictureManager::getTextureRecord(int index)
{
  return index >= 0 && index < textures.size() ? &textures[index] : nullptr;
}
