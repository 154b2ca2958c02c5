#include <localization/ost_localization.h>
#include <string.h>

namespace
{
inline bool is_line_end(char c) { return c == '\r' || c == '\n'; }

const char *skip_bom(const char *p, const char *end)
{
  if (end - p >= 3 && (unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB && (unsigned char)p[2] == 0xBF)
    return p + 3;
  return p;
}

// The next line end outside quotes (each quote switches), or end.
const char *find_line_end(const char *p, const char *end)
{
  bool quoted = false;
  for (; p < end; p++)
    if (*p == '"')
      quoted = !quoted;
    else if (!quoted && is_line_end(*p))
      return p;
  return end;
}

// Steps over one line end: CR LF, a lone CR or a lone LF.
const char *skip_line_end(const char *p, const char *end)
{
  if (p < end && *p == '\r')
  {
    p++;
    if (p < end && *p == '\n')
      p++;
  }
  else if (p < end && *p == '\n')
    p++;
  return p;
}

// Unescapes the field at p. Writes at most cap - 1 characters and the terminator into out
// (when out is given); len gets the whole unescaped length. Answers the position after the
// field (after its closing quote, or at the ";" or line end that ends it).
const char *scan_field(const char *p, const char *end, char *out, int cap, int &len)
{
  int n = 0;
  auto put = [&](char c) {
    if (out && n < cap - 1)
      out[n] = c;
    n++;
  };
  bool quoted = p < end && *p == '"';
  if (quoted)
    p++;
  while (p < end)
  {
    char c = *p;
    if (quoted && c == '"')
    {
      if (p + 1 < end && p[1] == '"')
      {
        put('"');
        p += 2;
        continue;
      }
      p++;
      break;
    }
    if (!quoted && (c == ';' || is_line_end(c)))
      break;
    if (c == '\\' && p + 1 < end && (p[1] == 'r' || p[1] == 'n' || p[1] == 't'))
    {
      put(p[1] == 'r' ? '\r' : (p[1] == 'n' ? '\n' : '\t'));
      p += 2;
      continue;
    }
    put(c);
    p++;
  }
  if (out && cap > 0)
    out[n < cap ? n : cap - 1] = 0;
  len = n;
  return p;
}

const char *skip_field(const char *p, const char *end)
{
  int len;
  return scan_field(p, end, nullptr, 0, len);
}

// Whether the text holds "<" directly followed by the name.
bool names_language(const char *field, const char *lang)
{
  size_t n = strlen(lang);
  for (const char *p = strchr(field, '<'); p; p = strchr(p + 1, '<'))
    if (strncmp(p + 1, lang, n) == 0)
      return true;
  return false;
}
} // namespace

int LocalizationTable::getColForLang(const char *csv, int len, const char *lang)
{
  if (!csv || len <= 0 || !lang)
    return -1;
  const char *end = csv + len;
  const char *p = skip_bom(csv, end);
  const char *eol = find_line_end(p, end);
  if (eol == p)
    return -1;
  p = skip_field(p, eol);
  char field[LOC_MAX_KEY_LEN];
  for (int col = 0; p < eol;)
  {
    if (*p == ';')
      p++;
    const char *start = p;
    int field_len;
    p = scan_field(p, eol, field, sizeof(field), field_len);
    if (names_language(field, lang))
      return col;
    if (p == start && p < eol && *p != ';')
    {
      p++; // a line end inside a quote that began mid-field: no field ends there
      continue;
    }
    col++;
  }
  return -1;
}

bool parse_loc_csv(const char *csv, int len, int col, LocTableParserCB &cb)
{
  if (!csv || len <= 0)
    return false;
  const char *end = csv + len;
  const char *p = skip_bom(csv, end);

  int line_ends = 0;
  const char *second_line = nullptr;
  for (const char *q = find_line_end(p, end); q < end; q = find_line_end(q, end))
  {
    line_ends++;
    q = skip_line_end(q, end);
    if (!second_line)
      second_line = q;
  }
  if (!second_line || second_line >= end)
    return false;

  char key[LOC_MAX_KEY_LEN];
  p = second_line;
  for (int row = 0; row < line_ends - 1 && p < end; row++)
  {
    int key_len;
    p = scan_field(p, end, key, sizeof(key), key_len);
    if (key_len > LOC_MAX_KEY_LEN - 1)
      key_len = LOC_MAX_KEY_LEN - 1; // longer keys are cut
    int idx = cb.getKey(key);
    if (idx < 0)
    {
      idx = cb.newKeyIndex();
      char *buf = cb.addKey(idx, key_len);
      memcpy(buf, key, key_len + 1);
      cb.onKeyProcessed(idx, buf);
    }

    for (int i = 0; i < col; i++)
    {
      if (p < end && *p == ';')
        p++;
      p = skip_field(p, end);
    }
    if (p < end && *p == ';')
      p++;

    int text_len;
    scan_field(p, end, nullptr, 0, text_len);
    char *buf = cb.addValue(idx, text_len);
    p = scan_field(p, end, buf, text_len + 1, text_len);
    cb.onValueProcessed(idx, buf);

    p = skip_line_end(find_line_end(p, end), end);
  }
  return true;
}
