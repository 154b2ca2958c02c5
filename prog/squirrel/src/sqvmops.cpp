// Value operations shared by the interpreter loop and the API: arithmetic, comparison, slot access,
// delegation, class creation and iteration.
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "sqvm.h"
#include <cmath>

// ---- arithmetic ----

static const SQMetaMethod g_arithmm[] = {MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO};
static const char g_arithch[] = "+-*/%";

bool SQVM::ArithOp(SQInteger op, SQObjectPtr &trg, const SQObjectPtr &o1, const SQObjectPtr &o2)
{
	// idx indexes g_arithmm and g_arithch, so OP_ADD, OP_SUB, OP_MUL, OP_DIV and OP_MOD are
	// expected to be consecutive opcodes in that table order; for OP_MUL idx is 2, which picks
	// MT_MUL and '*'.
	SQInteger idx = op - OP_ADD;
	if ((o1._type & SQOBJECT_NUMERIC) && (o2._type & SQOBJECT_NUMERIC)) {
		if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
			// Add, subtract and multiply run on unsigned 32-bit copies so overflow wraps instead
			// of being signed overflow; 0x7FFFFFFF + 1 wraps to 0x80000000 before the conversion
			// back to SQInteger.
			uint32_t a = (uint32_t)_integer(o1), b = (uint32_t)_integer(o2);
			SQInteger ia = _integer(o1), ib = _integer(o2);
			switch (op) {
			case OP_ADD:
				trg = (SQInteger)(a + b);
				return true;
			case OP_SUB:
				trg = (SQInteger)(a - b);
				return true;
			case OP_MUL:
				trg = (SQInteger)(a * b);
				return true;
			case OP_DIV:
				if (ib == 0)
					return Raise_Error("division by zero");
				// The smallest 32-bit integer divided by -1 has no representable quotient, so that
				// case is reported instead of computed.
				if (ib == -1 && ia == (SQInteger)0x80000000u)
					return Raise_Error("integer overflow");
				trg = ia / ib;
				return true;
			case OP_MOD:
				if (ib == 0)
					return Raise_Error("modulo by zero");
				// A divisor of -1 always leaves remainder 0, and answering directly avoids
				// evaluating the minimum value % -1; 7 % -1 gives 0.
				trg = ib == -1 ? 0 : ia % ib;
				return true;
			}
		} else {
			// At least one operand is a float here, so both are widened: 3 / 2 is 1 but 3 / 2.0 is
			// 1.5. Float division by zero is not checked.
			SQFloat a = tofloat(o1), b = tofloat(o2);
			switch (op) {
			case OP_ADD:
				trg = a + b;
				return true;
			case OP_SUB:
				trg = a - b;
				return true;
			case OP_MUL:
				trg = a * b;
				return true;
			case OP_DIV:
				trg = a / b;
				return true;
			case OP_MOD:
				// fmod keeps the sign of the dividend, so -7.5 % 2 gives -1.5.
				trg = (SQFloat)fmod((double)a, (double)b);
				return true;
			}
		}
	}
	// Only reached when the operands are not both numbers, so "n=" + 5 goes to StringCat while "a"
	// - 1 falls through to the metamethod lookup.
	if (op == OP_ADD && (o1._type == OT_STRING || o2._type == OT_STRING))
		return StringCat(o1, o2, trg);
	SQObjectPtr mm;
	// The metamethod is looked up on the left operand only, with the right operand as its single
	// argument; if there is none or the call fails, the type error below is raised.
	if (GetMM(o1, g_arithmm[idx], mm)) {
		SQObjectPtr r;
		if (CallMM(mm, o1, 1, &o2, r)) {
			trg = r;
			return true;
		}
	}
	return Raise_Error("arith op %c on between '%s' and '%s'", g_arithch[idx], sq_typename(o1._type),
		sq_typename(o2._type));
}

