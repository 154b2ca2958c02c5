// Shader-dump assembler: text description to dump descriptions, one per shader model.
#include "shDumpAsm.h"
#include "shaderAsm.h"
#include <algorithm>
#include <ctype.h>
#include <map>
#include <set>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// The names accepted for -m and as model tags on shader bodies.
const char *const MODELS[] = {"ps11", "ps13", "ps14", "ps20", "ps2b", "ps2a", "ps30"};

// The index of a mnemonic is its opcode: MAKE_VEC is 7, IMM_REAL 9, CALL_FUNCTION 25, IMM_VEC 39
// and STENCIL/ON 58. Names with a slash or parentheses are matched as whole words.
const char *const STCODE_OPS[77] = {"GET_GVEC", "VPR_CONST", "FSH_CONST", "CLR_REG", "GET_CHANNEL", "GET_GREAL",
  "MUL_REAL", "MAKE_VEC", "GET_VEC", "IMM_REAL", "GET_REAL", "TEXTURE", "LVIEW_X", "LVIEW_Y", "LVIEW_Z", "LVIEW_POS",
  "GET_LVEC", "GET_GTEX", "FOGDENS", "COLORWRITE", "GLOBTM", "DIV_REAL", "FOGCOLOR", "FOGMODE", "CULL",
  "CALL_FUNCTION", "SET_LVEC", "GET_TEX", "ZBIAS", "SLOPEZBIAS", "VPR_ARRAY", "WTM_X", "WTM_Y", "WTM_Z", "WTM_POS",
  "SUB_REAL", "ADD_REAL", "SUB_VEC", "MUL_VEC", "IMM_VEC", "COLOROP", "ZWRITE_IMM", "ZTEST", "COLORARG1",
  "COLORARG2", "ALPHAOP", "ALPHAARG1", "ALPHAARG2", "STENCIL/OFF", "NOABLEND", "GET_INT(real)", "ATEST_IMM", "BLEND",
  "NOBLEND", "GET_INT", "ATEST", "TCPROJ", "ABLEND", "STENCIL/ON", "DIFFUSE", "EMISSIVE", "SPECULAR", "AMBIENT",
  "ZWRITE", "INVERSE_REAL", "INVERSE_VEC", "ATESTFUNC", "TEXTUREFACTOR", "GET_GINT", "GET_GINT(real)", "SET_LREAL",
  "GET_LREAL", "HALF_INV_SIZE", "SAMPLE_CONSTS", "ADD_VEC", "DIV_VEC", "NOP"};

// Wherever a number is read, these names stand for their index: BF_SQRT is 5.
const char *const FUNCTIONS[11] = {"BF_TIME_PHASE", "BF_SIN", "BF_COS", "BF_POW", "BF_ROOT", "BF_SQRT", "BF_RAD",
  "BF_DEG", "BF_ANIM_FRAME", "BF_WIND_COEFF", "BF_FADE_VAL"};

// The index is the channel type code, stored shifted left by 16.
const char *const CHANNEL_TYPES[17] = {"float1", "float2", "float3", "float4", "color", "ubyte4", "short2", "short4",
  "ubyte4n", "short2n", "short4n", "ushort2n", "ushort4n", "udec3", "dec3n", "half2", "half4"};

// Everything from the first '#' is dropped before splitting on whitespace.
std::vector<std::string> words_of(const std::string &text)
{
  std::string t = text.substr(0, text.find('#'));
  std::istringstream in(t);
  std::vector<std::string> w;
  for (std::string s; in >> s;)
    w.push_back(s);
  return w;
}

// The line range of one named shader body and the models it is tagged for.
struct ShaderBody
{
  std::vector<std::string> models; // empty: every model
  size_t first, count;             // lines of the body
};

// One pass over the lines; the first pass collects names, the second resolves them.
struct Builder
{
  const std::vector<ShaderDumpSource::Line> &lines;
  std::string model;
  bool resolve;
  ShdDesc d;
  // Filled only for the second pass. On the first pass every "$name" gets 0.
  std::vector<std::string> varNames; // sorted names from the first pass
  std::map<std::string, int> globalIndex, codeIndex, vsIndex, psIndex;
  std::map<std::string, std::vector<ShaderBody>> vsBodies, psBodies;
  std::string err;
  // The current line. fail uses it for the location, and body and stcode move it.
  size_t at = 0;

