// Add-on and mod lists: the page settings, the item panels, the list options and mod choices.
#include "addonList.h"
#include "appWnd.h"
#include "configValues.h"
#include "docInterface.h"
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherUtils.h"
#include "pageEvents.h"
#include "safeMarkup.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>

// Element ids and handler names that fillAddonsList sets; panel markup, button lookups and mod
// choices all read them, so they are empty until it runs.
String buttonsContainerId, modSelectId, loadHandler, stopHandler, deleteHandler;

namespace
{
// Writes each element the visit reports into the HELEMENT that param points to.
BOOL CALLBACK take_first_child(HELEMENT he, LPVOID param)
{
  *(HELEMENT *)param = he;
  return TRUE;
}

// Lowers ASCII letters only: 'Q' (81) becomes 'q' (113); every other character is unchanged.
char16_t fold(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; }

// -1, 0 or 1 as a sorts before, with or after b, case ignored.
int compare_nocase(const std::u16string &a, const std::u16string &b)
{
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++)
    if (fold(a[i]) != fold(b[i]))
      return fold(a[i]) < fold(b[i]) ? -1 : 1;
  // With equal common characters the shorter string sorts first: "ab" against "abc" gives -1.
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The element's inner text; false when it cannot be read.
bool inner_text(HELEMENT he, std::u16string &out)
{
  LPWSTR text = nullptr;
  if (HTMLayoutGetElementInnerText16(he, &text) != HLDOM_OK || !text)
    return false;
  out = (const char16_t *)text;
  return true;
}

// present picks the downloaded lists, otherwise the available ones; callers pass !present to look
// in the list an item is leaving.
const char *list_id(bool present, bool is_mod)
{
  if (present)
    return is_mod ? "DOWNLOADED_MODS" : "DOWNLOADED_ADDONS";
  return is_mod ? "AVAILABLE_MODS" : "AVAILABLE_ADDONS";
}

// A folder the script does not name is no folder (rather than the current one).
void add_folder_items(const char *folder, bool is_mod)
{
  if (!*folder)
    return;
  String mask = make_path(folder, "*.blk");
  FindFileData fd;
  DataBlock desc;
  // Every description in the folder that loads becomes an installed item named after its file; a
  // file that fails to load is skipped.
  for (bool found = find_first_file(mask.str(), 0, &fd); found; found = find_next_file(&fd))
  {
    String path = make_path(folder, fd.name);
    if (!desc.load(path.str()))
      continue;
    String name = file_name_without_ext(fd.name);
    make_addon_list_item_html(name.str(), desc, is_mod, true);
  }
  find_close(&fd);
}
} // namespace

// The ids are stored before any item is built, because the panel markup takes its button handlers
// from them.
void fillAddonsList(const char *buttons_container, const char *mod_select, const char *load_handler,
  const char *stop_handler, const char *delete_handler)
{
  buttonsContainerId = buttons_container;
  modSelectId = mod_select;
  loadHandler = load_handler;
  stopHandler = stop_handler;
  deleteHandler = delete_handler;
  String addons = get_addon_folder(), mods = get_mod_folder();
  add_folder_items(addons.str(), false);
  add_folder_items(mods.str(), true);
}

// The name is escaped into every id, and the caption and description are limited to inline markup;
// an installed item gets the reload caption and an extra delete button, otherwise the load
// caption.
std::string addon_panel_markup(const char *name, const char *caption, const char *description, bool is_mod,
  bool present)
{
  std::string n = escape_markup_text(name), mod = is_mod ? "1" : "0";
  std::string out = "<b id=\"capt_" + n + "\">" + limit_inline_markup(caption) + "</b><p><span id=\"descr_" + n + "\">" +
                    limit_inline_markup(description) + "</span>" +
                    "<div align=\"right\" style=\"width:100%%;flow:horizontal;\"><button id=\"addon_load_" + n +
                    "\" mod=\"" + mod + "\" onClick=\"" + escape_markup_text(loadHandler.str()) + "\">" +
                    limit_inline_markup(present ? get_reload_caption() : get_load_caption()) + "</button>";
  if (present)
    out += "&nbsp;&nbsp;&nbsp;<button id=\"addon_del_" + n + "\" mod=\"" + mod + "\" onClick=\"" +
           escape_markup_text(deleteHandler.str()) + "\">" + limit_inline_markup(get_delete_caption()) + "</button>";
  return out + "</div>";
}

