#pragma once
#include <stdint.h>

// Values the script supplies through its callback slots, cached per value: while a cache is
// empty each use asks the slot's callback again; the first non-empty answer is kept for the
// rest of the run. An unregistered slot answers "" without a script call.

// Calls the slot's value with the root table as this; "" for a null slot, a failing call or a
// result that is not a string. The answer is copied into out.
class String;
void get_callback_string(int slot, String &out);

// Empties every cache, so that the next use asks the script again.
void clear_callback_caches();

const char *get_version_file();
// The local add-on and mod folders (the third and fourth callbacks of registerCallbacks).
const char *get_addon_folder();
const char *get_mod_folder();
const char *get_list_view_id1();
const char *get_list_view_id2();
const char *get_list_view_id3();
const char *get_ftp_server();
const char *get_ftp_user();
const char *get_ftp_password();
const char *get_update_desc_folder();
const char *get_fallback_desc_folder();
const char *get_addon_blk_folder();
const char *get_mod_blk_folder();
const char *get_update_folder();
const char *get_addon_zip_folder();
const char *get_mod_zip_folder();
const char *get_load_caption();
const char *get_reload_caption();
const char *get_delete_caption();
const char *get_stop_caption();

// Script function: the language of the user's interface language (from the locale).
const char *getDefaultLanguage();

// The command line the update download leaves to run after the launcher has ended (null or
// empty: nothing). Owned, string_allocator. Serial: the signed serial of its server folder.
extern char *post_exit_command;
void set_post_exit_command(const char *program, uint64_t serial = 0);
// Starts the post-exit program with its stored path as the one argument; its serial becomes the
// installed update serial first.
void run_program();
// The serial of the last update program run (the value "updateSerial" under the settings'
// regKey); 0 when none was.
uint64_t installed_update_serial();