  Builder(const std::vector<ShaderDumpSource::Line> &l, const std::string &m, bool r) : lines(l), model(m), resolve(r) {}

  // Only the first message is kept, with the file and line of the current line, clamped to the
  // last line. It always returns false, so callers can write return fail(...).
  bool fail(const std::string &m)
  {
    if (err.empty())
    {
      const auto &l = lines[at < lines.size() ? at : lines.size() - 1];
      err = l.file + ":" + std::to_string(l.line) + ": " + m;
    }
    return false;
  }

  // The order is "@name" for a global index, "$name" for a variable index, then function names,
  // then strtol with base 0, so "0x10" and "010" work. An unresolved name is 0 on the first pass
  // and an error on the second. Trailing characters are rejected.
  bool number(const std::string &s, long &v)
  {
    if (s.empty())
      return fail("missing number");
    if (s[0] == '@' || s[0] == '$')
    {
      std::string n = s.substr(1);
      if (s[0] == '@')
      {
        auto it = globalIndex.find(n);
        if (it != globalIndex.end())
          return v = it->second, true;
      }
      else
      {
        for (size_t i = 0; i < varNames.size(); i++)
          if (varNames[i] == n)
            return v = long(i), true;
      }
      if (!resolve)
        return v = 0, true;
      return fail(std::string(s[0] == '@' ? "unknown global '" : "unknown variable '") + n + "'");
    }
    for (int i = 0; i < 11; i++)
      if (s == FUNCTIONS[i])
        return v = i, true;
    char *end;
    v = strtol(s.c_str(), &end, 0);
    if (*end)
      return fail("bad number '" + s + "'");
    return true;
  }
  // An empty word or trailing text fails, though f has already been assigned.
  bool real(const std::string &s, float &f)
  {
    char *end;
    f = strtof(s.c_str(), &end);
    if (s.empty() || *end)
      return fail("bad number '" + s + "'");
    return true;
  }
  // "a:b" -> a | b << 16
  bool pair(const std::string &s, uint32_t &w)
  {
    // "3:2" gives 0x00020003, and "7" gives 7 because b stays 0. Each half must lie in 0..65535.
    size_t c = s.find(':');
    long a, b = 0;
    if (!number(s.substr(0, c), a) || (c != std::string::npos && !number(s.substr(c + 1), b)))
      return false;
    if (a < 0 || a > 0xFFFF || b < 0 || b > 0xFFFF)
      return fail("value out of range in '" + s + "'");
    w = uint32_t(a) | uint32_t(b) << 16;
    return true;
  }
  // "-" means none (-1). An unknown name is 0 on the first pass and an error on the second.
  bool label(std::map<std::string, int> &m, const std::string &name, int &out, const char *what)
  {
    if (name == "-")
      return out = -1, true;
    auto it = m.find(name);
    if (it != m.end())
      return out = it->second, true;
    if (!resolve)
      return out = 0, true;
    return fail(std::string("unknown ") + what + " '" + name + "'");
  }
  // By type index: int and texture read one optional number into i, defaulting to 0 and -1. real
  // reads 1 float and color4 reads 4 into v. Extra words are ignored.
  bool values(const std::vector<std::string> &w, size_t from, int type, float *v, int &i)
  {
    size_t need = type == 2 ? 4 : type == 1 ? 1 : 0;
    if (type == 0 || type == 3)
    {
      long n = type == 3 ? -1 : 0;
      if (w.size() > from && !number(w[from], n))
        return false;
      i = int(n);
      return true;
    }
    if (w.size() < from + need)
      return fail("expected " + std::to_string(need) + " values");
    for (size_t k = 0; k < need; k++)
      if (!real(w[from + k], v[k]))
        return false;
    return true;
  }
  bool type(const std::string &s, int &t)
  {
    static const char *const names[4] = {"int", "real", "color4", "texture"};
    for (int i = 0; i < 4; i++)
      if (s == names[i])
        return t = i, true;
    return fail("unknown type '" + s + "'");
  }