bool SQVM::BitwiseOp(SQInteger op, SQObjectPtr &trg, const SQObjectPtr &o1, const SQObjectPtr &o2)
{
	if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
		// Bit results come from unsigned 32-bit copies, and shift counts keep only their low five
		// bits, so 1 << 33 shifts by 1 and gives 2.
		uint32_t a = (uint32_t)_integer(o1), b = (uint32_t)_integer(o2);
		switch (op) {
		case OP_BAND:
			trg = (SQInteger)(a & b);
			break;
		case OP_BOR:
			trg = (SQInteger)(a | b);
			break;
		case OP_BXOR:
			trg = (SQInteger)(a ^ b);
			break;
		case OP_SHL:
			trg = (SQInteger)(a << (b & 31));
			break;
		case OP_SHR:
			// SHR shifts the signed value so the sign bit fills in, while USHR shifts the unsigned
			// copy so zeros do: -8 >> 1 is -4, and -8 >>> 1 is 0x7FFFFFFC.
			trg = (SQInteger)(_integer(o1) >> (b & 31));
			break;
		case OP_USHR:
			trg = (SQInteger)(a >> (b & 31));
			break;
		}
		return true;
	}
	return Raise_Error("bitwise op between '%s' and '%s'", sq_typename(o1._type), sq_typename(o2._type));
}

bool SQVM::NegOp(SQObjectPtr &trg, const SQObjectPtr &o)
{
	switch (o._type) {
	case OT_INTEGER:
		// Negation is 0 minus the unsigned copy, so negating the minimum integer wraps back to
		// itself rather than overflowing.
		trg = (SQInteger)(0u - (uint32_t)_integer(o));
		return true;
	case OT_FLOAT:
		trg = -_float(o);
		return true;
	default: {
		SQObjectPtr mm;
		if (GetMM(o, MT_UNM, mm)) {
			SQObjectPtr r;
			if (CallMM(mm, o, 0, nullptr, r)) {
				trg = r;
				return true;
			}
		}
	}
	}
	return Raise_Error("attempt to negate a %s", sq_typename(o._type));
}

bool SQVM::IsEqual(const SQObjectPtr &o1, const SQObjectPtr &o2)
{
	// Values of one type compare by their raw union bits, which for reference types means being
	// the same object.
	if (o1._type == o2._type)
		return o1._unVal.raw == o2._unVal.raw;
	// A mixed integer and float pair compares after widening, so 1 == 1.0 holds. Any other mix of
	// types is unequal.
	if ((o1._type & SQOBJECT_NUMERIC) && (o2._type & SQOBJECT_NUMERIC))
		return tofloat(o1) == tofloat(o2);
	return false;
}

// Returns 0, -1 or 1. Two floats count as equal only when their raw bits match, and any other pair
// is compared through tofloat.
static inline SQInteger float_cmp(const SQObject &o1, const SQObject &o2)
{
	if (o1._type == OT_FLOAT && o2._type == OT_FLOAT) {
		if (o1._unVal.raw == o2._unVal.raw)
			return 0;
	} else if (tofloat(o1) == tofloat(o2)) {
		return 0;
	}
	return tofloat(o1) < tofloat(o2) ? -1 : 1;
}

