// Shader elements: construction from a material's static variant, texture locals, dynamic
// variant choice and state-block bookkeeping.
#include "shElementInternal.h"
#include "shadersInternal.h"
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderVars.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_texFactory.h>
#include <memory/ost_mem.h>
#include <algorithm>
#include <string.h>

// Opcodes in the low byte of each localInit word that the constructor acts on. Any other low byte
// leaves the local at zero.
enum : uint8_t
{
  OP_TEXTURE = 11,
  OP_DIFFUSE = 59,
  OP_EMISSIVE = 60,
  OP_SPECULAR = 61,
  OP_AMBIENT = 62,
};

// Looks var_id up in the SHD_VAR_NAMES section and returns def when the id is out of range or no
// string comes back. Only the fatal messages use it.
static const char *var_name_or(int var_id, const char *def)
{
  ShdSpan<uint32_t> names = shdump_section<uint32_t>(SHD_VAR_NAMES);
  const char *s = var_id >= 0 && uint32_t(var_id) < names.count ? shdump_str(names[var_id]) : nullptr;
  return s ? s : def;
}

// A local of n bytes at ofs inside the element's block; null when it does not fit.
static uint8_t *local_at(ShaderElement &e, int ofs, int n)
{
  // The n bytes must end inside localSize. For example, localSize 32 with ofs 20 and n 16 ends at
  // 36, so the result is null.
  return ofs >= 0 && ofs + n <= e.st.localSize ? e.st.locals + ofs : nullptr;
}

// Texture locals sit at any byte offset the dump gives: they are copied, never cast.
std::optional<ShaderTexLocal> ShaderElement::texLocal(int ofs) const
{
  // Returns nullopt when a whole ShaderTexLocal starting at ofs would run past the block. The
  // other texture helpers use this result as their bounds check.
  if (ofs < 0 || ofs + int(sizeof(ShaderTexLocal)) > st.localSize)
    return std::nullopt;
  ShaderTexLocal t;
  memcpy(&t, st.locals + ofs, sizeof(t));
  return t;
}

// Does no bounds check of its own. Every caller either checks with texLocal first or passes an
// offset already in textureLocals, which only a checked addTexLocal puts there.
void ShaderElement::storeTexLocal(int ofs, const ShaderTexLocal &t) { memcpy(st.locals + ofs, &t, sizeof(t)); }

// BAD_TEXTUREID is stored with handle 0 and acquires nothing. The offset is recorded once, so
// re-adding at the same offset adds no duplicate. Whatever was stored there before is overwritten
// without a release, so callers drop first.
void ShaderElement::addTexLocal(int ofs, TextureId id)
{
  if (!texLocal(ofs))
    return;
  storeTexLocal(ofs, {id, id != BAD_TEXTUREID ? shader_links.acquireTexture(id) : 0});
  if (std::find(textureLocals.begin(), textureLocals.end(), ofs) == textureLocals.end())
    textureLocals.push_back(uint16_t(ofs));
}

// Only offsets tracked in textureLocals are released. The slot is reset to BAD_TEXTUREID with
// handle 0, so later reads see an empty texture.
void ShaderElement::dropTexLocal(int ofs)
{
  auto it = std::find(textureLocals.begin(), textureLocals.end(), ofs);
  if (it == textureLocals.end())
    return;
  if (texLocal(ofs)->texId != BAD_TEXTUREID)
    shader_links.releaseTexture(texLocal(ofs)->texId);
  storeTexLocal(ofs, {BAD_TEXTUREID, 0});
  textureLocals.erase(it);
}

static TextureId slot_texture(const ShaderMaterial &m, uint32_t slot)
{
  // Slots 8 and up give BAD_TEXTUREID. When the factory's missing-texture mode is on, a BAD result
  // becomes missingTexId once the hook has been called.
  TextureId id = slot < 8 ? m.getProps().textureId[slot] : BAD_TEXTUREID;
  if (id == BAD_TEXTUREID && file_texture_factory.useMissingTex)
  {
    file_texture_factory.hook(nullptr, nullptr);
    id = file_texture_factory.missingTexId;
  }
  return id;
}

