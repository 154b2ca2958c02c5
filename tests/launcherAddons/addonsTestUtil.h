#pragma once
#include <launcherApp/appTestUtil.h>
#include <addonList.h>
#include <configValues.h>
#include <ioSys/ost_dataBlock.h>
#include <filesystem>
#include <fstream>
#include <vector>

// The add-on page: three controls and the buttons container holding both groups with their
// lists and the panel container, and the mod drop-down (150 pixels wide) with its "<none>".
inline const char *addon_test_page()
{
  return "<body><div id='BOX'>"
         "<button id='CTRL1'>1</button><button id='CTRL2'>2</button><button id='CTRL3'>3</button>"
         "<div id='DOWNLOADED' style='display:none'><select id='DOWNLOADED_ADDONS' size='6'></select>"
         "<select id='DOWNLOADED_MODS' size='6'></select></div>"
         "<div id='AVAILABLE' style='display:none'><select id='AVAILABLE_ADDONS' size='6'></select>"
         "<select id='AVAILABLE_MODS' size='6'></select></div>"
         "<div id='CUR_ADDON'></div></div>"
         "<widget type='dropdown' id='MODSEL' style='width:150px'><popup>"
         "<option value='&lt;none&gt;'>&lt;none&gt;</option></popup></widget></body>";
}

// Callbacks: local folders "addons" and "mods", controls CTRL1 to CTRL3, captions Load, Reload,
// Delete and Stop; the page settings stored with the handlers onLoad, onStop and onDelete.
inline const char *addon_test_script()
{
  return "function v(x) { return function() : (x) { return x; } }\n"
         "registerCallbacks(null, v(\"version.txt\"), v(\"addons\"), v(\"mods\"), v(\"CTRL1\"), v(\"CTRL2\"), v(\"CTRL3\"));\n"
         "registerContentCallbacks(v(\"Load\"), v(\"Reload\"), v(\"Delete\"), v(\"Stop\"));\n";
}

class LauncherAddonPage : public LauncherAppTest
{
protected:
  void SetUp() override
  {
    LauncherAppTest::SetUp();
    // As the launcher's start-up makes them: a broken description is skipped, not fatal.
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = false;
    clear_callback_caches();
    ASSERT_TRUE(openPage(addon_test_script(), addon_test_page(), 640, 480));
    setSettings();
  }
  void TearDown() override
  {
    for (String *s : {&buttonsContainerId, &modSelectId, &loadHandler, &stopHandler, &deleteHandler})
      *s = String();
    clear_callback_caches();
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = true;
    LauncherAppTest::TearDown();
  }
  void setSettings() { ASSERT_EQ(run("fillAddonsList(\"BOX\", \"MODSEL\", \"onLoad\", \"onStop\", \"onDelete\");"), ""); }

  // An item from a description text, the queue drained.
  void item(const char *name, const std::string &desc, bool is_mod, bool present)
  {
    DataBlock blk;
    blk.loadFromText(desc.c_str(), (int)desc.size());
    make_addon_list_item_html(name, blk, is_mod, present);
    pump();
  }
  void writeFile(const std::string &path, const std::string &text)
  {
    std::string full = dir / path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full) << text;
  }

  HELEMENT el(const char *id) { return find_element_by_id(id); }
  std::vector<HELEMENT> children(HELEMENT he)
  {
    std::vector<HELEMENT> out;
    UINT n = 0;
    if (he)
      HTMLayoutGetChildrenCount(he, &n);
    for (UINT i = 0; i < n; i++)
    {
      HELEMENT c = nullptr;
      HTMLayoutGetNthChild(he, i, &c);
      out.push_back(c);
    }
    return out;
  }
  static std::string text(HELEMENT he)
  {
    LPWSTR t = nullptr;
    if (!he || HTMLayoutGetElementInnerText16(he, &t) != HLDOM_OK || !t)
      return "<none>";
    return to_utf8((const char16_t *)t);
  }
  static std::string attr(HELEMENT he, const char *name)
  {
    LPCWSTR v = nullptr;
    if (!he || HTMLayoutGetAttributeByName(he, name, &v) != HLDOM_OK || !v)
      return "<missing>";
    return to_utf8((const char16_t *)v);
  }
  static std::string style(HELEMENT he, const char *name)
  {
    LPCWSTR v = nullptr;
    if (!he || HTMLayoutGetStyleAttribute(he, name, &v) != HLDOM_OK || !v)
      return "<missing>";
    return to_utf8((const char16_t *)v);
  }
  // "id:text" of each child, joined by " | ".
  std::string listing(const char *id)
  {
    std::string out;
    for (HELEMENT c : children(el(id)))
      out += (out.empty() ? "" : " | ") + attr(c, "id") + ":" + text(c);
    return out;
  }
  // The children's ids, joined by spaces.
  std::string ids(const char *id)
  {
    std::string out;
    for (HELEMENT c : children(el(id)))
      out += (out.empty() ? "" : " ") + attr(c, "id");
    return out;
  }
  std::string popupListing()
  {
    std::string out;
    for (HELEMENT c : children(find_popup_child(el("MODSEL"))))
      out += (out.empty() ? "" : " | ") + text(c);
    return out;
  }
  bool disabled(const char *id)
  {
    UINT bits = 0;
    HELEMENT he = el(id);
    EXPECT_TRUE(he) << id;
    return he && HTMLayoutGetElementState(he, &bits) == HLDOM_OK && (bits & STATE_DISABLED);
  }
  std::string html(HELEMENT he)
  {
    LPBYTE bytes = nullptr;
    if (!he || HTMLayoutGetElementHtml(he, &bytes, FALSE) != HLDOM_OK || !bytes)
      return "<none>";
    return (const char *)bytes;
  }
};
