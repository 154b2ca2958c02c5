/*
 * Finds a graph name in sd::factory_table with an ASCII comparison that ignores letter case, and
 * builds a GenStateDirector over the machine of the matching entry. The first match in table order
 * wins, and a match whose machine is null answers null.
 */
#include "sdGenerated.h"
#include <memory/ost_mem.h>

namespace sd
{
namespace
{
struct AsciiUpper
{
  unsigned char t[256];
  constexpr AsciiUpper() : t()
  {
    for (int i = 0; i < 256; i++)
      t[i] = (i >= 'a' && i <= 'z') ? (unsigned char)(i - 'a' + 'A') : (unsigned char)i;
  }
};
constexpr AsciiUpper ascii_upper;
} // namespace

int compare_nocase(const char *a, const char *b)
{
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  for (;; x++, y++)
  {
    int d = ascii_upper.t[*x] - ascii_upper.t[*y];
    // Stops at the first difference or at the end of a; "ab" against "abc" answers 0 - 'C', which
    // is negative.
    if (d || !*x)
      return d;
  }
}
} // namespace sd

AnimV20::StateDirector *create_state_director(const char *graph_name)
{
  if (!graph_name)
    return nullptr;
  for (int i = 0; i < sd::factory_table_count; i++)
    if (sd::compare_nocase(graph_name, sd::factory_table[i].graphName) == 0)
      return sd::factory_table[i].machine ? new_obj<sd::GenStateDirector>(*sd::factory_table[i].machine) : nullptr;
  return nullptr;
}

void init_state_directors()
{
  if (!anim_graph_runtime)
    anim_graph_runtime = AnimV20::get_anim_graph_runtime_impl();
  AnimV20::GraphPdlMgrHooks::createDirectorByGraph = create_state_director;
}
