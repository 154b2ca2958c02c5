// GUI pictures: description files, texture names, rectangles, counts, the missing picture.
#include "guiVisualsTestUtil.h"
#include <string.h>

namespace
{
const char ICONS[] = "tex { name:t=\"icons\"; wd:r=256; ht:r=128\n"
                     "  pic { name:t=\"sword\"; left:r=64; top:r=32; wd:r=64; ht:r=32; }\n"
                     "  pic { name:t=\"shield\"; left:r=240; top:r=0; wd:r=32; ht:r=16; }\n"
                     "  pic { name:t=\"flat\"; left:r=8; top:r=8; wd:r=0; ht:r=16; }\n"
                     "  pic { left:r=0; top:r=0; wd:r=8; ht:r=8; }\n"
                     "  stripe { count:i=3; prefix:t=\"digit\"; base:i=7; left:r=0; top:r=64; wd:r=16; ht:r=16; }\n"
                     "  stripe { count:i=0; prefix:t=\"none\"; wd:r=16; ht:r=16; }\n"
                     "  stripe { count:i=2; wd:r=16; ht:r=16; }\n"
                     "}\n";

struct Corners
{
  int id;
  TextureId tex;
  float uv0[2], uv1[2];
};

Corners acquire(const char *name)
{
  Corners c = {};
  c.id = get_picture_or_missing(name, c.tex, c.uv0, c.uv1);
  return c;
}
} // namespace

// Reading the first picture loads the description; the file is removed before the second lookup,
// so the shield can only come from what was kept then, and the texture is made once for both
// pictures.
TEST_F(GvPictures, SecondPictureOfADescriptionDoesNotReadItAgain)
{
  factory.sizes["ui/icons"] = {512, 512};
  writeText("ui/icons.blk", ICONS);
  int sword = get_picture("ui/icons#sword");
  ASSERT_GE(sword, 0);
  // After this the block file is gone, so any further success rests on the description already
  // read.
  std::filesystem::remove(dir / "ui/icons.blk");
  int shield = get_picture("ui/icons#shield");
  ASSERT_GE(shield, 0);
  EXPECT_NE(sword, shield);
  EXPECT_EQ(get_picture("ui/icons#sword"), sword);
  EXPECT_EQ(factory.created["ui/icons"], 1);
}

// Each case gives the file written, the request, the texture name inside the block and the managed
// name expected: a plain name sits in the description's folder, ".." climbs out of it, a leading
// slash or backslash starts from the root, and backslashes, "./" and doubled slashes in the
// request resolve like their plain form.
TEST_F(GvPictures, DescriptionNamesAndTextureNames)
{
  struct
  {
    const char *file, *request, *texName, *expectTexture;
  } const cases[] = {
    {"ui/icons.txt", "ui/icons.txt#p", "icons", "ui/icons"},
    {"ui/menu/atlas.blk", "ui/menu/atlas#p", "icons", "ui/menu/icons"},
    {"ui/menu/atlas2.blk", "ui\\menu\\atlas2#p", "../common/icons", "ui/common/icons"},
    {"ui/menu/atlas3.blk", "ui/menu/atlas3#p", "/common/icons", "common/icons"},
    {"ui/menu/atlas4.blk", "./ui//menu/atlas4#p", "\\common\\icons", "common/icons"}, // the manager's own spelling
    {"plain.blk", "plain#p", "icons", "icons"},
  };
  for (const auto &c : cases)
  {
    // Each case writes its own one-picture block of 64 by 64.
    writeText(c.file, std::string("tex { name:t=\"") + c.texName + "\"; wd:r=64; ht:r=64\n"
                        "  pic { name:t=\"p\"; left:r=0; top:r=0; wd:r=16; ht:r=16; } }\n");
    Corners p = acquire(c.request);
    ASSERT_GE(p.id, 0) << c.request;
    EXPECT_STREQ(get_managed_texture_name(p.tex), c.expectTexture) << c.request;
    // Releasing here hands back the reference that get_picture_or_missing took, so no texture
    // outlives its case.
    release_picture(p.id);
  }
  // Without an extension the name is read with ".blk": "ui/icons.txt" is not found as "ui/icons".
  EXPECT_EQ(get_picture("ui/icons#p"), -1);
}

