/*
 * Tests how make_addon_list_item_html and fillAddonsList build the add-on page. The present flag
 * decides whether an item goes to the DOWNLOADED or the AVAILABLE group, and is_mod decides
 * between the add-on list and the mod list. Each item also gets a panel in CUR_ADDON, and a
 * present mod gets an entry in the MODSEL drop-down. The tests cover sort order, refilling from
 * folders, the panel markup, refusal of bad names, neutralizing of hostile texts and the script
 * function's arguments.
 */
#include "addonsTestUtil.h"

using LauncherAddonList = LauncherAddonPage;

TEST_F(LauncherAddonList, OptionsKeepTheListSortedByTitleIgnoringCase)
{
  item("a", "title:t=\"Alpha\"", false, false);
  item("g", "title:t=\"Gamma\"", false, false);
  item("b", "title:t=\"beta\"", false, false);
  // Titles are compared without case, so "beta" sorts between "Alpha" and "Gamma".
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_a:Alpha | addon_opt_b:beta | addon_opt_g:Gamma");
  EXPECT_EQ(style(el("AVAILABLE"), "display"), "block");
  EXPECT_EQ(style(el("AVAILABLE_ADDONS"), "display"), "block");
  EXPECT_EQ(style(el("DOWNLOADED"), "display"), "none");
  // Panels are added in insertion order, not in title order.
  EXPECT_EQ(ids("CUR_ADDON"), "addon_a addon_g addon_b") << "panels append";
  EXPECT_EQ(attr(el("addon_a"), "class"), "addon_desc");
}

TEST_F(LauncherAddonList, AnEqualTitleJoinsTheListButNotTheModDropDown)
{
  item("m1", "title:t=\"Same\"", true, true);
  item("m2", "title:t=\"same\"", true, true);
  item("m3", "title:t=\"!first\"", true, true);
  item("m4", "title:t=\"Able\"", true, true);
  // '!' sorts before letters. "Same" and "same" are equal ignoring case, and the one added later
  // goes after.
  EXPECT_EQ(listing("DOWNLOADED_MODS"), "addon_opt_m3:!first | addon_opt_m4:Able | addon_opt_m1:Same | addon_opt_m2:same");
  EXPECT_EQ(popupListing(), "<none> | !first | Able | Same") << "the page's own choice stays first";
  EXPECT_EQ(attr(el("mod_m4"), "value"), "m4");
  // The popup takes the drop-down's own 150px width as its width style.
  EXPECT_EQ(style(find_popup_child(el("MODSEL")), "width"), "150px");
  EXPECT_EQ(el("mod_m2"), nullptr);
  item("a1", "title:t=\"Addon\"", false, true);
  EXPECT_EQ(popupListing(), "<none> | !first | Able | Same") << "add-ons are no mods";
}

TEST_F(LauncherAddonList, FillingTwiceRendersThePanelsInPlace)
{
  writeFile("addons/one.blk", "title:t=\"One\"\ncaption:t=\"First <b>caption</b>\"\ndescription:t=\"Text\"\n");
  // The broken description is skipped because the fixture makes bad files non-fatal, and the .txt
  // file is not listed.
  writeFile("addons/broken.blk", "title:t=\"unclosed\n{{{");
  writeFile("addons/notes.txt", "title:t=\"ignored\"");
  writeFile("mods/mod.blk", "title:t=\"A mod\"\n");
  // fillAddonsList rescans the "addons" and "mods" folders registered by the fixture's script.
  setSettings();
  pump();
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "addon_opt_one:One");
  EXPECT_EQ(listing("DOWNLOADED_MODS"), "addon_opt_mod:A mod");
  EXPECT_EQ(popupListing(), "<none> | A mod");
  // The caption's <b> markup is kept, so its inner text drops the tags.
  EXPECT_EQ(text(el("capt_one")), "First caption");
  writeFile("addons/one.blk", "title:t=\"One\"\ncaption:t=\"Changed\"\n");
  setSettings();
  pump();
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "addon_opt_one:One");
  EXPECT_EQ(listing("DOWNLOADED_MODS"), "addon_opt_mod:A mod");
  EXPECT_EQ(popupListing(), "<none> | A mod");
  // After a second fill there are still only the two panels, one and mod: panels are re-rendered
  // in place rather than added again, so the changed caption shows.
  EXPECT_EQ(children(el("CUR_ADDON")).size(), 2u);
  EXPECT_EQ(text(el("capt_one")), "Changed");
  EXPECT_EQ(attr(el("addon_load_one"), "onClick"), "onLoad");
  EXPECT_EQ(attr(el("addon_del_one"), "onClick"), "onDelete");
  EXPECT_EQ(text(el("addon_load_one")), "Reload");
  EXPECT_EQ(text(el("addon_del_one")), "Delete");
  EXPECT_EQ(attr(el("addon_load_mod"), "mod"), "1");
  EXPECT_EQ(attr(el("addon_load_one"), "mod"), "0");
}

