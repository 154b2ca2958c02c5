/*
 * Exercises the name-to-id tables: NameMap and its case-insensitive form, their save and load
 * stream layout, the reference-counted GlobalNameMap with its reuse of freed ids, StringIdMap, and
 * the bisecting SortedNameList search with its record lookup. Ids are answered in order of first
 * addition, and misses answer -1. Fatal reports are checked in threadsafe death tests, with the
 * report hook installed inside the dying block.
 */
#include "dataBlock/blkTestUtil.h"
#include <util/ost_nameMap.h>
#include <gtest/gtest.h>
#include <string>

using ::testing::ExitedWithCode;

namespace
{
// NameMap is reference counted: the holder takes the first reference on construction and drops it
// on destruction, so the map is released at the end of scope.
struct MapHolder
{
  NameMap *map = new NameMap;
  MapHolder() { map->addRef(); }
  ~MapHolder() { map->delRef(); }
};
} // namespace

TEST(NameMapIds, RepeatedNameKeepsItsIdAndUnknownNamesAnswerMinusOne)
{
  MapHolder h;
  NameMap &m = *h.map;
  EXPECT_EQ(m.addNameId("alpha"), 0);
  EXPECT_EQ(m.addNameId("beta"), 1);
  EXPECT_EQ(m.addNameId("alpha"), 0);
  EXPECT_EQ(m.addNameId(""), 2); // the empty text is a name like any other
  EXPECT_EQ(m.getNameId("beta"), 1);
  EXPECT_EQ(m.getNameId("Beta"), -1);
  EXPECT_EQ(m.getNameId("gamma"), -1);
  // A null name is neither found nor added.
  EXPECT_EQ(m.getNameId(nullptr), -1);
  EXPECT_EQ(m.addNameId(nullptr), -1);
  EXPECT_STREQ(m.getName(1), "beta");
  // Id 3 is one past the three names added, so it has no name.
  EXPECT_EQ(m.getName(3), nullptr);
  EXPECT_EQ(m.getName(-1), nullptr);
  EXPECT_STREQ(m.getClassName(), "NameMap");
}

TEST(NameMapIds, IdsStayPositionalAcrossManyNames)
{
  MapHolder h;
  char name[32];
  for (int i = 0; i < 5000; i++)
  {
    snprintf(name, sizeof(name), "n%d", i);
    ASSERT_EQ(h.map->addNameId(name), i);
  }
  // Checks every seventh id, counting down from the end, after all 5000 names are in.
  for (int i = 4999; i >= 0; i -= 7)
  {
    snprintf(name, sizeof(name), "n%d", i);
    ASSERT_EQ(h.map->getNameId(name), i);
  }
  EXPECT_EQ(h.map->nameCount(), 5000);
}

TEST(NameMapIds, CaseInsensitiveMapMatchesAnyLetterCase)
{
  NameMapCI *m = new NameMapCI;
  m->addRef();
  EXPECT_EQ(m->addNameId("Speed"), 0);
  EXPECT_EQ(m->addNameId("SPEED"), 0);
  EXPECT_EQ(m->getNameId("speed"), 0);
  // Nothing has been added yet at this point, so this lookup must miss.
  EXPECT_EQ(m->getNameId("\xC9t\xE9"), -1);
  EXPECT_EQ(m->addNameId("\xE9t\xE9"), 1); // accented letters pair through the case tables
  // A different letter case of the added name finds id 1.
  EXPECT_EQ(m->getNameId("\xC9T\xC9"), 1);
  EXPECT_STREQ(m->getClassName(), "NameMapCI");
  m->delRef();
}

TEST(NameMapStream, SavedMapLoadsWithSameNamesAtSameIds)
{
  MapHolder a, b;
  a.map->addNameId("first");
  a.map->addNameId("");
  a.map->addNameId("third name");
  MemSaveCB out;
  a.map->save(out);
  // The layout is a 4-byte count, then for each name a 2-byte length followed by its characters
  // with no terminator; the empty name is just a zero length.
  const char expected[] = "\x03\0\0\0"
                          "\x05\0first"
                          "\0\0"
                          "\x0a\0third name";
  // Subtracting 1 from sizeof drops the literal's own terminator, and the length form of the
  // constructor keeps the embedded zero bytes.
  EXPECT_EQ(out.str(), std::string(expected, sizeof(expected) - 1));

  // Loading must discard this name, not append after it.
  b.map->addNameId("stale");
  MemLoad in(out.str());
  EXPECT_TRUE(b.map->load(in.cb));
  ASSERT_EQ(b.map->nameCount(), 3);
  for (int i = 0; i < 3; i++)
    EXPECT_STREQ(b.map->getName(i), a.map->getName(i));
  EXPECT_EQ(b.map->getNameId("third name"), 2);
  EXPECT_EQ(b.map->getNameId("stale"), -1);
}

