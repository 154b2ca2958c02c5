// Shader code: the opcode table, the operand check and the once-per-slice check of the dump's code.
#include "shStcodeInternal.h"
#include "shadersInternal.h"
#include <shaders/ost_shaderFuncs.h>
#include <debug/ost_fatal.h>
#include <algorithm>
#include <unordered_map>

namespace
{
// Checks the dump's shader code before any interpreter runs it. The ops table gives each opcode a
// name and the interpreter kinds that may run it. check_stcode walks a slice one instruction at a
// time, using stcode_words for its length and check_operands for its register, local and global
// operands, while an Operands tracks the furthest local byte. stcode_require_checked keeps passing
// dump slices in a map keyed by their first word, with a 64-entry direct-mapped copy in front, so
// a slice is checked again only for a new kind or a larger local need. A failing instruction is
// fatal. Dump load drops both caches and checks every block, pass and fetch slice; dump release
// drops them too.
enum : uint8_t
{
  B = STCODE_BLOCK,
  E = STCODE_ELEMENT,
  F = STCODE_FETCH,
};

// Indexed by opcode, so the order must follow the SHCOD_ numbering. where is a mask of STCODE_
// kinds; an entry of 0 fails check_stcode under every kind.
const struct
{
  const char *name;
  uint8_t where;
} ops[SHCOD_COUNT] = {{"GET_GVEC", B | E | F}, {"VPR_CONST", B | E}, {"FSH_CONST", B | E}, {"CLR_REG", B | E},
  {"GET_CHANNEL", B | E}, {"GET_GREAL", B | E | F}, {"MUL_REAL", B | E}, {"MAKE_VEC", B | E}, {"GET_VEC", E | F},
  {"IMM_REAL", B | E}, {"GET_REAL", E | F}, {"TEXTURE", B | E}, {"LVIEW_X", B | E}, {"LVIEW_Y", B | E},
  {"LVIEW_Z", B | E}, {"LVIEW_POS", B | E}, {"GET_LVEC", E | F}, {"GET_GTEX", B | E | F}, {"FOGDENS", B | E},
  {"COLORWRITE", B | E}, {"GLOBTM", B | E}, {"DIV_REAL", B | E}, {"FOGCOLOR", B | E}, {"FOGMODE", B | E},
  {"CULL", B | E}, {"CALL_FUNCTION", B | E}, {"SET_LVEC", E}, {"GET_TEX", E | F}, {"ZBIAS", B | E},
  {"SLOPEZBIAS", B | E}, {"VPR_ARRAY", E | F}, {"WTM_X", B | E}, {"WTM_Y", B | E}, {"WTM_Z", B | E},
  {"WTM_POS", B | E}, {"SUB_REAL", B | E}, {"ADD_REAL", B | E}, {"SUB_VEC", B | E}, {"MUL_VEC", B | E},
  {"IMM_VEC", B | E}, {"COLOROP", E}, {"ZWRITE_IMM", B | E}, {"ZTEST", B | E}, {"COLORARG1", E}, {"COLORARG2", E},
  {"ALPHAOP", E}, {"ALPHAARG1", E}, {"ALPHAARG2", E}, {"STENCIL/OFF", B | E}, {"NOABLEND", B | E},
  {"GET_INT(real)", E | F}, {"ATEST_IMM", B | E}, {"BLEND", B | E}, {"NOBLEND", B | E}, {"GET_INT", E | F},
  {"ATEST", B | E}, {"TCPROJ", B | E}, {"ABLEND", B | E}, {"STENCIL/ON", B | E}, {"DIFFUSE", 0}, {"EMISSIVE", 0},
  {"SPECULAR", 0}, {"AMBIENT", 0}, {"ZWRITE", B | E}, {"INVERSE_REAL", B | E}, {"INVERSE_VEC", B | E},
  {"ATESTFUNC", B | E}, {"TEXTUREFACTOR", E}, {"GET_GINT", B | E | F}, {"GET_GINT(real)", B | E | F},
  {"SET_LREAL", 0}, {"GET_LREAL", F}, {"HALF_INV_SIZE", B | E}, {"SAMPLE_CONSTS", B | E}, {"ADD_VEC", B | E},
  {"DIV_VEC", B | E}, {"NOP", 0}};

// Operand rules of one instruction against the loaded dump.
struct Operands
{
  // Register count of the dump; r and r4 compare against it.
  uint32_t regs;
  int localSize; // < 0: not checked
  int localEnd;

