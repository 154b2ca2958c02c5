// The GUI task queue: posting, draining, the task kinds, the element visitors and calls that
// workers make on the UI thread.
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherUtils.h"
#include <htmlayout/ost_htmlayout_behavior.h>
#include <win32/ost_win32_text.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// The queue is a singly linked FIFO; queue_tail is null exactly when queue_head is.
std::mutex queue_lock;
GuiTask *queue_head = nullptr, *queue_tail = nullptr;

// ui_lock guards ui_thread, ui_loop_ended and every CallState's done flag.
std::mutex ui_lock;
std::condition_variable ui_wake; // a drain finished a call, or the loop ended
// Until set_ui_thread runs, the UI thread is the one that ran static initialisation.
std::thread::id ui_thread = std::this_thread::get_id();
bool ui_loop_ended = false;

// Shared by the waiting worker and its queued task, so the state outlives whichever side finishes
// first.
struct CallState
{
  std::function<void()> fn;
  bool done = false;
};

// A worker's call run on the UI thread.
struct CallTask : GuiTask
{
  std::shared_ptr<CallState> state;
  explicit CallTask(std::shared_ptr<CallState> s) : state(std::move(s)) {}
  // done is set under ui_lock only after fn returns, so the waiter's predicate cannot miss it.
  // notify_all wakes every waiter, and each one tests its own state.
  void exec() override
  {
    state->fn();
    std::lock_guard<std::mutex> g(ui_lock);
    state->done = true;
    ui_wake.notify_all();
  }
};

// The UI thread waiting for the script lock serves queued tasks (a worker holding the lock may
// be waiting for one); other threads block.
bool wait_for_script_lock()
{
  // Installed as launcher_script_wait_hook by set_ui_thread. Each call drains the queue once, then
  // sleeps 200 microseconds before the lock is tried again.
  if (!on_ui_thread())
    return false;
  run_gui_tasks();
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return true;
}

// The first element below root whose "id" matches, found without the document lock.
BOOL CALLBACK first_match(HELEMENT he, LPVOID param)
{
  *(HELEMENT *)param = he;
  return TRUE;
}

// Null when the window has no root or no element carries that id. The id is converted to UTF-16
// for the visit.
HELEMENT find_in_window(HWND window, const std::string &id)
{
  HELEMENT root = nullptr, found = nullptr;
  if (HTMLayoutGetRootElement(window, &root) != HLDOM_OK || !root)
    return nullptr;
  Tab<char16_t> wide;
  ansi_to_wide(id.c_str(), wide);
  HTMLayoutVisitElements(root, nullptr, "id", (LPCWSTR)wide.data, first_match, &found, 0);
  return found;
}
} // namespace

// Holds an HTMLayout_UseElement reference; when that call fails, no reference is taken and the
// destructor releases nothing.
ElementRef::ElementRef(HELEMENT e)
{
  if (e && HTMLayout_UseElement(e) == HLDOM_OK)
    he = e;
}

ElementRef::~ElementRef()
{
  if (he)
    HTMLayout_UnuseElement(he);
}

void SetStateTask::exec()
{
  if (element)
    HTMLayoutSetElementState(element.get(), (UINT)setBits, (UINT)clearBits, TRUE);
}

static void set_style(HELEMENT he, const std::string &name, const std::u16string &value)
{
  if (!he)
    return;
  HTMLayoutSetStyleAttribute(he, name.c_str(), (LPCWSTR)value.c_str());
  HTMLayoutUpdateElement(he, TRUE);
}

static void set_attribute(HELEMENT he, const std::string &name, const std::u16string &value)
{
  if (!he)
    return;
  HTMLayoutSetAttributeByName(he, name.c_str(), (LPCWSTR)value.c_str());
  HTMLayoutUpdateElement(he, FALSE);
}

void SetStyleTask::exec() { set_style(element.get(), name, value); }
void SetStyleByIdTask::exec() { set_style(find_in_window(window, id), name, value); }
void SetAttributeTask::exec() { set_attribute(element.get(), name, value); }
void SetAttributeByIdTask::exec() { set_attribute(find_in_window(window, id), name, value); }

void SetHtmlTask::exec()
{
  if (!element || markup.empty())
    return;
  // markup ends in a zero that is not passed; the empty check above keeps size - 1 from wrapping.
  HTMLayoutSetElementHtml(element.get(), (LPCBYTE)markup.data(), (DWORD)(markup.size() - 1), SIH_REPLACE_CONTENT);
  HTMLayoutUpdateElement(element.get(), FALSE);
}

// Attaches or detaches the handler for mouse and behavior events on he and, recursively, on every
// descendant. A reference on he is held for the walk.
void set_event_handling(HELEMENT he, void *handler_tag, bool detach)
{
  if (!he || HTMLayout_UseElement(he) != HLDOM_OK)
    return;
  if (detach)
    HTMLayoutDetachEventHandler(he, htmlayout::event_handler::element_proc, handler_tag);
  else
    HTMLayoutAttachEventHandlerEx(he, htmlayout::event_handler::element_proc, handler_tag,
      HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT);
  UINT count = 0;
  HTMLayoutGetChildrenCount(he, &count);
  for (UINT i = 0; i < count; i++)
  {
    HELEMENT child = nullptr;
    if (HTMLayoutGetNthChild(he, i, &child) == HLDOM_OK)
      set_event_handling(child, handler_tag, detach);
  }
  HTMLayout_UnuseElement(he);
}

void EventHandlingTask::exec() { set_event_handling(element.get(), handlerTag, detach); }

