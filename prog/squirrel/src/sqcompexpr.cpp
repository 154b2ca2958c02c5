// Expressions, calls and the table, class and function constructors.
#include "sqcompilerimpl.h"

namespace sqcomp {

// Each expression before a comma is evaluated only for its side effects and then discarded. The
// value of the last one is the result.
ExpDesc SQCompiler::CommaExpr()
{
	ExpDesc e = Expression();
	while (_token == ',') {
		Lex();
		Discard(e);
		e = Expression();
	}
	return e;
}

// Maps a compound-assignment token to its arithmetic opcode. Any other token falls back to OP_ADD.
SQInteger SQCompiler::ArithOpFor(SQInteger tok)
{
	switch (tok) {
	case TK_PLUSEQ:
		return OP_ADD;
	case TK_MINUSEQ:
		return OP_SUB;
	case TK_MULEQ:
		return OP_MUL;
	case TK_DIVEQ:
		return OP_DIV;
	case TK_MODEQ:
		return OP_MOD;
	}
	return OP_ADD;
}

// Parses an operand at logical-or level and then handles the assignment and ternary forms. Enter
// and the final _nesting-- bracket the depth count.
ExpDesc SQCompiler::Expression()
{
	Enter();
	ExpDesc e = LogicalOrExp();
	switch (_token) {
	case '=':
	case TK_NEWSLOT:
	case TK_MINUSEQ:
	case TK_PLUSEQ:
	case TK_MULEQ:
	case TK_DIVEQ:
	case TK_MODEQ: {
		SQInteger op = _token;
		// Named constants can never be assigned, and free variables only accept the compound
		// forms.
		if (e.isconst || (e.k == EK_OUTER && (op == '=' || op == TK_NEWSLOT)))
			Error("free variables cannot be modified");
		if (e.isparent)
			Error("parent cannot be set");
		if (e.k == EK_OUTER) {
			// as in 2.2 the compound forms work on a copy: the free variable keeps its value
			SQInteger r = ToNextReg(e);
			Lex();
			ExpDesc rhs = Expression();
			SQInteger rv = Discharge(rhs);
			Emit(ArithOpFor(op), r, r, rv);
			FreeTo(r + 1);
			ExpDesc res = Mk(EK_REG);
			res.reg = r;
			res.tb = r;
			e = res;
		} else if (e.k == EK_LOCAL) {
			if (op == TK_NEWSLOT)
				Error("can't 'create' a local slot");
			Lex();
			ExpDesc rhs = Expression();
			if (op == '=') {
				// Plain '=' on a local evaluates the right side straight into the local's
				// register, so no move is needed.
				ToReg(rhs, e.reg);
			} else {
				SQInteger rv = Discharge(rhs);
				Emit(ArithOpFor(op), e.reg, e.reg, rv);
				FreeTo(rhs.tb);
			}
			ExpDesc r = Mk(EK_REG);
			r.reg = e.reg;
			e = r;
		} else if (e.k == EK_FIELD) {
			Lex();
			ExpDesc rhs = Expression();
			SQInteger rv = Discharge(rhs);
			if (op == '=') {
				// A literal key goes in d as a literal index, and any other key is already in a
				// register.
				if (e.keylit)
					Emit(OP_SETK, e.reg, 0, rv, e.key);
				else
					Emit(OP_SET, e.reg, e.key, rv);
				ExpDesc r;
				r.k = EK_REG;
				// The assignment's value is the right-hand register, so chained uses see the
				// stored value.
				r.reg = rv;
				r.tb = e.tb;
				e = r;
			} else if (op == TK_NEWSLOT) {
				SQInteger kr = KeyToReg(e);
				Emit(OP_NEWSLOT, e.reg, kr, rv, 0);
				ExpDesc r;
				r.k = EK_REG;
				r.reg = rv;
				r.tb = e.tb;
				e = r;
			} else {
				SQInteger klit;
				SQInteger kr = FieldKey(e, klit);
				FreeTo(e.tb);
				// d packs the literal flag at bit 16, the value register in bits 8 to 15 and the
				// opcode in the low byte. For example, `a.x -= v` with v in register 5 and a
				// literal key gives (1<<16)|(5<<8)|OP_SUB.
				SQInteger pc = Emit(OP_COMPARITH, 0, e.reg, kr, (klit << 16) | (rv << 8) | ArithOpFor(op));
				e = MkReloc(pc, e.tb);
			}
		} else {
			Error("can't assign expression");
		}
		break;
	}
	case '?': {
		Lex();
		SQInteger jf = JumpIfFalse(e);
		// Both branches write into the same register t. jf skips to the else branch, and jend
		// skips over it.
		SQInteger t = AllocReg();
		ExpDesc e1 = Expression();
		ToReg(e1, t);
		SQInteger jend = Emit(OP_JMP);
		PatchHere(jf);
		Expect(':');
		ExpDesc e2 = Expression();
		ToReg(e2, t);
		PatchHere(jend);
		ExpDesc r = Mk(EK_REG);
		r.reg = t;
		r.tb = t;
		e = r;
		break;
	}
	}
	_nesting--;
	return e;
}

ExpDesc SQCompiler::LogicalOrExp()
{
	ExpDesc e = LogicalAndExp();
	if (_token == TK_OR) {
		// Short circuit: the left value sits in t, and OP_JNZ skips the right operand, which
		// otherwise overwrites t. Recursing on LogicalOrExp makes the operator right-associative.
		SQInteger t = ToNextReg(e);
		Lex();
		SQInteger j = Emit(OP_JNZ, t);
		Enter();
		ExpDesc e2 = LogicalOrExp();
		_nesting--;
		ToReg(e2, t);
		PatchHere(j);
		e.k = EK_REG;
		e.reg = t;
		e.tb = t;
	}
	return e;
}

ExpDesc SQCompiler::LogicalAndExp()
{
	ExpDesc e = BitwiseOrExp();
	for (;;) {
		switch (_token) {
		case TK_AND: {
			SQInteger t = ToNextReg(e);
			Lex();
			SQInteger j = Emit(OP_JZ, t);
			Enter();
			ExpDesc e2 = LogicalAndExp();
			_nesting--;
			ToReg(e2, t);
			PatchHere(j);
			e.k = EK_REG;
			e.reg = t;
			e.tb = t;
			break;
		}
		// `in` and `instanceof` bind at the same level as `&&` and take a bitwise-or operand on
		// their right.
		case TK_IN:
		case TK_INSTANCEOF: {
			SQInteger op = _token == TK_IN ? OP_IN : OP_INSTANCEOF;
			Lex();
			e = Binary(e, op, &SQCompiler::BitwiseOrExp);
			break;
		}
		default:
			return e;
		}
	}
}

// With pending set (comparisons), no instruction is emitted and an EK_CMP is returned, so a
// condition can later fuse into a compare-and-jump. The arithmetic opcodes and comparisons can use
// a literal right operand when its index is below 256.
ExpDesc SQCompiler::Binary(ExpDesc &e1, SQInteger op, SubExp sub, bool pending)
{
	// The left operand is placed in a register before the right side is parsed, unless IsStable
	// says it can wait. Constants are always loaded.
	if (!IsStable(e1) || IsConstKind(e1))
		Discharge(e1);
	SQInteger tb0 = e1.tb;
	Enter();
	ExpDesc e2 = (this->*sub)();
	_nesting--;
	SQInteger lit;
	bool kop = pending || (op >= OP_ADD && op <= OP_MOD);
	if (kop && LiteralOperand(e2, lit)) {
		SQInteger r1 = Discharge(e1);
		if (pending) {
			ExpDesc r;
			r.k = EK_CMP;
			r.op = op;
			r.reg = r1;
			r.key = lit;
			r.keylit = true;
			r.tb = tb0;
			return r;
		}
		FreeTo(tb0);
		// The opcode is mapped to its literal-operand variant by offset, so the K opcodes must
		// follow the same order as OP_ADD to OP_MOD. For example, OP_SUB maps to OP_ADDK + 1.
		return MkReloc(Emit(op - OP_ADD + OP_ADDK, 0, r1, lit), tb0);
	}
	SQInteger r2 = Discharge(e2);
	SQInteger r1 = Discharge(e1);
	if (pending) {
		ExpDesc r;
		r.k = EK_CMP;
		r.op = op;
		r.reg = r1;
		r.key = r2;
		r.tb = tb0;
		return r;
	}
	FreeTo(tb0);
	return MkReloc(Emit(op, 0, r1, r2), tb0);
}

ExpDesc SQCompiler::BitwiseOrExp()
{
	ExpDesc e = BitwiseXorExp();
	while (_token == '|') {
		Lex();
		e = Binary(e, OP_BOR, &SQCompiler::BitwiseXorExp);
	}
	return e;
}

ExpDesc SQCompiler::BitwiseXorExp()
{
	ExpDesc e = BitwiseAndExp();
	while (_token == '^') {
		Lex();
		e = Binary(e, OP_BXOR, &SQCompiler::BitwiseAndExp);
	}
	return e;
}

ExpDesc SQCompiler::BitwiseAndExp()
{
	ExpDesc e = CompExp();
	while (_token == '&') {
		Lex();
		e = Binary(e, OP_BAND, &SQCompiler::CompExp);
	}
	return e;
}

ExpDesc SQCompiler::CompExp()
{
	ExpDesc e = ShiftExp();
	for (;;) {
		SQInteger op;
		switch (_token) {
		case TK_EQ:
			op = OP_EQ;
			break;
		case TK_NE:
			op = OP_NE;
			break;
		case '<':
			op = OP_LT;
			break;
		case TK_LE:
			op = OP_LE;
			break;
		case '>':
			op = OP_GT;
			break;
		case TK_GE:
			op = OP_GE;
			break;
		default:
			return e;
		}
		Lex();
		e = Binary(e, op, &SQCompiler::ShiftExp, true);
	}
}

ExpDesc SQCompiler::ShiftExp()
{
	ExpDesc e = PlusExp();
	for (;;) {
		SQInteger op;
		switch (_token) {
		case TK_USHIFTR:
			op = OP_USHR;
			break;
		case TK_SHIFTL:
			op = OP_SHL;
			break;
		case TK_SHIFTR:
			op = OP_SHR;
			break;
		default:
			return e;
		}
		Lex();
		e = Binary(e, op, &SQCompiler::PlusExp);
	}
}

ExpDesc SQCompiler::PlusExp()
{
	ExpDesc e = MultExp();
	for (;;) {
		SQInteger op;
		switch (_token) {
		case '+':
			op = OP_ADD;
			break;
		case '-':
			op = OP_SUB;
			break;
		default:
			return e;
		}
		Lex();
		// `x + <integer>` takes a fast path when the left side can be read later without being
		// moved.
		if (op == OP_ADD && _token == TK_INTEGER && IsStable(e) && !IsConstKind(e)) {
			// `x + 1` with an integer literal that ends the operand
			e = AddImmediate(e);
			continue;
		}
		e = Binary(e, op, &SQCompiler::MultExp);
	}
}

// After a '+' that is followed by an integer token, parses the right operand. The immediate form
// is used only if the whole operand is that integer; `x + 2 * y` falls back to OP_ADD.
ExpDesc SQCompiler::AddImmediate(ExpDesc &e1)
{
	SQInteger tb0 = e1.tb;
	Enter();
	ExpDesc e2 = MultExp();
	_nesting--;
	if (e2.k == EK_INT) {
		SQInteger r1 = Discharge(e1);
		FreeTo(tb0);
		// For `x + 1` this emits OP_ADDI with register x in b and 1 in d.
		return MkReloc(Emit(OP_ADDI, 0, r1, 0, e2.ival), tb0);
	}
	SQInteger r2 = Discharge(e2);
	SQInteger r1 = Discharge(e1);
	FreeTo(tb0);
	return MkReloc(Emit(OP_ADD, 0, r1, r2), tb0);
}

ExpDesc SQCompiler::MultExp()
{
	ExpDesc e = PrefixedExpr();
	for (;;) {
		SQInteger op;
		switch (_token) {
		case '*':
			op = OP_MUL;
			break;
		case '/':
			op = OP_DIV;
			break;
		case '%':
			op = OP_MOD;
			break;
		default:
			return e;
		}
		Lex();
		e = Binary(e, op, &SQCompiler::PrefixedExpr);
	}
}

// Builds a field reference without emitting a read. tb stays at the object's temporary when there
// is one, so freeing to tb later also releases the object register.
ExpDesc SQCompiler::FieldOf(ExpDesc &obj, SQInteger key, bool keylit)
{
	SQInteger objreg = Discharge(obj);
	ExpDesc f;
	f.k = EK_FIELD;
	f.reg = objreg;
	f.key = key;
	f.keylit = keylit;
	f.tb = obj.k == EK_REG ? obj.tb : _fs->_freereg;
	return f;
}

ExpDesc SQCompiler::PrefixedExpr()
{
	Enter();
	ExpDesc e = Factor();
	for (;;) {
		switch (_token) {
		case '.': {
			Lex();
			if (_token == TK_PARENT) {
				Lex();
				SQInteger r = Discharge(e);
				SQInteger tb = e.k == EK_REG ? e.tb : _fs->_freereg;
				FreeTo(tb);
				e = MkReloc(Emit(OP_GETPARENT, 0, r), tb);
				e.isparent = true;
				break;
			}
			SQObjectPtr id = Expect(TK_IDENTIFIER);
			e = FieldOf(e, Literal(id), true);
			break;
		}
		case '[': {
			// A '[' that starts a new line is rejected, so a `[exp]=exp` slot on its own line is
			// not parsed as indexing the previous value.
			if (_lex._newline)
				Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
			Lex();
			SQInteger objreg = Discharge(e);
			SQInteger tb = e.k == EK_REG ? e.tb : _fs->_freereg;
			ExpDesc k = Expression();
			Expect(']');
			ExpDesc f;
			f.k = EK_FIELD;
			f.reg = objreg;
			f.tb = tb;
			// String literal keys and integer keys both become literal indices. Any other key is
			// computed into a register.
			if (k.k == EK_LIT) {
				f.key = k.ival;
				f.keylit = true;
			} else if (k.k == EK_INT) {
				f.key = Literal(SQObjectPtr(k.ival));
				f.keylit = true;
			} else {
				f.key = Discharge(k);
				f.keylit = false;
			}
			e = f;
			break;
		}
		case TK_MINUSMINUS:
		case TK_PLUSPLUS: {
			// A `++` or `--` on a new line ends this expression and is left for the next
			// statement.
			if (_lex._newline) {
				_nesting--;
				return e;
			}
			SQInteger delta = _token == TK_PLUSPLUS ? 1 : -1;
			if (e.isconst)
				Error("free variables cannot be modified");
			if (e.k == EK_LOCAL || e.k == EK_OUTER) {
				// a free variable is copied first (2.2 increments the copy, the variable keeps its value)
				SQInteger r = e.k == EK_LOCAL ? e.reg : ToNextReg(e);
				Lex();
				ExpDesc p = Mk(EK_POSTINC);
				p.reg = r;
				p.op = delta;
				if (e.k == EK_REG)
					p.tb = r;
				e = p;
			} else if (e.k == EK_FIELD) {
				Lex();
				SQInteger klit;
				SQInteger kr = FieldKey(e, klit);
				FreeTo(e.tb);
				// d packs the literal flag at bit 8 and the delta in the low byte, so -1 is stored
				// as 0xff.
				e = MkReloc(Emit(OP_PINCF, 0, e.reg, kr, (klit << 8) | (delta & 0xff)), e.tb);
			} else {
				// not a variable or slot (`a++ ++`, `1++`): the operator is left to the statement, as in 2.2
				_nesting--;
				return e;
			}
			break;
		}
		case '(':
			e = FunctionCall(e);
			break;
		default:
			_nesting--;
			return e;
		}
	}
}

// Lays out a call as the function at base, `this` at base + 1 and the arguments after it. A field
// callee loads both the method and its object through OP_PREPCALL(K). Any other callee gets
// register 0 copied as its `this`.
ExpDesc SQCompiler::FunctionCall(ExpDesc &callee)
{
	SQInteger base;
	if (callee.k == EK_FIELD) {
		SQInteger tb = callee.tb;
		FreeTo(tb);
		base = AllocReg();
		AllocReg();
		if (callee.keylit)
			Emit(OP_PREPCALLK, base, callee.reg, 0, callee.key);
		else
			Emit(OP_PREPCALL, base, callee.reg, callee.key);
	} else {
		base = ToNextReg(callee);
		SQInteger t = AllocReg();
		Emit(OP_MOVE, t, 0);
	}
	Lex(); // '('
	// The count includes the `this` slot, so `f(a, b)` gives nargs 3.
	SQInteger nargs = 1;
	while (_token != ')') {
		ExpDesc a = Expression();
		ToNextReg(a);
		nargs++;
		if (_token == ',') {
			Lex();
			if (_token == ')')
				Error("expression expected, found ')'");
		}
	}
	Lex();
	FreeTo(base);
	return MkReloc(Emit(OP_CALL, 0, base, nargs), base);
}

// Looks up a name as a local, then a free variable, then a constant. If all of these fail, it
// becomes a field read on `this` (register 0) keyed by the name.
ExpDesc SQCompiler::ResolveIdentifier(const SQObjectPtr &id)
{
	SQInteger r = _fs->FindLocal(id);
	if (r >= 0) {
		ExpDesc e = Mk(EK_LOCAL);
		e.reg = r;
		return e;
	}
	r = _fs->FindOuter(id);
	if (r >= 0) {
		ExpDesc e = Mk(EK_OUTER);
		e.reg = r;
		return e;
	}
	SQObjectPtr constant;
	if (_table(_sstate->_consts)->Get(id, constant)) {
		// A table constant must be followed by `.member`, and the member's value replaces the
		// table.
		if (constant._type == OT_TABLE) {
			Expect('.');
			SQObjectPtr member = Expect(TK_IDENTIFIER);
			SQObjectPtr val;
			if (!_table(constant)->Get(member, val))
				Error("invalid constant [%s.%s]", _string(id)->_val, _string(member)->_val);
			constant = val;
		}
		ExpDesc e = ConstExp(constant);
		// A constant whose type ConstExp does not handle comes back as EK_VOID and falls through
		// to a field lookup.
		if (e.k != EK_VOID) {
			e.isconst = true;
			return e;
		}
	}
	ExpDesc t = Mk(EK_LOCAL);
	t.reg = 0;
	return FieldOf(t, Literal(id), true);
}

ExpDesc SQCompiler::ConstExp(const SQObjectPtr &v)
{
	ExpDesc e = Mk(EK_VOID);
	switch (v._type) {
	case OT_INTEGER:
		e.k = EK_INT;
		e.ival = _integer(v);
		break;
	case OT_FLOAT:
		e.k = EK_FLOAT;
		e.fval = _float(v);
		break;
	case OT_STRING:
		e.k = EK_LIT;
		e.ival = Literal(v);
		break;
	case OT_BOOL:
		e.k = _integer(v) ? EK_TRUE : EK_FALSE;
		break;
	case OT_NULL:
		e.k = EK_NULL;
		break;
	default:
		break;
	}
	return e;
}

ExpDesc SQCompiler::Unary(SQInteger op)
{
	Lex();
	ExpDesc e = PrefixedExpr();
	// Negation of a numeric literal is folded at compile time. isconst is cleared so the folded
	// value no longer counts as a named constant.
	if (op == OP_NEG) {
		if (e.k == EK_INT) {
			e.ival = (SQInteger)(0u - (uint32_t)e.ival);
			e.isconst = false;
			return e;
		}
		if (e.k == EK_FLOAT) {
			e.fval = -e.fval;
			e.isconst = false;
			return e;
		}
	}
	SQInteger r = Discharge(e);
	SQInteger tb = e.k == EK_REG ? e.tb : _fs->_freereg;
	FreeTo(tb);
	return MkReloc(Emit(op, 0, r), tb);
}

ExpDesc SQCompiler::Factor()
{
	switch (_token) {
	case TK_STRING_LITERAL: {
		ExpDesc e = Mk(EK_LIT);
		// size() - 1 drops the buffer's final element, so only the literal's characters go into
		// the string.
		e.ival = Literal(MakeString(_lex._longstr._vals, (SQInteger)_lex._longstr.size() - 1));
		Lex();
		return e;
	}
	case TK_INTEGER: {
		ExpDesc e = Mk(EK_INT);
		e.ival = _lex._nvalue;
		Lex();
		return e;
	}
	case TK_FLOAT: {
		ExpDesc e = Mk(EK_FLOAT);
		e.fval = _lex._fvalue;
		Lex();
		return e;
	}
	case TK_NULL:
		Lex();
		return Mk(EK_NULL);
	case TK_TRUE:
		Lex();
		return Mk(EK_TRUE);
	case TK_FALSE:
		Lex();
		return Mk(EK_FALSE);
	case TK_THIS: {
		Lex();
		ExpDesc e = Mk(EK_LOCAL);
		e.reg = 0;
		return e;
	}
	case TK_CONSTRUCTOR: {
		Lex();
		ExpDesc t = Mk(EK_LOCAL);
		t.reg = 0;
		return FieldOf(t, Literal(MakeString("constructor")), true);
	}
	case TK_PARENT: {
		Lex();
		SQInteger tb = _fs->_freereg;
		ExpDesc e = MkReloc(Emit(OP_GETPARENT, 0, 0), tb);
		e.isparent = true;
		return e;
	}
	case TK_IDENTIFIER: {
		SQObjectPtr id = Expect(TK_IDENTIFIER);
		return ResolveIdentifier(id);
	}
	case TK_DOUBLE_COLON: {
		Lex();
		SQInteger t = AllocReg();
		Emit(OP_LOADROOT, t);
		SQObjectPtr id = Expect(TK_IDENTIFIER);
		ExpDesc f;
		f.k = EK_FIELD;
		f.reg = t;
		f.key = Literal(id);
		f.keylit = true;
		f.tb = t;
		return f;
	}
	case TK_VARGC: {
		Lex();
		return MkReloc(Emit(OP_VARGC), _fs->_freereg);
	}
	case TK_VARGV: {
		Lex();
		SQInteger tb = _fs->_freereg;
		Expect('[');
		ExpDesc idx = Expression();
		SQInteger r = Discharge(idx);
		Expect(']');
		FreeTo(tb);
		return MkReloc(Emit(OP_GETVARGV, 0, r), tb);
	}
	case '[': {
		Lex();
		SQInteger t = AllocReg();
		// The element count is known only at ']', so d is patched after the loop.
		SQInteger pc = Emit(OP_NEWARRAY, t);
		SQInteger n = 0;
		while (_token != ']') {
			ExpDesc v = Expression();
			SQInteger r = Discharge(v);
			Emit(OP_APPENDARRAY, t, r);
			// Each element's temporaries are released, and the array register is kept.
			FreeTo(t + 1);
			if (_token == ',')
				Lex();
			n++;
		}
		Ins(pc).d = (int32_t)n;
		Lex();
		ExpDesc e = Mk(EK_REG);
		e.reg = t;
		e.tb = t;
		return e;
	}
	case '{': {
		Lex();
		SQInteger t = AllocReg();
		SQInteger pc = Emit(OP_NEWTABLE, t);
		SQInteger n = 0;
		while (_token != '}') {
			// Entries are added one at a time through ParseMember. As with arrays, the entry count
			// is patched into d once '}' is reached.
			ParseMember(t, false, -1, false, '}');
			if (_token == ',')
				Lex();
			n++;
		}
		Ins(pc).d = (int32_t)n;
		Lex();
		ExpDesc e = Mk(EK_REG);
		e.reg = t;
		e.tb = t;
		return e;
	}
	case TK_FUNCTION:
		Lex();
		return FunctionExp(SQObjectPtr());
	case TK_CLASS:
		Lex();
		return ClassExp();
	case '-':
		return Unary(OP_NEG);
	case '!':
		return Unary(OP_NOT);
	case '~':
		return Unary(OP_BNOT);
	case TK_TYPEOF:
		return Unary(OP_TYPEOF);
	case TK_RESUME:
		return Unary(OP_RESUME);
	case TK_CLONE:
		return Unary(OP_CLONE);
	case TK_MINUSMINUS:
	case TK_PLUSPLUS: {
		SQInteger delta = _token == TK_PLUSPLUS ? 1 : -1;
		Lex();
		ExpDesc e = PrefixedExpr();
		if (e.isconst)
			Error("free variables cannot be modified");
		if (e.k == EK_LOCAL) {
			// A prefix increment on a local adds in place, and the result is the local's own
			// register.
			Emit(OP_ADDI, e.reg, e.reg, 0, delta);
			ExpDesc r = Mk(EK_REG);
			r.reg = e.reg;
			return r;
		}
		if (e.k == EK_FIELD) {
			SQInteger klit;
			SQInteger kr = FieldKey(e, klit);
			FreeTo(e.tb);
			return MkReloc(Emit(OP_INCF, 0, e.reg, kr, (klit << 8) | (delta & 0xff)), e.tb);
		}
		// anything else (a free variable, `++1`, `--(a + 1)`) is incremented as a copy, as in 2.2
		SQInteger r = ToNextReg(e);
		Emit(OP_ADDI, r, r, 0, delta);
		return e;
	}
	case TK_DELETE: {
		Lex();
		ExpDesc e = PrefixedExpr();
		if (e.k == EK_LOCAL)
			Error("cannot delete a local");
		if (e.k != EK_FIELD)
			Error("can't delete an expression");
		// A literal key must be loaded into a register, because OP_DELETE takes its key in c.
		SQInteger kr = KeyToReg(e);
		FreeTo(e.tb);
		return MkReloc(Emit(OP_DELETE, 0, e.reg, kr), e.tb);
	}
	case TK_DELEGATE: {
		Lex();
		SQInteger tb = _fs->_freereg;
		// Both operands go into consecutive fresh registers, which are released before the result
		// is placed at tb.
		ExpDesc d = CommaExpr();
		SQInteger rd = ToNextReg(d);
		Expect(':');
		ExpDesc t = CommaExpr();
		SQInteger rt = ToNextReg(t);
		FreeTo(tb);
		return MkReloc(Emit(OP_DELEGATE, 0, rd, rt), tb);
	}
	case '(': {
		Lex();
		ExpDesc e = CommaExpr();
		Expect(')');
		return e;
	}
	default:
		Error("expression expected");
	}
}

// Puts the key in kr and the value in vr, then adds the slot to the table or class in t. For
// classes, bit 0x100 marks that attributes are present with their register in the low byte, and
// 0x200 marks a static member. For example, attributes in register 4 on a static member give
// 0x304.
void SQCompiler::ParseMember(SQInteger t, bool isclass, SQInteger attrs, bool isstatic, SQInteger terminator)
{
	SQInteger kr, vr;
	switch (_token) {
	case TK_FUNCTION:
	case TK_CONSTRUCTOR: {
		SQInteger tk = _token;
		Lex();
		SQObjectPtr id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : MakeString("constructor");
		kr = AllocReg();
		Emit(OP_LOADK, kr, 0, 0, Literal(id));
		ExpDesc f = FunctionExp(id);
		vr = ToNextReg(f);
		break;
	}
	case '[': {
		Lex();
		ExpDesc k = CommaExpr();
		kr = ToNextReg(k);
		Expect(']');
		Expect('=');
		ExpDesc v = Expression();
		vr = ToNextReg(v);
		break;
	}
	default: {
		SQObjectPtr id = Expect(TK_IDENTIFIER);
		kr = AllocReg();
		Emit(OP_LOADK, kr, 0, 0, Literal(id));
		Expect('=');
		ExpDesc v = Expression();
		vr = ToNextReg(v);
		break;
	}
	}
	(void)terminator;
	if (isclass) {
		SQInteger flags = (attrs >= 0 ? (attrs | 0x100) : 0) | (isstatic ? 0x200 : 0);
		Emit(OP_NEWSLOTA, t, kr, vr, flags);
	} else {
		Emit(OP_NEWSLOT, t, kr, vr, 0);
	}
	// Frees the key, value and attribute registers, keeping only the target.
	FreeTo(t + 1);
}

// Builds the attribute table in a newly allocated register and returns it still allocated, for the
// caller to use.
SQInteger SQCompiler::ParseAttributes()
{
	Lex();
	SQInteger t = AllocReg();
	SQInteger pc = Emit(OP_NEWTABLE, t);
	SQInteger n = 0;
	while (_token != TK_ATTR_CLOSE) {
		// End of input inside the attributes is reported as a missing closing token.
		if (_token == 0)
			Expect(TK_ATTR_CLOSE);
		ParseMember(t, false, -1, false, TK_ATTR_CLOSE);
		if (_token == ',')
			Lex();
		n++;
	}
	Ins(pc).d = (int32_t)n;
	Lex();
	return t;
}

ExpDesc SQCompiler::ClassExp()
{
	SQInteger tb = _fs->_freereg;
	SQInteger basereg = -1, attrreg = -1;
	if (_token == TK_EXTENDS) {
		Lex();
		ExpDesc b = Expression();
		basereg = ToNextReg(b);
	}
	if (_token == TK_ATTR_OPEN)
		attrreg = ParseAttributes();
	Expect('{');
	SQInteger t = AllocReg();
	// d flags that a base (1) and class attributes (2) were given. The unused register fields are
	// set to 0.
	Emit(OP_CLASS, t, basereg >= 0 ? basereg : 0, attrreg >= 0 ? attrreg : 0,
		(basereg >= 0 ? 1 : 0) | (attrreg >= 0 ? 2 : 0));
	while (_token != '}') {
		SQInteger mattrs = -1;
		bool isstatic = false;
		if (_token == TK_ATTR_OPEN)
			mattrs = ParseAttributes();
		if (_token == TK_STATIC) {
			isstatic = true;
			Lex();
		}
		ParseMember(t, true, mattrs, isstatic, '}');
		FreeTo(t + 1);
		if (_token == ';')
			Lex();
	}
	Lex();
	// The class may land above tb when base or attribute registers were allocated. It is moved
	// down, so the result sits at tb. For example, with tb 3 and the base in 3, the class is built
	// in 4 and copied to 3.
	if (t != tb) {
		Emit(OP_MOVE, tb, t);
		FreeTo(tb + 1);
	}
	ExpDesc e = Mk(EK_REG);
	e.reg = tb;
	e.tb = tb;
	return e;
}

// Compiles a function body in a child function state whose parameter 0 is `this`, appends the
// prototype to the parent, and returns an OP_CLOSURE that indexes it.
ExpDesc SQCompiler::FunctionExp(const SQObjectPtr &name)
{
	SQInteger tb = _fs->_freereg;
	Expect('(');
	SQFuncState *parent = _fs;
	SQFuncState *child = NewFuncState(parent);
	_fs = child;
	child->_name = name;
	child->_sourcename = _sourcename;
	child->AddParameter(MakeString("this"));
	SQInteger ndefaults = 0;
	while (_token != ')') {
		if (_token == TK_VARPARAMS) {
			if (ndefaults > 0)
				Error("function with default parameters cannot have variable number of parameters");
			child->_varparams = true;
			Lex();
			if (_token != ')')
				Error("expected ')'");
			break;
		}
		SQObjectPtr pname = Expect(TK_IDENTIFIER);
		child->AddParameter(pname);
		if (_token == '=') {
			Lex();
			// Default values are compiled in the parent function, and their registers are recorded
			// for the closure. Once one parameter has a default, every later one must have one
			// too.
			_fs = parent;
			ExpDesc d = Expression();
			SQInteger r = ToNextReg(d);
			_fs = child;
			child->_defaultparams.push_back(r);
			ndefaults++;
		} else if (ndefaults > 0) {
			Error("expected '='");
		}
		if (_token == ',')
			Lex();
		else if (_token != ')')
			Error("expected ')' or ','");
	}
	Lex();
	if (_token == ':') {
		Lex();
		Expect('(');
		while (_token != ')') {
			SQObjectPtr oname = Expect(TK_IDENTIFIER);
			SQOuterVar ov;
			ov._name = oname;
			SQInteger r;
			// An outer name is resolved in the parent as a local, then as a free variable, and
			// otherwise kept as a symbol name.
			if ((r = parent->FindLocal(oname)) >= 0) {
				ov._type = otLOCAL;
				ov._src = SQObjectPtr(r);
			} else if ((r = parent->FindOuter(oname)) >= 0) {
				ov._type = otOUTER;
				ov._src = SQObjectPtr(r);
			} else {
				ov._type = otSYMBOL;
				ov._src = oname;
			}
			child->_outervalues.push_back(ov);
			if (_token == ',')
				Lex();
			else if (_token != ')')
				Error("expected ')' or ','");
		}
		Lex();
	}
	SQInteger savedline = _lastlineop;
	// Line tracking is reset for the child body and restored afterwards for the parent.
	_lastlineop = -1;
	Statement();
	_lastlineop = savedline;
	CloseFunction();
	SQFunctionProto *proto = child->BuildProto();
	_fs = parent;
	DeleteFuncState(child);
	parent->_functions.push_back(SQObjectPtr(proto));
	FreeTo(tb);
	// d is the index of the prototype just pushed, which is the last one in the parent's list.
	return MkReloc(Emit(OP_CLOSURE, 0, 0, 0, (SQInteger)parent->_functions.size() - 1), tb);
}

// Ends a function with an explicit return, so falling off the end returns, and closes every local
// that is still open.
void SQCompiler::CloseFunction()
{
	Emit(OP_RETURN, 0, 0);
	while (_fs->NLocals() > 0) {
		_fs->CloseLocal(_fs->_vlocals.top());
		_fs->_vlocals.pop_back();
	}
}

} // namespace sqcomp