  // The unsigned cast turns a negative index into a huge one, so it fails.
  bool r(int i) const { return uint32_t(i) < regs; }
  // Four consecutive registers starting at i must exist.
  bool r4(int i) const { return uint32_t(i) + 4 <= regs; }
  // Records the end before testing it, so localEnd also holds reads that fail. Example: ofs 12 and
  // 16 bytes give end 28, which passes with localSize 32 and fails with 24.
  bool local(int ofs, int bytes)
  {
    localEnd = std::max(localEnd, ofs + bytes);
    return localSize < 0 || ofs + bytes <= localSize;
  }
};

// The values 0, 1 and 2 are the use numbers that stcode_global_value documents and the fetch code
// passes as literals.
enum GlobalUse
{
  G_WORD,
  G_VEC,
  G_TEX,
};
} // namespace

// Out-of-range opcodes answer "?", so fatal messages can still name bad words.
const char *get_stcode_name(int op) { return op >= 0 && op < SHCOD_COUNT ? ops[op].name : "?"; }

// MAKE_VEC, IMM_REAL and STENCIL_ON carry one extra word and IMM_VEC four. CALL_FUNCTION carries
// s2 argument words, so s2 = 3 gives 4 words. Callers compare the result with the words that
// remain.
int stcode_words(const uint32_t *code, int pos)
{
  switch (stcode_op(code[pos]))
  {
    case SHCOD_MAKE_VEC:
    case SHCOD_IMM_REAL:
    case SHCOD_STENCIL_ON: return 2;
    case SHCOD_IMM_VEC: return 5;
    case SHCOD_CALL_FUNCTION: return 1 + stcode_s2(code[pos]);
    default: return 1;
  }
}

// The value block of global gi when it is big enough for the use; null otherwise.
uint8_t *stcode_global_value(int gi, int use)
{
  ShdSpan<ShaderGlobalVar> globals = shdump_section<ShaderGlobalVar>(SHD_GLOBALS);
  if (gi < 0 || uint32_t(gi) >= globals.count)
    return nullptr;
  const ShaderGlobalVar &g = globals[gi];
  // G_WORD accepts any type up to SHVT_TEXTURE. Types past it are refused before sizes is indexed
  // by type.
  if ((use == G_VEC && g.type != SHVT_COLOR4) || (use == G_TEX && g.type != SHVT_TEXTURE) || g.type > SHVT_TEXTURE)
    return nullptr;
  static const uint8_t sizes[4] = {4, 4, 16, 8};
  uint32_t ofs = g.valueOfs;
  // An all-ones offset means no value. Testing ofs > size first keeps size - ofs from wrapping.
  // Example: size 100, ofs 90 and a 16-byte value leave 10 bytes, so the answer is null.
  if (ofs == 0xFFFFFFFFu || ofs > shader_dump.size || shader_dump.size - ofs < sizes[g.type])
    return nullptr;
  return shader_dump.data + ofs;
}

