/*
 * Translates the engine's pixel-shader token stream into Direct3D 9 pixel-shader tokens for models
 * 1.1, 1.3, 1.4 and 2.0. convert_pixel_shader_tokens reads the version, then hands each
 * instruction token to instr_1x, instr_1_4 or instr_20 according to the model. Each of these emits
 * an opcode word and calls readers that take a register kind, a register number and trailing
 * modifier tokens, putting back the first token they don't recognise. The reader, ps_model,
 * coissue_pending and the output buffer are file-level, so one conversion has to finish before the
 * next starts, and the next call reuses the returned buffer. Bad tokens go to conv_error, and
 * reads past the end stop in the reader.
 */
#include "convReader.h"
#include <3d/ost_shaderConv.h>

// Direct3D 9 parameter-token pieces.
enum : uint32_t
{
  PARAM = 0x80000000,
  REGT_TEMP = 0x00000000,
  REGT_INPUT = 0x10000000,
  REGT_CONST = 0x20000000,
  REGT_TEXTURE = 0x30000000,
  REGT_COLOROUT = 0x00000800,
  REGT_DEPTHOUT = 0x10000800,
  REGT_SAMPLER = 0x20000800,
  MASK_ALL = 0x000F0000,
  MASK_RGB = 0x00070000,
  DMOD_SAT = 0x00100000,
  DMOD_PP = 0x00200000,
  SWZ_IDENTITY = 0x00E40000,
  SWZ_R = 0x00000000,
  SWZ_G = 0x00550000,
  SWZ_B = 0x00AA0000,
  SWZ_A = 0x00FF0000,
  SWZ_XYW = 0x00F40000,
  COISSUE_BIT = 0x40000000,
};

// Started again over the input by every conversion.
static ConvReader rd;
// The FSH_PS_* version token of the shader being converted; the destination, source and
// instruction readers branch on it.
static int ps_model;
// Set by a COISSUE token and cleared by the next instruction word that emit_instr writes.
static bool coissue_pending;

// Function-local static buffer, cleared at the start of each conversion; its data is the pointer
// that convert_pixel_shader_tokens returns.
static Tab<uint32_t> &ps_out()
{
  static Tab<uint32_t> buf(global_allocator);
  return buf;
}

static void emit(uint32_t w) { ps_out().push_back(w, 256); }

// Every opcode word goes through here, so a pending COISSUE marks exactly one instruction, even a
// NOP or a PHASE word.
static void emit_instr(uint32_t w)
{
  if (coissue_pending)
  {
    w |= COISSUE_BIT;
    coissue_pending = false;
  }
  emit(w);
}

// Model 2.0 opcode words carry the operand count from bit 24 up; for example, ADD has a
// destination and two sources and becomes 2 | (3 << 24).
static void emit_instr20(uint32_t opcode, uint32_t operands) { emit_instr(opcode | (operands << 24)); }

// Places the source modifier number in bits 24-27 of a source parameter token.
static uint32_t src_mod(uint32_t m) { return m << 24; }

const char *fsh_token_name(uint32_t token)
{
  static const char *const names[] = {"NOP", "VERSION", "COMMENT", "END", "MOV", "ADD", "SUB", "MAD", "MUL", "DP3",
    "DP4", "LRP", "TEXCOORD", "TEXKILL", "TEX", "TEXBEM", "TEXBEML", "TEXREG2AR", "TEXREG2GB", "TEXM3x2PAD",
    "TEXM3x2TEX", "TEXM3x3PAD", "TEXM3x3TEX", "TEXM3x3SPEC", "TEXM3x3VSPEC", "CND", "DEF", "TEXREG2RGB", "TEXDP3TEX",
    "TEXM3x2DEPTH", "TEXDP3", "TEXM3x3", "TEXDEPTH", "CMP", "BEM", "PHASE", "REG", "CONST", "VCOL0", "VCOL1", "X2",
    "X4", "X8", "D2", "D4", "D8", "SAT", "COMP", "BIAS", "NEG", ".R", ".G", ".B", ".A", ".RGB", ".XYW", ".DZ", ".DW",
    "COISSUE", "SMP", "OCOL", "ODEPTH", "PP", "2D", "CUBE", "VOL", "LODBIAS", "PROJ", "DCL", "ABS", "DP2ADD", "EXP",
    "FRC", "LOG", "MIN", "MAX", "RCP", "RSQ"};
  // The table is indexed by token value, and any token past its end gives "?". This is used only
  // in error messages.
  return token < sizeof(names) / sizeof(names[0]) ? names[token] : "?";
}

