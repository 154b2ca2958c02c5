// The linker sends every call of sorted_name_list_find from the engine's libraries here.
#include "sortedNameSpy.h"

int SortedNameSpy::calls = 0;
const char *const *SortedNameSpy::lastNames = nullptr;
int SortedNameSpy::lastCount = 0;

extern "C" int __real__Z21sorted_name_list_findPKPKciS0_(const char *const *names, int count, const char *name);

extern "C" int __wrap__Z21sorted_name_list_findPKPKciS0_(const char *const *names, int count, const char *name)
{
  SortedNameSpy::calls++;
  SortedNameSpy::lastNames = names;
  SortedNameSpy::lastCount = count;
  return __real__Z21sorted_name_list_findPKPKciS0_(names, count, name);
}