  bool instruction(const std::vector<std::string> &w, std::vector<uint32_t> &code);
  bool body(size_t &i, size_t &first, size_t &count);
  bool stcode(const std::string &name);
  bool shader(const std::vector<std::string> &w, bool vs);
  bool pickShaders();
  bool classLine(const std::vector<std::string> &w, ShdDesc::Class &cls, std::map<std::string, int> &dyns);
  bool run();
};

// A "word" line takes no opcode: each argument becomes one code word as it stands.
bool Builder::instruction(const std::vector<std::string> &w, std::vector<uint32_t> &code)
{
  // "word X..." places raw words; "op N ..." any opcode number with any extra words.
  if (w[0] == "word")
  {
    for (size_t k = 1; k < w.size(); k++)
    {
      uint32_t x;
      long v;
      // Words with ':' are pairs, so each half is limited to 16 bits. Other words are full numbers
      // truncated to 32 bits, so "-1" becomes 0xFFFFFFFF.
      if (w[k].find(':') != std::string::npos)
      {
        if (!pair(w[k], x))
          return false;
      }
      else if (!number(w[k], v))
        return false;
      else
        x = uint32_t(v);
      code.push_back(x);
    }
    return true;
  }
  // "op N" skips the extra-word count check and the argument count that CALL_FUNCTION otherwise
  // gets.
  bool raw = w[0] == "op";
  size_t first = raw ? 2 : 1;
  int op = -1;
  if (raw)
  {
    long v;
    if (w.size() < 2 || !number(w[1], v))
      return fail("op takes an opcode number");
    if (v < 0 || v > 255)
      return fail("opcode " + w[1] + " does not fit 8 bits");
    op = int(v);
  }
  else
    for (int k = 0; k < 77; k++)
      if (w[0] == STCODE_OPS[k])
        op = k;
  if (op < 0)
    return fail("unknown shader code instruction '" + w[0] + "'");
  uint32_t inst = uint32_t(op);
  std::vector<uint32_t> extra;
  // IMM_REAL and IMM_VEC take floats, stored as their bit patterns. Extra words of other
  // instructions are pairs.
  bool floats = op == 9 || op == 39;
  for (size_t k = first; k < w.size(); k++)
  {
    size_t eq = w[k].find('=');
    if (eq == std::string::npos)
    {
      uint32_t x;
      if (floats)
      {
        float f;
        if (!real(w[k], f))
          return false;
        memcpy(&x, &f, 4);
      }
      else if (!pair(w[k], x))
        return false;
      extra.push_back(x);
      continue;
    }
    std::string f = w[k].substr(0, eq);
    long v;
    if (!number(w[k].substr(eq + 1), v))
      return false;
    // A sits at bits 8..19, B at 20..31, D at 8..15, S1 at 16..23, S2 at 24..31 and H at 16..31.
    // The fields are ORed, so overlapping ones combine: "D=1 S1=2" adds 0x00020100 to the opcode.
    static const struct
    {
      const char *name;
      int shift, bits;
    } fields[] = {{"A", 8, 12}, {"B", 20, 12}, {"D", 8, 8}, {"S1", 16, 8}, {"S2", 24, 8}, {"H", 16, 16}};
    bool known = false;
    for (auto &fd : fields)
      if (f == fd.name)
      {
        // Each value must fit its width: "A=4096" fails, since A has 12 bits.
        if (v < 0 || v >= (1l << fd.bits))
          return fail("operand " + f + "=" + std::to_string(v) + " does not fit " + std::to_string(fd.bits) + " bits");
        inst |= uint32_t(v) << fd.shift;
        known = true;
      }
    if (!known)
      return fail("unknown operand field '" + f + "'");
  }
  // For CALL_FUNCTION the top byte becomes the argument count, replacing whatever S2, B or H put
  // there.
  if (op == 25 && !raw)
  {
    if (extra.size() > 255)
      return fail("too many arguments");
    inst = (inst & 0x00FFFFFFu) | uint32_t(extra.size()) << 24;
  }
  // The extra words needed: 1 for MAKE_VEC, STENCIL/ON and IMM_REAL, 4 for IMM_VEC, as many as
  // given for CALL_FUNCTION, and none otherwise.
  size_t want = op == 7 || op == 58 || op == 9 ? 1 : op == 39 ? 4 : op == 25 ? extra.size() : 0;
  if (!raw && extra.size() != want)
    return fail("'" + w[0] + "' takes " + std::to_string(want) + " extra words");
  code.push_back(inst);
  code.insert(code.end(), extra.begin(), extra.end());
  return true;
}

