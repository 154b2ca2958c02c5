/*
 * Reads a Direct3D 9 shader token stream into a list of Instr records and checks each one before
 * translation. parse reads the version token, then walks the instructions: comments are skipped by
 * their own length, dcl and the def forms take fixed parameters, and every other opcode takes the
 * destination and source counts that operand_counts gives. Each decoded instruction goes through
 * check, which validates registers and modifiers, records declarations, definitions and written
 * outputs, and calls checkFlow to keep the block stack, labels and calls; 1.x pixel streams go to
 * checkPs1x instead. After the end token, finishFlow or finishPs1x checks what only the whole
 * program can show.
 */
#include "d3d9_shader_internal.h"
#include <string.h>

// Reading and checking token streams. Models 2.0 and later give each instruction's length;
// 1.x streams are read with the operand counts of each opcode.

// Destination and source counts, as models 1.x read them; -1 = not an opcode.
static void operand_counts(unsigned op, bool pixel, DWORD version, int &dst, int &src)
{
  // Defaults: one destination, and -1 sources, so an opcode that no case below matches reads as
  // unknown to parse.
  dst = 1;
  src = -1;
  // The low 16 bits of the version token hold major and minor; e.g. 0xFFFF0104 gives major 1,
  // minor 4.
  unsigned major = (version >> 8) & 0xFF, minor = version & 0xFF;
  switch (op)
  {
  case OP_NOP:
  case OP_RET:
  case OP_ENDLOOP:
  case OP_ENDREP:
  case OP_ELSE:
  case OP_ENDIF:
  case OP_BREAK:
  case OP_PHASE:
    // Instructions with no operands at all.
    dst = 0;
    src = 0;
    break;
  case OP_MOV:
  case OP_RCP:
  case OP_RSQ:
  case OP_EXP:
  case OP_LOG:
  case OP_LIT:
  case OP_FRC:
  case OP_ABS:
  case OP_NRM:
  case OP_MOVA:
  case OP_EXPP:
  case OP_LOGP:
  case OP_DSX:
  case OP_DSY:
    // One destination and one source.
    src = 1;
    break;
  case OP_ADD:
  case OP_SUB:
  case OP_MUL:
  case OP_DP3:
  case OP_DP4:
  case OP_MIN:
  case OP_MAX:
  case OP_SLT:
  case OP_SGE:
  case OP_DST:
  case OP_M4X4:
  case OP_M4X3:
  case OP_M3X4:
  case OP_M3X3:
  case OP_M3X2:
  case OP_POW:
  case OP_CRS:
  case OP_SETP:
  case OP_TEXLDL:
    src = 2;
    break;
  case OP_MAD:
  case OP_LRP:
  case OP_SGN:
  case OP_CND:
  case OP_CMP:
  case OP_DP2ADD:
    src = 3;
    break;
  case OP_SINCOS:
    // sincos reads one source from model 3 on and three in earlier models.
    src = major >= 3 ? 1 : 3;
    break;
  case OP_TEXLDD:
    src = 4;
    break;
  case OP_CALL:
  case OP_LABEL:
  case OP_REP:
  case OP_IF:
  case OP_BREAKP:
    // Flow instructions that read operands but write no register.
    dst = 0;
    src = 1;
    break;
  case OP_CALLNZ:
  case OP_LOOP:
  case OP_IFC:
  case OP_BREAKC:
    dst = 0;
    src = 2;
    break;
  case OP_TEXKILL:
    // texkill names only its destination register.
    src = 0;
    break;
  case OP_TEXCOORD:
    // texcoord reads a source only when major is 1 and minor is 4 or more; e.g. ps_1_4 gives 1,
    // ps_1_3 gives 0, and 2.x gives 0.
    src = major == 1 && minor >= 4 ? 1 : 0;
    break;
  case OP_TEX:
    // tex reads two sources from model 2 on, one in 1.4 and none before; e.g. ps_2_0 gives 2,
    // ps_1_4 gives 1, ps_1_1 gives 0.
    src = major >= 2 ? 2 : minor >= 4 ? 1 : 0;
    break;
  default:
    // Pixel opcode values 67 to 87 and 89 take their counts by number: 76 and 89 read two sources,
    // 87 none, the others one.
    if (pixel && op >= 67 && op <= 87)
      src = op == 76 ? 2 : op == 87 ? 0 : 1;
    else if (pixel && op == 89)
      src = 2;
    break;
  }
}

