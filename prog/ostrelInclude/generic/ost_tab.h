#pragma once
#include <memory/ost_mem.h>
#include <string.h>

// Comparison of two elements: negative, zero or positive.
typedef int (*tab_cmp_t)(const void *a, const void *b);

// Raw storage of a Tab: {data, num, allocator, total}; every Tab<T> is read through it.
struct __attribute__((may_alias)) TabStorage
{
  void *data;
  int num;
  IMemoryAllocator *allocator;
  int total;
};

// Inserts count elements at 'at' (clamped to num), copied from src or left uninitialised when
// src is null; grows to a multiple of gran elements. Answers the position used, -1 on failure.
int tab_insert_items(int gran, int elem_size, TabStorage &tab, int at, int count, const void *src);
// Inserts one element keeping the array ordered by cmp; answers its position.
int tab_insert_sorted(int elem_size, const void *key, TabStorage &tab, int gran, tab_cmp_t cmp);
// An element equal to key, or null. Binary search with cmp; linear byte comparison without.
void *tab_bsearch(int count, const void *base, const void *key, int elem_size, tab_cmp_t cmp);
// Grows storage with realloc to a multiple of gran that holds need elements (content kept).
bool tab_grow_realloc(int gran, int elem_size, TabStorage &tab, int64_t need);
void tab_free(TabStorage &tab);
// Frees the storage and allocates exactly n elements without keeping the content.
void tab_resize_exact(int elem_size, TabStorage &tab, int n);

// A view of elements.
template <class T>
struct GenSlice
{
  T *data = nullptr;
  int num = 0;

  GenSlice() = default;
  GenSlice(T *d, int n) : data(d), num(n) {}

  int size() const { return num; }
  bool empty() const { return num == 0; }
  T &operator[](int i) { return data[i]; }
  const T &operator[](int i) const { return data[i]; }
  T *begin() { return data; }
  T *end() { return data + num; }
  const T *begin() const { return data; }
  const T *end() const { return data + num; }
  T &back() { return data[num - 1]; }
  const T &back() const { return data[num - 1]; }
};

// Growable array of plain elements, moved with byte copies: constructing and destroying
// elements is the owner's business. Storage comes from, and goes back to, its allocator.
template <class T>
class Tab : public GenSlice<T>
{
public:
  IMemoryAllocator *allocator;
  int total = 0;

  static constexpr int DEF_GRAN = 8;

  Tab() : allocator(default_allocator) {}
  explicit Tab(IMemoryAllocator *a) : allocator(a ? a : default_allocator) {}
  Tab(const Tab &o) : GenSlice<T>(), allocator(o.allocator) { assignItems(o.data, o.num); }
  Tab(Tab &&o) noexcept : GenSlice<T>(o.data, o.num), allocator(o.allocator), total(o.total)
  {
    o.data = nullptr;
    o.num = o.total = 0;
  }
  ~Tab() { tab_free(storage()); }

  Tab &operator=(const Tab &o)
  {
    if (this != &o)
      assignItems(o.data, o.num);
    return *this;
  }
  Tab &operator=(Tab &&o) noexcept
  {
    if (this != &o)
    {
      tab_free(storage());
      this->data = o.data, this->num = o.num, allocator = o.allocator, total = o.total;
      o.data = nullptr;
      o.num = o.total = 0;
    }
    return *this;
  }

  int capacity() const { return total; }
  IMemoryAllocator *getAllocator() const { return allocator; }

