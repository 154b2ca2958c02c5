#pragma once
#include <string>

// Texts that reach the launcher page from outside (add-on descriptions from the server or the
// disk) go through these before they become markup: item names are checked, values placed in
// attributes and plain texts are escaped, and markup keeps only a few inline tags.

// 1 to 64 characters of [A-Za-z0-9_.-], not starting with '.'.
bool is_valid_addon_name(const char *name);

// The text with '&', '<', '>', '"' and '\'' as character references: shown as text, safe
// inside a quoted attribute. An '&' that already starts a character reference is kept, so an
// escaped text escapes to itself.
std::string escape_markup_text(const char *text);

// Markup limited to the inline tags b, i, u, br, p and span, which keep only their class and
// style attributes (a style naming behaviours, urls or expressions is dropped); any other tag,
// comment or stray '<' shows as text. Tags are balanced: a closing tag without its opening one
// is dropped, and open tags are closed at the end. Applying it again changes nothing.
std::string limit_inline_markup(const char *markup);
