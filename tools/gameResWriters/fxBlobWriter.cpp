#include "fxBlobWriter.h"
#include "resRecordWriters.h"

const FxFieldDesc *FxSchema::field(const std::string &n) const
{
  for (const FxFieldDesc &f : fields)
    if (f.name == n)
      return &f;
  return nullptr;
}

static void write_rec(BinWriter &w, const FxSchema &s, const FxRec &r)
{
  w.i32(r.version != -1000000 ? r.version : s.version);
  for (const FxFieldDesc &f : s.fields)
  {
    auto num = r.nums.find(f.name);
    double v = num != r.nums.end() ? num->second : f.def;
    switch (f.kind)
    {
      case FxFieldKind::FLOAT: w.f32(float(v)); break;
      case FxFieldKind::INT:
      case FxFieldKind::BOOL:
      case FxFieldKind::REF: w.i32(int32_t(int64_t(v))); break;
      case FxFieldKind::COLOR: w.u32(uint32_t(int64_t(v))); break;
      case FxFieldKind::RECORD:
      {
        auto it = r.recs.find(f.name);
        write_rec(w, *f.sub, it != r.recs.end() ? it->second : FxRec());
        break;
      }
      case FxFieldKind::ARRAY:
      {
        auto it = r.arrays.find(f.name);
        static const std::vector<FxRec> none;
        const std::vector<FxRec> &elems = it != r.arrays.end() ? it->second : none;
        auto c = r.counts.find(f.name);
        w.i32(c != r.counts.end() ? c->second : int(elems.size()));
        for (const FxRec &e : elems)
          write_rec(w, *f.sub, e);
        break;
      }
    }
  }
}

std::vector<uint8_t> write_fx_record(const FxSchema &schema, const FxRec &rec)
{
  BinWriter w;
  write_rec(w, schema, rec);
  return w.buf;
}

namespace
{
using K = FxFieldKind;
std::vector<FxFieldDesc> curve(const std::string &p, double c1 = 1)
{
  return {{K::FLOAT, p + "0", 0}, {K::FLOAT, p + "1", c1}, {K::FLOAT, p + "2", 0}, {K::FLOAT, p + "3", 0}};
}
template <class... V>
std::vector<FxFieldDesc> cat(std::vector<FxFieldDesc> a, V... rest)
{
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

const FxSchema FLOWPS_COLOR{"FlowPsColor", 2,
  cat(std::vector<FxFieldDesc>{{K::COLOR, "baseColor", double(0xFFFFFFFFu)}, {K::FLOAT, "brightness", 1},
        {K::FLOAT, "additiveAlphaScale", 1}},
    curve("red"), curve("green"), curve("blue"), curve("alpha"))};
const FxSchema FLOWPS_SIZE{"FlowPsSize", 1,
  cat(std::vector<FxFieldDesc>{{K::FLOAT, "sizeScale", 1}, {K::FLOAT, "stretch", 0}}, curve("size"))};
const FxSchema FLOWPS_PARAMS{"FlowPsParams", 3,
  {{K::INT, "frameColumns", 1}, {K::INT, "frameRows", 1}, {K::RECORD, "color", 0, &FLOWPS_COLOR},
    {K::RECORD, "size", 0, &FLOWPS_SIZE}, {K::FLOAT, "life", 1}, {K::FLOAT, "lifeSpread"}, {K::FLOAT, "randomSpeed"},
    {K::FLOAT, "normalSpeed"}, {K::FLOAT, "startVelocityX"}, {K::FLOAT, "startVelocityY"},
    {K::FLOAT, "startVelocityZ"}, {K::FLOAT, "gravity"}, {K::FLOAT, "drag"}, {K::FLOAT, "rotationRange"},
    {K::FLOAT, "spinSpeed"}, {K::FLOAT, "spinDamping"}, {K::FLOAT, "phaseSpread"}, {K::FLOAT, "frameSpeed"},
    {K::INT, "particleCount", 10}, {K::INT, "seed"}, {K::REF, "texture", -1}, {K::INT, "shaderMode"},
    {K::BOOL, "sorted"}, {K::BOOL, "useColorMult"}, {K::BOOL, "burstMode"}, {K::FLOAT, "spawnScale", 1}}};
const FxSchema STD_EMITTER{"StdEmitterParams", 2,
  {{K::FLOAT, "radius", 1}, {K::FLOAT, "height", 1}, {K::FLOAT, "width", 1}, {K::FLOAT, "depth", 1},
    {K::BOOL, "isVolume"}, {K::INT, "geometry"}}};
const FxSchema STD_SHADER{"StdFxShaderParams", 2,
  {{K::REF, "texture", -1}, {K::INT, "shader"}, {K::BOOL, "sorted"}, {K::BOOL, "useColorMult"}}};
const FxSchema FLOWPS_EFFECT{
  "FlowPs", 1, {{K::RECORD, "params", 0, &FLOWPS_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};

const std::map<std::string, const FxSchema *> EFFECT_SCHEMAS = {{"FlowPs", &FLOWPS_EFFECT}};
} // namespace

const FxSchema *find_fx_effect_schema(const std::string &class_name)
{
  auto it = EFFECT_SCHEMAS.find(class_name);
  return it != EFFECT_SCHEMAS.end() ? it->second : nullptr;
}

std::vector<std::string> fx_effect_schema_names()
{
  std::vector<std::string> names;
  for (auto &e : EFFECT_SCHEMAS)
    names.push_back(e.first);
  return names;
}

const FxSchema &fx_std_emitter_schema() { return STD_EMITTER; }
const FxSchema &fx_std_shader_schema() { return STD_SHADER; }
const FxSchema &fx_flowps_params_schema() { return FLOWPS_PARAMS; }

std::vector<uint8_t> write_fx_effect_record(const std::string &class_name, const FxRec &blob)
{
  const FxSchema *s = find_fx_effect_schema(class_name);
  return write_effect_record(class_name, s ? write_fx_record(*s, blob) : std::vector<uint8_t>());
}