// Lines up to the matching "end".
bool Builder::body(size_t &i, size_t &first, size_t &count)
{
  // There is no nesting: the first line holding only "end" closes the body. On success i points at
  // that line, so the caller's loop resumes after it, and count leaves out the header and the
  // "end".
  first = i + 1;
  for (size_t k = first; k < lines.size(); k++)
  {
    std::vector<std::string> w = words_of(lines[k].text);
    if (w.size() == 1 && w[0] == "end")
    {
      count = k - first;
      i = k;
      return true;
    }
  }
  return fail("missing 'end'");
}

bool Builder::stcode(const std::string &name)
{
  size_t first, count;
  if (!body(at, first, count))
    return false;
  // The second pass starts with the first pass's codeIndex, so each name already holds its final
  // position. A name defined twice maps to its later position, and the earlier definition reports
  // the error.
  if (codeIndex.count(name) && resolve && codeIndex[name] != int(d.code.size()))
    return fail("shader code '" + name + "' defined twice");
  codeIndex[name] = int(d.code.size());
  std::vector<uint32_t> code;
  // at is saved because the instruction loop moves it to get per-line error locations. The caller
  // must resume after the "end".
  size_t end = at;
  for (at = first; at < first + count; at++)
  {
    std::vector<std::string> w = words_of(lines[at].text);
    if (!w.empty() && !instruction(w, code))
      return false;
  }
  at = end;
  d.code.push_back(code);
  return true;
}

// The header is "vs|ps name [model] m...", where the word "model" is optional. A name may have
// several bodies for different models.
bool Builder::shader(const std::vector<std::string> &w, bool vs)
{
  if (w.size() < 2)
    return fail("missing shader name");
  ShaderBody b;
  for (size_t k = 2; k < w.size(); k++)
  {
    if (k == 2 && w[k] == "model")
      continue;
    if (!is_shader_dump_model(w[k]))
      return fail("unknown shader model '" + w[k] + "'");
    b.models.push_back(w[k]);
  }
  if (!body(at, b.first, b.count))
    return false;
  (vs ? vsBodies : psBodies)[w[1]].push_back(b);
  return true;
}

// Every named shader gets the body for this model, in order of first appearance.
bool Builder::pickShaders()
{
  // Shaders are numbered in the order of their first body's line, not in the maps' alphabetical
  // order.
  for (bool vs : {true, false})
  {
    auto &bodies = vs ? vsBodies : psBodies;
    std::vector<std::pair<size_t, std::string>> order;
    for (auto &b : bodies)
      order.push_back({b.second[0].first, b.first});
    std::sort(order.begin(), order.end());
    for (auto &o : order)
    {
      const ShaderBody *pick = nullptr;
      // An untagged body is taken only when nothing was picked yet, and a tagged body naming the
      // model always overrides. With bodies [untagged, ps20], ps20 gets the second and ps30 the
      // first.
      for (auto &b : bodies[o.second])
        if (b.models.empty() ? !pick : std::find(b.models.begin(), b.models.end(), model) != b.models.end())
          pick = &b;
      // Errors are reported at the header line of the first body.
      at = bodies[o.second][0].first - 1;
      if (!pick)
        return fail(std::string(vs ? "vertex" : "pixel") + " shader '" + o.second + "' has no body for " + model);
      std::vector<std::string> text;
      for (size_t k = pick->first; k < pick->first + pick->count; k++)
        text.push_back(lines[k].text);
      std::vector<uint32_t> tokens;
      std::string e;
      // The first body line's source number is passed so messages carry source lines. On failure
      // the first five characters of the message are replaced by the file name and a colon.
      if (!assemble_d3d_shader(text, lines[pick->first].line, tokens, e))
      {
        err = lines[pick->first].file + ":" + e.substr(5);
        return false;
      }
      // vsIndex and psIndex map each name to its position in this list, which pass lines refer to.
      auto &list = vs ? d.vs : d.ps;
      (vs ? vsIndex : psIndex)[o.second] = int(list.size());
      list.push_back(tokens);
    }
  }
  return true;
}