bool SQVM::ObjCmp(const SQObjectPtr &o1, const SQObjectPtr &o2, SQInteger &res)
{
	SQObjectType t1 = o1._type, t2 = o2._type;
	if (t1 == t2) {
		if (o1._unVal.raw == o2._unVal.raw) {
			res = 0;
			return true;
		}
		switch (t1) {
		case OT_STRING: {
			int c = strcmp(_string(o1)->_val, _string(o2)->_val);
			// strcmp's sign is folded to -1, 0 or 1, so callers can test for those exact values.
			res = c < 0 ? -1 : (c > 0 ? 1 : 0);
			return true;
		}
		case OT_INTEGER:
			res = _integer(o1) < _integer(o2) ? -1 : (_integer(o1) > _integer(o2) ? 1 : 0);
			return true;
		case OT_FLOAT:
			res = float_cmp(o1, o2);
			return true;
		case OT_TABLE:
		case OT_USERDATA:
		case OT_INSTANCE: {
			SQObjectPtr mm;
			// Tables, userdata and instances defer to a _cmp metamethod, which must return an
			// integer. With no metamethod or a failed call, ordering falls through to the address
			// comparison.
			if (GetMM(o1, MT_CMP, mm)) {
				SQObjectPtr r;
				if (CallMM(mm, o1, 1, &o2, r)) {
					if (r._type != OT_INTEGER)
						return Raise_CompareError(o1, o2);
					res = _integer(r);
					return true;
				}
			}
		}
			[[fallthrough]];
		default:
			// Objects of one type otherwise order by address, which stays stable while they live
			// but says nothing about content. Bools and userpointers compare their raw values
			// instead.
			res = (uintptr_t)o1._unVal.pRefCounted < (uintptr_t)o2._unVal.pRefCounted ? -1 : 1;
			if (t1 == OT_BOOL || t1 == OT_USERPOINTER)
				res = o1._unVal.raw < o2._unVal.raw ? -1 : 1;
			return true;
		}
	}
	if ((t1 & SQOBJECT_NUMERIC) && (t2 & SQOBJECT_NUMERIC)) {
		res = float_cmp(o1, o2);
		return true;
	}
	// null sorts before every other type, so null < 5 and "a" > null both hold. Any remaining mix
	// of types is an error.
	if (t1 == OT_NULL) {
		res = -1;
		return true;
	}
	if (t2 == OT_NULL) {
		res = 1;
		return true;
	}
	return Raise_CompareError(o1, o2);
}

bool SQVM::CMP_OP(SQInteger op, const SQObjectPtr &o1, const SQObjectPtr &o2, bool &res)
{
	// Equality never orders its operands: mixed types are simply unequal.
	if (op == OP_EQ || op == OP_NE) {
		// res is true when equality matches the requested sense. For OP_NE with 1 and 1.0, IsEqual
		// is true, so res is false.
		res = IsEqual(o1, o2) == (op == OP_EQ);
		return true;
	}
	SQInteger r;
	if (o1._type == OT_INTEGER && o2._type == OT_INTEGER) {
		SQInteger a = _integer(o1), b = _integer(o2);
		r = a < b ? -1 : (a > b ? 1 : 0);
	} else if (!ObjCmp(o1, o2, r)) {
		return false;
	}
	switch (op) {
	case OP_LT:
		res = r < 0;
		return true;
	case OP_LE:
		res = r <= 0;
		return true;
	case OP_GT:
		res = r > 0;
		return true;
	case OP_GE:
		res = r >= 0;
		return true;
	}
	return true;
}

// ---- slots ----

static inline void deref_into(SQObjectPtr &dest, const SQObjectPtr &v)
{
	// A weak reference stored in a slot is read as the object it refers to.
	if (v._type == OT_WEAKREF)
		dest = v._unVal.pWeakRef->_obj;
	else
		dest = v;
}

