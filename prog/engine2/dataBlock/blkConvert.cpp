/*
 * Converts value texts into DataBlock values: integers, reals, points, integer points, booleans,
 * colors and matrices. Numbers go through local scanners that take a pointer and an end pointer,
 * skip leading blanks, move the pointer past what they read and answer false when nothing matched.
 * scan_floats, scan_ints and scan_pattern build the comma lists and the matrix pattern on top of
 * them. addParam finds the name's id, refuses a type that differs from the first param of that id,
 * and lets blk_convert_value fill the new param.
 */
#include "blkInternal.h"
#include <charconv>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Value texts are not terminated (they lie inside the parser's buffer): every scanner takes
// the end pointer. The scanners follow the C library's scanf and strtol conventions.
namespace
{
// isspace of the C locale: the blank and '\t', '\n', '\v', '\f', '\r'
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline void skip_space(const char *&p, const char *e)
{
  while (p < e && is_space(*p))
    p++;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits from q on, appended to v (which may wrap); answers the end of the digits.
inline const char *add_digits(const char *q, const char *e, uint64_t &v)
{
  uint64_t x = v; // kept in a register: the text could alias v
  for (; q < e && is_digit(*q); q++)
    x = x * 10 + (*q - '0');
  v = x;
  return q;
}

// Letters count from 10 in either case, and 99 exceeds every base, so any other character ends the
// digits.
int digit_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return 99;
}

// strtol's grammar (base 0 or 10) with a 64-bit saturating result; false when no digit.
bool scan_integer(const char *&p, const char *e, int base, int64_t &out)
{
  const char *q = p;
  skip_space(q, e);
  bool neg = false;
  if (q < e && (*q == '+' || *q == '-'))
    neg = *q++ == '-';
  // Base 0 picks 16 for "0x" followed by a hex digit, 8 for any other leading 0, and 10 otherwise.
  // "0xg" reads only the 0 and stops at the x, as strtol does.
  if (base == 0)
  {
    if (q < e && *q == '0')
    {
      if (q + 2 < e && (q[1] == 'x' || q[1] == 'X') && digit_value(q[2]) < 16)
      {
        base = 16;
        q += 2;
      }
      else
        base = 8;
    }
    else
      base = 10;
  }
  const char *digits = q;
  uint64_t v = 0;
  bool over = false;
  if (base == 10)
  {
    q = add_digits(q, e - q > 18 ? q + 18 : e, v); // eighteen digits cannot overflow
    for (; q < e && is_digit(*q); q++)
    {
      uint64_t d = *q - '0';
      // After the first eighteen digits, each further digit is tested against the 64-bit limit,
      // but only once v is large enough to overflow. From then on v stops changing.
      if (v >= 922337203685477580ull)
        over = over || v > ((uint64_t)INT64_MAX - d) / 10;
      if (!over)
        v = v * 10 + d;
    }
  }
  else
    for (; q < e && digit_value(*q) < base; q++)
    {
      uint64_t d = digit_value(*q);
      if (over || v > ((uint64_t)INT64_MAX - d) / base)
        over = true;
      else
        v = v * base + d;
    }
  // Text with no digit, such as "-" or "", answers false and leaves p where it was.
  if (q == digits)
    return false;
  // An overflowing magnitude saturates at INT64_MAX before the sign is applied.
  int64_t r = over ? INT64_MAX : (int64_t)v;
  out = neg ? -r : r;
  p = q;
  return true;
}

const float exact_pow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
const double exact_pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A plain decimal ("-12.25": no exponent, not hexadecimal) whose digits and power of ten are
// both exact in F: one division then rounds correctly, as from_chars does. Other forms, and
// longer ones, answer false.
template <class F>
inline bool scan_plain_decimal(const char *&p, const char *e, F &out)
{
  const char *q = p;
  bool neg = q < e && *q == '-';
  if (neg)
    q++;
  // Example "-12.25": digits is 1225, the fraction has 2 digits so scale is 2, count is 4, and the
  // value is 1225 / 100 = 12.25, negated. "5." and ".5" pass, while "." has no digit and a leading
  // '+' is not taken here.
  uint64_t digits = 0;
  const char *int_end = add_digits(q, e, digits);
  const char *end = int_end;
  int scale = 0;
  if (end < e && *end == '.')
  {
    end = add_digits(end + 1, e, digits);
    scale = int(end - int_end) - 1;
  }
  int count = int(int_end - q) + scale;
  if (count == 0 || count > 15 || (end < e && (*end == 'e' || *end == 'E' || *end == 'x' || *end == 'X')))
    return false;
  F v;
  if constexpr (sizeof(F) == sizeof(float))
  {
    // A digit value of at most 2^24 converts to float exactly.
    if (digits > (1u << 24) || scale > 10)
      return false;
    v = (float)(int64_t)digits / exact_pow10f[scale];
  }
  else
    v = (double)(int64_t)digits / exact_pow10[scale];
  out = v * (neg ? F(-1) : F(1)); // keeps "-0" negative
  p = end;
  return true;
}

// strtod's grammar: decimal and hexadecimal forms, "inf", "nan".
bool scan_double(const char *&p, const char *e, double &out)
{
  const char *q = p;
  skip_space(q, e);
  const char *num = q;
  if (scan_plain_decimal(q, e, out))
  {
    p = q;
    return true;
  }
  if (q < e && (*q == '+' || *q == '-'))
    q++;
  // from_chars accepts neither a leading '+' nor "0x", so those forms, and words such as inf and
  // nan, go to strtod.
  bool simple = q < e && (is_digit(*q) || *q == '.') && !(q + 1 < e && *q == '0' && (q[1] == 'x' || q[1] == 'X'));
  if (simple && *num != '+')
  {
    auto r = std::from_chars(num, e, out);
    if (r.ec == std::errc())
    {
      p = r.ptr;
      return true;
    }
    // An out-of-range result goes on to strtod, which still answers a value, while from_chars
    // leaves out unset.
    if (r.ec != std::errc::result_out_of_range)
      return false;
  }
  // rare forms go through the C library on a terminated copy
  char buf[128];
  // The copy holds at most 127 characters, and p advances by as many as strtod consumed.
  int n = int(e - num) < (int)sizeof(buf) - 1 ? int(e - num) : (int)sizeof(buf) - 1;
  memcpy(buf, num, n);
  buf[n] = 0;
  char *end = nullptr;
  double v = strtod(buf, &end);
  if (end == buf)
    return false;
  out = v;
  p = num + (end - buf);
  return true;
}

bool scan_float(const char *&p, const char *e, float &out)
{
  const char *q = p;
  skip_space(q, e);
  const char *num = q;
  if (scan_plain_decimal(q, e, out))
  {
    p = q;
    return true;
  }
  // Only '-' is skipped here, so "+1.5" goes straight to scan_double, which starts again from p.
  if (q < e && *q == '-')
    q++;
  if (q < e && (is_digit(*q) || *q == '.') && !(q + 1 < e && *q == '0' && (q[1] == 'x' || q[1] == 'X')))
  {
    auto r = std::from_chars(num, e, out);
    if (r.ec == std::errc())
    {
      p = r.ptr;
      return true;
    }
    // A float out of range, such as "1e39", is read as a double and then narrowed.
    if (r.ec != std::errc::result_out_of_range)
      return false;
  }
  double d;
  if (!scan_double(p, e, d))
    return false;
  out = (float)d;
  return true;
}

// scanf over a pattern of ' ' (any run of blanks), "%f", "%i", "%d" and literal characters;
// answers the number of conversions made.
int scan_pattern(const char *p, const char *e, const char *pattern, void *const *outs)
{
  int done = 0;
  for (const char *f = pattern; *f; f++)
  {
    if (*f == ' ')
      skip_space(p, e);
    else if (*f == '%')
    {
      f++;
      // Any conversion letter other than f reads an integer, in base 0 for i and base 10
      // otherwise. Only the low 32 bits are kept, so "0xFFFFFFFF" stores -1.
      if (*f == 'f')
      {
        if (!scan_float(p, e, *(float *)outs[done]))
          return done;
      }
      else
      {
        int64_t v;
        if (!scan_integer(p, e, *f == 'i' ? 0 : 10, v))
          return done;
        *(int *)outs[done] = (int)(uint32_t)(uint64_t)v;
      }
      done++;
    }
    else
    {
      // A literal must match exactly, and a mismatch ends the scan with the conversions made so
      // far.
      if (p >= e || *p != *f)
        return done;
      p++;
    }
  }
  return done;
}

// " %f , %f , ..." of n floats, as scan_pattern reads it; answers the number read.
int scan_floats(const char *p, const char *e, float *out, int n)
{
  // Example: "1, 2" read as three floats gives 2 and stops at the missing comma. Text after the
  // last number is ignored.
  for (int i = 0; i < n; i++)
  {
    if (i > 0)
    {
      skip_space(p, e);
      if (p >= e || *p != ',')
        return i;
      p++;
    }
    if (!scan_float(p, e, out[i]))
      return i;
  }
  return n;
}

// " %i , %i , ..." (base 0) or " %d , %d , ..." (base 10) of n integers kept in 32 bits.
int scan_ints(const char *p, const char *e, int base, int *out, int n)
{
  for (int i = 0; i < n; i++)
  {
    if (i > 0)
    {
      skip_space(p, e);
      if (p >= e || *p != ',')
        return i;
      p++;
    }
    int64_t v;
    if (!scan_integer(p, e, base, v))
      return i;
    out[i] = (int)(uint32_t)(uint64_t)v;
  }
  return n;
}

// A word of lower-case letters or digits, any letter case in s.
template <int N>
bool text_ieq(const char *s, int len, const char (&word)[N])
{
  // The lengths must match, so a blank around the word fails: " yes" is not a boolean.
  if (len != N - 1)
    return false;
  for (int i = 0; i < len; i++)
  {
    char a = s[i];
    if (a >= 'A' && a <= 'Z')
      a += 32;
    if (a != word[i])
      return false;
  }
  return true;
}
} // namespace