  // Appends count elements (uninitialised when src is null); answers their position.
  int append(int count, const T *src = nullptr, int gran = DEF_GRAN)
  {
    if (count < 1)
      return this->num;
    int at = this->num;
    // src may lie in our own storage, which growing can move
    ptrdiff_t own = (src && src >= this->data && src < this->data + total) ? src - this->data : -1;
    if (!tab_grow_realloc(gran, sizeof(T), storage(), (int64_t)this->num + count))
      return -1;
    if (own >= 0)
      src = this->data + own;
    if (src)
      memmove((void *)(this->data + at), (const void *)src, sizeof(T) * count);
    this->num += count;
    return at;
  }
  int push_back(const T &v, int gran = DEF_GRAN)
  {
    T tmp = v; // v may lie in our own storage
    return append(1, &tmp, gran);
  }
  T *push_back_uninit(int gran = DEF_GRAN)
  {
    int at = append(1, nullptr, gran);
    return at < 0 ? nullptr : this->data + at;
  }
  int insert(int at, int count, const T *src = nullptr, int gran = DEF_GRAN)
  {
    return tab_insert_items(gran, sizeof(T), storage(), at, count, src);
  }
  int insert_sorted(const T &key, tab_cmp_t cmp, int gran = DEF_GRAN)
  {
    T tmp = key;
    return tab_insert_sorted(sizeof(T), &tmp, storage(), gran, cmp);
  }
  // Removes count elements at 'at' (clamped to the array).
  void erase(int at, int count = 1)
  {
    if (at < 0 || at >= this->num || count < 1)
      return;
    if (count > this->num - at)
      count = this->num - at;
    memmove((void *)(this->data + at), (const void *)(this->data + at + count), sizeof(T) * (this->num - at - count));
    this->num -= count;
  }
  // Moves the last element into the erased slot (order not kept).
  void erase_fast(int at)
  {
    if (at < 0 || at >= this->num)
      return;
    if (at != this->num - 1)
      memcpy((void *)(this->data + at), (const void *)(this->data + this->num - 1), sizeof(T));
    this->num--;
  }
  void pop_back()
  {
    if (this->num > 0)
      this->num--;
  }
  // Capacity for at least n elements, content kept.
  void reserve(int n)
  {
    if (n > total)
      tab_grow_realloc(1, sizeof(T), storage(), n);
  }
  // n elements, content kept; new elements are uninitialised.
  void resize(int n, int gran = DEF_GRAN)
  {
    if (n < 0)
      n = 0;
    if (n > total)
      tab_grow_realloc(gran, sizeof(T), storage(), n);
    this->num = n;
  }
  // Exactly n elements of storage, content discarded.
  void resizeExact(int n) { tab_resize_exact(sizeof(T), storage(), n); }
  void clear() { this->num = 0; }
  void clearAndShrink() { tab_free(storage()); }

  int find(const T &key, tab_cmp_t cmp = nullptr) const
  {
    const T *p = (const T *)tab_bsearch(this->num, this->data, &key, sizeof(T), cmp);
    return p ? int(p - this->data) : -1;
  }

  TabStorage &storage() { return *reinterpret_cast<TabStorage *>(this); }

private:
  void assignItems(const T *src, int n)
  {
    this->num = 0;
    if (n > 0)
      append(n, src, 1);
  }
};

static_assert(sizeof(Tab<int>) == sizeof(TabStorage), "Tab layout must match its storage record");

// Frees a pointer array's storage and makes room for exactly n pointers (none for n <= 0);
// the old content is not kept and the new slots are not cleared.
template <class T>
inline void tab_ptr_resize(Tab<T *> &tab, int n)
{
  tab_resize_exact(sizeof(T *), tab.storage(), n);
}

// Array without an allocator field: {data, count}, its storage from a fixed role.
// Resizing frees the old storage and allocates exactly count records without keeping the content.
template <class T, IMemoryAllocator **ROLE = &container_allocator>
struct SmallTab
{
  T *data = nullptr;
  int count = 0;

  SmallTab() = default;
  SmallTab(const SmallTab &) = delete;
  SmallTab &operator=(const SmallTab &) = delete;
  ~SmallTab() { release(); }

  int size() const { return count; }
  T &operator[](int i) { return data[i]; }
  const T &operator[](int i) const { return data[i]; }
  T *begin() { return data; }
  T *end() { return data + count; }

  void release()
  {
    if (data)
      (*ROLE)->free(data);
    data = nullptr;
    count = 0;
  }
  void resize(int n)
  {
    release();
    if (n > 0)
    {
      data = (T *)(*ROLE)->alloc(mem_array_size(n, sizeof(T)));
      count = n;
    }
  }
  // Reallocates only when the count differs, then copies the n records in.
  void assign(const T *src, int n)
  {
    if (n != count)
      resize(n);
    if (n > 0)
      memcpy((void *)data, (const void *)src, sizeof(T) * n);
  }
};
