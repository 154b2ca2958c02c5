// Add-on buttons and download states: disabling and enabling, the clicked item, the stop button,
// and the removal of a deleted item's entries.
#include "addonList.h"
#include "appWnd.h"
#include "configValues.h"
#include "docInterface.h"
#include "guiTask.h"
#include "pageEvents.h"
#include "safeMarkup.h"
#include <ioSys/ost_dataBlock.h>
#include <strings.h>

namespace
{
// Runs the visitor for every button below the buttons container, at any depth, whose id
// matches the pattern.
void visit_buttons(const char16_t *pattern, HTMLayoutElementCallback *visitor, LPVOID param)
{
  // Nothing is visited until fillAddonsList has stored the container id and an element with that
  // id exists.
  if (HELEMENT container = find_element_by_id(buttonsContainerId.str()))
    HTMLayoutVisitElements(container, "button", "id", (LPCWSTR)pattern, visitor, param, 0);
}

// Uses the id of the element that raised the last page event: it must begin with the prefix (case
// ignored) and the rest must be a valid add-on name; with prefix "addon_load_", the id
// "addon_load_maps1" gives "maps1", while "stop_addon_load_maps1" does not match because of its
// leading "stop_".
bool clicked_name(const char *prefix, String &name, bool &is_mod)
{
  size_t n = strlen(prefix);
  const std::string &id = lastEventElementId;
  if (id.size() < n || strncasecmp(id.c_str(), prefix, n) != 0 || !is_valid_addon_name(id.c_str() + n))
    return false;
  name = id.c_str() + n;
  is_mod = lastEventIsMod;
  return true;
}

// The inner markup of the first element with the id, in the system code page; empty without one.
std::string inner_markup(const char *id)
{
  // The lookup and the markup read both happen while the document lock is held.
  std::lock_guard<std::recursive_mutex> guard(document_lock());
  HELEMENT he = find_element_by_id(id);
  LPBYTE bytes = nullptr;
  if (!he || HTMLayoutGetElementHtml(he, &bytes, FALSE) != HLDOM_OK || !bytes)
    return std::string();
  return to_ansi(from_utf8((const char *)bytes).c_str());
}

// The button's mod attribute begins with '1'.
bool mod_flag(HELEMENT he)
{
  LPCWSTR value = nullptr;
  return he && HTMLayoutGetAttributeByName(he, "mod", &value) == HLDOM_OK && value && value[0] == '1';
}

// Caption, handler and id of a button, posted in this order.
void switch_button(const String &old_id, const char *caption, const char *handler, const String &new_id)
{
  // The id is changed last, because the caption and handler calls still find the element by its
  // old id.
  setHtml(old_id.str(), limit_inline_markup(caption).c_str());
  setAttribute(old_id.str(), "onClick", handler);
  setAttribute(old_id.str(), "id", new_id.str());
}
} // namespace

// Bits 0 to 2 of keep_mask keep the three list-view controls enabled (keep_mask 1 disables only
// the second and third); every load and delete button is handed to disable_unless_id, with the id
// "addon_load_<name>" as its parameter when name is valid.
void set_addon_buttons_state(int keep_mask, const char *name)
{
  // The control ids come from script callbacks: read here, on the calling thread.
  std::string controls[3] = {get_list_view_id1(), get_list_view_id2(), get_list_view_id3()};
  bool named = name && is_valid_addon_name(name);
  std::u16string exception = named ? from_ansi(String(0, "addon_load_%s", name).str()) : std::u16string();
  run_on_ui_thread([&] {
    for (int bit = 0; bit < 3; bit++)
      if (!(keep_mask & (1 << bit)))
        disable(controls[bit].c_str());
    visit_buttons(u"addon_load_*", disable_unless_id, named ? (LPVOID)exception.c_str() : nullptr);
    visit_buttons(u"addon_del_*", disable_unless_id, named ? (LPVOID)exception.c_str() : nullptr);
  });
}

