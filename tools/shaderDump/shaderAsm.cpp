// Direct3D 9 shader assembler: version line, instructions with their modifiers, registers with
// masks, swizzles and source modifiers, dcl and def.
#include "shaderAsm.h"
#include <ctype.h>
#include <map>
#include <stdlib.h>
#include <string.h>

namespace
{
struct OpInfo
{
  int op, dst, src;
};

const std::map<std::string, OpInfo> &op_table()
{
  static const std::map<std::string, OpInfo> t = {{"nop", {0, 0, 0}}, {"mov", {1, 1, 1}}, {"add", {2, 1, 2}},
    {"sub", {3, 1, 2}}, {"mad", {4, 1, 3}}, {"mul", {5, 1, 2}}, {"rcp", {6, 1, 1}}, {"rsq", {7, 1, 1}},
    {"dp3", {8, 1, 2}}, {"dp4", {9, 1, 2}}, {"min", {10, 1, 2}}, {"max", {11, 1, 2}}, {"slt", {12, 1, 2}},
    {"sge", {13, 1, 2}}, {"exp", {14, 1, 1}}, {"log", {15, 1, 1}}, {"lit", {16, 1, 1}}, {"dst", {17, 1, 2}},
    {"lrp", {18, 1, 3}}, {"frc", {19, 1, 1}}, {"m4x4", {20, 1, 2}}, {"m4x3", {21, 1, 2}}, {"m3x4", {22, 1, 2}},
    {"m3x3", {23, 1, 2}}, {"m3x2", {24, 1, 2}}, {"pow", {32, 1, 2}}, {"crs", {33, 1, 2}}, {"abs", {35, 1, 1}},
    {"nrm", {36, 1, 1}}, {"sincos", {37, 1, 3}}, {"mova", {46, 1, 1}}, {"texcoord", {64, 1, 0}},
    {"texcrd", {64, 1, 1}}, {"texkill", {65, 1, 0}}, {"tex", {66, 1, 0}}, {"texld", {66, 1, -1}},
    {"texldp", {66, 1, 2}}, {"texldb", {66, 1, 2}}, {"texbem", {67, 1, 1}}, {"texbeml", {68, 1, 1}},
    {"texreg2ar", {69, 1, 1}}, {"texreg2gb", {70, 1, 1}}, {"texm3x2pad", {71, 1, 1}}, {"texm3x2tex", {72, 1, 1}},
    {"texm3x3pad", {73, 1, 1}}, {"texm3x3tex", {74, 1, 1}}, {"texm3x3spec", {76, 1, 2}},
    {"texm3x3vspec", {77, 1, 1}}, {"expp", {78, 1, 1}}, {"logp", {79, 1, 1}}, {"cnd", {80, 1, 3}},
    {"texreg2rgb", {82, 1, 1}}, {"texdp3tex", {83, 1, 1}}, {"texm3x2depth", {84, 1, 1}}, {"texdp3", {85, 1, 1}},
    {"texm3x3", {86, 1, 1}}, {"texdepth", {87, 1, 0}}, {"cmp", {88, 1, 3}}, {"bem", {89, 1, 2}},
    {"dp2add", {90, 1, 3}}, {"phase", {0xFFFD, 0, 0}}};
  return t;
}

const char *const usages[] = {"position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
  "binormal", "tessfactor", "positiont", "color", "fog", "depth", "sample"};

struct Asm
{
  bool vs = false;
  int major = 0, minor = 0;
  std::string err;

  bool fail(const std::string &m)
  {
    if (err.empty())
      err = m;
    return false;
  }

  // Register name to its token bits (type and number).
  bool reg(const std::string &s, uint32_t &bits)
  {
    auto type_bits = [](uint32_t type) { return (type & 7) << 28 | (type >> 3) << 11; };
    static const struct
    {
      const char *name;
      uint32_t type, num;
    } fixed[] = {{"oPos", 4, 0}, {"oFog", 4, 1}, {"oPts", 4, 2}, {"oDepth", 9, 0}, {"a0", 3, 0}};
    for (auto &f : fixed)
      if (s == f.name)
        return bits = type_bits(f.type) | f.num, true;
    static const struct
    {
      const char *prefix;
      int type; // -1: texture register in pixel shaders, address register in vertex shaders
    } numbered[] = {{"oD", 5}, {"oT", 6}, {"oC", 8}, {"r", 0}, {"v", 1}, {"c", 2}, {"t", 3}, {"i", 7}, {"s", 10},
      {"b", 14}};
    for (auto &n : numbered)
    {
      size_t l = strlen(n.prefix);
      if (s.compare(0, l, n.prefix) == 0 && s.size() > l && isdigit((unsigned char)s[l]))
      {
        char *end;
        long num = strtol(s.c_str() + l, &end, 10);
        if (*end || num > 2047)
          break;
        return bits = type_bits(n.type) | uint32_t(num), true;
      }
    }
    return fail("unknown register '" + s + "'");
  }