bool SQVM::Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, bool raw, bool fetchroot)
{
	switch (self._type) {
	case OT_TABLE: {
		SQObjectPtr v;
		// Table reads try the own slot first. Then comes the delegate, searched recursively but
		// never reaching the root table. Then the delegate's _get runs with the original table as
		// this. Then the shared table default delegate, and last the root table when fetchroot is
		// set.
		if (_table(self)->Get(key, v)) {
			deref_into(dest, v);
			return true;
		}
		SQTable *del = _table(self)->_delegate;
		if (del) {
			SQObjectPtr d(del);
			if (Get(d, key, dest, raw, false))
				return true;
			// raw reads skip the _get metamethods but still walk the delegates.
			if (!raw) {
				SQObjectPtr mm;
				if (del->Get(_sharedstate->_metamethods[MT_GET], mm)) {
					SQObjectPtr r;
					if (CallMM(mm, self, 1, &key, r)) {
						dest = r;
						return true;
					}
				}
			}
		}
		if (_table(_sharedstate->_table_default_delegate)->Get(key, dest))
			return true;
		break;
	}
	case OT_ARRAY:
		// A numeric key is only an element index. An index out of range does not consult the array
		// default delegate, so a["len"] finds the method but a[99] on a short array fails.
		if (key._type & SQOBJECT_NUMERIC) {
			if (_array(self)->Get(tointeger(key), dest))
				return true;
			break;
		}
		if (_table(_sharedstate->_array_default_delegate)->Get(key, dest))
			return true;
		break;
	case OT_STRING:
		if (key._type & SQOBJECT_NUMERIC) {
			SQInteger n = tointeger(key);
			if (n >= 0 && n < _string(self)->_len) {
				// Characters come back as signed bytes, so byte 0xE9 reads as -23.
				dest = (SQInteger)(signed char)_string(self)->_val[n];
				return true;
			}
			break;
		}
		if (_table(_sharedstate->_string_default_delegate)->Get(key, dest))
			return true;
		break;
	case OT_INSTANCE: {
		if (_instance(self)->Get(key, dest))
			return true;
		if (!raw) {
			// Instance reads consult the class's _get before the instance default delegate, so a
			// _get that answers a key shadows a built-in method of that name.
			SQObjectPtr &mm = _instance(self)->_class->_metamethods[MT_GET];
			if (mm._type != OT_NULL) {
				SQObjectPtr m(mm), r;
				if (CallMM(m, self, 1, &key, r)) {
					dest = r;
					return true;
				}
			}
		}
		if (_table(_sharedstate->_instance_default_delegate)->Get(key, dest))
			return true;
		break;
	}
	case OT_CLASS:
		// Get does not consult the class default delegate; GetForCall below does.
		if (_class(self)->Get(key, dest))
			return true;
		break;
	case OT_USERDATA: {
		SQTable *del = _userdata(self)->_delegate;
		if (del) {
			SQObjectPtr d(del);
			if (Get(d, key, dest, raw, false))
				return true;
			if (!raw) {
				SQObjectPtr mm;
				if (del->Get(_sharedstate->_metamethods[MT_GET], mm)) {
					SQObjectPtr r;
					if (CallMM(mm, self, 1, &key, r)) {
						dest = r;
						return true;
					}
				}
			}
		}
		break;
	}
	case OT_INTEGER:
	case OT_FLOAT:
	case OT_BOOL:
		if (_table(_sharedstate->_number_default_delegate)->Get(key, dest))
			return true;
		break;
	case OT_CLOSURE:
	case OT_NATIVECLOSURE:
		if (_table(_sharedstate->_closure_default_delegate)->Get(key, dest))
			return true;
		break;
	case OT_GENERATOR:
		if (_table(_sharedstate->_generator_default_delegate)->Get(key, dest))
			return true;
		break;
	case OT_THREAD:
		if (_table(_sharedstate->_thread_default_delegate)->Get(key, dest))
			return true;
		break;
	case OT_WEAKREF:
		if (_table(_sharedstate->_weakref_default_delegate)->Get(key, dest))
			return true;
		break;
	default:
		break;
	}
	// Every type that fell through, including out-of-range array and string indexes, gets one last
	// lookup in the root table when fetchroot is set.
	if (fetchroot && _roottable._type == OT_TABLE) {
		SQObjectPtr v;
		if (_table(_roottable)->Get(key, v)) {
			deref_into(dest, v);
			return true;
		}
	}
	return false;
}

bool SQVM::GetForCall(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, SQObjectPtr &thisobj)
{
	if (self._type == OT_CLASS) {
		if (_class(self)->Get(key, dest)) {
			// A member found on the class is called with the current frame's this (the stack base
			// slot), not with the class.
			thisobj = _stack[_stackbase];
			return true;
		}
		if (_table(_sharedstate->_class_default_delegate)->Get(key, dest)) {
			thisobj = self;
			return true;
		}
		// The root table is only searched when the class being indexed is the current this,
		// matching the fetchroot argument passed to Get below.
		bool isthis = sq_rawkeyequal(self, _stack[_stackbase]);
		if (isthis && _roottable._type == OT_TABLE) {
			SQObjectPtr v;
			if (_table(_roottable)->Get(key, v)) {
				deref_into(dest, v);
				thisobj = self;
				return true;
			}
		}
		return false;
	}
	// For other types the root table is searched only when self is the current this.
	if (Get(self, key, dest, false, sq_rawkeyequal(self, _stack[_stackbase]))) {
		thisobj = self;
		return true;
	}
	return false;
}

