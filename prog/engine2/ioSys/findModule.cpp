/*
 * Finds the address range of a loaded ELF module by walking the loaded objects with
 * dl_iterate_phdr. visit_module matches the query, case-blind after normalization, against each
 * object's full path or its bare file name. The range runs from the lowest start to the highest
 * end of the object's PT_LOAD segments, shifted by its load address.
 */
#include <ioSys/ost_files.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

namespace
{
struct ModuleQuery
{
  const char *path;
  void *base;
  size_t size;
  bool found;
};

int visit_module(dl_phdr_info *info, size_t, void *ctx)
{
  ModuleQuery *q = (ModuleQuery *)ctx;
  char full[DF_MAX_PATH];
  if (info->dlpi_name && info->dlpi_name[0])
    snprintf(full, sizeof(full), "%s", info->dlpi_name);
  else
  {
    // The main program has no name in the list.
    ssize_t n = readlink("/proc/self/exe", full, sizeof(full) - 1);
    // readlink writes no terminator; on failure the name is left empty.
    full[n > 0 ? n : 0] = 0;
  }
  const char *slash = strrchr(full, '/');
  const char *module_name = slash ? slash + 1 : full;
  if (!paths_equal(full, q->path) && !paths_equal(module_name, q->path))
    return 0;

  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++)
  {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD)
      continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
    lo = start < lo ? start : lo;
    hi = end > hi ? end : hi;
  }
  if (lo >= hi)
    return 0;
  q->base = (void *)lo;
  q->size = hi - lo;
  q->found = true;
  // Returning nonzero stops the walk at the first match.
  return 1;
}
} // namespace

bool find_loaded_module(const char *path, void **base_addr, size_t *size)
{
  if (!path)
    return false;
  ModuleQuery q = {path, nullptr, 0, false};
  dl_iterate_phdr(visit_module, &q);
  if (!q.found)
    return false;
  if (base_addr)
    *base_addr = q.base;
  if (size)
    *size = q.size;
  return true;
}
