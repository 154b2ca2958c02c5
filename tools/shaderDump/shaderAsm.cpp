// Direct3D 9 shader assembler: version line, instructions with their modifiers, registers with
// masks, swizzles and source modifiers, dcl and def; relative constant addressing (vs) and the
// static flow control of vs_2_0.
#include "shaderAsm.h"
#include <ctype.h>
#include <map>
#include <stdlib.h>
#include <string.h>

namespace
{
// An opcode with its operand counts: dst is the number of destination operands (0 or 1) and src
// the number of sources; texld's -1 is never used as a count, because line() replaces it by model.
struct OpInfo
{
  int op, dst, src;
};

// Built once on first use. It maps each plain instruction name to its opcode and operand counts.
// dcl, def, defi, defb and the setp_/if_/break_ comparisons are handled in line() before or
// instead of this lookup. Several names share one opcode: texcoord/texcrd (64) differ only in
// source count, and tex/texld/texldp/texldb (66) are told apart later by operand count or control
// bits.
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
    {"dp2add", {90, 1, 3}}, {"phase", {0xFFFD, 0, 0}}, {"call", {25, 0, 1}}, {"callnz", {26, 0, 2}},
    {"loop", {27, 0, 2}}, {"ret", {28, 0, 0}}, {"endloop", {29, 0, 0}}, {"label", {30, 0, 1}}, {"rep", {38, 0, 1}},
    {"endrep", {39, 0, 0}}, {"if", {40, 0, 1}}, {"else", {42, 0, 0}}, {"endif", {43, 0, 0}}, {"break", {44, 0, 0}},
    {"dsx", {91, 1, 1}}, {"dsy", {92, 1, 1}}, {"texldd", {93, 1, 4}}, {"texldl", {95, 1, 2}},
    {"breakp", {96, 0, 1}}};
  return t;
}

// The position of a name is the usage code that line() writes into bits 0-3 of the dcl token, so
// the order must stay as it is: position is 0, texcoord 5, sample 13; line() scans exactly these
// 14 entries.
const char *const usages[] = {"position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
  "binormal", "tessfactor", "positiont", "color", "fog", "depth", "sample"};

// Open flow-control block: its opcode and the line that opened it.
struct Block
{
  // op is 27 for loop, 38 for rep, 40 for an if and 42 once its else has been seen; line is the
  // source line finish() reports when the block is left open.
  int op, line;
};

// One per call of assemble_d3d_shader. Its state carries across lines: the version fixes the model
// checks, and blocks, labels, calls and lastOp let flow() and finish() check nesting and labels
// over the whole shader.
struct Asm
{
  bool vs = false;
  // Both stay 0 until the version line is read; line() treats that state as "the next non-blank
  // line must be the version".
  int major = 0, minor = 0;
  std::string err;
  // Set by the caller before each line; flow() stores it for open blocks and labels so finish()
  // can point back at them.
  int lineNo = 0;
  std::vector<Block> blocks;
  std::map<int, int> labels, calls; // label number -> line defining / first calling it
  // Updated only after an instruction line has been fully accepted, so blank and comment lines
  // between ret and label do not count; dcl and def lines do.
  uint32_t lastOp = 0xFFFF; // opcode of the previous instruction

  // True for vs_2_0 and vs_3_0.
  bool vs20() const { return vs && major >= 2; }
  // Flow control, i#, b#, labels and aL: vs_2_0 and later, ps_3_0.
  bool flowModel() const { return vs20() || major >= 3; }
  // Counts only loop blocks, not rep: relative() uses it so that aL, which only loop sets, is
  // accepted inside some loop.
  int loopDepth() const
  {
    int n = 0;
    for (const Block &b : blocks)
      n += b.op == 27;
    return n;
  }

  // Only the first message is kept, so a generic message from a caller cannot hide the more
  // precise one a helper already set; returning false lets callers write "return fail(...)".
  bool fail(const std::string &m)
  {
    if (err.empty())
      err = m;
    return false;
  }