bool SQVM::Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool fetchroot)
{
	// A `_set` handler that refused the value ends the write: no other place takes it.
	_valuerefused = false;
	switch (self._type) {
	case OT_TABLE: {
		// When the table's own Set returns false, the write moves on. It goes to the delegate,
		// then to the delegate's _set with the original table as this, and finally to the root
		// table.
		if (_table(self)->Set(key, val))
			return true;
		SQTable *del = _table(self)->_delegate;
		if (del) {
			SQObjectPtr d(del);
			// The recursive call passes fetchroot false, so only the outermost call tries the root
			// table.
			if (Set(d, key, val, false))
				return true;
			if (_valuerefused)
				return false;
			SQObjectPtr mm;
			if (del->Get(_sharedstate->_metamethods[MT_SET], mm)) {
				SQObjectPtr args[2] = {key, val}, r;
				if (CallMM(mm, self, 2, args, r))
					return true;
				if (_valuerefused)
					return false;
			}
		}
		break;
	}
	case OT_INSTANCE: {
		if (_instance(self)->Set(key, val))
			return true;
		SQObjectPtr &mm = _instance(self)->_class->_metamethods[MT_SET];
		if (mm._type != OT_NULL) {
			SQObjectPtr m(mm), args[2] = {key, val}, r;
			if (CallMM(m, self, 2, args, r))
				return true;
			if (_valuerefused)
				return false;
		}
		break;
	}
	case OT_ARRAY:
		// Array writes accept only numeric keys and never fall back to the root table; the array's
		// own Set result is returned as is.
		if (key._type & SQOBJECT_NUMERIC)
			return _array(self)->Set(tointeger(key), val);
		return false;
	case OT_USERDATA: {
		SQObjectPtr mm;
		if (GetMM(self, MT_SET, mm)) {
			SQObjectPtr args[2] = {key, val}, r;
			if (CallMM(mm, self, 2, args, r))
				return true;
			if (_valuerefused)
				return false;
		}
		break;
	}
	// Other types are not writable, and they skip the root table.
	default:
		return false;
	}
	if (fetchroot && _roottable._type == OT_TABLE) {
		if (_table(_roottable)->Set(key, val))
			return true;
	}
	return false;
}

bool SQVM::NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic)
{
	if (key._type == OT_NULL)
		return Raise_Error("null cannot be used as index");
	switch (self._type) {
	case OT_TABLE: {
		SQTable *del = _table(self)->_delegate;
		// The delegate's _newslot is only asked when the key is new. If it is absent or its call
		// fails, the slot is created directly in the table.
		if (del && !_table(self)->Exists(key)) {
			SQObjectPtr mm;
			if (del->Get(_sharedstate->_metamethods[MT_NEWSLOT], mm)) {
				SQObjectPtr args[2] = {key, val}, r;
				if (CallMM(mm, self, 2, args, r))
					return true;
			}
		}
		_table(self)->NewSlot(key, val);
		return true;
	}
	case OT_INSTANCE: {
		// Instances cannot grow slots on their own; only a class _newslot metamethod can accept
		// one.
		SQObjectPtr &mm = _instance(self)->_class->_metamethods[MT_NEWSLOT];
		if (mm._type != OT_NULL) {
			SQObjectPtr m(mm), args[2] = {key, val}, r;
			if (CallMM(m, self, 2, args, r))
				return true;
		}
		return Raise_Error("class instances do not support the new slot operator");
	}
	case OT_CLASS:
		// A false result from the class's NewSlot is reported as modifying an instantiated class.
		if (!_class(self)->NewSlot(_sharedstate, key, val, bstatic))
			return Raise_Error("trying to modify a class that has already been instantiated");
		return true;
	default:
		return Raise_Error("indexing %s with %s", sq_typename(self._type), sq_typename(key._type));
	}
}