// Write-mask token bits, 0 for other tokens.
static uint32_t write_mask_of(uint32_t t)
{
  // Each single-component token sets one bit from 0x10000 up; the callers OR several mask tokens
  // together, so R then G gives 0x30000.
  switch (t)
  {
    case FSH_R: return 0x10000;
    case FSH_G: return 0x20000;
    case FSH_B: return 0x40000;
    case FSH_A: return 0x80000;
    case FSH_RGB: return MASK_RGB;
    default: return 0;
  }
}

// Replicate-swizzle bits, or -1 for other tokens.
static int64_t replicate_swizzle_of(uint32_t t)
{
  // The int64_t result lets -1 stand apart from every swizzle word, because SWZ_R is 0 and can't
  // serve as the "none" value.
  switch (t)
  {
    case FSH_R: return SWZ_R;
    case FSH_G: return SWZ_G;
    case FSH_B: return SWZ_B;
    case FSH_A: return SWZ_A;
    default: return -1;
  }
}

// Texture register t# written by the 1.1-1.3 texture instructions.
static void tex_dest_1x()
{
  // Only t# is accepted; the mask is always full and no modifier tokens are read.
  uint32_t kind = rd.next();
  if (kind != FSH_TEX)
    conv_error("unknown destination register %d", int(kind));
  emit(PARAM | REGT_TEXTURE | MASK_ALL | rd.next());
}

// Reads r#, or t# in models other than 1.4, then any run of SAT, write-mask and scale tokens.
// Repeated scale tokens keep the last one, and the first other token is put back for the next
// operand.
static void dest_1x()
{
  uint32_t kind = rd.next();
  uint32_t reg;
  if (kind == FSH_REG)
    reg = REGT_TEMP + rd.next();
  else if (kind == FSH_TEX && ps_model != FSH_PS_1_4)
    reg = REGT_TEXTURE + rd.next();
  else
    conv_error("unknown destination register %d", int(kind));

  uint32_t mask = 0, mods = 0;
  int shift = 0;
  for (bool more = true; more;)
  {
    uint32_t t = rd.next();
    bool ext = ps_model == FSH_PS_1_4; // x8, d4 and d8 exist in 1.4 only
    if (t == FSH_SAT)
      mods |= DMOD_SAT;
    else if (write_mask_of(t))
      mask |= write_mask_of(t);
    else if (t == FSH_X2)
      shift = 1;
    else if (t == FSH_X4)
      shift = 2;
    else if (t == FSH_D2)
      shift = -1;
    else if (t == FSH_X8 && ext)
      shift = 3;
    else if (t == FSH_D4 && ext)
      shift = -2;
    else if (t == FSH_D8 && ext)
      shift = -3;
    else
    {
      rd.back();
      more = false;
    }
  }
  // The shift is stored as a 4-bit two's-complement number in bits 24-27, so D2 gives -1 & 0xF =
  // 0xF. With no mask token the mask is MASK_ALL. Example: r1 .rgb x2 sat gives 0x80000000 | 1 |
  // 0x70000 | 0x100000 | 0x1000000 = 0x81170001.
  emit(PARAM | reg | (mask ? mask : MASK_ALL) | mods | (uint32_t(shift & 0xF) << 24));
}