  // Register name to its token bits (type and number).
  bool reg(const std::string &s, uint32_t &bits)
  {
    // A register type is split over two token fields: its low three bits go to bits 28-30 and the
    // rest to bits 11-12. Example: vPos, type 17, gives 1 << 28 | 2 << 11 = 0x10001000; aL (15)
    // gives 0x70000800, which is the value relative() and flow() compare against.
    auto type_bits = [](uint32_t type) { return (type & 7) << 28 | (type >> 3) << 11; };
    static const struct
    {
      const char *name;
      uint32_t type, num;
    } fixed[] = {{"oPos", 4, 0}, {"oFog", 4, 1}, {"oPts", 4, 2}, {"oDepth", 9, 0}, {"a0", 3, 0}, {"aL", 15, 0},
      {"vPos", 17, 0}, {"vFace", 17, 1}, {"p0", 19, 0}};
    bool three = major >= 3;
    // Model checks come before the lookup: a0 exists only in vertex shaders, aL only with flow
    // control, vPos and vFace only in ps_3_0, p0 only in 3.0, and vs_3_0 has no oPos, oFog or
    // oPts.
    if ((s == "a0" && !vs) || (s == "aL" && !flowModel()) || ((s == "vPos" || s == "vFace") && (vs || !three)) ||
        (s == "p0" && !three) || (three && vs && (s == "oPos" || s == "oFog" || s == "oPts")))
      return fail("register '" + s + "' is not available in this shader model");
    for (auto &f : fixed)
      if (s == f.name)
        return bits = type_bits(f.type) | f.num, true;
    static const struct
    {
      const char *prefix;
      int type; // -1: texture register in pixel shaders, address register in vertex shaders
    } numbered[] = {{"oD", 5}, {"oT", 6}, {"oC", 8}, {"o", 6}, {"r", 0}, {"v", 1}, {"c", 2}, {"t", 3}, {"i", 7},
      {"s", 10}, {"b", 14}, {"l", 18}};
    for (auto &n : numbered)
    {
      size_t l = strlen(n.prefix);
      // The prefix must be followed by a digit, so names like oPos never reach a numbered entry.
      if (s.compare(0, l, n.prefix) == 0 && s.size() > l && isdigit((unsigned char)s[l]))
      {
        // i#, b# and l# exist only with flow control.
        if ((n.type == 7 || n.type == 14 || n.type == 18) && !flowModel())
          return fail("register '" + s + "' is not available in this shader model");
        // vs_3_0 writes o# alone; the older models oD#, oT#; ps_3_0 reads no t#.
        if ((strcmp(n.prefix, "o") == 0) != (three && vs) && (n.type == 5 || n.type == 6))
          return fail("register '" + s + "' is not available in this shader model");
        if (n.type == 3 && !vs && three)
          return fail("register '" + s + "' is not available in this shader model");
        char *end;
        long num = strtol(s.c_str() + l, &end, 10);
        // Trailing characters, or a number beyond the 11-bit register field (0..2047), leave the
        // loop and end with "unknown register" without trying the remaining prefixes.
        if (*end || num > 2047)
          break;
        return bits = type_bits(n.type) | uint32_t(num), true;
      }
    }
    return fail("unknown register '" + s + "'");
  }

  // Maps xyzw or rgba to component 0-3, and anything else to -1; used for both write masks and
  // swizzles.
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

