// The compiler's internal interface, shared by its code generation, statement and expression parts.
#pragma once
#include "sqfuncstate.h"
#include "sqlexer.h"
#include "sqstate.h"
#include "sqtable.h"
#include "sqvm.h"

#define MAX_REGISTERS 255
#define MAX_NESTING 200

namespace sqcomp {

struct CompileError {};

enum ExpKind {
	EK_VOID,
	EK_NULL,
	EK_TRUE,
	EK_FALSE,
	EK_INT,
	EK_FLOAT,
	EK_LIT,
	EK_LOCAL,
	EK_OUTER,
	EK_REG,
	EK_RELOC,
	EK_FIELD,
	EK_CMP,
	EK_POSTINC
};

// A parsed expression whose code may not be emitted yet. `tb` is the first temporary register the
// expression owns; everything from there up to the current free register belongs to it.
struct ExpDesc {
	ExpKind k = EK_VOID;
	SQInteger reg = 0;  // LOCAL/REG value, FIELD object, CMP left, POSTINC local, OUTER index
	SQInteger key = 0;  // FIELD key register or literal; CMP right
	bool keylit = false; // FIELD: key is a literal; CMP: right operand is a literal
	SQInteger op = 0;   // CMP opcode, POSTINC delta
	SQInteger ival = 0; // INT value or LIT index
	SQFloat fval = 0;
	SQInteger pc = -1;  // RELOC instruction
	SQInteger tb = 0;
	bool isconst = false;
	bool isparent = false;
};

class SQCompiler {
public:
	SQCompiler(SQVM *v, SQLEXREADFUNC rg, SQUserPointer up, const SQChar *sourcename, bool raiseerror, bool lineinfo);

	bool Compile(SQObjectPtr &o);

private:
	static void ThrowLexError(void *ud, const SQChar *s) { ((SQCompiler *)ud)->Error("%s", s); }

	[[noreturn]] void Error(const SQChar *fmt, ...);

	void Lex() { _token = _lex.Lex(); }

	// Every function state in use is listed so that an error can free them all.
	SQFuncState *NewFuncState(SQFuncState *parent);
	void DeleteFuncState(SQFuncState *fs);

	SQObjectPtr MakeString(const SQChar *s, SQInteger len = -1) { return SQObjectPtr(SQString::Create(_sstate, s, len)); }

	SQObjectPtr Expect(SQInteger tok);

	bool IsEndOfStatement() { return _lex._newline || _token == 0 || _token == '}' || _token == ';'; }

	void OptionalSemicolon();

	// ---- code emission ----
	SQInteger Emit(SQInteger op, SQInteger a = 0, SQInteger b = 0, SQInteger c = 0, SQInteger d = 0);
	SQInstruction &Ins(SQInteger pc) { return _fs->_instructions[pc]; }
	void PatchTo(SQInteger pc, SQInteger target) { Ins(pc).d = (int32_t)(target - (pc + 1)); }
	void PatchHere(SQInteger pc);

	SQInteger AllocReg();
	void FreeTo(SQInteger tb);
	ExpDesc Mk(ExpKind k);
	ExpDesc MkReloc(SQInteger pc, SQInteger tb);
	SQInteger Literal(const SQObjectPtr &o) { return _fs->GetLiteral(o); }

	static bool IsConstKind(const ExpDesc &e);
	static bool IsStable(const ExpDesc &e) { return IsConstKind(e) || e.k == EK_LOCAL || e.k == EK_REG; }

	void LoadConst(const ExpDesc &e, SQInteger r);

	// Emits the code that leaves the value of `e` in register r; no register bookkeeping.
	void ToRegNoFree(ExpDesc &e, SQInteger r);

	// Value into some register; the result is EK_LOCAL or EK_REG owning the temporaries above it.
	SQInteger Discharge(ExpDesc &e);

	// Value into a new register at the top of the temporaries.
	SQInteger ToNextReg(ExpDesc &e);

	// Value into an existing register r that lies below the expression's temporaries.
	void ToReg(ExpDesc &e, SQInteger r);

	// Evaluates for side effects only.
	void Discard(ExpDesc &e);

	// Emits a jump taken when `e` is false; returns its pc (-1 if it can never be taken).
	SQInteger JumpIfFalse(ExpDesc &e);

