#pragma once
#include <htmlayout/ost_htmlayout.h>
#include <functional>
#include <string>

// The GUI task queue: changes to the launcher page packed into tasks, appended by any thread to
// one first-in, first-out queue and executed by the UI thread between window messages. Tasks
// own copies of what they carry; an element a task names is held by a counted reference from
// posting until the task is destroyed, so an earlier task that removes it does no harm.

struct GuiTask
{
  GuiTask *next = nullptr;

  virtual ~GuiTask() = default;
  // Frees the task and everything it owns.
  virtual void destroy() { delete this; }
  virtual void exec() = 0;
};

// A counted reference to an element (null when the handle was not alive at posting).
class ElementRef
{
public:
  explicit ElementRef(HELEMENT he = nullptr);
  ~ElementRef();
  ElementRef(const ElementRef &) = delete;
  ElementRef &operator=(const ElementRef &) = delete;
  HELEMENT get() const { return he; }
  explicit operator bool() const { return he != nullptr; }

private:
  HELEMENT he = nullptr;
};

struct SetStateTask : GuiTask
{
  ElementRef element;
  int setBits, clearBits;
  SetStateTask(HELEMENT he, int set, int clear) : element(he), setBits(set), clearBits(clear) {}
  void exec() override;
};

// A named style or attribute value for an element.
struct NameValueTask : GuiTask
{
  ElementRef element;
  std::string name;
  std::u16string value;
  NameValueTask(HELEMENT he, const char *n, const char16_t *v) : element(he), name(n), value(v ? v : u"") {}
};

struct SetStyleTask : NameValueTask
{
  using NameValueTask::NameValueTask;
  void exec() override;
};

struct SetAttributeTask : NameValueTask
{
  using NameValueTask::NameValueTask;
  void exec() override;
};

// The same for the element that has the id in the window's document when the task runs
// (looked up without the document lock); nothing when none has.
struct SetStyleByIdTask : SetStyleTask
{
  HWND window;
  std::string id;
  SetStyleByIdTask(HWND w, const char *i, const char *n, const char16_t *v) : SetStyleTask(nullptr, n, v), window(w), id(i)
  {}
  void exec() override;
};

struct SetAttributeByIdTask : SetAttributeTask
{
  HWND window;
  std::string id;
  SetAttributeByIdTask(HWND w, const char *i, const char *n, const char16_t *v) :
    SetAttributeTask(nullptr, n, v), window(w), id(i)
  {}
  void exec() override;
};

// Markup bytes ending in one zero byte (the count includes it).
struct SetHtmlTask : GuiTask
{
  ElementRef element;
  std::string markup;
  SetHtmlTask(HELEMENT he, const char *bytes, size_t count_with_zero) : element(he), markup(bytes, count_with_zero) {}
  void exec() override;
};

struct EventHandlingTask : GuiTask
{
  ElementRef element;
  void *handlerTag;
  bool detach;
  EventHandlingTask(HELEMENT he, void *tag, bool detach_) : element(he), handlerTag(tag), detach(detach_) {}
  void exec() override;
};

struct SetValueTask : GuiTask
{
  ElementRef element;
  HLVALUE value;
  SetValueTask(HELEMENT he, const HLVALUE &v);
  ~SetValueTask() override;
  void exec() override;
};

struct CreateElementTask : GuiTask
{
  ElementRef parent;
  std::string tag;
  std::u16string id, cls;
  std::string markup;
  int index;
  void *handlerTag;
  CreateElementTask(HELEMENT p, const char *tag_, const char16_t *id_, const char16_t *cls_, const char *html,
    size_t html_len, int index_, void *handler) :
    parent(p), tag(tag_), id(id_ ? id_ : u""), cls(cls_ ? cls_ : u""), markup(html ? html : "", html ? html_len : 0),
    index(index_), handlerTag(handler)
  {}
  void exec() override;
};

struct DeleteElementTask : GuiTask
{
  ElementRef element;
  void *handlerTag;
  bool updateParent;
  DeleteElementTask(HELEMENT he, void *tag, bool update) : element(he), handlerTag(tag), updateParent(update) {}
  void exec() override;
};

// Appends a filled task and wakes the UI thread (an empty message, which the window stand-in
// turns into an SDL event). Any thread.
void post_gui_task(GuiTask *task);
// Executes and destroys queued tasks until the queue is empty; tasks posted meanwhile run in
// the same drain. UI thread only.
void run_gui_tasks();

// Attaches (or detaches) the launcher's event procedure with the tag on the element and every
// descendant, parent before children.
void set_event_handling(HELEMENT he, void *handler_tag, bool detach);

// Element visitors for HTMLayoutVisitElements: disable_unless_id's parameter is an id (UTF-16,
// compared without regard to case) or null.
BOOL CALLBACK disable_unless_id(HELEMENT he, LPVOID id);
BOOL CALLBACK enable_element(HELEMENT he, LPVOID unused);

// The UI thread: the thread that set itself up as such (the launcher's main thread), and
// whether its message loop has ended. While the UI thread waits for the script machine's lock
// it keeps draining tasks, so a worker that holds the lock and waits in run_on_ui_thread is
// served.
void set_ui_thread();
bool on_ui_thread();
// Ends the loop for run_on_ui_thread: waiting callers fail at once, later ones too.
void end_ui_loop();
// Undoes end_ui_loop and forgets the queue's tasks (for tests and a new start).
void reset_ui_loop();

// Runs fn on the UI thread: at once when called there, else as a task while the caller waits
// (its drain wakes at once). False without running fn when the loop has ended.
bool run_on_ui_thread(const std::function<void()> &fn);
