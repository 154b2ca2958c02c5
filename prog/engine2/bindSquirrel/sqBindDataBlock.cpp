/*
 * Binds DataBlock to Squirrel as the script class "DataBlock", through typed wrappers and the
 * field syntax of _get and _set. A block made by a script's constructor is owned by its instance
 * and freed by datablock_release. A block pushed from native code is wrapped in one instance per
 * block, and BlockRefs keeps an added reference to that instance. register_sq_datablock must run
 * before such blocks are pushed: it installs block_destroyed as the block destroy hook and
 * drain_stale as the instance guard, and it registers sq_datablock_release_refs to drop every kept
 * reference before the VM closes.
 */
#include <bindSquirrel/ost_sqBind.h>
#include <ioSys/ost_dataBlock.h>
#include <atomic>
#include <stdio.h>
#include <mutex>
#include <string.h>
#include <unordered_map>
#include <vector>

// The script class "DataBlock".

// Instances that refer to a block they do not own: one per block, held by the binding while
// the block lives. When the block is destroyed (on any thread) its instance is queued; the
// queue is drained at the next read of an instance's native pointer, which clears the
// instance's pointer so that scripts that kept it get an error instead of a freed block.
namespace
{
// Shared by every thread that destroys blocks and by the thread that runs the VM; only lock and
// count are touched off the VM thread.
struct BlockRefs
{
  std::mutex lock;
  // Maps each native block to its wrapper, which holds one sq_addref reference so the handle stays
  // valid after scripts drop the instance.
  std::unordered_map<const DataBlock *, HSQOBJECT> live;
  // Handles of blocks already destroyed; each still holds its added reference until drain_stale
  // releases it on the VM thread.
  std::vector<HSQOBJECT> stale;
  std::atomic<int> count{0}; // live + stale, read without the lock
};
// Never destroyed: blocks of static storage may die after every other static object.
BlockRefs &block_refs()
{
  // Built on first call, with a thread-safe static initialisation, and intentionally leaked.
  static BlockRefs *refs = new BlockRefs;
  return *refs;
}
} // namespace

// May run on any thread, so it makes no VM calls; it only moves the handle from live to stale
// under the lock.
static void block_destroyed(const DataBlock *blk)
{
  BlockRefs &r = block_refs();
  // With count at zero there is no live or stale entry, so programs that never push a native block
  // pay no lock for each destroyed block.
  if (!r.count.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.live.find(blk);
  if (it == r.live.end())
    return;
  // The reference is moved, not released, and count is left unchanged; it drops only when
  // drain_stale releases the handle.
  r.stale.push_back(it->second);
  r.live.erase(it);
}

// Must run on the VM's thread, since it calls the VM for every stale handle.
static void drain_stale(HSQUIRRELVM v)
{
  BlockRefs &r = block_refs();
  if (!r.count.load(std::memory_order_acquire))
    return;
  std::vector<HSQOBJECT> stale;
  {
    std::lock_guard<std::mutex> g(r.lock);
    // The queue is swapped out so the VM calls below run without the mutex, and destroying threads
    // are not held up by them.
    stale.swap(r.stale);
  }
  for (HSQOBJECT &o : stale)
  {
    sq_pushobject(v, o);
    // With a null user pointer, a script that still holds this instance gets an error on use
    // instead of reaching the freed block.
    sq_setinstanceup(v, -1, nullptr);
    sq_pop(v, 1);
    // Drops the reference added in Push; count falls by one per released handle, matching the
    // increment made there.
    sq_release(v, &o);
    r.count.fetch_sub(1, std::memory_order_release);
  }
}

void sq_datablock_forget(const DataBlock *blk) { block_destroyed(blk); }

// Releases live and stale handles alike and empties live, so a block destroyed after this finds no
// entry and queues nothing.
void sq_datablock_release_refs()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  BlockRefs &r = block_refs();
  std::vector<HSQOBJECT> all;
  {
    std::lock_guard<std::mutex> g(r.lock);
    all.swap(r.stale);
    for (auto &kv : r.live)
      all.push_back(kv.second);
    r.live.clear();
  }
  for (HSQOBJECT &o : all)
  {
    // With no VM the handles cannot be released and are dropped; count is still decremented so the
    // fast paths stay consistent.
    if (v)
      sq_release(v, &o);
    r.count.fetch_sub(1, std::memory_order_release);
  }
}

