/*
 * Translates the engine's vertex-program tokens, which must be version 1.1, into Direct3D 9
 * vertex-shader tokens. convert_vertex_program checks the header, then for each instruction token
 * emits an opcode word and calls dest, vector_src or scalar_src. Each of those reads a register
 * kind, a register number and component tokens and emits one parameter word. The reader and the
 * output buffer are file-level, so the next call overwrites the buffer behind the returned
 * pointer.
 */
#include "convReader.h"
#include <3d/ost_shaderConv.h>

enum : uint32_t
{
  PARAM = 0x80000000,
  MASK_ALL = 0x000F0000,
  SWZ_IDENTITY = 0x00E40000,
  REG_NUMBER_MASK = 0x7FF,
};

static ConvReader rd;

static Tab<uint32_t> &vp_out()
{
  static Tab<uint32_t> buf(global_allocator);
  return buf;
}

static void emit(uint32_t w) { vp_out().push_back(w, 100); }

// Keeps only the low 11 bits of the number token.
static uint32_t reg_number() { return rd.next() & REG_NUMBER_MASK; }

// Relies on VPT_X to VPT_W being consecutive; the readers also subtract VPT_X to get a component
// number from 0 to 3.
static bool is_component(uint32_t t) { return t >= VPT_X && t <= VPT_W; }

static void dest()
{
  uint32_t kind = rd.next();
  uint32_t reg;
  switch (kind)
  {
    case VPT_R: reg = 0x00000000 + reg_number(); break;
    case VPT_OD0: reg = 0x50000000; break;
    case VPT_OD1: reg = 0x50000001; break;
    case VPT_OFOG: reg = 0x40000001; break;
    case VPT_OPOS: reg = 0x40000000; break;
    case VPT_OPTS: reg = 0x40000002; break;
    case VPT_OT: reg = 0x60000000 + reg_number(); break;
    default: conv_error("unexpected destination register kind %d", int(kind));
  }

  // Components x, y, z, w, each optional, only in that order.
  uint32_t mask = 0, first = VPT_X;
  // Each component must come after the previous one. Example: x then z gives 0x10000 | 0x40000 =
  // 0x50000. For z then x, the x is put back and the mask stays 0x40000.
  while (first <= VPT_W)
  {
    uint32_t t = rd.next();
    if (t < first || t > VPT_W)
    {
      rd.back();
      break;
    }
    mask |= 0x10000u << (t - VPT_X);
    first = t + 1;
  }
  emit(PARAM | reg | (mask ? mask : MASK_ALL));
}

// Register of a source, with its negate modifier.
static uint32_t src_reg()
{
  // An optional NEG token comes before the register kind and sets modifier bit 0x01000000.
  uint32_t mod = 0;
  uint32_t kind = rd.next();
  if (kind == VPT_NEG)
  {
    mod = 0x01000000;
    kind = rd.next();
  }
  switch (kind)
  {
    case VPT_C:
    {
      uint32_t reg = 0x20000000 + reg_number();
      // An A0X token after c# sets bit 0x2000 in the register word; any other token is put back.
      if (rd.next() == VPT_A0X)
        reg |= 0x2000;
      else
        rd.back();
      return PARAM | mod | reg;
    }
    case VPT_R: return PARAM | mod | reg_number();
    case VPT_V: return PARAM | mod | 0x10000000 | reg_number();
  }
  conv_error("unexpected source register kind %d", int(kind));
}

static void vector_src()
{
  uint32_t reg = src_reg();
  uint32_t comp[4];
  int n = 0;
  while (n < 4)
  {
    uint32_t t = rd.next();
    if (!is_component(t))
    {
      rd.back();
      break;
    }
    comp[n++] = t - VPT_X;
  }
  uint32_t swz;
  // No components gives the identity swizzle. One component is replicated into all four 2-bit
  // fields: y gives 1 * 0x55 = 0x55, so 0x550000. Four components are packed two bits each: w z y
  // x gives 3 | 2 << 2 | 1 << 4 = 0x1B, so 0x1B0000. Two or three components are an error.
  if (n == 0)
    swz = SWZ_IDENTITY;
  else if (n == 1)
    swz = (comp[0] * 0x55) << 16;
  else if (n == 4)
    swz = (comp[0] | comp[1] << 2 | comp[2] << 4 | comp[3] << 6) << 16;
  else
    conv_error("swizzle of %d components", n);
  emit(reg | swz);
}

