#pragma once
#include "hlDom.h"
#include <map>
#include <memory>
#include <set>
#include <stdint.h>

// One window's document, its resources and its input state; the event and control operations.
namespace hl
{

class Painter;

struct Window
{
  HWND hwnd = nullptr;
  LPHTMLAYOUT_NOTIFY callback = nullptr;
  void *callbackParam = nullptr;
  int mode = 0; // HTMLayoutSetMode; only layout (0) is known
  Element *root = nullptr; // holds a reference
  int width = 0, height = 0;

  std::map<std::string, std::vector<uint8_t>> resources; // by URI as requested
  std::map<std::string, UINT> requested;                 // asked for (with the kind), answered or not
  std::set<std::string> pending;                         // asked for, not yet answered
  bool complete = false;
  bool requesting = false; // a new page is still asking for its resources

  // Input state; each element here holds a reference.
  std::vector<Element *> hoverChain; // the element under the cursor, then its ancestors
  Element *pressed = nullptr;        // target of the last main-button press
  Element *focus = nullptr;

  std::unique_ptr<Painter> painter;

  Window();
  ~Window();
};

Window *find_window(HWND hwnd, bool create);
void destroy_window(HWND hwnd);
void data_arrived(Window *w, const std::string &uri, const uint8_t *data, size_t size);
// Requests the style sheets, pictures and url() references a new document names.
void request_page_resources(Window *w);
void set_ref(Element *&slot, Element *e);
void clear_input_state(Window *w);

// Notifications to the window's callback; a missing callback answers 0.
LRESULT notify(Window *w, NMHDR *hdr);
// Asks for a resource once; answers whether its bytes are at hand now.
bool request_resource(Window *w, const std::string &uri, UINT type, Element *principal);
void check_complete(Window *w);
// Offers behaviours named by elements' styles that have not been offered yet.
void attach_behaviors(Window *w);
// The document changed: layout and styles are made again before the next use.
void invalidate(Element *e, bool tree);

// Events. Bubbling ones go from the element up through the handlers attached on the way until
// one answers true; the answer is whether one did.
BOOL call_handlers(Element *e, UINT group, void *params);
BOOL send_mouse(Window *w, Element *target, UINT cmd, POINT pt, UINT buttons, UINT alt);
BOOL send_behavior(Element *from, UINT cmd, Element *target, Element *source);
BOOL send_key(Element *target, UINT cmd, UINT code, UINT alt);
LRESULT handle_input(Window *w, UINT msg, WPARAM wParam, LPARAM lParam, BOOL *handled);

// Controls.
UINT control_type(const Element *e);
bool is_disabled(const Element *e); // the element or an ancestor carries STATE_DISABLED
Element *control_of(Element *e);    // the nearest control (type above CTL_UNKNOWN) holding e
Element *option_of(Element *e);     // the nearest option holding e, inside a list or drop-down
Element *select_of(Element *option);
Element *popup_of(const Element *dropdown);
bool get_value(Element *e, HLVALUE *v);
bool set_value(Element *e, const HLVALUE *v);
void init_controls(Element *root);
void click_control(Window *w, Element *control);
void choose_option(Window *w, Element *option);
void toggle_popup(Window *w, Element *dropdown, bool open);
bool edit_key(Window *w, Element *edit, UINT msg, UINT code);
std::u16string edit_text(const Element *e);
bool is_edit(const Element *e);

} // namespace hl
