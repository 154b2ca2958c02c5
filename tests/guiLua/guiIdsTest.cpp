/*
 * Checks the table of GUI id names against three global name maps: handler classes, event classes
 * and plain GUI names. Each gui_id_names entry gives its map kind, its name and a pointer to its
 * id variable; the tests require every id to equal the entry's rank among the entries of its map,
 * every name to be registered exactly once, and the named variables to hold the expected names and
 * values.
 */
#include <guiLua/ost_guiIds.h>
#include <util/ost_nameMap.h>
#include <gtest/gtest.h>
#include <string.h>

// "class" selects the handler map, "event" the event class map, and any other string the GUI name
// map.
static GlobalNameMap &map_of_ids(const char *kind)
{
  if (strcmp(kind, "class") == 0)
    return event_handler_name_map();
  return strcmp(kind, "event") == 0 ? event_class_name_map() : gui_name_map();
}

// Nothing else in this program registers names before main: each id is its rank in its map.
TEST(GuiIds, EveryNameHasItsRankInItsMap)
{
  ASSERT_EQ(gui_id_name_count, 87);
  // One rank counter per map kind, in map_of_ids' order; the third "event" entry must hold id 2,
  // and the totals 25 + 61 + 1 make the 87 entries.
  int rank[3] = {0, 0, 0};
  for (int i = 0; i < gui_id_name_count; i++)
  {
    const GuiIdName &n = gui_id_names[i];
    int kind = strcmp(n.map, "class") == 0 ? 0 : strcmp(n.map, "event") == 0 ? 1 : 2;
    GlobalNameMap &map = map_of_ids(n.map);
    EXPECT_EQ(*n.id, rank[kind]++) << n.name;
    EXPECT_STREQ(map.getName(*n.id), n.name);
    EXPECT_EQ(map.getRefCount(*n.id), 1) << n.name;
  }
  EXPECT_EQ(rank[0], 25);
  EXPECT_EQ(rank[1], 61);
  EXPECT_EQ(rank[2], 1);
}

TEST(GuiIds, NamedVariablesHoldTheirNames)
{
  struct
  {
    const int &id;
    const char *map, *name;
  } cases[] = {
    {CLSID_EventHandlerNode, "class", "CLSID_EventHandlerNode"},
    {CLSID_GuiTilerVisual, "class", "CLSID_GuiTilerVisual"},
    {RECALC_GUI_RECT_EVENT, "event", "RECALC_GUI_RECT_EVENT"},
    {MOUSE_LB_DBLDOWN_EVENT, "event", "MOUSE_LB_DBLDOWN_EVENT"},
    {MOUSE_LBDOWN_EVENT, "event", "MOUSE_LBDOWN_EVENT"},
    {GUI_PROPEDIT_PROP_CHANGED, "event", "GUI_PROPEDIT_PROP_CHANGED"},
    {GUI_CURSOR_NORMAL, "gui", "normal"},
  };
  for (auto &c : cases)
    EXPECT_STREQ(map_of_ids(c.map).getName(c.id), c.name);
  EXPECT_NE(MOUSE_LB_DBLDOWN_EVENT, MOUSE_LBDOWN_EVENT);
  EXPECT_EQ(CLSID_GuiTilerVisual, 24);
  EXPECT_EQ(GUI_PROPEDIT_PROP_CHANGED, 60);
  EXPECT_EQ(GUI_CURSOR_NORMAL, 0);
  // The only GUI entry is 'normal' with id 0, so -1 is no entry's id.
  EXPECT_EQ(GUI_CURSOR_HIDDEN, -1);
}