// Wraps a native block the script does not own; a null block becomes script null.
void Push(HSQUIRRELVM v, DataBlock *blk)
{
  if (!blk)
  {
    sq_pushnull(v);
    return;
  }
  // Handles of blocks destroyed since the last drain are cleared first, so the stale queue does
  // not grow between reads.
  drain_stale(v);
  BlockRefs &r = block_refs();
  {
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.live.find(blk);
    if (it != r.live.end())
    {
      // Reusing the instance keeps one wrapper per block; the lock is released when this scope
      // ends.
      sq_pushobject(v, it->second);
      return;
    }
  }
  // Created without the lock held, since it calls into the VM.
  sq_push_native_ref(v, SqClassTag<DataBlock>::tag(), blk, "DataBlock", "bindSquirrel/ost_sqBind.h", 164);
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  // This added reference keeps the instance alive while the block is in live, even after every
  // script drops it.
  sq_addref(v, &o);
  std::lock_guard<std::mutex> g(r.lock);
  r.live[blk] = o;
  // Counted only after the entry is in live, so the fast path of block_destroyed can see it.
  r.count.fetch_add(1, std::memory_order_release);
}

// Runs for instances made by datablock_ctor; the block was placement-constructed, so it is
// destroyed explicitly and its memory returned to default_allocator. A null pointer does nothing.
static SQInteger datablock_release(SQUserPointer p, SQInteger)
{
  if (DataBlock *blk = (DataBlock *)p)
  {
    blk->~DataBlock();
    default_allocator->free(blk);
  }
  return 1;
}

static SQInteger datablock_ctor(HSQUIRRELVM v)
{
  // Memory comes from default_allocator and the block is placement-constructed; the instance owns
  // it, and datablock_release frees it.
  return sq_post_construct(v, SqClassTag<DataBlock>::tag(), datablock_release, new (default_allocator->alloc(sizeof(DataBlock))) DataBlock);
}

// Integer vectors: a component rounds to the nearest integer, ties to even (exact below 2^22).
static int round_ipoint(float f)
{
  // Adding 1.5 * 2^23 moves the value into the binade where one unit in the last place is 1, so
  // the float addition itself rounds to the nearest integer. The low mantissa bits then hold that
  // integer as an offset from 0x4B400000, the bits of 12582912.f. Example: f = 2.5 gives
  // 12582914.5, which rounds to even 12582914, and the result is 2; f = -1.5 gives 12582910.5,
  // which rounds to 12582910, and the result is -2.
  float t = f + 12582912.f; // 1.5 * 2^23
  uint32_t bits;
  memcpy(&bits, &t, sizeof(bits));
  return (int32_t)(bits - 0x4B400000u);
}
static IPoint3 to_ipoint3(const Point3 &p) { return IPoint3(round_ipoint(p.x), round_ipoint(p.y), round_ipoint(p.z)); }
static Point3 to_point3(const IPoint3 &p) { return Point3(float(p.x), float(p.y), float(p.z)); }

// The value of parameter i, or null for a type scripts do not see.
static void push_param_value(HSQUIRRELVM v, const DataBlock &blk, int i)
{
  switch (blk.getParamType(i))
  {
    case DataBlock::TYPE_STRING: sq_pushstring(v, blk.getStr(i), -1); break;
    case DataBlock::TYPE_INT: sq_pushinteger(v, blk.getInt(i)); break;
    case DataBlock::TYPE_REAL: sq_pushfloat(v, blk.getReal(i)); break;
    case DataBlock::TYPE_POINT3: Push(v, blk.getPoint3(i)); break;
    // Integer vectors reach scripts as Point3 with float components; setIPoint3 and addIPoint3
    // round them back through to_ipoint3.
    case DataBlock::TYPE_IPOINT3: Push(v, to_point3(blk.getIPoint3(i))); break;
    case DataBlock::TYPE_BOOL: sq_pushbool(v, blk.getBool(i)); break;
    case DataBlock::TYPE_MATRIX: Push(v, blk.getTm(i)); break;
    default: sq_pushnull(v); break;
  }
}

