/*
 * Keeps a global list of startup modules in descending priority and runs init and term passes over
 * it. Init walks the list front to back and term walks it back to front. Each module acts only
 * when its mask shares a bit with the pass mask and its state allows it. Each init pass also
 * clears bits in reinit_request.
 */
#include <startup/ost_startup.h>
#include <generic/ost_tab.h>

uint32_t reinit_request = 0;

static Tab<StartupModule *> &module_list()
{
  static Tab<StartupModule *> list(global_allocator);
  return list;
}

// release ignores the masks and skips the busy state. A module that is already off is left alone.
void StartupModule::release()
{
  if (state == STATE_OFF)
    return;
  state = STATE_OFF;
  doTerm();
}

const char *StartupModule::init(uint32_t init_mask)
{
  if (state == STATE_OFF && (mask & init_mask))
  {
    state = STATE_BUSY;
    doInit();
    state = STATE_ON;
  }
  return getName();
}

const char *StartupModule::term(uint32_t term_mask)
{
  if (state > STATE_OFF && (mask & term_mask))
  {
    state = STATE_BUSY;
    doTerm();
    state = STATE_OFF;
  }
  return getName();
}

bool unregister_startup_module(StartupModule *m)
{
  Tab<StartupModule *> &list = module_list();
  for (int i = 0; i < list.size(); i++)
    if (list[i] == m)
    {
      list.erase(i);
      return true;
    }
  return false;
}

void register_startup_module(StartupModule *m)
{
  if (!m)
    return;
  unregister_startup_module(m);

  Tab<StartupModule *> &list = module_list();
  int at = list.size();
  // Priorities stay in descending order, and a new module goes after any existing ones of equal
  // priority. With priorities [5,3,3,1], a new 3 lands at index 3 and a new 6 at index 0.
  if (list.size() && list[0]->priority < m->priority)
    at = 0;
  else
    for (int i = 1; i < list.size(); i++)
      if (list[i - 1]->priority >= m->priority && list[i]->priority < m->priority)
      {
        at = i;
        break;
      }
  list.insert(at, 1, &m);
}

void init_startup_modules(uint32_t init_mask)
{
  reinit_request &= ~REINIT_PENDING;
  Tab<StartupModule *> &list = module_list();
  for (int i = 0; i < list.size(); i++)
    list[i]->init(init_mask);
  // The pending flag is cleared both before and after the pass, and the mask's bits after it.
  // Requests raised for these bits during the pass are therefore dropped.
  reinit_request &= ~(init_mask | REINIT_PENDING);
}

void term_startup_modules(uint32_t term_mask)
{
  Tab<StartupModule *> &list = module_list();
  for (int i = list.size() - 1; i >= 0; i--)
    if (i < list.size()) // a module may unregister itself in doTerm
      list[i]->term(term_mask);
}

int get_startup_module_count() { return module_list().size(); }

StartupModule *get_startup_module(int index)
{
  Tab<StartupModule *> &list = module_list();
  return index >= 0 && index < list.size() ? list[index] : nullptr;
}
