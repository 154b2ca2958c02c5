/*
 * Tests the add-on page's buttons: disabling the page while a download runs, swapping a load
 * button for a stop button and back, removing entries, working out which item a clicked button
 * names, and calls made from another thread. The fixture adds five items: A and B are downloaded
 * add-ons, C is an available add-on, and M1 and M2 are downloaded mods. Each test pumps after
 * every call, so the queued page changes are applied before the page is checked.
 */
#include "addonsTestUtil.h"
#include <atomic>

class LauncherAddonButtons : public LauncherAddonPage
{
protected:
  void SetUp() override
  {
    LauncherAddonPage::SetUp();
    // The arguments are the name, a DataBlock description text, the mod flag and whether the item
    // is present; only A carries a caption and a description with markup.
    item("A", "title:t=\"A\"\ncaption:t=\"Cap A\"\ndescription:t=\"Desc <b>A</b>\"", false, true);
    item("B", "title:t=\"B\"", false, true);
    item("C", "title:t=\"C\"", false, false);
    item("M1", "title:t=\"Mod one\"\ncaption:t=\"Mod cap\"\ndescription:t=\"Mod desc\"", true, true);
    item("M2", "title:t=\"Mod two\"", true, true);
  }
  // The ids of the disabled elements among the controls and the buttons.
  std::string disabledOnes()
  {
    std::string out;
    // The ids are checked in this fixed order, which is the order of every expected string. el(id)
    // skips ids that have no element at that moment, such as addon_load_A while its stop button is
    // shown.
    for (const char *id : {"CTRL1", "CTRL2", "CTRL3", "addon_load_A", "stop_addon_load_A", "addon_del_A", "addon_load_B",
           "addon_del_B", "addon_load_C", "addon_load_M1", "addon_del_M1"})
      if (el(id) && disabled(id))
        out += (out.empty() ? "" : " ") + std::string(id);
    return out;
  }
  std::string modSelection()
  {
    // The drop-down's value is read into an HLVALUE and cleared after the string is copied out; a
    // value that is not a string reads as "<not a string>".
    HLVALUE v;
    HTMLayoutValueInit(&v);
    HTMLayoutControlGetValue(el("MODSEL"), &v);
    LPCWSTR t = nullptr;
    UINT n = 0;
    std::string s = HTMLayoutValueGetString(&v, &t, &n) && t ? to_utf8(std::u16string((const char16_t *)t, n)) : "<not a string>";
    HTMLayoutValueClear(&v);
    return s;
  }
};

TEST_F(LauncherAddonButtons, ADownloadLeavesOnlyItsStopButtonUsable)
{
  // Mask 0 keeps none of CTRL1 to CTRL3 enabled. The stop button then replaces A's load button, so
  // addon_load_A no longer exists.
  set_addon_buttons_state(0, "A");
  show_download_stop_button("A");
  pump();
  EXPECT_EQ(el("addon_load_A"), nullptr);
  EXPECT_EQ(text(el("stop_addon_load_A")), "Stop");
  EXPECT_EQ(attr(el("stop_addon_load_A"), "onClick"), "onStop");
  EXPECT_EQ(disabledOnes(), "CTRL1 CTRL2 CTRL3 addon_del_A addon_load_B addon_del_B addon_load_C addon_load_M1 addon_del_M1");
  // Every disabled element must come back enabled, leaving the list empty.
  enable_addon_buttons();
  pump();
  EXPECT_EQ(disabledOnes(), "") << "the stop id matches no search: it was never disabled";
}

TEST_F(LauncherAddonButtons, TheKeepMaskLeavesItsControlsAlone)
{
  struct Case
  {
    int mask;
    const char *disabled;
  } cases[] = {
    {2, "CTRL1 CTRL3"}, {4, "CTRL1 CTRL2"}, {1, "CTRL2 CTRL3"}, {7, ""},
  };
  for (const Case &c : cases)
  {
    set_addon_buttons_state(c.mask);
    pump();
    std::string all = disabledOnes(), controls;
    for (const char *id : {"CTRL1", "CTRL2", "CTRL3"})
      if (disabled(id))
        controls += (controls.empty() ? "" : " ") + std::string(id);
    EXPECT_EQ(controls, c.disabled) << c.mask;
    // With no name passed, no item's buttons are spared, so A's and B's buttons show up disabled
    // one after another.
    EXPECT_NE(all.find("addon_load_A addon_del_A addon_load_B"), std::string::npos) << "no exception without a name";
    enable_addon_buttons();
    pump();
    EXPECT_EQ(disabledOnes(), "");
  }
}