static void blk_clear_data(DataBlock *b) { b->clearData(); }
static void blk_reset(DataBlock *b) { b->reset(); }
static bool blk_load(DataBlock *b, const char *name) { return b->load(name); }
// The text is never read beyond its end.
static bool blk_load_from_text(DataBlock *b, const char *text, int len)
{
  // Checked against strlen, so a len past the terminator, or a negative one, raises an argument
  // error and returns false without loading.
  if (len < 0 || (size_t)len > strlen(text))
    return sq_arg_error(), false;
  return b->loadFromText(text, len);
}
static const char *blk_get_block_name(DataBlock *b) { return b->getBlockName(); }
static int blk_block_count(DataBlock *b) { return b->blockCount(); }
static DataBlock *blk_get_block(DataBlock *b, int i) { return b->getBlock(i); }
static DataBlock *blk_get_block_by_name(DataBlock *b, const char *name) { return b->getBlockByName(name); }
static DataBlock *blk_get_block_by_name_ex(DataBlock *b, const char *name) { return b->getBlockByNameEx(name); }
// A block that cannot be added (the tree is as deep as blocks may nest) is a script error,
// never a null native object.
static const char BLOCK_NOT_ADDED[] = "the block cannot be added (blocks nest too deep)";
static DataBlock *added_block(DataBlock *b)
{
  if (!b)
    sq_arg_error(BLOCK_NOT_ADDED);
  return b;
}
static DataBlock *blk_add_block(DataBlock *b, const char *name) { return added_block(b->addBlock(name)); }
static DataBlock *blk_add_new_block(DataBlock *b, const char *name) { return added_block(b->addNewBlock(name)); }
static bool blk_remove_block(DataBlock *b, const char *name) { return b->removeBlock(name); }
static bool blk_remove_block_by_id(DataBlock *b, int i) { return b->removeBlockById(i); }
static int blk_param_count(DataBlock *b) { return b->paramCount(); }
static const char *blk_get_param_name(DataBlock *b, int i) { return b->getParamName(i); }
// The value is already pushed here, and SqPushed{1} tells the binding to return it as is instead
// of converting a return value.
static SqPushed blk_get_param_value(DataBlock *b, int i)
{
  push_param_value(SquirrelVM::getVMPtr(), *b, i);
  return SqPushed{1};
}
static int blk_find_param(DataBlock *b, const char *name) { return b->findParam(name); }
static bool blk_param_exists(DataBlock *b, const char *name) { return b->paramExists(name); }
static const char *blk_get_str(DataBlock *b, const char *name, const char *def) { return b->getStr(name, def); }
static bool blk_get_bool(DataBlock *b, const char *name, bool def) { return b->getBool(name, def); }
static int blk_get_int(DataBlock *b, const char *name, int def) { return b->getInt(name, def); }
static float blk_get_real(DataBlock *b, const char *name, float def) { return b->getReal(name, def); }
static Point3 blk_get_point3(DataBlock *b, const char *name, const Point3 &def) { return b->getPoint3(name, def); }
static TMatrix blk_get_tm(DataBlock *b, const char *name, const TMatrix &def) { return b->getTm(name, def); }
static Point3 blk_get_ipoint3(DataBlock *b, const char *name, const Point3 &def)
{
  return to_point3(b->getIPoint3(name, to_ipoint3(def)));
}
static int blk_set_str(DataBlock *b, const char *name, const char *s) { return b->setStr(name, s); }
static int blk_add_str(DataBlock *b, const char *name, const char *s) { return b->addStr(name, s); }
static int blk_set_bool(DataBlock *b, const char *name, bool x) { return b->setBool(name, x); }
static int blk_add_bool(DataBlock *b, const char *name, bool x) { return b->addBool(name, x); }
static int blk_set_int(DataBlock *b, const char *name, int x) { return b->setInt(name, x); }
static int blk_add_int(DataBlock *b, const char *name, int x) { return b->addInt(name, x); }
static int blk_set_real(DataBlock *b, const char *name, float x) { return b->setReal(name, x); }
static int blk_add_real(DataBlock *b, const char *name, float x) { return b->addReal(name, x); }
static int blk_set_point3(DataBlock *b, const char *name, const Point3 &p) { return b->setPoint3(name, p); }
static int blk_add_point3(DataBlock *b, const char *name, const Point3 &p) { return b->addPoint3(name, p); }
static int blk_set_tm(DataBlock *b, const char *name, const TMatrix &tm) { return b->setTm(name, tm); }
static int blk_add_tm(DataBlock *b, const char *name, const TMatrix &tm) { return b->addTm(name, tm); }
static int blk_set_ipoint3(DataBlock *b, const char *name, const Point3 &p) { return b->setIPoint3(name, to_ipoint3(p)); }
static int blk_add_ipoint3(DataBlock *b, const char *name, const Point3 &p) { return b->addIPoint3(name, to_ipoint3(p)); }
static bool blk_remove_param(DataBlock *b, const char *name) { return b->removeParam(name); }
static void blk_set_params_from(DataBlock *b, SqOrNull<DataBlock> src)
{
  // A null source leaves the parameters unchanged, while setFrom below passes null through to
  // DataBlock::setFrom.
  if (src.p)
    b->setParamsFrom(src.p);
}
static void blk_set_from(DataBlock *b, SqOrNull<DataBlock> src) { b->setFrom(src.p); }
static bool blk_save_to_text_file(DataBlock *b, const char *name) { return b->saveToTextFile(name); }
static bool blk_save_to_binary_file(DataBlock *b, const char *name) { return b->saveToBinaryFile(name); }