// VCOL0 and VCOL1 are followed by no number token. A t# source is accepted only when allow_t is
// set; otherwise it falls through to the error like any unknown kind.
static uint32_t src_reg(bool allow_t)
{
  uint32_t kind = rd.next();
  switch (kind)
  {
    case FSH_REG: return REGT_TEMP + rd.next();
    case FSH_CONST: return REGT_CONST + rd.next();
    case FSH_VCOL0: return REGT_INPUT + 0;
    case FSH_VCOL1: return REGT_INPUT + 1;
    case FSH_TEX:
      if (allow_t)
        return REGT_TEXTURE + rd.next();
      break;
  }
  conv_error("unknown source parameter %d", int(kind));
}

// Returns the source word without emitting it, so that CND can inspect it first. Modifier tokens
// may come in any order, and the last replicate swizzle wins.
static uint32_t read_src_1x()
{
  uint32_t reg = src_reg(ps_model != FSH_PS_1_4);
  bool neg = false, bias = false, x2 = false, comp = false;
  uint32_t swz = SWZ_IDENTITY;
  for (bool more = true; more;)
  {
    uint32_t t = rd.next();
    int64_t s = replicate_swizzle_of(t);
    if (t == FSH_NEG)
      neg = true;
    else if (t == FSH_BIAS)
      bias = true;
    else if (t == FSH_X2)
      x2 = true;
    else if (t == FSH_COMP)
      comp = true;
    else if (s >= 0)
      swz = uint32_t(s);
    else
    {
      rd.back();
      more = false;
    }
  }

  // The flags reduce to one modifier number. COMP alone gives 6. X2 with BIAS gives 4, or 5 with
  // NEG. X2 alone gives 7 or 8 and is accepted only in 1.4. BIAS gives 2 or 3, and NEG alone gives
  // 1. Example: a source with NEG, BIAS and X2 becomes modifier 5.
  uint32_t mod = 0;
  if (comp)
  {
    if (neg || bias || x2)
      conv_error("FSH_COMP can't be combined with other modifiers in DX8.1");
    mod = 6;
  }
  else if (x2 && bias)
    mod = neg ? 5 : 4;
  else if (x2)
  {
    if (ps_model != FSH_PS_1_4)
      conv_error("scale x2 requires pixel shaders 1.4");
    mod = neg ? 8 : 7;
  }
  else if (bias)
    mod = neg ? 3 : 2;
  else if (neg)
    mod = 1;
  return PARAM | reg | swz | src_mod(mod);
}

static void src_1x() { emit(read_src_1x()); }

// Texture source of the 1.1-1.3 texture instructions: t#, plain or _bx2.
static void tex_src_1x()
{
  // Source of the 1.1/1.3 texture instructions: t# followed by BIAS and X2 tokens.
  uint32_t kind = rd.next();
  if (kind != FSH_TEX)
    conv_error("unknown source register %d", int(kind));
  uint32_t reg = REGT_TEXTURE + rd.next();
  bool bias = false, x2 = false;
  for (bool more = true; more;)
  {
    uint32_t t = rd.next();
    if (t == FSH_BIAS)
      bias = true;
    else if (t == FSH_X2)
      x2 = true;
    else
    {
      rd.back();
      more = false;
    }
  }
  // BIAS and X2 must come together (modifier 4) or not at all (modifier 0); either one alone is an
  // error.
  if (bias != x2)
    conv_error("only signed scale is allowed");
  emit(PARAM | reg | SWZ_IDENTITY | src_mod(bias ? 4 : 0));
}

// Reads the c# destination, then copies the four value tokens unchanged.
static void def_body()
{
  uint32_t kind = rd.next();
  if (kind != FSH_CONST)
    conv_error("unknown constant register %d", int(kind));
  emit(PARAM | REGT_CONST | MASK_ALL | rd.next());
  for (int i = 0; i < 4; i++)
    emit(rd.next());
}