bool Builder::classLine(const std::vector<std::string> &w, ShdDesc::Class &cls, std::map<std::string, int> &dyns)
{
  const std::string &k = w[0];
  auto list16 = [&](std::vector<uint16_t> &out) {
    for (size_t j = 1; j < w.size(); j++)
    {
      long v;
      if (!number(w[j], v))
        return false;
      if (v < 0 || v > 0xFFFF)
        return fail("value out of range: " + w[j]);
      out.push_back(uint16_t(v));
    }
    return true;
  };
  auto list32 = [&](std::vector<uint32_t> &out, size_t from) {
    for (size_t j = from; j < w.size(); j++)
    {
      uint32_t x;
      if (!pair(w[j], x))
        return false;
      out.push_back(x);
    }
    return true;
  };
  // "name value" pairs of known names.
  auto options = [&](size_t from, std::map<std::string, long> &opts) {
    for (size_t j = from; j < w.size(); j += 2)
    {
      if (!opts.count(w[j]))
        return fail("unknown option '" + w[j] + "'");
      if (j + 1 >= w.size())
        return fail("option '" + w[j] + "' needs a value");
      if (!number(w[j + 1], opts[w[j]]))
        return false;
    }
    return true;
  };
  // The latest variant, or null before the first one. The variant-level keywords append to it.
  ShdDesc::Code *code = cls.codes.empty() ? nullptr : &cls.codes.back();
  auto need_variant = [&]() { return code ? true : fail("'" + k + "' before the first 'variant'"); };
  if (k == "staticmap")
    return list16(cls.staticMap);
  if (k == "statickey")
    return list32(cls.staticKey, 1);
  if (k == "texassign")
    return list32(cls.texAssign, 1);
  if (k == "classvar")
  {
    ShdDesc::ClassVar v;
    if (w.size() < 3 || !type(w[1], v.type))
      return fail("classvar takes a type and a name");
    v.name = w[2];
    std::vector<std::string> rest(w);
    // A trailing "noscript" is stripped before the values are read.
    if (rest.back() == "noscript")
      v.notScripted = true, rest.pop_back();
    if (!values(rest, 3, v.type, v.v, v.i))
      return false;
    cls.vars.push_back(v);
    return true;
  }
  if (k == "dyn")
  {
    if (w.size() < 2)
      return fail("dyn takes a name");
    ShdDesc::DynVariant dv;
    for (size_t j = 2; j < w.size(); j++)
    {
      if (w[j] == "code" && j + 1 < w.size())
      {
        int c;
        if (!label(codeIndex, w[++j], c, "shader code"))
          return false;
        // The dyn record copies the code words, not an index. "-" or an index out of range gives
        // empty code.
        dv.code = c >= 0 && size_t(c) < d.code.size() ? d.code[c] : std::vector<uint32_t>();
      }
      else if (w[j] == "override" && j + 1 < w.size())
      {
        std::string g = w[++j];
        size_t c = g.find(':');
        long gi, ofs = 0;
        // "override g:o" stores two words, and g may be "@name".
        if (c == std::string::npos || !number(g.substr(0, c), gi) || !number(g.substr(c + 1), ofs))
          return fail("override takes global:offset");
        dv.overrides.push_back(uint32_t(gi));
        dv.overrides.push_back(uint32_t(ofs));
      }
      else
        return fail("unknown dyn option '" + w[j] + "'");
    }
    // The dyn name maps to its pool index within this class. Reusing a name points it at the newer
    // record.
    dyns[w[1]] = int(cls.pool.size());
    cls.pool.push_back(dv);
    return true;
  }
  if (k == "pass")
  {
    if (cls.pool.empty())
      return fail("'pass' before the first 'dyn'");
    // A dyn record has at most four passes.
    if (cls.pool.back().passes.size() == 4)
      return fail("more than four passes");
    ShdDesc::Pass p;
    for (size_t j = 1; j < w.size(); j++)
    {
      size_t eq = w[j].find('=');
      std::string f = w[j].substr(0, eq), v = eq == std::string::npos ? "" : w[j].substr(eq + 1);
      int x;
      // Each field is f=v. "-" gives -1 for vs and ps, and 0xFFFF for dyn and st. A field with no
      // '=' has an empty value.
      if (f == "vs" ? !label(vsIndex, v, p.vs, "vertex shader")
          : f == "ps" ? !label(psIndex, v, p.ps, "pixel shader")
          : f == "dyn" ? !label(codeIndex, v, x, "shader code") || (p.dynCode = x < 0 ? 0xFFFF : x, false)
          : f == "st" ? !label(codeIndex, v, x, "shader code") || (p.stCode = x < 0 ? 0xFFFF : x, false)
                      : !fail("unknown pass field '" + f + "'"))
        return false;
    }
    cls.pool.back().passes.push_back(p);
    return true;
  }
  if (k == "variant")
  {
    // lightmap defaults to -1 and the rest to 0. Options may come in any order; a repeated one
    // keeps its last value.
    std::map<std::string, long> o = {{"value", 0}, {"flags", 0}, {"localsize", 0}, {"lightmap", -1}, {"dynmode", 0}};
    if (!options(1, o))
      return false;
    ShdDesc::Code c;
    c.value = int(o["value"]), c.flags = int(o["flags"]), c.localSize = int(o["localsize"]);
    c.lightmapOfs = int(o["lightmap"]), c.dynMapMode = int(o["dynmode"]);
    cls.codes.push_back(c);
    return true;
  }
  if (k == "dynmap")
    return need_variant() && list16(code->dynMap);
  if (k == "dynkey")
    return need_variant() && list32(code->dynKey, 1);
  if (k == "matvar")
    return need_variant() && list32(code->matVars, 1);
  if (k == "localinit")
    return need_variant() && list32(code->localInit, 1);
  // The named records must be consecutive and in order: dyns a b passes when a is pool index 2 and
  // b is 3. A bare "dyns" sets the count to 0.
  if (k == "dyns")
  {
    if (!need_variant())
      return false;
    for (size_t j = 1; j < w.size(); j++)
    {
      auto it = dyns.find(w[j]);
      if (it == dyns.end())
        return fail("unknown dyn '" + w[j] + "'");
      if (j == 1)
        code->dynFirst = it->second;
      else if (it->second != code->dynFirst + int(j) - 1)
        return fail("dyns must name consecutive dyn records");
    }
    code->dynCount = int(w.size()) - 1;
    return true;
  }
  if (k == "channel")
  {
    if (!need_variant())
      return false;
    if (w.size() != 4)
      return fail("channel takes a type, a usage and an index");
    ShdDesc::Channel ch;
    int t = -1;
    for (int j = 0; j < 17; j++)
      if (w[1] == CHANNEL_TYPES[j])
        t = j;
    static const char *const usage_names[4] = {"pos", "norm", "vcol", "tc"};
    int u = -1;
    for (int j = 0; j < 4; j++)
      if (w[2] == usage_names[j])
        u = j;
    long index;
    if (t < 0)
      return fail("unknown channel type '" + w[1] + "'");
    if (u < 0)
      return fail("unknown channel usage '" + w[2] + "'");
    if (!number(w[3], index))
      return false;
    // The type code goes into the upper 16 bits. The usage and index are stored twice, as vbu/vbui
    // and as u/ui.
    ch.t = t << 16, ch.vbu = u, ch.vbui = int(index);
    ch.u = u, ch.ui = int(index);
    code->channels.push_back(ch);
    return true;
  }
  return fail("unknown class line '" + k + "'");
}

