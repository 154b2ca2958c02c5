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
const FxSchema COMPOUND_PARAMS{"CompoundPsParams", 2,
  {{K::REF, "fx1", -1}, {K::REF, "fx2", -1}, {K::REF, "fx3", -1}, {K::REF, "fx4", -1}, {K::BOOL, "sharedEmitter"}}};
const FxSchema COMPOUND_EFFECT{
  "CompoundPs", 1, {{K::RECORD, "params", 0, &COMPOUND_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema INSECTS_PARAMS{"InsectsPsParams", 3,
  {{K::FLOAT, "speed", 1}, {K::FLOAT, "speedSpread"}, {K::FLOAT, "size", 0.1}, {K::FLOAT, "sizeSpread"},
    {K::INT, "insectCount", 10}, {K::INT, "seed"}, {K::COLOR, "color", double(0xFFFFFFFFu)},
    {K::FLOAT, "additiveAlphaScale", 1}, {K::REF, "texture", -1}, {K::INT, "shaderMode"}, {K::BOOL, "sorted"}}};
const FxSchema INSECTS_EFFECT{
  "InsectsPs", 1, {{K::RECORD, "params", 0, &INSECTS_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema RAIN_COLOR{"RainPsColor", 1,
  cat(std::vector<FxFieldDesc>{{K::COLOR, "baseColor", double(0xFFFFFFFFu)}}, curve("red"), curve("green"),
    curve("blue"), curve("alpha"))};
const FxSchema RAIN_SIZE{"RainPsSize", 1, cat(std::vector<FxFieldDesc>{{K::FLOAT, "sizeScale", 1}}, curve("size"))};
const FxSchema RAIN_RAIN{"RainPsRain", 1,
  {{K::COLOR, "rainColor", double(0xFFFFFFFFu)}, {K::RECORD, "streakLength", 0, &RAIN_SIZE},
    {K::RECORD, "streakWidth", 0, &RAIN_SIZE}, {K::FLOAT, "gravity", 10}, {K::FLOAT, "dropVelocityX"},
    {K::FLOAT, "dropVelocityY"}, {K::FLOAT, "dropVelocityZ"}, {K::FLOAT, "dropVelocitySpreadX"},
    {K::FLOAT, "dropVelocitySpreadY"}, {K::FLOAT, "dropVelocitySpreadZ"}, {K::FLOAT, "fallHeight", 5}}};
const FxSchema RAIN_SPLASH{"RainPsSplash", 1,
  {{K::RECORD, "splashColor", 0, &RAIN_COLOR}, {K::RECORD, "splashSize", 0, &RAIN_SIZE},
    {K::FLOAT, "splashOffset"}, {K::FLOAT, "splashLife", 0.5}, {K::FLOAT, "splashLifeSpread"}}};
const FxSchema RAIN_PARAMS{"RainPsParams", 1,
  {{K::INT, "frameColumns", 1}, {K::INT, "frameRows", 1}, {K::RECORD, "rain", 0, &RAIN_RAIN},
    {K::RECORD, "splash", 0, &RAIN_SPLASH}, {K::INT, "dropCount", 10}, {K::INT, "splashCount", 10}, {K::INT, "seed"},
    {K::RECORD, "shader", 0, &STD_SHADER}}};
const FxSchema RAIN_EFFECT{
  "RainPs", 1, {{K::RECORD, "params", 0, &RAIN_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema FLOWPS2_COLOR{"FlowPsColor2", 3,
  cat(std::vector<FxFieldDesc>{{K::COLOR, "baseColor", double(0xFFFFFFFFu)},
        {K::COLOR, "baseColor2", double(0xFFFFFFFFu)}, {K::FLOAT, "brightness", 1}, {K::FLOAT, "additiveAlphaScale", 1}},
    curve("red"), curve("green"), curve("blue"), curve("alpha"))};
const FxSchema FLOWPS2_SIZE{"FlowPsSize2", 1, FLOWPS_SIZE.fields};
// FlowPsParams' fields with the version-3 colour record, then the noise and wind floats
FxSchema flowps2_params()
{
  FxSchema s{"FlowPsParams2", 4, FLOWPS_PARAMS.fields};
  s.fields[2].sub = &FLOWPS2_COLOR;
  s.fields[3].sub = &FLOWPS2_SIZE;
  for (const char *n : {"noiseScale", "noiseSpeed", "turbulence", "windScale"})
    s.fields.push_back({K::FLOAT, n, 0});
  return s;
}
const FxSchema FLOWPS2_PARAMS = flowps2_params();
const FxSchema FLOWPS2_EFFECT{
  "FlowPs2", 1, {{K::RECORD, "params", 0, &FLOWPS2_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema EMITTER_FLOW_PARAMS{"EmitterFlowPsParams", 2,
  {{K::REF, "subEffect", -1}, {K::FLOAT, "life", 1}, {K::FLOAT, "lifeSpread"}, {K::FLOAT, "randomSpeed"},
    {K::FLOAT, "normalSpeed"}, {K::FLOAT, "startVelocityX"}, {K::FLOAT, "startVelocityY"},
    {K::FLOAT, "startVelocityZ"}, {K::FLOAT, "gravity"}, {K::FLOAT, "drag"}, {K::FLOAT, "rotationRange"},
    {K::FLOAT, "spinSpeed"}, {K::FLOAT, "spinDamping"}, {K::FLOAT, "phaseSpread"}, {K::INT, "emitterCount", 4},
    {K::INT, "seed"}, {K::FLOAT, "spawnScale", 1}, {K::FLOAT, "noiseScale"}, {K::FLOAT, "noiseSpeed"},
    {K::FLOAT, "turbulence"}, {K::FLOAT, "unused"}, {K::BOOL, "burstMode"}}};
const FxSchema EMITTER_FLOW_EFFECT{"EmitterFlowPs", 1,
  {{K::RECORD, "params", 0, &EMITTER_FLOW_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};

const std::map<std::string, const FxSchema *> EFFECT_SCHEMAS = {{"EmitterFlowPs", &EMITTER_FLOW_EFFECT},{"FlowPs2", &FLOWPS2_EFFECT},{"RainPs", &RAIN_EFFECT},{"InsectsPs", &INSECTS_EFFECT},
  {"FlowPs", &FLOWPS_EFFECT}, {"CompoundPs", &COMPOUND_EFFECT}};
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
