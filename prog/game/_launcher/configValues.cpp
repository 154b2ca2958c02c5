// Cached callback strings, the default language and the program run after exit.
#include "configValues.h"
#include "guiTask.h"
#include "launcherSettings.h"
#include "launcherScript.h"
#include "scriptFunctions.h"
#include <localization/ost_localization.h>
#include <memory/ost_mem.h>
#include <util/ost_string.h>
#include <win32/ost_win32_process.h>
#include <registry/ost_registry.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// On the UI thread, which holds the machine: a worker's read waits for it there.
static void read_callback_string(int slot, String &out)
{
  // The lock is taken through the launcher's helper rather than by the constructor (defer_lock).
  std::unique_lock<std::recursive_mutex> guard(launcher_script_lock(), std::defer_lock);
  lock_launcher_script(guard);
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  const SquirrelRef &fn = script_callbacks[slot];
  if (!v || fn.isNull())
    return;
  int top = sq_gettop(v);
  // The callback is called with the root table as its one parameter (its this) and its result kept
  // on the stack; sq_settop then restores the stack whether or not the call succeeded.
  fn.push();
  sq_pushroottable(v);
  const SQChar *s = nullptr;
  if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)) && sq_gettype(v, -1) == OT_STRING &&
      SQ_SUCCEEDED(sq_getstring(v, -1, &s)))
    out = s;
  sq_settop(v, top);
}

void get_callback_string(int slot, String &out)
{
  out.clear();
  if (slot < 0 || slot >= CALLBACK_SLOT_COUNT)
    return;
  // The reference to out is only valid because the caller waits until the UI thread has run this.
  run_on_ui_thread([&] { read_callback_string(slot, out); });
}

static String callback_caches[CALLBACK_SLOT_COUNT];

// A filled cache is never changed until the machine closes, so its text stays valid for a
// worker that read it; an empty answer is "".
static const char *cached(int slot)
{
  const char *answer = "";
  run_on_ui_thread([&] {
    String &cache = callback_caches[slot];
    // An empty cache asks the script again on every use, so an empty answer is never kept.
    if (cache.empty())
      read_callback_string(slot, cache);
    if (!cache.empty())
      answer = cache.str();
  });
  return answer;
}

void clear_callback_caches()
{
  for (String &cache : callback_caches)
    cache = String();
}

#define CACHED_GETTER(name, slot) \
  const char *name() { return cached(slot); }
CACHED_GETTER(get_version_file, 1)
CACHED_GETTER(get_addon_folder, 2)
CACHED_GETTER(get_mod_folder, 3)
CACHED_GETTER(get_list_view_id1, 4)
CACHED_GETTER(get_list_view_id2, 5)
CACHED_GETTER(get_list_view_id3, 6)
CACHED_GETTER(get_ftp_server, 7)
CACHED_GETTER(get_ftp_user, 8)
CACHED_GETTER(get_ftp_password, 9)
CACHED_GETTER(get_update_desc_folder, 10)
CACHED_GETTER(get_fallback_desc_folder, 11)
CACHED_GETTER(get_addon_blk_folder, 12)
CACHED_GETTER(get_mod_blk_folder, 13)
CACHED_GETTER(get_update_folder, 14)
CACHED_GETTER(get_addon_zip_folder, 15)
CACHED_GETTER(get_mod_zip_folder, 16)
CACHED_GETTER(get_load_caption, 17)
CACHED_GETTER(get_reload_caption, 18)
CACHED_GETTER(get_delete_caption, 19)
CACHED_GETTER(get_stop_caption, 20)

const char *getDefaultLanguage() { return get_ui_language_name(); }

char *post_exit_command = nullptr;
static uint64_t post_exit_serial = 0;

void set_post_exit_command(const char *program, uint64_t serial)
{
  // Any earlier command is freed first; the serial is kept only together with a command.
  if (post_exit_command)
    string_allocator->free(post_exit_command);
  post_exit_command = (program && *program) ? dup_string(string_allocator, program) : nullptr;
  post_exit_serial = post_exit_command ? serial : 0;
}

static const char *update_serial_key() { return launcher_settings.regKey ? launcher_settings.regKey : ""; }

uint64_t installed_update_serial()
{
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, update_serial_key(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return 0;
  char text[32] = "";
  // One byte is kept back, and the buffer starts zeroed, so the text stays terminated even at full
  // length.
  DWORD type = 0, size = sizeof(text) - 1;
  LONG r = RegQueryValueExA(key, "updateSerial", nullptr, &type, (LPBYTE)text, &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ ? strtoull(text, nullptr, 10) : 0;
}

static void store_update_serial(uint64_t serial)
{
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, update_serial_key(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
        &key, nullptr) != ERROR_SUCCESS)
    return;
  std::string text = std::to_string(serial);
  // The stored size includes the terminating zero, as REG_SZ expects.
  RegSetValueExA(key, "updateSerial", 0, REG_SZ, (const BYTE *)text.c_str(), (DWORD)text.size() + 1);
  RegCloseKey(key);
}

// The path as one argument of a command line: quoted, backslashes before a quote doubled.
static std::string quote_argument(const char *path)
{
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char *p = path; *p; p++)
  {
    if (*p == '\\')
    {
      backslashes++;
      continue;
    }
    // Backslashes are doubled only before a quote, and the quote then gets one more: a\"b becomes
    // a\\\"b.
    out.append(*p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += *p;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

void run_program()
{
  if (!post_exit_command || !*post_exit_command)
    return;
  // The registry value only moves forward; a serial no higher than the installed one is not
  // written.
  if (post_exit_serial > installed_update_serial())
    store_update_serial(post_exit_serial);
  std::string cmd = quote_argument(post_exit_command);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  CreateProcessA(post_exit_command, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, nullptr);
}
