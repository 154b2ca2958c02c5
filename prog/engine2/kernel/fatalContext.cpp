#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <string.h>

enum
{
  MAX_FATAL_CONTEXTS = 16
};

namespace
{
// Owned copies of the names, oldest first; freed at exit.
struct FatalContextStack
{
  Tab<char *> names{string_allocator};

  ~FatalContextStack()
  {
    for (char *name : names)
      names.allocator->free(name);
  }
};

// Copies text while it fits, always leaving room for the terminator.
struct CutWriter
{
  char *buf;
  int size;
  int pos = 0;
  bool cut = false;

  void add(const char *text)
  {
    for (; *text && !cut; text++)
    {
      if (pos >= size - 1)
        cut = true;
      else
        buf[pos++] = *text;
    }
    buf[pos] = 0;
  }
};
} // namespace

static FatalContextStack &context_stack()
{
  static FatalContextStack stack;
  return stack;
}

// A block that does not fit is cut at the end of the space, which then counts as written in full.
static int fatal_context_text(char *buf, int buf_size)
{
  Tab<char *> &names = context_stack().names;
  if (!names.size() || buf_size <= 0)
    return 0;

  CutWriter out{buf, buf_size};
  out.add("---fatal context---\n");
  for (const char *name : names)
  {
    out.add(name);
    out.add("\n");
  }
  out.add("~~~~~~~~~~~~~~~~~~~\n");
  return out.cut ? buf_size : out.pos;
}

void push_fatal_context(const char *name)
{
  Tab<char *> &names = context_stack().names;
  if (names.size() >= MAX_FATAL_CONTEXTS)
    return;
  names.push_back(dup_string(names.allocator, name ? name : ""));
  fatal_context_hook = fatal_context_text;
}

void pop_fatal_context()
{
  Tab<char *> &names = context_stack().names;
  if (!names.size())
    return;
  names.allocator->free(names.back());
  names.pop_back();
}
