/*
 * Turns effect parameter records into bytes according to schemas. An FxSchema lists typed fields
 * with their defaults, and write_rec walks those fields in order. It writes the record's version,
 * then each field's value taken from the FxRec or from the default, and recurses into sub-records
 * and arrays. A name-keyed table maps effect class names to their top-level schemas, and
 * write_fx_effect_record passes the resulting bytes to write_effect_record. Two layouts are
 * written by hand instead of by schema: the shell mesh that follows the shells record, and the
 * baked blob of shaders, meshes and keyframe tracks.
 */
#include "fxBlobWriter.h"
#include "resRecordWriters.h"

// Linear search that returns the first field with the name, or nullptr. The pointer points into
// fields and stays valid only while that vector is neither resized nor destroyed.
const FxFieldDesc *FxSchema::field(const std::string &n) const
{
  for (const FxFieldDesc &f : fields)
    if (f.name == n)
      return &f;
  return nullptr;
}

static void write_rec(BinWriter &w, const FxSchema &s, const FxRec &r)
{
  // A record version of -1000000 means the schema's version is written instead, which is how a
  // default FxRec gets the schema version. The schema name is never written; only the version and
  // the field values are.
  w.i32(r.version != -1000000 ? r.version : s.version);
  for (const FxFieldDesc &f : s.fields)
  {
    auto num = r.nums.find(f.name);
    // Every scalar kind is read from the same map of doubles. Missing names take f.def, and map
    // entries that no field names are ignored. Example: with FLOWPS_PARAMS and no "particleCount"
    // entry, the int32 10 is written.
    double v = num != r.nums.end() ? num->second : f.def;
    switch (f.kind)
    {
      case FxFieldKind::FLOAT: w.f32(float(v)); break;
      case FxFieldKind::INT:
      case FxFieldKind::BOOL:
      // Going through int64_t lets one double hold both negative values and full 32-bit values. A
      // REF default of -1 is written as FF FF FF FF.
      case FxFieldKind::REF: w.i32(int32_t(int64_t(v))); break;
      // The int64 to uint32 conversion is modular, so the colour default double(0xFFFFFFFF) =
      // 4294967295 is written as FF FF FF FF.
      case FxFieldKind::COLOR: w.u32(uint32_t(int64_t(v))); break;
      case FxFieldKind::RECORD:
      {
        auto it = r.recs.find(f.name);
        // A missing sub-record is written as a default FxRec: the sub-schema's version and all of
        // its defaults. RECORD and ARRAY fields need a non-null sub.
        write_rec(w, *f.sub, it != r.recs.end() ? it->second : FxRec());
        break;
      }
      case FxFieldKind::ARRAY:
      {
        auto it = r.arrays.find(f.name);
        // Static, so the reference bound on the next line never refers to a temporary.
        static const std::vector<FxRec> none;
        const std::vector<FxRec> &elems = it != r.arrays.end() ? it->second : none;
        auto c = r.counts.find(f.name);
        // An entry in counts replaces the written count while the same elements are still written.
        // The count can therefore differ from the number of records that follow. Without an entry,
        // the count is elems.size().
        w.i32(c != r.counts.end() ? c->second : int(elems.size()));
        for (const FxRec &e : elems)
          write_rec(w, *f.sub, e);
        break;
      }
    }
  }
}

// Only the record itself is written, with no header or length prefix around it.
std::vector<uint8_t> write_fx_record(const FxSchema &schema, const FxRec &rec)
{
  BinWriter w;
  write_rec(w, schema, rec);
  return w.buf;
}