static bool check_operands(uint32_t w, const uint32_t *code, int pos, int kind, Operands &o)
{
  int op = stcode_op(w), a = stcode_a(w), b = stcode_b(w), d = stcode_d(w), s1 = stcode_s1(w), s2 = stcode_s2(w),
      h = stcode_h(w);
  // A fetch instruction is one word. a is its source, a global index or a local offset; its
  // destination is not checked here.
  if (kind == STCODE_FETCH)
    switch (op)
    {
      case SHCOD_GET_GVEC: return stcode_global_value(a, G_VEC) != nullptr;
      case SHCOD_GET_GTEX: return stcode_global_value(a, G_TEX) != nullptr;
      case SHCOD_GET_GREAL:
      case SHCOD_GET_GINT:
      case SHCOD_GET_GINT_REAL: return stcode_global_value(a, G_WORD) != nullptr;
      case SHCOD_GET_VEC:
      case SHCOD_GET_LVEC: return o.local(a, 16);
      // Its register span is checked when it runs, by array_space in the fetch code.
      case SHCOD_VPR_ARRAY: return true;
      // The other fetch opcodes read 4 local bytes at a.
      default: return o.local(a, 4);
    }
  switch (op)
  {
    case SHCOD_GET_GVEC: return o.r4(a) && stcode_global_value(b, G_VEC);
    case SHCOD_GET_GTEX: return o.r(a) && stcode_global_value(b, G_TEX);
    case SHCOD_GET_GREAL:
    case SHCOD_GET_GINT:
    case SHCOD_GET_GINT_REAL: return o.r(a) && stcode_global_value(b, G_WORD);
    case SHCOD_VPR_CONST:
    case SHCOD_FSH_CONST: return o.r4(b);
    case SHCOD_CLR_REG:
    case SHCOD_IMM_REAL:
    case SHCOD_FOGDENS:
    case SHCOD_ZBIAS:
    case SHCOD_SLOPEZBIAS:
    case SHCOD_ATEST:
    case SHCOD_ZWRITE:
    case SHCOD_INVERSE_REAL: return o.r(h);
    // The source register is s1 + s2.
    case SHCOD_GET_CHANNEL: return o.r(d) && o.r(s1 + s2);
    case SHCOD_MUL_REAL:
    case SHCOD_DIV_REAL:
    case SHCOD_SUB_REAL:
    case SHCOD_ADD_REAL: return o.r(d) && o.r(s1) && o.r(s2);
    case SHCOD_MAKE_VEC:
      // The extra word holds two more source registers in its low and high 16 bits. check_stcode
      // has already confirmed that this word lies inside the slice.
      return o.r4(d) && o.r(s1) && o.r(s2) && o.r(int(code[pos + 1] & 0xFFFF)) && o.r(int(code[pos + 1] >> 16));
    case SHCOD_GET_VEC:
    case SHCOD_GET_LVEC: return o.r4(a) && o.local(b, 16);
    case SHCOD_SET_LVEC: return o.r4(a) && o.local(b, 16);
    case SHCOD_GET_REAL:
    case SHCOD_GET_INT:
    case SHCOD_GET_INT_REAL: return o.r(a) && o.local(b, 4);
    case SHCOD_GET_TEX: return o.r(a) && o.local(b, 8);
    case SHCOD_TEXTURE: return o.r(b);
    case SHCOD_LVIEW_X:
    case SHCOD_LVIEW_Y:
    case SHCOD_LVIEW_Z:
    case SHCOD_LVIEW_POS:
    case SHCOD_WTM_X:
    case SHCOD_WTM_Y:
    case SHCOD_WTM_Z:
    case SHCOD_WTM_POS:
    case SHCOD_IMM_VEC:
    case SHCOD_INVERSE_VEC: return o.r4(h);
    case SHCOD_SUB_VEC:
    case SHCOD_MUL_VEC:
    case SHCOD_ADD_VEC:
    case SHCOD_DIV_VEC: return o.r4(d) && o.r4(s1) && o.r4(s2);
    // d is the function, s1 its result register or registers, and each of the s2 extra words is an
    // argument register.
    case SHCOD_CALL_FUNCTION:
    {
      // Fewer argument words than the function reads would leave its arguments undefined.
      if (s2 < get_shader_function_arg_count(d))
        return false;
      if (!(get_shader_function_result_count(d) == 4 ? o.r4(s1) : o.r(s1)))
        return false;
      for (int k = 1; k <= s2; k++)
        if (!o.r(int(code[pos + k])))
          return false;
      return true;
    }
    case SHCOD_HALF_INV_SIZE: return o.r4(a) && o.r(b);
    // Needs 16 registers starting at a.
    case SHCOD_SAMPLE_CONSTS: return uint32_t(a) + 16 <= o.regs && o.r(b);
    default: return true;
  }
}

int check_stcode(const uint32_t *code, int count, int kind, int local_size, int *local_end)
{
  // Starts with the dump's register count and no local bytes seen.
  Operands o{shader_dump.dir[SHD_REG_COUNT].count, local_size, 0};
  int bad = -1;
  for (int pos = 0; pos < count;)
  {
    uint32_t w = code[pos];
    int op = stcode_op(w);
    // Unknown opcodes and opcodes that the table does not allow for this kind stop the walk at
    // pos.
    if (op >= SHCOD_COUNT || !(ops[op].where & kind))
    {
      bad = pos;
      break;
    }
    // Fetch code is walked one word per instruction whatever the opcode.
    int words = kind == STCODE_FETCH ? 1 : stcode_words(code, pos);
    // The length test runs first, so check_operands reads extra words only inside count.
    if (words > count - pos || !check_operands(w, code, pos, kind, o))
    {
      bad = pos;
      break;
    }
    pos += words;
  }
  // Reported even when an instruction failed.
  if (local_end)
    *local_end = o.localEnd;
  return bad;
}

namespace
{
// Slices of the loaded dump that passed the check, by their first word.
struct CheckedSlice
{
  // Word count the checks covered.
  int count;
  // Mask of the kinds that passed.
  uint8_t kinds;
  int localEnd[2]; // element, fetch
};
// Holds only addresses inside the loaded dump; forget_checked_slices empties it.
std::unordered_map<const uint32_t *, CheckedSlice> checked_slices;

// Direct-mapped copies of recent hits, in front of the map (one lookup per pass and draw).
struct RecentSlice
{
  const uint32_t *code;
  CheckedSlice c;
};
// Entries are copies of map records. A later check refreshes the map and the slot it writes;
// another slot, or a stale copy, simply misses and falls through to the map.
RecentSlice recent[64];

// Example: code at 0x1000 gives slot 0x400 % 64 = 0, and 0x1004 gives slot 1.
RecentSlice &recent_of(const uint32_t *code) { return recent[(uintptr_t(code) >> 2) % 64]; }

// Block code does not check locals. Element and fetch code pass only when the furthest local byte
// seen fits: a recorded end of 32 passes for local_size 48 and needs a new check for 24.
bool satisfies(const CheckedSlice &c, int count, int kind, int local_size)
{
  int li = kind == STCODE_FETCH ? 1 : 0;
  return c.count == count && (c.kinds & kind) && (kind == STCODE_BLOCK || c.localEnd[li] <= local_size);
}

bool in_dump(const uint32_t *code, int count)
{
  const uint8_t *p = (const uint8_t *)code;
  // The whole count words must lie inside the dump's bytes, so only dump slices are cached.
  return shader_dump.data && p >= shader_dump.data && p <= shader_dump.data + shader_dump.size &&
         size_t(count) <= size_t(shader_dump.data + shader_dump.size - p) / 4;
}
} // namespace