// Coordinates are the rectangle divided by the block's size, 256 by 128: the sword spans 64 to 128
// across and 32 to 64 down, giving 0.25 to 0.5 both ways.
TEST_F(GvPictures, RectanglesBecomeTextureCoordinates)
{
  writeText("ui/icons.blk", ICONS);
  struct
  {
    const char *name;
    float u0, v0, u1, v1;
  } const cases[] = {
    {"sword", 0.25f, 0.25f, 0.5f, 0.5f},
    {"shield", 0.9375f, 0.f, 1.f, 0.125f}, // reaches past the right edge: clamped
    {"digit7", 0.f, 0.5f, 0.0625f, 0.625f},
    {"digit8", 0.0625f, 0.5f, 0.125f, 0.625f},
    {"digit9", 0.125f, 0.5f, 0.1875f, 0.625f},
    {"flat", 0.f, 0.f, 0.f, 0.f}, // no width: the corners stay as they were
  };
  for (const auto &c : cases)
  {
    Corners p = acquire((std::string("ui/icons#") + c.name).c_str());
    ASSERT_GE(p.id, 0) << c.name;
    // The picture records the name id of the description path without its extension.
    EXPECT_EQ(PictureManager::getPicture(p.id)->file, PictureManager::nameMap().getId("ui/icons")) << c.name;
    EXPECT_FLOAT_EQ(p.uv0[0], c.u0) << c.name;
    EXPECT_FLOAT_EQ(p.uv0[1], c.v0) << c.name;
    EXPECT_FLOAT_EQ(p.uv1[0], c.u1) << c.name;
    EXPECT_FLOAT_EQ(p.uv1[1], c.v1) << c.name;
  }
  // Each of these misses: a name below the stripe's base, a name past its count of 3, a name from
  // the stripe whose count is 0, a name for the stripe without a prefix, and the description's own
  // path taken as a picture name.
  for (const char *absent : {"digit6", "digit10", "none0", "0", "ui/icons"})
    EXPECT_EQ(get_picture((std::string("ui/icons#") + absent).c_str()), -1) << absent;
  // get_picture_info gives the top-left coordinate in tc and the block's declared wd and ht in
  // size; no factory size is set for this texture.
  float tc[2], size[2];
  Corners sword = acquire("ui/icons#sword");
  ASSERT_TRUE(get_picture_info(sword.id, tc, size));
  EXPECT_FLOAT_EQ(tc[0], 0.25f);
  EXPECT_FLOAT_EQ(tc[1], 0.25f);
  EXPECT_EQ(size[0], 256.f) << "the block's size, not the texture's";
  EXPECT_EQ(size[1], 128.f);
}

TEST_F(GvPictures, DescriptionPicturesFallBackToTheMissingPicture)
{
  writeText("ui/icons.blk", ICONS);
  // The missing picture is looked up by name like any single texture and must exist before the
  // fallbacks can return it.
  int missing = get_picture("Gui/missing");
  ASSERT_GE(missing, 0);
  // Unknown picture, unknown description, empty picture name and the missing picture itself all
  // come back as the missing picture's id and texture.
  for (const char *name : {"ui/icons#axe", "ui/nothing#sword", "ui/icons#", "Gui/missing"})
  {
    Corners p = acquire(name);
    EXPECT_EQ(p.id, missing) << name;
    EXPECT_STRCASEEQ(get_managed_texture_name(p.tex), "Gui/missing") << name;
  }
  // Only get_picture_or_missing falls back; get_picture answers -1 for the same unknown name, and
  // also for empty and null names.
  EXPECT_EQ(get_picture("ui/icons#axe"), -1);
  EXPECT_EQ(get_picture(""), -1);
  EXPECT_EQ(get_picture(nullptr), -1);
}