TEST(NameMapStream, EmptyMapIsFourBytes)
{
  MapHolder h;
  MemSaveCB out;
  h.map->save(out);
  EXPECT_EQ(out.str(), std::string("\0\0\0\0", 4));
}

TEST(NameMapStream, NegativeCountLoadsNothing)
{
  MapHolder h;
  MemLoad in(std::string("\xFF\xFF\xFF\xFF", 4));
  // A count read as negative fails the load and leaves the map empty.
  EXPECT_FALSE(h.map->load(in.cb));
  EXPECT_EQ(h.map->nameCount(), 0);
}

TEST(NameMapStream, NameOf65535BytesSaves)
{
  MapHolder h;
  // 65535 is the largest length the 2-byte field holds; 65536 is fatal in the next test.
  h.map->addNameId(std::string(65535, 'x').c_str());
  MemSaveCB out;
  h.map->save(out);
  EXPECT_EQ(out.bytes.size(), 4u + 2u + 65535u);
}

TEST(NameMapStreamDeathTest, NameOf65536BytesIsFatal)
{
  // Threadsafe style runs the statement in a fresh child process, which is why the hook is
  // installed inside the block.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      install_report_hook();
      MapHolder h;
      h.map->addNameId(std::string(65536, 'x').c_str());
      MemSaveCB out;
      h.map->save(out);
    },
    ExitedWithCode(1), fatal_report_is("NameMap string is too long to save"));
}

TEST(GlobalNameMapRefs, PresentNameGainsTwoReferencesAndFreedIdIsReused)
{
  GlobalNameMap m("GuiSounds", default_allocator);
  EXPECT_EQ(m.addNameId("a"), 0);
  // A new name starts with one reference, and adding a name that is already present adds two more.
  EXPECT_EQ(m.getRefCount(0), 1);
  EXPECT_EQ(m.addNameId("a"), 0);
  EXPECT_EQ(m.getRefCount(0), 3);
  m.delRef(0);
  m.delRef(0);
  m.delRef(0);
  // Three releases bring the count to 0, which frees the entry.
  EXPECT_EQ(m.getRefCount(0), 0);
  EXPECT_EQ(m.getNameId("a"), -1); // free entries are not found
  EXPECT_EQ(m.addNameId("b"), 0);
  EXPECT_STREQ(m.getName(0), "b");
  EXPECT_EQ(m.getRefCount(0), 1);
}

TEST(GlobalNameMapRefs, LookupTakesAReference)
{
  // Unlike NameMap, each lookup here takes a reference, and both the empty name and null are
  // rejected.
  GlobalNameMap m("AIStimulus", default_allocator);
  m.addNameId("seen");
  EXPECT_EQ(m.getNameId("seen"), 0);
  EXPECT_EQ(m.getRefCount(0), 2);
  EXPECT_EQ(m.getNameId(""), -1);
  EXPECT_EQ(m.addNameId(""), -1);
  EXPECT_EQ(m.addNameId(nullptr), -1);
}

TEST(GlobalNameMapRefs, FreedIdsAreReusedLastFreedFirst)
{
  GlobalNameMap m("EventClassGlobalNameMap", global_allocator);
  for (const char *n : {"a", "b", "c", "d"})
    m.addNameId(n);
  // Ids 1 and 3 are freed in that order. The next additions take 3, then 1, then a new id 4 once
  // no freed id is left.
  m.delRef(1);
  m.delRef(3);
  m.delRef(7);  // outside the table: ignored
  m.delRef(-1); // ignored
  EXPECT_EQ(m.addNameId("x"), 3);
  EXPECT_EQ(m.addNameId("y"), 1);
  EXPECT_EQ(m.addNameId("z"), 4);
  EXPECT_EQ(m.entryCount(), 5);
}

