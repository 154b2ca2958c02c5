/*
 * Tests load_phys_mats, which reads materials, their bf classes, collision effects and per-pair
 * interaction properties from a settings file into the global phys_mats tables. Each test writes
 * its text to a temporary file, loads it, and checks the tables through get_phys_mat,
 * get_phys_mat_id and phys_mats. The fixture releases the tables afterwards. Without a file only
 * one template material remains, and unknown names fall back to id 0.
 */
#include <phys/ost_physMat.h>
#include <debug/ost_fatal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace
{
// Writes the text to a file of its own and answers the name. A value runs to the end of its line
// in settings text, so every closing brace goes to a line of its own.
std::string write_blk(std::string text)
{
  // Replacing the space before each closing brace with a newline puts the brace on a line of its
  // own, as the rule above needs.
  for (size_t at = 0; (at = text.find(" }", at)) != std::string::npos;)
    text[at] = '\n';
  // mkstemp needs a writable array and replaces the XXXXXX with a unique suffix.
  char name[] = "/tmp/physmatXXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  return name;
}

struct TempBlk
{
  std::string name;
  // The trailing newline ends the last value's line.
  explicit TempBlk(const std::string &text) : name(write_blk(text + "\n")) {}
  ~TempBlk() { unlink(name.c_str()); }
};

void report_hook(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }

// __DefaultParams feeds every material below, so concrete keeps iak 0.1 and sndMat "dirt", while
// Metal overrides iak.
const char *const base_mats = R"(
PhysMats{
  __DefaultParams{ iak:r=0.1; bf_class:t="Soft"; sndMat:t="dirt" }
  concrete{ bf_class:t="hard"; mk_dmg:b=no; color:c=1,2,3,4 }
  grass{ physics_collision:b=no; sndMat:t="" }
  Metal{ bf_class:t="Metal"; iak:r=0.5 }
}
CollisionFX{
  sparks{ name:t="sp1"; size:r=2 }
  Dust{ name:t="dust1" }
  dust{ name:t="dust2" }
}
)";

struct PhysMatTest : ::testing::Test
{
  // The tables are global, so each test releases them and the next test starts empty.
  void TearDown() override { release_phys_mats(); }
};
} // namespace

TEST_F(PhysMatTest, WithoutTheFileEveryNameIsTheTemplate)
{
  load_phys_mats("/nonexistent/physmat.blk");
  ASSERT_EQ(get_phys_mat_count(), 1);
  // Every name, including the empty one, maps to the template.
  for (const char *n : {"concrete", "", "::default", "x"})
    EXPECT_EQ(get_phys_mat_id(n), 0) << n;
  EXPECT_EQ(get_phys_mat_id(nullptr), 0);
  const PhysMat &m = get_phys_mat(0);
  // The template reports id -1 even though it sits at index 0.
  EXPECT_EQ(m.id, -1);
  EXPECT_STREQ(m.name, "::default");
  EXPECT_EQ(m.bfClass, 0);
  EXPECT_FLOAT_EQ(m.iak, 0.05f);
  EXPECT_FLOAT_EQ(m.autoReset, -1.0f);
  EXPECT_FLOAT_EQ(m.lifeTime, 5.0f);
  EXPECT_TRUE(m.makeDamage && m.clippable && m.physicsCollision && m.charactersCollision3);
  EXPECT_FALSE(m.dontTrace || m.flyThroughClip || m.physObjOnly);
  EXPECT_EQ(m.color, Z3DCOLOR(255, 0, 255, 127));
  EXPECT_STREQ(m.soundMaterial, "default");
  ASSERT_EQ(phys_mats.classCount(), 1);
  EXPECT_STREQ(phys_mats.bfClasses[0], "DefPhysMat");
}