TEST_F(GvPictures, OverlongDescriptionNamesFindNothing)
{
  // A 200-character folder still makes a usable description path, while the 300-character name
  // further on is refused outright and acquire returns the missing picture.
  std::string folder(200, 'd');
  writeText(folder + "/x.blk", ICONS);
  std::string ok = folder + "/x";
  EXPECT_GE(get_picture((ok + "#sword").c_str()), 0);
  std::string longer(300, 'e');
  EXPECT_EQ(get_picture((longer + "#sword").c_str()), -1);
  Corners p = acquire((longer + "#sword").c_str());
  EXPECT_EQ(p.id, get_picture("Gui/missing"));
}

// A name without "#" is one picture covering the whole texture, 0 to 1 both ways, and its size is
// the texture's own 32 by 16.
TEST_F(GvPictures, SingleTexturePicturesAreCountedAndReleased)
{
  factory.sizes["tex/a"] = {32, 16};
  Corners a = acquire("tex/a");
  ASSERT_GE(a.id, 0);
  EXPECT_EQ(a.uv0[0], 0.f);
  EXPECT_EQ(a.uv1[1], 1.f);
  EXPECT_EQ(acquire("tex/a").id, a.id);
  EXPECT_EQ(acquire("#tex/a").id, a.id) << "an empty description names a single texture";
  float tc[2], size[2];
  ASSERT_TRUE(get_picture_info(a.id, tc, size));
  EXPECT_EQ(size[0], 32.f);
  EXPECT_EQ(size[1], 16.f);
  const PictureTextureRecord *rec = PictureManager::getTextureRecord(PictureManager::getPicture(a.id)->texRec);
  BaseTexture *t = acquire_managed_texture(rec->texId);
  EXPECT_EQ(static_cast<FakeSizedTex *>(t)->addrU, 3) << "clamped";
  EXPECT_EQ(static_cast<FakeSizedTex *>(t)->addrV, 3);
  release_managed_texture(rec->texId);

  // Acquired three times above, so the third release is the last reference and the only one that
  // destroys the texture.
  release_picture(a.id);
  release_picture(a.id);
  EXPECT_EQ(factory.destroyed, 0);
  release_picture(a.id);
  EXPECT_EQ(factory.destroyed, 1) << "the last reference releases the texture";
  // Once the last reference is gone get_picture_info fails, and a further release must not destroy
  // again.
  EXPECT_FALSE(get_picture_info(a.id, tc, size));
  release_picture(a.id);
  EXPECT_EQ(factory.destroyed, 1) << "a second release changes nothing";

  // The freed record is reused; a texture the factory cannot make still gives a picture.
  Corners b = acquire("tex/unknown");
  // The freed slot gets the same id; size 0 shows the factory made no texture for this name.
  EXPECT_EQ(b.id, a.id);
  ASSERT_TRUE(get_picture_info(b.id, tc, size));
  EXPECT_EQ(size[0], 0.f);
  release_picture(b.id);
}

// get_picture alone makes the record without a reference: info fails, yet asking again returns the
// same id and only one picture exists.
TEST_F(GvPictures, UnacquiredPicturesKeepNoReferenceAndAreMadeOnce)
{
  factory.sizes["tex/a"] = {32, 32};
  int id = get_picture("tex/a");
  ASSERT_GE(id, 0);
  float tc[2], size[2];
  EXPECT_FALSE(get_picture_info(id, tc, size));
  EXPECT_EQ(get_picture("tex/a"), id);
  EXPECT_EQ(PictureManager::pictureCount(), 1);
}

TEST_F(GvPictures, ASingleNameFindsALoadedDescriptionPicture)
{
  writeText("ui/icons.blk", ICONS);
  Corners sword = acquire("ui/icons#sword");
  EXPECT_EQ(get_picture("sword"), sword.id);
}

// findPicture takes the description's name id and the picture's name id: -2 when the description
// is known but the picture is not (or the id is -1), -1 when the description is unknown.
TEST_F(GvPictures, FindPictureAnswers)
{
  writeText("ui/icons.blk", ICONS);
  ASSERT_GE(get_picture("ui/icons#sword"), 0);
  StringIdMap &names = PictureManager::nameMap();
  int desc = names.getId("ui/icons");
  EXPECT_EQ(PictureManager::findPicture(desc, names.getId("sword")), get_picture("ui/icons#sword"));
  EXPECT_EQ(PictureManager::findPicture(desc, -1), -2);
  EXPECT_EQ(PictureManager::findPicture(desc, names.addName("axe")), -2);
  EXPECT_EQ(PictureManager::findPicture(names.addName("ui/other"), names.getId("sword")), -1);
}