// The first scan collects and assembles the shader bodies. The second handles everything else and
// skips shader bodies through body.
bool Builder::run()
{
  // Shaders first: passes refer to them by name.
  for (at = 0; at < lines.size(); at++)
  {
    std::vector<std::string> w = words_of(lines[at].text);
    if (!w.empty() && (w[0] == "vs" || w[0] == "ps") && !shader(w, w[0] == "vs"))
      return false;
  }
  if (!pickShaders())
    return false;
  ShdDesc::Class *cls = nullptr;
  std::map<std::string, int> dyns;
  std::set<std::string> classNames;
  for (at = 0; at < lines.size(); at++)
  {
    std::vector<std::string> w = words_of(lines[at].text);
    if (w.empty())
      continue;
    size_t first, count;
    if (w[0] == "vs" || w[0] == "ps")
    {
      // The body's errors were already reported in the first scan.
      body(at, first, count);
      continue;
    }
    // Inside a class every line up to "endclass" goes to classLine, so top-level keywords there
    // are errors.
    if (cls)
    {
      if (w[0] == "endclass")
        cls = nullptr;
      else if (!classLine(w, *cls, dyns))
        return false;
      continue;
    }
    const std::string &k = w[0];
    if (k == "regs")
    {
      long n;
      if (w.size() != 2 || !number(w[1], n) || n < 0)
        return fail("regs takes a count");
      d.regCount = int(n);
    }
    else if (k == "global")
    {
      ShdDesc::Global g;
      if (w.size() < 3 || !type(w[1], g.type))
        return fail("global takes a type and a name");
      g.name = w[2];
      if (!values(w, 3, g.type, g.v, g.i))
        return false;
      // As with shader code, a redefinition is caught on the second pass, where the copied index
      // differs from this position.
      if (globalIndex.count(g.name) && globalIndex[g.name] != int(d.globals.size()))
        return fail("global '" + g.name + "' defined twice");
      globalIndex[g.name] = int(d.globals.size());
      d.globals.push_back(g);
    }
    else if (k == "var")
    {
      if (w.size() != 2)
        return fail("var takes a name");
      // "$name" indices come from shader_dump_var_names of the first pass's description, not from
      // this order.
      d.varNames.push_back(w[1]);
    }
    else if (k == "interval")
    {
      ShdDesc::Interval iv;
      if (w.size() < 4 || w[2] != "kind")
        return fail("interval takes an id or variable, 'kind' and a kind");
      long n;
      // A first character that is a digit or '-' means a numeric id; anything else is a variable
      // name.
      if (isdigit((unsigned char)w[1][0]) || w[1][0] == '-')
      {
        if (!number(w[1], n))
          return false;
        iv.id = int(n);
      }
      else
        iv.varName = w[1];
      if (!number(w[3], n))
        return false;
      iv.kind = int(n);
      size_t j = 4;
      // The "bounds" keyword is optional, and every remaining word is a float.
      if (j < w.size() && w[j] == "bounds")
        j++;
      for (; j < w.size(); j++)
      {
        float f;
        if (!real(w[j], f))
          return false;
        iv.bounds.push_back(f);
      }
      d.intervals.push_back(iv);
    }
    else if (k == "stcode")
    {
      if (w.size() != 2)
        return fail("stcode takes a name");
      if (!stcode(w[1]))
        return false;
    }
    else if (k == "block")
    {
      ShdDesc::Block b;
      if (w.size() < 2)
        return fail("block takes a name");
      b.name = w[1];
      // Options come in pairs, and an unpaired last word is ignored.
      for (size_t j = 2; j + 1 < w.size(); j += 2)
      {
        long v;
        if (w[j] == "code")
        {
          if (!label(codeIndex, w[j + 1], b.codeIndex, "shader code"))
            return false;
          continue;
        }
        if (!number(w[j + 1], v))
          return false;
        if (w[j] == "mask")
          b.layerMask = int(v);
        else if (w[j] == "bits")
          b.bits = int(v);
        else
          return fail("unknown block option '" + w[j] + "'");
      }
      d.blocks.push_back(b);
    }
    else if (k == "class")
    {
      if (w.size() < 2)
        return fail("class takes a name");
      // Class names must be unique in the whole source, while dyn names start afresh in each
      // class.
      if (!classNames.insert(w[1]).second)
        return fail("class '" + w[1] + "' defined twice");
      d.classes.emplace_back();
      cls = &d.classes.back();
      cls->name = w[1];
      dyns.clear();
      for (size_t j = 2; j + 1 < w.size(); j += 2)
      {
        long v;
        if (!number(w[j + 1], v))
          return false;
        if (w[j] == "value")
          cls->classValue = int(v);
        else if (w[j] == "staticmode")
          cls->staticMapMode = int(v);
        else
          return fail("unknown class option '" + w[j] + "'");
      }
    }
    else if (k == "end")
      return fail("'end' without a section");
    else
      return fail("unknown line '" + k + "'");
  }
  // The source ended inside a class.
  if (cls)
    return fail("missing 'endclass'");
  return true;
}
} // namespace

