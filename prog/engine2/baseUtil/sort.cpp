#include <generic/ost_sort.h>
#include <string.h>

namespace
{
struct SortCtx
{
  tab_cmp_t cmp;
  size_t size;
  char *tmp;

  char *at(char *base, int i) const { return base + (size_t)i * size; }
  void swap(char *a, char *b) const
  {
    if (a == b)
      return;
    memcpy(tmp, a, size);
    memcpy(a, b, size);
    memcpy(b, tmp, size);
  }
};
} // namespace

// The pivot is the middle element; after the partition the left part is 0 .. i-2 and the
// right part j .. n-1. The smaller part is sorted by recursion so the depth stays logarithmic;
// the parts are disjoint, so the order they are sorted in does not change the result.
static void quick_sort(const SortCtx &c, char *base, int n)
{
  while (n >= 2)
  {
    c.swap(base, c.at(base, n / 2));
    int i = 1, j = n;
    while (i < j)
    {
      if (c.cmp(c.at(base, i), base) <= 0)
        i++;
      else
      {
        j--;
        while (i < j && c.cmp(c.at(base, j), base) >= 0)
          j--;
        c.swap(c.at(base, i), c.at(base, j));
      }
    }
    c.swap(base, c.at(base, i - 1));

    int nLeft = i - 1, nRight = n - j;
    char *right = c.at(base, j);
    if (nLeft >= 2 && nRight >= 2)
    {
      if (nLeft <= nRight)
      {
        quick_sort(c, base, nLeft);
        base = right, n = nRight;
      }
      else
      {
        quick_sort(c, right, nRight);
        n = nLeft;
      }
    }
    else if (nLeft >= 2)
      n = nLeft;
    else if (nRight >= 2)
      base = right, n = nRight;
    else
      break;
  }
}

void sort_array(tab_cmp_t cmp, int elem_size, void *base, int count)
{
  if (!base || !cmp || count < 2 || elem_size <= 0)
    return;
  char local[256];
  SortCtx c{cmp, (size_t)elem_size, local};
  if ((size_t)elem_size > sizeof(local))
    c.tmp = (char *)global_allocator->alloc((size_t)elem_size);
  quick_sort(c, (char *)base, count);
  if (c.tmp != local)
    global_allocator->free(c.tmp);
}