TEST_F(PhysMatTest, MaterialsClassesAndInteractions)
{
  TempBlk f(std::string(base_mats) + R"(
BfClassDefaultList{
  soft{ bk:r=2; fk:r=3; matfx:t="sp1"; matfx:t="dust1" }
  Hard{ bk:r=5; fk:r=7; matfx:t="dust1"; matfx:t="sp1" }
}
InteractPropsList{
  metal{ soft{ bk:r=0.5; en:b=no; matfx:t="dust2" } }
}
)");
  load_phys_mats(f.name.c_str());
  // There are only three materials, because __DefaultParams supplies defaults and is not itself a
  // material.
  ASSERT_EQ(get_phys_mat_count(), 3);
  // Lookup ignores case, and an unknown name falls back to material 0.
  EXPECT_EQ(get_phys_mat_id("CONCRETE"), 0);
  EXPECT_EQ(get_phys_mat_id("grass"), 1);
  EXPECT_EQ(get_phys_mat_id("metal"), 2);
  EXPECT_EQ(get_phys_mat_id("wood"), 0);
  // Classes in order of first use, compared without regard to case.
  ASSERT_EQ(phys_mats.classCount(), 4);
  // Class 0 stays DefPhysMat. Soft comes next, from the defaults, then hard from concrete, then
  // Metal from Metal.
  EXPECT_STREQ(phys_mats.bfClasses[1], "Soft");
  EXPECT_STREQ(phys_mats.bfClasses[2], "hard");
  EXPECT_STREQ(phys_mats.bfClasses[3], "Metal");

  const PhysMat &c = get_phys_mat(0), &g = get_phys_mat(1), &m = get_phys_mat(2);
  EXPECT_EQ(c.id, 0);
  EXPECT_EQ(c.bfClass, 2);
  EXPECT_FALSE(c.makeDamage);
  EXPECT_EQ(c.color, Z3DCOLOR(1, 2, 3, 4));
  EXPECT_FLOAT_EQ(c.iak, 0.1f);
  EXPECT_STREQ(c.soundMaterial, "dirt");
  EXPECT_EQ(g.bfClass, 1);
  EXPECT_FALSE(g.physicsCollision);
  // An empty sndMat gives a null sound material, not an empty string.
  EXPECT_EQ(g.soundMaterial, nullptr);
  EXPECT_EQ(m.bfClass, 3);
  EXPECT_FLOAT_EQ(m.iak, 0.5f);

  ASSERT_EQ(phys_mats.fxList.size(), 3);
  // "Dust" and "dust" are both kept as effects, and the type word matches without regard to case.
  EXPECT_EQ(phys_mats.fxList[0]->type, CollisionFX::TYPE_SPARKS);
  EXPECT_EQ(phys_mats.fxList[1]->type, CollisionFX::TYPE_DUST);
  ASSERT_NE(phys_mats.fxList[0]->params.get(pblock_fourcc("size")), nullptr);
  // The name parameter is taken out of the block, while size stays.
  EXPECT_EQ(phys_mats.fxList[0]->params.get(pblock_fourcc("name")), nullptr);

  // soft x hard from the class defaults: products, shared effects in the first class's order.
  InteractProps *sh = phys_mats.pair(1, 2);
  // With 4 classes, a pair's id is 4 * larger class + smaller class: 4 * 2 + 1 = 9 here, and 4 * 3
  // + 1 = 13 for metal x soft below.
  EXPECT_EQ(sh, phys_mats.interact[4 * 2 + 1]);
  EXPECT_EQ(sh->id, 9);
  // bk is 2 * 5 = 10, and fk is 3 * 7 = 21.
  EXPECT_FLOAT_EQ(sh->bk, 10);
  EXPECT_FLOAT_EQ(sh->fk, 21);
  ASSERT_EQ(sh->fx.size(), 2);
  EXPECT_STREQ(sh->fx[0]->name, "dust1"); // hard's order: the larger class is a
  EXPECT_STREQ(sh->fx[1]->name, "sp1");
  // metal x soft from the list, over its defaults (metal has none: 0).
  InteractProps *ms = phys_mats.pair(3, 1);
  EXPECT_EQ(ms->id, 13);
  EXPECT_FLOAT_EQ(ms->bk, 0.5f);
  // metal has no class defaults, so the product gives fk 0, and only what the list sets differs.
  EXPECT_FLOAT_EQ(ms->fk, 0);
  EXPECT_FALSE(ms->en);
  ASSERT_EQ(ms->fx.size(), 1);
  EXPECT_STREQ(ms->fx[0]->name, "dust2");
}