bool is_shader_dump_model(const std::string &model)
{
  for (const char *m : MODELS)
    if (model == m)
      return true;
  return false;
}

// Appends to body and stops at the first zero-length read.
static bool read_file(const std::string &path, std::string &body)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  char buf[4096];
  for (size_t r; (r = fread(buf, 1, sizeof(buf), f)) > 0;)
    body.append(buf, r);
  fclose(f);
  return true;
}

// A path is relative to the including file's folder unless it starts with '/', and surrounding
// quotes are stripped. Depth stops at 16, which also ends paste cycles. Includes are deduplicated
// by exact path string.
bool ShaderDumpSource::addLines(const std::string &name, const std::string &text, int depth, std::string &err)
{
  std::istringstream in(text);
  std::string l;
  std::string folder = name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/') + 1);
  for (int n = 1; std::getline(in, l); n++)
  {
    std::vector<std::string> w = words_of(l);
    // "include" reads a file once; "paste" splices its lines in at every use (shared shader code).
    const bool paste = w.size() == 2 && w[0] == "paste";
    if (w.size() == 2 && (w[0] == "include" || paste))
    {
      std::string inc = w[1];
      if (inc.size() >= 2 && inc.front() == '"' && inc.back() == '"')
        inc = inc.substr(1, inc.size() - 2);
      std::string path = inc[0] == '/' ? inc : folder + inc;
      if (depth >= 16)
      {
        err = name + ":" + std::to_string(n) + ": includes nested too deep";
        return false;
      }
      if (!paste && std::find(included.begin(), included.end(), path) != included.end())
        continue;
      std::string body;
      if (!read_file(path, body))
      {
        err = name + ":" + std::to_string(n) + ": cannot open include '" + inc + "'";
        return false;
      }
      if (!paste)
        included.push_back(path);
      if (!addLines(path, body, depth + 1, err))
        return false;
      continue;
    }
    // Each line keeps its file and 1-based line number for messages.
    lines.push_back({name, n, l});
  }
  return true;
}

