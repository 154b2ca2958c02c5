/*
 * Maps names to ids handed out in insertion order, keeping records sorted by name so lookup is a
 * binary search that folds case when the map was built so. Each added name is duplicated once, and
 * ownedNames holds those copies for the destructor. A free function also finds a name in a
 * caller's already sorted array.
 */
#include <util/ost_nameMap.h>
#include <ioSys/ost_files.h>

static int cmp_records(const void *a, const void *b)
{
  return strcmp(((const StringIdMap::Record *)a)->name, ((const StringIdMap::Record *)b)->name);
}
static int cmp_records_ci(const void *a, const void *b)
{
  return stricmp_ci(((const StringIdMap::Record *)a)->name, ((const StringIdMap::Record *)b)->name);
}

StringIdMap::StringIdMap(IMemoryAllocator *a, bool case_insensitive) :
  records(a ? a : default_allocator), ownedNames(a ? a : default_allocator), ci(case_insensitive)
{}

StringIdMap::~StringIdMap()
{
  for (int i = ownedNames.num - 1; i >= 0; i--)
    records.allocator->free(ownedNames.data[i]);
  records.clearAndShrink();
  ownedNames.clearAndShrink();
}

int StringIdMap::getId(const char *name) const
{
  if (!name)
    return -1;
  Record key = {const_cast<char *>(name), -1};
  const Record *r = (const Record *)tab_bsearch(records.num, records.data, &key, sizeof(Record), ci ? cmp_records_ci : cmp_records);
  return r ? r->id : -1;
}

int StringIdMap::addName(const char *name)
{
  if (!name)
    return -1;
  int id = getId(name);
  if (id >= 0)
    return id;
  // Ids are the record count, so they stay dense while record positions follow the sort order.
  id = records.num;
  Record r = {dup_string(records.allocator, name), id};
  records.insert_sorted(r, ci ? cmp_records_ci : cmp_records, 32);
  ownedNames.push_back(r.name, 32);
  return id;
}

int sorted_name_list_find(const char *const *names, int count, const char *name)
{
  if (count <= 0 || !name)
    return -1;
  // Both ends are checked first to reject names outside the range. The bisection keeps names[lo] <
  // name < names[hi] and stops when they are adjacent. For example, in a c e g i, finding f moves
  // lo to 2 and hi to 3; mid then equals lo and -1 is returned.
  int c = strcmp(name, names[0]);
  if (c < 0)
    return -1;
  if (c == 0)
    return 0;
  int last = count - 1;
  if (count > 1)
  {
    c = strcmp(name, names[last]);
    if (c > 0)
      return -1;
    if (c == 0)
      return last;
  }
  int lo = 0, hi = last;
  while (lo < hi)
  {
    int mid = (lo + hi) / 2;
    c = strcmp(name, names[mid]);
    if (c == 0)
      return mid;
    if (lo == mid)
      break;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

int SortedNameList::find(const char *name) const { return sorted_name_list_find(names, count, name); }