TEST(GlobalNameMapRefsDeathTest, ReleasingAFreeIdIsFatalAndNamesTheTable)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      install_report_hook();
      GlobalNameMap m("GuiGlobalNameMap", global_allocator);
      m.addNameId("button");
      m.delRef(0);
      m.delRef(0);
    },
    ExitedWithCode(1),
    fatal_report_is("attempt to decrement refcount 0 of name='button', id=0 in global name map GuiGlobalNameMap"));
}

// Uses the shared gui table, so the check for a count of 0 assumes "panel" gained its only
// reference here. Each release function must ignore -1, the id answered for a rejected name.
TEST(GlobalNameMapRefs, GuiReleasesIgnoreMinusOne)
{
  int id = gui_name_map().addNameId("panel");
  EXPECT_GE(id, 0);
  release_gui_name(-1);
  release_gui_name(id);
  EXPECT_EQ(gui_name_map().getRefCount(id), 0);
  release_event_class_name(-1);
  release_event_handler_name(-1);
  EXPECT_STREQ(event_handler_name_map().tableName(), "EventHandlerClassGlobalNameMap");
}

TEST(StringIdMapOrder, IdsFollowArrivalWhileRecordsStaySorted)
{
  // Ids follow arrival order, so "b" is 0 even though "a" sorts first; a name that is already
  // present keeps its id.
  StringIdMap m(nullptr, false);
  EXPECT_EQ(m.addName("b"), 0);
  EXPECT_EQ(m.addName("a"), 1);
  EXPECT_EQ(m.addName("c"), 2);
  EXPECT_EQ(m.addName("a"), 1);
  EXPECT_EQ(m.getId("a"), 1);
  EXPECT_EQ(m.getId("c"), 2);
  EXPECT_EQ(m.getId("A"), -1);
  EXPECT_EQ(m.getId("d"), -1);
  EXPECT_STREQ(m.getNameById(0), "b");
}

TEST(StringIdMapOrder, CaseInsensitiveFormIgnoresLetterCase)
{
  // With true as the second argument, lookups and additions ignore letter case.
  StringIdMap m(default_allocator, true);
  char name[32];
  for (int i = 0; i < 200; i++)
  {
    snprintf(name, sizeof(name), "Key%d", i);
    ASSERT_EQ(m.addName(name), i);
  }
  EXPECT_EQ(m.getId("KEY17"), 17);
  EXPECT_EQ(m.addName("key199"), 199);
  EXPECT_EQ(m.count(), 200);
}

TEST(SortedNameListFind, BisectsAndRejectsOutsideNamesAtOnce)
{
  static const char *const names[] = {"apple", "banana", "cherry", "date", "elder", "fig", "grape"};
  // The names are listed in sorted order, which the search relies on.
  SortedNameList list{names, 7};
  for (int i = 0; i < 7; i++)
    EXPECT_EQ(list.find(names[i]), i) << names[i];
  EXPECT_EQ(list.find("aardvark"), -1);
  EXPECT_EQ(list.find("zebra"), -1);
  // "coconut" falls between listed names and misses after the search, while "aardvark" and "zebra"
  // lie before the first name and after the last.
  EXPECT_EQ(list.find("coconut"), -1);
  EXPECT_EQ(sorted_name_list_find(names, 0, "apple"), -1);
  EXPECT_EQ(sorted_name_list_find(names, 1, "apple"), 0);
  EXPECT_EQ(sorted_name_list_find(names, 2, "banana"), 1);
  // A prefix of a listed name is not a match.
  EXPECT_EQ(sorted_name_list_find(names, 2, "b"), -1);
}

TEST(SortedNameListFind, RecordsKeyedByNameIdFindTheFirstRecordOfTheName)
{
  static const char *const names[] = {"bone", "head", "tail"};
  struct Rec
  {
    int16_t nameId;
    int payload;
  } recs[] = {{2, 10}, {1, 20}, {1, 30}};
  SortedNameList list{names, 3};
  // Records hold ids into the list. "head" is id 1, whose first record is at index 1; "tail" is id
  // 2, at index 0; "bone" is id 0 and has no record; "neck" is not in the list.
  EXPECT_EQ(find_record_by_name(recs, 3, list, "head"), 1);
  EXPECT_EQ(find_record_by_name(recs, 3, list, "tail"), 0);
  EXPECT_EQ(find_record_by_name(recs, 3, list, "bone"), -1);
  EXPECT_EQ(find_record_by_name(recs, 3, list, "neck"), -1);
}
