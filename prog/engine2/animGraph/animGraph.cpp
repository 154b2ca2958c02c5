// Animation graph: node handles, parameter ids (inline ones included) and named nodes.
#include <anim/ost_animGraph.h>
#include <anim/ost_animStateHolder.h>
#include <debug/ost_fatal.h>
#include <atomic>
#include <mutex>
#include <stdio.h>

namespace AnimV20
{
// Index in the low 20 bits (plus 1, so 0 is never a handle), generation above. A level's loading
// worker makes nodes while the main thread animates the menu's characters: entries live in chunks
// that never move, so a lookup takes no lock; making and freeing handles take the table's lock.
namespace
{
// Gives graphs and blend nodes 32-bit handles that can be stored and checked later without keeping
// the object alive, and holds a graph's parameter ids with their types, its save-zeroed ranges and
// its named node registry. The IAnimBlendNode and AnimationGraph constructors allocate a handle
// and their destructors free it, so anim_handle_get gives null once the object is gone or its slot
// is reused with a new generation. A graph holds one reference per registered name and one on its
// root, and releases them when destroyed.
constexpr uint32_t HANDLE_INDEX_BITS = 20;
constexpr uint32_t HANDLE_INDEX_MASK = (1u << HANDLE_INDEX_BITS) - 1;
constexpr uint32_t HANDLE_CHUNK_BITS = 10;
constexpr uint32_t HANDLE_CHUNK_SIZE = 1u << HANDLE_CHUNK_BITS;
// Example: 1024 chunks of 1024 entries cover every 20-bit index; index 2049 lives in chunk 2, slot
// 1.
constexpr uint32_t HANDLE_CHUNKS = (HANDLE_INDEX_MASK >> HANDLE_CHUNK_BITS) + 1;
struct HandleEntry
{
  // Both fields are atomic so that anim_handle_get can read them without the lock while another
  // thread allocates.
  std::atomic<void *> ptr{nullptr};
  std::atomic<uint32_t> gen{0};
};
// Made on first use: the heap comes up after static construction.
struct HandleTable
{
  std::atomic<HandleEntry *> chunks[HANDLE_CHUNKS] = {};
  std::atomic<uint32_t> count{0};
  // Lock order: last; only the heap's lock is taken inside it.
  std::mutex lock;
  // Indices of freed entries, reused last-in first-out before the table grows.
  Tab<int> freeIds;

