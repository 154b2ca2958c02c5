/*
 * Tests how named textures reach their creators: the DDS creator loads .dds and .ddsx files, or a
 * packed image entry when the name has no extension, and leaves other extensions to the image
 * creator, which builds textures from whatever registered image loader answers. Tests also check
 * that name options after a '?' and the global texture_quality and anisotropy_level settings shape
 * the result. Creators and loaders are registered into global lists during a test, so TearDown
 * clears both lists. It also unmounts any packed image before the driver goes down. Textures made
 * here go through keep() so the base fixture destroys them first.
 */
#include "texLoadTestUtil.h"
#include <3d/ost_texCreators.h>
#include <3d/ost_ddsFile.h>
#include <3d/ost_imageFiles.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_mainWindow.h>
#include <vromfsPack.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace
{
// Answers a w x h image for names with the extension ".png" (any case).
class PngStandIn final : public ImageLoader
{
public:
  // Size of every image this loader returns; tests change it between loads to get a power-of-two
  // or an odd width.
  int w = 100, h = 64;
  // Counts every call, including names it refuses, so a test can prove a creator never reached the
  // loaders.
  int calls = 0;

  TexImage32 *load(const char *name, IMemoryAllocator *mem, const char *ext, int) override
  {
    calls++;
    if (!ext || strcasecmp(ext, ".png") != 0)
      return nullptr;
    // One allocation holds the TexImage32 header followed by w*h 4-byte texels, taken from the
    // caller's allocator so the caller can free it the same way.
    TexImage32 *img = (TexImage32 *)mem->alloc(sizeof(TexImage32) + (size_t)w * h * 4);
    img->w = (uint16_t)w;
    img->h = (uint16_t)h;
    // Every texel byte is 0x80, so the content is the same whichever width the test sets.
    memset(img->pixels(), 0x80, (size_t)w * h * 4);
    return img;
  }
};

// Records what the creator loop passes.
class RecordingCreator final : public TextureCreator
{
public:
  std::string name, ext;
  // Kept apart from ext because ext turns a null pointer into "", and a test must tell a null
  // extension from an empty one.
  bool extNull = false;
  int flags = -1, levels = -1;
  int calls = 0;

  BaseTexture *create(const char *n, int f, int l, const char *e, const TextureNameOptions &) override
  {
    calls++;
    name = n;
    extNull = !e;
    ext = e ? e : "";
    flags = f;
    levels = l;
    // Returning null makes the creator loop go on to the next registered creator, which lets a
    // test see how many creators were asked.
    return nullptr;
  }
};

class TexCreatorsTest : public TexLoadTest
{
protected:
  // Each test gets its own temporary directory from mkdtemp, so files written by writeFile never
  // clash between tests or runs.
  void SetUp() override
  {
    TexLoadTest::SetUp();
    char tmpl[] = "/tmp/texCreatorsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // Creator and loader objects are locals of the test body and are gone by now, so the global
  // lists must be emptied before anything else can look them up.
  void TearDown() override
  {
    for (const std::string &f : files)
      unlink(f.c_str());
    rmdir(dir.c_str());
    clear_texture_creators();
    clear_image_loaders();
    if (mounted)
      free_vromfs_image(mount_vromfs(nullptr));
    // These globals are changed by some tests and would otherwise carry into the next one.
    texture_quality = 0;
    anisotropy_level = 1;
    TexLoadTest::TearDown();
  }

  std::string writeFile(const char *name, const std::vector<uint8_t> &bytes)
  {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(save_bytes(path, bytes));
    files.push_back(path);
    return path;
  }
  void mountImage(std::vector<VromfsPackEntry> entries)
  {
    std::vector<uint8_t> image;
    ASSERT_TRUE(vromfs_build_image(entries, true, image));
    VromfsImage *img = load_vromfs_from_mem(image.data(), (int)image.size());
    ASSERT_NE(img, nullptr);
    // Mounting returns the image mounted before; null here shows no image was left from an earlier
    // test.
    ASSERT_EQ(mount_vromfs(img), nullptr);
    mounted = true;
  }

  std::string dir;
  std::vector<std::string> files;
  bool mounted = false;
};
} // namespace

TEST_F(TexCreatorsTest, NameWithoutExtensionLoadsDdsxFromThePackedImage)
{
  DdsxDesc d = argb_ddsx(8, 8, 4);
  std::vector<uint8_t> body = make_ddsx_body(d, 3);
  mountImage({{"tex/wall.ddsx", write_ddsx(d, body)}});

  TextureNameOptions meta;
  // No extension is given, so the creator must find "tex/wall.ddsx" inside the mounted image; 8x8
  // at 4 bytes per texel makes the first level the first 256 bytes of the body.
  Tex *t = as_tex(keep(dds_texture_creator.create("tex/wall", 0xC0, 0, nullptr, meta)));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->width, 8);
  EXPECT_EQ(read_level(t, 0, 32, 8), slice_of(body, 0, 256));

  register_texture_creator(&dds_texture_creator);
  register_texture_creator(&image_texture_creator);
  EXPECT_NE(keep(make_texture_for_name("tex/wall")), nullptr);
  // No entry with this name exists, so every registered creator answers null.
  EXPECT_EQ(keep(make_texture_for_name("tex/none")), nullptr);
}