TEST_F(LauncherAddonButtons, StoppingAModRendersItAvailableWithItsModFlag)
{
  // Stopping M1, a downloaded mod, moves it to the available mods with an empty option text. It
  // also drops its delete button and its drop-down entry, and sets its load button back to "Load"
  // with mod="1".
  show_download_stop_button("M1");
  pump();
  restore_download_button("M1");
  pump();
  EXPECT_EQ(el("stop_addon_load_M1"), nullptr);
  EXPECT_EQ(attr(el("addon_load_M1"), "mod"), "1");
  EXPECT_EQ(attr(el("addon_load_M1"), "onClick"), "onLoad");
  EXPECT_EQ(text(el("addon_load_M1")), "Load");
  EXPECT_EQ(el("addon_del_M1"), nullptr);
  EXPECT_EQ(text(el("capt_M1")), "Mod cap");
  EXPECT_EQ(text(el("descr_M1")), "Mod desc");
  EXPECT_EQ(el("mod_M1"), nullptr);
  EXPECT_EQ(popupListing(), "<none> | Mod two");
  EXPECT_EQ(listing("AVAILABLE_MODS"), "addon_opt_M1:") << "moved back without a title";
  EXPECT_EQ(listing("DOWNLOADED_MODS"), "addon_opt_M2:Mod two");
  // B never showed a stop button, so restoring it must leave its buttons untouched.
  restore_download_button("B");
  pump();
  EXPECT_TRUE(el("addon_del_B")) << "no stop button, nothing changes";
}

TEST_F(LauncherAddonButtons, StoppingKeepsMarkupOfThePanelTexts)
{
  show_download_stop_button("A");
  pump();
  restore_download_button("A");
  pump();
  EXPECT_EQ(attr(el("addon_load_A"), "mod"), "0");
  EXPECT_EQ(text(el("descr_A")), "Desc A");
  // The restored description keeps its <b> element as a child, while its inner text stays "Desc
  // A".
  EXPECT_EQ(children(el("descr_A")).size(), 1u) << html(el("descr_A"));
}

TEST_F(LauncherAddonButtons, DeletingTheShownModResetsTheDropDown)
{
  setValueStr("MODSEL", "M1");
  pump();
  ASSERT_EQ(modSelection(), "M1");
  // Removing M2 removes its panel, its list option and its drop-down entry, but the shown
  // selection M1 stays.
  remove_addon_entries("M2");
  pump();
  EXPECT_EQ(modSelection(), "M1");
  EXPECT_EQ(el("addon_M2"), nullptr);
  EXPECT_EQ(el("addon_opt_M2"), nullptr);
  EXPECT_EQ(el("mod_M2"), nullptr);
  // "m1" resets the shown value because the shown mod is compared case-insensitively, but the
  // entry mod_M1 stays because element ids are matched exactly.
  remove_mod_choice("m1");
  pump();
  EXPECT_EQ(modSelection(), "<none>") << "the shown mod's name is compared without regard to case";
  EXPECT_EQ(popupListing(), "<none> | Mod one") << "ids are matched as written";
  setValueStr("MODSEL", "M1");
  pump();
  // Removing the selected mod resets the drop-down and empties the popup and the mods list, while
  // the add-on panels stay.
  remove_addon_entries("M1");
  pump();
  EXPECT_EQ(modSelection(), "<none>");
  EXPECT_EQ(popupListing(), "<none>");
  EXPECT_EQ(listing("DOWNLOADED_MODS"), "");
  EXPECT_EQ(ids("CUR_ADDON"), "addon_A addon_B addon_C");
}