[[noreturn]] static void unknown_instruction(uint32_t t)
{
  // Declared noreturn, which lets the instruction readers end on it without a return value.
  conv_error("unknown instruction %d (%s)", int(t), fsh_token_name(t));
}

// An instruction made of a destination and 'sources' sources.
struct ArithOp
{
  // token is the engine instruction token, opcode the emitted opcode word, and sources the number
  // of sources read after the destination.
  uint32_t token, opcode;
  int sources;
};

// Searched in the order ARITH_1X, ARITH_1_3, ARITH_1_4 by arith_1x; model 2.0 uses only ARITH_2_0.
static const ArithOp ARITH_1X[] = {{FSH_MOV, 1, 1}, {FSH_ADD, 2, 2}, {FSH_SUB, 3, 2}, {FSH_MUL, 5, 2}, {FSH_DP3, 8, 2},
  {FSH_MAD, 4, 3}, {FSH_LRP, 18, 3}};
static const ArithOp ARITH_1_3[] = {{FSH_DP4, 9, 2}, {FSH_CMP, 88, 3}}; // 1.3 and 1.4
static const ArithOp ARITH_1_4[] = {{FSH_CND, 80, 3}};
static const ArithOp ARITH_2_0[] = {{FSH_MOV, 1, 1}, {FSH_ABS, 35, 1}, {FSH_EXP, 14, 1}, {FSH_FRC, 19, 1},
  {FSH_LOG, 15, 1}, {FSH_RCP, 6, 1}, {FSH_RSQ, 7, 1}, {FSH_ADD, 2, 2}, {FSH_MUL, 5, 2}, {FSH_DP3, 8, 2},
  {FSH_DP4, 9, 2}, {FSH_MIN, 10, 2}, {FSH_MAX, 11, 2}, {FSH_MAD, 4, 3}, {FSH_LRP, 18, 3}, {FSH_CMP, 88, 3},
  {FSH_DP2ADD, 90, 3}};

// Texture instructions of models 1.1 and 1.3: a t destination, then a t source (has_src).
struct TexOp
{
  // An only_1_3 entry is accepted only when the model is 1.3; in any other model its token falls
  // through to the unknown-instruction error.
  uint32_t token, opcode;
  bool has_src, only_1_3;
};

static const TexOp TEX_1X[] = {{FSH_TEXCOORD, 64, false, false}, {FSH_TEXKILL, 65, false, false},
  {FSH_TEX, 66, false, false}, {FSH_TEXBEM, 67, true, false}, {FSH_TEXBEML, 68, true, false},
  {FSH_TEXREG2AR, 69, true, false}, {FSH_TEXREG2GB, 70, true, false}, {FSH_TEXM3x2PAD, 71, true, false},
  {FSH_TEXM3x2TEX, 72, true, false}, {FSH_TEXM3x3PAD, 73, true, false}, {FSH_TEXM3x3TEX, 74, true, false},
  {FSH_TEXM3x3VSPEC, 77, true, false}, {FSH_TEXREG2RGB, 82, true, true}, {FSH_TEXDP3TEX, 83, true, true},
  {FSH_TEXM3x2DEPTH, 84, true, true}, {FSH_TEXDP3, 85, true, true}, {FSH_TEXM3x3, 86, true, true}};

// Linear search that returns the first entry with an equal token, or null.
template <class Op, int N>
static const Op *find_op(const Op (&ops)[N], uint32_t t)
{
  for (const Op &op : ops)
    if (op.token == t)
      return &op;
  return nullptr;
}

// Returns false without reading any operand when the token isn't arithmetic for this model, so the
// caller can try its other forms. The >= test also admits 1.4 to ARITH_1_3, which needs the model
// tokens to rise with the version.
static bool arith_1x(uint32_t t)
{
  const ArithOp *op = find_op(ARITH_1X, t);
  if (!op && ps_model >= FSH_PS_1_3)
    op = find_op(ARITH_1_3, t);
  if (!op && ps_model == FSH_PS_1_4)
    op = find_op(ARITH_1_4, t);
  if (!op)
    return false;
  emit_instr(op->opcode);
  dest_1x();
  for (int i = 0; i < op->sources; i++)
    src_1x();
  return true;
}