TEST_F(TexCreatorsTest, DdsxKeepsItsHeaderAddressModesUnlessTheMetaDataAsk)
{
  DdsxDesc d = argb_ddsx(8, 8, 1);
  d.addrU = d.addrV = 2; // mirror
  std::string path = writeFile("pic.ddsx", write_ddsx(d, make_ddsx_body(d, 1)));
  TextureNameOptions meta;
  meta.addrU = 2; // clamp
  meta.addrV = 4; // mirror once

  Tex *own = as_tex(keep(dds_texture_creator.create(path.c_str(), 0xC0, 0, ".ddsx", meta)));
  ASSERT_NE(own, nullptr) << lastError();
  // Without FLG_DDSX_ADDR the meta address modes are ignored and the header's mirror modes stay.
  EXPECT_EQ(own->t.addrU, D3DTADDRESS_MIRROR);
  EXPECT_EQ(own->t.addrV, D3DTADDRESS_MIRROR);

  meta.flags |= TextureNameOptions::FLG_DDSX_ADDR;
  Tex *asked = as_tex(keep(dds_texture_creator.create(path.c_str(), 0xC0, 0, ".ddsx", meta)));
  ASSERT_NE(asked, nullptr) << lastError();
  EXPECT_EQ(asked->t.addrU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(asked->t.addrV, D3DTADDRESS_MIRRORONCE);
}

TEST_F(TexCreatorsTest, UpperCaseDdsGoesToTheDdsLoaderAtTheTextureQuality)
{
  DdsDesc d;
  ASSERT_TRUE(dds_masks_for_format(D3DFMT_A8B8G8R8, d));
  d.width = d.height = 8;
  d.mipCount = 2;
  std::vector<uint8_t> body = make_dds_body(d, 5);
  std::string path = writeFile("pic.DDS", write_dds(d, body));
  texture_quality = 1;
  anisotropy_level = 4;
  TextureNameOptions meta;
  meta.addrU = 2;
  meta.anisoMode = 3;
  meta.anisoValue = 3;

  // texture_quality 1 drops the top level: the 8x8 level-0 data is skipped and the 4x4 level
  // starts at byte 256 (8*8*4) and is 64 bytes (4*4*4) long.
  Tex *t = as_tex(keep(dds_texture_creator.create(path.c_str(), 0xC0, 0, get_file_ext(path.c_str()), meta)));
  ASSERT_NE(t, nullptr) << lastError();
  EXPECT_EQ(t->t.format, D3DFMT_A8B8G8R8);
  EXPECT_EQ(t->width, 4) << "medium quality leaves out one level";
  EXPECT_EQ(read_level(t, 0, 16, 4), slice_of(body, 256, 64));
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_CLAMP);
  // Only addrU was set in the meta data, so V keeps the default wrap mode.
  EXPECT_EQ(t->t.addrV, D3DTADDRESS_WRAP);
  // Anisotropy rule 3 takes the value as it is, so 3 wins over the global level of 4.
  EXPECT_EQ(t->t.anisotropy, 3);

  EXPECT_EQ(dds_texture_creator.create((dir + "/missing.dds").c_str(), 0xC0, 0, ".dds", meta), nullptr);
  EXPECT_EQ(load_dds_texture_file("", 0, 0), nullptr);
  EXPECT_EQ(load_dds_texture_file(nullptr, 0, 0), nullptr);
}

TEST_F(TexCreatorsTest, OtherExtensionsGoToTheImageCreator)
{
  PngStandIn png;
  register_image_loader(&png);
  register_texture_creator(&dds_texture_creator);
  register_texture_creator(&image_texture_creator);
  TextureNameOptions meta;

  for (const char *ext : {".png", ".tga", ".jpg", ".ddx"})
    EXPECT_EQ(dds_texture_creator.create("a", 0xC0, 0, ext, meta), nullptr) << ext;
  // The DDS creator refuses these extensions without reaching any image loader.
  EXPECT_EQ(png.calls, 0);

  BaseTexture *tex = keep(make_texture_for_name("ui/pic.png?Amc"));
  ASSERT_NE(tex, nullptr) << lastError();
  Tex *t = as_tex(tex);
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_MIRROR);
  EXPECT_EQ(t->t.addrV, D3DTADDRESS_CLAMP);
  EXPECT_EQ(t->t.flags & 0x4C0, 0x4C0u);

  EXPECT_EQ(keep(make_texture_for_name("ui/pic.bmp")), nullptr);
}