void enable_addon_buttons()
{
  std::string controls[3] = {get_list_view_id1(), get_list_view_id2(), get_list_view_id3()};
  run_on_ui_thread([&] {
    for (const std::string &id : controls)
      enable(id.c_str());
    visit_buttons(u"addon_load_*", enable_element, nullptr);
    visit_buttons(u"addon_del_*", enable_element, nullptr);
  });
}

bool clicked_addon_load_name(String &name, bool &is_mod) { return clicked_name("addon_load_", name, is_mod); }
bool clicked_addon_del_name(String &name, bool &is_mod) { return clicked_name("addon_del_", name, is_mod); }
bool clicked_stop_addon_load_name(String &name, bool &is_mod) { return clicked_name("stop_addon_load_", name, is_mod); }

// Turns the add-on's load button into a stop button in the same element: stop caption, stop
// handler and id "stop_addon_load_<name>"; with no load button for the name, nothing changes.
void show_download_stop_button(const char *name)
{
  if (!is_valid_addon_name(name))
    return;
  std::string caption = get_stop_caption();
  run_on_ui_thread([&] {
    String loadId(0, "addon_load_%s", name), stopId(0, "stop_addon_load_%s", name);
    if (find_element_by_id(loadId.str()))
      switch_button(loadId, caption.c_str(), stopHandler.str(), stopId);
  });
}

void restore_download_button(const char *name)
{
  if (!is_valid_addon_name(name))
    return;
  std::string caption = get_load_caption();
  DataBlock desc;
  bool isMod = false, found = false;
  run_on_ui_thread([&] {
    String loadId(0, "addon_load_%s", name), stopId(0, "stop_addon_load_%s", name);
    HELEMENT button = find_element_by_id(stopId.str());
    // No stop button means the item was already redrawn or removed; found stays false and nothing
    // is redrawn below.
    if (!button)
      return;
    found = true;
    // Read before the id change is posted: the button keeps its stop id until the queue runs.
    isMod = mod_flag(button);
    switch_button(stopId, caption.c_str(), loadHandler.str(), loadId);
    desc.setStr("caption", inner_markup(String(0, "capt_%s", name).str()).c_str());
    desc.setStr("description", inner_markup(String(0, "descr_%s", name).str()).c_str());
    remove_mod_choice(name);
  });
  // The item is rebuilt as not installed from the caption and description just read from the page,
  // after the UI-thread call has returned.
  if (found)
    make_addon_list_item_html(name, desc, isMod, false);
}

void remove_mod_choice(const char *name)
{
  if (!is_valid_addon_name(name))
    return;
  run_on_ui_thread([&] {
    String choiceId(0, "mod_%s", name);
    if (HELEMENT choice = find_element_by_id(choiceId.str()))
      post_gui_task(new DeleteElementTask(choice, &page_event_handler, true));
    HELEMENT select = find_element_by_id(modSelectId.str());
    HLVALUE v;
    HTMLayoutValueInit(&v);
    if (select && HTMLayoutControlGetValue(select, &v) == HLDOM_OK)
    {
      LPCWSTR text = nullptr;
      UINT length = 0;
      std::string value;
      if (v.t == T_STRING && HTMLayoutValueGetString(&v, &text, &length) && text)
        value = to_ansi(std::u16string((const char16_t *)text, length).c_str());
      if (!strcasecmp(value.c_str(), name))
      {
        HLVALUE none;
        HTMLayoutValueInit(&none);
        HTMLayoutValueString(&none, (LPCWSTR)u"<none>", 6);
        post_gui_task(new SetValueTask(select, none));
        HTMLayoutValueClear(&none);
      }
    }
    HTMLayoutValueClear(&v);
  });
}

// Removes the panel, the mod choice and the list option of one add-on; remove_element_by_id also
// queues the hiding of any list left empty.
void remove_addon_entries(const char *name)
{
  if (!is_valid_addon_name(name))
    return;
  run_on_ui_thread([&] {
    if (HELEMENT panel = find_element_by_id(String(0, "addon_%s", name).str()))
      post_gui_task(new DeleteElementTask(panel, &page_event_handler, true));
    remove_mod_choice(name);
    remove_element_by_id(String(0, "addon_opt_%s", name).str());
  });
}
