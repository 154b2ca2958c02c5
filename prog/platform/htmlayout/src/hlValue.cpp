// Control values: plain kinds inline, counted strings, arrays and maps behind one shared record.
#include <htmlayout/ost_htmlayout.h>
#include <atomic>
#include <string>
#include <vector>

// One record is shared by every copy of a string, array or map. refs starts at 1 for the value
// that made it, and keys runs parallel to items.
struct HLValueData
{
  std::atomic<int> refs{1};
  std::u16string text;             // T_STRING
  std::vector<HLVALUE> items;      // T_ARRAY, T_MAP
  std::vector<std::u16string> keys; // T_MAP, one per item
};

static bool counted(UINT t) { return t == T_STRING || t == T_ARRAY || t == T_MAP; }

void HTMLayoutValueInit(HLVALUE *v)
{
  v->t = T_UNDEFINED;
  v->u.d = nullptr;
}

void HTMLayoutValueClear(HLVALUE *v)
{
  // The last reference frees the record and clears each item first. The value always ends as
  // T_UNDEFINED, so clearing it twice is harmless.
  if (counted(v->t) && v->u.d && --v->u.d->refs == 0)
  {
    for (HLVALUE &item : v->u.d->items)
      HTMLayoutValueClear(&item);
    delete v->u.d;
  }
  HTMLayoutValueInit(v);
}

void HTMLayoutValueCopy(HLVALUE *dst, const HLVALUE *src)
{
  // Without this check, clearing dst would also clear src. When it held the last reference, that
  // would free the record before it is copied.
  if (dst == src)
    return;
  HTMLayoutValueClear(dst);
  *dst = *src;
  // Only the pointer is copied. Items later added or replaced through one copy are seen by all of
  // them.
  if (counted(dst->t) && dst->u.d)
    dst->u.d->refs++;
}

void HTMLayoutValueBool(HLVALUE *v, BOOL b)
{
  HTMLayoutValueClear(v);
  v->t = T_BOOL;
  v->u.b = b ? TRUE : FALSE;
}

void HTMLayoutValueInt(HLVALUE *v, INT i)
{
  HTMLayoutValueClear(v);
  v->t = T_INT;
  v->u.i = i;
}

void HTMLayoutValueFloat(HLVALUE *v, double f)
{
  HTMLayoutValueClear(v);
  v->t = T_FLOAT;
  v->u.f = f;
}

static void make_counted(HLVALUE *v, UINT t)
{
  HTMLayoutValueClear(v);
  v->t = t;
  v->u.d = new HLValueData;
}

void HTMLayoutValueString(HLVALUE *v, LPCWSTR text, UINT length)
{
  make_counted(v, T_STRING);
  // A null text gives an empty string. length counts UTF-16 units.
  if (text)
    v->u.d->text.assign(text, length);
}

void HTMLayoutValueArray(HLVALUE *v) { make_counted(v, T_ARRAY); }
void HTMLayoutValueMap(HLVALUE *v) { make_counted(v, T_MAP); }

BOOL HTMLayoutValueGetString(const HLVALUE *v, LPCWSTR *text, UINT *length)
{
  if (v->t != T_STRING || !v->u.d)
    return FALSE;
  // The pointer stays valid only while some value still holds this record.
  if (text)
    *text = v->u.d->text.c_str();
  if (length)
    *length = (UINT)v->u.d->text.size();
  return TRUE;
}

UINT HTMLayoutValueCount(const HLVALUE *v)
{
  return (v->t == T_ARRAY || v->t == T_MAP) && v->u.d ? (UINT)v->u.d->items.size() : 0;
}

BOOL HTMLayoutValueNth(const HLVALUE *v, UINT n, HLVALUE *out)
{
  // The count is 0 for any other type and for a missing record, so this one check covers both.
  if (n >= HTMLayoutValueCount(v))
    return FALSE;
  // out shares the item's record and must be cleared by the caller.
  HTMLayoutValueCopy(out, &v->u.d->items[n]);
  return TRUE;
}

BOOL HTMLayoutValueNthKey(const HLVALUE *v, UINT n, HLVALUE *out)
{
  if (v->t != T_MAP || n >= HTMLayoutValueCount(v))
    return FALSE;
  const std::u16string &k = v->u.d->keys[n];
  HTMLayoutValueString(out, k.c_str(), (UINT)k.size());
  return TRUE;
}

BOOL HTMLayoutValueAppend(HLVALUE *v, const HLVALUE *item)
{
  if (v->t != T_ARRAY || !v->u.d)
    return FALSE;
  HLVALUE copy;
  HTMLayoutValueInit(&copy);
  HTMLayoutValueCopy(&copy, item);
  v->u.d->items.push_back(copy);
  return TRUE;
}

BOOL HTMLayoutValueSetKey(HLVALUE *v, LPCWSTR key, const HLVALUE *item)
{
  if (v->t != T_MAP || !v->u.d || !key)
    return FALSE;
  HLValueData *d = v->u.d;
  // Keys are compared exactly and one by one. An existing key is replaced in place and keeps its
  // position; a new key is appended.
  for (size_t i = 0; i < d->keys.size(); i++)
    if (d->keys[i] == key)
    {
      HTMLayoutValueCopy(&d->items[i], item);
      return TRUE;
    }
  HLVALUE copy;
  HTMLayoutValueInit(&copy);
  HTMLayoutValueCopy(&copy, item);
  d->keys.push_back(key);
  d->items.push_back(copy);
  return TRUE;
}