  // The token is bit 31, the register bits, the write mask in bits 16-19, the instruction
  // modifiers passed in mods, and bit 13 when the address is relative.
  bool dst(std::string s, uint32_t mods, uint32_t &tok, uint32_t *relOut = nullptr)
  {
    uint32_t relBit = 0;
    if (s.find('[') != std::string::npos)
    {
      // vs_3_0: o[aL + n]
      bool isRel = false;
      uint32_t rel = 0;
      // The only relative destination accepted is vs_3_0 o[aL + n]: relative() must produce
      // exactly the aL token 0xF0000800, and relOut must be given, so dcl and def never take one.
      if (!(vs && major >= 3 && relOut && s[0] == 'o') || !relative(s, isRel, rel) || rel != 0xF0000800u)
        return fail(err.empty() ? "relative addressing of a destination is not available in this shader model" : err);
      *relOut = rel;
      relBit = 1u << 13;
    }
    uint32_t mask = 0xF;
    size_t dot = s.find('.');
    if (dot != std::string::npos)
    {
      // Letters are ORed, so ".xz" gives 1 | 4 = 5, that is 0x50000 in the token; without a dot
      // all four components are written (0xF).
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
    tok = 0x80000000u | r | mask << 16 | mods | relBit;
    return true;
  }

  // c[a0.x + n], c[n + a0.x], c[a0.x], cN[a0.x] (and a0.y/z/w, aL in vs_2_0): rewrites s to the plain
  // constant and answers the relative-address token in rel (vs_1_1: the bit alone, rel = 0).
  bool relative(std::string &s, bool &isRel, uint32_t &rel)
  {
    size_t open = s.find('[');
    if (open == std::string::npos)
      return true;
    size_t close = s.find(']', open);
    if (close == std::string::npos)
      return fail("missing ']' in '" + s + "'");
    bool three = major >= 3;
    if (!vs && !three)
      return fail("relative addressing is only for vertex shader constants");
    std::string base = s.substr(0, open), inside = s.substr(open + 1, close - open - 1);
    // Shader model 3.0 also indexes v# (by aL) and, in vertex shaders, o#.
    char file = base.empty() ? 0 : base[0];
    bool fileOk = file == 'c' || (three && (file == 'v' || (vs && file == 'o')));
    if (!fileOk || base.find_first_not_of("0123456789", 1) != std::string::npos)
      return fail(three ? "relative addressing is only for c#, v# and o#, in '" + s + "'"
                        : "relative addressing is only for constants, in '" + s + "'");
    // The base is at most the file letter and four digits; a bare "c" is accepted and counts as 0.
    if (base.size() > 5)
      return fail("bad relative address '" + s + "'");
    long n = atol(base.c_str() + 1);
    std::string addr;
    size_t from = 0;
    for (;;)
    {
      size_t plus = inside.find('+', from);
      std::string term = inside.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
      if (!term.empty() && term.size() <= 4 && term.find_first_not_of("0123456789") == std::string::npos)
        n += atol(term.c_str());
      else if (addr.empty() && !term.empty())
        addr = term;
      else
        return fail("bad relative address '" + inside + "'");
      if (plus == std::string::npos)
        break;
      from = plus + 1;
    }
    // The summed constant number must still fit the 11-bit register field.
    if (n > 2047)
      return fail("bad relative address '" + inside + "'");
    isRel = true;
    rel = 0;
    if (addr == "aL")
    {
      if (!flowModel())
        return fail("aL is not available in this shader model");
      if (!loopDepth())
        return fail("aL is only valid inside loop");
      // Bit 31 marks the extra token; 0x70000800 is the aL register bits.
      rel = 0x80000000u | 0x70000800u;
    }
    else if (addr.size() == 4 && addr.compare(0, 3, "a0.") == 0 && comp(addr[3]) >= 0 && strchr("xyzw", addr[3]))
    {
      uint32_t c = uint32_t(comp(addr[3]));
      if (!vs20() && c != 0)
        return fail("vs_1_1 addresses relative to a0.x only");
      if (!vs || file != 'c')
        return fail("a0 indexes vertex shader constants only");
      // The a0 component is replicated into the swizzle field: 0x55 is the 2-bit component
      // repeated four times. Example: c10[a0.y+5] gives c15 and rel = 0xB0000000 | 0x55 << 16 =
      // 0xB0550000. In vs_1_1 rel stays 0 and only bit 13 of the source token marks the address.
      if (vs20())
        rel = 0x80000000u | 0x30000000u | c * 0x55u << 16;
    }
    else
      return fail("bad relative address '" + inside + "'");
    // Whatever follows ']', such as a swizzle, is kept after the rewritten register number.
    s = std::string(1, file) + std::to_string(n) + s.substr(close + 1);
    return true;
  }

  // Parsing order: a leading '-', then '!' (predicate only, modifier 13), then "1-" (complement,
  // 6), then relative addressing, then the swizzle after '.', then suffix modifiers on either the
  // register or the swizzle part. The token is bit 31, the register bits, the swizzle in bits
  // 16-23, the modifier in bits 24-27 and bit 13 when the address is relative.
  bool src(std::string s, uint32_t &tok, uint32_t &rel)
  {
    uint32_t mod = 0;
    bool neg = false, isRel = false;
    rel = 0;
    if (!s.empty() && s[0] == '-')
      neg = true, s.erase(0, 1);
    if (!s.empty() && s[0] == '!')
    {
      if (s.compare(1, 2, "p0") != 0)
        return fail("'!' negates the predicate only");
      mod = 13, s.erase(0, 1);
    }
    if (s.compare(0, 2, "1-") == 0)
      mod = 6, s.erase(0, 2);
    if (!relative(s, isRel, rel))
      return false;
    // 0xE4 is the identity swizzle xyzw: components 0, 1, 2, 3 packed two bits each.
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
    // mod holds a single value, so the last matching suffix replaces any earlier modifier,
    // including '!' or "1-".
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
        // Short swizzles repeat their last letter: ".xy" reads as x y y y and gives 0 | 1 << 2 | 1
        // << 4 | 1 << 6 = 0x54.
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
    tok = 0x80000000u | r | swz << 16 | mod << 24 | (isRel ? 1u << 13 : 0);
    return true;
  }

  bool flow(const std::string &name, const std::vector<uint32_t> &params);
  bool finish(int &errLine);
  bool line(const std::string &text, std::vector<uint32_t> &out);
};

// Removes all whitespace and splits on commas. An empty input gives no operands, while "a,,b" or a
// trailing comma keeps an empty operand, which the register lookup later rejects.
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

// Appends the tokens of one source line to out. Comments are cut first, and blank lines produce
// nothing. The first non-blank line must be the version. After that the order is: optional
// predicate, instruction modifiers, operands, and finally the instruction token followed by its
// parameter tokens.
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
    static const char *const versions[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4",
      "ps_2_0", "ps_3_0"};
    for (const char *v : versions)
      if (word == v)
      {
        vs = v[0] == 'v';
        major = v[3] - '0', minor = v[5] - '0';
        // Example: ps_1_4 gives 0xFFFF0104; vertex shaders use 0xFFFE in the high half.
        out.push_back((vs ? 0xFFFE0000u : 0xFFFF0000u) | major << 8 | minor);
        return true;
      }
    return fail("expected a shader version (vs_1_1, vs_2_0, vs_3_0, ps_1_1 ... ps_2_0, ps_3_0), got '" + word + "'");
  }
  // Predicated instruction: "(p0.x) add ..." or "(!p0.x) add ..."
  uint32_t pred = 0;
  if (word[0] == '(')
  {
    size_t close = text.find(')');
    if (close == std::string::npos || major < 3)
      return fail(major < 3 ? "predication is not available in this shader model" : "missing ')'");
    uint32_t rel;
    // The predicate is parsed as a source, so its swizzle and '!' are encoded as usual; the mask
    // keeps only the type bits, which must be those of p0.
    if (!src(text.substr(1, close - 1), pred, rel) || (pred & 0x70001800u) != 0x30001000u)
      return fail(err.empty() ? "a predicate is p0" : err);
    text = text.substr(close + 1);
    size_t b2 = text.find_first_not_of(" \t");
    if (b2 == std::string::npos)
      return fail("predicate without an instruction");
    text = text.substr(b2);
    sp = text.find_first_of(" \t");
    word = text.substr(0, sp);
    // The operands are split again from the text after ')', since the first split treated the
    // predicate as the instruction name.
    ops = split_operands(sp == std::string::npos ? "" : text.substr(sp));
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
  // Repeats until no suffix is left, so stacked ones such as mul_x2_sat lose _sat and then _x2.
  // _sat, _pp and _centroid set bits 20-22; the shift goes in bits 24-27, where _d2, _d4 and _d8
  // are -1, -2 and -3 in four bits. dcl_ names are left whole so their usage names keep their
  // text.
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
  // Emits two parameters: the usage token, then the register. For samplers, bits 27-30 hold the
  // texture type (2 for 2d, 3 cube, 4 volume). Otherwise the usage code sits in bits 0-3 and its
  // index in bits 16-19: dcl_texcoord3 v1 gives 0x80030005. A plain "dcl" leaves only bit 31.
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
      // The index must fit four bits.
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
    // If dst already failed, fail keeps dst's message and this generic one is dropped.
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
      // The raw bits of each float become the parameter token; strtof must consume the whole
      // operand.
      memcpy(&w, &f, 4);
      params.push_back(w);
    }
  }
  else if (name == "defi" || name == "defb")
  {
    bool isInt = name == "defi";
    op = isInt ? 48 : 47;
    if (!flowModel())
      return fail("'" + name + "' is not available in this shader model");
    uint32_t d;
    if (ops.size() != (isInt ? 5u : 2u))
      return fail(isInt ? "defi takes a register and four integers" : "defb takes a register and a boolean");
    if (!dst(ops[0], 0, d))
      return false;
    // The type bits of the register must be those of i# (0x70000000) or b# (0x60000800).
    if ((d & 0x70001800u) != (isInt ? 0x70000000u : 0x60000800u))
      return fail("'" + name + "' defines " + (isInt ? "i#" : "b#") + " registers");
    params.push_back(d);
    for (size_t i = 1; i < ops.size(); i++)
    {
      char *end;
      // Base 0 also accepts hex and octal. Values from INT32_MIN to UINT32_MAX are stored as
      // 32-bit patterns, so 0xFFFFFFFF and -1 give the same token.
      long v = ops[i] == "true" && !isInt ? 1 : ops[i] == "false" && !isInt ? 0 : strtol(ops[i].c_str(), &end, 0);
      if (ops[i] != "true" && ops[i] != "false" && (*end || ops[i].empty() || v < INT32_MIN || v > UINT32_MAX))
        return fail("bad number '" + ops[i] + "'");
      params.push_back(uint32_t(int32_t(v)));
    }
  }
  else
  {
    // Comparisons: setp_gt, if_lt, break_ge ... (control bits 16-18).
    static const char *const cmps[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
    static const struct
    {
      const char *prefix;
      OpInfo info;
    } compared[] = {{"setp_", {94, 1, 2}}, {"if_", {41, 0, 2}}, {"break_", {45, 0, 2}}};
    OpInfo info = {-1, 0, 0};
    // A known prefix with a comparison suffix sets control to that suffix's position in cmps:
    // if_gt gives opcode 41 with control 1. A bare prefix matches no suffix and falls through to
    // the table, which lacks it.
    for (auto &c : compared)
      if (name.compare(0, strlen(c.prefix), c.prefix) == 0)
        for (uint32_t k = 1; k < 7; k++)
          if (name.substr(strlen(c.prefix)) == cmps[k])
            info = c.info, control = k;
    if (info.op < 0)
    {
      auto it = op_table().find(name);
      if (it == op_table().end())
        return fail("unknown instruction '" + word + "'");
      info = it->second;
    }
    op = info.op;
    // setp, break, break_, breakp, if_, dsx, dsy, texldd and texldl exist only in shader model
    // 3.0.
    if ((op == 94 || op == 91 || op == 92 || op == 93 || op == 95 || op == 96 || op == 44 || op == 45 || op == 41) &&
        major < 3)
      return fail("'" + name + "' is not available in this shader model");
    if (op == 95 && vs && major >= 3)
      ; // vertex texture fetch
    else if ((op == 91 || op == 92 || op == 93) && vs)
      return fail("'" + name + "' is a pixel shader instruction");
    // texldp and texldb share opcode 66 with texld and differ only in control bits 16-17.
    if (name == "texldp")
      control = 1;
    if (name == "texldb")
      control = 2;
    int nsrc = info.src;
    // texld takes a destination and a coordinate in ps_1_4, and a destination, a coordinate and a
    // sampler from 2.0 on.
    if (name == "texld")
      nsrc = major >= 2 ? 2 : 1;
    if (name == "tex" && major >= 2)
      return fail("'tex' is a ps_1_1 to ps_1_3 instruction; use texld");
    // sincos takes one source in 3.0, and one source plus two constant registers before it.
    if (name == "sincos")
      nsrc = major >= 3 ? 1 : 3;
    if (int(ops.size()) != info.dst + nsrc)
      return fail("'" + name + "' takes " + std::to_string(info.dst + nsrc) + " operands");
    if (name == "mova" && !vs20())
      return fail("'mova' is a vs_2_0 instruction");
    // Destinations come first and get the instruction modifiers. Each operand is followed by its
    // extra relative-address token when one was produced, and the predicate token follows the last
    // destination.
    for (int i = 0; i < int(ops.size()); i++)
    {
      uint32_t t, rel = 0;
      if (i < info.dst ? !dst(ops[i], dmods, t, &rel) : !src(ops[i], t, rel))
        return false;
      params.push_back(t);
      if (rel)
        params.push_back(rel);
      if (pred && i + 1 == info.dst)
        params.push_back(pred);
    }
    // Covers call to label (25-30), rep to break_ (38-45) and breakp (96).
    bool flowOp = (info.op >= 25 && info.op <= 30) || (info.op >= 38 && info.op <= 45) || info.op == 96;
    if (pred && (info.dst == 0 || flowOp))
      return fail("flow control is not predicated; use if p0, breakp or callnz");
    // a0 is loaded by mov in vs_1_1 (x only) and by mova in vs_2_0, and by nothing else.
    bool toA0 = info.dst && (params[0] & 0x70001800u) == 0x30000000u && vs;
    if (name == "mova" && !toA0)
      return fail("'mova' writes a0");
    if (toA0 && name != (vs20() ? "mova" : "mov"))
      return fail(vs20() ? "a0 is written by mova in vs_2_0" : "a0 is written by mov in vs_1_1");
    // The write mask in bits 16-19 must be exactly .x.
    if (toA0 && !vs20() && (params[0] & 0xF0000u) != 0x10000u)
      return fail("vs_1_1 writes a0.x only");
    // Runs after the operands are built, because flow() reads register types from params.
    if (flowOp && !flow(name, params))
      return false;
  }
  // The opcode takes the low 16 bits, the comparison or texld control goes at bit 16 and
  // predication at bit 28. From 2.0 on, bits 24-27 count the parameter tokens, including relative
  // and predicate tokens. Example: add r0, r1, r2 in vs_2_0 gives 0x03000002.
  uint32_t inst = op | control << 16 | (pred ? 1u << 28 : 0);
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
  lastOp = op;
  return true;
}
// Flow control: model, nesting and label checks.
bool Asm::flow(const std::string &name, const std::vector<uint32_t> &params)
{
  if (!flowModel())
    return fail("'" + name + "' is not available in this shader model");
  // num gives the 11-bit register number; type keeps only the type bits, so masks, swizzles and
  // modifiers do not disturb the comparisons.
  auto num = [&](size_t i) { return int(params[i] & 0x7FF); };
  auto type = [&](size_t i) { return params[i] & 0x70001800u; };
  const uint32_t P0 = 0x30001000u, B = 0x60000800u;
  bool compared = name.compare(0, 3, "if_") == 0;
  int op = name == "loop" ? 27 : name == "rep" ? 38 : name == "if" || compared ? 40 : name == "else" ? 42 : 0;
  if (name == "break" || name == "breakp" || name.compare(0, 6, "break_") == 0)
  {
    bool inLoop = false;
    for (const Block &b : blocks)
      inLoop = inLoop || b.op == 27 || b.op == 38;
    if (!inLoop)
      return fail(name + " outside loop or rep");
    if (name == "breakp" && type(0) != P0)
      return fail("breakp takes p0");
  }
  // loop's operands must be aL and then an i# register.
  if (op == 27 && (type(0) != 0x70000800u || type(1) != 0x70000000u))
    return fail("loop takes aL and an i# register");
  if (op == 38 && type(0) != 0x70000000u)
    return fail("rep takes an i# register");
  if (op == 40 && !compared && type(0) != B && type(0) != P0)
    return fail("if takes a b# register or p0");
  if ((name == "call" || name == "callnz" || name == "label") && type(0) != 0x20001000u)
    return fail("'" + name + "' takes a label l#");
  if (name == "callnz" && type(1) != B && type(1) != P0)
    return fail("callnz takes a label and a b# register or p0");
  if (op == 27 || op == 38)
  {
    int depth = 0;
    for (const Block &b : blocks)
      depth += b.op == 27 || b.op == 38;
    // Counts the loops and reps already open, so the fifth nested one fails.
    if (depth >= 4)
      return fail("loop and rep nest at most 4 deep");
  }
  if (op == 42)
  {
    if (blocks.empty() || blocks.back().op != 40)
      return fail("else without if");
    // Changing the block in place makes a second else fail and still lets endif close it.
    blocks.back().op = 42;
  }
  else if (op)
    blocks.push_back({op, lineNo});
  const char *closes = name == "endloop" ? "loop" : name == "endrep" ? "rep" : name == "endif" ? "if" : nullptr;
  if (closes)
  {
    int want = name == "endloop" ? 27 : name == "endrep" ? 38 : 40;
    if (blocks.empty() || (blocks.back().op != want && !(want == 40 && blocks.back().op == 42)))
      return fail(name + " without " + closes);
    blocks.pop_back();
  }
  if (name == "label")
  {
    if (!blocks.empty())
      return fail("label inside an open block");
    // lastOp is still the previous instruction here, because line() updates it only after flow()
    // returns.
    if (lastOp != 28)
      return fail("label must follow ret");
    if (!labels.emplace(num(0), lineNo).second)
      return fail("label l" + std::to_string(num(0)) + " defined twice");
  }
  if (name == "call" || name == "callnz")
    calls.emplace(num(0), lineNo);
  return true;
}

