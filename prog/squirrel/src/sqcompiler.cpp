// Single-pass recursive-descent compiler producing register code: the driver and code generation helpers.
// Errors unwind the parser with a C++ exception that never leaves the compiler.
#include "sqcompiler.h"
#include "sqcompilerimpl.h"
#include <cstdarg>

namespace sqcomp {

SQCompiler::SQCompiler(SQVM *v, SQLEXREADFUNC rg, SQUserPointer up, const SQChar *sourcename, bool raiseerror, bool lineinfo)
	: _vm(v), _sstate(v->_sharedstate), _raiseerror(raiseerror), _lineinfo(lineinfo)
{
	// If no name is given, the source name falls back to "unnamedbuffer". Lexer errors are routed
	// through ThrowLexError.
	_sourcename = SQString::Create(_sstate, sourcename ? sourcename : "unnamedbuffer");
	_lex.Init(rg, up, ThrowLexError, this);
}

bool SQCompiler::Compile(SQObjectPtr &o)
{
	try {
		// The top-level chunk is compiled as a function named "main" whose parameter 0 is `this`.
		_fs = NewFuncState(nullptr);
		_fs->_name = SQString::Create(_sstate, "main");
		_fs->_sourcename = _sourcename;
		_fs->AddParameter(SQString::Create(_sstate, "this"));
		_fs->_varparams = true; // a script run with arguments sees them in vargv
		Lex();
		while (_token > 0) {
			Statement();
			// a separator on a new line is consumed even after a statement ending in '}'
			if (_lex._prevtoken != '}' || _lex._newline)
				OptionalSemicolon();
		}
		CloseFunction();
		o = SQObjectPtr(_fs->BuildProto());
		DeleteFuncState(_fs);
		return true;
	} catch (CompileError &) {
		// Every function state still tracked, including nested ones left open by the error, is
		// freed before the error is reported.
		while (!_funcstates.empty())
			DeleteFuncState(_funcstates.top());
		if (_raiseerror && _sstate->_compilererrorhandler)
			_sstate->_compilererrorhandler(_vm, _errbuf, _string(_sourcename)->_val, _lex._currentline,
				_lex._currentcolumn);
		// The message is kept as the VM's last error, whether or not the handler ran.
		_vm->_lasterror = SQString::Create(_sstate, _errbuf);
		return false;
	}
}

// The message is formatted into _errbuf, truncated to the buffer's size, and the thrown
// CompileError is caught in Compile.
void SQCompiler::Error(const SQChar *fmt, ...)
{
	va_list vl;
	va_start(vl, fmt);
	vsnprintf(_errbuf, sizeof(_errbuf), fmt, vl);
	va_end(vl);
	throw CompileError();
}

SQFuncState *SQCompiler::NewFuncState(SQFuncState *parent)
{
	SQFuncState *fs = sq_new<SQFuncState>(_sstate, parent);
	// Every live state is recorded in _funcstates, so Compile can free them all if an error
	// unwinds the parser.
	_funcstates.push_back(fs);
	return fs;
}

void SQCompiler::DeleteFuncState(SQFuncState *fs)
{
	for (size_t n = 0; n < _funcstates.size(); n++) {
		if (_funcstates[n] == fs) {
			_funcstates.remove(n);
			break;
		}
	}
	sq_delete(fs);
}

SQObjectPtr SQCompiler::Expect(SQInteger tok)
{
	if (_token != tok) {
		// `constructor` is accepted wherever an identifier is expected, and it yields that name.
		if (tok == TK_IDENTIFIER && _token == TK_CONSTRUCTOR) {
			Lex();
			return MakeString("constructor");
		}
		// Tokens above 255 are named tokens and are reported by name. Lower values are single
		// characters and are printed as such.
		if (tok > 255) {
			const SQChar *etypename;
			switch (tok) {
			case TK_IDENTIFIER:
				etypename = "IDENTIFIER";
				break;
			case TK_STRING_LITERAL:
				etypename = "STRING_LITERAL";
				break;
			case TK_INTEGER:
				etypename = "INTEGER";
				break;
			case TK_FLOAT:
				etypename = "FLOAT";
				break;
			default:
				etypename = SQLexer::Tok2Str(tok);
			}
			Error("expected '%s'", etypename ? etypename : "?");
		}
		Error("expected '%c'", (int)tok);
	}
	SQObjectPtr ret;
	switch (tok) {
	case TK_IDENTIFIER:
		ret = MakeString(_lex._longstr._vals);
		break;
	case TK_STRING_LITERAL:
		ret = MakeString(_lex._longstr._vals, (SQInteger)_lex._longstr.size() - 1);
		break;
	case TK_INTEGER:
		ret = SQObjectPtr(_lex._nvalue);
		break;
	case TK_FLOAT:
		ret = SQObjectPtr(_lex._fvalue);
		break;
	}
	Lex();
	return ret;
}

void SQCompiler::OptionalSemicolon()
{
	if (_token == ';') {
		Lex();
		return;
	}
	if (!IsEndOfStatement())
		Error("end of statement expected (; or lf)");
}

// Line info records are added only when the line changes. If the last record already points at
// this PC, it is overwritten, so each instruction gets at most one record. OP_LINE takes its line
// from d. a, b and c are truncated to 8 bits.
SQInteger SQCompiler::Emit(SQInteger op, SQInteger a, SQInteger b, SQInteger c, SQInteger d)
{
	SQInteger line = op == OP_LINE ? d : _lex._lasttokenline;
	if (_fs->_lastline != line || _fs->_lineinfos.empty()) {
		SQLineInfo li;
		li._line = line;
		li._op = _fs->PC();
		if (!_fs->_lineinfos.empty() && _fs->_lineinfos.top()._op == li._op)
			_fs->_lineinfos.top()._line = line;
		else
			_fs->_lineinfos.push_back(li);
		_fs->_lastline = line;
	}
	SQInstruction i;
	i.op = (uint8_t)op;
	i.a = (uint8_t)a;
	i.b = (uint8_t)b;
	i.c = (uint8_t)c;
	i.d = (int32_t)d;
	_fs->_instructions.push_back(i);
	return _fs->PC() - 1;
}

void SQCompiler::PatchHere(SQInteger pc)
{
	// -1 is the "no jump emitted" value returned by the jump helpers for folded conditions, and it
	// is ignored here.
	if (pc >= 0)
		PatchTo(pc, _fs->PC());
}

// Takes the next free register and keeps _stacksize at the highest register count used.
SQInteger SQCompiler::AllocReg()
{
	SQInteger r = _fs->_freereg++;
	if (_fs->_freereg > MAX_REGISTERS)
		Error("internal compiler error: too many locals");
	if (_fs->_freereg > _fs->_stacksize)
		_fs->_stacksize = _fs->_freereg;
	return r;
}

// Lowers the free register to tb but never below the live locals, and never raises it.
void SQCompiler::FreeTo(SQInteger tb)
{
	if (tb < _fs->NLocals())
		tb = _fs->NLocals();
	if (tb < _fs->_freereg)
		_fs->_freereg = tb;
}

ExpDesc SQCompiler::Mk(ExpKind k)
{
	ExpDesc e;
	e.k = k;
	e.tb = _fs->_freereg;
	return e;
}

// Describes a result whose instruction is already emitted but whose destination register a is
// filled in later.
ExpDesc SQCompiler::MkReloc(SQInteger pc, SQInteger tb)
{
	ExpDesc e;
	e.k = EK_RELOC;
	e.pc = pc;
	e.tb = tb;
	return e;
}

bool SQCompiler::IsConstKind(const ExpDesc &e)
{
	return e.k == EK_NULL || e.k == EK_TRUE || e.k == EK_FALSE || e.k == EK_INT || e.k == EK_FLOAT ||
		e.k == EK_LIT;
}

void SQCompiler::LoadConst(const ExpDesc &e, SQInteger r)
{
	switch (e.k) {
	case EK_NULL:
		Emit(OP_LOADNULLS, r, 0, 0, 1);
		break;
	case EK_TRUE:
		Emit(OP_LOADBOOL, r, 0, 0, 1);
		break;
	case EK_FALSE:
		Emit(OP_LOADBOOL, r, 0, 0, 0);
		break;
	case EK_INT:
		Emit(OP_LOADINT, r, 0, 0, e.ival);
		break;
	case EK_FLOAT: {
		int32_t bits;
		// The float's 4 bytes are stored as the raw bits of d.
		memcpy(&bits, &e.fval, 4);
		Emit(OP_LOADFLOAT, r, 0, 0, bits);
		break;
	}
	case EK_LIT:
		Emit(OP_LOADK, r, 0, 0, e.ival);
		break;
	default:
		break;
	}
}

void SQCompiler::ToRegNoFree(ExpDesc &e, SQInteger r)
{
	switch (e.k) {
	case EK_NULL:
	case EK_TRUE:
	case EK_FALSE:
	case EK_INT:
	case EK_FLOAT:
	case EK_LIT:
		LoadConst(e, r);
		break;
	case EK_LOCAL:
	case EK_REG:
		if (e.reg != r)
			Emit(OP_MOVE, r, e.reg);
		break;
	case EK_RELOC:
		// The pending instruction's destination is patched, so no move is emitted.
		Ins(e.pc).a = (uint8_t)r;
		break;
	case EK_OUTER:
		Emit(OP_GETOUTER, r, 0, 0, e.reg);
		break;
	case EK_FIELD:
		if (e.keylit)
			Emit(OP_GETK, r, e.reg, 0, e.key);
		else
			Emit(OP_GET, r, e.reg, e.key);
		break;
	case EK_CMP:
		if (e.keylit)
			Emit(OP_CMPK, r, e.reg, e.key, e.op);
		else
			Emit(e.op, r, e.reg, e.key);
		break;
	case EK_POSTINC:
		Emit(OP_PINC, r, e.reg, 0, e.op);
		break;
	case EK_VOID:
		Error("expression expected");
	}
}

// Returns a register that holds the value. Locals are returned in place without a copy, and
// everything else gets a fresh temporary.
SQInteger SQCompiler::Discharge(ExpDesc &e)
{
	if (e.k == EK_LOCAL)
		return e.reg;
	if (e.k == EK_REG) {
		if (e.reg == e.tb) {
			FreeTo(e.reg + 1);
			return e.reg;
		}
		if (e.reg < e.tb || e.reg < _fs->NLocals()) {
			FreeTo(e.tb);
			e.tb = _fs->_freereg;
			return e.reg;
		}
	}
	FreeTo(e.tb);
	SQInteger r = AllocReg();
	ToRegNoFree(e, r);
	e.k = EK_REG;
	e.reg = r;
	e.tb = r;
	return r;
}

// Unlike Discharge, this always leaves the value in a temporary at the top of the register stack,
// copying locals. Calls and constructors rely on this for consecutive slots.
SQInteger SQCompiler::ToNextReg(ExpDesc &e)
{
	if (e.k == EK_REG && e.reg == e.tb && e.reg >= _fs->NLocals()) {
		FreeTo(e.reg + 1);
		return e.reg;
	}
	FreeTo(e.tb);
	SQInteger r = AllocReg();
	ToRegNoFree(e, r);
	e.k = EK_REG;
	e.reg = r;
	e.tb = r;
	return r;
}

void SQCompiler::ToReg(ExpDesc &e, SQInteger r)
{
	ToRegNoFree(e, r);
	FreeTo(e.tb);
}

// Evaluates an expression only for its effects. A relocatable instruction still needs a
// destination register, and a post-increment becomes a plain add because the old value is unused.
void SQCompiler::Discard(ExpDesc &e)
{
	switch (e.k) {
	case EK_RELOC: {
		FreeTo(e.tb);
		SQInteger r = AllocReg();
		Ins(e.pc).a = (uint8_t)r;
		break;
	}
	case EK_FIELD:
	case EK_CMP: {
		FreeTo(e.tb);
		SQInteger r = AllocReg();
		ToRegNoFree(e, r);
		break;
	}
	case EK_POSTINC:
		Emit(OP_ADDI, e.reg, e.reg, 0, e.op);
		break;
	default:
		break;
	}
	// All temporaries are released, leaving only the locals.
	FreeTo(_fs->NLocals());
}

// Constant conditions are folded: an always-true condition emits nothing and returns -1, and an
// always-false one emits an unconditional jump. A pending comparison fuses into OP_JCMP(K) with
// the compare opcode in a.
SQInteger SQCompiler::JumpIfFalse(ExpDesc &e)
{
	switch (e.k) {
	case EK_CMP:
		FreeTo(e.tb);
		return Emit(e.keylit ? OP_JCMPK : OP_JCMP, e.op, e.reg, e.key);
	case EK_TRUE:
	case EK_LIT:
		return -1;
	case EK_INT:
		if (e.ival != 0)
			return -1;
		return Emit(OP_JMP);
	case EK_FLOAT:
		if (e.fval != 0.0f)
			return -1;
		return Emit(OP_JMP);
	case EK_NULL:
	case EK_FALSE:
		return Emit(OP_JMP);
	default: {
		SQInteger r = Discharge(e);
		FreeTo(e.tb);
		return Emit(OP_JZ, r);
	}
	}
}

SQInteger SQCompiler::JumpIfTrue(ExpDesc &e)
{
	switch (e.k) {
	case EK_CMP:
		FreeTo(e.tb);
		// Bit 0x80 in a reverses the comparison's jump sense.
		return Emit(e.keylit ? OP_JCMPK : OP_JCMP, e.op | 0x80, e.reg, e.key);
	case EK_TRUE:
	case EK_LIT:
		return Emit(OP_JMP);
	case EK_INT:
		return e.ival != 0 ? Emit(OP_JMP) : -1;
	case EK_FLOAT:
		return e.fval != 0.0f ? Emit(OP_JMP) : -1;
	case EK_NULL:
	case EK_FALSE:
		return -1;
	default: {
		SQInteger r = Discharge(e);
		FreeTo(e.tb);
		return Emit(OP_JNZ, r);
	}
	}
}

// A literal index of 256 or more does not fit the 8-bit c field, so such operands use the register
// form.
bool SQCompiler::LiteralOperand(const ExpDesc &e, SQInteger &lit)
{
	SQObjectPtr v;
	switch (e.k) {
	case EK_INT:
		v = SQObjectPtr(e.ival);
		break;
	case EK_FLOAT:
		v = SQObjectPtr(e.fval);
		break;
	case EK_LIT:
		lit = e.ival;
		return lit < 256;
	default:
		return false;
	}
	lit = Literal(v);
	return lit < 256;
}

SQInteger SQCompiler::FieldKey(ExpDesc &e, SQInteger &klit)
{
	// A literal key is used directly only below 256, and otherwise it is loaded into a register.
	klit = e.keylit && e.key < 256 ? 1 : 0;
	return klit ? e.key : KeyToReg(e);
}

SQInteger SQCompiler::KeyToReg(ExpDesc &e)
{
	if (!e.keylit)
		return e.key;
	SQInteger r = AllocReg();
	Emit(OP_LOADK, r, 0, 0, e.key);
	return r;
}

// Closes the locals declared after nlocals and resets the free register to the remaining locals.
void SQCompiler::EndScope(SQInteger nlocals)
{
	while (_fs->NLocals() > nlocals) {
		_fs->CloseLocal(_fs->_vlocals.top());
		_fs->_vlocals.pop_back();
	}
	_fs->_freereg = _fs->NLocals();
}

SQInteger SQCompiler::AddLocal(const SQObjectPtr &name)
{
	SQLocalVar lv;
	lv.name = name;
	// A new local's register is the number of locals before it was added.
	lv.reg = _fs->NLocals();
	lv.start_op = _fs->PC();
	_fs->_vlocals.push_back(lv);
	if (_fs->_freereg < _fs->NLocals())
		_fs->_freereg = _fs->NLocals();
	if (_fs->_freereg > _fs->_stacksize)
		_fs->_stacksize = _fs->_freereg;
	if (_fs->_stacksize > MAX_REGISTERS)
		Error("internal compiler error: too many locals");
	return lv.reg;
}

SQBlockInfo *SQCompiler::BeginBlock(bool isloop)
{
	SQBlockInfo *b = sq_new<SQBlockInfo>();
	b->traps = _fs->_traps;
	b->isloop = isloop;
	_fs->_blocks.push_back(b);
	return b;
}

void SQCompiler::EndBlock(SQInteger continuetarget, SQInteger breaktarget)
{
	SQBlockInfo *b = _fs->_blocks.top();
	// Pending continue and break jumps recorded in the block are patched to their targets before
	// the block is dropped.
	for (size_t i = 0; i < b->continues.size(); i++)
		PatchTo(b->continues[i], continuetarget);
	for (size_t i = 0; i < b->breaks.size(); i++)
		PatchTo(b->breaks[i], breaktarget);
	_fs->_blocks.pop_back();
	sq_delete(b);
}

void SQCompiler::Enter()
{
	// Each nested expression level counts toward MAX_NESTING, and the matching decrement happens
	// at each call site.
	if (++_nesting > MAX_NESTING)
		Error("expression too complex");
}

} // namespace sqcomp

bool sq_compile_proto(SQVM *vm, SQLEXREADFUNC rg, SQUserPointer up, const SQChar *sourcename, SQObjectPtr &out,
	bool raiseerror, bool lineinfo)
{
	sqcomp::SQCompiler c(vm, rg, up, sourcename, raiseerror, lineinfo);
	return c.Compile(out);
}
