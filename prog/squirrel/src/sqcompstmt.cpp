// Statements, loops and declarations.
#include "sqcompilerimpl.h"

namespace sqcomp {

// Compiles one statement of any kind, then frees every temporary register above the locals, so
// each statement starts with the free register just past the declared locals. The _nesting
// decrement at the end balances Enter().
void SQCompiler::Statement()
{
	Enter();
	if (_sstate->_debuginfo && _lineinfo && _token != '{') {
		SQInteger line = _lex._currentline;
		if (line != _lastlineop) {
			Emit(OP_LINE, 0, 0, 0, line);
			_lastlineop = line;
		}
	}
	switch (_token) {
	case ';':
		Lex();
		break;
	case TK_IF:
		IfStatement();
		break;
	case TK_WHILE:
		WhileStatement();
		break;
	case TK_DO:
		DoWhileStatement();
		break;
	case TK_FOR:
		ForStatement();
		break;
	case TK_FOREACH:
		ForEachStatement();
		break;
	case TK_SWITCH:
		SwitchStatement();
		break;
	case TK_LOCAL:
		LocalDeclStatement();
		break;
	case TK_RETURN:
	case TK_YIELD: {
		SQInteger op = _token;
		Lex();
		// A yield anywhere in the body makes the whole function a generator, so calling it creates
		// a generator instead of running the body.
		if (op == TK_YIELD)
			_fs->_bgenerator = true;
		if (!IsEndOfStatement()) {
			ExpDesc e = CommaExpr();
			// A return of a call that was just emitted (still relocatable) becomes OP_TAILCALL
			// when it sits inside a nested function and outside every try; its result target is
			// set to the callee register. The OP_RETURN that follows returns that register, which
			// is where the interpreter leaves the result when it cannot reuse the frame and runs
			// the tail call as a plain call.
			if (op == TK_RETURN && e.k == EK_RELOC && Ins(e.pc).op == OP_CALL && _fs->_parent &&
				_fs->_traps == 0) {
				SQInstruction &ci = Ins(e.pc);
				ci.op = OP_TAILCALL;
				ci.a = ci.b;
				SQInteger fr = ci.b;
				// The expression's temporaries are released before the return is emitted; fr keeps
				// its register number for OP_RETURN.
				FreeTo(e.tb);
				Emit(OP_RETURN, fr, 1);
			} else {
				SQInteger r = Discharge(e);
				// b = 1 tells the interpreter that a value is returned from register r.
				Emit(op == TK_RETURN ? OP_RETURN : OP_YIELD, r, 1);
			}
		} else {
			// b = 0 means no value is returned, so the receiving register gets null.
			Emit(op == TK_RETURN ? OP_RETURN : OP_YIELD, 0, 0);
		}
		break;
	}
	case TK_BREAK: {
		// break leaves the innermost block, which may be a switch as well as a loop; EndBlock
		// patches its jump to that block's break target.
		SQBlockInfo *b = _fs->_blocks.empty() ? nullptr : _fs->_blocks.top();
		if (!b)
			Error("'break' has to be in a loop block");
		// Each try opened inside the block since it began is left by the jump, so its traps are
		// popped first: two nested try blocks in a loop give OP_POPTRAP with d = 2.
		if (_fs->_traps > b->traps)
			Emit(OP_POPTRAP, 0, 0, 0, _fs->_traps - b->traps);
		b->breaks.push_back(Emit(OP_JMP));
		Lex();
		break;
	}
	case TK_CONTINUE: {
		SQBlockInfo *b = nullptr;
		// continue skips switch blocks (isloop false) and targets the innermost enclosing loop.
		for (SQInteger i = (SQInteger)_fs->_blocks.size() - 1; i >= 0; i--) {
			if (_fs->_blocks[i]->isloop) {
				b = _fs->_blocks[i];
				break;
			}
		}
		if (!b)
			Error("'continue' has to be in a loop block");
		if (_fs->_traps > b->traps)
			Emit(OP_POPTRAP, 0, 0, 0, _fs->_traps - b->traps);
		b->continues.push_back(Emit(OP_JMP));
		Lex();
		break;
	}
	case TK_FUNCTION:
		FunctionStatement();
		break;
	case TK_CLASS:
		ClassStatement();
		break;
	case TK_ENUM:
		EnumStatement();
		break;
	case TK_CONST:
		ConstStatement();
		break;
	case '{': {
		Lex();
		SQInteger scope = BeginScope();
		Statements();
		Expect('}');
		EndScope(scope);
		break;
	}
	case TK_TRY:
		TryCatchStatement();
		break;
	case TK_THROW: {
		Lex();
		ExpDesc e = CommaExpr();
		SQInteger r = Discharge(e);
		Emit(OP_THROW, r);
		break;
	}
	default: {
		ExpDesc e = CommaExpr();
		Discard(e);
		break;
	}
	}
	FreeTo(_fs->NLocals());
	_nesting--;
}

void SQCompiler::Statements(bool inswitch)
{
	// the end of the source inside a block is parsed as a statement, which reports "expression expected"
	while (_token != '}' && !(inswitch && (_token == TK_CASE || _token == TK_DEFAULT))) {
		Statement();
		// a separator on a new line is consumed even after a statement ending in '}' or ';'
		if ((_lex._prevtoken != '}' && _lex._prevtoken != ';') || _lex._newline)
			OptionalSemicolon();
	}
}

// Locals declared by a lone statement body, as in `if (c) local x = 1`, go out of scope right
// after it.
void SQCompiler::ScopedStatement()
{
	SQInteger scope = BeginScope();
	Statement();
	EndScope(scope);
}

ExpDesc SQCompiler::ParenCondition()
{
	Expect('(');
	ExpDesc e = CommaExpr();
	Expect(')');
	return e;
}

void SQCompiler::IfStatement()
{
	Lex();
	ExpDesc cond = ParenCondition();
	// jf skips the then branch when the condition is false. With an else, a jump at the end of the
	// then branch skips the else branch, and jf is pointed at the else code.
	SQInteger jf = JumpIfFalse(cond);
	ScopedStatement();
	// Allows a separator between the then statement and else, as in `if (a) f(); else g()`.
	if (_token != '}' && _token != TK_ELSE)
		OptionalSemicolon();
	if (_token == TK_ELSE) {
		SQInteger jend = Emit(OP_JMP);
		PatchHere(jf);
		Lex();
		ScopedStatement();
		OptionalSemicolon();
		PatchHere(jend);
	} else {
		PatchHere(jf);
	}
}

void SQCompiler::CutCode(SQInteger start, CodeBlock &b)
{
	SQInteger line = -1;
	size_t first = _fs->_lineinfos.size();
	for (size_t n = 0; n < _fs->_lineinfos.size(); n++) {
		if (_fs->_lineinfos[n]._op <= start)
			line = _fs->_lineinfos[n]._line;
		if (_fs->_lineinfos[n]._op >= start && first == _fs->_lineinfos.size())
			first = n;
	}
	if (line >= 0 && (first == _fs->_lineinfos.size() || _fs->_lineinfos[first]._op != start)) {
		SQLineInfo li;
		li._line = line;
		li._op = 0;
		b.lines.push_back(li);
	}
	for (size_t n = first; n < _fs->_lineinfos.size(); n++) {
		SQLineInfo li = _fs->_lineinfos[n];
		li._op -= start;
		b.lines.push_back(li);
	}
	_fs->_lineinfos.resize(first);
	for (SQInteger n = start; n < _fs->PC(); n++)
		b.ins.push_back(_fs->_instructions[n]);
	_fs->_instructions.resize(start);
	// _lastline is reset because the line records it followed may have been cut away.
	_fs->_lastline = -1;
}

// Appends b at the current end and rebases its line records. A record for the same instruction as
// the last existing one replaces that one, so each instruction keeps at most one record. Jumps
// inside b are relative and stay valid; jumps that leave b must be patched by the caller.
void SQCompiler::PasteCode(CodeBlock &b)
{
	SQInteger base = _fs->PC();
	for (size_t n = 0; n < b.lines.size(); n++) {
		SQLineInfo li = b.lines[n];
		li._op += base;
		if (!_fs->_lineinfos.empty() && _fs->_lineinfos.top()._op == li._op)
			_fs->_lineinfos.top() = li;
		else
			_fs->_lineinfos.push_back(li);
	}
	for (size_t n = 0; n < b.ins.size(); n++)
		_fs->_instructions.push_back(b.ins[n]);
	_fs->_lastline = -1;
}

bool SQCompiler::FuseLoopStep(CodeBlock &incr, CodeBlock &cond, SQInteger jtrel, SQInteger bodystart)
{
	// Fusion needs exactly one increment instruction and exactly one condition instruction, and
	// that instruction must itself be the jump-if-true (jtrel 0).
	if (incr.ins.size() != 1 || cond.ins.size() != 1 || jtrel != 0)
		return false;
	SQInstruction &step = incr.ins[0];
	SQInstruction &test = cond.ins[0];
	// The step must add an immediate to a register in place, and the immediate must fit a signed
	// byte because it is stored in b.
	if (step.op != OP_ADDI || step.a != step.b || step.d < -128 || step.d > 127)
		return false;
	// The test must jump when the comparison holds (bit 0x80) and must compare the stepped
	// register; only order comparisons qualify.
	if ((test.op != OP_JCMP && test.op != OP_JCMPK) || !(test.a & 0x80) || test.b != step.a)
		return false;
	SQInteger cmp = test.a & 0x7f;
	if (cmp != OP_LT && cmp != OP_LE && cmp != OP_GT && cmp != OP_GE)
		return false;
	SQInteger pc = _fs->PC();
	// The body lies before the fused instruction, so only the negative limit of the signed 24-bit
	// offset field is checked.
	SQInteger offset = bodystart - (pc + 1);
	if (offset < -(1 << 23))
		return false;
	PasteCode(cond); // for its line record
	SQInstruction &ins = _fs->_instructions[pc];
	ins.op = test.op == OP_JCMPK ? OP_FORLOOPK : OP_FORLOOP;
	ins.a = step.a;
	ins.b = (uint8_t)(int8_t)step.d;
	ins.c = test.c;
	// The top 8 bits hold the comparison and the low 24 the offset. A body at pc 4 and a fused
	// instruction at pc 9 give offset 4 - 10 = -6.
	ins.d = (int32_t)(((uint32_t)cmp << 24) | ((uint32_t)offset & 0xFFFFFF));
	return true;
}

// The condition is compiled, cut out and pasted again after the body, giving JMP, body, condition.
// With the condition at pc 3..4 and its jump-if-true at 4, the JMP takes pc 3 and the body 4..8.
// The condition is then pasted at 9, and its jump, now at 10, is patched back to 4. If the
// condition can never be true (jt -1), nothing jumps back and the body is skipped. continue goes
// to the condition and break goes past it.
void SQCompiler::WhileStatement()
{
	Lex();
	Expect('(');
	SQInteger condstart = _fs->PC();
	ExpDesc cond = CommaExpr();
	SQInteger jt = JumpIfTrue(cond);
	Expect(')');
	CodeBlock condcode;
	CutCode(condstart, condcode);
	SQInteger jcond = Emit(OP_JMP);
	SQInteger bodystart = _fs->PC();
	BeginBlock(true);
	ScopedStatement();
	SQInteger condpos = _fs->PC();
	PatchTo(jcond, condpos);
	PasteCode(condcode);
	if (jt >= 0)
		PatchTo(condpos + (jt - condstart), bodystart);
	EndBlock(condpos, _fs->PC());
}

// The body runs before the first test. continue targets the condition, whose jump-if-true is
// patched back to the body start.
void SQCompiler::DoWhileStatement()
{
	Lex();
	SQInteger start = _fs->PC();
	BeginBlock(true);
	ScopedStatement();
	Expect(TK_WHILE);
	SQInteger conttarget = _fs->PC();
	ExpDesc cond = ParenCondition();
	SQInteger jt = JumpIfTrue(cond);
	if (jt >= 0)
		PatchTo(jt, start);
	EndBlock(conttarget, _fs->PC());
}

// The loop is laid out as init, JMP, body, increment, condition. The JMP skips body and increment
// on entry, continue lands on the increment, and locals of the init clause live in the scope of
// the whole loop.
void SQCompiler::ForStatement()
{
	Lex();
	SQInteger scope = BeginScope();
	Expect('(');
	if (_token == TK_LOCAL)
		LocalDeclStatement();
	else if (_token != ';') {
		ExpDesc e = CommaExpr();
		Discard(e);
	}
	Expect(';');
	SQInteger condstart = _fs->PC();
	// -2 marks an absent condition, kept apart from -1 (a condition that is never true), and
	// produces an unconditional backward jump.
	SQInteger jt = -2;
	if (_token != ';') {
		ExpDesc cond = CommaExpr();
		jt = JumpIfTrue(cond);
	}
	Expect(';');
	CodeBlock condcode;
	CutCode(condstart, condcode);
	SQInteger incrstart = _fs->PC();
	if (_token != ')') {
		ExpDesc e = CommaExpr();
		Discard(e);
	}
	Expect(')');
	CodeBlock incrcode;
	CutCode(incrstart, incrcode);
	SQInteger jcond = Emit(OP_JMP);
	SQInteger bodystart = _fs->PC();
	BeginBlock(true);
	ScopedStatement();
	SQInteger conttarget = _fs->PC();
	// jt - condstart is 0 only when a condition exists and its first instruction is the jump, so
	// an absent or never-true condition is never fused.
	if (FuseLoopStep(incrcode, condcode, jt - condstart, bodystart)) {
		// the first test stays at the top, as a jump out of the loop
		SQInstruction first = condcode.ins[0];
		// With 0x80 cleared, the copy jumps when the comparison fails, so a loop whose first test
		// fails exits before the body. The increment code is dropped because FORLOOP performs it.
		first.a &= 0x7f;
		_fs->_instructions[jcond] = first;
		PatchTo(jcond, _fs->PC());
		EndBlock(conttarget, _fs->PC());
		EndScope(scope);
		return;
	}
	PasteCode(incrcode);
	SQInteger condpos = _fs->PC();
	PatchTo(jcond, condpos);
	if (jt == -2) {
		Emit(OP_JMP, 0, 0, 0, bodystart - (_fs->PC() + 1));
	} else {
		PasteCode(condcode);
		if (jt >= 0)
			PatchTo(condpos + (jt - condstart), bodystart);
	}
	EndBlock(conttarget, _fs->PC());
	EndScope(scope);
}

// With a single name, that name binds the value and the index gets a hidden name. The container,
// key, value and iterator take consecutive registers, the layout OP_FOREACH reads at b, b + 1 and
// b + 2. OP_LOADNULLS clears the last three so iteration starts with a null iterator.
void SQCompiler::ForEachStatement()
{
	Lex();
	Expect('(');
	SQObjectPtr idxname, valname;
	valname = Expect(TK_IDENTIFIER);
	if (_token == ',') {
		idxname = valname;
		Lex();
		valname = Expect(TK_IDENTIFIER);
	} else {
		idxname = MakeString("@INDEX@");
	}
	Expect(TK_IN);
	SQInteger scope = BeginScope();
	ExpDesc cont = Expression();
	Expect(')');
	// as in 2.2, a plain local is iterated in its own register: assigning it in the body changes what the
	// next step reads
	SQInteger container;
	if (cont.k == EK_LOCAL) {
		container = cont.reg;
	} else {
		container = ToNextReg(cont);
		AddLocal(SQObjectPtr());
	}
	SQInteger keyreg = AllocReg();
	AddLocal(idxname);
	AllocReg();
	AddLocal(valname);
	AllocReg();
	AddLocal(MakeString("@ITERATOR@"));
	Emit(OP_LOADNULLS, keyreg, 0, 0, 3);
	SQInteger loopstart = _fs->PC();
	// For a generator, OP_FOREACH resumes it with the value register as target. A yield comes back
	// to the OP_POSTFOREACH, which leaves the loop if the generator finished instead. Both exit
	// jumps are patched past the back jump.
	SQInteger jexit = Emit(OP_FOREACH, container, keyreg);
	SQInteger jexit2 = Emit(OP_POSTFOREACH, container);
	BeginBlock(true);
	ScopedStatement();
	Emit(OP_JMP, 0, 0, 0, loopstart - (_fs->PC() + 1));
	PatchHere(jexit);
	PatchHere(jexit2);
	EndBlock(loopstart, _fs->PC());
	EndScope(scope);
}

// The subject is evaluated once into a hidden local. Each case test jumps to the next test when
// the values are not equal. A body that ends without break falls into the next body through
// skipcond, which jumps over that case's test: `case 1: a(); case 2: b();` becomes test 1, a, JMP
// over test 2, test 2, b. When the last test fails, control reaches default or the end. continue
// skips this block because it is not a loop.
void SQCompiler::SwitchStatement()
{
	Lex();
	ExpDesc subj = ParenCondition();
	Expect('{');
	SQInteger scope = BeginScope();
	SQInteger sreg = ToNextReg(subj);
	AddLocal(SQObjectPtr());
	BeginBlock(false);
	SQInteger tonextcond = -1;
	SQInteger skipcond = -1;
	while (_token == TK_CASE) {
		if (tonextcond != -1) {
			skipcond = Emit(OP_JMP);
			PatchHere(tonextcond);
		}
		Lex();
		ExpDesc ce = Expression();
		SQInteger lit;
		if (LiteralOperand(ce, lit)) {
			// Without bit 0x80 the compare jumps when the values differ.
			tonextcond = Emit(OP_JCMPK, OP_EQ, sreg, lit);
		} else {
			SQInteger cr = Discharge(ce);
			tonextcond = Emit(OP_JCMP, OP_EQ, sreg, cr);
		}
		FreeTo(_fs->NLocals());
		if (skipcond != -1) {
			PatchHere(skipcond);
			skipcond = -1;
		}
		Expect(':');
		SQInteger cscope = BeginScope();
		Statements(true);
		EndScope(cscope);
	}
	if (tonextcond != -1)
		PatchHere(tonextcond);
	if (_token == TK_DEFAULT) {
		Lex();
		Expect(':');
		SQInteger cscope = BeginScope();
		Statements(true);
		EndScope(cscope);
	}
	Expect('}');
	EndBlock(_fs->PC(), _fs->PC());
	EndScope(scope);
}

// Each name gets the next register, holding its initializer or null. AddLocal runs only after the
// initializer is compiled, so the new name is not yet visible in its own initializer.
void SQCompiler::LocalDeclStatement()
{
	Lex();
	do {
		SQObjectPtr name = Expect(TK_IDENTIFIER);
		if (_token == '=') {
			Lex();
			ExpDesc e = Expression();
			ToNextReg(e);
		} else {
			SQInteger r = AllocReg();
			Emit(OP_LOADNULLS, r, 0, 0, 1);
		}
		AddLocal(name);
		if (_token != ',')
			break;
		Lex();
	} while (true);
}

// The trap's register is the first free local slot, where the catch variable is allocated later,
// so the interpreter writes the error straight into it. _traps counts open try blocks for break,
// continue and return. After the body one trap is popped and a jump skips the handler; the trap is
// patched to the handler's start.
void SQCompiler::TryCatchStatement()
{
	Lex();
	SQInteger catchreg = _fs->NLocals();
	SQInteger trap = Emit(OP_PUSHTRAP, catchreg);
	_fs->_traps++;
	ScopedStatement();
	_fs->_traps--;
	Emit(OP_POPTRAP, 0, 0, 0, 1);
	SQInteger jend = Emit(OP_JMP);
	PatchHere(trap);
	Expect(TK_CATCH);
	Expect('(');
	SQObjectPtr exname = Expect(TK_IDENTIFIER);
	Expect(')');
	SQInteger scope = BeginScope();
	AllocReg();
	AddLocal(exname);
	Statement();
	EndScope(scope);
	PatchHere(jend);
}

// For `function a::b::c()`, the target starts as register 0 and each `::` turns the previous name
// into a field of it, here this.a and then .b. The last name is the key, and the closure is added
// as a new non-static slot.
void SQCompiler::FunctionStatement()
{
	Lex();
	SQObjectPtr id = Expect(TK_IDENTIFIER);
	ExpDesc obj = Mk(EK_LOCAL);
	obj.reg = 0;
	while (_token == TK_DOUBLE_COLON) {
		Lex();
		SQInteger objreg = Discharge(obj);
		ExpDesc f = Mk(EK_FIELD);
		f.tb = obj.k == EK_REG ? obj.tb : _fs->_freereg;
		f.reg = objreg;
		f.key = Literal(id);
		f.keylit = true;
		obj = f;
		id = Expect(TK_IDENTIFIER);
	}
	SQInteger objreg = Discharge(obj);
	SQInteger keyreg = AllocReg();
	Emit(OP_LOADK, keyreg, 0, 0, Literal(id));
	ExpDesc fn = FunctionExp(id);
	SQInteger fr = ToNextReg(fn);
	Emit(OP_NEWSLOT, objreg, keyreg, fr, 0);
}

void SQCompiler::ClassStatement()
{
	Lex();
	ExpDesc target = PrefixedExpr();
	// Only a field target is accepted; a local or a constant name raises an error.
	if (target.k == EK_LOCAL)
		Error("cannot create a class in a local with the syntax(class <local>)");
	if (target.k != EK_FIELD || target.isconst)
		Error("invalid class name");
	SQInteger keyreg = KeyToReg(target);
	ExpDesc c = ClassExp();
	SQInteger cr = ToNextReg(c);
	Emit(OP_NEWSLOT, target.reg, keyreg, cr, 0);
}

SQObjectPtr SQCompiler::ExpectScalar()
{
	switch (_token) {
	case TK_INTEGER:
	case TK_FLOAT:
	case TK_STRING_LITERAL:
		return Expect(_token);
	default:
		Error("scalar expected : integer,float or string");
	}
}

// The constant goes into the shared state's constant table at compile time, and no code is
// emitted.
void SQCompiler::ConstStatement()
{
	Lex();
	SQObjectPtr id = Expect(TK_IDENTIFIER);
	Expect('=');
	SQObjectPtr val = ExpectScalar();
	OptionalSemicolon();
	_table(_sstate->_consts)->NewSlot(id, val);
}

// Automatic values count from 0 and advance only for members without an explicit value: `enum E
// {A, B = 10, C}` gives A 0, B 10, C 1. Commas between members are optional, and the final Lex
// consumes the '}'.
void SQCompiler::EnumStatement()
{
	Lex();
	SQObjectPtr id = Expect(TK_IDENTIFIER);
	Expect('{');
	SQObjectPtr table(SQTable::Create(_sstate, 0));
	SQInteger nval = 0;
	while (_token != '}') {
		SQObjectPtr key = Expect(TK_IDENTIFIER);
		SQObjectPtr val;
		if (_token == '=') {
			Lex();
			val = ExpectScalar();
		} else {
			val = SQObjectPtr(nval++);
		}
		_table(table)->NewSlot(key, val);
		if (_token == ',')
			Lex();
	}
	_table(_sstate->_consts)->NewSlot(id, table);
	Lex();
}

} // namespace sqcomp
