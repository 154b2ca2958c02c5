// Shader materials: properties from descriptions and scripts, static variant choice, variable
// setters and the material registry.
#include "shElementInternal.h"
#include "shadersInternal.h"
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderVars.h>
#include <ioSys/ost_cfgReader.h>
#include <util/ost_string.h>
#include <memory/ost_mem.h>
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// A texture-assignment word applies only when its low byte equals this value.
static const uint8_t OP_TEXTURE = 11;

ShaderMaterialDesc::~ShaderMaterialDesc()
{
  // Passing null frees each owned string and leaves the field null.
  setString(name, nullptr);
  setString(className, nullptr);
  setString(script, nullptr);
}

void ShaderMaterialDesc::setString(char *&field, const char *s)
{
  // The field always owns its own duplicate, so the previous copy is freed first, and null clears
  // the field.
  if (field)
    mem_free(field);
  field = s ? dup_string(string_allocator, s) : nullptr;
}

static ShdSpan<ShaderClassVar> class_vars(const ShaderClass *cls)
{
  // A null class yields an empty span, so loops over its variables run zero times.
  return cls ? shdump_slice<ShaderClassVar>(cls->vars) : ShdSpan<ShaderClassVar>{nullptr, 0};
}

static const char *var_name(int var_id)
{
  ShdSpan<uint32_t> names = shdump_section<uint32_t>(SHD_VAR_NAMES);
  const char *s = var_id >= 0 && uint32_t(var_id) < names.count ? shdump_str(names[var_id]) : nullptr;
  // Out-of-range ids and missing strings become "?" so that formatting never receives null.
  return s ? s : "?";
}

int shader_interval_index(const ShaderInterval &iv, float v)
{
  ShdSpan<float> bounds = shdump_slice<float>({iv.boundsOfs, iv.boundCount});
  // Returns the first bound greater than v, which is the count of leading bounds at or below it.
  // With bounds {0.5, 2}: v=0.3 gives 0, v=1 gives 1 and v=5 gives 2. A NaN v fails every
  // comparison and returns the count.
  for (uint32_t i = 0; i < bounds.count; i++)
    if (bounds[i] > v)
      return int(i);
  return int(bounds.count);
}

// Texture assignments: a variable takes the texture slot named by a "TEXTURE" word's A field.
static void apply_tex_assignments(const ShaderClass &cls, const TextureId *slots, ShaderMatVarValue *values,
  int value_count)
{
  ShdSpan<uint32_t> pairs = shdump_slice<uint32_t>(cls.texAssign);
  // Entries come in (variable index, word) pairs, and i + 1 < count drops an odd trailing entry.
  for (uint32_t i = 0; i + 1 < pairs.count; i += 2)
  {
    uint32_t var = pairs[i], w = pairs[i + 1];
    if ((w & 0xFF) != OP_TEXTURE || var >= uint32_t(value_count))
      continue;
    // The slot is bits 8..19 of the word: w=0x20B has op 11 and slot 2. Slots of 8 or more give
    // BAD_TEXTUREID.
    uint32_t slot = (w >> 8) & 0xFFF;
    values[var].texId = slot < 8 ? slots[slot] : BAD_TEXTUREID;
  }
}