namespace bindsquirrel
{
// blk.key: the first parameter of that name, else the first sub-block of that name, else null.
SQInteger blk_get(HSQUIRRELVM v)
{
  DataBlock *blk = GetInstance<DataBlock>(v, 1);
  const char *key = match_script_string(v, 2) ? get_script_string(v, 2) : nullptr;
  // A key that is not a string, such as an integer index, reads as null instead of raising an
  // error.
  if (!key)
    return sq_pushnull(v), 1;
  int i = blk->findParam(key);
  if (i >= 0)
    push_param_value(v, *blk, i);
  else
    Push(v, blk->getBlockByName(key));
  return 1;
}

// blk.key = value: a block value is deep-copied into the sub-block of that name.
SQInteger blk_set(HSQUIRRELVM v)
{
  DataBlock *blk = GetInstance<DataBlock>(v, 1);
  const char *key = match_script_string(v, 2) ? get_script_string(v, 2) : nullptr;
  // A write with a key that is not a string is ignored.
  if (!key)
    return 0;
  SQObjectType t = sq_arg_type(v, 3);
  // A block value is tested before the scalar types, so block instances always take the deep-copy
  // path.
  if (DataBlock *src = sq_get_instance_or_null<DataBlock>(v, 3))
  {
    DataBlock *sub = blk->addBlock(key);
    if (!sub)
      return sq_throwerror(v, BLOCK_NOT_ADDED);
    sub->setFrom(src);
  }
  else if (t == OT_BOOL)
    blk->setBool(key, get_script_bool(v, 3));
  else if (t == OT_INTEGER)
    blk->setInt(key, get_script_int(v, 3));
  else if (t == OT_FLOAT)
    blk->setReal(key, get_script_float(v, 3));
  else if (t == OT_STRING)
    blk->setStr(key, get_script_string(v, 3));
  else if (Point3 *p = sq_get_instance_or_null<Point3>(v, 3))
    blk->setPoint3(key, *p);
  else if (TMatrix *tm = sq_get_instance_or_null<TMatrix>(v, 3))
    blk->setTm(key, *tm);
#if OSTREL_LAUNCHER
  else
  {
    // The key is cut to 256 characters so that the fixed text and the type code always fit the
    // 320-byte buffer.
    char msg[320];
    if (t == OT_INSTANCE)
      snprintf(msg, sizeof(msg), "Invalid instance type passed as value of '%.256s'", key);
    else
      snprintf(msg, sizeof(msg), "Invalid type %X passed as value of '%.256s'", (unsigned)t, key);
    return sq_throwerror(v, msg);
  }
#endif
  // In builds without OSTREL_LAUNCHER, a value of any other type, such as null, an array or
  // another class instance, is ignored without error.
  return 0;
}
} // namespace bindsquirrel