bool SQVM::DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res)
{
	switch (self._type) {
	case OT_TABLE:
	case OT_INSTANCE:
	case OT_USERDATA: {
		SQObjectPtr mm;
		// A _delslot metamethod takes precedence for all three types, and its result becomes the
		// deleted value.
		if (GetMM(self, MT_DELSLOT, mm)) {
			SQObjectPtr r;
			if (CallMM(mm, self, 1, &key, r)) {
				res = r;
				return true;
			}
		}
		if (self._type == OT_TABLE) {
			SQObjectPtr t;
			// Without a metamethod, a table removes the slot and hands back its old value; a
			// missing key is an index error.
			if (_table(self)->Get(key, t)) {
				_table(self)->Remove(key);
				res = t;
				return true;
			}
			return Raise_IdxError(key);
		}
		return Raise_Error("cannot delete a slot from %s", sq_typename(self._type));
	}
	default:
		return Raise_Error("attempt to delete a slot from a %s", sq_typename(self._type));
	}
}

bool SQVM::Clone(const SQObjectPtr &self, SQObjectPtr &target)
{
	SQObjectPtr newobj;
	switch (self._type) {
	case OT_TABLE:
		newobj = _table(self)->Clone();
		break;
	case OT_INSTANCE:
		newobj = _instance(self)->Clone(_sharedstate);
		break;
	case OT_ARRAY:
		// Arrays are copied without calling _cloned.
		target = _array(self)->Clone();
		return true;
	default:
		return Raise_Error("cloning a %s", sq_typename(self._type));
	}
	SQObjectPtr mm;
	// _cloned runs on the new object with the original as argument. Its result and any failure are
	// ignored, and the clone is returned regardless.
	if (GetMM(newobj, MT_CLONED, mm)) {
		SQObjectPtr r;
		CallMM(mm, newobj, 1, &self, r);
	}
	target = newobj;
	return true;
}

bool SQVM::InDelegateChain(const SQObjectPtr &self, const SQObjectPtr &key)
{
	switch (self._type) {
	case OT_TABLE: {
		SQTable *t = _table(self);
		while (t) {
			if (t->Exists(key))
				return true;
			t = t->_delegate;
		}
		return false;
	}
	case OT_ARRAY:
		// For arrays and strings, membership is a bounds check on a numeric key: 2 is in an array
		// of size 3, but 3 is not.
		return (key._type & SQOBJECT_NUMERIC) && tointeger(key) >= 0 && tointeger(key) < _array(self)->Size();
	case OT_STRING:
		return (key._type & SQOBJECT_NUMERIC) && tointeger(key) >= 0 && tointeger(key) < _string(self)->_len;
	case OT_CLASS:
		return _class(self)->_members->Exists(key);
	case OT_INSTANCE:
		return _instance(self)->_class->_members->Exists(key);
	default:
		return false;
	}
}

bool SQVM::GetParent(const SQObjectPtr &o, SQObjectPtr &res)
{
	switch (o._type) {
	case OT_TABLE:
		// A table's parent is its delegate and a class's parent is its base; the result is null
		// when there is none.
		if (_table(o)->_delegate)
			res = _table(o)->_delegate;
		else
			res.Null();
		return true;
	case OT_CLASS:
		if (_class(o)->_base)
			res = _class(o)->_base;
		else
			res.Null();
		return true;
	default:
		return Raise_Error("the %s type doesn't have a parent slot", sq_typename(o._type));
	}
}

bool SQVM::DELEGATE_OP(SQObjectPtr &trg, SQObjectPtr &o1, SQObjectPtr &o2)
{
	// o2 is the table that receives o1 as its delegate, and it is also the result; a null o1
	// removes the delegate.
	if (o2._type != OT_TABLE)
		return Raise_Error("delegating a '%s'", sq_typename(o2._type));
	switch (o1._type) {
	case OT_TABLE:
		// A false SetDelegate result is reported as a delegate cycle.
		if (!_table(o2)->SetDelegate(_table(o1)))
			return Raise_Error("delegate cycle detected");
		break;
	case OT_NULL:
		_table(o2)->SetDelegate(nullptr);
		break;
	default:
		return Raise_Error("using '%s' as delegate", sq_typename(o1._type));
	}
	trg = o2;
	return true;
}

