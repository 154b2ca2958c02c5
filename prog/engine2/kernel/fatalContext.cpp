#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <util/ost_textBuf.h>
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

  TextBuf out(buf, buf_size);
  text_buf_puts(out, "---fatal context---\n");
  for (const char *name : names)
  {
    text_buf_puts(out, name);
    text_buf_puts(out, "\n");
  }
  text_buf_puts(out, "~~~~~~~~~~~~~~~~~~~\n");
  text_buf_end(out);
  return out.left ? int(out.next - buf) : buf_size;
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