  ~HandleTable()
  {
    for (auto &c : chunks)
      delete[] c.load();
  }
  HandleEntry *entry(uint32_t idx) const
  {
    return &chunks[idx >> HANDLE_CHUNK_BITS].load(std::memory_order_acquire)[idx & (HANDLE_CHUNK_SIZE - 1)];
  }
};
HandleTable &handles()
{
  static HandleTable t;
  return t;
}
} // namespace

uint32_t anim_handle_alloc(void *p)
{
  HandleTable &t = handles();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t idx;
  if (t.freeIds.num)
  {
    idx = uint32_t(t.freeIds.back());
    t.freeIds.pop_back();
  }
  else
  {
    idx = t.count.load(std::memory_order_relaxed);
    // The last index is refused, so idx+1 always fits in the 20-bit field.
    if (idx >= HANDLE_INDEX_MASK)
      OST_FATAL("too many animation handles");
    // A new chunk is made when the next fresh index starts one (0, 1024, 2048), and it is
    // published with release before count is raised.
    if (!(idx & (HANDLE_CHUNK_SIZE - 1)))
      t.chunks[idx >> HANDLE_CHUNK_BITS].store(new HandleEntry[HANDLE_CHUNK_SIZE], std::memory_order_release);
  }
  HandleEntry &e = *t.entry(idx);
  // The generation wraps within its 12 bits, so 4095 becomes 0; bumping it on each allocation
  // makes handles from the entry's earlier uses fail the check in anim_handle_get.
  const uint32_t gen = (e.gen.load(std::memory_order_relaxed) + 1) & ((1u << (32 - HANDLE_INDEX_BITS)) - 1);
  e.ptr.store(p, std::memory_order_relaxed);
  // gen is stored after ptr, with release, so a reader that sees the new generation also sees the
  // new pointer.
  e.gen.store(gen, std::memory_order_release);
  // count grows only for a fresh index and only after its entry is filled, so lock-free readers
  // never reach an unset entry.
  if (idx == t.count.load(std::memory_order_relaxed))
    t.count.store(idx + 1, std::memory_order_release);
  // Example: index 5 at generation 3 gives (3 << 20) | 6 = 3145734.
  return (gen << HANDLE_INDEX_BITS) | (idx + 1);
}

void anim_handle_free(uint32_t h)
{
  HandleTable &t = handles();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t idx = (h & HANDLE_INDEX_MASK) - 1;
  // Zero, out-of-range and other-generation handles are ignored; the generation is kept, so the
  // next allocation of this index advances it.
  if (!h || idx >= t.count.load(std::memory_order_relaxed))
    return;
  HandleEntry &e = *t.entry(idx);
  if (e.gen.load(std::memory_order_relaxed) != (h >> HANDLE_INDEX_BITS))
    return;
  e.ptr.store(nullptr, std::memory_order_relaxed);
  t.freeIds.push_back(int(idx));
}

void *anim_handle_get(uint32_t h)
{
  const HandleTable &t = handles();
  // For h 0 the subtraction wraps to the largest value, which also fails the count check.
  uint32_t idx = (h & HANDLE_INDEX_MASK) - 1;
  if (!h || idx >= t.count.load(std::memory_order_acquire))
    return nullptr;
  const HandleEntry &e = *t.entry(idx);
  return e.gen.load(std::memory_order_acquire) == (h >> HANDLE_INDEX_BITS) ? e.ptr.load(std::memory_order_relaxed)
                                                                          : nullptr;
}

IAnimBlendNode::IAnimBlendNode() : handle(anim_handle_alloc(this)) {}
IAnimBlendNode::~IAnimBlendNode() OST_ZOBJECT_DTOR_THROWS { anim_handle_free(handle); }

AnimationGraph::AnimationGraph() : handle(anim_handle_alloc(this)) {}

AnimationGraph::~AnimationGraph() OST_ZOBJECT_DTOR_THROWS
{
  rangeNames.clear();
  for (IAnimBlendNode *n : nodes)
    if (n)
      n->delRef();
  nodes.clearAndShrink();
  nodeNames.clear();
  paramTypes.clearAndShrink();
  paramNames.clear();
  setRoot(nullptr);
  anim_handle_free(handle);
}

void AnimationGraph::setRoot(IAnimBlendNode *node)
{
  if (node)
    node->addRef();
  IAnimBlendNode *old = root;
  root = node;
  if (old)
    old->delRef();
}

int AnimationGraph::addParamId(const char *name, int type)
{
  int id = paramNames.getNameId(name);
  if (id >= 0)
  {
    // A name is bound to one type: adding it again with the same type returns the existing id, and
    // a different type is fatal.
    if (paramTypes[id] != type)
      OST_FATAL("adding param <%s> type=%d while such param with type %d already exists!", name, type, paramTypes[id]);
    return id;
  }
  id = paramNames.addNameId(name);
  paramTypes.push_back(type, 16);
  return id;
}

int AnimationGraph::addInlineParamId(const char *name, int size, int type)
{
  int id = paramNames.getNameId(name);
  if (id >= 0)
  {
    int room = 4;
    // Existing capacity is 4 bytes in the parameter itself plus 8 for each continuation parameter
    // after it.
    for (int i = id + 1; i < paramTypes.num && paramTypes[i] == APT_INLINE_CONT; i++)
      room += 8;
    if (paramTypes[id] != type || room < size)
      OST_FATAL("adding param <%s> type=%d while such param with type %d already exists (max_size=%d need_size=%d)!", name,
        type, paramTypes[id], room, size);
    return id;
  }
  id = addParamId(name, type);
  // Example: size 20 gives (20+3)/8 = 2 continuations, for 4+16 = 20 bytes; size 12 gives 1, for
  // 12 bytes; sizes up to 4 need none.
  int n = size > 4 ? (size + 3) / 8 : 0;
  char buf[512];
  for (int i = 0; i < n; i++)
  {
    snprintf(buf, sizeof(buf), "%s?+%d", name, i);
    if (paramNames.getNameId(buf) >= 0)
      OST_FATAL("cannot create sequence for inlineptr: i=%d; size_bytes=%d, name=%s", i, size, name);
    addParamId(buf, APT_INLINE_CONT);
  }
  return id;
}

void AnimationGraph::setParamSaveZeroed(int id, int ofs, int len)
{
  // One record per id: a later call replaces the stored range.
  for (SaveZeroed &z : saveZeroed)
    if (z.id == id)
    {
      z.ofs = ofs;
      z.len = len;
      return;
    }
  saveZeroed.push_back(SaveZeroed{id, ofs, len});
}

bool AnimationGraph::getParamSaveZeroed(int id, int &ofs, int &len) const
{
  for (const SaveZeroed &z : saveZeroed)
    if (z.id == id)
    {
      ofs = z.ofs;
      len = z.len;
      return true;
    }
  return false;
}

int AnimationGraph::registerBlendNode(const char *name, IAnimBlendNode *node)
{
  int id = nodeNames.addNameId(name);
  // Pads the table with nulls so the name id can index nodes directly.
  while (nodes.num <= id)
    nodes.push_back(nullptr);
  // The new node is referenced before the old one is released, so registering the same node again
  // under its name never lets it drop to zero.
  if (node)
    node->addRef();
  IAnimBlendNode *old = nodes[id];
  nodes[id] = node;
  if (old)
    old->delRef();
  return id;
}

IAnimBlendNode *AnimationGraph::getBlendNodePtr(const char *name) const
{
  int id = nodeNames.getNameId(name);
  return (id >= 0 && id < nodes.num) ? nodes[id] : nullptr;
}

const char *AnimationGraph::getBlendNodeName(IAnimBlendNode *node) const
{
  if (!node)
    return nullptr;
  // Scans from the end, so a node registered under several names reports the one with the highest
  // id.
  for (int i = nodes.num - 1; i >= 0; i--)
    if (nodes[i] == node)
      return nodeNames.getName(i);
  return nullptr;
}

void AnimationGraph::resetNodes(AnimStateHolder &st)
{
  // A node registered under several names is reset once for each name.
  for (IAnimBlendNode *n : nodes)
    if (n)
      n->resetState(st);
}
} // namespace AnimV20