ShaderElement::ShaderElement(ShaderMaterial &m, const ShaderCode &c) :
  code(&c), sclass(m.getProps().sclass), passStates(nullptr), curVariant(-1), curPassStates(nullptr),
  dataGeneration(-1), cacheSlot(-1)
{
  stcode_forget_cached_rows();
  // A negative localSize counts as 0. At least one byte is still allocated, so locals is never
  // null, while localSize 0 makes local_at and texLocal reject every offset.
  int size = std::max<int>(c.localSize, 0);
  st.locals = (uint8_t *)default_allocator->alloc(size ? size : 1);
  memset(st.locals, 0, size ? size : 1);
  st.localSize = size;
  st.lightmapOfs = c.lightmapOfs;
  st.constArray = m.getConstArray();
  st.className = m.getShaderClassName();
  st.flags = uint16_t(c.flags); // the flag queries read the code's bits; bit 16 is the draw's own

  const ShaderMaterialProperties &p = m.getProps();
  ShdSpan<uint32_t> init = shdump_slice<uint32_t>(c.localInit);
  // localInit holds (offset, word) pairs, and an odd trailing entry is ignored. For example, word
  // 0x30B has low byte 11 (OP_TEXTURE) and slot (0x30B >> 8) & 0xFFF = 3.
  for (uint32_t i = 0; i + 1 < init.count; i += 2)
  {
    int ofs = int(init[i]);
    uint32_t w = init[i + 1];
    const Color4 *col = nullptr;
    switch (w & 0xFF)
    {
      // Dropping first releases any texture an earlier pair put at the same offset before the new
      // one is acquired.
      case OP_TEXTURE: dropTexLocal(ofs); addTexLocal(ofs, slot_texture(m, (w >> 8) & 0xFFF)); break;
      case OP_DIFFUSE: col = &p.diffuse; break;
      case OP_AMBIENT: col = &p.ambient; break;
      case OP_SPECULAR: col = &p.specular; break;
      case OP_EMISSIVE: col = &p.emissive; break;
    }
    if (col)
      if (uint8_t *dst = local_at(*this, ofs, 16))
        memcpy(dst, col, 16);
  }
  if (c.lightmapOfs >= 0)
    if (uint8_t *dst = local_at(*this, c.lightmapOfs, 2))
    {
      // p.lm is sign-extended from its low byte. An lm byte of 0xFF is written as the 16-bit value
      // -1.
      int16_t lm = int8_t(p.lm);
      memcpy(dst, &lm, 2);
    }

  ShdSpan<ShaderClassVar> vars = shdump_slice<ShaderClassVar>(sclass->vars);
  // Each matVars entry packs the class-variable index in the low 16 bits and the local offset in
  // the high 16. Variables flagged notScripted keep their localInit values.
  for (uint32_t pair : shdump_slice<uint32_t>(c.matVars))
  {
    uint32_t vi = pair & 0xFFFF;
    if (vi < vars.count && !vars[vi].notScripted)
      update_local_from_material(int(vi), m, *this);
  }

  ShdSpan<ShaderDynVariant> dyns = shdump_slice<ShaderDynVariant>(c.dynVariants);
  // Four int32 entries per dynamic variant, with at least one record. Filling the first record
  // keeps the table valid when there are no variants; the loop refills it otherwise.
  passStates = (int32_t *)default_allocator->alloc(sizeof(int32_t) * 4 * std::max<uint32_t>(dyns.count, 1));
  std::fill(passStates, passStates + 4, SHEL_PASS_NONE);
  for (uint32_t v = 0; v < dyns.count; v++)
  {
    int32_t *rec = passStates + v * 4;
    std::fill(rec, rec + 4, SHEL_PASS_NONE);
    // Passes stop at the first offset with no pass state, and every later entry stays
    // SHEL_PASS_NONE. With state blocks an entry waits as SHEL_PASS_UNRECORDED until first use;
    // otherwise it holds the pass-state offset itself.
    for (int pi = 0; pi < 4; pi++)
    {
      uint32_t ofs = dyns[v].passOfs[pi];
      if (!shdump_ptr<ShaderPassState>(ofs))
        break;
      rec[pi] = shader_use_stateblocks() ? SHEL_PASS_UNRECORDED : int32_t(ofs);
    }
  }

  ShdSpan<ShaderInterval> intervals = shdump_section<ShaderInterval>(SHD_INTERVALS);
  ShdSpan<ShaderGlobalVar> globals = shdump_section<ShaderGlobalVar>(SHD_GLOBALS);
  // Each dynKey entry's low 16 bits index an interval. Kind 1 is a class variable read from its
  // local; kind 2 is a global, read by index. Sources are pushed in dynKey order because
  // choose_dynamic_variant pairs them by position.
  for (uint32_t e : shdump_slice<uint32_t>(c.dynKey))
  {
    uint32_t ii = e & 0xFFFF;
    const ShaderInterval *iv = ii < intervals.count ? &intervals[ii] : nullptr;
    int kind = iv ? iv->kind : -1, id = iv ? iv->id : -1;
    if (kind == 1)
    {
      uint32_t vi = 0;
      while (vi < vars.count && vars[vi].varId != id)
        vi++;
      if (vi == vars.count)
        OST_FATAL("[ERROR] variable '%s' not found in shader element", var_name_or(id, "?"));
      int ofs = -1;
      // There is no break, so when several matVars entries map the variable, the last one's offset
      // wins.
      for (uint32_t pair : shdump_slice<uint32_t>(c.matVars))
        if ((pair & 0xFFFF) == vi)
          ofs = int(pair >> 16);
      if (ofs < 0)
        OST_FATAL("[ERROR] value of variable '%s' not found in shader element", var_name_or(id, "?"));
      dynKeySources.push_back({vars[vi].type, uint16_t(ofs)});
    }
    else if (kind == 2)
    {
      int gi = find_global_shader_var(id);
      if (gi < 0 || uint32_t(gi) >= globals.count)
        OST_FATAL("[ERROR] global variable '%s' not found in shader element", var_name_or(id, "?"));
      dynKeySources.push_back({globals[gi].type, uint16_t(gi)});
    }
    else
      OST_FATAL("invalid dynamic type=%d nameId/extType=%d", kind, id);
  }

  // Without a dynamic key the variant is fixed at 0 here, and choose_dynamic_variant returns it
  // unchanged. With a key, curVariant stays -1 until the first choice.
  if (!c.dynKey.count)
  {
    curVariant = 0;
    curPassStates = passStates;
    st.dynVariant = dyns.count ? &dyns[0] : nullptr;
  }
}