TEST_F(LauncherAddonButtons, TheClickedButtonNamesItsItem)
{
  struct Case
  {
    const char *id;
    bool mod;
    const char *load, *del, *stop;
  } cases[] = {
    {"ADDON_LOAD_Foo", false, "Foo", "", ""},
    {"addon_del_bar", true, "", "bar", ""},
    {"Stop_Addon_Load_Z.1", true, "", "", "Z.1"},
    {"play", false, "", "", ""},
    {"addon_load_", false, "", "", ""},
    {"addon_load_../x", false, "", "", ""},
    {"", false, "", "", ""},
  };
  for (const Case &c : cases)
  {
    // The three functions read the clicked element's id and mod flag from these globals.
    lastEventElementId = c.id;
    lastEventIsMod = c.mod;
    String name;
    bool mod = !c.mod;
    // Before each call the name is set to "unchanged" and the flag is inverted, so a call that
    // answers true must have written both. A call that answers false yields "" whatever it wrote.
    auto result = [&](bool (*fn)(String &, bool &)) {
      name = "unchanged";
      mod = !c.mod;
      if (!fn(name, mod))
        return std::string();
      EXPECT_EQ(mod, c.mod) << c.id;
      return std::string(name.str());
    };
    EXPECT_EQ(result(clicked_addon_load_name), c.load) << c.id;
    EXPECT_EQ(result(clicked_addon_del_name), c.del) << c.id;
    EXPECT_EQ(result(clicked_stop_addon_load_name), c.stop) << c.id;
  }
  // Clearing the globals means later tests see no clicked element.
  lastEventElementId.clear();
  lastEventIsMod = false;
}

TEST_F(LauncherAddonButtons, AWorkerThreadGetsItsChangesMadeOnThePage)
{
  std::atomic<bool> done{false};
  // The calls run on a worker thread while the main thread keeps pumping, for at most 5000 rounds
  // of about a millisecond, until the worker reports that it is done.
  std::thread worker([&] {
    // Mask 2 keeps CTRL2 enabled, and the name spares only B's load button: addon_del_B stays in
    // the disabled list.
    set_addon_buttons_state(2, "B");
    DataBlock blk;
    blk.setStr("title", "Worker");
    make_addon_list_item_html("W", blk, false, false);
    done = true;
  });
  for (int i = 0; i < 5000 && !done; i++)
  {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  pump();
  // W is not present, so it joins the available add-ons and sorts after C by title.
  EXPECT_EQ(disabledOnes(), "CTRL1 CTRL3 addon_load_A addon_del_A addon_del_B addon_load_C addon_load_M1 addon_del_M1");
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_C:C | addon_opt_W:Worker");
}

// A list a stop or a removal leaves empty is hidden, and its group with it once both of the group's
// lists are: nothing empty stays on the page.
TEST_F(LauncherAddonButtons, AListLeftEmptyIsHiddenWithItsGroup)
{
  EXPECT_EQ(style(el("AVAILABLE_ADDONS"), "display"), "block");
  EXPECT_EQ(style(el("AVAILABLE"), "display"), "block");
  // C was the only available add-on and there are no available mods, so both the list and its
  // group are hidden.
  remove_addon_entries("C");
  pump();
  EXPECT_EQ(style(el("AVAILABLE_ADDONS"), "display"), "none");
  EXPECT_EQ(style(el("AVAILABLE"), "display"), "none") << "no available mods either";

  // A stopped download of an installed mod: listed as available, then again as installed when
  // the job ends with the installation kept.
  show_download_stop_button("M1");
  pump();
  restore_download_button("M1");
  pump();
  EXPECT_EQ(listing("AVAILABLE_MODS"), "addon_opt_M1:");
  EXPECT_EQ(style(el("AVAILABLE"), "display"), "block");
  // Adding M1 as present again moves it back to the downloaded mods, which leaves the available
  // mods, and with them the AVAILABLE group, empty and hidden.
  item("M1", "title:t=\"Mod one\"", true, true);
  EXPECT_EQ(listing("DOWNLOADED_MODS"), "addon_opt_M1:Mod one | addon_opt_M2:Mod two");
  EXPECT_EQ(style(el("AVAILABLE_MODS"), "display"), "none");
  EXPECT_EQ(style(el("AVAILABLE"), "display"), "none");
  EXPECT_EQ(style(el("DOWNLOADED"), "display"), "block");

  // Removing every remaining item empties both downloaded lists, which hides the DOWNLOADED group
  // too.
  for (const char *name : {"A", "B", "M1", "M2"})
    remove_addon_entries(name);
  pump();
  EXPECT_EQ(style(el("DOWNLOADED_ADDONS"), "display"), "none");
  EXPECT_EQ(style(el("DOWNLOADED_MODS"), "display"), "none");
  EXPECT_EQ(style(el("DOWNLOADED"), "display"), "none");
}
