#include <3d/ost_texMgr.h>
#include <3d/ost_texFactory.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <osApiWrappers/ost_critSec.h>
#include <stdio.h>
#include <string.h>

TextureFactory *default_texture_factory = nullptr;

namespace
{
struct ManagedTexture
{
  char *name;
  TextureFactory *factory;
  BaseTexture *baseTexture;
  int refCount;
  bool removed;
};

// The record table: its storage never moves while the thread-safe mode is on.
struct TexTable
{
  ManagedTexture *data = nullptr;
  int num = 0, total = 0;

  ~TexTable()
  {
    for (int i = 0; i < num; i++)
      string_allocator->free(data[i].name);
    global_allocator->free(data);
    data = nullptr;
    num = total = 0;
  }
};

TexTable tab;
int mt_count = 0;
// Lock order: after the driver lock and the loading screen's drawLock (paths that reach the driver
// take the driver lock first, DriverFirst below).
CriticalSection mt_cs;

bool valid_id(TextureId id) { return id >= 0 && id < tab.num; }
bool is_free(const ManagedTexture &t) { return !t.name || !*t.name; }

int atomic_add(int &v, int d) { return __atomic_add_fetch(&v, d, __ATOMIC_ACQ_REL); }

// Gives back one of several references; false when the count is 1 or below.
bool drop_above_one(int &count)
{
  int c = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
  while (c > 1)
    if (__atomic_compare_exchange_n(&count, &c, c - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return true;
  return false;
}

class MtLock
{
public:
  MtLock() : held(mt_count > 0)
  {
    if (held)
      enter_critical_section(&mt_cs);
  }
  ~MtLock()
  {
    if (held)
      leave_critical_section(&mt_cs);
  }

private:
  bool held;
};

// Creating or releasing a texture calls the driver, whose lock the main loop holds around a
// frame while it may wait for this manager's lock: such paths take the driver lock first.
class DriverFirst
{
public:
  DriverFirst() { driver_lock(); }
  ~DriverFirst() { driver_unlock(); }
};

void set_capacity(int n)
{
  size_t bytes = sizeof(ManagedTexture) * (size_t)n;
  tab.data = (ManagedTexture *)global_allocator->realloc(tab.data, bytes);
  tab.total = (int)(global_allocator->getSize(tab.data) / sizeof(ManagedTexture));
}

int append_record()
{
  if (tab.num >= tab.total)
  {
    if (mt_count > 0)
      fatal("exceeded texmgr limit for mt mode: %d", tab.total);
    int want = tab.total + 32 > tab.num + 1 ? tab.total + 32 : tab.num + 1;
    if (tab.data && global_allocator->resizeInplace(tab.data, sizeof(ManagedTexture) * (size_t)want))
      tab.total = (int)(global_allocator->getSize(tab.data) / sizeof(ManagedTexture));
    else
      set_capacity((tab.num + 1 + 31) / 32 * 32);
  }
  memset(&tab.data[tab.num], 0, sizeof(ManagedTexture));
  return tab.num++;
}

// Canonical base name: the text before '?', normalised as a path, lower case.
void lower(char *s)
{
  for (; *s; s++)
    *s = (char)lower_case_table[(unsigned char)*s];
}

TextureId find_or_add(const char *name, bool add)
{
  if (!name || !*name)
    return BAD_TEXTUREID;
  TextureNameOptions opt;
  const char *base = decode_texture_name_options(opt, name);
  char bname[DF_MAX_PATH];
  snprintf(bname, sizeof(bname), "%s", base ? base : "");
  normalize_path(bname);
  lower(bname);
  size_t len = strlen(bname);

  int freeSlot = -1;
  for (int i = tab.num - 1; i >= 0; i--)
  {
    const char *n = tab.data[i].name;
    if (!n || !*n)
    {
      freeSlot = i;
      continue;
    }
    if (strncmp(n, bname, len) == 0 && (n[len] == '\0' || n[len] == '?'))
      return i;
  }
  if (!add)
    return BAD_TEXTUREID;
  int id = freeSlot >= 0 ? freeSlot : append_record();
  ManagedTexture &t = tab.data[id];
  const char *full = base ? encode_texture_name_options(opt, bname) : nullptr;
  if (!full)
    full = bname;
  string_allocator->free(t.name);
  size_t fl = strlen(full);
  t.name = (char *)string_allocator->alloc(fl + 1);
  memcpy(t.name, full, fl + 1);
  lower(t.name);
  t.factory = nullptr;
  t.baseTexture = nullptr;
  t.refCount = 0;
  t.removed = false;
  return id;
}

TextureId add_record(const char *name, TextureFactory *factory, BaseTexture *tex)
{
  if (!name || !*name)
    return BAD_TEXTUREID;
  MtLock lock;
  TextureId id = find_or_add(name, true);
  if (id < 0)
    return id;
  ManagedTexture &t = tab.data[id];
  if (!t.factory && !t.baseTexture)
  {
    if (tex)
      t.baseTexture = tex;
    else
      t.factory = factory;
  }
  if (t.removed)
    fatal("adding texture %s that wasnt properly removed", name);
  return id;
}

void free_record(ManagedTexture &t)
{
  string_allocator->free(t.name);
  t.name = nullptr;
  t.baseTexture = nullptr;
  t.factory = nullptr;
  t.removed = false;
}
} // namespace

TextureId add_managed_texture(const char *name) { return add_record(name, default_texture_factory, nullptr); }

TextureId add_managed_texture_from_texfactory(const char *name, TextureFactory *factory)
{
  return add_record(name, factory ? factory : default_texture_factory, nullptr);
}

TextureId add_managed_texture_basetex(const char *name, BaseTexture *tex)
{
  if (!tex)
    return add_record(name, nullptr, nullptr);
  return add_record(name, nullptr, tex);
}

TextureId find_managed_texture_id(const char *name)
{
  MtLock lock;
  return find_or_add(name, false);
}

const char *get_managed_texture_name(TextureId id)
{
  if (!valid_id(id) || is_free(tab.data[id]))
    return nullptr;
  return tab.data[id].name;
}

int get_managed_texture_refcount(TextureId id)
{
  if (!valid_id(id) || is_free(tab.data[id]))
    return -1;
  return __atomic_load_n(&tab.data[id].refCount, __ATOMIC_ACQUIRE);
}

BaseTexture *acquire_managed_texture(TextureId id)
{
  if (!valid_id(id))
    return nullptr;
  ManagedTexture &t = tab.data[id];
  if (t.removed)
    fatal("[TEXMGR] trying to get removed tex %d (%s)", id, t.name ? t.name : "");
  // Without the lock a reference is added only to a count above 0: a release that took the
  // count to 0 may be destroying the texture, and the texture read before the increment may
  // already be another one. Once the reference is held the texture stays.
  bool counted = false;
  if (__atomic_load_n(&t.baseTexture, __ATOMIC_ACQUIRE))
  {
    int c = __atomic_load_n(&t.refCount, __ATOMIC_ACQUIRE);
    while (c > 0 && !counted)
      counted = __atomic_compare_exchange_n(&t.refCount, &c, c + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (counted)
      if (BaseTexture *tex = __atomic_load_n(&t.baseTexture, __ATOMIC_ACQUIRE))
        return tex;
  }
  DriverFirst driver;
  MtLock lock;
  BaseTexture *tex = t.baseTexture;
  if (!tex)
  {
    if (is_free(t))
      return nullptr;
    if (!t.factory)
      fatal("cannot get texture: baseTexture & factory is NULL!\nname=<%s>", t.name);
    // Creation runs under the manager lock in thread-safe mode, so that two threads acquiring
    // one texture create it once and both get it.
    tex = t.factory->createTexture(id);
    __atomic_store_n(&t.baseTexture, tex, __ATOMIC_RELEASE);
  }
  if (!counted)
    atomic_add(t.refCount, 1);
  return tex;
}

void release_managed_texture(TextureId id)
{
  if (!valid_id(id))
    return;
  ManagedTexture &t = tab.data[id];
  if (drop_above_one(t.refCount))
    return;
  DriverFirst driver;
  MtLock lock;
  // acquires without the lock may have raised the count meanwhile, never from 0
  if (drop_above_one(t.refCount))
    return;
  int c = __atomic_load_n(&t.refCount, __ATOMIC_ACQUIRE);
  if (is_free(t))
    fatal("trying to free removed texture %d", id);
  if (c <= 0 && t.factory)
    fatal("trying to release texture '%s' with refcount = %d!", t.name, c);
  if (atomic_add(t.refCount, -1) == 0)
  {
    if (t.factory)
    {
      BaseTexture *tex = t.baseTexture;
      __atomic_store_n(&t.baseTexture, (BaseTexture *)nullptr, __ATOMIC_RELEASE);
      t.factory->releaseTexture(tex, id);
    }
    if (t.removed)
      free_record(t);
  }
}

void remove_managed_texture(TextureId id)
{
  if (!valid_id(id))
    return;
  MtLock lock;
  ManagedTexture &t = tab.data[id];
  if (is_free(t))
    fatal("remove already removed texture %d", id);
  if (t.refCount == 0)
    free_record(t);
  else
    t.removed = true;
}

int get_tex_mgr_mt_count() { return mt_count; }

void enable_tex_mgr_mt(bool enable, int reserve)
{
  bool wasOn = mt_count > 0;
  if (wasOn)
    enter_critical_section(&mt_cs);
  if (enable)
    mt_count++;
  else if (mt_count <= 0)
    fatal("incorrect enable_tex_mgr_mt refcount=%d", mt_count);
  else
    mt_count--;
  bool isOn = mt_count > 0;
  if (!wasOn && isOn)
  {
    create_critical_section(&mt_cs);
    if (reserve > tab.num && reserve > tab.total)
      set_capacity(reserve);
  }
  if (reserve > tab.total)
    fatal("can't reserve %d entries when mt already enabled, current reserve=%d", reserve, tab.total);
  if (wasOn)
    leave_critical_section(&mt_cs);
  if (wasOn && !isOn)
  {
    destroy_critical_section(&mt_cs);
    if (reserve < 0 && tab.data)
    {
      if (tab.num > 0)
        global_allocator->shrink(tab.data, sizeof(ManagedTexture) * (size_t)tab.num);
      tab.total = (int)(global_allocator->getSize(tab.data) / sizeof(ManagedTexture));
    }
  }
}

void dump_managed_textures()
{
  int used = 0, freeN = 0, fail = 0;
  for (int i = 0; i < tab.num; i++)
  {
    const ManagedTexture &t = tab.data[i];
    if (!is_free(t))
      used++;
    else if (!t.factory && !t.baseTexture && !t.refCount)
      freeN++;
    else
      fail++;
  }
  // the listing goes to the debug log, which this program does not keep
  (void)used, (void)freeN, (void)fail;
}

int get_managed_texture_count() { return tab.num; }
int get_managed_texture_capacity() { return tab.total; }