// The register type is split across the token: bits 28-30 give its low three bits and bits 11-12
// its bits 3-4, so types up to 31 fit; e.g. bits 28-30 equal to 3 with bit 11 set gives 3 | 8 =
// 11.
static int reg_type(DWORD t) { return (int)(((t >> 28) & 7) | ((t >> 8) & 0x18)); }

// Source fields: register number in the low 11 bits, swizzle in bits 16-23 (two bits per
// component), modifier in bits 24-27, and bit 13 marking relative addressing, whose extra token
// parse reads itself.
static SrcParam parse_src(DWORD t)
{
  SrcParam s;
  s.type = reg_type(t);
  s.num = t & 0x7FF;
  s.swizzle = (t >> 16) & 0xFF;
  s.mod = (t >> 24) & 0xF;
  s.relative = (t & 0x2000) != 0;
  return s;
}

// Destination fields: write mask in bits 16-19, modifier flags in bits 20-23, and a four-bit
// signed shift in bits 24-27.
static DstParam parse_dst(DWORD t)
{
  DstParam d;
  d.type = reg_type(t);
  d.num = t & 0x7FF;
  d.mask = (t >> 16) & 0xF;
  d.mods = (t >> 20) & 0xF;
  int shift = (t >> 24) & 0xF;
  // Sign-extends the four-bit shift: 0xF reads as -1, 0xD as -3, and 0x3 stays 3.
  d.shift = shift & 8 ? shift - 16 : shift;
  return d;
}