static void scalar_src()
{
  uint32_t reg = src_reg();
  // Exactly one component token is required, and it is replicated like a one-component vector
  // swizzle.
  uint32_t t = rd.next();
  if (!is_component(t))
    conv_error("expected a scalar component, got %d", int(t));
  emit(reg | ((t - VPT_X) * 0x55) << 16);
}

static uint32_t binary_opcode(uint32_t t)
{
  // Called only for the binary-instruction cases, so the default branch is reached only by
  // VPT_DST.
  switch (t)
  {
    case VPT_ADD: return 2;
    case VPT_SUB: return 3;
    case VPT_MUL: return 5;
    case VPT_DP3: return 8;
    case VPT_DP4: return 9;
    case VPT_MIN: return 10;
    case VPT_MAX: return 11;
    case VPT_SLT: return 12;
    case VPT_SGE: return 13;
    default: return 17; // dst
  }
}

const uint32_t *convert_vertex_program(const uint32_t *tokens, int count, int &out_count)
{
  Tab<uint32_t> &out = vp_out();
  out.clear();
  rd.start(tokens, count);

  // The || stops at a wrong first token, leaving the second unread; both cases end in the error.
  if (rd.next() != VPT_VERSION || rd.next() != VPT_VERSION_1_1)
    conv_error("expected vertex program version 1.1");
  emit(0xFFFE0101);

  for (;;)
  {
    uint32_t t = rd.next();
    if (t == VPT_END)
      break;
    switch (t)
    {
      case VPT_DCL:
      {
        emit(31);
        uint32_t usage = rd.next();
        uint32_t index = rd.next();
        // Usage and index each keep only their low 4 bits; the index goes to bit 16.
        emit(PARAM | (usage & 0xF) | (index & 0xF) << 16);
        uint32_t kind = rd.next();
        if (kind != VPT_V)
          conv_error("declaration of register kind %d", int(kind));
        // Only an input register v# can be declared.
        emit(0x900F0000 + reg_number());
        break;
      }
      case VPT_DEF:
      {
        emit(81);
        uint32_t kind = rd.next();
        if (kind != VPT_C)
          conv_error("definition of register kind %d", int(kind));
        // Only a constant register c# can be defined; its four value tokens follow unchanged.
        emit(0xA00F0000 + reg_number());
        for (int i = 0; i < 4; i++)
          emit(rd.next());
        break;
      }
      case VPT_MOVA:
        emit(1);
        // MOVA has a fixed destination word and one scalar source.
        emit(0xB0010000);
        scalar_src();
        break;
      case VPT_ADD: case VPT_DP3: case VPT_DP4: case VPT_DST: case VPT_MAX: case VPT_MIN: case VPT_MUL: case VPT_SGE:
      case VPT_SLT: case VPT_SUB:
        emit(binary_opcode(t));
        dest();
        vector_src();
        vector_src();
        break;
      case VPT_EXPP: case VPT_LOGP: case VPT_RCP: case VPT_RSQ:
        emit(t == VPT_EXPP ? 78 : t == VPT_LOGP ? 79 : t == VPT_RCP ? 6 : 7);
        dest();
        scalar_src();
        break;
      case VPT_LIT:
      case VPT_MOV:
        emit(t == VPT_LIT ? 16 : 1);
        dest();
        vector_src();
        break;
      case VPT_MAD:
        emit(4);
        dest();
        vector_src();
        vector_src();
        vector_src();
        break;
      default: conv_error("unknown vertex program instruction %d", int(t));
    }
  }
  emit(0x0000FFFF);
  out_count = out.size();
  return out.data;
}
