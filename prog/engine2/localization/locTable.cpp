/*
 * Holds localized texts keyed by string and loads them from semicolon-separated CSV files. loadCsv
 * reads a whole file and picks a language column, and parseCsvV2 passes the text to parse_loc_csv
 * with a LocTableFiller, which appends entries for new keys and replaces the text of known ones.
 * findKey looks keys up in an open-addressing hash of entry indices that is built lazily:
 * indexedCount counts the entries already hashed, and resetIndex forces a full rebuild.
 * load_localization fills one process-wide table that later lookups read.
 */
#include <localization/ost_localization.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_files.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace
{
// Each byte is xored in, then the hash is multiplied, all in 32 bits; only the low bits kept by
// the slot mask choose the first probe.
uint32_t hash_key(const char *s)
{
  uint32_t h = 2166136261u;
  for (; *s; s++)
    h = (h ^ (unsigned char)*s) * 16777619u;
  return h;
}
} // namespace

// Fills a table: new keys append entries, known keys get their text replaced.
class LocTableFiller final : public LocTableParserCB
{
public:
  explicit LocTableFiller(LocalizationTable &t) : tbl(t) {}

  int newKeyIndex() override { return tbl.table.size(); }
  char *addKey(int index, int length) override
  {
    if (index < 0 || index >= tbl.table.size())
    {
      LocalizedTextEntry e = {nullptr, nullptr};
      index = tbl.table.push_back(e, 16);
    }
    LocalizedTextEntry &e = tbl.table[index];
    // Changing the key of an entry that is already hashed would leave its slot filed under the old
    // string, so the whole index is dropped and rebuilt at the next findKey.
    if (e.key)
    {
      global_allocator->free(e.key);
      tbl.resetIndex();
    }
    e.key = (char *)global_allocator->alloc(length + 1);
    e.key[0] = 0;
    return e.key;
  }
  int getKey(const char *key) override { return tbl.findKey(key); }
  void onKeyProcessed(int, char *) override {}
  char *addValue(int index, int length) override
  {
    LocalizedTextEntry &e = tbl.table[index];
    // The old text is freed first, so a key met again in a later row or file keeps only its latest
    // text.
    global_allocator->free(e.text);
    e.text = (char *)global_allocator->alloc(length + 1);
    e.text[0] = 0;
    return e.text;
  }
  void onValueProcessed(int, char *) override {}

private:
  LocalizationTable &tbl;
};

LocalizationTable::LocalizationTable() : table(global_allocator), slots(global_allocator) {}

LocalizationTable::~LocalizationTable()
{
  for (LocalizedTextEntry &e : table)
  {
    global_allocator->free(e.key);
    global_allocator->free(e.text);
  }
}

void LocalizationTable::resetIndex()
{
  slots.clear();
  indexedCount = 0;
}

void LocalizationTable::indexEntry(int i)
{
  const char *key = table[i].key;
  if (!key)
    return;
  // The slot count is a power of two, so the mask wraps the linear probe, and findKey keeps at
  // most half the slots used, so a free slot is always reached.
  uint32_t mask = uint32_t(slots.size() - 1);
  for (uint32_t at = hash_key(key) & mask;; at = (at + 1) & mask)
  {
    int &slot = slots[at];
    if (slot < 0)
    {
      slot = i;
      return;
    }
    if (strcmp(table[slot].key, key) == 0)
      return; // the first entry of a key wins
  }
}