// Fills code, the version fields and tokenCount from at most limit tokens, and returns false
// through fail at the first problem; code then holds only the instructions accepted before it.
bool Translator::parse(const DWORD *tokens, size_t limit)
{
  if (limit == 0)
    return fail("empty stream");
  DWORD v = tokens[0];
  // A high word of 0xFFFF marks a pixel shader and 0xFFFE a vertex shader; anything else is
  // rejected.
  if ((v & 0xFFFF0000) == 0xFFFF0000)
    pixel = true;
  else if ((v & 0xFFFF0000) != 0xFFFE0000)
    return fail("bad version token");
  version = v;
  major = (v >> 8) & 0xFF;
  minor = v & 0xFF;
  // Accepted: pixel 1.1-1.4, 2.0 and 2.1, vertex 1.1, 2.0 and 2.1, and 3.0 for both kinds.
  bool supported = pixel ? (major == 2 && (minor == 0 || minor == 1)) || (major == 1 && minor >= 1 && minor <= 4)
                         : (major == 1 && minor == 1) || (major == 2 && (minor == 0 || minor == 1));
  supported = supported || (major == 3 && minor == 0);
  if (!supported)
    return fail("shader model not translated");
  // i is the index of the next token to read; token 0 was the version.
  size_t i = 1;
  bool overrun = false;
  // Parameter tokens have bit 31 set: an instruction or end token in their place stops the reading
  // (1.x streams carry no instruction lengths, so this keeps a short stream from being read past).
  bool badParam = false;
  // Every read stays inside the stream's known size.
  auto next = [&]() -> DWORD {
    // Once a bad parameter has been seen, later reads give 0 without setting overrun, so the
    // parameter error is the one reported.
    if (i >= limit || badParam)
    {
      if (!badParam)
        overrun = true;
      return 0;
    }
    return tokens[i++];
  };
  // param reads a token that must be a parameter; when it is missing or bad it returns a bare
  // 0x80000000, which decodes as register type 0, number 0, so the instruction can be decoded to
  // its end and rejected afterwards.
  auto param = [&]() -> DWORD {
    DWORD p = next();
    if (!overrun && !(p & 0x80000000))
      badParam = true;
    return badParam || overrun ? 0x80000000 : p;
  };
  while (true)
  {
    // Running out of tokens before the end opcode is an error, so a stream without its end token
    // fails instead of stopping at limit.
    if (i >= limit)
      return fail("no end token");
    DWORD t = tokens[i];
    unsigned op = t & 0xFFFF;
    if (op == OP_END)
    {
      i++;
      break;
    }
    if (op == OP_COMMENT)
    {
      if (t & 0x80000000)
        return fail("bad comment token");
      // A comment's length in tokens sits in bits 16-30, and skip adds one for the comment token
      // itself; e.g. a length of 3 moves i past four tokens. Comparing against limit - i (positive
      // here) cannot overflow the way i + skip could.
      size_t skip = 1 + ((t >> 16) & 0x7FFF);
      if (skip > limit - i)
        return fail("comment runs past the stream");
      i += skip;
      continue;
    }
    if (t & 0x80000000)
      return fail("parameter token where an instruction belongs");
    // Consumes the instruction token; start marks where its parameters begin.
    i++;
    Instr in;
    in.op = op;
    in.control = (t >> 16) & 0xFF;
    in.predicated = (t & 0x10000000) != 0;
    // The co-issue bit 30 is kept only in 1.x pixel shaders and ignored elsewhere.
    in.coissue = isPs1x() && (t & 0x40000000) != 0;
    // Bits 24-27 count the instruction's parameter tokens; the count is only compared from model 2
    // on.
    size_t length = (t >> 24) & 0xF;
    size_t start = i;
    if (op == OP_DCL)
    {
      // dcl is accepted in vertex 1.1 and in every model from 2 on, but not in 1.x pixel shaders.
      if (major < 2 && !(major == 1 && !pixel))
        return fail("dcl in this model");
      // The usage token comes before the declared register.
      in.usage = param();
      in.hasDst = true;
      in.dst = parse_dst(param());
    }
    else if (op == OP_DEF || op == OP_DEFI || op == OP_DEFB)
    {
      in.hasDst = true;
      in.dst = parse_dst(param());
      // defb carries one value token and def and defi carry four; they are read with next because
      // raw value bits need not have bit 31 set.
      int n = op == OP_DEFB ? 1 : 4;
      for (int k = 0; k < n; k++)
        in.values[k] = next();
    }
    else
    {
      int dst, srcs;
      operand_counts(op, pixel, version, dst, srcs);
      if (srcs < 0)
        return fail("unknown opcode");
      if (dst)
      {
        in.hasDst = true;
        DWORD dt = param();
        in.dst = parse_dst(dt);
        // From 3.0 on, a relative destination is followed by its index register token, which must
        // be aL; earlier models read no extra token here.
        if ((dt & 0x2000) && major >= 3)
        {
          SrcParam rel = parse_src(param());
          in.dst.relative = true;
          if (rel.type != REG_LOOP)
            return fail("output indexed by other than aL");
        }
      }
      if (in.predicated)
      {
        if (major < 2)
          return fail("predication in this model");
        // The predicate token comes after the destination and before the sources.
        in.pred = parse_src(param());
      }
      for (int k = 0; k < srcs; k++)
      {
        SrcParam s = parse_src(param());
        // From 2.0 on, a relative source carries a second token naming the index register, and the
        // low two swizzle bits of that token pick the indexing component. In 1.x the flag is kept
        // but no extra token is read.
        if (s.relative && major >= 2)
        {
          SrcParam rel = parse_src(param());
          s.relType = rel.type;
          s.relComp = rel.swizzle & 3;
        }
        in.src[in.srcCount++] = s;
      }
    }
    // Errors are reported only after the whole instruction is decoded, with overrun checked before
    // a bad parameter.
    if (overrun)
      return fail("instruction runs past the stream");
    if (badParam)
      return fail("parameter token without bit 31");
    // E.g. mad with one destination and three plain sources reads four tokens after the opcode, so
    // its length field must be 4.
    if (major >= 2 && i - start != length)
      return fail("instruction length mismatch");
    if (!check(in))
      return false;
    code.push_back(in);
  }
  // End-of-program checks: 1.x pixel shaders get their matrix and phase rules, and every other
  // model gets balanced blocks and the call graph.
  if (isPs1x() && !finishPs1x())
    return false;
  if (!isPs1x() && !finishFlow())
    return false;
  // tokenCount includes the version token, the end token and any comments.
  tokenCount = i;
  return true;
}