TEST_F(PhysMatTest, ReloadReplacesTheTable)
{
  TempBlk f(std::string(base_mats) + "InteractPropsList{ }\n");
  load_phys_mats(f.name.c_str());
  EXPECT_EQ(get_phys_mat_count(), 3);
  // A null name loads no file, leaving only the template and DefPhysMat.
  load_phys_mats(nullptr);
  EXPECT_EQ(get_phys_mat_count(), 1);
  EXPECT_EQ(phys_mats.classCount(), 1);
}

struct FatalCase
{
  const char *name;
  std::string text;
  const char *report;
};

TEST(PhysMatDeathTest, FatalReports)
{
  const std::string mats = base_mats;
  // In "not inited", 4 classes give 4 * 5 / 2 = 10 unordered pairs; one is set, leaving 9. In
  // "checked class", mode 2 counts only the 4 pairs that involve metal; two are set, leaving 2.
  // "pair twice" fails because HARD and Soft name the same pair as soft and hard.
  const FatalCase cases[] = {
    {"pair twice", mats + "InteractPropsList{ soft{ hard{ } } HARD{ Soft{ } } }", "'HARD' and 'Soft' interact props already set!"},
    {"not inited", mats + "PhysMatOptions{ fatalWhenNotInit:i=1 }\nInteractPropsList{ soft{ hard{ } } }",
      "9 InteractProps are not inited!"},
    {"checked class", mats + "PhysMatOptions{ fatalWhenNotInit:i=2; ClassesForChecking{ bf_class:t=\"metal\" } }\n"
                             "InteractPropsList{ metal{ metal{ } soft{ } } }",
      "2 InteractProps are not inited!"},
    {"no PhysMats", "InteractPropsList{ }", "'PhysMats' section required! ("},
    {"no defaults", "PhysMats{ a{ } }\nInteractPropsList{ }", "'__DefaultParams' section required in 'PhysMats'! ("},
    {"no list", mats, "'InteractPropsList' section required! ("},
    {"fx type", "PhysMats{ __DefaultParams{ } }\nCollisionFX{ smoke{ name:t=\"s\" } }\nInteractPropsList{ }",
      "Invalid fx type 'smoke' ("},
    {"fx name", "PhysMats{ __DefaultParams{ } }\nCollisionFX{ Trash{ size:r=1 } }\nInteractPropsList{ }",
      "Empty fx names is not allowed! (type 'Trash') ("},
    {"matfx", mats + "InteractPropsList{ soft{ hard{ matfx:t=\"none\" } } }", "cannot find matfx='none'"},
    {"list class", mats + "InteractPropsList{ wood{ } }", "bf_class 'wood' not found while loading interact props!"},
    {"inner class", mats + "InteractPropsList{ soft{ wood{ } } }",
      "bf_class 'wood' not found while loading interact props for 'soft'!"},
    {"default class", mats + "BfClassDefaultList{ wood{ } }\nInteractPropsList{ }",
      "bf_class 'wood' not found while loading defaults for BfClasses!"},
  };
  for (const FatalCase &c : cases)
  {
    TempBlk f(c.text);
    // The hook is set inside the dying statement, so it applies in the process that dies.
    EXPECT_DEATH(
      {
        fatal_message_hook = report_hook;
        load_phys_mats(f.name.c_str());
      },
      ::testing::HasSubstr(c.report))
      << c.name;
  }
  // Mode 2 with no class to check reports nothing, so this file loads.
  TempBlk ok(mats + "PhysMatOptions{ fatalWhenNotInit:i=2 }\nInteractPropsList{ }");
  load_phys_mats(ok.name.c_str());
  EXPECT_EQ(get_phys_mat_count(), 3);
  // Index 3 equals the count and is therefore out of range.
  EXPECT_DEATH(
    {
      fatal_message_hook = report_hook;
      get_phys_mat(3);
    },
    ::testing::HasSubstr("invalid phys-material: 3, count = 3"));
  // This test has no fixture, so it releases the tables itself.
  release_phys_mats();
}