// An option found in the opposite list means the item changed state, so it moves to the right
// list; the panel is replaced in place, or created with a new option; an installed mod also gets a
// mod choice.
void make_addon_list_item_html(const char *name, const DataBlock &desc, bool is_mod, bool present)
{
  if (!is_valid_addon_name(name))
  {
    launcher_log("Add-on name \"%.80s\" is not valid, the item is left out", name ? name : "");
    return;
  }
  std::string title = desc.getStr("title", "");
  // The captions come from script callbacks: read here, on the calling thread.
  std::string markup = addon_panel_markup(name, desc.getStr("caption", ""), desc.getStr("description", ""), is_mod, present);
  run_on_ui_thread([&] {
    String optionId(0, "addon_opt_%s", name), panelId(0, "addon_%s", name);
    // An item becoming installed is looked up in AVAILABLE_ADDONS or AVAILABLE_MODS.
    if (find_child_by_id(optionId.str(), list_id(!present, is_mod)))
    {
      remove_element_by_id(optionId.str());
      add_list_option(present, is_mod, optionId.str(), title.c_str());
    }
    if (find_element_by_id(panelId.str()))
      setHtml(panelId.str(), markup.c_str());
    else
    {
      create_child_element_by_id("CUR_ADDON", "div", panelId.str(), "addon_desc", markup.c_str(), -1);
      add_list_option(present, is_mod, optionId.str(), title.c_str());
    }
    if (present && is_mod)
      add_mod_choice(name, title.c_str());
  });
}

// Shows the group and the list, then inserts the option before the first child whose text sorts
// after the title (case ignored); position -1 appends. With "Alpha" and "Gamma" present, "beta"
// goes to position 1.
void add_list_option(bool present, bool is_mod, const char *option_id, const char *title)
{
  run_on_ui_thread([&] {
    const char *list = list_id(present, is_mod);
    post_gui_task(new SetStyleByIdTask(app_window_handle, present ? "DOWNLOADED" : "AVAILABLE", "display", u"block"));
    post_gui_task(new SetStyleByIdTask(app_window_handle, list, "display", u"block"));
    HELEMENT he = find_element_by_id(list);
    if (!he)
      return;
    std::u16string wide = from_ansi(title);
    int position = -1;
    UINT count = 0;
    HTMLayoutGetChildrenCount(he, &count);
    for (UINT i = 0; i < count; i++)
    {
      HELEMENT child = nullptr;
      std::u16string text;
      if (HTMLayoutGetNthChild(he, i, &child) == HLDOM_OK && inner_text(child, text) && compare_nocase(text, wide) > 0)
      {
        position = (int)i;
        break;
      }
    }
    create_child_element(he, "option", option_id, "", escape_markup_text(title).c_str(), position);
  });
}