void stcode_require_checked(const uint32_t *code, int count, int kind, int local_size)
{
  int li = kind == STCODE_FETCH ? 1 : 0;
  bool cacheable = in_dump(code, count);
  if (cacheable)
  {
    RecentSlice &r = recent_of(code);
    if (r.code == code && satisfies(r.c, count, kind, local_size))
      return;
    auto it = checked_slices.find(code);
    if (it != checked_slices.end() && satisfies(it->second, count, kind, local_size))
    {
      r = {code, it->second};
      return;
    }
  }
  int local_end = 0;
  // Block code skips the local check. A negative size for the other kinds becomes 0, so any local
  // access fails.
  int bad = check_stcode(code, count, kind, kind == STCODE_BLOCK ? -1 : std::max(local_size, 0), &local_end);
  if (bad >= 0)
  {
    int op = stcode_op(code[bad]);
    OST_FATAL(kind == STCODE_FETCH ? "exec_dynvarcode: illegal instruction %d %s (index=%d)"
                                   : "exec_stcode: illegal instruction %d %s (index=%d)",
      op, get_stcode_name(op), bad);
  }
  if (!cacheable)
    return;
  CheckedSlice &c = checked_slices[code];
  // The same address with a new length starts a fresh record.
  if (c.count != count)
    c = {count, 0, {0, 0}};
  c.kinds |= kind;
  if (kind != STCODE_BLOCK)
    c.localEnd[li] = std::max(c.localEnd[li], local_end);
  recent_of(code) = {code, c};
}

ShdSpan<uint32_t> get_stcode_slice(int index)
{
  ShdSpan<ShdSlice> slices = shdump_section<ShdSlice>(SHD_CODE);
  if (index < 0 || uint32_t(index) >= slices.count)
    return {nullptr, 0};
  return shdump_slice<uint32_t>(slices[index]);
}

static void check_slice(int index, int kind, int local_size)
{
  // Index 0xFFFF is skipped as no slice, and empty slices are skipped too.
  if (index == 0xFFFF)
    return;
  ShdSpan<uint32_t> s = get_stcode_slice(index);
  if (s.count)
    stcode_require_checked(s.data, int(s.count), kind, local_size);
}

// Every slice that blocks and passes run, and every fetch code, for the code records that use them.
static void check_dump_code()
{
  for (const ShaderBlock &b : shdump_section<ShaderBlock>(SHD_BLOCKS))
    if (b.codeIndex >= 0)
      check_slice(b.codeIndex, STCODE_BLOCK, -1);
  for (const ShaderClass &cls : shdump_section<ShaderClass>(SHD_CLASSES))
    for (const ShaderCode &c : shdump_slice<ShaderCode>(cls.code))
    {
      int local_size = std::max<int>(c.localSize, 0);
      for (const ShaderDynVariant &dv : shdump_slice<ShaderDynVariant>(c.dynVariants))
      {
        for (uint32_t ofs : dv.passOfs)
          if (const ShaderPassState *p = shdump_ptr<const ShaderPassState>(ofs))
          {
            check_slice(p->stCode, STCODE_ELEMENT, local_size);
            check_slice(p->dynCode, STCODE_ELEMENT, local_size);
          }
        // The variant's fetch code is checked against the code record's local size.
        ShdSpan<uint32_t> fetch = shdump_slice<uint32_t>(dv.code);
        if (fetch.count)
          stcode_require_checked(fetch.data, int(fetch.count), STCODE_FETCH, local_size);
      }
    }
}

static void forget_checked_slices()
{
  checked_slices.clear();
  for (RecentSlice &r : recent)
    r.code = nullptr;
}

void stcode_dump_loaded()
{
  // Forgetting first keeps records from a previous dump at the same addresses from passing
  // unchecked.
  forget_checked_slices();
  resolve_shader_layers();
  check_dump_code();
}

void stcode_dump_released()
{
  forget_checked_slices();
  resolve_shader_layers();
}
