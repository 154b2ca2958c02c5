// fuzz_seeds <fuzz folder>: writes the seeds of the formats that have no writer in tools/
// (shader tokens, compiled closures, operation scripts) and the reproducers of outside
// findings. Files written once and committed; run again only to change them.
#include "../../prog/squirrel/src/sqtools.h"
#include <3d/ost_shaderConv.h>
#include <squirrel.h>
#include <shDumpAsm.h>
#include <filesystem>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;
static std::string root;

static void put(const std::string &rel, const Bytes &b)
{
  std::string path = root + "/" + rel;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0)
  {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

static void add32(Bytes &b, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    b.push_back(uint8_t(v >> (8 * i)));
}
static Bytes words(std::initializer_list<uint32_t> w, int prefix = -1)
{
  Bytes b;
  if (prefix >= 0)
    b.push_back(uint8_t(prefix));
  for (uint32_t v : w)
    add32(b, v);
  return b;
}

// Stream script: byte n, n operation bytes, then the stream.
// Shader code input: register count, local size, roles (1 block, 2 element pass, 4 fetch),
// instance range first and length, then the words of the assembled code.
static Bytes stcode_input(uint8_t regs, uint8_t local_size, uint8_t roles, const std::string &body)
{
  ShaderDumpSource src;
  ShdDesc d;
  std::string err;
  std::string text = "global color4 gvec 1 2 3 4\nglobal real greal 0.5\nglobal int gint 7\nglobal texture gtex 5\n"
                     "stcode s\n" + body + "\nend\n";
  if (!src.addText("seed.shd", text, err) || !src.build("ps20", d, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    exit(1);
  }
  Bytes b{regs, local_size, roles, 8, 4};
  for (uint32_t w : d.code.back())
    add32(b, w);
  return b;
}

static Bytes stream_input(const Bytes &ops, const Bytes &data)
{
  Bytes b{uint8_t(ops.size())};
  b.insert(b.end(), ops.begin(), ops.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// FastSeqReader script: uint32 file size, then (op, uint16 argument) triples.
struct SeqOp
{
  uint8_t op;
  uint16_t arg;
};
static Bytes seq_input(uint32_t size, std::initializer_list<SeqOp> ops)
{
  Bytes b;
  add32(b, size - 1);
  for (const SeqOp &o : ops)
  {
    b.push_back(o.op);
    b.push_back(uint8_t(o.arg));
    b.push_back(uint8_t(o.arg >> 8));
  }
  return b;
}

static SQInteger write_vec(SQUserPointer up, SQUserPointer p, SQInteger n)
{
  Bytes &b = *(Bytes *)up;
  b.insert(b.end(), (uint8_t *)p, (uint8_t *)p + n);
  return n;
}
static void compile_error(HSQUIRRELVM, const SQChar *desc, const SQChar *, SQInteger line, SQInteger column)
{
  fprintf(stderr, "seed script %d:%d: %s\n", (int)line, (int)column, desc);
}

static Bytes closure_of(const char *src)
{
  HSQUIRRELVM v = sq_open(1024);
  sq_setcompilererrorhandler(v, compile_error);
  Bytes b;
  if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "seed.nut", SQTrue)) ||
      SQ_FAILED(sq_writeclosure(v, write_vec, &b)))
  {
    fprintf(stderr, "cannot compile seed script\n");
    exit(1);
  }
  sq_close(v);
  return b;
}

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: fuzz_seeds <fuzz folder>\n");
    return 2;
  }
  root = argv[1];

  // Engine pixel tokens (first byte even) and vertex programs (odd).
  const uint32_t V = FSH_VERSION, E = FSH_END, R = FSH_REG, C = FSH_CONST, T = FSH_TEX;
  put("corpus/shader_conv/ps11_mov", words({V, 1, FSH_MOV, R, 0, R, 1, E}, 0));
  put("corpus/shader_conv/ps11_tex", words({V, 1, FSH_TEX, T, 0, FSH_TEXBEM, T, 1, T, 0, FSH_CND, R, 1, R, 0, FSH_A, C, 0, FSH_VCOL0, E}, 0));
  put("corpus/shader_conv/ps11_modifiers",
    words({V, 1, FSH_MAD, R, 1, FSH_X4, R, 0, FSH_X2, FSH_BIAS, R, 1, FSH_NEG, FSH_BIAS, FSH_X2, C, 0, FSH_B, FSH_COISSUE,
            FSH_ADD, R, 0, FSH_A, R, 1, R, 2, E}, 0));
  put("corpus/shader_conv/ps11_def", words({V, 1, FSH_DEF, C, 2, 0x3F800000, 0, 0xBF800000, 0x3F000000, FSH_NOP, FSH_COMMENT, 1, 7, E}, 0));
  put("corpus/shader_conv/ps14_phase", words({V, 3, FSH_TEXCOORD, R, 0, T, 0, FSH_PHASE, FSH_MOV, R, 0, R, 0, E}, 0));
  put("corpus/shader_conv/ps20_dcl",
    words({V, 4, FSH_DCL, FSH_2D, FSH_SMP, 0, FSH_DCL, T, 0, FSH_TEX, R, 0, T, 0, FSH_SMP, 0, FSH_MUL, FSH_OCOL, 0, R, 0, FSH_VCOL0, E}, 0));
  const uint32_t V1 = VPT_VERSION, V2 = VPT_VERSION_1_1, VE = VPT_END;
  put("corpus/shader_conv/vp_mov", words({V1, V2, VPT_MOV, VPT_OPOS, VPT_C, 4, VE}, 1));
  put("corpus/shader_conv/vp_outputs",
    words({V1, V2, VPT_DCL, 0, 0, VPT_V, 0, VPT_MOV, VPT_OD0, VPT_R, 0, VPT_MOV, VPT_OT, 3, VPT_X, VPT_Y, VPT_R, 0, VPT_MOVA,
            VPT_C, 2, VPT_X, VPT_MOV, VPT_R, 1, VPT_C, 4, VPT_A0X, VE}, 1));
  put("corpus/shader_conv/vp_scalar",
    words({V1, V2, VPT_RCP, VPT_R, 0, VPT_W, VPT_V, 0, VPT_Z, VPT_DEF, VPT_C, 10, 0x3F800000, 0, 0x40000000, 0xBF800000,
            VPT_MAD, VPT_R, 0, VPT_R, 1, VPT_C, 2, VPT_X, VPT_V, 3, VPT_LIT, VPT_R, 1, VPT_R, 0, VE}, 1));

  // Direct3D 9 shader bytecode.
  put("corpus/d3d9_shader/vs20", words({0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A, 0x900F0001,
                                   0x04000004, 0xC00F0000, 0x90E40000, 0xA0E40000, 0xA0E40001, 0x02000001, 0xD00F0000, 0x90E40001, 0x0000FFFF}));
  put("corpus/d3d9_shader/ps20", words({0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF}));
  put("corpus/d3d9_shader/ps20_comment", words({0xFFFF0200, 0x0002FFFE, 0x42415443, 0x00000000, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF}));
  put("corpus/d3d9_shader/vs11", words({0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x8000000A, 0x900F0001,
                                   0x00000001, 0xC00F0000, 0x90E40000, 0x00000001, 0xD00F0000, 0xA0E40000, 0x0000FFFF}));
  put("corpus/d3d9_shader/ps11_tex", words({0xFFFF0101, 66, 0xB00F0000, 64, 0xB00F0001, 0x00000001, 0x800F0000, 0xB0E40000, 0x0000FFFF}));
  put("corpus/d3d9_shader/ps14", words({0xFFFF0104, 81, 0xA00F0002, 0x3F800000, 0, 0xBF800000, 0x3F000000, 66, 0x800F0000, 0xB0E40000, 0x0000FFFF}));

  // Compiled closures.
  put("corpus/sq_closure/hello", closure_of("local a = [1, 2.5, \"x\"]; foreach (i, v in a) print(v); return a.len();"));
  put("corpus/sq_closure/class", closure_of("class A { x = 1; constructor(v) { x = v; } function get() { return x; } }\n"
                                            "local t = { a = A(3) };\nt.f <- function(n) { return n * 2; };\nreturn t.f(t.a.get());"));
  put("corpus/sq_closure/generator", closure_of("function g() { for (local i = 0; i < 3; i++) yield i; }\n"
                                                "local s = 0; foreach (v in g()) s += v; try { throw \"e\"; } catch (e) { s++; } return s;"));

  // Stream scripts (ops: 0 readInt, 1 beginBlock, 2 beginTaggedBlock, 3 endBlock, 4 length, 5 rest,
  // 6 stream string, 7 padded string, 8 tryRead n, 9 read n, 10 seekrel d, 11 seekto 4k, 12 tell).
  Bytes blockData;
  add32(blockData, 12);
  add32(blockData, 3);
  blockData.insert(blockData.end(), {'a', 'b', 'c', 0});
  add32(blockData, 7);
  add32(blockData, 42);
  put("corpus/stream/block_string", stream_input({1, 4, 5, 7, 0, 12, 3, 0}, blockData));
  Bytes tagged;
  add32(tagged, 8);
  add32(tagged, 0x54414721);
  add32(tagged, 5);
  add32(tagged, 2);
  tagged.insert(tagged.end(), {'h', 'i', 0, 0});
  put("corpus/stream/tagged", stream_input({2, 5, 3, 6, 12, 11, 1, 8, 16, 10, 0xFC, 9, 4}, tagged));

  // FastSeqReader scripts (ops: 0 seekto 16k, 1 seekrel d, 2 seekrel 16k, 3 read 4k, 4 tryRead 4k,
  // 5 read small, 6 wait, 7 seek to end - k).
  put("corpus/fastseq/sequential", seq_input(300000, {{3, 10000}, {3, 30000}, {4, 40000}, {5, 17}}));
  put("corpus/fastseq/seeks", seq_input(1 << 20, {{5, 100}, {0, 0x1000}, {5, 8}, {1, 0xFF00}, {5, 8}, {7, 16}, {4, 100}, {6, 0}, {3, 1000}}));

  // Shader code for every interpreter.
  put("corpus/stcode/block_states", stcode_input(64, 0, 1,
    "IMM_VEC H=4 1 2 3 4\nVPR_CONST A=40 B=4\nFSH_CONST A=2 B=4\nCULL H=1\nSTENCIL/ON D=3 S1=4 S2=1 2:3\n"
    "FOGCOLOR H=0xFFFF\nBLEND A=5 B=6\nATEST_IMM H=128\nGLOBTM H=8\nLVIEW_POS H=12\nWTM_X H=16\n"
    "GET_GTEX A=20 B=@gtex\nTEXTURE A=1 B=20\nSAMPLE_CONSTS A=24 B=20\nHALF_INV_SIZE A=40 B=20"));
  put("corpus/stcode/block_math", stcode_input(32, 0, 1,
    "IMM_REAL H=1 3\nIMM_REAL H=2 4\nMUL_REAL D=3 S1=1 S2=2\nDIV_REAL D=4 S1=1 S2=2\nIMM_VEC H=8 1 2 3 4\n"
    "IMM_VEC H=12 4 3 2 1\nDIV_VEC D=16 S1=8 S2=12\nCALL_FUNCTION D=BF_POW S1=20 1 2\nMAKE_VEC D=24 S1=1 S2=2 3:4"));
  put("corpus/stcode/element_locals", stcode_input(64, 64, 6,
    "GET_VEC A=4 B=16\nGET_REAL A=8 B=20\nGET_TEX A=9 B=0\nTEXTURE A=0 B=9\nSET_LVEC A=4 B=32\nVPR_ARRAY A=80 B=0\n"
    "GET_GREAL A=10 B=@greal\nGET_GINT(real) A=11 B=@gint\nVPR_CONST A=8 B=4\nCOLOROP A=1 B=4"));
  put("corpus/stcode/fetch", stcode_input(16, 48, 4,
    "GET_GVEC A=@gvec B=8\nGET_GREAL A=@greal B=9\nGET_GTEX A=@gtex B=10\nGET_VEC A=16 B=12\nGET_INT A=44 B=13\n"
    "GET_LREAL A=4 B=11\nVPR_ARRAY A=90 B=20"));
  put("corpus/stcode/cut_imm_vec", stcode_input(16, 0, 3, "op 39 H=0 1 2"));

  // Reproducers of faults found from outside.
  // A block whose length is 0x7FFFFFFF: the block's end lies past the 32-bit range.
  Bytes huge;
  add32(huge, 0x7FFFFFFF);
  add32(huge, 1);
  put("repro/stream/block_length_7fffffff_rest", stream_input({1, 5, 4, 0, 3}, huge));
  put("repro/stream/block_length_7fffffff_end", stream_input({1, 0, 3, 12}, huge));
  // A forward jump past the buffers in flight, then two back seeks, each within the limit.
  put("repro/fastseq/forward_jump_two_back_seeks",
    seq_input(1 << 20, {{5, 16}, {0, 0xC000}, {5, 16}, {1, 0xA000}, {5, 16}, {1, 0xA000}, {5, 16}, {3, 4096}}));
  return 0;
}
