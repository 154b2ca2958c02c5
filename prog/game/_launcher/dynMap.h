#pragma once
#include <generic/ost_dynTab.h>
#include <util/ost_string.h>

// The launcher's ordered map: a binary search tree kept in an array of records, record 0 the
// root, never rebalanced. CMP::compare(a, b) orders two key texts (-1, 0, 1). Inserting a key
// that is present changes nothing. Records keep their insertion order in the array.
template <class K, class V, class CMP>
class DynMap
{
public:
  struct Record
  {
    K key;
    V value;
    int greater; // index of the subtree of greater keys, -1 when empty
    int smaller; // index of the subtree of smaller keys, -1 when empty
  };

  int size() const { return records.size(); }
  const Record &record(int i) const { return records[i]; }
  Record &record(int i) { return records[i]; }

  // Index of the record whose key compares equal, or -1.
  int findIndex(const char *key) const
  {
    for (int i = records.size() ? 0 : -1; i >= 0;)
    {
      int c = CMP::compare(key, text(records[i].key));
      if (c == 0)
        return i;
      i = c < 0 ? records[i].smaller : records[i].greater;
    }
    return -1;
  }
  V *find(const char *key)
  {
    int i = findIndex(key);
    return i < 0 ? nullptr : &records[i].value;
  }

  // False when the key is present (nothing changes).
  bool insert(const K &key, const V &value)
  {
    int parent = -1, c = 0;
    for (int i = records.size() ? 0 : -1; i >= 0;)
    {
      c = CMP::compare(text(key), text(records[i].key));
      if (c == 0)
        return false;
      parent = i;
      i = c < 0 ? records[i].smaller : records[i].greater;
    }
    int at = records.push_back(Record{key, value, -1, -1});
    if (parent >= 0)
      (c < 0 ? records[parent].smaller : records[parent].greater) = at;
    return true;
  }

  // Removes one record by building the map anew from the others in their order.
  void removeAt(int index)
  {
    DynTab<Record> old;
    records.swap(old);
    for (int i = 0; i < old.size(); i++)
      if (i != index)
        insert(old[i].key, old[i].value);
  }

  void clear() { records.clear(); }

private:
  static const char *text(const String &s) { return s.str(); }
  static const char *text(const char *s) { return s; }

  DynTab<Record> records;
};