// The popup's first child is never compared, so a new choice never goes before it; an equal title
// adds nothing, and without a later title the choice is appended at count.
void add_mod_choice(const char *name, const char *title)
{
  run_on_ui_thread([&] {
    HELEMENT select = find_element_by_id(modSelectId.str());
    HELEMENT popup = select ? find_popup_child(select) : nullptr;
    if (!popup)
      return;
    UINT count = 0;
    HTMLayoutGetChildrenCount(popup, &count);
    int position = (int)count;
    std::u16string wide = from_ansi(title);
    for (UINT i = 1; i < count; i++)
    {
      HELEMENT child = nullptr;
      std::u16string text;
      if (HTMLayoutGetNthChild(popup, i, &child) != HLDOM_OK || !inner_text(child, text))
        continue;
      int c = compare_nocase(text, wide);
      if (c == 0)
        return;
      if (c > 0)
      {
        position = (int)i;
        break;
      }
    }
    String choiceId(0, "mod_%s", name);
    create_child_element(popup, "option", choiceId.str(), "", escape_markup_text(title).c_str(), position);
    post_gui_task(new SetAttributeByIdTask(app_window_handle, choiceId.str(), "value", from_ansi(name).c_str()));
    LPCWSTR width = nullptr;
    // The popup takes the select's width when the select has one set.
    if (HTMLayoutGetStyleAttribute(select, "width", &width) == HLDOM_OK && width && *width)
      post_gui_task(new SetStyleTask(popup, "width", (const char16_t *)width));
  });
}

// Searches the whole subtree of the parent under the document lock; null when the parent or the id
// is absent.
HELEMENT find_child_by_id(const char *id, const char *parent_id)
{
  std::lock_guard<std::recursive_mutex> guard(document_lock());
  HELEMENT parent = find_element_by_id(parent_id), found = nullptr;
  if (!parent)
    return nullptr;
  std::u16string wide = from_ansi(id);
  HTMLayoutVisitElements(parent, nullptr, "id", (LPCWSTR)wide.c_str(), take_first_child, &found, 0);
  return found;
}

namespace
{
// Runs after the removals queued before it: a list left without options is hidden, and a group
// whose lists are both hidden goes with them, so nothing empty stays on the page.
struct HideEmptyListsTask : GuiTask
{
  void exec() override
  {
    for (bool present : {true, false})
    {
      bool any = false;
      for (bool is_mod : {false, true})
      {
        HELEMENT list = find_element_by_id(list_id(present, is_mod));
        if (!list)
          continue;
        UINT count = 0;
        HTMLayoutGetChildrenCount(list, &count);
        LPCWSTR display = nullptr;
        // A list with no options is hidden; any stays false unless some list has options and is
        // not styled "display: none", and a group with no such list is hidden.
        if (count == 0)
          hide(list);
        else if (HTMLayoutGetStyleAttribute(list, "display", &display) != HLDOM_OK || !display ||
                 std::u16string((const char16_t *)display) != u"none")
          any = true;
      }
      if (HELEMENT group = find_element_by_id(present ? "DOWNLOADED" : "AVAILABLE"))
        if (!any)
          hide(group);
    }
  }
  static void hide(HELEMENT he)
  {
    HTMLayoutSetStyleAttribute(he, "display", (LPCWSTR)u"none");
    HTMLayoutUpdateElement(he, TRUE);
  }
};
} // namespace

void remove_element_by_id(const char *id)
{
  run_on_ui_thread([&] {
    if (HELEMENT he = find_element_by_id(id))
      post_gui_task(new DeleteElementTask(he, &page_event_handler, true));
    // The check is queued on every call, even when no element has the id.
    post_gui_task(new HideEmptyListsTask);
  });
}

void create_child_element(HELEMENT parent, const char *tag, const char *id, const char *class_name,
  const char *markup, int position)
{
  // A null parent queues nothing; the markup is converted to UTF-8 and passed with its byte
  // length.
  if (!parent)
    return;
  std::u16string wideId = from_ansi(id), wideClass = from_ansi(class_name);
  std::string utf8 = ansi_to_utf8(markup);
  post_gui_task(new CreateElementTask(parent, tag, wideId.c_str(), wideClass.c_str(), utf8.c_str(), utf8.size(), position,
    &page_event_handler));
}

void create_child_element_by_id(const char *parent_id, const char *tag, const char *id, const char *class_name,
  const char *markup, int position)
{
  // The parent is looked up on the UI thread; a missing parent gives null and so no element.
  run_on_ui_thread([&] { create_child_element(find_element_by_id(parent_id), tag, id, class_name, markup, position); });
}