// End of the shader: every block closed, every called label defined.
bool Asm::finish(int &errLine)
{
  if (!blocks.empty())
  {
    int op = blocks.back().op;
    errLine = blocks.back().line;
    return fail(std::string(op == 27 ? "loop" : op == 38 ? "rep" : "if") + " is not closed");
  }
  for (auto &c : calls)
    if (!labels.count(c.first))
    {
      errLine = c.second;
      return fail("call of undefined label l" + std::to_string(c.first));
    }
  return true;
}
} // namespace

// tokens is cleared first and, on failure, keeps whatever earlier lines produced. Assembly stops
// at the first bad line. A shader without a version line, including an empty one, fails at
// first_line. The end token 0x0000FFFF is appended only on success.
bool assemble_d3d_shader(const std::vector<std::string> &lines, int first_line, std::vector<uint32_t> &tokens,
  std::string &err)
{
  Asm a;
  tokens.clear();
  for (size_t i = 0; i < lines.size(); i++)
  {
    a.lineNo = first_line + int(i);
    if (!a.line(lines[i], tokens))
    {
      err = "line " + std::to_string(a.lineNo) + ": " + a.err;
      return false;
    }
  }
  if (!a.major)
  {
    err = "line " + std::to_string(first_line) + ": no shader version";
    return false;
  }
  int errLine = 0;
  if (!a.finish(errLine))
  {
    err = "line " + std::to_string(errLine) + ": " + a.err;
    return false;
  }
  tokens.push_back(0x0000FFFFu);
  return true;
}

bool assemble_d3d_shader_text(const std::string &text, std::vector<uint32_t> &tokens, std::string &err)
{
  std::vector<std::string> lines;
  size_t from = 0;
  // Each '\n' ends a line, so text ending in '\n' gives a final empty line, which line() skips.
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  lines.push_back(text.substr(from));
  return assemble_d3d_shader(lines, 1, tokens, err);
}