TEST_F(TexCreatorsTest, NonPowerOfTwoImageIsAllowedOnlyWhereItIsOne)
{
  PngStandIn png;
  register_image_loader(&png);
  TextureNameOptions meta;
  meta.flags |= TextureNameOptions::FLG_NONPOW2;

  // With FLG_NONPOW2 the 100-wide image keeps its size and the texture is marked non-power-of-two.
  Tex *odd = as_tex(keep(image_texture_creator.create("a.png", 0xC0, 0, ".png", meta)));
  ASSERT_NE(odd, nullptr) << lastError();
  EXPECT_TRUE(odd->t.flags & TEXCF_NONPOW2);
  EXPECT_EQ(odd->width, 100);
  EXPECT_EQ(odd->height, 64);

  png.w = 128;
  Tex *even = as_tex(keep(image_texture_creator.create("b.png", 0xC0, 0, ".png", meta)));
  ASSERT_NE(even, nullptr) << lastError();
  // 128x64 is already a power of two in both directions, so the non-power-of-two flag is dropped
  // even though the option asks for it.
  EXPECT_FALSE(even->t.flags & TEXCF_NONPOW2);
  EXPECT_EQ(even->width, 128);

  png.w = 100;
  meta.flags &= ~TextureNameOptions::FLG_NONPOW2;
  Tex *rounded = as_tex(keep(image_texture_creator.create("c.png", 0xC0, 0, ".png", meta)));
  ASSERT_NE(rounded, nullptr) << lastError();
  EXPECT_FALSE(rounded->t.flags & TEXCF_NONPOW2);
  // Without the option 100 rounds to the nearer power of two: 128 is 28 away and 64 is 36 away.
  EXPECT_EQ(rounded->width, 128);
}

TEST_F(TexCreatorsTest, AnisotropyRulesUseTheGlobalLevel)
{
  DdsxDesc d = argb_ddsx(4, 4, 1);
  Tex *t = as_tex(loadDdsx(write_ddsx(d, make_ddsx_body(d, 1)), 0));
  ASSERT_NE(t, nullptr) << lastError();
  anisotropy_level = 4;
  struct Case
  {
    int rule, value, expected;
  } cases[] = {
    {0, 2, 2}, {0, 8, 4},   // the smaller
    {1, 2, 8}, {1, 8, 16},  // the product, within the device's limit
    {2, 2, 2}, {2, 3, 1},   // the quotient
    {3, 5, 5},              // the value
    {2, 0, 7}, {9, 2, 7},   // nothing set
  };
  for (const Case &c : cases)
  {
    // Resetting to 7 before each case makes "nothing set" visible, because a rule that changes
    // nothing leaves 7.
    t->setAnisotropyLevel(7);
    TextureNameOptions meta;
    meta.anisoMode = (uint8_t)c.rule;
    meta.anisoValue = (uint16_t)c.value;
    apply_texture_anisotropy(meta, t);
    EXPECT_EQ(t->t.anisotropy, c.expected) << "rule " << c.rule << " value " << c.value;
  }
}

TEST_F(TexCreatorsTest, AddressModesReachWOfVolumesAndSkipUnknownNumbers)
{
  DdsxDesc d = argb_ddsx(4, 4, 1);
  d.volume = true;
  d.depth = 2;
  VolTex *v = as_vol(loadDdsx(write_ddsx(d, make_ddsx_body(d, 1)), 0));
  ASSERT_NE(v, nullptr) << lastError();
  // Applied one after the other: an unknown number leaves the mode set before.
  struct Case
  {
    int u, v, w;
    DWORD addrU, addrV, addrW;
  } cases[] = {{1, 3, 2, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER, D3DTADDRESS_CLAMP},
    {5, 0, 15, D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(::testing::Message() << c.u << " " << c.v << " " << c.w);
    TextureNameOptions meta;
    meta.addrU = (uint8_t)c.u;
    meta.addrV = (uint8_t)c.v;
    meta.addrW = (uint8_t)c.w;
    // The same volume texture goes through both rows, so the second row shows 5 and 15 leaving the
    // MIRROR and CLAMP of the first row in place, while 0 sets WRAP.
    apply_texture_address_modes(v, meta);
    EXPECT_EQ(v->t.addrU, c.addrU);
    EXPECT_EQ(v->t.addrV, c.addrV);
    EXPECT_EQ(v->addrW, c.addrW);
  }
}

TEST_F(TexCreatorsTest, CreatorsAreAskedInOrderWithTheBareName)
{
  RecordingCreator first, second;
  register_texture_creator(&first);
  register_texture_creator(&second);
  // Registering first a second time does not make it asked twice, as the call counts below show.
  register_texture_creator(&first);

  EXPECT_EQ(make_texture_for_name("tex/a.b/pic.TGA"), nullptr);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.name, "tex/a.b/pic.TGA");
  // Only the last path component gives the extension, so the dot in directory "a.b" is ignored and
  // the case of ".TGA" is kept.
  EXPECT_EQ(first.ext, ".TGA");
  EXPECT_EQ(first.flags, 0xC0);
  EXPECT_EQ(first.levels, 0);
  EXPECT_EQ(second.name, "tex/a.b/pic.TGA");

  EXPECT_EQ(make_texture_for_name("tex/a.b/pic?Ac"), nullptr);
  // The name is cut at '?', and "pic" has no dot of its own, so the creators get a null extension.
  EXPECT_EQ(first.name, "tex/a.b/pic");
  EXPECT_TRUE(first.extNull);
}