static void instr_1x(uint32_t t)
{
  if (arith_1x(t))
    return;
  // The opcode is emitted before its operands, matching the order in which the readers append
  // them.
  if (const TexOp *op = find_op(TEX_1X, t))
    if (!op->only_1_3 || ps_model == FSH_PS_1_3)
    {
      emit_instr(op->opcode);
      tex_dest_1x();
      if (op->has_src)
        tex_src_1x();
      return;
    }

  switch (t)
  {
    case FSH_TEXM3x3SPEC:
      emit_instr(76);
      tex_dest_1x();
      tex_src_1x();
      // TEXM3x3SPEC takes a third operand that must be c#; it is emitted with the identity
      // swizzle.
      if (rd.next() != FSH_CONST)
        conv_error("expected constant register");
      emit(PARAM | REGT_CONST | SWZ_IDENTITY | rd.next());
      return;
    case FSH_CND:
    {
      // The 1.1/1.3 form of CND; in 1.4 the token takes the ARITH_1_4 path in arith_1x instead.
      emit_instr(80);
      dest_1x();
      uint32_t sel = read_src_1x();
      // Only r0 with the .a replicate swizzle and no modifier gives exactly PARAM | 0 | SWZ_A =
      // 0x80FF0000; any other register, swizzle or modifier fails.
      if (sel != (PARAM | REGT_TEMP | SWZ_A))
        conv_error("expected r0.a for CND instruction");
      emit(sel);
      src_1x();
      src_1x();
      return;
    }
    case FSH_DEF:
      emit_instr(81);
      def_body();
      return;
  }
  unknown_instruction(t);
}

// texcrd (texld false) and texld of model 1.4.
static void tex_1_4(bool texld)
{
  // Opcode 66 for texld and 64 for texcrd. The destination must be r#, with a full mask for texld
  // and .rgb for texcrd.
  emit_instr(texld ? 66 : 64);
  uint32_t kind = rd.next();
  if (kind != FSH_REG)
    conv_error("unknown destination register %d", int(kind));
  emit(PARAM | REGT_TEMP | (texld ? MASK_ALL : MASK_RGB) | rd.next());

  kind = rd.next();
  uint32_t reg;
  // texcrd reads only t#, while texld may also read r#.
  if (kind == FSH_TEX)
    reg = REGT_TEXTURE + rd.next();
  else if (kind == FSH_REG && texld)
    reg = REGT_TEMP + rd.next();
  else
    conv_error("unknown source register %d", int(kind));

  bool xyw = false, dz = false, dw = false;
  for (bool more = true; more;)
  {
    uint32_t t = rd.next();
    if (t == FSH_XYW)
      xyw = true;
    else if (t == FSH_DZ)
      dz = true;
    else if (t == FSH_DW)
      dw = true;
    else
    {
      rd.back();
      more = false;
    }
  }
  // DZ and DW exclude each other, and DZ can't go with .xyw.
  if (dz && dw)
    conv_error("both dz and dw specified");
  if (dz && xyw)
    conv_error("dz used with .xyw");
  // DZ gives modifier 9, DW gives 10, and neither gives 0; .xyw selects SWZ_XYW instead of the
  // identity swizzle.
  emit(PARAM | reg | (xyw ? SWZ_XYW : SWZ_IDENTITY) | src_mod(dz ? 9 : dw ? 10 : 0));
}