// The value is copied into the task, so the caller's value may be cleared after posting; the copy
// is cleared in the destructor.
SetValueTask::SetValueTask(HELEMENT he, const HLVALUE &v) : element(he)
{
  HTMLayoutValueInit(&value);
  HTMLayoutValueCopy(&value, &v);
}

SetValueTask::~SetValueTask() { HTMLayoutValueClear(&value); }

void SetValueTask::exec()
{
  if (element)
    HTMLayoutControlSetValue(element.get(), &value);
}

void CreateElementTask::exec()
{
  HELEMENT he = nullptr;
  if (!parent || HTMLayoutCreateElement(tag.c_str(), nullptr, &he) != HLDOM_OK)
    return;
  if (!id.empty())
    HTMLayoutSetAttributeByName(he, "id", (LPCWSTR)id.c_str());
  if (!cls.empty())
    HTMLayoutSetAttributeByName(he, "class", (LPCWSTR)cls.c_str());
  UINT at = (UINT)index;
  // A negative index appends: with 3 children the new element is inserted at 3.
  if (index < 0)
  {
    at = 0;
    HTMLayoutGetChildrenCount(parent.get(), &at);
  }
  HTMLayoutInsertElement(he, parent.get(), at);
  HTMLayoutSetElementHtml(he, (LPCBYTE)markup.data(), (DWORD)markup.size(), SIH_REPLACE_CONTENT);
  // The creation reference goes last: the element stays alive while it is set up.
  HTMLayoutUpdateElement(parent.get(), FALSE);
  set_event_handling(he, handlerTag, false);
  HTMLayout_UnuseElement(he);
}

void DeleteElementTask::exec()
{
  if (!element)
    return;
  // The parent's reference is held across the detach so it can still be updated afterwards.
  // Handlers are removed from the subtree before it leaves the document.
  HELEMENT parent = nullptr;
  if (updateParent)
    HTMLayoutGetParentElement(element.get(), &parent);
  ElementRef holdParent(parent);
  set_event_handling(element.get(), handlerTag, true);
  HTMLayoutDetachElement(element.get());
  if (holdParent)
    HTMLayoutUpdateElement(holdParent.get(), FALSE);
}

// Appends under queue_lock and clears next so that no stale link chains other tasks, then posts a
// WM_NULL message.
void post_gui_task(GuiTask *task)
{
  task->next = nullptr;
  {
    std::lock_guard<std::mutex> g(queue_lock);
    if (queue_tail)
      queue_tail->next = task;
    else
      queue_head = task;
    queue_tail = task;
  }
  PostMessageA(nullptr, WM_NULL, 0, 0);
}

// Pops one task at a time under the lock and runs and destroys it outside the lock. A task may
// therefore post new tasks, which this same drain also runs before returning on an empty queue.
void run_gui_tasks()
{
  for (;;)
  {
    GuiTask *task;
    {
      std::lock_guard<std::mutex> g(queue_lock);
      task = queue_head;
      if (task)
      {
        queue_head = task->next;
        if (!queue_head)
          queue_tail = nullptr;
      }
    }
    if (!task)
      return;
    task->exec();
    task->destroy();
  }
}

BOOL CALLBACK disable_unless_id(HELEMENT he, LPVOID id)
{
  if (id)
  {
    LPCWSTR own = nullptr;
    HTMLayoutGetAttributeByName(he, "id", &own);
    const char16_t *a = (const char16_t *)own, *b = (const char16_t *)id;
    if (a)
    {
      auto fold = [](char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; };
      // Letters A-Z are folded to lower case only, so "Play" matches "play". The ids are equal
      // only when both end at the same point.
      while (*a && fold(*a) == fold(*b))
        a++, b++;
      if (!*a && !*b)
        return FALSE;
    }
  }
  post_gui_task(new SetStateTask(he, STATE_DISABLED, 0));
  return FALSE;
}

BOOL CALLBACK enable_element(HELEMENT he, LPVOID)
{
  post_gui_task(new SetStateTask(he, 0, STATE_DISABLED));
  return FALSE;
}

void set_ui_thread()
{
  std::lock_guard<std::mutex> g(ui_lock);
  ui_thread = std::this_thread::get_id();
  launcher_script_wait_hook = wait_for_script_lock;
}

bool on_ui_thread()
{
  std::lock_guard<std::mutex> g(ui_lock);
  return ui_thread == std::this_thread::get_id();
}

void end_ui_loop()
{
  std::lock_guard<std::mutex> g(ui_lock);
  ui_loop_ended = true;
  ui_wake.notify_all();
}

// Clears the ended flag and destroys every queued task without running it.
void reset_ui_loop()
{
  {
    std::lock_guard<std::mutex> g(ui_lock);
    ui_loop_ended = false;
  }
  GuiTask *task;
  {
    std::lock_guard<std::mutex> g(queue_lock);
    task = queue_head;
    queue_head = queue_tail = nullptr;
  }
  while (task)
  {
    GuiTask *next = task->next;
    task->destroy();
    task = next;
  }
}

// On the UI thread fn runs at once. Other threads queue a copy and block until it has run or the
// loop ends. The result is false when the loop had already ended, or ended before fn finished.
bool run_on_ui_thread(const std::function<void()> &fn)
{
  std::shared_ptr<CallState> state;
  {
    std::lock_guard<std::mutex> g(ui_lock);
    if (ui_loop_ended)
      return false;
    if (ui_thread == std::this_thread::get_id())
      state = nullptr;
    else
    {
      state = std::make_shared<CallState>();
      state->fn = fn;
    }
  }
  if (!state)
  {
    fn();
    return true;
  }
  post_gui_task(new CallTask(state));
  std::unique_lock<std::mutex> g(ui_lock);
  ui_wake.wait(g, [&] { return state->done || ui_loop_ended; });
  return state->done;
}