// Properties of a class and a description, with the script's values (count = class variables).
static void build_properties(const ShaderClass &cls, const ShaderMaterialDesc &desc, ShaderMaterialProperties &p,
  std::vector<ShaderMatVarValue> &values)
{
  // Everything not set below stays zero, including className.
  memset(&p, 0, sizeof(p));
  p.sclass = &cls;
  p.lm = 255;
  p.lmcu = 3;
  p.lmcui = 0;
  memcpy(p.textureId, desc.textures, sizeof(p.textureId));
  memcpy(p.params, desc.params, sizeof(p.params));
  p.diffuse = desc.diffuse;
  p.ambient = desc.ambient;
  p.specular = desc.specular;
  p.emissive = desc.emissive;
  p.power = desc.power;

  // The script carries no section header, so a "[q]" section is prepended and made current,
  // letting its key lines parse.
  String text("[q]\r\n");
  text += desc.script ? desc.script : "";
  CfgReader cfg;
  cfg.parse(text.str());
  cfg.setCurrentSection("q");

  const char *lighting = cfg.getStr("lighting", "");
  // The match is case-insensitive: "lightmap" gives 1, "vltmap" gives 2, and anything else,
  // including a missing key, gives 0. The mode goes into both p.l and p.f.
  int mode = strcasecmp(lighting, "lightmap") == 0 ? 1 : strcasecmp(lighting, "vltmap") == 0 ? 2 : 0;

  ShdSpan<ShaderClassVar> vars = class_vars(&cls);
  // One value per class variable, so value i always matches class variable i.
  values.assign(vars.count, ShaderMatVarValue{});
  for (uint32_t i = 0; i < vars.count; i++)
  {
    const ShaderClassVar &v = vars[i];
    // Unscripted variables keep the zeroed value, not even the class default.
    if (v.notScripted)
      continue;
    const char *name = var_name(v.varId);
    // a missing key keeps the class's default value (none: zero)
    if (v.type == SHVT_COLOR4)
    {
      const float(*def)[4] = shdump_ptr<float[4]>(v.defValOfs);
      Point4 dv = def ? Point4((*def)[0], (*def)[1], (*def)[2], (*def)[3]) : Point4(0, 0, 0, 0);
      Point4 c = cfg.getPoint4(name, dv);
      memcpy(values[i].c4, &c, 16);
    }
    else if (const int32_t *def = shdump_ptr<int32_t>(v.defValOfs))
      values[i].i = *def;
    if (v.type == SHVT_INT)
      values[i].i = cfg.getInt(name, values[i].i);
    else if (v.type == SHVT_REAL)
      values[i].r = cfg.getReal(name, values[i].r);
  }
  // This runs after the script values, so a variable that has an assignment takes its texture from
  // the description's slots.
  apply_tex_assignments(cls, p.textureId, values.data(), int(values.size()));

  p.l = uint8_t(mode);
  p.f = uint16_t(mode);
  if (desc.flags & SHMDESC_TWO_SIDED)
    p.f |= SHMF_TWO_SIDED;
  if (CfgReader::getBool(cfg.getCurrentDiv(), "real_two_sided"))
    p.f |= SHMF_REAL_TWO_SIDED;
  // p.values points into the caller's vector. The constructor copies it, so the vector must live
  // until new_shader_material_from_props returns.
  p.values = values.data();
  p.valueCount = int(values.size());
  p.passCount = 0;
}

static const ShaderClass *find_class_checked(const char *name)
{
  // A null or empty name gives no class and no material. A class found under a name whose own name
  // differs, even case-insensitively, is fatal.
  const ShaderClass *cls = name && *name ? find_shader_class(name) : nullptr;
  if (!cls)
    return nullptr;
  const char *own = get_shader_class_name(*cls);
  if (!own || strcasecmp(own, name) != 0)
    OST_FATAL("Shader '%s' not found", name);
  return cls;
}

ShaderMaterial *new_shader_material(const ShaderMaterialDesc *desc)
{
  if (!desc)
    return nullptr;
  const ShaderClass *cls = find_class_checked(desc->className);
  if (!cls)
    return nullptr;
  ShaderMaterialProperties p;
  std::vector<ShaderMatVarValue> values;
  build_properties(*cls, *desc, p, values);
  return new_shader_material_from_props(p);
}

ShaderMaterial *new_shader_material_by_name(const char *class_name, const char *script)
{
  const ShaderClass *cls = find_class_checked(class_name);
  if (!cls)
    return nullptr;
  ShaderMaterialDesc desc;
  // The temporary description owns a copy of the script and frees it when it goes out of scope.
  ShaderMaterialDesc::setString(desc.script, script);
  ShaderMaterialProperties p;
  std::vector<ShaderMatVarValue> values;
  build_properties(*cls, desc, p, values);
  return new_shader_material_from_props(p);
}

ShaderMaterial *new_shader_material_from_props(const ShaderMaterialProperties &p)
{
  return p.sclass ? new ShaderMaterial(p) : nullptr;
}