int LocalizationTable::findKey(const char *key)
{
  if (!key)
    return -1;
  if (indexedCount > table.size())
    resetIndex();
  if (indexedCount < table.size())
  {
    // need is the smallest power of two, at least 16, that is no less than twice the entry count:
    // 20 entries step 16, 32, then stop at 64.
    int need = 16;
    while (need < table.size() * 2)
      need *= 2;
    // Growing refills every slot with -1 and rehashes from entry 0, because old positions depend
    // on the old mask; after resetIndex the slot array is empty, so this same path rebuilds it.
    if (slots.size() < need)
    {
      slots.resize(need);
      for (int &s : slots)
        s = -1;
      indexedCount = 0;
    }
    for (; indexedCount < table.size(); indexedCount++)
      indexEntry(indexedCount);
  }
  if (!slots.size())
    return -1;
  uint32_t mask = uint32_t(slots.size() - 1);
  for (uint32_t at = hash_key(key) & mask;; at = (at + 1) & mask)
  {
    int i = slots[at];
    if (i < 0)
      return -1;
    if (strcmp(table[i].key, key) == 0)
      return i;
  }
}

bool LocalizationTable::parseCsvV2(const char *csv, int len, int col)
{
  LocTableFiller filler(*this);
  return parse_loc_csv(csv, len, col, filler);
}

bool LocalizationTable::loadCsv(const char *filename, const char *lang)
{
  FileLoadCB cb(filename);
  if (!cb.fileHandle)
    return false;
  int size = file_length(cb.fileHandle);
  if (size < 0)
    return false;
  // An empty file gets a one-byte buffer and skips the read, but the parser rejects length 0, so
  // loadCsv answers false for it.
  char *data = (char *)default_allocator->alloc(size ? size : 1);
  bool ok = size == 0 || cb.tryRead(data, size) == size;
  if (ok)
  {
    int col = 0;
    if (size)
    {
      col = getColForLang(data, size, lang);
      if (col < 0)
        col = getColForLang(data, size, get_ui_language_name());
      if (col < 0)
        col = 0;
    }
    ok = parseCsvV2(data, size, col);
  }
  default_allocator->free(data);
  return ok;
}

static LocalizationTable *loc_table = nullptr;

LocalizationTable *get_localization_table() { return loc_table; }

const char *get_current_language(const DataBlock &blk)
{
  const char *ui = get_ui_language_name();
  const DataBlock *full = blk.getBlockByNameEx("full_translation");
  int lang_id = full->getNameId("lang");
  for (int i = 0; lang_id >= 0 && i < full->paramCount(); i++)
    if (full->getParamNameId(i) == lang_id && full->getParamType(i) == DataBlock::TYPE_STRING &&
        strcasecmp(full->getStr(i), ui) == 0)
      return ui;
  return blk.getStr("default_lang", "English");
}

bool load_localization(const DataBlock &blk, const char *lang)
{
  // The table is created only once; each later call adds to it, so keys already present get their
  // texts replaced.
  if (!loc_table)
    loc_table = new (global_allocator->alloc(sizeof(LocalizationTable))) LocalizationTable;
  if (!lang)
    lang = get_current_language(blk);
  const DataBlock *files = blk.getBlockByNameEx("locTable");
  int file_id = files->getNameId("file");
  bool ok = true;
  for (int i = 0; file_id >= 0 && i < files->paramCount(); i++)
  {
    if (files->getParamNameId(i) != file_id)
      continue;
    // A file entry that is not a string, or a failed load, makes the result false, but the
    // remaining files are still loaded.
    if (files->getParamType(i) != DataBlock::TYPE_STRING || !loc_table->loadCsv(files->getStr(i), lang))
      ok = false;
  }
  return ok;
}

const LocalizedTextEntry *get_localized_text_id(const char *key)
{
  int i = loc_table ? loc_table->findKey(key) : -1;
  if (i < 0)
  {
#if OSTREL_LAUNCHER
    if (blk_log_hook)
    {
      char msg[LOC_MAX_KEY_LEN + 64];
      snprintf(msg, sizeof(msg), "no key '%s' in localization table", key ? key : "");
      blk_log_hook(msg);
    }
#endif
    return nullptr;
  }
  return &loc_table->table[i];
}

const char *get_localized_text(const LocalizedTextEntry *e) { return (e && e->text) ? e->text : ""; }
