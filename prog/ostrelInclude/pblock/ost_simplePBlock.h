#pragma once
#include <generic/ost_tab.h>
#include <math/ost_color.h>
#include <math/ost_point3.h>
#include <stdint.h>

class DataBlock;
class String;

// The code of a parameter name: its first four characters, the first in the lowest byte,
// padded with spaces; a null name gives four spaces.
int pblock_fourcc(const char *name);

// Small flat table of typed values addressed by four-character codes; one entry per code.
class SimplePBlock
{
public:
  struct Entry
  {
    int code;
    int type; // DataBlock type number: 1 string, 2 int, 3 real, 5 Point3, 9 bool, 10 Z3DCOLOR
    union
    {
      char *s; // owned copy (string_allocator)
      int i;
      float r;
      Point3 p3;
      bool b;
      Z3DCOLOR c;
    };
  };

  Tab<Entry> entries;

  SimplePBlock() : entries(default_allocator) {}
  SimplePBlock(const SimplePBlock &) = delete;
  SimplePBlock &operator=(const SimplePBlock &) = delete;
  ~SimplePBlock() { clear(); }

  // Frees the string values and empties the table.
  void clear();

  int find(int code) const;
  const Entry *get(int code) const
  {
    int i = find(code);
    return i < 0 ? nullptr : &entries[i];
  }

  // An entry of the code is replaced (its type too), otherwise one is appended.
  void setStr(int code, const char *v);
  void setInt(int code, int v);
  void setReal(int code, float v);
  void setPoint3(int code, const Point3 &v);
  void setBool(int code, bool v);
  void setColor(int code, Z3DCOLOR v);

  // Empties the table, then sets each parameter of the block in order under the code of
  // its name. Other parameter types than those above are fatal.
  void fromDataBlock(const DataBlock &blk);
};

// Frees the string value of each string entry; pointers and count stay as they are.
void free_pblock_strings(int count, SimplePBlock::Entry *entries);

// "count=%d" and one item per entry.
void simple_pblock_dump(String &out, const SimplePBlock &pb);
