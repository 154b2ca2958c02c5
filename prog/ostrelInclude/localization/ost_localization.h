#pragma once
#include <generic/ost_tab.h>
#include <stdint.h>

class DataBlock;

// Texts shown to the player, looked up by key in one process-wide table filled from CSV
// files with one column per language.
//
// CSV dialect: an optional UTF-8 byte-order mark; fields separated by ";"; lines ended by
// CR LF, a lone CR or a lone LF; a field that begins with '"' runs to the next quote that
// is not doubled ("" stands for one quote) and may hold separators and line ends; in every
// field \r, \n and \t stand for CR, LF and TAB, a backslash before anything else stays.
// The first line is the header: the key column, then value columns; a column belongs to a
// language when its header field contains "<" followed by the language's name. Only lines
// that end with a line end are rows.

struct LocalizedTextEntry
{
  char *key;  // compared exactly; global_allocator
  char *text; // the chosen language's text; global_allocator
};

// The parser's consumer.
class LocTableParserCB
{
public:
  virtual ~LocTableParserCB() {}
  // The index a new key will get.
  virtual int newKeyIndex() = 0;
  // Makes sure the entry exists and answers a fresh key buffer of length + 1 bytes.
  virtual char *addKey(int index, int length) = 0;
  // The index of the first entry with the key, or -1.
  virtual int getKey(const char *key) = 0;
  virtual void onKeyProcessed(int index, char *buf) = 0;
  // Replaces the entry's text with a fresh buffer of length + 1 bytes.
  virtual char *addValue(int index, int length) = 0;
  virtual void onValueProcessed(int index, char *buf) = 0;
};

// Keys and header fields are cut to this many characters (terminator included).
constexpr int LOC_MAX_KEY_LEN = 256;

// Fills cb from the rows of the text, taking value column col (0: the first after the key
// column). False when nothing follows the header line.
bool parse_loc_csv(const char *csv, int len, int col, LocTableParserCB &cb);

class LocalizationTable
{
public:
  Tab<LocalizedTextEntry> table;

  LocalizationTable();
  ~LocalizationTable();
  LocalizationTable(const LocalizationTable &) = delete;
  LocalizationTable &operator=(const LocalizationTable &) = delete;

  // Reads the whole file through the file layer; the column of lang, else of the user
  // interface's language, else the first.
  bool loadCsv(const char *filename, const char *lang);
  // The value column whose header names the language, or -1.
  static int getColForLang(const char *csv, int len, const char *lang);
  bool parseCsvV2(const char *csv, int len, int col);

  // The index of the first entry with the key (exact comparison), or -1.
  int findKey(const char *key);

private:
  friend class LocTableFiller;
  // Open-addressing index of entry numbers, built lazily up to indexedCount.
  Tab<int> slots;
  int indexedCount = 0;

  void resetIndex();
  void indexEntry(int i);
};

// The process-wide table (created by the first load_localization), or null.
LocalizationTable *get_localization_table();

// Loads every "file" of the sub-block "locTable" for the language (null: the current
// language of the block); false when any file failed (all are tried).
bool load_localization(const DataBlock &blk, const char *lang);
// The user interface's language when a "lang" of "full_translation" names it (any letter
// case), otherwise "default_lang" or "English".
const char *get_current_language(const DataBlock &blk);

// The entry of the key in the process-wide table, or null.
const LocalizedTextEntry *get_localized_text_id(const char *key);
// The entry's text, "" for null.
const char *get_localized_text(const LocalizedTextEntry *e);

// The user interface's language, from the locale of LC_ALL, LC_MESSAGES or LANG (first
// set), as a Windows language id: primary language in bits 0-9, sub-language above.
uint16_t get_user_default_ui_language();
// The id of a locale name such as "de_DE.UTF-8" or "zh_TW"; "C", "POSIX" and unknown
// languages give English (United States).
uint16_t ui_language_from_locale(const char *locale);
// The language name of an id: "German", "TChinese", ..., "English" for any other.
const char *ui_language_name(uint16_t langid);
// ui_language_name of get_user_default_ui_language.
const char *get_ui_language_name();
