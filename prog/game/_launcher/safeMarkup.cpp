// The launcher's rules for outside text placed in its page: names, escaping, inline markup.
#include "safeMarkup.h"
#include <string.h>
#include <vector>

bool is_valid_addon_name(const char *name)
{
  // A leading dot is refused, which rules out ".", ".." and hidden names.
  if (!name || !*name || *name == '.')
    return false;
  size_t n = 0;
  for (const char *p = name; *p; p++, n++)
  {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    // n counts the characters already checked, so a 65th character fails: names hold 1 to 64
    // letters, digits, '_', '.' or '-'.
    if (!ok || n >= 64)
      return false;
  }
  return true;
}

static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
static char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Length of the character reference at p ("&amp;", "&#39;", "&#x27;"), 0 when there is none.
static size_t reference_length(const char *p)
{
  const char *q = p + 1;
  if (*q == '#')
  {
    q++;
    bool hex = *q == 'x' || *q == 'X';
    // A hex reference skips its 'x' or 'X' before the digits.
    q += hex;
    const char *digits = q;
    while (hex ? is_hex(*q) : is_digit(*q))
      q++;
    // One to eight digits are accepted: "&#;" and "&#x;" are not references.
    if (q == digits || q - digits > 8)
      return 0;
  }
  else
  {
    const char *letters = q;
    // A named reference begins with a letter and goes on with letters or digits, up to 16: "&amp;"
    // and "&x1;" pass, "&1a;" does not.
    while (is_alpha(*q) || (q > letters && is_digit(*q)))
      q++;
    if (q == letters || q - letters > 16)
      return 0;
  }
  // Without the closing ';' there is no reference: "&amp" alone is escaped.
  return *q == ';' ? size_t(q - p + 1) : 0;
}

