#pragma once
#include <htmlayout/ost_htmlayout.h>
#include <util/ost_string.h>
#include <string>

class DataBlock;

// The add-on and mod lists of the launcher page. Each item (named by its description file) has
// an option "addon_opt_<name>" in one of the lists "DOWNLOADED_ADDONS", "DOWNLOADED_MODS",
// "AVAILABLE_ADDONS" and "AVAILABLE_MODS", a panel "addon_<name>" (class "addon_desc") inside
// "CUR_ADDON" and, for a present mod, a choice "mod_<name>" in the mod drop-down. Reads of the
// page are made on the UI thread (callers on other threads wait for it); every change is a
// task of the GUI queue, posted in the order below.

// The page settings of the last fillAddonsList, empty before the first.
extern String buttonsContainerId, modSelectId, loadHandler, stopHandler, deleteHandler;

// Script function: stores the page settings, then adds every description ("*.blk") of the
// local add-on folder and then of the local mod folder as a present item.
void fillAddonsList(const char *buttons_container, const char *mod_select, const char *load_handler,
  const char *stop_handler, const char *delete_handler);

// Builds or re-renders the item's panel and moves or adds its option; a present mod also gets
// its mod choice. A name that is no valid item name adds nothing (a log line says so).
void make_addon_list_item_html(const char *name, const DataBlock &desc, bool is_mod, bool present);

// The panel's markup for the texts: caption and description limited to inline markup, handler
// names and captions escaped or limited as their place needs.
std::string addon_panel_markup(const char *name, const char *caption, const char *description, bool is_mod,
  bool present);

// Shows the group and list, then inserts the option before the first one whose text sorts after
// the title (case ignored). The title is shown as text.
void add_list_option(bool present, bool is_mod, const char *option_id, const char *title);
// Inserts the mod choice in title order after the drop-down's first choice; nothing when a choice
// with an equal title (case ignored) is there.
void add_mod_choice(const char *name, const char *title);

HELEMENT find_child_by_id(const char *id, const char *parent_id);
void remove_element_by_id(const char *id);
// Posts the creation of a child (position -1 appends); markup in the system code page.
void create_child_element(HELEMENT parent, const char *tag, const char *id, const char *class_name,
  const char *markup, int position);
void create_child_element_by_id(const char *parent_id, const char *tag, const char *id, const char *class_name,
  const char *markup, int position);

// The buttons while the launcher talks to the server. Mask bits 0 to 2 keep controls 1 to 3
// (ids from the script's callbacks) usable; every load and delete button below the buttons
// container, at any depth, is disabled except the named item's load button.
void set_addon_buttons_state(int keep_mask, const char *name = nullptr);
void enable_addon_buttons();

// The item of the last clicked button whose id starts with "addon_load_", "addon_del_" or
// "stop_addon_load_" (case ignored): its name and mod flag. False for other ids and for names
// that are no valid item names.
bool clicked_addon_load_name(String &name, bool &is_mod);
bool clicked_addon_del_name(String &name, bool &is_mod);
bool clicked_stop_addon_load_name(String &name, bool &is_mod);

// The item's load button becomes its stop button (caption, handler, id) and back; going back
// re-renders the panel as available and removes the mod choice.
void show_download_stop_button(const char *name);
void restore_download_button(const char *name);
// Removes the panel, the mod choice and the option of a deleted item.
void remove_addon_entries(const char *name);
// Removes the mod choice; a drop-down showing that mod is set to "<none>".
void remove_mod_choice(const char *name);