bool load_material_properties(ShaderMaterialProperties &out, const ShaderMaterialPropertiesRecord &rec,
  uint8_t *base, size_t base_size, const TextureId *tex_ids, int tex_count)
{
  // The class name must start inside the buffer and hit a NUL before the buffer's end.
  if (!base || rec.classNameOfs >= base_size || !memchr(base + rec.classNameOfs, 0, base_size - rec.classNameOfs))
    return false;
  ShaderMatVarValue *values = nullptr;
  if (rec.valueCount != 0)
  {
    // The count must not be negative and the values must fit inside the buffer and be aligned. The
    // division avoids overflow: base_size 100, offset 80 and 16-byte values allow at most 1 value.
    if (rec.valueCount < 0 || rec.valuesOfs > base_size ||
        (base_size - rec.valuesOfs) / sizeof(ShaderMatVarValue) < size_t(rec.valueCount) ||
        uintptr_t(base + rec.valuesOfs) % alignof(ShaderMatVarValue))
      return false;
    // The values are not copied: out.values points into base, so base must outlive out until a
    // material is built from it.
    values = reinterpret_cast<ShaderMatVarValue *>(base + rec.valuesOfs);
  }
  const char *name = reinterpret_cast<const char *>(base + rec.classNameOfs);
  const ShaderClass *cls = find_shader_class(name);
  if (!cls)
    OST_FATAL("shader <%s> not found!", name);

  memset(&out, 0, sizeof(out));
  memcpy(&out.diffuse, rec.diffuse, 16);
  memcpy(&out.ambient, rec.ambient, 16);
  memcpy(&out.specular, rec.specular, 16);
  memcpy(&out.emissive, rec.emissive, 16);
  out.power = rec.power;
  out.sclass = cls;
  for (int i = 0; i < 8; i++)
  {
    int idx = rec.textureIndex[i];
    // An index outside the table, or a missing table, gives BAD_TEXTUREID.
    out.textureId[i] = idx >= 0 && idx < tex_count && tex_ids ? tex_ids[idx] : BAD_TEXTUREID;
  }
  memcpy(out.params, rec.params, sizeof(out.params));
  out.values = values;
  out.valueCount = rec.valueCount;
  out.lm = rec.lm;
  out.lmcu = rec.lmcu;
  out.lmcui = rec.lmcui;
  out.l = rec.l;
  out.f = rec.f;
  out.passCount = rec.passCount;
  // Assignments are applied only when the record holds exactly one value per class variable, and
  // they write into the caller's buffer. Otherwise the constructor resets the texture variables
  // and applies them.
  if (uint32_t(rec.valueCount) == class_vars(cls).count)
    apply_tex_assignments(*cls, out.textureId, values, rec.valueCount);
  return true;
}

// The registry of live materials. Never destroyed: materials that other statics hold (effects'
// shared shaders) unregister during exit, after this file's statics would be gone.
struct MaterialRegistry
{
  // The index into slots is a material's registrySlot, and freed slots hold null. free lists the
  // freed indices, which are reused last-in first-out.
  std::vector<ShaderMaterial *> slots;
  std::vector<int> free;
};
static MaterialRegistry &material_registry()
{
  static MaterialRegistry *r = new MaterialRegistry;
  return *r;
}

static int register_material(ShaderMaterial *m)
{
  MaterialRegistry &r = material_registry();
  if (!r.free.empty())
  {
    int slot = r.free.back();
    r.free.pop_back();
    r.slots[slot] = m;
    return slot;
  }
  // The vector grows in fixed steps of 128 slots.
  if (r.slots.size() == r.slots.capacity())
    r.slots.reserve(r.slots.size() + 128);
  r.slots.push_back(m);
  return int(r.slots.size()) - 1;
}

static void unregister_material(int slot)
{
  MaterialRegistry &r = material_registry();
  // Out-of-range or already-cleared slots are ignored, so unregistering twice cannot put a
  // duplicate into the free list.
  if (slot < 0 || size_t(slot) >= r.slots.size() || !r.slots[slot])
    return;
  r.slots[slot] = nullptr;
  r.free.push_back(slot);
}

// The live count is slots minus freed entries.
int get_registered_material_count() { return int(material_registry().slots.size() - material_registry().free.size()); }
int get_material_registry_size() { return int(material_registry().slots.size()); }
bool is_material_registry_empty() { return material_registry().slots.size() == material_registry().free.size(); }
ShaderMaterial *get_registered_material(int slot)
{
  MaterialRegistry &r = material_registry();
  return slot >= 0 && size_t(slot) < r.slots.size() ? r.slots[slot] : nullptr;
}