TEST_F(LauncherAddonList, ADownloadedAddonMovesToTheDownloadedListInPlace)
{
  item("first", "title:t=\"First\"", false, false);
  item("x", "title:t=\"X\"\ncaption:t=\"Cap\"", false, false);
  item("last", "title:t=\"Last\"", false, false);
  EXPECT_EQ(el("addon_del_x"), nullptr);
  EXPECT_EQ(text(el("addon_load_x")), "Load");
  // The same name given as present moves the option to the downloaded list, while the panel keeps
  // its slot between first and last and gains Reload and Delete.
  item("x", "title:t=\"X\"\ncaption:t=\"Cap\"", false, true);
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_first:First | addon_opt_last:Last");
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "addon_opt_x:X");
  EXPECT_EQ(ids("CUR_ADDON"), "addon_first addon_x addon_last");
  EXPECT_EQ(text(el("addon_load_x")), "Reload");
  EXPECT_EQ(text(el("addon_del_x")), "Delete");
  EXPECT_EQ(style(el("DOWNLOADED"), "display"), "block");
}

TEST_F(LauncherAddonList, TheButtonRowCarriesItsWidthAsWritten)
{
  // The panel has a bold caption, a description span and a right-aligned button row; the row's
  // style carries "%%" exactly as written.
  std::string markup = addon_panel_markup("n", "C", "D", false, false);
  EXPECT_EQ(markup, "<b id=\"capt_n\">C</b><p><span id=\"descr_n\">D</span><div align=\"right\" "
                    "style=\"width:100%%;flow:horizontal;\"><button id=\"addon_load_n\" mod=\"0\" "
                    "onClick=\"onLoad\">Load</button></div>");
  // A present item adds three non-breaking spaces and a Delete button, and mod="1" marks a mod.
  EXPECT_NE(addon_panel_markup("n", "", "", true, true).find("&nbsp;&nbsp;&nbsp;<button id=\"addon_del_n\" mod=\"1\" "
                                                             "onClick=\"onDelete\">Delete</button></div>"),
    std::string::npos);
  item("n", "", false, false);
  // The "%%" survives in the rendered page markup too.
  EXPECT_NE(html(el("addon_n")).find("width:100%%;flow:horizontal;"), std::string::npos) << html(el("addon_n"));
}

TEST_F(LauncherAddonList, HostileEntriesAreRefusedOrShownAsText)
{
  // take() empties the script log before the refused items are logged.
  ScriptTestLog::take();
  // Each name breaks the name rules: a path, a space, markup, or 65 characters where at most 64
  // are allowed.
  for (const std::string &name : {std::string("../x"), std::string("a b"), std::string("<b>"), std::string(65, 'n')})
    item(name.c_str(), "title:t=\"T\"", false, false);
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "");
  EXPECT_EQ(ids("CUR_ADDON"), "");
  EXPECT_EQ(ScriptTestLog::take(), "Add-on name \"../x\" is not valid, the item is left out\n"
                                   "Add-on name \"a b\" is not valid, the item is left out\n"
                                   "Add-on name \"<b>\" is not valid, the item is left out\n"
                                   "Add-on name \"" + std::string(65, 'n') + "\" is not valid, the item is left out\n");
  // The title is shown as text, the whole caption is escaped because <button> is not an allowed
  // tag, and the description keeps <i> without its handler while <img> appears as text.
  item("evil", "title:t=\"a<b\"\ncaption:t=\"<button onClick='exit'>x</button>\"\n"
               "description:t=\"<i onMouseDown='exit'>it</i><img src='y'>\"", false, false);
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_evil:a<b");
  EXPECT_EQ(text(el("capt_evil")), "<button onClick='exit'>x</button>");
  EXPECT_EQ(text(el("descr_evil")), "it<img src='y'>");
  int handlers = 0;
  // Counts elements whose onClick is "exit" and elements with any onMouseDown; none may exist
  // inside the panel.
  HTMLayoutVisitElements(el("addon_evil"), nullptr, "onClick", u"exit", [](HELEMENT, LPVOID n) { return ++*(int *)n, FALSE; },
    &handlers, 0);
  HTMLayoutVisitElements(el("addon_evil"), nullptr, "onMouseDown", nullptr,
    [](HELEMENT, LPVOID n) { return ++*(int *)n, FALSE; }, &handlers, 0);
  EXPECT_EQ(handlers, 0);
  EXPECT_EQ(children(el("capt_evil")).size(), 0u);
}

TEST_F(LauncherAddonList, ADescriptionWithoutTitleGivesAnEmptyOption)
{
  // Without a title, the option's text is empty.
  item("plain", "caption:t=\"c\"", false, false);
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_plain:");
}

TEST_F(LauncherAddonList, TheScriptFunctionChecksItsArguments)
{
  // The function needs exactly five string arguments, as setSettings passes them, so a number as
  // the fifth argument or a missing fifth argument both fail.
  EXPECT_EQ(scriptError("fillAddonsList(\"a\", \"b\", \"c\", \"d\", 5)"), "Incorrect function argument");
  EXPECT_EQ(scriptError("fillAddonsList(\"a\", \"b\", \"c\", \"d\")"), "Incorrect function argument");
}
