/*
 * Checks the file texture factory: how a managed name becomes a call to a registered
 * TextureCreator, and how names no creator answers fall back to one shared placeholder texture
 * held by reference. KnownNames plays the creator. The fixture resets the factory's global
 * placeholder fields and the creator list around each test, because file_texture_factory is one
 * object shared by every test.
 */
#include "fakeTex.h"
#include <3d/ost_texCreators.h>
#include <3d/ost_imageFiles.h>
#include <3d/ost_texFactory.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace
{
// Answers fake textures for the names it knows.
class KnownNames final : public TextureCreator
{
public:
  std::set<std::string> names;
  std::string lastExt;
  TextureNameOptions lastOpt;
  int destroyed = 0;

  BaseTexture *create(const char *name, int, int, const char *ext, const TextureNameOptions &opt) override
  {
    lastExt = ext ? ext : "<none>";
    lastOpt = opt;
    return names.count(name) ? new FakeTex(&destroyed) : nullptr;
  }
};

class FileTexFactoryTest : public ::testing::Test
{
protected:
  KnownNames known;
  void SetUp() override
  {
    resetFactory();
    default_texture_factory = &file_texture_factory;
    register_texture_creator(&known);
  }
  void TearDown() override
  {
    clear_texture_creators();
    clear_image_loaders();
    resetFactory();
    default_texture_factory = nullptr;
  }
  // the factory is one global: each test starts from its initial state
  static void resetFactory()
  {
    file_texture_factory.missingTexId = BAD_TEXTUREID;
    file_texture_factory.missingTex = nullptr;
    // useMissingTex starts true, so failed names try the placeholder unless a test changes it.
    file_texture_factory.useMissingTex = true;
  }
};
} // namespace

TEST_F(FileTexFactoryTest, CreatorsGetTheBaseNameExtensionAndOptions)
{
  known.names = {"tex/ok.v2/wall.tga"};
  // The creator should see the name lowered and stripped of ?Acm, an extension taken from the file
  // part only (.tga, not .v2), and options U 2 and V 1.
  TextureId id = add_managed_texture("Tex/OK.v2/Wall.TGA?Acm");
  BaseTexture *t = acquire_managed_texture(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(known.lastExt, ".tga");
  EXPECT_EQ(known.lastOpt.addrU, 2);
  EXPECT_EQ(known.lastOpt.addrV, 1);
  release_managed_texture(id);
  EXPECT_EQ(known.destroyed, 1);
  // A name with no extension passes null as ext.
  EXPECT_EQ(make_texture_for_name("tex/ok.v2/noext"), nullptr);
  EXPECT_EQ(known.lastExt, "<none>");
  EXPECT_EQ(make_texture_for_name("tex/bad?A"), nullptr);
}

TEST_F(FileTexFactoryTest, FailedNamesShareOnePlaceholderThatOutlivesThem)
{
  known.names = {"tex/missing"};
  // Neither name is known; acquiring a first brings up the placeholder tex/missing, whose record
  // id is then in missingTexId.
  TextureId a = add_managed_texture("gone/a.dds"), b = add_managed_texture("gone/b.dds");
  BaseTexture *ta = acquire_managed_texture(a);
  ASSERT_NE(ta, nullptr);
  TextureId ph = file_texture_factory.missingTexId;
  ASSERT_EQ(ph, find_managed_texture_id("tex/missing"));
  EXPECT_EQ(acquire_managed_texture(b), ta);
  EXPECT_EQ(file_texture_factory.missingTex, ta);
  // Each failed record holds one reference on the placeholder, so two records give a count of 2.
  EXPECT_EQ(get_managed_texture_refcount(ph), 2);
  release_managed_texture(a);
  EXPECT_EQ(known.destroyed, 0);
  EXPECT_EQ(get_managed_texture_refcount(ph), 1);
  release_managed_texture(b);
  EXPECT_EQ(get_managed_texture_refcount(ph), 0);
  // Only the last holder's release destroys the placeholder and clears missingTex.
  EXPECT_EQ(known.destroyed, 1);
  EXPECT_EQ(file_texture_factory.missingTex, nullptr);
}

TEST_F(FileTexFactoryTest, WithoutAPlaceholderFailedNamesGiveNull)
{
  // No creator knows tex/missing here, so the placeholder fails too, and the acquire yields null
  // without leaving a reference on it.
  TextureId a = add_managed_texture("gone/c.dds");
  EXPECT_EQ(acquire_managed_texture(a), nullptr);
  release_managed_texture(a);
  EXPECT_EQ(get_managed_texture_refcount(file_texture_factory.missingTexId), 0);
}

TEST_F(FileTexFactoryTest, StartUpRegistersTheUiPlaceholder)
{
  init_texture_system();
  EXPECT_EQ(default_texture_factory, &file_texture_factory);
  EXPECT_STREQ(get_managed_texture_name(file_texture_factory.missingTexId), "ui/missing.ddsx");
  EXPECT_TRUE(file_texture_factory.useMissingTex);
}

// Start-up gives back no reference it did not take (it once released a placeholder nobody held,
// which is fatal).
TEST_F(FileTexFactoryTest, StartUpReleasesNoReferenceOnAPreviousPlaceholder)
{
  // hook leaves tex/missing as the placeholder; start-up must swap in ui/missing.ddsx and leave
  // the old record's count at 0 rather than dropping it below.
  file_texture_factory.hook(nullptr, nullptr);
  TextureId old = file_texture_factory.missingTexId;
  ASSERT_STREQ(get_managed_texture_name(old), "tex/missing");
  init_texture_system();
  EXPECT_EQ(get_managed_texture_refcount(old), 0);
  EXPECT_STREQ(get_managed_texture_name(file_texture_factory.missingTexId), "ui/missing.ddsx");
  // A second start-up over its own placeholder likewise releases nothing.
  init_texture_system(); // again, over its own placeholder
  EXPECT_EQ(get_managed_texture_refcount(file_texture_factory.missingTexId), 0);
}