void delete_all_material_state_blocks()
{
  // Only state blocks are deleted; the cached elements stay in place.
  for (ShaderMaterial *m : material_registry().slots)
    if (m)
      for (int v = 0; v < m->elementCacheSize(); v++)
        if (ShaderElement *e = m->getCachedElement(v))
          e->deleteStateBlocks();
}

ShaderMaterial::ShaderMaterial(const ShaderMaterialProperties &p) : props(p)
{
  ShdSpan<ShaderClassVar> vars = class_vars(p.sclass);
  values.assign(vars.count, ShaderMatVarValue{});
  if (p.values && p.valueCount > 0)
    memcpy(values.data(), p.values, sizeof(ShaderMatVarValue) * std::min<uint32_t>(p.valueCount, vars.count));
  props.values = values.data();
  props.valueCount = int(values.size());
  props.className = nullptr;
  props.passCount = 1;
  // A supplied count that differs from the class count, such as none at all, means the texture
  // variables are reset and reassigned from the texture slots. A matching count is taken as
  // already assigned.
  if (uint32_t(p.valueCount) != vars.count)
  {
    for (uint32_t i = 0; i < vars.count; i++)
      if (vars[i].type == SHVT_TEXTURE)
        values[i].texId = BAD_TEXTUREID;
    apply_tex_assignments(*p.sclass, props.textureId, values.data(), int(values.size()));
  }
  // There is one cache entry per code variant, filled lazily by makeElement.
  elements.assign(shdump_slice<ShaderCode>(p.sclass->code).count, nullptr);
  // The pass count comes from an int variable num_material_passes when the class has one;
  // otherwise it stays 1.
  int passes = varIndex(find_shader_var_id("num_material_passes"), SHVT_INT);
  if (passes >= 0)
    props.passCount = int16_t(values[passes].i);
  registrySlot = register_material(this);
}

ShaderMaterial::~ShaderMaterial()
{
  // Each entry is cleared before delRef, so the cache never holds a released element.
  for (ShaderElement *&e : elements)
    if (ShaderElement *old = e)
    {
      e = nullptr;
      old->delRef();
    }
  unregister_material(registrySlot);
}

ShaderMaterial *ShaderMaterial::clone()
{
  // The new constructor copies the values that props points at, so the clone gets its own values,
  // an empty element cache and a new registry slot.
  ShaderMaterial *m = new ShaderMaterial(props);
  m->constArray = constArray;
  return m;
}

void ShaderMaterial::setFlags(int value, int mask)
{
  // Lighting bits are masked out, so they keep the mode set when the properties were built.
  int m = mask & ~SHMF_LIGHTING_MASK;
  props.f = uint16_t((props.f & ~m) | (value & m));
}

void ShaderMaterial::setLightmapChannel(int usage, int index)
{
  props.lmcu = uint8_t(usage);
  props.lmcui = uint8_t(index);
}

// The first variable with the id decides: a type mismatch returns -1 without further search, and a
// negative type accepts any type.
int ShaderMaterial::varIndex(int var_id, int type) const
{
  if (var_id < 0)
    return -1;
  ShdSpan<ShaderClassVar> vars = class_vars(props.sclass);
  for (uint32_t i = 0; i < vars.count; i++)
    if (vars[i].varId == var_id)
      return type < 0 || vars[i].type == type ? int(i) : -1;
  return -1;
}

void ShaderMaterial::updateElements(int var_index)
{
  for (ShaderElement *e : elements)
    if (e)
      update_local_from_material(var_index, *this, *e);
}

// size bytes are copied into the value slot, then every cached element refreshes its local copy of
// that index.
bool ShaderMaterial::storeVariable(int var_id, int type, const void *value, int size)
{
  int i = varIndex(var_id, type);
  if (i < 0)
    return false;
  memcpy(&values[i], value, size);
  updateElements(i);
  return true;
}

bool ShaderMaterial::loadVariable(int var_id, void *out, int size)
{
  int i = varIndex(var_id, -1);
  return i >= 0 ? (memcpy(out, &values[i], size), true) : false;
}

bool ShaderMaterial::setIntVariable(int var_id, int v)
{
  if (!storeVariable(var_id, SHVT_INT, &v, 4))
    return false;
  // This keeps passCount in step with the variable, as the constructor does.
  if (var_id == find_shader_var_id("num_material_passes"))
    props.passCount = int16_t(v);
  return true;
}

