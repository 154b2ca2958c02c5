#pragma once
#include <stddef.h>
#include <stdint.h>
#include <new>
#include <type_traits>
#include <utility>

// Allocator interface. Every container, string and engine object takes its memory from
// one of the role pointers below and gives it back to the same one.
class IMemoryAllocator
{
public:
  // Resets the object and frees its memory unless it carries the static mark.
  virtual void destroy() = 0;
  virtual bool isEmpty() = 0; // always false
  // Usable size of a block (0 for null).
  virtual size_t getSize(void *p) = 0;
  // Never null: exhausted memory is fatal.
  virtual void *alloc(size_t sz) = 0;
  // Null on failure.
  virtual void *tryAlloc(size_t sz) = 0;
  // Alignment 0 means the page size; stores the block into *out and returns it; never null.
  virtual void *allocAligned(size_t sz, size_t alignment, void **out) = 0;
  // Cuts the block in place when sz is below its usable size (only where the heap can).
  virtual void shrink(void *p, size_t sz) = 0;
  // True when the block's usable size already holds sz (null: true only for 0); changes nothing.
  virtual bool resizeInplace(void *p, size_t sz) = 0;
  // Content kept up to the smaller size; a null block is allocated; never null.
  virtual void *realloc(void *p, size_t sz) = 0;
  // Null allowed.
  virtual void free(void *p) = 0;

protected:
  ~IMemoryAllocator() = default;
};

// The one implementation: all instances share one heap and one statistics record.
class StdDlmallocAllocator final : public IMemoryAllocator
{
public:
  void destroy() override;
  bool isEmpty() override { return false; }
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment, void **out) override;
  void shrink(void *p, size_t sz) override;
  bool resizeInplace(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;
};

// Allocator roles; bound by init_memory_manager (run by a static initialiser).
extern IMemoryAllocator *default_allocator; // same object as object_allocator
extern IMemoryAllocator *object_allocator;
extern IMemoryAllocator *global_allocator;
extern IMemoryAllocator *container_allocator;
extern IMemoryAllocator *string_allocator;
extern IMemoryAllocator *memstream_allocator;

void init_memory_manager();

// Largest single request the heap serves; larger ones fail like exhausted memory.
constexpr size_t OST_MEM_MAX_REQUEST = 0x7FFFFFFF - 64;

// count * elem_size in bytes; a product beyond the largest request is fatal
// ("Not enough memory to alloc ... bytes"), never a wrapped size.
size_t mem_array_size(size_t count, size_t elem_size);

// Copy of a zero-terminated text (terminator included) from a.alloc(); null gives null.
char *dup_string(IMemoryAllocator *a, const char *s);

// Heap release with statistics, as free() does; the deleting destructors call it.
void mem_free(void *p);

// Usable size of a heap block (0 for null).
size_t mem_usable_size(const void *p);

// Static mark: objects that carry it are destroyed but never freed. The heap never
// produces it; only objects registered here (static storage) carry it.
bool is_static_marked(const void *p);
bool mark_static_object(const void *p); // false when the registry is full
void unmark_static_object(const void *p);

// Statistics record of the heap.
struct MemStats
{
  int64_t mallocCalls;
  int64_t freeCalls;
  int32_t reallocCalls;
  int32_t memNow;
  int32_t memMax;
  int32_t ptrNow;
  int32_t ptrMax;
};

void get_mem_stats(MemStats &out);
// Gives the heap's unused memory back to the system: the free top above what it needs and the
// freed large blocks it keeps for reuse. True when anything went back.
bool trim_heap();
// Writes the statistics report into buf (size bytes, terminated, lines cut at the end).
void dump_mem_stats(int size, char *buf);

// Multithreaded heap use: while the count is above zero every allocator call is made
// under the statistics lock.
void enter_multithreaded_memory_use();
void leave_multithreaded_memory_use();
int get_multithreaded_memory_users();

// Engine objects made one at a time: memory from object_allocator, then construction.
template <class T, class... Args>
inline T *new_obj(Args &&...args)
{
  return new (object_allocator->alloc(sizeof(T))) T(std::forward<Args>(args)...);
}

// Deletes an object made by new_obj: destructor, then mem_free unless statically marked.
template <class T>
inline void del_obj(T *p)
{
  if (!p)
    return;
  void *mem;
  if constexpr (std::is_polymorphic_v<T>)
    mem = dynamic_cast<void *>(p);
  else
    mem = p;
  p->~T();
  if (!is_static_marked(mem))
    mem_free(mem);
}