static void instr_1_4(uint32_t t)
{
  if (arith_1x(t))
    return;
  switch (t)
  {
    case FSH_DEF:
      emit_instr(81);
      def_body();
      return;
    case FSH_TEXCOORD: tex_1_4(false); return;
    case FSH_TEX: tex_1_4(true); return;
    case FSH_TEXKILL:
    {
      // In 1.4, TEXKILL takes either r# or t#, always with a full mask.
      emit_instr(65);
      uint32_t kind = rd.next();
      if (kind == FSH_REG)
        emit(PARAM | REGT_TEMP | MASK_ALL | rd.next());
      else if (kind == FSH_TEX)
        emit(PARAM | REGT_TEXTURE | MASK_ALL | rd.next());
      else
        conv_error("unknown destination register %d", int(kind));
      return;
    }
    case FSH_TEXDEPTH:
      emit_instr(87);
      // If the first token isn't FSH_REG, the short-circuit leaves the number unread; both cases
      // end in the error.
      if (rd.next() != FSH_REG || rd.next() != 5)
        conv_error("expected r5");
      emit(PARAM | REGT_TEMP | MASK_ALL | 5);
      return;
    // PHASE is a single word with no operands, emitted through emit_instr like any other
    // instruction.
    case FSH_PHASE: emit_instr(0xFFFD); return;
  }
  unknown_instruction(t);
}

// Destination of model 2.0; a declaration also names inputs and samplers.
static void dest_20(bool dcl)
{
  // Reads r#, oC# or oDepth; oDepth is followed by no number token. Only a declaration also
  // accepts t#, v0, v1 and s#. Model 2.0 has no scale tokens, only SAT, PP and mask tokens.
  uint32_t kind = rd.next();
  uint32_t reg;
  if (kind == FSH_REG)
    reg = REGT_TEMP + rd.next();
  else if (kind == FSH_OCOL)
    reg = REGT_COLOROUT + rd.next();
  else if (kind == FSH_ODEPTH)
    reg = REGT_DEPTHOUT;
  else if (dcl && kind == FSH_TEX)
    reg = REGT_TEXTURE + rd.next();
  else if (dcl && kind == FSH_VCOL0)
    reg = REGT_INPUT + 0;
  else if (dcl && kind == FSH_VCOL1)
    reg = REGT_INPUT + 1;
  else if (dcl && kind == FSH_SMP)
    reg = REGT_SAMPLER + rd.next();
  else
    conv_error("unknown destination register %d (%s)", int(kind), fsh_token_name(kind));

  uint32_t mask = 0, mods = 0;
  for (bool more = true; more;)
  {
    uint32_t t = rd.next();
    if (t == FSH_SAT)
      mods |= DMOD_SAT;
    else if (t == FSH_PP)
      mods |= DMOD_PP;
    else if (write_mask_of(t))
      mask |= write_mask_of(t);
    else
    {
      rd.back();
      more = false;
    }
  }
  emit(PARAM | reg | (mask ? mask : MASK_ALL) | mods);
}

static void src_20()
{
  // Only NEG (modifier 1) and replicate swizzles are read. Repeated NEG tokens don't cancel out,
  // and t# is allowed.
  uint32_t reg = src_reg(true);
  uint32_t swz = SWZ_IDENTITY, mod = 0;
  for (bool more = true; more;)
  {
    uint32_t t = rd.next();
    int64_t s = replicate_swizzle_of(t);
    if (t == FSH_NEG)
      mod = 1;
    else if (s >= 0)
      swz = uint32_t(s);
    else
    {
      rd.back();
      more = false;
    }
  }
  emit(PARAM | reg | swz | src_mod(mod));
}