bool ShaderMaterial::setRealVariable(int var_id, float v) { return storeVariable(var_id, SHVT_REAL, &v, 4); }
bool ShaderMaterial::setColor4Variable(int var_id, const Color4 &v) { return storeVariable(var_id, SHVT_COLOR4, &v, 16); }
// Only the variable's value changes; props.textureId stays as it was.
bool ShaderMaterial::setTextureVariable(int var_id, TextureId v) { return storeVariable(var_id, SHVT_TEXTURE, &v, 4); }
bool ShaderMaterial::hasVariable(int var_id) { return varIndex(var_id, -1) >= 0; }
bool ShaderMaterial::getColor4Variable(int var_id, Color4 &out) { return loadVariable(var_id, &out, 16); }
bool ShaderMaterial::getRealVariable(int var_id, float &out) { return loadVariable(var_id, &out, 4); }
bool ShaderMaterial::getIntVariable(int var_id, int &out) { return loadVariable(var_id, &out, 4); }

int ShaderMaterial::chooseStaticVariant() const
{
  const ShaderClass &cls = *props.sclass;
  uint32_t variants = shdump_slice<ShaderCode>(cls.code).count;
  if (!variants)
    return -1;
  ShdSpan<ShaderInterval> intervals = shdump_section<ShaderInterval>(SHD_INTERVALS);
  int key = 0;
  // Each entry packs an interval index in the low 16 bits and a multiplier in the high 16, and the
  // key sums index times multiplier. Example: two entries with multipliers 1 and 2, both at index
  // 1, give key 3.
  for (uint32_t e : shdump_slice<uint32_t>(cls.staticKey))
  {
    uint32_t ii = e & 0xFFFF, mul = e >> 16;
    if (ii >= intervals.count)
      continue;
    const ShaderInterval &iv = intervals[ii];
    int index = 0;
    if (iv.kind == 0)
      index = iv.id == 0 ? (props.f >> 2) & 1 : iv.id == 1 ? (props.f >> 3) & 1 : iv.id == 2 ? props.l : 0;
    else if (iv.kind == 1)
    {
      int vi = varIndex(iv.id, -1);
      if (vi < 0)
        continue;
      int type = class_vars(props.sclass)[vi].type;
      if (type == SHVT_INT)
        index = shader_interval_index(iv, float(values[vi].i));
      else if (type == SHVT_REAL)
        index = shader_interval_index(iv, values[vi].r);
      else if (type == SHVT_TEXTURE)
        index = shader_interval_index(iv, values[vi].texId != BAD_TEXTUREID ? 1.f : 0.f);
      else
        continue;
    }
    else
      continue;
    key += index * int(mul);
  }
  ShdSpan<uint16_t> map = shdump_slice<uint16_t>(cls.staticMap);
  uint16_t r = map_shader_variant(cls.staticMapMode, map.data, map.count, key);
  // SHADER_VARIANT_NONE means the material has no variant; a mapped index past the variant count
  // is fatal.
  if (r == SHADER_VARIANT_NONE)
    return -1;
  if (r >= variants)
    OST_FATAL("static variant %s:%d not found (ret=%p)", get_shader_class_name(cls), key, (void *)(uintptr_t)r);
  return r;
}

const ShaderCode *ShaderMaterial::staticVariantCode() const
{
  int v = chooseStaticVariant();
  return v >= 0 ? &shdump_slice<ShaderCode>(props.sclass->code)[v] : nullptr;
}

ShaderElement *ShaderMaterial::getCachedElement(int variant) const
{
  return variant >= 0 && size_t(variant) < elements.size() ? elements[variant] : nullptr;
}

ShaderElement *ShaderMaterial::makeElement()
{
  int v = chooseStaticVariant();
  if (v < 0)
    return nullptr;
  // The cache holds one reference, which the destructor releases.
  if (!elements[v])
  {
    elements[v] = new ShaderElement(*this, shdump_slice<ShaderCode>(props.sclass->code)[v]);
    elements[v]->addRef();
  }
  return elements[v];
}

bool ShaderMaterial::enumChannels(IShaderChannelCollector &collector, int &out_flags)
{
  const ShaderCode *code = staticVariantCode();
  if (!code)
    return false;
  out_flags = code->flags;
  for (const ShaderChannelDesc &c : shdump_slice<ShaderChannelDesc>(code->channels))
    if (c.u == 4)
      collector.addChannel(props.lmcu, props.lmcui, c.t, c.vbu, c.vbui, c.mod);
    else
      collector.addChannel(c.u, c.ui, c.t, c.vbu, c.vbui, c.mod);
  return true;
}

