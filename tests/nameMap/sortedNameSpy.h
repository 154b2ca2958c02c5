#pragma once

// The calls of the sorted name search (sorted_name_list_find) in a test program built with
// ostrel_spy_sorted_name_search: each call is counted with its list, then searched as usual.
struct SortedNameSpy
{
  static int calls;
  static const char *const *lastNames;
  static int lastCount;
  static void clear()
  {
    calls = 0;
    lastNames = nullptr;
    lastCount = 0;
  }
};
