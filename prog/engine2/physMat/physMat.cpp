// Physical materials: the material table, the body-feedback classes and the pair interaction table
// with its collision effects, read from the physmat settings file.
#include <phys/ost_physMat.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <ioSys/ost_dataBlock.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// This is the one table every function here fills or reads; release_phys_mats empties it.
PhysMatTable phys_mats;

namespace
{
// Indexed by CollisionFX type. load_fx matches child block names against these case-insensitively.
const char *const fx_type_names[CollisionFX::TYPE_COUNT] = {"Tires", "Dust", "Sparks", "Splash", "Trash"};

char *dup_str(const char *s) { return dup_string(string_allocator, s); }

void free_mat(PhysMat &m)
{
  string_allocator->free(m.name);
  string_allocator->free(m.soundMaterial);
  m.name = m.soundMaterial = nullptr;
}

// A linear, case-insensitive search; the index found is the class id that read_mat stores in
// bfClass.
int find_class(const char *name)
{
  for (int i = 0; i < phys_mats.bfClasses.size(); i++)
    if (strcasecmp(phys_mats.bfClasses[i], name) == 0)
      return i;
  return -1;
}

int add_class(const char *name)
{
  int i = find_class(name);
  return i >= 0 ? i : phys_mats.bfClasses.push_back(dup_str(name));
}

// Reads the keys of one material block over the defaults in m.
void read_mat(const DataBlock &b, PhysMat &m)
{
  // Only an explicit key changes the class, so a material without one keeps the template's class,
  // and a new name extends the class list.
  if (b.paramExists("bf_class"))
    m.bfClass = add_class(b.getStr("bf_class", ""));
  // Each key falls back to m's current value, so a missing key keeps what the template or the
  // defaults block set.
  m.iak = b.getReal("iak", m.iak);
  m.iwk = b.getReal("iwk", m.iwk);
  m.rbk = b.getReal("rbk", m.rbk);
  m.shakeFactor = b.getReal("shake_factor", m.shakeFactor);
  m.makeDamage = b.getBool("mk_dmg", m.makeDamage);
  m.dontTrace = b.getBool("dont_trace", m.dontTrace);
  m.clippable = b.getBool("clippable", m.clippable);
  m.autoReset = b.getReal("autoReset", m.autoReset);
  m.disableControl = b.getBool("disable_control", m.disableControl);
  m.invisibleClipping = b.getBool("invisible_clipping", m.invisibleClipping);
  m.physObjOnly = b.getBool("phobj_only", m.physObjOnly);
  m.color = b.getZ3dcolor("color", m.color);
  m.damageK = b.getReal("damage_k", m.damageK);
  m.flyThroughClip = b.getBool("fly_through_clip", m.flyThroughClip);
  m.stickK = b.getReal("stick_k", m.stickK);
  m.lifeTime = b.getReal("life_time", m.lifeTime);
  m.cameraCollision = b.getBool("camera_collision", m.cameraCollision);
  m.physicsCollision = b.getBool("physics_collision", m.physicsCollision);
  m.bulletsCollision = b.getBool("bullets_collision", m.bulletsCollision);
  m.charactersCollision = b.getBool("characters_collision", m.charactersCollision);
  m.charactersCollision2 = b.getBool("characters_collision2", m.charactersCollision2);
  m.charactersCollision3 = b.getBool("characters_collision3", m.charactersCollision3);
  m.directOcclusion = b.getReal("direct_occlusion", m.directOcclusion);
  m.reverbOcclusion = b.getReal("reverb_occlusion", m.reverbOcclusion);
  // When the key is absent, snd is m.soundMaterial itself, so it is copied before the old text is
  // freed. An empty value leaves the material with no sound material (null).
  const char *snd = b.getStr("sndMat", m.soundMaterial ? m.soundMaterial : "");
  char *s = (snd && *snd) ? dup_str(snd) : nullptr;
  string_allocator->free(m.soundMaterial);
  m.soundMaterial = s;
}

CollisionFX *find_fx(const char *name)
{
  // The match is case-sensitive, and the first effect with the name wins.
  for (CollisionFX *fx : phys_mats.fxList)
    if (strcmp(fx->name, name) == 0)
      return fx;
  return nullptr;
}

// Reading interaction parameters over the record's current values.
void read_interact(const DataBlock &b, InteractProps &p)
{
  p.bk = b.getReal("bk", p.bk);
  p.fk = b.getReal("fk", p.fk);
  p.en = b.getBool("en", p.en);
  // The effect list is replaced, not merged. Every matfx parameter of this block, in order, forms
  // the new list, and a block with none leaves the list empty.
  p.fx.clear();
  int matfx = b.getNameId("matfx");
  for (int i = 0; i < b.paramCount(); i++)
    if (matfx >= 0 && b.getParamNameId(i) == matfx)
    {
      const char *n = b.getStr(i);
      CollisionFX *fx = find_fx(n ? n : "");
      if (!fx)
        OST_FATAL("cannot find matfx='%s'", n ? n : "");
      p.fx.push_back(fx);
    }
}

void load_fx(const DataBlock &list, const char *fn)
{
  for (int i = 0; i < list.blockCount(); i++)
  {
    const DataBlock *b = list.getBlock(i);
    const char *type = b->getBlockName();
    // The child block name picks the type. The name parameter is removed, and the remaining
    // parameters become the effect's SimplePBlock keyed by their four-character codes.
    int t = -1;
    for (int k = 0; k < CollisionFX::TYPE_COUNT; k++)
      if (strcasecmp(fx_type_names[k], type) == 0)
        t = k;
    if (t < 0)
      OST_FATAL("Invalid fx type '%s' (%s)", type, fn);
    const char *name = b->getStr("name", "");
    if (!name || !*name)
      OST_FATAL("Empty fx names is not allowed! (type '%s') (%s)", type, fn);
    CollisionFX *fx = new CollisionFX;
    fx->name = dup_str(name);
    fx->type = t;
    phys_mats.fxList.push_back(fx);
    DataBlock rest;
    rest.setParamsFrom(b);
    rest.removeParam("name");
    fx->params.fromDataBlock(rest);
  }
}

// Class defaults: the product of both classes' coefficients and the effects the two lists share.
void load_class_defaults(const DataBlock *list, Tab<bool> &inited)
{
  // Makes one record per class, starting enabled. Each class listed in BfClassDefaultList
  // overwrites its record and has its id set to 0, which later marks its pairs as set.
  int n = phys_mats.classCount();
  Tab<InteractProps *> defs;
  for (int i = 0; i < n; i++)
  {
    InteractProps *d = new InteractProps;
    d->en = true;
    defs.push_back(d);
  }
  for (int i = 0; list && i < list->blockCount(); i++)
  {
    const DataBlock *b = list->getBlock(i);
    int c = find_class(b->getBlockName());
    if (c < 0)
      OST_FATAL("bf_class '%s' not found while loading defaults for BfClasses!", b->getBlockName());
    defs[c]->id = 0;
    read_interact(*b, *defs[c]);
  }
  for (int a = 0; a < n; a++)
    for (int b = 0; b <= a; b++)
    {
      InteractProps &p = *phys_mats.pair(a, b);
      p.bk = defs[a]->bk * defs[b]->bk;
      p.fk = defs[a]->fk * defs[b]->fk;
      p.fx.clear();
      for (CollisionFX *fx : defs[a]->fx)
        for (CollisionFX *o : defs[b]->fx)
          if (o == fx)
          {
            p.fx.push_back(fx);
            break;
          }
      p.id = n * a + b;
      // Both ids being 0 means both classes appeared in the defaults list.
      if (defs[a]->id == 0 && defs[b]->id == 0)
        inited[n * a + b] = true;
    }
  for (InteractProps *d : defs)
    delete d;
}

void load_interact_list(const DataBlock &list, Tab<bool> &inited)
{
  // Nested blocks name class a and, inside it, each class b it meets.
  int n = phys_mats.classCount();
  Tab<bool> setByList;
  setByList.resize(n * n);
  for (bool &s : setByList)
    s = false;
  for (int i = 0; i < list.blockCount(); i++)
  {
    const DataBlock *ba = list.getBlock(i);
    int a = find_class(ba->getBlockName());
    if (a < 0)
      OST_FATAL("bf_class '%s' not found while loading interact props!", ba->getBlockName());
    for (int j = 0; j < ba->blockCount(); j++)
    {
      const DataBlock *bb = ba->getBlock(j);
      int b = find_class(bb->getBlockName());
      if (b < 0)
        OST_FATAL("bf_class '%s' not found while loading interact props for '%s'!", bb->getBlockName(),
          ba->getBlockName());
      // Either order maps to the same slot; for example, with 4 classes, both (1,3) and (3,1) give
      // 13. Listing a pair twice in any order is therefore fatal.
      int idx = n * (a > b ? a : b) + (a > b ? b : a);
      if (setByList[idx])
        OST_FATAL("'%s' and '%s' interact props already set!", ba->getBlockName(), bb->getBlockName());
      setByList[idx] = true;
      inited[idx] = true;
      // The values are read over what load_class_defaults put in the slot.
      read_interact(*bb, *phys_mats.interact[idx]);
      phys_mats.interact[idx]->id = idx;
    }
  }
}

void check_inited(const DataBlock *opts, const Tab<bool> &inited)
{
  // A mode of 1 checks every class. A mode of 2 checks only classes named by bf_class params in
  // ClassesForChecking, ignoring unknown names. Any other value checks nothing.
  int mode = opts ? opts->getInt("fatalWhenNotInit", 0) : 0;
  if (mode != 1 && mode != 2)
    return;
  int n = phys_mats.classCount();
  Tab<bool> checked;
  checked.resize(n);
  for (bool &c : checked)
    c = mode == 1;
  if (mode == 2)
    if (const DataBlock *cl = opts->getBlockByName("ClassesForChecking"))
    {
      int nid = cl->getNameId("bf_class");
      for (int i = 0; i < cl->paramCount(); i++)
        if (nid >= 0 && cl->getParamNameId(i) == nid)
        {
          int c = find_class(cl->getStr(i) ? cl->getStr(i) : "");
          if (c >= 0)
            checked[c] = true;
        }
    }
  int count = 0;
  // A pair counts when either class is checked and neither the defaults nor the list set it.
  for (int b = 0; b < n; b++)
    for (int a = 0; a <= b; a++)
      if ((checked[a] || checked[b]) && !inited[n * b + a])
        count++;
  if (count > 0)
    OST_FATAL("%d InteractProps are not inited!", count);
}
} // namespace