bool ShaderDumpSource::addText(const std::string &name, const std::string &text, std::string &err)
{
  return addLines(name, text, 0, err);
}

bool ShaderDumpSource::addFile(const std::string &path, std::string &err)
{
  // A class file that another one included already is read once.
  if (std::find(included.begin(), included.end(), path) != included.end())
    return true;
  std::string body;
  if (!read_file(path, body))
  {
    err = path + ": cannot open";
    return false;
  }
  included.push_back(path);
  return addLines(path, body, 0, err);
}

// The first pass, without resolution, gathers the globals, shader-code positions and variables.
// The second pass is seeded with them, so forward references like "@g" before its "global" line
// resolve correctly.
bool ShaderDumpSource::build(const std::string &model, ShdDesc &out, std::string &err) const
{
  if (!is_shader_dump_model(model))
  {
    err = "unknown shader model '" + model + "'";
    return false;
  }
  Builder first(lines, model, false);
  if (!first.run())
    return err = first.err, false;
  Builder second(lines, model, true);
  second.varNames = shader_dump_var_names(first.d);
  second.globalIndex = first.globalIndex;
  second.codeIndex = first.codeIndex;
  if (!second.run())
    return err = second.err, false;
  out = second.d;
  return true;
}

// All sources go into one line list, then each model gets one build and one file. The first
// failure stops the run, and files already written stay.
bool assemble_shader_dumps(const std::vector<std::string> &sources, const std::string &out_base,
  const std::vector<std::string> &models, char version, std::string &err)
{
  ShaderDumpSource src;
  for (auto &s : sources)
    if (!src.addFile(s, err))
      return false;
  for (auto &m : models)
  {
    ShdDesc d;
    if (!src.build(m, d, err))
      return false;
    std::vector<uint8_t> bytes = write_shader_dump(d, version);
    std::string name = out_base + "." + m + ".shdump.bin";
    FILE *f = fopen(name.c_str(), "wb");
    // On a failed or short write the file is closed, and whatever was written remains.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    {
      if (f)
        fclose(f);
      err = name + ": cannot write";
      return false;
    }
    fclose(f);
  }
  return true;
}