	// Emits a jump taken when `e` is true; returns its pc (-1 if it can never be taken).
	SQInteger JumpIfTrue(ExpDesc &e);

	// A constant right operand small enough for the literal field of a K instruction.
	bool LiteralOperand(const ExpDesc &e, SQInteger &lit);

	// Key operand of a field update: a literal index (klit = 1) when it fits, else a register.
	SQInteger FieldKey(ExpDesc &e, SQInteger &klit);

	SQInteger KeyToReg(ExpDesc &e);

	// ---- scopes and blocks ----
	SQInteger BeginScope() { return _fs->NLocals(); }
	void EndScope(SQInteger nlocals);
	SQInteger AddLocal(const SQObjectPtr &name);
	SQBlockInfo *BeginBlock(bool isloop);
	void EndBlock(SQInteger continuetarget, SQInteger breaktarget);

	void Enter();

	// ---- statements ----
	void Statement();

	// Statement list of a block or case body, up to `}` (or the next case label).
	void Statements(bool inswitch = false);

	void ScopedStatement();

	ExpDesc ParenCondition();

	void IfStatement();

	// Code compiled out of place (loop conditions and increments) and re-emitted after the body.
	struct CodeBlock {
		sqvector<SQInstruction> ins;
		sqvector<SQLineInfo> lines; // _op relative to the block start
	};

	void CutCode(SQInteger start, CodeBlock &b);

	void PasteCode(CodeBlock &b);

	// `x += k` followed by `if (x < limit) goto body` becomes one FORLOOP instruction.
	bool FuseLoopStep(CodeBlock &incr, CodeBlock &cond, SQInteger jtrel, SQInteger bodystart);

	// Loops test their condition at the bottom: the condition code is moved after the body.
	void WhileStatement();

	void DoWhileStatement();

	void ForStatement();

	void ForEachStatement();

	void SwitchStatement();

	void LocalDeclStatement();

	void TryCatchStatement();

	void FunctionStatement();

	void ClassStatement();

	SQObjectPtr ExpectScalar();

	void ConstStatement();

	void EnumStatement();

	// ---- expressions ----
	ExpDesc CommaExpr();

	static SQInteger ArithOpFor(SQInteger tok);

	ExpDesc Expression();

	ExpDesc LogicalOrExp();

	ExpDesc LogicalAndExp();

	typedef ExpDesc (SQCompiler::*SubExp)();

	// Parses the right operand with `sub` and combines both into one instruction.
	ExpDesc Binary(ExpDesc &e1, SQInteger op, SubExp sub, bool pending = false);

	ExpDesc BitwiseOrExp();
	ExpDesc BitwiseXorExp();
	ExpDesc BitwiseAndExp();
	ExpDesc CompExp();
	ExpDesc ShiftExp();
	ExpDesc PlusExp();
	ExpDesc AddImmediate(ExpDesc &e1);
	ExpDesc MultExp();

	ExpDesc FieldOf(ExpDesc &obj, SQInteger key, bool keylit);

	ExpDesc PrefixedExpr();

	ExpDesc FunctionCall(ExpDesc &callee);

	ExpDesc ResolveIdentifier(const SQObjectPtr &id);

	ExpDesc ConstExp(const SQObjectPtr &v);

	ExpDesc Unary(SQInteger op);

	ExpDesc Factor();

	// One member of a table, class or attribute constructor, stored into register t.
	void ParseMember(SQInteger t, bool isclass, SQInteger attrs, bool isstatic, SQInteger terminator);

	// `</ members />` into a new table register.
	SQInteger ParseAttributes();

	ExpDesc ClassExp();

	ExpDesc FunctionExp(const SQObjectPtr &name);

	void CloseFunction();

	SQVM *_vm;
	SQSharedState *_sstate;
	SQLexer _lex;
	SQInteger _token = 0;
	SQFuncState *_fs = nullptr;
	sqvector<SQFuncState *> _funcstates;
	SQObjectPtr _sourcename;
	bool _raiseerror;
	bool _lineinfo;
	SQInteger _nesting = 0;
	SQInteger _lastlineop = -1;
	SQChar _errbuf[256];
};

} // namespace sqcomp
