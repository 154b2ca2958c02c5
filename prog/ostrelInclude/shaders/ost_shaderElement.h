#pragma once
#include <shaders/ost_shaderMaterial.h>
#include <stdint.h>
#include <optional>
#include <vector>

// Shader elements: the drawable form of one static variant of a material. An element owns the
// variant's local block (material values, colours, textures), one record of four pass entries per
// dynamic variant, and the bookkeeping for state blocks and fetched data. Materials make and cache
// elements; meshes draw through them (render, setStates, prepare/renderInstanced).
//
// Pass entries are 32-bit: -1 no pass (and none after it); without state blocks the dump offset of
// the ShaderPassState record; with state blocks -2 until the block is recorded at the first draw,
// then the driver's state-block number.

struct TMatrix;

enum
{
  SHEL_PASS_NONE = -1,
  SHEL_PASS_UNRECORDED = -2,
};

// A texture local: 8 bytes {texture id, driver texture id}.
struct ShaderTexLocal
{
  TextureId texId;
  uint32_t drvTex;
};

// Where a dynamic key entry reads its value: kind 1 a local (offset), kind 2 a global (index).
struct ShaderDynKeySource
{
  uint16_t type;
  uint16_t ofsOrIndex;
};

// Written by prepare: the fetched data and the choice of dynamic variant.
struct ShaderPreparedItem
{
  const uint8_t *data;
  int dataSize;
  const uint8_t *shared;
  int sharedSize;
  const int32_t *passes;
  const ShaderDynVariant *dynVariant;
  int variant;
  uint8_t hasConstArray;
};

// One instance of renderInstanced.
struct ShaderInstanceRecord
{
  ShaderElement *elem;
  const uint8_t *overrideBlock; // fetched data of the instance (prepare)
  int overrideSize;
  const TMatrix *wtm;
  int matrixId;
};

class ShaderElement : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(ShaderElement, ZObject, 0x5D4E0107)

  const ShaderCode *code;
  const ShaderClass *sclass;
  // What the shader-code interpreter reads: the local block, the flags (SHELEM_CONST_ARRAY_SENT),
  // the constant array and the current dynamic variant.
  StcodeElement st;
  int32_t *passStates; // four entries per dynamic variant
  int curVariant;
  int32_t *curPassStates;
  std::vector<uint16_t> textureLocals;
  std::vector<ShaderDynKeySource> dynKeySources;
  int dataGeneration;
  int cacheSlot;

  ShaderElement(ShaderMaterial &m, const ShaderCode &c);
  ShaderElement(const ShaderElement &) = delete;
  ShaderElement &operator=(const ShaderElement &) = delete;
  ~ShaderElement() override;

  virtual bool prepare(ShaderPreparedItem &out, int first_reg, int end_reg);
  virtual void compareFetched(const uint8_t *data, ShaderElement *other, const uint8_t *other_data);
  virtual void renderInstanced(int start_vertex, int vertex_count, int start_index, int prim_count,
    bool states_set, bool refresh_textures, const ShaderPreparedItem &item, int first_reg, int end_reg,
    const ShaderInstanceRecord *instances, int instance_count);
  virtual bool setStates(int pass, bool run_dyn_code);
  virtual void render(int start_vertex, int vertex_count, int start_index, int prim_count, int prim_type);
  virtual bool replaceTexture(TextureId old_id, TextureId new_id);
  virtual bool usesTexture(TextureId id);
  virtual bool isTransparent() { return st.flags & 1; }
  virtual int getCodeFlags() { return st.flags & 0xFFFF; }
  virtual int getCodeValue() { return code->value; }
  virtual ShdSpan<ShaderChannelDesc> getChannels() { return shdump_slice<ShaderChannelDesc>(code->channels); }

  void deleteStateBlocks();
  uint8_t *locals() const { return st.locals; }
  const ShaderDynVariant *curDynVariant() const { return st.dynVariant; }
  // Releases the texture in a texture local and stores id with a new reference.
  void replaceTexLocal(int ofs, TextureId id);
  int dynVariantCount() const { return int(code->dynVariants.count); }
  // A copy of the texture local at ofs (locals need not be aligned); none when it does not fit.
  std::optional<ShaderTexLocal> texLocal(int ofs) const;

private:
  void storeTexLocal(int ofs, const ShaderTexLocal &t);
  void addTexLocal(int ofs, TextureId id);
  void dropTexLocal(int ofs);
};

int choose_dynamic_variant(ShaderElement &e);
void update_local_from_material(int var_index, const ShaderMaterial &m, ShaderElement &e);

// The pass state of an entry without state blocks (the dump offset), null for anything else.
const ShaderPassState *shader_pass_state_of(int32_t entry);
void apply_pass_state(ShaderElement &e, const ShaderPassState &ps);
int record_pass_state_block(ShaderElement &e, const ShaderPassState &ps);

// Process-wide rendering state.
extern int shader_pass_counter;
// The last pass entry applied by renderInstanced and (without state blocks) its element.
extern int32_t shader_last_applied_pass;
extern ShaderElement *shader_last_applied_elem;
// True while instanced rendering batches; render and setStates then mark states set outside.
extern bool shader_instancing_on;
extern bool shader_states_set_outside;
// The fetched-data generation (advanced by a global change).
int get_shader_data_generation();
// Rewinds the scratch pools of prepare (fetched data stays valid until then).
void reset_shader_fetch_pools();
int get_fetched_data_slot_count();