ShaderElement::~ShaderElement()
{
  // State blocks are deleted while passStates still exists, because their handles are read from
  // it. Locals are freed last because dropTexLocal reads them.
  deleteStateBlocks();
  default_allocator->free(passStates);
  while (!textureLocals.empty())
    dropTexLocal(textureLocals.back());
  release_fetched_data_slot(*this);
  default_allocator->free(st.locals);
}

// Writes the material's value for var_index into every local mapped to that variable: 4 bytes for
// int or real, 16 for color4, a texture swap for textures. Any other type writes nothing. Each
// mapped entry sets dataGeneration to -1, which makes the next prepare fetch again.
void update_local_from_material(int var_index, const ShaderMaterial &m, ShaderElement &e)
{
  ShdSpan<ShaderClassVar> vars = shdump_slice<ShaderClassVar>(e.sclass->vars);
  if (var_index < 0 || uint32_t(var_index) >= vars.count)
    return;
  const ShaderMatVarValue &v = m.getProps().values[var_index];
  for (uint32_t pair : shdump_slice<uint32_t>(e.code->matVars))
  {
    if ((pair & 0xFFFF) != uint32_t(var_index))
      continue;
    int ofs = int(pair >> 16);
    switch (vars[var_index].type)
    {
      case SHVT_INT:
      case SHVT_REAL:
        if (uint8_t *dst = local_at(e, ofs, 4))
          memcpy(dst, &v, 4);
        break;
      case SHVT_COLOR4:
        if (uint8_t *dst = local_at(e, ofs, 16))
          memcpy(dst, &v, 16);
        break;
      case SHVT_TEXTURE:
      {
        std::optional<ShaderTexLocal> old = e.texLocal(ofs);
        // Skips an out-of-range local, or one already tracked with the same id. A differing id, or
        // an offset not yet tracked, is replaced.
        if (!old || (old->texId == v.texId && std::count(e.textureLocals.begin(), e.textureLocals.end(), ofs)))
          break;
        e.replaceTexLocal(ofs, v.texId);
        break;
      }
    }
    e.dataGeneration = -1;
  }
}

void ShaderElement::replaceTexLocal(int ofs, TextureId id)
{
  // Dropping first releases the old handle before the new one is acquired, so replacing an id with
  // itself never leaves it counted twice.
  dropTexLocal(ofs);
  addTexLocal(ofs, id);
}

