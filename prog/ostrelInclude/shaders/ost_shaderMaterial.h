#pragma once
#include <3d/ost_texMgr.h>
#include <math/ost_colorF.h>
#include <shaders/ost_shaderCode.h>
#include <shaders/ost_shaderDump.h>
#include <util/ost_zObject.h>
#include <stddef.h>
#include <stdint.h>
#include <vector>

// Shader materials: an instance of a shader class of the loaded dump with its own colours,
// texture slots, variable values and lighting flags. A material picks the class's static variant
// from its values and makes one ShaderElement per variant on demand. Materials point into the
// loaded dump and must be destroyed before it is released.

class String;
class ShaderElement;

// Flags word of a material.
enum
{
  SHMF_LIGHTING_MASK = 0x03, // 1 lightmap, 2 vertex lightmap
  SHMF_TWO_SIDED = 0x04,
  SHMF_REAL_TWO_SIDED = 0x08,
  SHMDESC_TWO_SIDED = 0x20, // ShaderMaterialDesc::flags
};

// One material variable value: int, real, color4 or a texture id in the first bytes.
union ShaderMatVarValue
{
  int i;
  float r;
  float c4[4];
  TextureId texId;
};
static_assert(sizeof(ShaderMatVarValue) == 16);

class ShaderMaterialDesc : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(ShaderMaterialDesc, ZObject, 0x5D4E0105)

  char *name = nullptr, *className = nullptr, *script = nullptr; // owned (str_dup)
  int flags = 0;
  TextureId textures[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int params[8] = {};
  Color4 diffuse{0, 0, 0, 0}, ambient{0, 0, 0, 0}, specular{0, 0, 0, 0}, emissive{0, 0, 0, 0};
  float power = 0;

  ShaderMaterialDesc() = default;
  ShaderMaterialDesc(const ShaderMaterialDesc &) = delete;
  ShaderMaterialDesc &operator=(const ShaderMaterialDesc &) = delete;
  ~ShaderMaterialDesc() override;
  // Replaces one of the three owned strings with a copy of s (null allowed).
  static void setString(char *&field, const char *s);
};

// The in-memory properties of a material (the binary record is ShaderMaterialPropertiesRecord).
struct ShaderMaterialProperties
{
  Color4 diffuse, ambient, specular, emissive;
  float power;
  const ShaderClass *sclass;
  // getProperties puts the class name here (the binary record's class field).
  const char *className;
  TextureId textureId[8];
  int params[8];
  ShaderMatVarValue *values;
  int valueCount;
  uint8_t lm, lmcu, lmcui, l;
  uint16_t f;
  int16_t passCount;
};

// The 152-byte binary record inside mesh data; offsets count from the data's base.
struct ShaderMaterialPropertiesRecord
{
  float diffuse[4], ambient[4], specular[4], emissive[4];
  float power;
  uint32_t classNameOfs;
  int32_t textureIndex[8]; // into the mesh data's texture table, -1 none
  int32_t params[8];
  uint32_t valuesOfs;
  int32_t valueCount;
  uint8_t lm, lmcu, lmcui, l;
  uint16_t f;
  int16_t passCount;
};
static_assert(sizeof(ShaderMaterialPropertiesRecord) == 152);

// Receives the channels of enumChannels.
class IShaderChannelCollector
{
public:
  virtual void addChannel(int u, int ui, int t, int vbu, int vbui, int mod) = 0;

protected:
  ~IShaderChannelCollector() = default;
};