// Records a def'd float constant: the register is marked defined and its four 32-bit values are
// copied as raw bits (16 bytes). Both check and checkPs1x use it.
bool Translator::define(const Instr &in)
{
  if (in.dst.type != REG_CONST)
    return fail("def of a non-constant register");
  defined[in.dst.num] = true;
  memcpy(defValues[in.dst.num], in.values, 16);
  return true;
}

// Validates one instruction for models other than 1.x pixel, and records what translation needs:
// declared semantics, sampler types, defined constants and which outputs are written. 1.x pixel
// shaders are handed entirely to checkPs1x.
bool Translator::check(const Instr &in)
{
  if (isPs1x())
    return checkPs1x(in);
  const bool three = sm3();
  // checkReg accepts a register number within its type's range for this model and shader kind, and
  // reports any other case through fail; temporaries and constants go through counted together
  // with maxTemp and maxConst.
  auto checkReg = [&](int type, unsigned num) -> bool {
    switch (type)
    {
    case REG_TEMP:
      return counted(num, 32, maxTemp) || fail("temporary register out of range");
    case REG_INPUT:
      return num < inputLimit() || fail("input register out of range");
    case REG_CONST:
      return counted(num, constLimit(), maxConst) || fail("constant register out of range");
    case REG_ADDR:
      // In pixel shaders this type is a t# register (below 8, not in 3.0); in vertex shaders only
      // a0 exists.
      return (pixel ? !three && num < 8 : num == 0) || fail("register out of range");
    case REG_RASTOUT:
      return (!pixel && !three && num < 3) || fail("output register out of range");
    case REG_ATTROUT:
      return (!pixel && !three && num < 2) || fail("output register out of range");
    case REG_TEXCRDOUT:
      return (!pixel && num < (three ? 12u : 8u)) || fail("output register out of range");
    case REG_CONSTINT:
    case REG_CONSTBOOL:
      return num < 16 || fail("constant register out of range");
    case REG_COLOROUT:
      return (pixel && num < 4) || fail("output register out of range");
    case REG_DEPTHOUT:
      return (pixel && num == 0) || fail("output register out of range");
    case REG_SAMPLER:
      // Samplers: 16 in pixel shaders; vertex shaders have 4, and only in 3.0.
      return (pixel ? num < 16 : three && num < 4) || fail("sampler out of range");
    case REG_LOOP:
      return (major >= 2 && num == 0) || fail("register out of range");
    case REG_LABEL:
      return (major >= 2 && num < 16) || fail("label out of range");
    case REG_MISCTYPE:
      return (pixel && three && num < 2) || fail("register out of range");
    case REG_PREDICATE:
      return (major >= 2 && num == 0) || fail("register out of range");
    default:
      return fail("register type not translated");
    }
  };
  // aL outside every loop (in the main program) indexes nothing.
  auto loopOpen = [&]() {
    // Inside any subroutine body (currentLabel >= 0), aL is accepted without a visible loop; in
    // the main program a loop block must be open, and rep does not count.
    if (currentLabel >= 0)
      return true;
    for (int b : blocks)
      if (b == OP_LOOP)
        return true;
    return false;
  };
  if (in.hasDst && !checkReg(in.dst.type, in.dst.num))
    return false;
  // A relative destination is translated only for a vertex TEXCRDOUT register inside a loop (parse
  // sets the flag only from 3.0 on).
  if (in.hasDst && in.dst.relative && (pixel || in.dst.type != REG_TEXCRDOUT || !loopOpen()))
    return fail("relative addressing not translated");
  if (in.predicated && (in.pred.type != REG_PREDICATE || in.pred.num != 0))
    return fail("predicate is not p0");
  for (int k = 0; k < in.srcCount; k++)
  {
    const SrcParam &s = in.src[k];
    if (!checkReg(s.type, s.num))
      return false;
    if (s.relative)
    {
      // aL indexing needs model 2 or later, and a0 indexing is accepted only in vertex shaders.
      // Relative reads are translated for constants, which sets relativeConst, and in 3.0 for
      // inputs indexed by aL.
      bool byLoop = s.relType == REG_LOOP && major >= 2;
      if (byLoop && !loopOpen())
        return fail("aL outside a loop");
      if (s.relType != REG_LOOP && (s.relType != REG_ADDR || pixel))
        return fail("relative addressing not translated");
      if (s.type == REG_CONST)
        relativeConst = true;
      else if (!(s.type == REG_INPUT && three && byLoop))
        return fail("relative addressing not translated");
    }
    // Accepted source modifier codes are 0, 1, 11 and 12, plus 13 on the predicate only; the
    // predicate itself takes only 0 or 13.
    if (s.mod > 13 || (s.mod >= 2 && s.mod <= 10) || (s.mod == 13 && s.type != REG_PREDICATE))
      return fail("source modifier not translated");
    if (s.type == REG_PREDICATE && s.mod != 0 && s.mod != 13)
      return fail("source modifier not translated");
    // For a matrix instruction the second source names the first of rows consecutive registers, so
    // the last one must be in range too; e.g. with 4 rows starting at c10, c13 must exist.
    unsigned rows = matrix_rows(in.op);
    if (k == 1 && rows > 1 && !checkReg(s.type, s.num + rows - 1))
      return false;
  }
  // Result shifts are only translated in the 1.x pixel path.
  if (in.hasDst && in.dst.shift != 0)
    return fail("result shift not translated");
  // Flow checks run after the register checks and update blocks, labels and calls before the
  // instruction is accepted.
  if (!checkFlow(in))
    return false;
  switch (in.op)
  {
  case OP_DCL:
  {
    BYTE usage = (BYTE)(in.usage & 0xF), index = (BYTE)((in.usage >> 16) & 0xF);
    // The dcl token holds the usage in bits 0-3 and the usage index in bits 16-19. Vertex inputs
    // are recorded without a duplicate check, while 3.0 vertex outputs and 3.0 pixel inputs reject
    // a second use of the same usage and index.
    if (in.dst.type == REG_SAMPLER)
    {
      // The sampler's texture type is in bits 27-30: 3 maps to cube, 4 to volume, and anything
      // else to 2D.
      unsigned type = (in.usage >> 27) & 0xF;
      samplerTypes[in.dst.num] = type == 3 ? SAMPLER_CUBE : type == 4 ? SAMPLER_VOLUME : SAMPLER_2D;
    }
    else if (!pixel && in.dst.type == REG_INPUT)
      inputs.push_back({usage, index, (int)in.dst.num});
    else if (!pixel && in.dst.type == REG_TEXCRDOUT && three)
    {
      for (const ShaderInput &o : outputs)
        if (o.usage == usage && o.usageIndex == index)
          return fail("output semantic declared twice");
      outputs.push_back({usage, index, (int)in.dst.num});
    }
    else if (pixel && three && in.dst.type == REG_INPUT)
    {
      // ps_3_0 reads the pixel's position through vPos only; POSITION1 and up are plain varyings.
      if (usage == D3DDECLUSAGE_POSITION && index == 0)
        return fail("position input in a pixel shader");
      for (const ShaderInput &o : semanticInputs)
        if (o.usage == usage && o.usageIndex == index)
          return fail("input semantic declared twice");
      semanticInputs.push_back({usage, index, (int)in.dst.num});
    }
    break;
  }
  case OP_DEF:
    if (!define(in))
      return false;
    break;
  case OP_DEFI:
    if (in.dst.type != REG_CONSTINT)
      return fail("defi of a non-integer register");
    definedI[in.dst.num] = true;
    memcpy(defI[in.dst.num], in.values, 16);
    break;
  case OP_DEFB:
    if (in.dst.type != REG_CONSTBOOL)
      return fail("defb of a non-boolean register");
    definedB[in.dst.num] = true;
    defB[in.dst.num] = in.values[0];
    break;
  case OP_TEX:
  case OP_TEXLDD:
  case OP_TEXLDL:
    if (major < 2)
      return fail("texture instruction not translated");
    if (in.src[1].type != REG_SAMPLER)
      return fail("texture load without a sampler");
    if (!pixel && in.op != OP_TEXLDL)
      return fail("texture instruction not translated");
    // A vertex texldl on a sampler with no recorded type treats it as 2D.
    if (!pixel && !samplerTypes[in.src[1].num])
      samplerTypes[in.src[1].num] = SAMPLER_2D;
    break;
  case OP_SETP:
    // setp's comparison is in the low three bits of control, and the values 0 and 7 are rejected.
    if (in.dst.type != REG_PREDICATE || (in.control & 7) == 0 || (in.control & 7) == 7)
      return fail("bad setp");
    break;
  case OP_DSX:
  case OP_DSY:
    if (!pixel)
      return fail("instruction not translated");
    break;
  case OP_TEXCOORD:
  case OP_CND:
  case OP_PHASE:
    return fail("instruction not translated");
  default:
    // The remaining opcode values from 67 to 89 are rejected, apart from the ones listed.
    if (in.op >= 67 && in.op <= 89 && in.op != OP_CMP && in.op != OP_EXPP && in.op != OP_LOGP && in.op != OP_DEF &&
        in.op != OP_CND)
      return fail("instruction not translated");
    break;
  }
  if (in.hasDst)
  {
    // Only setp may write the predicate register.
    if (in.dst.type == REG_PREDICATE && in.op != OP_SETP)
      return fail("p0 written by other than setp");
    if (in.dst.type == REG_DEPTHOUT)
      writesDepth = true;
    if (in.dst.type == REG_RASTOUT && in.dst.num == 2)
      writesPointSize = true;
    if (in.dst.type == REG_COLOROUT)
      colourOut[in.dst.num] = true;
  }
  // A misc-type source with number 0 marks a position read; any other number marks a face read.
  for (int k = 0; k < in.srcCount; k++)
    if (in.src[k].type == REG_MISCTYPE)
      (in.src[k].num == 0 ? usesPos : usesFace) = true;
  return true;
}