void release_phys_mats()
{
  // Each owned string and object is freed with its list, so load_phys_mats can start from empty.
  for (char *c : phys_mats.bfClasses)
    string_allocator->free(c);
  phys_mats.bfClasses.clear();
  for (PhysMat &m : phys_mats.mats)
    free_mat(m);
  phys_mats.mats.clear();
  for (InteractProps *p : phys_mats.interact)
    delete p;
  phys_mats.interact.clear();
  for (CollisionFX *fx : phys_mats.fxList)
  {
    string_allocator->free(fx->name);
    delete fx;
  }
  phys_mats.fxList.clear();
}

void load_phys_mats(const char *file_name)
{
  release_phys_mats();
  // Class 0 is DefPhysMat, added before any material can add classes.
  add_class("DefPhysMat");
  PhysMat tpl;
  // tpl owns its two strings. On the early return they pass to the table; otherwise they are freed
  // after every material has been copied from tpl.
  tpl.name = dup_str("::default");
  tpl.soundMaterial = dup_str("default");

  // A missing or broken file leaves the template alone rather than stopping.
  DataBlock blk;
  bool loaded;
  {
    BlkReportsOff quiet(BlkReportsOff::MISSING | BlkReportsOff::BAD);
    loaded = file_name && blk.load(file_name);
  }
  if (!loaded)
  {
    // The template alone becomes material 0, and no interaction table is built.
    phys_mats.mats.push_back(tpl);
    return;
  }
  const DataBlock *opts = blk.getBlockByName("PhysMatOptions");
  const DataBlock *mats = blk.getBlockByName("PhysMats");
  if (!mats)
    OST_FATAL("'PhysMats' section required! (%s)", file_name);
  const DataBlock *defs = mats->getBlockByName("__DefaultParams");
  if (!defs)
    OST_FATAL("'__DefaultParams' section required in 'PhysMats'! (%s)", file_name);
  // __DefaultParams is read over the built-in template and is not itself stored as a material.
  read_mat(*defs, tpl);

  for (int i = 0; i < mats->blockCount(); i++)
  {
    const DataBlock *b = mats->getBlock(i);
    if (b == defs)
      continue;
    const char *name = b->getBlockName();
    if (!name || !*name)
      OST_FATAL("Empty physmat names is not allowed! (%s)", file_name);
    // The struct copy shares tpl's pointers, so both strings are replaced with the material's own
    // copies before read_mat frees soundMaterial; otherwise tpl's text would be freed.
    PhysMat m = tpl;
    m.id = phys_mats.mats.size();
    m.name = dup_str(name);
    m.soundMaterial = dup_str(tpl.soundMaterial);
    read_mat(*b, m);
    phys_mats.mats.push_back(m);
  }
  free_mat(tpl);

  // Effects must load before interactions because read_interact resolves matfx names through
  // fxList.
  if (const DataBlock *fx = blk.getBlockByName("CollisionFX"))
    load_fx(*fx, file_name);

  // The class count is final only after every material's bf_class has been read.
  int n = phys_mats.classCount();
  for (int i = 0; i < n * n; i++)
    phys_mats.interact.push_back(new InteractProps);
  Tab<bool> inited;
  inited.resize(n * n);
  for (bool &b : inited)
    b = false;
  // Class defaults come first so that InteractPropsList overrides them pair by pair.
  load_class_defaults(blk.getBlockByName("BfClassDefaultList"), inited);

  const DataBlock *list = blk.getBlockByName("InteractPropsList");
  if (!list)
    OST_FATAL("'InteractPropsList' section required! (%s)", file_name);
  load_interact_list(*list, inited);
  check_inited(opts, inited);
}

PhysMatId get_phys_mat_id(const char *name)
{
  // Lookup is case-insensitive. Null, empty and unknown names all give 0, the first material.
  if (!name || !*name)
    return 0;
  for (int i = 0; i < phys_mats.mats.size(); i++)
    if (phys_mats.mats[i].name && strcasecmp(phys_mats.mats[i].name, name) == 0)
      return i;
  return 0;
}

const PhysMat &get_phys_mat(PhysMatId id)
{
  if (id < 0 || id >= phys_mats.mats.size())
    OST_FATAL("invalid phys-material: %d, count = %d", id, phys_mats.mats.size());
  return phys_mats.mats[id];
}
