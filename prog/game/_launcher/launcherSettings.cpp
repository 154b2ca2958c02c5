// Launcher settings: "settings.blk", the language choice and "@loc:" reference expansion.
#include "launcherSettings.h"
#include "fileManager.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "scriptFunctions.h"
#include <ioSys/ost_dataBlock.h>
#include <localization/ost_localization.h>
#include <memory/ost_mem.h>
#include <registry/ost_registry.h>
#include <util/ost_string.h>
#include <string.h>
#include <strings.h>

LauncherSettings launcher_settings;

// The lowest int. It is stored in width and height when settings.blk has no size.
static const int UNSET_SIZE = -2147483647 - 1;

// Frees the old copy first. Null or empty text leaves the field null, so readers test for null.
void set_settings_text(char *&field, const char *text)
{
  if (field)
    string_allocator->free(field);
  field = (text && *text) ? dup_string(string_allocator, text) : nullptr;
}

// Text fields are freed through set_settings_text. dataPack is only forgotten, not deleted.
void LauncherSettings::reset()
{
  set_settings_text(caption, nullptr);
  set_settings_text(icon, nullptr);
  set_settings_text(regKey, nullptr);
  set_settings_text(updatePublicKey, nullptr);
  width = height = UNSET_SIZE;
  localized = restartRequested = false;
  maxAddonSizeMB = DEFAULT_MAX_ADDON_SIZE_MB;
  dataPack = nullptr;
}

// The table is made by the engine's loader; an empty block creates it with nothing in it.
static LocalizationTable &launcher_loc_table()
{
  if (!get_localization_table())
  {
    DataBlock none;
    load_localization(none, "");
  }
  return *get_localization_table();
}

static void load_main_csv(MemGeneralLoadCB &csv, const char *lang)
{
  const char *text = (const char *)csv.data();
  int len = csv.size();
  // Tries the requested language, then the UI language, then column 0. A negative answer means the
  // CSV has no column for that language.
  int col = lang && *lang ? LocalizationTable::getColForLang(text, len, lang) : -1;
  if (col < 0)
    col = LocalizationTable::getColForLang(text, len, get_ui_language_name());
  if (col < 0)
    col = 0;
  launcher_loc_table().parseCsvV2(text, len, col);
}

const LocalizedTextEntry *find_launcher_loc_entry(const char *key)
{
  LocalizationTable *t = get_localization_table();
  if (t && key)
  {
    int i = t->findKey(key);
    if (i >= 0)
      return &t->table[i];
    for (const LocalizedTextEntry &e : t->table)
      if (e.key && strcasecmp(e.key, key) == 0)
        return &e;
  }
  // Reached when there is no table, no key or no match: the error line is written and null is
  // returned.
  debug_internal::log(LOGLEVEL_ERR, true, "no key '%s' in localization table", key ? key : "");
  return nullptr;
}

bool load_launcher_settings(FileManager *pack, LauncherSettings &settings)
{
  settings.dataPack = pack;
  MemGeneralLoadCB *raw = pack ? pack->getFile("settings.blk") : nullptr;
  if (!raw)
  {
    log_debug("no settings.blk");
    return false;
  }
  MemGeneralLoadCB *csv = pack->getFile("main.csv");

  String lang;
  {
    // This first parse reads only regKey, which getCurrentLanguage needs to find the language
    // before the text is localized. A parse error leaves the default key.
    DataBlock first;
    try
    {
      first.loadFromStream(*raw, "settings.blk");
    }
    catch (...)
    {
      // Only regKey is read here, and it keeps its default.
    }
    set_settings_text(settings.regKey, first.getStr("regKey", "Software\\Molvany"));
    lang = getCurrentLanguage(settings.regKey ? settings.regKey : "");
  }
  raw = pack->getFile("settings.blk");

  if (csv)
    load_main_csv(*csv, lang.str());
  // localized is true exactly when main.csv is present, and only then is the text expanded.
  settings.localized = csv != nullptr;
  MemGeneralLoadCB *expanded = csv ? localize_text(*raw) : nullptr;
  MemGeneralLoadCB *stream = expanded ? expanded : raw;

  DataBlock blk;
  bool parsed = false;
  try
  {
    parsed = blk.loadFromStream(*stream, "settings.blk");
  }
  catch (...)
  {
    log_debug("catch");
    // The expanded stream is deleted on both paths after parsing.
    delete expanded;
    return false;
  }
  delete expanded;
  if (!parsed)
  {
    log_debug("no loadFromStream");
    return false;
  }
  set_settings_text(settings.caption, blk.getStr("caption", nullptr));
  // Without a size entry, both dimensions become UNSET_SIZE.
  IPoint2 size = blk.getIPoint2("size", IPoint2(UNSET_SIZE, UNSET_SIZE));
  settings.width = size.x;
  settings.height = size.y;
  set_settings_text(settings.icon, blk.getStr("icon", nullptr));
  const DataBlock *updater = blk.getBlockByName("updater");
  set_settings_text(settings.updatePublicKey, updater ? updater->getStr("publicKey", nullptr) : nullptr);
  // The default applies when either the updater block or its key is missing.
  settings.maxAddonSizeMB = updater ? updater->getInt("maxAddonSizeMB", LauncherSettings::DEFAULT_MAX_ADDON_SIZE_MB)
                                    : LauncherSettings::DEFAULT_MAX_ADDON_SIZE_MB;
  // The fields are filled before the script runs, so a false here can mean the script failed while
  // the settings are already set.
  return init_script(pack);
}