bool ShaderMaterial::checkChannels(const int (*channels)[3], int count)
{
  const ShaderCode *code = staticVariantCode();
  if (!code)
    return false;
  ShdSpan<ShaderChannelDesc> ch = shdump_slice<ShaderChannelDesc>(code->channels);
  if (ch.count != uint32_t(count))
    return false;
  // Channels must match in count and, in order, in their (t, vbu, vbui) triples.
  for (int i = 0; i < count; i++)
    if (channels[i][0] != ch[i].t || channels[i][1] != ch[i].vbu || channels[i][2] != ch[i].vbui)
      return false;
  return true;
}

void ShaderMaterial::setTexture(int slot, TextureId id)
{
  // The unsigned cast also rejects negative slots. Cached elements and variables are not updated.
  if (unsigned(slot) < 8)
    props.textureId[slot] = id;
}

bool ShaderMaterial::replaceTexture(TextureId old_id, TextureId new_id)
{
  bool changed = false;
  // The id is replaced in the cached elements, the texture variables and the slots, and the result
  // is true if any of them changed.
  for (ShaderElement *e : elements)
    if (e && e->replaceTexture(old_id, new_id))
      changed = true;
  ShdSpan<ShaderClassVar> vars = class_vars(props.sclass);
  for (uint32_t i = 0; i < vars.count; i++)
    if (vars[i].type == SHVT_TEXTURE && values[i].texId == old_id)
    {
      values[i].texId = new_id;
      changed = true;
    }
  for (TextureId &t : props.textureId)
    if (t == old_id)
    {
      t = new_id;
      changed = true;
    }
  return changed;
}

void ShaderMaterial::getProperties(ShaderMaterialProperties &out)
{
  // The copy reports a class name and a pass count of 0, like the properties that build_properties
  // fills.
  out = props;
  out.className = getShaderClassName();
  out.passCount = 0;
}

bool ShaderMaterial::setConstArray(const ShaderConstArray *arr)
{
  constArray = arr;
  // Only elements already cached get the new array here.
  for (ShaderElement *e : elements)
    if (e)
      e->st.constArray = arr;
  return true;
}

const char *ShaderMaterial::getShaderClassName()
{
  const char *n = props.sclass ? get_shader_class_name(*props.sclass) : nullptr;
  return n ? n : "<sclass==null>";
}

String &ShaderMaterial::getInfoText(String &out)
{
  out.aprintf(64, "'%s' ", getShaderClassName());
  // Only the first three texture slots are listed.
  for (int i = 0; i < 3; i++)
  {
    const char *name = get_managed_texture_name(props.textureId[i]);
    out.aprintf(64, "%d='%s' ", props.textureId[i], name ? name : "");
  }
  out.aprintf(64, "lm=%d f=%d ", props.lm, props.f);
  out.aprintf(64, "l=%d lmcu=%d lmcui=%d ", props.l, props.lmcu, props.lmcui);
  ShdSpan<ShaderClassVar> vars = class_vars(props.sclass);
  for (uint32_t i = 0; i < vars.count; i++)
  {
    out.aprintf(64, "%s=", var_name(vars[i].varId));
    const ShaderMatVarValue &v = values[i];
    if (vars[i].type == SHVT_REAL)
      out.aprintf(64, "(%.4f) ", v.r);
    else if (vars[i].type == SHVT_COLOR4)
      out.aprintf(64, "(%.4f %.4f %.4f %.4f) ", v.c4[0], v.c4[1], v.c4[2], v.c4[3]);
    else
      out.aprintf(64, "(%d) ", v.i);
  }
  const Color4 *c[4] = {&props.diffuse, &props.ambient, &props.specular, &props.emissive};
  out.aprintf(256, "[(%g %g %g %g) (%g %g %g %g) (%g %g %g %g) (%g %g %g %g) pow=%g]", c[0]->r, c[0]->g, c[0]->b,
    c[0]->a, c[1]->r, c[1]->g, c[1]->b, c[1]->a, c[2]->r, c[2]->g, c[2]->b, c[2]->a, c[3]->r, c[3]->g, c[3]->b,
    c[3]->a, props.power);
  return out;
}
