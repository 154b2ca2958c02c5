#pragma once
#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <memory/ost_mem.h>
#include <stdint.h>

// Record of a runtime class of the game world.
struct RuntimeClassDesc
{
  const char *name;
  int size;
  int flags;
  void *(*create)();
  const RuntimeClassDesc *parent;
};
// The root descriptor: {"ZRuntimeObject", 8, 0xFFFF, no create, no parent}.
extern const RuntimeClassDesc zruntime_object_class_desc;

// Memory of engine objects: object_allocator in, the heap release out unless statically marked.
#define OST_OBJECT_MEMORY                                                                \
  static void *operator new(size_t sz) { return object_allocator->alloc(sz); }           \
  static void *operator new(size_t, void *p) { return p; }                               \
  static void operator delete(void *p)                                                   \
  {                                                                                      \
    if (p && !is_static_marked(p))                                                       \
      mem_free(p);                                                                       \
  }                                                                                      \
  static void operator delete(void *, void *) {}

// The launcher's fatal reports are exceptions, which a destructor must be allowed to pass on.
#if OSTREL_LAUNCHER
#define OST_ZOBJECT_DTOR_THROWS noexcept(false)
#else
#define OST_ZOBJECT_DTOR_THROWS
#endif

// Reference-counted base object: ref_count starts at 0; the last delRef destroys it.
class ZObject
{
public:
  static constexpr uint32_t CLASS_ID = 1;

  ZObject() = default;
  ZObject(const ZObject &) : ref_count(0) {}
  ZObject &operator=(const ZObject &) { return *this; }
  virtual ~ZObject() OST_ZOBJECT_DTOR_THROWS
  {
    if (ref_count != 0)
      OST_FATAL("BUG: attempt to destroy ZObject(%llX) with ref_count=%d", (unsigned long long)(uintptr_t)this,
        ref_count);
  }
  virtual void zobjectHook() {}
  virtual bool isSubOf(uint32_t id) { return id == CLASS_ID; }
  virtual const char *getClassName() { return "ZObject"; }
  virtual void *queryInterface(uint32_t) { return nullptr; }

  void addRef() { ++ref_count; }
  void delRef()
  {
    if (ref_count == 0)
      OST_FATAL("BUG: ref_count already 0 %s %llX", getClassName(), (unsigned long long)(uintptr_t)this);
    if (--ref_count <= 0)
      delete this;
  }
  int getRefCount() const { return ref_count; }

  OST_OBJECT_MEMORY

protected:
  int ref_count = 0;
};

// Declares a ZObject-derived class's id and name; isSubOf falls back to the base chain.
#define OST_DECLARE_ZOBJECT(Class, Base, id)                                        \
  static constexpr uint32_t CLASS_ID = (id);                                         \
  bool isSubOf(uint32_t cid) override { return cid == CLASS_ID || Base::isSubOf(cid); } \
  const char *getClassName() override { return #Class; }

// Holds one counted reference to an object (or null).
template <class T>
class RefPtr
{
public:
  RefPtr() = default;
  RefPtr(T *p) { assign(p); }
  RefPtr(const RefPtr &o) { assign(o.ptr); }
  RefPtr(RefPtr &&o) noexcept : ptr(o.ptr) { o.ptr = nullptr; }
  ~RefPtr() { release(); }

  RefPtr &operator=(T *p)
  {
    if (p != ptr)
    {
      T *old = ptr;
      assign(p);
      if (old)
        old->delRef();
    }
    return *this;
  }
  RefPtr &operator=(const RefPtr &o) { return *this = o.ptr; }
  RefPtr &operator=(RefPtr &&o) noexcept
  {
    if (this != &o)
    {
      release();
      ptr = o.ptr;
      o.ptr = nullptr;
    }
    return *this;
  }

  // Clears the pointer first, then releases the old object's reference.
  void release()
  {
    T *old = ptr;
    ptr = nullptr;
    if (old)
      old->delRef();
  }

  T *get() const { return ptr; }
  T *operator->() const { return ptr; }
  T &operator*() const { return *ptr; }
  explicit operator bool() const { return ptr != nullptr; }
  bool operator==(const T *p) const { return ptr == p; }

private:
  void assign(T *p)
  {
    ptr = p;
    if (p)
      p->addRef();
  }
  T *ptr = nullptr;
};

// Clears the pointer, then drops one reference of the object it held (destroying it at 0); an
// object whose count is already below 1 is left alone.
template <class T>
inline void ref_ptr_release(T *&p)
{
  T *old = p;
  p = nullptr;
  if (old && old->getRefCount() >= 1)
    old->delRef();
}

// Releases the second, then the first.
template <class A, class B>
inline void ref_pair_release(RefPtr<A> &first, RefPtr<B> &second)
{
  second.release();
  first.release();
}

// Releases n reference pointers in order, each left null.
template <class T>
inline void release_ptr_array(RefPtr<T> *arr, int n)
{
  for (int i = 0; i < n; i++)
    arr[i].release();
}

// Records whose first field is a reference pointer: releases that field of each record.
template <class R>
inline void release_ptr_array(R *recs, int n, decltype(&R::ref) = nullptr)
{
  for (int i = 0; i < n; i++)
    recs[i].ref.release();
}

// A Tab of such records: releases all of them, then frees the storage.
template <class R>
inline void release_ptr_tab(Tab<R> &tab)
{
  release_ptr_array(tab.data, tab.num);
  tab_free(tab.storage());
}

// A ZObject with the runtime-class operation of the game's classes.
class ZObjectBase6 : public ZObject
{
public:
  virtual const RuntimeClassDesc *getRuntimeClass() { return &zruntime_object_class_desc; }
};

// Owning list of objects: its destructor destroys every non-null element.
template <class T>
class OwnedPtrList
{
public:
  Tab<T *> list{container_allocator};

  OwnedPtrList() = default;
  OwnedPtrList(const OwnedPtrList &) = delete;
  OwnedPtrList &operator=(const OwnedPtrList &) = delete;
  virtual ~OwnedPtrList()
  {
    for (T *p : list)
      if (p)
        delete p;
    list.clearAndShrink();
  }
};

// Root of objects identified by 32-bit class ids; answers false for every id.
class ClassIdObject
{
public:
  virtual ~ClassIdObject() = default;
  virtual void create() = 0;
  virtual void destroyObj() = 0;
  virtual void update(float dt) = 0;
  virtual void render() = 0;
  virtual bool isSubOf(uint32_t) { return false; }

  OST_OBJECT_MEMORY
};

class SceneFxObject : public ClassIdObject
{
public:
  static constexpr uint32_t CLASS_ID = 0x738B5475;

  bool isSubOf(uint32_t id) override { return id == CLASS_ID; }
  void addRef() { ++ref_count; }
  void delRef()
  {
    if (--ref_count <= 0)
      delete this;
  }
  int getRefCount() const { return ref_count; }

protected:
  int ref_count = 0;
};