const char *getCurrentLanguage(const char *reg_key)
{
  FileManager *pack = launcher_settings.dataPack;
  MemGeneralLoadCB *cb = pack ? pack->getFile("localization.blk") : nullptr;
  // localization.blk is required. Without it the assertion ends the launcher.
  LAUNCHER_ASSERT(cb);
  // Static so the returned pointer outlives the call. The next call overwrites it.
  static String choice;
  DataBlock blk;
  blk.loadFromStream(*cb, "localization.blk");
  choice = get_current_language(blk);
  const char *result = choice.str();

  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, reg_key, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
  {
    DWORD type = 0, size = 0;
    // The first query learns only the type and byte size. A value of any type other than REG_SZ is
    // ignored, and the choice from localization.blk stands.
    if (RegQueryValueExA(key, "language", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ)
    {
      String &out = shared_result_string;
      out.resize(size ? (int)size : 1);
      out[0] = 0;
      if (RegQueryValueExA(key, "language", nullptr, &type, (LPBYTE)out.data_ptr(), &size) == ERROR_SUCCESS)
      {
        out.resize(size ? (int)size : 1);
        // The last byte is forced to zero because a REG_SZ value need not be stored with its
        // terminator. "English" stored with one is 8 bytes, so index 7 is overwritten with the
        // zero it already holds.
        out[out.size() - 1] = 0;
        // The result points into shared_result_string and stays valid until that string changes.
        result = out.str();
      }
    }
    RegCloseKey(key);
  }
  return result;
}

const char *get_launcher_language() { return getCurrentLanguage(launcher_settings.regKey ? launcher_settings.regKey : ""); }

long set_language_in_registry(const char *lang)
{
  const char *key_name = launcher_settings.regKey ? launcher_settings.regKey : "";
  HKEY key;
  LSTATUS r = RegCreateKeyExA(HKEY_CURRENT_USER, key_name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
    &key, nullptr);
  if (r != ERROR_SUCCESS)
    return r;
  if (!lang)
    lang = "";
  // The size counts the terminator, so "German" is written as 7 bytes. The Windows status code is
  // returned, ERROR_SUCCESS on success.
  r = RegSetValueExA(key, "language", 0, REG_SZ, (const BYTE *)lang, (DWORD)strlen(lang) + 1);
  RegCloseKey(key);
  return r;
}

MemGeneralLoadCB *localize_text(MemGeneralLoadCB &cb)
{
  static String expansion;
  launcher_log("localize_text");
  String text((const char *)cb.data(), cb.size());
  expansion.clear();
  const char *p = text.str();
  // Each "@loc:key@" becomes the key's text: "t=@loc:cap@!" with cap as "Hi" gives "t=Hi!". An
  // unknown key expands to nothing.
  while (const char *ref = strstr(p, "@loc:"))
  {
    expansion.append(p, int(ref - p));
    const char *key = ref + 5;
    const char *end = strchr(key, '@');
    if (!end)
    {
      // With no closing '@' the scan stops and the rest after "@loc:" is copied, so "a @loc:x"
      // gives "a x".
      p = key;
      break;
    }
    String name(key, int(end - key));
    if (const LocalizedTextEntry *e = find_launcher_loc_entry(name.str()))
      expansion.appendStr(get_localized_text(e));
    p = end + 1;
  }
  expansion.appendStr(p);
  // The stream reads the static buffer, so it is valid only until the next call. The length
  // includes the terminator. The caller deletes the returned object.
  return new InPlaceMemLoadCB(expansion.str(), expansion.length() + 1);
}
