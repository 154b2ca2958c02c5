/*
 * These helpers work on TabStorage as raw bytes of elem_size each, so elements move by memcpy and
 * memmove. Growth requests a multiple of the granularity, and total is then taken from the
 * allocator's real block size, which may be larger. tab_insert_sorted and tab_bsearch require the
 * table to be ordered by the same cmp.
 */
#include <generic/ost_tab.h>
#include <limits.h>
#include <string.h>

// Elements for need items rounded up to the granularity, as a byte count; beyond what the
// heap can serve this is fatal.
static size_t granular_bytes(int gran, int elem_size, int64_t need)
{
  if (gran < 1)
    gran = 1;
  // The count is rounded up to whole granules: with gran 16, a need of 17 gives 32 items.
  int64_t items = (need + gran - 1) / gran * gran;
  return mem_array_size((size_t)items, (size_t)elem_size);
}

static int capacity_of(TabStorage &tab, int elem_size)
{
  size_t n = tab.allocator->getSize(tab.data) / (size_t)elem_size;
  // The block size is turned into an element count, capped at INT_MAX because num and total are
  // ints.
  return n > INT_MAX ? INT_MAX : (int)n;
}

int tab_insert_items(int gran, int elem_size, TabStorage &tab, int at, int count, const void *src)
{
  if (count < 1)
    return at;
  if (at > tab.num)
    at = tab.num;
  if (at < 0)
    at = 0;
  char *data = (char *)tab.data;
  int64_t need = (int64_t)tab.num + count;
  // When growing, a new block is assembled in one pass: the head, the inserted items, then the
  // tail. Each element is copied once, and a failed alloc returns -1 with the table unchanged.
  if (tab.total < need)
  {
    size_t bytes = granular_bytes(gran, elem_size, need);
    char *nd = (char *)tab.allocator->alloc(bytes);
    if (!nd)
      return -1;
    if (at > 0)
      memcpy(nd, data, (size_t)at * elem_size);
    // With a null src the new slots are left as the allocator or the shifted data leave them.
    if (src)
      memcpy(nd + (size_t)at * elem_size, src, (size_t)count * elem_size);
    if (tab.num > at)
      memcpy(nd + ((size_t)at + count) * elem_size, data + (size_t)at * elem_size, (size_t)(tab.num - at) * elem_size);
    if (data)
      tab.allocator->free(data);
    tab.data = nd;
    tab.total = capacity_of(tab, elem_size);
  }
  else
  {
    if (tab.num > at)
      memmove(data + ((size_t)at + count) * elem_size, data + (size_t)at * elem_size, (size_t)(tab.num - at) * elem_size);
    if (src)
      memcpy(data + (size_t)at * elem_size, src, (size_t)count * elem_size);
  }
  tab.num += count;
  return at;
}

bool tab_grow_realloc(int gran, int elem_size, TabStorage &tab, int64_t need)
{
  // Growing reallocs, so existing contents keep their positions. On failure the old block and
  // false are returned.
  if (need <= tab.total)
    return true;
  size_t bytes = granular_bytes(gran, elem_size, need);
  void *nd = tab.allocator->realloc(tab.data, bytes);
  if (!nd)
    return false;
  tab.data = nd;
  tab.total = capacity_of(tab, elem_size);
  return true;
}

int tab_insert_sorted(int elem_size, const void *key, TabStorage &tab, int gran, tab_cmp_t cmp)
{
  const char *data = (const char *)tab.data;
  int n = tab.num;
  int at = n;
  if (data && n > 0 && cmp && key)
  {
    // The position is 0 when the key is at or below the first element, and the end when it is at
    // or above the last. Otherwise the binary search keeps data[lo] < key < data[hi] until hi = lo
    // + 1 and inserts at hi. For [1,3,5,7] and key 4, it narrows to lo 1 and hi 2 and inserts at
    // 2. A key equal to a probed element goes right before it.
    if (cmp(key, data) <= 0)
      at = 0;
    else if (cmp(data + (size_t)(n - 1) * elem_size, key) > 0)
    {
      int lo = 0, hi = n - 1;
      for (;;)
      {
        at = lo + 1;
        if (lo >= hi)
          break;
        int mid = (lo + hi) / 2;
        if (mid == lo)
          break;
        int d = cmp(key, data + (size_t)mid * elem_size);
        if (d == 0)
        {
          at = mid;
          break;
        }
        if (d < 0)
          hi = mid;
        else
          lo = mid;
      }
    }
  }
  return tab_insert_items(gran, elem_size, tab, at, 1, key);
}

void *tab_bsearch(int count, const void *base, const void *key, int elem_size, tab_cmp_t cmp)
{
  if (!base || !key || count <= 0)
    return nullptr;
  const char *data = (const char *)base;
  auto elem = [&](int i) { return (void *)(data + (size_t)i * elem_size); };
  // Without a comparator, elements are matched byte for byte with a linear scan.
  if (!cmp)
  {
    for (int i = 0; i < count; i++)
      if (memcmp(elem(i), key, elem_size) == 0)
        return elem(i);
    return nullptr;
  }
  // Keys outside the first..last range are rejected after two comparisons. Within the range, the
  // search halves until lo and hi are adjacent.
  int c = cmp(key, elem(0));
  if (c == 0)
    return elem(0);
  if (c < 0)
    return nullptr;
  c = cmp(key, elem(count - 1));
  if (c == 0)
    return elem(count - 1);
  if (c > 0)
    return nullptr;
  int lo = 0, hi = count - 1;
  for (;;)
  {
    int mid = (lo + hi) / 2;
    if (mid == lo)
      return cmp(key, elem(lo)) == 0 ? elem(lo) : nullptr;
    int d = cmp(key, elem(mid));
    if (d == 0)
      return elem(mid);
    if (d < 0)
      hi = mid;
    else
      lo = mid;
  }
}

void tab_free(TabStorage &tab)
{
  if (tab.data)
    tab.allocator->free(tab.data);
  tab.data = nullptr;
  tab.num = 0;
  tab.total = 0;
}

void tab_resize_exact(int elem_size, TabStorage &tab, int n)
{
  if (n < 0)
    n = 0;
  // A table already holding n > 0 elements is left alone, contents included. Every other size
  // change frees the table and allocates fresh, so old contents are lost.
  if ((tab.num == n && n > 0) || (n == 0 && tab.num == 0 && !tab.data))
    return;
  tab_free(tab);
  if (n > 0)
  {
    tab.data = tab.allocator->alloc(mem_array_size((size_t)n, (size_t)elem_size));
    tab.total = capacity_of(tab, elem_size);
  }
  tab.num = n;
}