int choose_dynamic_variant(ShaderElement &e)
{
  const ShaderCode &c = *e.code;
  if (!c.dynKey.count)
    return e.curVariant;
  ShdSpan<ShaderInterval> intervals = shdump_section<ShaderInterval>(SHD_INTERVALS);
  ShdSpan<ShaderGlobalVar> globals = shdump_section<ShaderGlobalVar>(SHD_GLOBALS);
  ShdSpan<uint32_t> keyEntries = shdump_slice<uint32_t>(c.dynKey);
  // The key sums each source's interval index times the stride in the high 16 bits of its dynKey
  // entry. For example, strides 1 and 3 with indices 2 and 1 give key 2 + 3 = 5, which
  // map_shader_variant turns into a variant through dynMapMode.
  int key = 0;
  for (uint32_t k = 0; k < keyEntries.count && k < e.dynKeySources.size(); k++)
  {
    const ShaderInterval &iv = intervals[keyEntries[k] & 0xFFFF];
    const ShaderDynKeySource &src = e.dynKeySources[k];
    const uint8_t *p = nullptr;
    if (iv.kind == 1)
      p = local_at(e, src.ofsOrIndex, src.type == SHVT_TEXTURE ? 8 : 4);
    else
      p = shdump_ptr<uint8_t>(globals[src.ofsOrIndex].valueOfs);
    float v = 0;
    if (p)
      switch (src.type)
      {
        case SHVT_INT:
        {
          int i;
          memcpy(&i, p, 4);
          v = float(i);
          break;
        }
        case SHVT_REAL: memcpy(&v, p, 4); break;
        case SHVT_TEXTURE:
        {
          ShaderTexLocal t;
          memcpy(&t, p, 8);
          v = t.texId != BAD_TEXTUREID && t.drvTex ? 1.f : 0.f;
          break;
        }
        default:
          if (iv.kind == 1)
            OST_FATAL("[ERROR] illegal variable type! (type=%d name=?]", src.type);
          OST_FATAL("[ERROR] illegal variable type! (type=%d name=%s)", src.type,
            var_name_or(globals[src.ofsOrIndex].varId, "?"));
      }
    key += shader_interval_index(iv, v) * int(keyEntries[k] >> 16);
  }
  ShdSpan<uint16_t> map = shdump_slice<uint16_t>(c.dynMap);
  uint16_t r = map_shader_variant(c.dynMapMode, map.data, map.count, key);
  ShdSpan<ShaderDynVariant> dyns = shdump_slice<ShaderDynVariant>(c.dynVariants);
  // A key the map cannot place, or an index past the variant list, is fatal. SHADER_VARIANT_NONE
  // instead makes the element draw nothing: curVariant -1 and no pass table.
  if (r == SHADER_VARIANT_NOT_FOUND || (r != SHADER_VARIANT_NONE && r >= dyns.count))
  {
    ShdSpan<ShaderCode> codes = shdump_slice<ShaderCode>(e.sclass->code);
    OST_FATAL("%p.dynamic variant %d not found (shader %s/%d)", (void *)&e, key, get_shader_class_name(*e.sclass),
      int(e.code - codes.data));
  }
  if (r == SHADER_VARIANT_NONE)
  {
    e.curVariant = -1;
    e.curPassStates = nullptr;
    e.st.dynVariant = nullptr;
  }
  else
  {
    e.curVariant = r;
    e.curPassStates = e.passStates + r * 4;
    e.st.dynVariant = &dyns[r];
  }
  return e.curVariant;
}

void ShaderElement::deleteStateBlocks()
{
  // Only recorded block handles (entries >= 0) exist to delete, and only in state-block mode.
  // Resetting an entry to SHEL_PASS_UNRECORDED makes its next use record the block again.
  if (!shader_use_stateblocks())
    return;
  for (int i = 0, n = dynVariantCount() * 4; i < n; i++)
    if (passStates[i] >= 0)
    {
      shader_render_driver.deleteStateBlock(passStates[i]);
      passStates[i] = SHEL_PASS_UNRECORDED;
    }
}

// Every local holding old_id is switched and its handle re-acquired. The result says whether any
// local matched. A match also deletes the state blocks, so each pass records again with the
// current locals, even when old_id equals new_id.
bool ShaderElement::replaceTexture(TextureId old_id, TextureId new_id)
{
  bool found = false;
  for (size_t i = 0; i < textureLocals.size(); i++)
  {
    int ofs = textureLocals[i];
    if (texLocal(ofs)->texId != old_id)
      continue;
    found = true;
    if (old_id == new_id)
      continue;
    shader_links.releaseTexture(old_id);
    storeTexLocal(ofs, {new_id, new_id != BAD_TEXTUREID ? shader_links.acquireTexture(new_id) : 0});
  }
  if (found)
    deleteStateBlocks();
  return found;
}

bool ShaderElement::usesTexture(TextureId id)
{
  for (uint16_t ofs : textureLocals)
    if (texLocal(ofs)->texId == id)
      return true;
  return false;
}
