#pragma once
#include <util/ost_string.h>
#include <htmlayout/ost_htmlayout.h>
#include <mutex>
#include <string>

// The document interface of the launcher script: elements named by their "id", changes posted
// to the GUI task queue, reads made at once. Called on a worker thread, every function runs on
// the UI thread through run_on_ui_thread (and answers its neutral result once the loop ended).

// A control's value as getValue hands it to the script.
enum ControlValueKind
{
  CONTROL_VALUE_NONE,
  CONTROL_VALUE_INT,
  CONTROL_VALUE_REAL,
  CONTROL_VALUE_STRING,
  CONTROL_VALUE_BOOL,
};
struct ControlValue
{
  ControlValueKind kind = CONTROL_VALUE_NONE;
  int i = 0;
  float f = 0;
  bool b = false;
  String s; // system code page
};

// Text conversions between the system code page (ANSI), UTF-16 and UTF-8.
std::u16string from_ansi(const char *text);
std::u16string from_utf8(const char *text);
std::string to_utf8(const std::u16string &text);
std::string ansi_to_utf8(const char *text);
std::string to_ansi(const char16_t *text);

// Serialises element lookups by id.
std::recursive_mutex &document_lock();

// The first element below the launcher window's root whose "id" matches (the component's "*"
// patterns apply), without a counted reference; null before the window exists.
HELEMENT find_element_by_id(const char *id);
// The element's first direct child with the tag "popup" (case ignored), or null.
HELEMENT find_popup_child(HELEMENT he);
// The control's value for getValue: false when no element has the id.
bool read_control_value(const char *id, ControlValue &out);

void setControlState(const char *id, int set_bits, int clear_bits);
int getControlState(const char *id);
bool isEnabled(const char *id);
bool isChecked(const char *id);
void check(const char *id);
void uncheck(const char *id);
void enable(const char *id);
void disable(const char *id);
void show(const char *id);
void hide(const char *id);
void display(const char *id, bool shown);
bool isVisible(const char *id);
void setHtml(const char *id, const char *markup);
void setHtmlRaw(const char *id, const char *markup);
void setAttribute(const char *id, const char *name, const char *value);
void setAttributeRaw(const char *id, const char *name, const char *value);
void setText(const char *id, const char *text);
void setTextRaw(const char *id, const char *text);
const char *getHtml(const char *id);
const char *getText(const char *id);
void setValueInt(const char *id, int value);
void setValueStr(const char *id, const char *value);
void setValueReal(const char *id, float value);
void setValueBool(const char *id, bool value);
int getValueInt(const char *id, int def);
float getValueReal(const char *id, float def);
bool getValueBool(const char *id, bool def);
const char *getValueStr(const char *id, const char *def);
const char *getConvStr(const char *id);
void infoMessage(const char *text, const char *caption);
bool questMessage(const char *text, const char *caption);
void errorMessage(const char *text, const char *caption);
void infoMessageUtf(const char *text, const char *caption);
bool questMessageUtf(const char *text, const char *caption);
void errorMessageUtf(const char *text, const char *caption);