  static int comp(char c)
  {
    switch (c)
    {
      case 'x': case 'r': return 0;
      case 'y': case 'g': return 1;
      case 'z': case 'b': return 2;
      case 'w': case 'a': return 3;
    }
    return -1;
  }

  bool dst(std::string s, uint32_t mods, uint32_t &tok)
  {
    uint32_t mask = 0xF;
    size_t dot = s.find('.');
    if (dot != std::string::npos)
    {
      mask = 0;
      for (char c : s.substr(dot + 1))
        if (comp(c) < 0)
          return fail("bad write mask in '" + s + "'");
        else
          mask |= 1u << comp(c);
      s.resize(dot);
    }
    uint32_t r;
    if (!reg(s, r))
      return false;
    tok = 0x80000000u | r | mask << 16 | mods;
    return true;
  }

  bool src(std::string s, uint32_t &tok)
  {
    uint32_t mod = 0;
    bool neg = false;
    if (!s.empty() && s[0] == '-')
      neg = true, s.erase(0, 1);
    if (s.compare(0, 2, "1-") == 0)
      mod = 6, s.erase(0, 2);
    uint32_t swz = 0xE4;
    size_t dot = s.find('.');
    std::string sw;
    if (dot != std::string::npos)
      sw = s.substr(dot + 1), s.resize(dot);
    static const struct
    {
      const char *suffix;
      uint32_t mod;
    } suffixes[] = {{"_bias", 2}, {"_bx2", 4}, {"_x2", 7}, {"_dz", 9}, {"_db", 9}, {"_dw", 10}, {"_da", 10}, {"_abs", 11}};
    for (std::string *part : {&s, &sw})
      for (auto &x : suffixes)
      {
        size_t l = strlen(x.suffix);
        if (part->size() > l && part->compare(part->size() - l, l, x.suffix) == 0)
          mod = x.mod, part->resize(part->size() - l);
      }
    if (!sw.empty())
    {
      if (sw.size() > 4)
        return fail("bad swizzle '" + sw + "'");
      swz = 0;
      for (size_t i = 0; i < 4; i++)
      {
        int c = comp(sw[i < sw.size() ? i : sw.size() - 1]);
        if (c < 0)
          return fail("bad swizzle '" + sw + "'");
        swz |= uint32_t(c) << (i * 2);
      }
    }
    if (neg)
      mod = mod == 0 ? 1 : mod == 2 ? 3 : mod == 4 ? 5 : mod == 7 ? 8 : mod == 11 ? 12 : 99;
    if (mod == 99)
      return fail("modifier cannot be negated");
    uint32_t r;
    if (!reg(s, r))
      return false;
    tok = 0x80000000u | r | swz << 16 | mod << 24;
    return true;
  }