class ShaderMaterial : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(ShaderMaterial, ZObject, 0x5D4E0106)

  virtual ShaderMaterial *clone();
  virtual int getFlags() { return props.f; }
  // Bits 0 and 1 (the lighting mode) never change.
  virtual void setFlags(int value, int mask);
  virtual void setLightmapIndex(int lm) { props.lm = uint8_t(lm); }
  virtual int getLightmapIndex() { return int8_t(props.lm); }
  virtual void setLightmapChannel(int usage, int index);
  virtual bool setIntVariable(int var_id, int v);
  virtual bool setRealVariable(int var_id, float v);
  virtual bool setColor4Variable(int var_id, const Color4 &v);
  virtual bool setTextureVariable(int var_id, TextureId v);
  virtual bool hasVariable(int var_id);
  virtual bool getColor4Variable(int var_id, Color4 &out);
  virtual bool getRealVariable(int var_id, float &out);
  virtual bool getIntVariable(int var_id, int &out);
  bool getTextureVariable(int var_id, TextureId &out) { return getIntVariable(var_id, out); }
  virtual bool enumChannels(IShaderChannelCollector &collector, int &out_flags);
  // The element of the current static variant (cached), null without one.
  virtual ShaderElement *makeElement();
  // Channels as {type, usage, usage index} triples.
  virtual bool checkChannels(const int (*channels)[3], int count);
  virtual int getTextureSlotCount() { return 8; }
  virtual TextureId getTexture(int slot) { return unsigned(slot) < 8 ? props.textureId[slot] : BAD_TEXTUREID; }
  virtual void setTexture(int slot, TextureId id);
  virtual bool replaceTexture(TextureId old_id, TextureId new_id);
  virtual void getProperties(ShaderMaterialProperties &out);
  virtual bool setConstArray(const ShaderConstArray *arr);
  virtual int getConstArrayCount() { return constArray ? constArray->count : 0; }
  virtual int getClassValue() { return props.sclass ? props.sclass->classValue : -1; }
  virtual const char *getShaderClassName();
  virtual bool query32() { return false; }
  virtual String &getInfoText(String &out);

  const ShaderMaterialProperties &getProps() const { return props; }
  // The material's static variant number; -1 for none (the key maps to "no variant").
  int chooseStaticVariant() const;
  const ShaderCode *staticVariantCode() const;
  int getPassCount() const { return props.passCount; }
  int getRegistrySlot() const { return registrySlot; }
  // Elements made so far (null where none), one per static variant.
  ShaderElement *getCachedElement(int variant) const;
  int elementCacheSize() const { return int(elements.size()); }
  const ShaderConstArray *getConstArray() const { return constArray; }

  // Made by the creators below.
  explicit ShaderMaterial(const ShaderMaterialProperties &p);
  ShaderMaterial(const ShaderMaterial &) = delete;
  ShaderMaterial &operator=(const ShaderMaterial &) = delete;
  ~ShaderMaterial() override;

private:
  ShaderMaterialProperties props;
  std::vector<ShaderMatVarValue> values; // one per class variable; props.values points here
  std::vector<ShaderElement *> elements; // one per static variant
  const ShaderConstArray *constArray = nullptr;
  int registrySlot = -1;

  int varIndex(int var_id, int type) const;
  // A variable of that type (-1: any) stored / copied out, size bytes of its record.
  bool storeVariable(int var_id, int type, const void *value, int size);
  bool loadVariable(int var_id, void *out, int size);
  void applyTexAssignments();
  void updateElements(int var_index);
};

ShaderMaterial *new_shader_material(const ShaderMaterialDesc *desc);
ShaderMaterial *new_shader_material_by_name(const char *class_name, const char *script);
// Made from usable properties (a description's or load_material_properties').
ShaderMaterial *new_shader_material_from_props(const ShaderMaterialProperties &p);

// Builds usable properties from a binary record whose offsets count from base. The value records
// and the class name must lie inside [base, base + base_size) and each texture index below
// tex_count (an index outside the table reads as no texture). False for offsets or counts
// outside the data; a class the dump does not have is fatal. The value records are used in
// place (texture assignments write into them).
bool load_material_properties(ShaderMaterialProperties &out, const ShaderMaterialPropertiesRecord &rec,
  uint8_t *base, size_t base_size, const TextureId *tex_ids, int tex_count);

// The material registry: live materials by slot (null for free slots).
int get_registered_material_count();
int get_material_registry_size();
ShaderMaterial *get_registered_material(int slot);
bool is_material_registry_empty();
// Drops the recorded state blocks of every element of every registered material.
void delete_all_material_state_blocks();
