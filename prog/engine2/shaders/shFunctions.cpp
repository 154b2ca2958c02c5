// Built-in shader functions: time phases, trigonometry, powers, sprite frames, wind and fade.
#include <shaders/ost_shaderFuncs.h>
#include <debug/ost_fatal.h>
#include <math.h>

uint32_t shader_time = 0;

// dt is in seconds and is rounded to ten-thousandths: a 0.016 s frame adds 160 to shader_time.
void advance_shader_time(float dt) { shader_time += uint32_t(lrintf(dt * 10000.0f)); }

// The position of each entry is the function id that the lookups below take, so entry 8 is the one
// named BF_ANIM_FRAME and takes four arguments.
static const struct
{
  const char *name;
  int args;
} functions[11] = {{"BF_TIME_PHASE", 2}, {"BF_SIN", 1}, {"BF_COS", 1}, {"BF_POW", 2}, {"BF_ROOT", 2}, {"BF_SQRT", 1},
  {"BF_RAD", 1}, {"BF_DEG", 1}, {"BF_ANIM_FRAME", 4}, {"BF_WIND_COEFF", 2}, {"BF_FADE_VAL", 4}};

// Ids outside 0..10 get a placeholder name and zero arguments instead of reading past the table.
const char *get_shader_function_name(int id) { return id >= 0 && id < 11 ? functions[id].name : "<?}"; }
int get_shader_function_arg_count(int id) { return id >= 0 && id < 11 ? functions[id].args : 0; }
// Callers must give these two functions room for four output floats; every other id writes one.
int get_shader_function_result_count(int id) { return id == BF_ANIM_FRAME || id == BF_WIND_COEFF ? 4 : 1; }

// Period and offset are quantized to the same ten-thousandths as shader_time, and the result lies
// in [0,1). Example: period 2, offset 0.5 and shader_time 30000 give p=20000 and o=5000, and 35000
// % 20000 = 15000, which returns 0.75. A period that rounds to zero returns 0 rather than dividing
// by zero.
float get_shader_phase(float period, float offset)
{
  uint32_t p = uint32_t(lrintf(period * 10000.0f));
  uint32_t o = uint32_t(lrintf(offset * 10000.0f));
  if (!p)
    return 0.0f;
  return float((o + shader_time) % p) / float(p);
}

// Splits [0,1] into 11 segments with widths proportional to W, which sum to 9.38. It finds the
// segment k holding c, writes the position t inside it, and blends S[k] into E[k]. Each E[k]
// equals S[k+1], so out[1] is continuous across segment borders. Example: c=0.05 falls in segment
// 0 (end 1/9.38, about 0.107), so t is about 0.47 and out[1]=1.
static void wind_coeff(float c, float *out)
{
  static const float W[11] = {1.0f, 0.66f, 0.8f, 1.0f, 0.66f, 0.8f, 1.0f, 0.66f, 0.8f, 1.0f, 1.0f};
  static const float S[11] = {1.0f, 1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f};
  static const float E[11] = {1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f, 1.5f, 1.25f, 1.0f, 1.0f};
  float total = 0, ends[11];
  for (float w : W)
    total += w;
  float sum = 0;
  for (int i = 0; i < 11; i++)
    ends[i] = (sum += W[i]) / total;
  int k = 0;
  for (int i = 0; i < 11; i++)
    if (c <= ends[i])
    {
      k = i;
      break;
    }
  float t = k == 0 ? c / ends[0] : (c - ends[k - 1]) / (ends[k] - ends[k - 1]);
  out[0] = t;
  out[1] = (1 - t) * S[k] + t * E[k];
  out[2] = 0;
  out[3] = 0;
}

void evaluate_shader_function(int id, const ShaderFuncArg *args, float *out)
{
  // Only the first component of each argument is read.
  auto a = [args](int i) { return args[i].v[0]; };
  switch (id)
  {
    case BF_TIME_PHASE: out[0] = get_shader_phase(a(0), a(1)); return;
    case BF_SIN: out[0] = sinf(a(0)); return;
    case BF_COS: out[0] = cosf(a(0)); return;
    case BF_POW: out[0] = powf(a(0), a(1)); return;
    case BF_ROOT:
      if (a(0) < 0 || a(1) == 0)
        OST_FATAL("invalid arguments in shader function 'root(%.4f, %.4f)'", a(0), a(1));
      // root(8, 3) computes 8^(1/3) = 2.
      out[0] = powf(a(0), 1.0f / a(1));
      return;
    case BF_SQRT:
      if (a(0) < 0)
        OST_FATAL("invalid arguments in shader function 'sqrt(%.4f)'", a(0));
      out[0] = sqrtf(a(0));
      return;
    case BF_RAD: out[0] = a(0) * 0.017453292f; return;
    case BF_DEG: out[0] = a(0) * 57.29578f; return;
    case BF_ANIM_FRAME:
    {
      // Counts must truncate to a positive int and the frame must fit one: NaN, infinities,
      // negative or huge values are as invalid as a zero count.
      auto count_ok = [](float f) { return f >= 1.0f && f < 2147483648.0f; };
      bool ok = count_ok(a(1)) && count_ok(a(2)) && count_ok(a(3)) && a(0) >= 0.0f;
      // The frame is (truncated a(3) minus 1) times a(0). Example: a(0)=0.5, a(1)=4, a(2)=4,
      // a(3)=9 give frame 4, so out[0]=4%4/4=0 and out[1]=(4/4)/4=0.25.
      float frame_f = ok ? float(int(a(3)) - 1) * a(0) : 0.0f;
      // The negated compare also catches an infinite a(0), whose product is infinite.
      if (!ok || !(frame_f < 2147483648.0f))
        OST_FATAL("invalid arguments in shader function 'anim_frame(%.4f, %.4f, %.4f %.4f)'", a(0), a(1), a(2), a(3));
      int cols = int(a(1)), rows = int(a(2)), frame = int(frame_f);
      out[0] = float(frame % cols) / float(cols);
      out[1] = float(frame / rows) / float(rows);
      out[2] = 0;
      out[3] = 0;
      return;
    }
    case BF_WIND_COEFF: wind_coeff(get_shader_phase(a(0), a(1)), out); return;
    case BF_FADE_VAL:
    {
      float c = get_shader_phase(a(0), a(1));
      // d rises from 0 to 1 at mid-phase and falls back, so the output is 1 at phase 0 and dips to
      // a(2) at phase 0.5. Example: a(2)=0.2 and c=0.25 give d=0.5 and 0.2+0.8*0.75=0.8.
      float d = c <= 0.5f ? 2 * c : 1 - 2 * (c - 0.5f);
      out[0] = a(2) + (1 - a(2)) * (1 - d * d);
      return;
    }
    // Any id without a case, including out-of-range ones, is fatal.
    default: OST_FATAL("evaluate - no code for evaluate: id=%d name='%s'", id, get_shader_function_name(id));
  }
}