static void append_escaped(std::string &out, const char *p, size_t n)
{
  for (size_t i = 0; i < n; i++)
    switch (p[i])
    {
      case '&':
      {
        size_t ref = reference_length(p + i);
        // A reference is kept only when it ends inside the given span, so "&lt;" stays as written
        // and is not escaped twice, while "a & b" becomes "a &amp; b".
        if (ref && i + ref <= n)
        {
          out.append(p + i, ref);
          i += ref - 1;
        }
        else
          out += "&amp;";
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += p[i];
    }
}

std::string escape_markup_text(const char *text)
{
  std::string out;
  if (text)
    append_escaped(out, text, strlen(text));
  return out;
}

namespace
{
const char *const allowed_tags[] = {"b", "i", "u", "br", "p", "span"};
const size_t MAX_OPEN_TAGS = 32;

struct ParsedTag
{
  bool closing = false, selfClosing = false;
  std::string name; // lower case
  std::vector<std::pair<std::string, std::string>> attributes; // lower-case names, raw values
  size_t length = 0; // '<' to '>' inclusive
};

// The tag at p (at '<'); false when no complete tag starts there.
bool parse_tag(const char *p, ParsedTag &tag)
{
  const char *q = p + 1;
  if (*q == '/')
    tag.closing = true, q++;
  // A '<' not followed by a letter, after an optional '/', starts no tag: "< 3" stays text.
  if (!is_alpha(*q))
    return false;
  while (is_alpha(*q) || is_digit(*q))
    tag.name += lower(*q++);
  for (;;)
  {
    while (is_space(*q))
      q++;
    if (*q == '>')
      break;
    if (*q == '/' && q[1] == '>')
    {
      tag.selfClosing = true;
      q++;
      break;
    }
    // A character that cannot begin an attribute name, or the end of the text, refuses the whole
    // tag.
    if (!*q || *q == '<' || *q == '"' || *q == '\'' || *q == '=')
      return false;
    std::string name, value;
    while (*q && !is_space(*q) && *q != '>' && *q != '/' && *q != '=' && *q != '<' && *q != '"' && *q != '\'')
      name += lower(*q++);
    if (name.empty())
      return false;
    while (is_space(*q))
      q++;
    if (*q == '=')
    {
      q++;
      while (is_space(*q))
        q++;
      if (*q == '"' || *q == '\'')
      {
        char quote = *q++;
        const char *start = q;
        while (*q && *q != quote)
          q++;
        // An unterminated quoted value refuses the tag.
        if (!*q)
          return false;
        value.assign(start, q - start);
        q++;
      }
      else
      {
        const char *start = q;
        while (*q && !is_space(*q) && *q != '>' && *q != '<' && *q != '"' && *q != '\'')
          q++;
        value.assign(start, q - start);
      }
    }
    // An attribute without '=' is kept with an empty value.
    tag.attributes.push_back({name, value});
  }
  // q rests on the '>', so the length counts it too.
  tag.length = size_t(q - p + 1);
  return true;
}

bool tag_allowed(const std::string &name)
{
  for (const char *t : allowed_tags)
    if (name == t)
      return true;
  return false;
}

// Style values that could attach behaviours or load anything are refused whole.
bool style_allowed(const std::string &value)
{
  // Spaces are dropped and letters lowered before the search, so "URL (" and "u r l(" are both
  // caught as "url(".
  std::string v;
  for (char c : value)
    if (!is_space(c))
      v += lower(c);
  for (const char *bad : {"behavior", "behaviour", "url(", "expression", "@", "\\", "prototype"})
    if (v.find(bad) != std::string::npos)
      return false;
  return true;
}
} // namespace

std::string limit_inline_markup(const char *markup)
{
  std::string out;
  if (!markup)
    return out;
  std::vector<std::string> open;
  size_t n = strlen(markup);
  for (size_t i = 0; i < n;)
  {
    ParsedTag tag;
    // Anything that is not an allowed, complete tag is treated as text from here on.
    if (markup[i] != '<' || !parse_tag(markup + i, tag) || !tag_allowed(tag.name))
    {
      // Text up to the next '<' (a refused tag's own '<' included) is shown as it is written.
      size_t end = i + 1;
      while (end < n && markup[end] != '<')
        end++;
      // A refused tag is escaped whole: "<script>x" becomes "&lt;script&gt;x".
      append_escaped(out, markup + i, end - i);
      i = end;
      continue;
    }
    i += tag.length;
    if (tag.closing)
    {
      size_t at = open.size();
      // Searches the open tags from the innermost for the nearest one of this name.
      while (at > 0 && open[at - 1] != tag.name)
        at--;
      // A closing tag with no open match is dropped.
      if (at == 0)
        continue;
      // Closes every tag above the match and the match itself: with b then i open, "</b>" gives
      // "</i></b>".
      while (open.size() >= at)
      {
        out += "</" + open.back() + ">";
        open.pop_back();
      }
      continue;
    }
    bool isVoid = tag.name == "br";
    // Past 32 open tags, further opening tags are dropped while their text is still kept; "br"
    // opens nothing and is never dropped.
    if (!isVoid && open.size() >= MAX_OPEN_TAGS)
      continue;
    out += "<" + tag.name;
    bool seenClass = false, seenStyle = false;
    for (auto &a : tag.attributes)
    {
      // Only the first class and the first accepted style pass; a refused style is not marked as
      // seen, so a later style can still pass the check.
      bool isClass = a.first == "class" && !seenClass, isStyle = a.first == "style" && !seenStyle;
      if (!isClass && !(isStyle && style_allowed(a.second)))
        continue;
      (isClass ? seenClass : seenStyle) = true;
      out += " " + a.first + "=\"";
      // Values are escaped again inside double quotes, whatever quoting they had.
      append_escaped(out, a.second.data(), a.second.size());
      out += "\"";
    }
    out += ">";
    // "br" is written as "<br>" and never closed, also when written "<br/>".
    if (isVoid)
      continue;
    if (tag.selfClosing)
      out += "</" + tag.name + ">";
    else
      open.push_back(tag.name);
  }
  // Tags left open at the end are closed innermost first: "<b><i>x" becomes "<b><i>x</i></b>".
  while (!open.empty())
  {
    out += "</" + open.back() + ">";
    open.pop_back();
  }
  return out;
}