static int blk_text_to_int(const char *s, int len)
{
  const char *p = s;
  int64_t v = 0;
  // Unlike scan_ints, this clamps to the int range: "0x80000000" gives INT_MAX here but INT_MIN as
  // an ipoint component. Text with no number gives 0.
  if (!scan_integer(p, s + len, 0, v))
    return 0;
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

static float blk_text_to_real(const char *s, int len)
{
  const char *p = s;
  double v = 0;
  if (!scan_double(p, s + len, v))
    return 0.f;
  return (float)v;
}

int DataBlock::addParam(const char *name, int type, const char *value, int line, const char *filename)
{
  return addParam(name, name ? (int)strlen(name) : 0, type, value, value ? (int)strlen(value) : 0, line, filename);
}

int DataBlock::addParam(const char *name, int name_len, int type, const char *value, int value_len, int line,
  const char *filename)
{
  if (type <= TYPE_NONE || type >= TYPE_COUNT)
    return -1;
  // The id is -1 when there is no name or the block has no name map.
  int id = (name && nameMap) ? nameMap->addNameId(name, name_len) : -1;
  int first = findParamById(id);
  // Only the first param with this id is checked. On a type mismatch nothing is added and -1 is
  // answered.
  if (first >= 0 && params.data[first].type != type)
  {
    Private::reportConflict(*this, id, params.data[first].type);
    return -1;
  }
  Param *p = Private::appendParam(*this, id, type);
  blk_convert_value(*p, value, value_len, line, filename);
  return int(p - params.data);
}

void blk_convert_value(DataBlock::Param &param, const char *value, int value_len, int line, const char *filename)
{
  typedef DataBlock D;
  DataBlock::Param *p = &param;
  int type = p->type;
  // A null value converts as empty text.
  if (!value)
    value = "", value_len = 0;
  const char *e = value + value_len;
  const char *misfit = nullptr;
  switch (type)
  {
    case D::TYPE_STRING:
      // The text is copied with a terminator into memory from string_allocator.
      p->value.s = (char *)string_allocator->alloc(value_len + 1);
      memcpy(p->value.s, value, value_len);
      p->value.s[value_len] = 0;
      break;
    case D::TYPE_INT: p->value.i = blk_text_to_int(value, value_len); break;
    case D::TYPE_REAL: p->value.r = blk_text_to_real(value, value_len); break;
    // components not read stay 0
    case D::TYPE_POINT2:
    {
      // Example: "1, 2" read as a point3 gives (1, 2, 0), and the line is logged.
      float v[2] = {0, 0};
      if (scan_floats(value, e, v, 2) < 2)
        misfit = "invalid point2 value in line %d of '%s'";
      p->value.p2 = Point2(v[0], v[1]);
      break;
    }
    case D::TYPE_POINT3:
    {
      float v[3] = {0, 0, 0};
      if (scan_floats(value, e, v, 3) < 3)
        misfit = "invalid point3 value in line %d of '%s'";
      p->value.p3 = Point3(v[0], v[1], v[2]);
      break;
    }
    case D::TYPE_POINT4:
    {
      float v[4] = {0, 0, 0, 0};
      if (scan_floats(value, e, v, 4) < 4)
        misfit = "invalid point4 value in line %d of '%s'";
      p->value.p4 = Point4(v[0], v[1], v[2], v[3]);
      break;
    }
    case D::TYPE_IPOINT2:
    {
      int v[2] = {0, 0};
      if (scan_ints(value, e, 0, v, 2) < 2)
        misfit = "invalid ipoint2 value in line %d of '%s'";
      p->value.ip2 = IPoint2(v[0], v[1]);
      break;
    }
    case D::TYPE_IPOINT3:
    {
      int v[3] = {0, 0, 0};
      if (scan_ints(value, e, 0, v, 3) < 3)
        misfit = "invalid ipoint3 value in line %d of '%s'";
      p->value.ip3 = IPoint3(v[0], v[1], v[2]);
      break;
    }
    case D::TYPE_BOOL:
      // yes, on, true and 1 give true, and no, off, false and 0 give false, in any letter case.
      // Any other text gives false and is logged.
      if (text_ieq(value, value_len, "yes") || text_ieq(value, value_len, "on") || text_ieq(value, value_len, "true") ||
          text_ieq(value, value_len, "1"))
        p->value.b = true;
      else
      {
        p->value.b = false;
        if (!text_ieq(value, value_len, "no") && !text_ieq(value, value_len, "off") &&
            !text_ieq(value, value_len, "false") && !text_ieq(value, value_len, "0"))
          misfit = "invalid boolean value in line %d of '%s'";
      }
      break;
    case D::TYPE_Z3DCOLOR:
    {
      // Components are decimal, alpha defaults to 255 and three components are enough: "10,20,30"
      // gives alpha 255 with no log. "0x10,20,30" reads only the 0 and is logged.
      int c[4] = {255, 255, 255, 255};
      if (scan_ints(value, e, 10, c, 4) < 3)
        misfit = "invalid z3dcolor value in line %d of '%s'";
      p->value.c = Z3DCOLOR(c[0], c[1], c[2], c[3]);
      break;
    }
    case D::TYPE_MATRIX:
    {
      TMatrix &tm = p->value.tm;
      // The matrix starts as the identity, so elements that are not read keep their identity
      // values. The twelve floats fill tm.m in memory order.
      tm.identity();
      float *m = &tm.m[0][0];
      void *outs[] = {m, m + 1, m + 2, m + 3, m + 4, m + 5, m + 6, m + 7, m + 8, m + 9, m + 10, m + 11};
      // The text must open with "[[" with no blank before or between the brackets, as in "[[1,0,0]
      // [0,1,0] [0,0,1] [5,6,7]]".
      if (scan_pattern(value, e, "[[ %f , %f , %f ] [ %f , %f , %f ] [ %f , %f , %f ] [ %f , %f , %f ]]", outs) < 12)
        misfit = "invalid TMatrix value in line %d of '%s'";
      break;
    }
  }
  // A misfit is only logged, and the value built so far is still stored.
  if (misfit)
    blk_log(misfit, line, filename ? filename : "");
}
