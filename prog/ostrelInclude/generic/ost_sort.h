#pragma once
#include <generic/ost_tab.h>

// In-place quicksort of count elements of elem_size bytes; nothing happens for a null base,
// a null comparison or fewer than 2 elements. Not stable, but deterministic: the partition
// takes the middle element as pivot.
void sort_array(tab_cmp_t cmp, int elem_size, void *base, int count);

template <class T>
inline void sort_tab(GenSlice<T> &s, tab_cmp_t cmp)
{
  sort_array(cmp, sizeof(T), s.data, s.num);
}