// Flow control: blocks balanced and of the right kind, labels defined once and outside blocks,
// breaks inside loops, conditions of the registers each form takes.
bool Translator::checkFlow(const Instr &in)
{
  // Gives -1 for an absent source, so the type tests below fail for it.
  auto srcType = [&](int k) { return k < in.srcCount ? in.src[k].type : -1; };
  // Unlike loopOpen in check, both loop and rep count as loops here.
  auto inLoop = [&]() {
    for (int b : blocks)
      if (b == OP_LOOP || b == OP_REP)
        return true;
    return false;
  };
  // Flow opcodes are the two value ranges call..label and rep..breakc, plus breakp.
  bool flow = (in.op >= OP_CALL && in.op <= OP_LABEL) || (in.op >= OP_REP && in.op <= OP_BREAKC) ||
              in.op == OP_BREAKP;
  if (flow && major < 2)
    return fail("flow control in this model");
  if (flow && in.predicated)
    return fail("predicated flow control");
  switch (in.op)
  {
  case OP_LOOP:
  case OP_REP:
  {
    // loop needs aL and then an integer constant; rep needs an integer constant.
    if (in.op == OP_LOOP ? srcType(0) != REG_LOOP || srcType(1) != REG_CONSTINT : srcType(0) != REG_CONSTINT)
      return fail("bad loop counter");
    // Only loop and rep entries are counted, so at most four loops can nest.
    int depth = 0;
    for (int b : blocks)
      depth += b == OP_LOOP || b == OP_REP;
    if (depth >= 4)
      return fail("loops nested too deep");
    blocks.push_back((int)in.op);
    break;
  }
  case OP_IF:
  case OP_IFC:
    if (in.op == OP_IF && srcType(0) != REG_CONSTBOOL && srcType(0) != REG_PREDICATE)
      return fail("bad if condition");
    // An if can open only while fewer than 24 blocks of any kind are open.
    if (blocks.size() >= 24)
      return fail("flow control nested too deep");
    blocks.push_back(OP_IF);
    break;
  case OP_ELSE:
    if (blocks.empty() || blocks.back() != OP_IF)
      return fail("else without if");
    // else replaces the if entry, so a second else fails against it, while endif accepts either
    // entry.
    blocks.back() = OP_ELSE;
    break;
  case OP_ENDIF:
    if (blocks.empty() || (blocks.back() != OP_IF && blocks.back() != OP_ELSE))
      return fail("endif without if");
    blocks.pop_back();
    break;
  case OP_ENDLOOP:
  case OP_ENDREP:
    if (blocks.empty() || blocks.back() != (in.op == OP_ENDLOOP ? OP_LOOP : OP_REP))
      return fail("unbalanced loop");
    blocks.pop_back();
    break;
  case OP_BREAK:
  case OP_BREAKC:
  case OP_BREAKP:
    if (!inLoop())
      return fail("break outside a loop");
    if (in.op == OP_BREAKP && srcType(0) != REG_PREDICATE)
      return fail("breakp without a predicate");
    break;
  case OP_LABEL:
    if (srcType(0) != REG_LABEL)
      return fail("label without a label register");
    // Labels must sit at the top level, and each label number may be defined only once. A label
    // also sets currentLabel, so the code after it counts as that subroutine's body for calls and
    // aL.
    if (!blocks.empty())
      return fail("label inside a block");
    if (labelDefined[in.src[0].num])
      return fail("label defined twice");
    labelDefined[in.src[0].num] = true;
    labels.push_back(in.src[0].num);
    currentLabel = (int)in.src[0].num;
    break;
  case OP_CALL:
  case OP_CALLNZ:
    if (srcType(0) != REG_LABEL ||
        (in.op == OP_CALLNZ && srcType(1) != REG_CONSTBOOL && srcType(1) != REG_PREDICATE))
      return fail("bad call");
    // A call is stored as (caller label, callee), with caller -1 in the main program. Calls are
    // resolved in finishFlow after every label is known, so forward calls work.
    calls.push_back({currentLabel, in.src[0].num});
    break;
  default:
    break;
  }
  return true;
}

// Runs after the end token: every block must be closed, every called label must be defined, and no
// label may reach itself through calls.
bool Translator::finishFlow()
{
  if (!blocks.empty())
    return fail("block not closed");
  // Every callee defined; no subroutine reaches itself (GLSL has no recursion, Direct3D none either).
  bool reach[16][16] = {}; // caller -> callee
  // Labels are below 16 by checkReg, which bounds the 16 by 16 reach matrix. Main-program calls
  // add no edge because the main program has no label.
  for (const auto &c : calls)
  {
    if (!labelDefined[c.second])
      return fail("call of an undefined label");
    if (c.first >= 0)
      reach[c.first][c.second] = true;
  }
  // Warshall's closure with k as the middle node: i reaches j if i reaches k and k reaches j. E.g.
  // calls 1 to 2 and 2 to 1 set reach[1][1] when k is 2.
  for (int k = 0; k < 16; k++)
    for (int i = 0; i < 16; i++)
      if (reach[i][k])
        for (int j = 0; j < 16; j++)
          reach[i][j] = reach[i][j] || reach[k][j];
  // A set diagonal entry means a subroutine can reach itself.
  for (int l = 0; l < 16; l++)
    if (reach[l][l])
      return fail("recursive call");
  return true;
}