static void texld_20()
{
  // Opcode 66 with three operands. An optional LODBIAS or PROJ token sets a control bit in the
  // opcode word, which is why it is read before the word is emitted.
  uint32_t op = 66 | (3u << 24);
  uint32_t t = rd.next();
  if (t == FSH_LODBIAS)
    op |= 0x20000;
  else if (t == FSH_PROJ)
    op |= 0x10000;
  else
    rd.back();
  emit_instr(op);

  if (rd.next() != FSH_REG)
    conv_error("expected FSH_REG");
  uint32_t dst = PARAM | REGT_TEMP | MASK_ALL | rd.next();
  // An optional PP token after the destination number; any other token is put back.
  if (rd.next() == FSH_PP)
    dst |= DMOD_PP;
  else
    rd.back();
  emit(dst);

  uint32_t kind = rd.next();
  if (kind == FSH_REG)
    emit(PARAM | REGT_TEMP | SWZ_IDENTITY | rd.next());
  else if (kind == FSH_TEX)
    emit(PARAM | REGT_TEXTURE | SWZ_IDENTITY | rd.next());
  else
    conv_error("unknown source register %d", int(kind));

  // The third operand must be a sampler s#.
  if (rd.next() != FSH_SMP)
    conv_error("expected FSH_SMP");
  emit(PARAM | REGT_SAMPLER | SWZ_IDENTITY | rd.next());
}

static void instr_20(uint32_t t)
{
  if (const ArithOp *op = find_op(ARITH_2_0, t))
  {
    // The operand count adds one for the destination to the number of sources.
    emit_instr20(op->opcode, op->sources + 1);
    dest_20(false);
    for (int i = 0; i < op->sources; i++)
      src_20();
    return;
  }
  switch (t)
  {
    case FSH_TEXKILL:
      // TEXKILL in 2.0 has one operand, read as a non-declaration destination.
      emit_instr20(65, 1);
      dest_20(false);
      return;
    case FSH_TEX: texld_20(); return;
    case FSH_DEF:
      // Five operands: the c# register and its four values.
      emit_instr20(81, 5);
      def_body();
      return;
    case FSH_DCL:
    {
      // Two operands: the declaration word, then the declared register.
      emit_instr20(31, 2);
      uint32_t type = rd.next();
      // A texture type token picks one of three declaration words. Any other token is put back,
      // because it is the register kind, and the plain word is used.
      if (type == FSH_2D)
        emit(0x90000000);
      else if (type == FSH_CUBE)
        emit(0x98000000);
      else if (type == FSH_VOL)
        emit(0xA0000000);
      else
      {
        rd.back();
        emit(0x80000000);
      }
      dest_20(true);
      return;
    }
  }
  unknown_instruction(t);
}

const uint32_t *convert_pixel_shader_tokens(const uint32_t *tokens, int count, int &out_count)
{
  Tab<uint32_t> &out = ps_out();
  out.clear();
  rd.start(tokens, count);
  coissue_pending = false;

  // The stream must start with FSH_VERSION followed by a model token.
  if (rd.next() != FSH_VERSION)
    conv_error("no version");
  static const uint32_t version_tokens[] = {0xFFFF0101, 0xFFFF0103, 0xFFFF0104, 0xFFFF0200};
  uint32_t v = rd.next();
  if (v < FSH_PS_1_1 || v > FSH_PS_2_0)
    conv_error("unknown version %d", int(v));
  ps_model = int(v);
  // Indexing with v - 1 needs FSH_PS_1_1 to be 1 and the four model tokens to be consecutive in
  // the table's order.
  emit(version_tokens[v - 1]);

  // Runs until FSH_END; a stream without it stops in the reader at its end.
  for (;;)
  {
    uint32_t t = rd.next();
    if (t == FSH_END)
      break;
    if (t == FSH_NOP)
      emit_instr(0);
    else if (t == FSH_COMMENT)
      rd.skip(rd.next());
    else if (t == FSH_COISSUE && ps_model != FSH_PS_2_0)
      coissue_pending = true;
    else if (ps_model == FSH_PS_2_0)
      instr_20(t);
    else if (ps_model == FSH_PS_1_4)
      instr_1_4(t);
    else
      instr_1x(t);
  }
  // Appends the end word 0x0000FFFF, which the input's FSH_END stands for.
  emit(0x0000FFFF);
  // out_count is the number of 32-bit words at the returned pointer.
  out_count = out.size();
  return out.data;
}