bool SQVM::CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor)
{
	// The instance is created without running the constructor. The constructor is handed back
	// separately, or null when the class has none.
	inst = theclass->CreateInstance();
	if (!theclass->Get(_sharedstate->_constructoridx, constructor))
		constructor.Null();
	return true;
}

bool SQVM::CreateClass(SQObjectPtr &target, SQInteger baseclass_reg, SQInteger attrs_reg, SQObjectPtr *stk)
{
	SQClass *base = nullptr;
	SQObjectPtr attrs;
	// A negative register index means there is no base class, or no attributes.
	if (baseclass_reg >= 0) {
		if (stk[baseclass_reg]._type != OT_CLASS)
			return Raise_Error("trying to inherit from a %s", sq_typename(stk[baseclass_reg]._type));
		base = _class(stk[baseclass_reg]);
	}
	if (attrs_reg >= 0)
		attrs = stk[attrs_reg];
	SQObjectPtr c(SQClass::Create(_sharedstate, base));
	// _inherited is read from the new class and called with the attributes before they are stored
	// on it; its result is ignored.
	if (base && _class(c)->_metamethods[MT_INHERITED]._type != OT_NULL) {
		SQObjectPtr mm(_class(c)->_metamethods[MT_INHERITED]), r;
		CallMM(mm, c, 1, &attrs, r);
	}
	_class(c)->_attributes = attrs;
	target = c;
	return true;
}

// ---- iteration ----

bool SQVM::Next(const SQObjectPtr &container, SQObjectPtr &iter, SQObjectPtr &key, SQObjectPtr &val, bool &finished)
{
	// finished is cleared first so each call reports only its own end. Errors return false, while
	// the end of the sequence returns true with finished set.
	finished = false;
	switch (container._type) {
	case OT_TABLE: {
		SQInteger idx = _table(container)->Next(iter, key, val);
		if (idx == -1)
			finished = true;
		else
			iter = idx;
		return true;
	}
	case OT_ARRAY: {
		// Arrays and strings keep the next index in iter, starting from 0 when iter is not an
		// integer. For size 2 the calls give keys 0 and 1, then finished.
		SQInteger idx = iter._type == OT_INTEGER ? _integer(iter) : 0;
		if (idx >= 0 && idx < _array(container)->Size()) {
			key = idx;
			_array(container)->Get(idx, val);
			iter = idx + 1;
		} else {
			finished = true;
		}
		return true;
	}
	case OT_STRING: {
		SQInteger idx = iter._type == OT_INTEGER ? _integer(iter) : 0;
		if (idx >= 0 && idx < _string(container)->_len) {
			key = idx;
			val = (SQInteger)(signed char)_string(container)->_val[idx];
			iter = idx + 1;
		} else {
			finished = true;
		}
		return true;
	}
	case OT_CLASS: {
		SQInteger idx = _class(container)->Next(iter, key, val);
		if (idx == -1)
			finished = true;
		else
			iter = idx;
		return true;
	}
	case OT_INSTANCE:
	case OT_USERDATA: {
		SQObjectPtr mm;
		SQObjectPtr r;
		// _nexti receives the previous iter (null at the start) and returns the next key, or null
		// to stop. The value is then read through Get, with metamethods but without the root
		// table.
		if (GetMM(container, MT_NEXTI, mm) && CallMM(mm, container, 1, &iter, r)) {
			if (r._type == OT_NULL) {
				finished = true;
				return true;
			}
			SQObjectPtr v;
			if (!Get(container, r, v, false, false))
				return Raise_Error("_nexti returned an invalid idx");
			iter = r;
			key = r;
			val = v;
			return true;
		}
		return Raise_Error("_nexti failed");
	}
	default:
		return Raise_Error("cannot iterate %s", sq_typename(container._type));
	}
}