  bool line(const std::string &text, std::vector<uint32_t> &out);
};

std::vector<std::string> split_operands(const std::string &s)
{
  std::vector<std::string> ops;
  std::string cur;
  for (char c : s)
    if (c == ',')
      ops.push_back(cur), cur.clear();
    else if (!isspace((unsigned char)c))
      cur += c;
  if (!cur.empty() || !ops.empty())
    ops.push_back(cur);
  return ops;
}

bool Asm::line(const std::string &raw, std::vector<uint32_t> &out)
{
  std::string text = raw;
  for (const char *c : {"//", ";"})
  {
    size_t p = text.find(c);
    if (p != std::string::npos)
      text.resize(p);
  }
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return true;
  text = text.substr(b);
  bool coissue = text[0] == '+';
  if (coissue)
    text = text.substr(1 + text.substr(1).find_first_not_of(" \t"));
  size_t sp = text.find_first_of(" \t");
  std::string word = text.substr(0, sp);
  std::vector<std::string> ops = split_operands(sp == std::string::npos ? "" : text.substr(sp));

  if (!major && !minor)
  {
    static const char *const versions[] = {"vs_1_1", "vs_2_0", "ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0"};
    for (const char *v : versions)
      if (word == v)
      {
        vs = v[0] == 'v';
        major = v[3] - '0', minor = v[5] - '0';
        out.push_back((vs ? 0xFFFE0000u : 0xFFFF0000u) | major << 8 | minor);
        return true;
      }
    return fail("expected a shader version (vs_1_1, vs_2_0, ps_1_1 ... ps_2_0), got '" + word + "'");
  }

  // Instruction modifiers after the name.
  uint32_t dmods = 0;
  std::string name = word;
  static const struct
  {
    const char *suffix;
    uint32_t bits;
  } imods[] = {{"_sat", 1u << 20}, {"_pp", 2u << 20}, {"_centroid", 4u << 20}, {"_x2", 1u << 24}, {"_x4", 2u << 24},
    {"_x8", 3u << 24}, {"_d2", 0xFu << 24}, {"_d4", 0xEu << 24}, {"_d8", 0xDu << 24}};
  for (bool found = true; found;)
  {
    found = false;
    for (auto &m : imods)
    {
      size_t l = strlen(m.suffix);
      if (name.size() > l && name.compare(name.size() - l, l, m.suffix) == 0 && name.compare(0, 4, "dcl_") != 0)
        dmods |= m.bits, name.resize(name.size() - l), found = true;
    }
  }
  std::vector<uint32_t> params;
  uint32_t op, control = 0;
  if (name.compare(0, 3, "dcl") == 0)
  {
    op = 31;
    if (ops.size() != 1)
      return fail("dcl takes one register");
    std::string u = name.size() > 4 ? name.substr(4) : "";
    uint32_t usage = 0x80000000u;
    if (u == "2d" || u == "cube" || u == "volume")
      usage |= (u == "2d" ? 2u : u == "cube" ? 3u : 4u) << 27;
    else if (!u.empty())
    {
      size_t d = u.find_first_of("0123456789");
      std::string base = u.substr(0, d);
      int index = d == std::string::npos ? 0 : atoi(u.c_str() + d);
      int found = -1;
      for (int i = 0; i < 14; i++)
        if (base == usages[i])
          found = i;
      if (found < 0 || index > 15)
        return fail("unknown dcl usage '" + u + "'");
      usage |= uint32_t(found) | uint32_t(index) << 16;
    }
    uint32_t d;
    if (!dst(ops[0], dmods, d))
      return false;
    params = {usage, d};
  }
  else if (name == "def")
  {
    op = 81;
    uint32_t d;
    if (ops.size() != 5 || !dst(ops[0], 0, d))
      return fail("def takes a register and four values");
    params.push_back(d);
    for (int i = 1; i < 5; i++)
    {
      char *end;
      float f = strtof(ops[i].c_str(), &end);
      if (*end || ops[i].empty())
        return fail("bad number '" + ops[i] + "'");
      uint32_t w;
      memcpy(&w, &f, 4);
      params.push_back(w);
    }
  }
  else
  {
    auto it = op_table().find(name);
    if (it == op_table().end())
      return fail("unknown instruction '" + word + "'");
    OpInfo info = it->second;
    op = info.op;
    if (name == "texldp")
      control = 1;
    if (name == "texldb")
      control = 2;
    int nsrc = info.src;
    if (name == "texld")
      nsrc = major >= 2 ? 2 : 1;
    if (name == "tex" && major >= 2)
      return fail("'tex' is a ps_1_1 to ps_1_3 instruction; use texld");
    if (name == "sincos" && major >= 2)
      nsrc = 3;
    if (int(ops.size()) != info.dst + nsrc)
      return fail("'" + name + "' takes " + std::to_string(info.dst + nsrc) + " operands");
    for (int i = 0; i < int(ops.size()); i++)
    {
      uint32_t t;
      if (i < info.dst ? !dst(ops[i], dmods, t) : !src(ops[i], t))
        return false;
      params.push_back(t);
    }
  }
  uint32_t inst = op | control << 16;
  if (major >= 2)
    inst |= uint32_t(params.size()) << 24;
  if (coissue)
  {
    if (vs || major >= 2)
      return fail("co-issue is only for ps_1_x");
    inst |= 1u << 30;
  }
  out.push_back(inst);
  out.insert(out.end(), params.begin(), params.end());
  return true;
}
} // namespace

bool assemble_d3d_shader(const std::vector<std::string> &lines, int first_line, std::vector<uint32_t> &tokens,
  std::string &err)
{
  Asm a;
  tokens.clear();
  for (size_t i = 0; i < lines.size(); i++)
    if (!a.line(lines[i], tokens))
    {
      err = "line " + std::to_string(first_line + int(i)) + ": " + a.err;
      return false;
    }
  if (!a.major)
  {
    err = "line " + std::to_string(first_line) + ": no shader version";
    return false;
  }
  tokens.push_back(0x0000FFFFu);
  return true;
}
