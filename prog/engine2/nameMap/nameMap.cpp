/*
 * Maps strings to dense integer ids, where each id is the name's position in an append-only array,
 * and keeps an open-addressing hash index over that array. Names are owned copies taken from
 * string_allocator, while the index slots come from the array's allocator. Lookups first index any
 * names appended since the last indexing, using hashedCount to mark how far indexing has reached,
 * then probe by hash, length and text. The hash and the comparison fold case when the map was
 * built case-insensitive. save writes a count followed by length-prefixed strings; load clears the
 * map and appends the strings back in order, leaving indexing to the next lookup.
 */
#include <util/ost_nameMap.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include <debug/ost_fatal.h>

BaseNameMap::BaseNameMap(IMemoryAllocator *a, bool case_insensitive) : names(a), ci(case_insensitive) {}

BaseNameMap::~BaseNameMap() { clear(); }

// Frees every owned name and the index, then zeroes the index counters so the next lookup rebuilds
// the index from id 0; the destructor relies on this as well.
void BaseNameMap::clear()
{
  for (char *s : names)
    string_allocator->free(s);
  names.clearAndShrink();
  if (hashSlots)
    names.allocator->free(hashSlots);
  hashSlots = nullptr;
  hashCap = 0;
  hashedCount = 0;
}

// Names are short: the case-sensitive hash takes 8 bytes at a time.
uint32_t BaseNameMap::hashOf(const char *s, int len) const
{
  const unsigned char *p = (const unsigned char *)s;
  // The case-folding path hashes one byte at a time through upper_case_table, so names that differ
  // only in case hash alike.
  if (ci)
  {
    uint32_t h = 2166136261u;
    for (int i = 0; i < len; i++)
      h = (h ^ upper_case_table[p[i]]) * 16777619u;
    return h ^ (h >> 15);
  }
  // The length is mixed into the seed. For example, len 11 runs one 8-byte step and then packs the
  // last 3 bytes into w, with the first byte lowest.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)len;
  for (; len >= 8; len -= 8, p += 8)
  {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  if (len > 0)
  {
    uint64_t w = 0;
    for (int i = 0; i < len; i++)
      w |= (uint64_t)p[i] << (8 * i);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 32;
  return (uint32_t)h;
}

// Compares exactly len bytes. Callers have already matched hash and length, so this amounts to
// full equality with the possibly unterminated s.
bool BaseNameMap::sameName(const char *stored, const char *s, int len) const
{
  if (ci)
    return strnicmp_ci(stored, s, len) == 0;
  for (int i = 0; i < len; i++)
    if (stored[i] != s[i])
      return false;
  return true;
}

void BaseNameMap::growIndex() const
{
  // Capacity stays a power of two, so the mask is cap-1, and it stays at least twice the names
  // plus two, so probing always reaches an empty slot. For example, from 0 with 40 names, 64 < 82,
  // so cap becomes 128.
  int cap = hashCap ? hashCap * 2 : 64;
  while (cap < names.num * 2 + 2)
    cap *= 2;
  if (hashSlots)
    names.allocator->free(hashSlots);
  hashSlots = (HashSlot *)names.allocator->alloc(mem_array_size(cap, sizeof(HashSlot)));
  for (int i = 0; i < cap; i++)
    hashSlots[i].id = -1;
  hashCap = cap;
  // The fresh slots are empty, so indexNames must reinsert every name from id 0.
  hashedCount = 0;
}

// Adds the names not indexed yet; a repeated name keeps the slot of its first id.
void BaseNameMap::indexNames() const
{
  if (hashedCount >= names.num)
    return;
  if (names.num * 2 + 2 > hashCap)
    growIndex();
  for (; hashedCount < names.num; hashedCount++)
  {
    const char *s = names.data[hashedCount];
    int len = (int)strlen(s);
    uint32_t h = hashOf(s, len), mask = hashCap - 1;
    for (uint32_t slot = h & mask;; slot = (slot + 1) & mask)
    {
      HashSlot &e = hashSlots[slot];
      if (e.id < 0)
      {
        e.id = hashedCount;
        e.hash = h;
        e.len = len;
        break;
      }
      if (e.hash == h && e.len == len && sameName(names.data[e.id], s, len))
        break;
    }
  }
}

// Probing starts at h & mask and stops at a slot matching hash, length and text, or at an empty
// slot, which proves the name is absent. A map that never indexed anything has no slots, hence the
// hashCap check.
int BaseNameMap::getNameId(const char *name, int len) const
{
  if (!name || len < 0)
    return -1;
  if (hashedCount < names.num)
    indexNames();
  if (!hashCap)
    return -1;
  uint32_t h = hashOf(name, len), mask = hashCap - 1;
  for (uint32_t slot = h & mask;; slot = (slot + 1) & mask)
  {
    const HashSlot &e = hashSlots[slot];
    if (e.id < 0)
      return -1;
    if (e.hash == h && e.len == len && sameName(names.data[e.id], name, len))
      return e.id;
  }
}

// New ids are array positions, so they count up from 0 without gaps, and the new name is indexed
// at once.
int BaseNameMap::addNameId(const char *name, int len)
{
  if (!name || len < 0)
    return -1;
  int id = getNameId(name, len);
  if (id >= 0)
    return id;
  // The copy is terminated here because callers pass len and name need not end at it.
  char *copy = (char *)string_allocator->alloc(len + 1);
  memcpy(copy, name, len);
  copy[len] = 0;
  id = appendName(copy);
  indexNames();
  return id;
}

int BaseNameMap::appendName(char *s)
{
  if (names.num == names.total)
  {
    // multiples of 100 entries, grown geometrically so that large tables stay linear
    int64_t need = names.num + (names.num >> 1);
    if (need < names.num + 1)
      need = names.num + 1;
    tab_grow_realloc(100, sizeof(char *), names.storage(), need);
  }
  names.data[names.num] = s;
  return names.num++;
}

void BaseNameMap::save(IGenSave &cb) const
{
  // The layout is the count, then for each name a raw 16-bit length and its bytes without
  // terminator, which is exactly what load reads back.
  cb.writeInt(names.num);
  for (const char *s : names)
  {
    size_t len = strlen(s);
    if (len > 0xFFFF)
      OST_FATAL("NameMap string is too long to save");
    uint16_t l16 = (uint16_t)len;
    cb.write(&l16, 2);
    if (l16)
      cb.write(s, l16);
  }
}

// Entries are added one at a time as they are read, so a stream that fails midway leaves a
// consistent map; the count only bounds the first reservation, never a blind allocation.
bool BaseNameMap::load(IGenLoad &cb)
{
  clear();
  int count = cb.readInt();
  // A negative count fails and zero succeeds with an empty map.
  if (count <= 0)
    return count == 0;
  names.reserve(count < 4096 ? count : 4096);
  for (int i = 0; i < count; i++)
  {
    uint16_t len = 0;
    cb.read(&len, 2);
    char *s = (char *)string_allocator->alloc(len + 1);
    // Terminating first makes a zero-length entry an empty string.
    s[len] = 0;
    if (len)
    {
#if OSTREL_LAUNCHER
      try
      {
        cb.read(s, len);
      }
      catch (...)
      {
        string_allocator->free(s);
        throw;
      }
#else
      cb.read(s, len);
#endif
    }
    // Names are appended without indexing. Duplicates in the stream get their own ids, and lookups
    // return the first of them.
    appendName(s);
  }
  return true;
}
