#pragma once
#include <ioSys/ost_memIo.h>

class FileManager;
struct LocalizedTextEntry;

// The launcher's settings record, filled once at start-up from "settings.blk" of the data
// pack. Owned texts come from string_allocator; an empty value is stored as null.
struct LauncherSettings
{
  int width = -2147483647 - 1; // client area; this smallest value when no size is given
  int height = -2147483647 - 1;
  char *caption = nullptr; // UTF-8 window title
  char *icon = nullptr;
  bool localized = false; // the pack holds "main.csv": pages get their references expanded
  char *regKey = nullptr; // key under HKEY_CURRENT_USER that holds "language"
  char *updatePublicKey = nullptr; // updater/publicKey: hex of the publisher's Ed25519 key
  // updater/maxAddonSizeMB: what an add-on archive may unpack to; its description's
  // unpackedSizeMB may only lower it.
  int maxAddonSizeMB = DEFAULT_MAX_ADDON_SIZE_MB;
  static constexpr int DEFAULT_MAX_ADDON_SIZE_MB = 1024;
  bool restartRequested = false;
  FileManager *dataPack = nullptr;

  // Frees the owned texts and puts every field back to its start value.
  void reset();
};

extern LauncherSettings launcher_settings;

// Stores a copy of the text (null for null or empty), freeing the previous one.
void set_settings_text(char *&field, const char *text);

// Reads the settings, picks the language, loads "main.csv" and starts the script host.
bool load_launcher_settings(FileManager *pack, LauncherSettings &settings);
// The language for a key under HKEY_CURRENT_USER: its REG_SZ value "language" when it can be
// read (also when empty), else the choice of "localization.blk". Valid until the next call.
const char *getCurrentLanguage(const char *reg_key);
const char *get_launcher_language();
// Windows error code of the key creation, else of the write.
long set_language_in_registry(const char *lang);

// A new stream with every "@loc:key@" of the text replaced by the key's localized text. The
// stream reads a shared buffer: it is valid until the next call; the caller deletes it.
MemGeneralLoadCB *localize_text(MemGeneralLoadCB &cb);

// The entry of the key in the loaded table (exact match first, then without regard to case),
// or null after logging "no key '%s' in localization table" at the error level.
const LocalizedTextEntry *find_launcher_loc_entry(const char *key);
