#pragma once
#include <generic/ost_tab.h>
#include <new>

// Growable array of constructed elements: appending copies the element at the end (insertion
// order kept), clearing and destruction destroy every element, then the storage goes back to
// the array's allocator. Elements are moved by byte copies when the array grows, so T must not
// point into itself (String, SimpleString and plain records qualify).
template <class T>
class DynTab
{
public:
  DynTab() = default;
  explicit DynTab(IMemoryAllocator *a) : items(a) {}
  DynTab(const DynTab &) = delete;
  DynTab &operator=(const DynTab &) = delete;
  ~DynTab() { clear(); }

  int size() const { return items.num; }
  bool empty() const { return items.num == 0; }
  T &operator[](int i) { return items.data[i]; }
  const T &operator[](int i) const { return items.data[i]; }
  T *begin() { return items.data; }
  T *end() { return items.data + items.num; }
  const T *begin() const { return items.data; }
  const T *end() const { return items.data + items.num; }

  // Answers the new element's index.
  int push_back(const T &v)
  {
    T copy(v); // v may lie in our own storage
    T *p = items.push_back_uninit();
    new (p) T(static_cast<T &&>(copy));
    return items.num - 1;
  }
  void reserve(int n) { items.reserve(n); }
  void swap(DynTab &o)
  {
    Tab<T> tmp(static_cast<Tab<T> &&>(items));
    items = static_cast<Tab<T> &&>(o.items);
    o.items = static_cast<Tab<T> &&>(tmp);
  }
  // Destroys every element and frees the storage.
  void clear()
  {
    for (T &e : items)
      e.~T();
    items.clearAndShrink();
  }

private:
  Tab<T> items;
};