void register_sq_datablock()
{
  // Set before any instance can exist, so every block destroyed after a Push reaches
  // block_destroyed, and every read of an instance's pointer drains the queue first.
  blk_destroy_hook = block_destroyed;
  sq_instance_guard = drain_stale;
  // Runs while the VM is still open, so the added references can still be released.
  sq_add_before_close_hook(sq_datablock_release_refs);

  ScriptClassDefBase def("DataBlock", nullptr, SqClassTag<DataBlock>::tag(), SQ_NATIVE(datablock_ctor));
  const SquirrelRef &c = def.cls;
  register_table_function(c, SQ_NATIVE(datablock_ctor), "constructor", "*");
  bind_table_method(c, "clearData", blk_clear_data);
  bind_table_method(c, "reset", blk_reset);
  bind_table_method(c, "load", blk_load);
  bind_table_method(c, "loadFromText", blk_load_from_text);
  bind_table_method(c, "getBlockName", blk_get_block_name);
  bind_table_method(c, "blockCount", blk_block_count);
  bind_table_method(c, "getBlock", blk_get_block);
  bind_table_method(c, "getBlockByName", blk_get_block_by_name);
  bind_table_method(c, "getBlockByNameEx", blk_get_block_by_name_ex);
  bind_table_method(c, "addBlock", blk_add_block);
  bind_table_method(c, "addNewBlock", blk_add_new_block);
  bind_table_method(c, "removeBlock", blk_remove_block);
  bind_table_method(c, "removeBlockById", blk_remove_block_by_id);
  bind_table_method(c, "paramCount", blk_param_count);
  bind_table_method(c, "getParamName", blk_get_param_name);
  bind_table_method(c, "getParamValue", blk_get_param_value);
  bind_table_method(c, "findParam", blk_find_param);
  bind_table_method(c, "paramExists", blk_param_exists);
  bind_table_method(c, "getStr", blk_get_str);
  bind_table_method(c, "getBool", blk_get_bool);
  bind_table_method(c, "getInt", blk_get_int);
  bind_table_method(c, "getReal", blk_get_real);
  bind_table_method(c, "getPoint3", blk_get_point3);
  bind_table_method(c, "getTm", blk_get_tm);
  bind_table_method(c, "getIPoint3", blk_get_ipoint3);
  bind_table_method(c, "setStr", blk_set_str);
  bind_table_method(c, "addStr", blk_add_str);
  bind_table_method(c, "setBool", blk_set_bool);
  bind_table_method(c, "addBool", blk_add_bool);
  bind_table_method(c, "setInt", blk_set_int);
  bind_table_method(c, "addInt", blk_add_int);
  bind_table_method(c, "setReal", blk_set_real);
  bind_table_method(c, "addReal", blk_add_real);
  bind_table_method(c, "setPoint3", blk_set_point3);
  bind_table_method(c, "addPoint3", blk_add_point3);
  bind_table_method(c, "setTm", blk_set_tm);
  bind_table_method(c, "addTm", blk_add_tm);
  bind_table_method(c, "setIPoint3", blk_set_ipoint3);
  bind_table_method(c, "addIPoint3", blk_add_ipoint3);
  bind_table_method(c, "removeParam", blk_remove_param);
  bind_table_method(c, "setParamsFrom", blk_set_params_from);
  bind_table_method(c, "setFrom", blk_set_from);
  bind_table_method(c, "saveToTextFile", blk_save_to_text_file);
  bind_table_method(c, "saveToBinaryFile", blk_save_to_binary_file);
  // Squirrel calls _get and _set only for keys that are not class members, so a parameter named
  // like a bound method, such as "load", is reached only through getStr and the like.
  register_table_function(c, SQ_NATIVE(bindsquirrel::blk_set), "_set", "*");
  register_table_function(c, SQ_NATIVE(bindsquirrel::blk_get), "_get", "*");
}