// clearAll destroys the texture and forgets every picture, so the rewritten file is read afresh:
// the new sword starts at 64/128 = 0.5 and the texture is made a second time.
TEST_F(GvPictures, ClearingLoadsDescriptionsAgain)
{
  factory.sizes["ui/icons"] = {256, 128};
  writeText("ui/icons.blk", ICONS);
  Corners before = acquire("ui/icons#sword");
  EXPECT_FLOAT_EQ(before.uv0[0], 0.25f);
  PictureManager::clearAll();
  EXPECT_EQ(factory.destroyed, 1);
  EXPECT_EQ(PictureManager::pictureCount(), 0);
  writeText("ui/icons.blk", "tex { name:t=\"icons\"; wd:r=128; ht:r=128\n"
                            "  pic { name:t=\"sword\"; left:r=64; top:r=0; wd:r=64; ht:r=64; } }\n");
  Corners after = acquire("ui/icons#sword");
  EXPECT_FLOAT_EQ(after.uv0[0], 0.5f);
  EXPECT_EQ(factory.created["ui/icons"], 2);
}

// A block that defines no pictures leaves its texture record free: the next name takes it
// without keeping the first texture.
TEST_F(GvPictures, ABlockWithoutSizeGivesItsTextureBack)
{
  // The first block has no wd or ht, so its picture "p" is never defined and its texture is
  // destroyed; the second block still gives "q".
  factory.sizes["ui/first"] = {16, 16};
  factory.sizes["ui/second"] = {16, 16};
  writeText("ui/a.blk", "tex { name:t=\"first\"; pic { name:t=\"p\"; wd:r=4; ht:r=4; } }\n"
                        "tex { name:t=\"second\"; wd:r=16; ht:r=16; pic { name:t=\"q\"; wd:r=4; ht:r=4; } }\n");
  EXPECT_EQ(get_picture("ui/a#p"), -1);
  EXPECT_GE(get_picture("ui/a#q"), 0);
  EXPECT_EQ(factory.destroyed, 1);
}

// A count from the file cannot make the manager name billions of pictures.
TEST_F(GvPictures, StripesNameAtMost4096Pictures)
{
  // With base 2147483000 the 4096th name is 2147483000 + 4095 = 2147487095, past INT_MAX, and the
  // next one does not exist.
  writeText("ui/s.blk", "tex { name:t=\"s\"; wd:r=16; ht:r=16;\n"
                        "  stripe { count:i=2000000000; prefix:t=\"n\"; base:i=2147483000; wd:r=1; ht:r=1; } }\n");
  EXPECT_GE(get_picture("ui/s#n2147483000"), 0);
  EXPECT_GE(get_picture("ui/s#n2147487095"), 0) << "the 4096th, past the int range";
  EXPECT_EQ(get_picture("ui/s#n2147487096"), -1);
  EXPECT_EQ(PictureManager::pictureCount(), 4096);
}

// A texture name that normalises to nothing gives a picture without texture, released cleanly.
TEST_F(GvPictures, NamesThatNormaliseToNothingHoldNoTexture)
{
  // Both names reduce to an empty path, yet each still yields a picture id that can be released.
  for (const char *name : {"stri/..", "a/b/../.."})
  {
    Corners p = acquire(name);
    ASSERT_GE(p.id, 0) << name;
    release_picture(p.id);
  }
  writeText("ui/n.blk", "tex { name:t=\"x/..\"; wd:r=16; ht:r=16; pic { name:t=\"p\"; wd:r=4; ht:r=4; } }\n");
  EXPECT_GE(get_picture("ui/n#p"), 0);
  // Drops the picture made from the block, which was taken with get_picture and has no release.
  PictureManager::clearAll();
}
