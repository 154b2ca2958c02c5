/*
 * Collects what the compiler learns about one function (literals, locals, outer variables,
 * parameters, instructions and debug ranges), and BuildProto copies it all into a sealed
 * SQFunctionProto. Literals pair a vector in index order with a table from value to index, so each
 * distinct constant gets one slot. CloseLocal turns a finished named local into a debug record.
 */
#include "sqfuncstate.h"
#include "sqstate.h"

SQFuncState::SQFuncState(SQSharedState *ss, SQFuncState *parent) : _sstate(ss), _parent(parent)
{
	_literalmap = SQTable::Create(ss, 0);
	_literalmap->_uiRef++;
}

SQFuncState::~SQFuncState()
{
	// Wrapping the table in an owner before dropping the manual count lets that owner's destructor
	// perform the final release once the count reaches zero.
	SQObjectPtr release(_literalmap);
	_literalmap->_uiRef--;
	for (size_t i = 0; i < _blocks.size(); i++)
		sq_delete(_blocks[i]);
}

SQInteger SQFuncState::GetLiteral(const SQObjectPtr &o)
{
	SQObjectPtr idx;
	// Repeated constants reuse their first index: asking for "a", "b", "a" yields 0, 1, 0.
	if (_literalmap->Get(o, idx))
		return _integer(idx);
	SQInteger n = (SQInteger)_literals.size();
	_literals.push_back(o);
	_literalmap->NewSlot(o, SQObjectPtr(n));
	return n;
}

SQInteger SQFuncState::FindLocal(const SQObject &name)
{
	// Scans newest to oldest so an inner declaration shadows an outer one of the same name; names
	// match only by string object identity.
	for (SQInteger i = (SQInteger)_vlocals.size() - 1; i >= 0; i--) {
		SQLocalVar &lv = _vlocals[i];
		if (lv.name._type == OT_STRING && lv.name._unVal.pString == name._unVal.pString)
			return lv.reg;
	}
	return -1;
}

SQInteger SQFuncState::FindOuter(const SQObject &name)
{
	for (size_t i = 0; i < _outervalues.size(); i++)
		if (_string(_outervalues[i]._name) == name._unVal.pString)
			return (SQInteger)i;
	return -1;
}

void SQFuncState::AddParameter(const SQObjectPtr &name)
{
	SQLocalVar lv;
	lv.name = name;
	lv.reg = (SQInteger)_vlocals.size();
	lv.start_op = 0;
	_vlocals.push_back(lv);
	_parameters.push_back(name);
	// Parameters take the first registers in order, so the next free register equals the local
	// count.
	_freereg = (SQInteger)_vlocals.size();
	if (_stacksize < _freereg)
		_stacksize = _freereg;
}

void SQFuncState::CloseLocal(SQLocalVar &lv)
{
	// Unnamed compiler temporaries get no debug record.
	if (lv.name._type != OT_STRING)
		return;
	SQLocalVarInfo lvi;
	lvi._name = lv.name;
	lvi._pos = lv.reg;
	lvi._start_op = lv.start_op;
	lvi._end_op = PC();
	_localvarinfos.push_back(lvi);
}

SQFunctionProto *SQFuncState::BuildProto()
{
	SQFunctionProto *f = SQFunctionProto::Create();
	f->_sourcename = _sourcename;
	f->_name = _name;
	f->_instructions = _instructions;
	f->_literals = _literals;
	f->_functions = _functions;
	f->_outervalues = _outervalues;
	f->_parameters = _parameters;
	f->_localvarinfos = _localvarinfos;
	f->_lineinfos = _lineinfos;
	f->_defaultparams = _defaultparams;
	f->_stacksize = _stacksize;
	f->_varparams = _varparams;
	f->_bgenerator = _bgenerator;
	if (_bgenerator) {
		// a generator frame cannot be replaced by a tail call
		for (size_t i = 0; i < f->_instructions.size(); i++) {
			SQInstruction &ins = f->_instructions[i];
			if (ins.op == OP_TAILCALL) {
				ins.op = OP_CALL;
				ins.a = ins.b;
			}
		}
	}
	f->Seal();
	return f;
}