namespace
{
using K = FxFieldKind;
// Four floats named p0..p3 with defaults 0, c1, 0, 0. Example: curve("red") gives red0=0, red1=1,
// red2=0, red3=0.
std::vector<FxFieldDesc> curve(const std::string &p, double c1 = 1)
{
  return {{K::FLOAT, p + "0", 0}, {K::FLOAT, p + "1", c1}, {K::FLOAT, p + "2", 0}, {K::FLOAT, p + "3", 0}};
}
// Appends each of the remaining vectors to a copy of the first one, in argument order, using a
// fold over the comma operator.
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
// This copy, and the ones made by flowps2_params and anim_plane2_params, read other schemas'
// fields during dynamic initialization. That works only because those schemas are defined earlier
// in this same file, which fixes their initialization order.
const FxSchema FLOWPS2_SIZE{"FlowPsSize2", 1, FLOWPS_SIZE.fields};
// FlowPsParams' fields with the version-3 colour record, then the noise and wind floats
FxSchema flowps2_params()
{
  FxSchema s{"FlowPsParams2", 4, FLOWPS_PARAMS.fields};
  // Indices 2 and 3 are the color and size record fields of FLOWPS_PARAMS. Reordering that
  // schema's fields would change which fields these lines replace.
  s.fields[2].sub = &FLOWPS2_COLOR;
  s.fields[3].sub = &FLOWPS2_SIZE;
  // The four new floats go after spawnScale, the last field of FLOWPS_PARAMS, so this schema is
  // that layout plus 16 bytes.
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

// The curve records of the animated planes and lens flares (one layout for both families).
std::vector<FxFieldDesc> const_curve(const std::string &p, double c0)
{
  // Unlike curve, the given default goes on the first element (c0) and the other three are 0.
  return {{K::FLOAT, p + "0", c0}, {K::FLOAT, p + "1", 0}, {K::FLOAT, p + "2", 0}, {K::FLOAT, p + "3", 0}};
}
const FxSchema ANIM_CURVE_TIME{"AnimCurveTime", 1,
  {{K::FLOAT, "timeScale", 1}, {K::FLOAT, "phaseMin"}, {K::FLOAT, "phaseMax"}, {K::INT, "wrapMode", 1}}};
// curves c0..c3, constant 1 unless set
const FxSchema ANIM_NORM_SCALAR{
  "AnimNormScalar", 1, cat(const_curve("c", 1), std::vector<FxFieldDesc>{{K::RECORD, "time", 0, &ANIM_CURVE_TIME}})};
const FxSchema ANIM_SCALAR_ONE{"AnimScalar", 1,
  cat(std::vector<FxFieldDesc>{{K::FLOAT, "scale", 1}}, const_curve("c", 1),
    std::vector<FxFieldDesc>{{K::RECORD, "time", 0, &ANIM_CURVE_TIME}})};
// offsets, rotations and spin: scale 0 unless set
const FxSchema ANIM_SCALAR_ZERO{"AnimScalar", 1,
  cat(std::vector<FxFieldDesc>{{K::FLOAT, "scale", 0}}, const_curve("c", 1),
    std::vector<FxFieldDesc>{{K::RECORD, "time", 0, &ANIM_CURVE_TIME}})};
const FxSchema ANIM_RGB{"AnimRgb", 1,
  cat(const_curve("r", 1), const_curve("g", 1), const_curve("b", 1),
    std::vector<FxFieldDesc>{{K::RECORD, "time", 0, &ANIM_CURVE_TIME}})};
const FxSchema ANIM_PLANE_COLOR{"AnimPlaneColor", 2,
  {{K::COLOR, "baseColor", double(0xFFFFFFFFu)}, {K::FLOAT, "additiveAlpha", 4},
    {K::RECORD, "alpha", 0, &ANIM_NORM_SCALAR}, {K::RECORD, "brightness", 0, &ANIM_NORM_SCALAR},
    {K::RECORD, "rgb", 0, &ANIM_RGB}}};
const FxSchema LENS_FLARE_COLOR{"LensFlareColor", 1,
  {{K::COLOR, "baseColor", double(0xFFFFFFFFu)}, {K::RECORD, "alpha", 0, &ANIM_NORM_SCALAR},
    {K::RECORD, "brightness", 0, &ANIM_NORM_SCALAR}, {K::RECORD, "rgb", 0, &ANIM_RGB}}};
const FxSchema ANIM_TC{
  "AnimTc", 1, {{K::FLOAT, "u"}, {K::FLOAT, "v"}, {K::FLOAT, "uSize", 1024}, {K::FLOAT, "vSize", 1024}}};
const FxSchema ANIM_LIFE{"AnimLife", 2,
  {{K::FLOAT, "life", 1}, {K::FLOAT, "lifeVar"}, {K::FLOAT, "delay"}, {K::FLOAT, "delayVar"}, {K::BOOL, "repeat"},
    {K::FLOAT, "repeatDelay"}, {K::FLOAT, "repeatDelayVar"}}};
const FxSchema ANIM_PLANE_PARAMS{"AnimPlaneParams", 3,
  {{K::RECORD, "life", 0, &ANIM_LIFE}, {K::RECORD, "color", 0, &ANIM_PLANE_COLOR},
    {K::RECORD, "size", 0, &ANIM_SCALAR_ONE}, {K::RECORD, "scaleX", 0, &ANIM_SCALAR_ONE},
    {K::RECORD, "scaleY", 0, &ANIM_SCALAR_ONE}, {K::RECORD, "rot1", 0, &ANIM_SCALAR_ZERO},
    {K::RECORD, "rot2", 0, &ANIM_SCALAR_ZERO}, {K::RECORD, "spin", 0, &ANIM_SCALAR_ZERO},
    {K::RECORD, "offsetX", 0, &ANIM_SCALAR_ZERO}, {K::RECORD, "offsetY", 0, &ANIM_SCALAR_ZERO},
    {K::RECORD, "offsetZ", 0, &ANIM_SCALAR_ZERO}, {K::RECORD, "tc", 0, &ANIM_TC}, {K::BOOL, "placeAtEmitted", 1},
    {K::BOOL, "orientToNormal"}, {K::BOOL, "attachToEmitter"}, {K::FLOAT, "startSpin"}, {K::FLOAT, "startSpinVar"},
    {K::BOOL, "randomSpinDir"}, {K::FLOAT, "offset.x"}, {K::FLOAT, "offset.y"}, {K::FLOAT, "offset.z"},
    {K::INT, "orientation"}, {K::FLOAT, "cameraShift"}}};
FxSchema anim_plane2_params()
{
  // Keeps version 3 and adds framesAcross, framesDown and frameCycles after cameraShift.
  FxSchema s{"AnimPlane2Params", 3, ANIM_PLANE_PARAMS.fields};
  s.fields.push_back({K::INT, "framesAcross", 1});
  s.fields.push_back({K::INT, "framesDown", 1});
  s.fields.push_back({K::FLOAT, "frameCycles", 1});
  return s;
}
const FxSchema ANIM_PLANE2_PARAMS = anim_plane2_params();
// The ARRAY field writes an int32 count and then each plane record, and each plane record starts
// with its own version.
const FxSchema ANIM_PLANES_PARAMS{"AnimPlanesFxParams", 1,
  {{K::INT, "seed"}, {K::RECORD, "shader", 0, &STD_SHADER}, {K::ARRAY, "planes", 0, &ANIM_PLANE_PARAMS}}};
const FxSchema ANIM_PLANES2_PARAMS{"AnimPlanes2FxParams", 1,
  {{K::INT, "seed"}, {K::RECORD, "shader", 0, &STD_SHADER}, {K::ARRAY, "planes", 0, &ANIM_PLANE2_PARAMS}}};
const FxSchema ANIM_PLANES_EFFECT{
  "AnimPlanesFx", 1, {{K::RECORD, "params", 0, &ANIM_PLANES_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema ANIM_PLANES2_EFFECT{
  "AnimPlanes2Fx", 1, {{K::RECORD, "params", 0, &ANIM_PLANES2_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema LENS_FLARE_PARAMS{"LensFlareParams", 2,
  {{K::RECORD, "color", 0, &LENS_FLARE_COLOR}, {K::RECORD, "size", 0, &ANIM_SCALAR_ONE},
    {K::RECORD, "scaleX", 0, &ANIM_SCALAR_ONE}, {K::RECORD, "scaleY", 0, &ANIM_SCALAR_ONE},
    {K::RECORD, "spin", 0, &ANIM_SCALAR_ZERO}, {K::RECORD, "position", 0, &ANIM_SCALAR_ONE},
    {K::RECORD, "tc", 0, &ANIM_TC}, {K::FLOAT, "startSpin"}, {K::FLOAT, "startSpinVar"},
    {K::BOOL, "randomSpinDir"}}};
// The four fade curve floats sit between fadeAngle and fadeNear, and the elements array comes
// last.
const FxSchema LENS_FLARE_FX_PARAMS{"LensFlareFxParams", 2,
  cat(std::vector<FxFieldDesc>{{K::RECORD, "life", 0, &ANIM_LIFE}, {K::FLOAT, "occlusionSize", 0.1},
        {K::RECORD, "size", 0, &ANIM_SCALAR_ONE}, {K::RECORD, "alpha", 0, &ANIM_NORM_SCALAR},
        {K::RECORD, "rotation", 0, &ANIM_SCALAR_ZERO}, {K::FLOAT, "fadeAngle", 90}},
    const_curve("fade", 1),
    std::vector<FxFieldDesc>{{K::FLOAT, "fadeNear"}, {K::FLOAT, "fadeFar"}, {K::INT, "seed"},
      {K::RECORD, "shader", 0, &STD_SHADER}, {K::ARRAY, "elements", 0, &LENS_FLARE_PARAMS}})};
const FxSchema LENS_FLARE_EFFECT{
  "LensFlareFx", 1, {{K::RECORD, "params", 0, &LENS_FLARE_FX_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
const FxSchema FLARE_PARAMS{"FlareFxParams", 1,
  {{K::FLOAT, "size", 1}, {K::COLOR, "color", double(0xFFFFFFFFu)}, {K::FLOAT, "innerAngle", 30},
    {K::FLOAT, "outerAngle", 60}, {K::FLOAT, "cameraOffset"}, {K::RECORD, "shader", 0, &STD_SHADER}}};
const FxSchema FLARE_EFFECT{"FlareFx", 1, {{K::RECORD, "params", 0, &FLARE_PARAMS}}};
const FxSchema LIGHTNING_PARAMS{"LightningFxParams", 1,
  {{K::INT, "maxArcs", 4}, {K::INT, "maxSegments", 16}, {K::FLOAT, "segmentLength", 0.5}, {K::INT, "frames", 1},
    {K::FLOAT, "width", 0.1}, {K::FLOAT, "widthVar"}, {K::FLOAT, "noise", 0.5}, {K::FLOAT, "texLength", 1},
    {K::FLOAT, "texScroll"}, {K::FLOAT, "additiveAlpha", 4}, {K::FLOAT, "life", 0.5}, {K::FLOAT, "lifeVar"},
    {K::INT, "seed"}, {K::RECORD, "shader", 0, &STD_SHADER}}};
const FxSchema LIGHTNING_EFFECT{"LightningFx", 1, {{K::RECORD, "params", 0, &LIGHTNING_PARAMS}}};

// Blood2Ps and BloodPs: the same size, colour, drop and splash records; the parameter records differ.
FxSchema blood_size(const char *n) { return {n, 1, cat(std::vector<FxFieldDesc>{{K::FLOAT, "scale", 1}}, curve("c"))}; }
FxSchema blood_color(const char *n)
{
  return {n, 1,
    cat(std::vector<FxFieldDesc>{{K::COLOR, "baseColor", double(0xFFFFFFFFu)}}, curve("red"), curve("green"),
      curve("blue"), curve("alpha"))};
}
const FxSchema BLOOD2_SIZE = blood_size("Blood2PsSize"), BLOOD_SIZE = blood_size("BloodPsSize");
const FxSchema BLOOD2_COLOR = blood_color("Blood2PsColor"), BLOOD_COLOR = blood_color("BloodPsColor");
// One size schema serves both the length and the width records.
FxSchema blood_rain(const char *n, const FxSchema *size)
{
  return {n, 1,
    {{K::COLOR, "dropColor", double(0xFFFFFFFFu)}, {K::RECORD, "length", 0, size}, {K::RECORD, "width", 0, size},
      {K::FLOAT, "gravity", 10}, {K::FLOAT, "speed", 1}, {K::FLOAT, "speedVar"}, {K::FLOAT, "spread"},
      {K::FLOAT, "fallHeight", 2}}};
}
const FxSchema BLOOD2_RAIN = blood_rain("Blood2PsRain", &BLOOD2_SIZE), BLOOD_RAIN = blood_rain("BloodPsRain", &BLOOD_SIZE);
FxSchema blood_splash(const char *n, const FxSchema *color, const FxSchema *size)
{
  return {n, 1,
    {{K::RECORD, "color", 0, color}, {K::RECORD, "size", 0, size}, {K::FLOAT, "offset"}, {K::FLOAT, "life", 1},
      {K::FLOAT, "lifeVar"}}};
}
const FxSchema BLOOD2_SPLASH = blood_splash("Blood2PsSplash", &BLOOD2_COLOR, &BLOOD2_SIZE);
const FxSchema BLOOD_SPLASH = blood_splash("BloodPsSplash", &BLOOD_COLOR, &BLOOD_SIZE);
// The field order differs from BloodPsParams. Here floorAngle is the fifth field, before drops,
// while in BloodPsParams it follows dropsPerUnit. The two families cannot share one record.
const FxSchema BLOOD2_PARAMS{"Blood2PsParams", 1,
  {{K::INT, "framesAcross", 1}, {K::INT, "framesDown", 1}, {K::INT, "floorFrames", 1}, {K::INT, "wallFrames", 1},
    {K::FLOAT, "floorAngle", 45}, {K::RECORD, "drops", 0, &BLOOD2_RAIN}, {K::FLOAT, "splashLead"},
    {K::RECORD, "splash", 0, &BLOOD2_SPLASH}, {K::FLOAT, "dropsPerUnit", 1}, {K::INT, "maxDrops", 10},
    {K::INT, "maxSplashes", 10}, {K::INT, "seed"}, {K::RECORD, "shader", 0, &STD_SHADER}}};
const FxSchema BLOOD2_EFFECT{"Blood2Ps", 1, {{K::RECORD, "params", 0, &BLOOD2_PARAMS}}};
const FxSchema BLOOD_PARAMS{"BloodPsParams", 2,
  {{K::INT, "framesAcross", 1}, {K::INT, "framesDown", 1}, {K::RECORD, "drops", 0, &BLOOD_RAIN},
    {K::FLOAT, "splashLead"}, {K::RECORD, "splash", 0, &BLOOD_SPLASH}, {K::FLOAT, "dropsPerUnit", 1},
    {K::FLOAT, "floorAngle", 45}, {K::INT, "maxDrops", 10}, {K::INT, "maxSplashes", 10}, {K::INT, "seed"},
    {K::RECORD, "shader", 0, &STD_SHADER}}};
const FxSchema BLOOD_EFFECT{"BloodPs", 1, {{K::RECORD, "params", 0, &BLOOD_PARAMS}}};
const FxSchema LEAVES_PARAMS{"LeavesPsParams", 2,
  cat(std::vector<FxFieldDesc>{{K::INT, "framesAcross", 1}, {K::INT, "framesDown", 1}, {K::FLOAT, "size", 0.2},
        {K::FLOAT, "sizeVar"}, {K::FLOAT, "restOffset"}, {K::FLOAT, "life", 5}, {K::FLOAT, "fadeIn"},
        {K::FLOAT, "fadeOut"}, {K::FLOAT, "swingDist", 1}, {K::FLOAT, "swingDistVar"}, {K::FLOAT, "swingDrop", 0.5},
        {K::FLOAT, "swingDropVar"}, {K::FLOAT, "swingTime", 1}, {K::FLOAT, "swingTimeVar"}, {K::FLOAT, "swingSpread"},
        {K::FLOAT, "landingFraction"}, {K::INT, "leafCount", 10}, {K::INT, "seed"}},
    curve("swing"),
    std::vector<FxFieldDesc>{{K::REF, "texture", -1}, {K::INT, "shader"}, {K::BOOL, "sorted"}})};
const FxSchema LEAVES_EFFECT{
  "LeavesPs", 1, {{K::RECORD, "params", 0, &LEAVES_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};

const FxSchema TRAIL_FX_PARAMS{"TrailFxParams", 4,
  {{K::INT, "maxTrails", 4}, {K::INT, "segments", 8}, {K::FLOAT, "trailTime", 1}, {K::INT, "frames", 1},
    {K::FLOAT, "texRepeat", 1}, {K::FLOAT, "texScroll"}, {K::FLOAT, "additiveAlpha", 4},
    {K::RECORD, "shader", 0, &STD_SHADER}}};
const FxSchema TRAIL_FX_EFFECT{"TrailFx", 1, {{K::RECORD, "params", 0, &TRAIL_FX_PARAMS}}};
const FxSchema TRAIL_FLOW_COLOR{"TrailFlowFxColor", 2,
  cat(std::vector<FxFieldDesc>{{K::COLOR, "color", double(0xFFFFFFFFu)}, {K::FLOAT, "brightness", 1},
        {K::FLOAT, "additiveAlpha", 4}},
    curve("red"), curve("green"), curve("blue"), curve("alpha"))};
const FxSchema TRAIL_FLOW_SIZE{"TrailFlowFxSize", 1, cat(std::vector<FxFieldDesc>{{K::FLOAT, "scale", 1}}, curve("size"))};
const FxSchema TRAIL_FLOW_PARAMS{"TrailFlowFxParams", 3,
  {{K::INT, "count", 4}, {K::INT, "segments", 8}, {K::FLOAT, "trailTime", 1}, {K::INT, "frames", 1},
    {K::FLOAT, "texRepeat", 1}, {K::FLOAT, "texScroll"}, {K::RECORD, "color", 0, &TRAIL_FLOW_COLOR},
    {K::RECORD, "size", 0, &TRAIL_FLOW_SIZE}, {K::FLOAT, "life", 1}, {K::FLOAT, "lifeVar"},
    {K::FLOAT, "velocityFactor"}, {K::FLOAT, "directionFactor"}, {K::FLOAT, "wanderRate"},
    {K::FLOAT, "normalFactor"}, {K::FLOAT, "offset.x"}, {K::FLOAT, "offset.y"}, {K::FLOAT, "offset.z"},
    {K::FLOAT, "gravity"}, {K::FLOAT, "drag"}, {K::INT, "seed"}, {K::RECORD, "shader", 0, &STD_SHADER},
    {K::BOOL, "burst"}, {K::FLOAT, "spawnScale", 1}}};
const FxSchema TRAIL_FLOW_EFFECT{
  "TrailFlowFx", 1, {{K::RECORD, "params", 0, &TRAIL_FLOW_PARAMS}, {K::RECORD, "emitter", 0, &STD_EMITTER}}};
// The parameters only: the mesh that follows them is written by write_shells_ps_blob.
const FxSchema SHELLS_PARAMS{"ShellsPsParams", 1,
  {{K::INT, "seed"}, {K::FLOAT, "spread"}, {K::FLOAT, "speed", 5}, {K::FLOAT, "gravity", -9.8},
    {K::FLOAT, "bounce", 0.4}, {K::FLOAT, "friction", 0.6}, {K::FLOAT, "life", 3}, {K::FLOAT, "unused0"},
    {K::FLOAT, "stepTime", 0.05}, {K::FLOAT, "radius", 0.02}, {K::REF, "texture", -1}, {K::INT, "unused1"},
    {K::BOOL, "unused2"}}};
const FxSchema SHELLS_EFFECT{"ShellsPs", 2, {{K::RECORD, "params", 0, &SHELLS_PARAMS}}};

// std::map keeps its keys sorted, so lookups are by exact class name, and the listing below comes
// out in name order, not in the order written here.
const std::map<std::string, const FxSchema *> EFFECT_SCHEMAS = {{"EmitterFlowPs", &EMITTER_FLOW_EFFECT},{"FlowPs2", &FLOWPS2_EFFECT},{"RainPs", &RAIN_EFFECT},{"InsectsPs", &INSECTS_EFFECT},
  {"FlowPs", &FLOWPS_EFFECT}, {"CompoundPs", &COMPOUND_EFFECT}, {"AnimPlanesFx", &ANIM_PLANES_EFFECT},
  {"AnimPlanes2Fx", &ANIM_PLANES2_EFFECT}, {"LensFlareFx", &LENS_FLARE_EFFECT}, {"FlareFx", &FLARE_EFFECT},
  {"LightningFx", &LIGHTNING_EFFECT}, {"Blood2Ps", &BLOOD2_EFFECT}, {"BloodPs", &BLOOD_EFFECT},
  {"LeavesPs", &LEAVES_EFFECT}, {"TrailFx", &TRAIL_FX_EFFECT}, {"TrailFlowFx", &TRAIL_FLOW_EFFECT},
  {"ShellsPs", &SHELLS_EFFECT}};
} // namespace

// Returns nullptr for a class name that is not in the table.
const FxSchema *find_fx_effect_schema(const std::string &class_name)
{
  auto it = EFFECT_SCHEMAS.find(class_name);
  return it != EFFECT_SCHEMAS.end() ? it->second : nullptr;
}

// Returns the names sorted, as the map stores them.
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

// For an unknown class name, an empty payload is passed to write_effect_record and no error is
// raised.
std::vector<uint8_t> write_fx_effect_record(const std::string &class_name, const FxRec &blob)
{
  const FxSchema *s = find_fx_effect_schema(class_name);
  return write_effect_record(class_name, s ? write_fx_record(*s, blob) : std::vector<uint8_t>());
}

// The shells record comes first, with the mesh appended after it. A null mesh leaves just the
// record.
std::vector<uint8_t> write_shells_ps_blob(const FxRec &blob, const FxShellMesh *mesh)
{
  BinWriter w;
  w.buf = write_fx_record(SHELLS_EFFECT, blob);
  if (!mesh)
    return w.buf;
  // A count left at FxShellMesh::UNSET is taken from the vector's size. Any other value is written
  // as given, even if it differs from the data that follows.
  w.i32(mesh->vertexCount != FxShellMesh::UNSET ? mesh->vertexCount : int(mesh->positions.size()));
  w.i32(mesh->indexCount != FxShellMesh::UNSET ? mesh->indexCount : int(mesh->indices.size()));
  // Each vertex is 24 bytes: three position floats, a zero uint32 and two texcoord floats.
  // Vertices past the end of texcoords get (0, 0).
  for (size_t i = 0; i < mesh->positions.size(); i++)
  {
    w.floats(&mesh->positions[i][0], 3);
    w.u32(0);
    float tc[2] = {0, 0};
    if (i < mesh->texcoords.size())
      tc[0] = mesh->texcoords[i][0], tc[1] = mesh->texcoords[i][1];
    w.floats(tc, 2);
  }
  for (int idx : mesh->indices)
    w.i32(idx);
  // Normals follow the indices with no count of their own: three floats for each entry in normals.
  for (const auto &n : mesh->normals)
    w.floats(&n[0], 3);
  return w.buf;
}

// The blob holds three lists (shaders, meshes, tracks), and each list starts with its own version
// int32 followed by its entry count.
std::vector<uint8_t> write_baked_fx_blob(const FxBakedBlob &b)
{
  BinWriter w;
  w.i32(b.version);
  w.i32(b.shaderListVersion);
  w.i32(int(b.shaders.size()));
  for (const std::string &name : b.shaders)
  {
    // Each shader name is one length byte, the characters and a zero byte. Example: "fx" is
    // written as 02 'f' 'x' 00.
    w.u8(uint8_t(name.size()));
    w.bytes(name.data(), name.size());
    w.u8(0);
  }
  w.i32(b.meshListVersion);
  w.i32(int(b.meshes.size()));
  for (const FxBakedBlob::Mesh &m : b.meshes)
  {
    w.i32(int(m.verts.size()));
    w.i32(int(m.indices.size()));
    // Each vertex is 24 bytes: three position floats, a uint32 colour and two texcoord floats. The
    // mesh's indices follow as uint32.
    for (const FxBakedBlob::Vertex &v : m.verts)
    {
      w.floats(v.pos, 3);
      w.u32(v.color);
      w.floats(v.tc, 2);
    }
    for (uint32_t i : m.indices)
      w.u32(i);
  }
  w.i32(b.trackListVersion);
  w.i32(int(b.tracks.size()));
  for (const FxBakedBlob::Track &t : b.tracks)
  {
    w.i32(t.shader);
    w.i32(t.mesh);
    // The texture indices have no count before them, so every entry t.textures holds is written.
    for (int tex : t.textures)
      w.i32(tex);
    w.f32(t.startTime);
    w.f32(t.endTime);
    // All four key counts come before any keys. The keys are then grouped by kind: 4 floats per
    // pos key, 5 per rot key, 4 per scale key, and a uint32 plus a float per colour key. Example:
    // 2 pos keys and 1 rot key give 32 + 20 bytes.
    w.i32(int(t.pos.size()));
    w.i32(int(t.rot.size()));
    w.i32(int(t.scale.size()));
    w.i32(int(t.color.size()));
    for (const auto &k : t.pos)
      w.floats(k.data(), 4);
    for (const auto &k : t.rot)
      w.floats(k.data(), 5);
    for (const auto &k : t.scale)
      w.floats(k.data(), 4);
    for (const auto &k : t.color)
    {
      w.u32(k.first);
      w.f32(k.second);
    }
  }
  return w.buf;
}
