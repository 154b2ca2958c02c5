// Per-function compilation state: registers, locals, literals, emitted code.
#pragma once
#include "sqfuncproto.h"
#include "sqobject.h"
#include "sqtable.h"

struct SQLocalVar {
	SQObjectPtr name; // null for hidden compiler temporaries
	// Stack register the variable lives in.
	SQInteger reg;
	// Instruction index where the variable's scope begins; CloseLocal pairs it with the current PC
	// as the end.
	SQInteger start_op;
};

struct SQBlockInfo {
	sqvector<SQInteger> breaks;
	sqvector<SQInteger> continues;
	SQInteger traps;
	bool isloop;
};

struct SQFuncState {
	SQFuncState(SQSharedState *ss, SQFuncState *parent);
	~SQFuncState();
	SQFunctionProto *BuildProto();

	SQInteger GetLiteral(const SQObjectPtr &o);
	SQInteger FindLocal(const SQObject &name);
	SQInteger FindOuter(const SQObject &name);
	void AddParameter(const SQObjectPtr &name);
	void CloseLocal(SQLocalVar &lv);

	SQInteger NLocals() const { return (SQInteger)_vlocals.size(); }
	// Index the next emitted instruction will receive.
	SQInteger PC() const { return (SQInteger)_instructions.size(); }

	SQSharedState *_sstate;
	SQFuncState *_parent;
	sqvector<SQInstruction> _instructions;
	sqvector<SQObjectPtr> _literals;
	// Maps each literal value to its index in _literals; holds one manual reference that the
	// destructor releases.
	SQTable *_literalmap;
	sqvector<SQObjectPtr> _functions;
	sqvector<SQOuterVar> _outervalues;
	sqvector<SQObjectPtr> _parameters;
	sqvector<SQInteger> _defaultparams;
	sqvector<SQLocalVar> _vlocals;
	sqvector<SQLocalVarInfo> _localvarinfos;
	sqvector<SQLineInfo> _lineinfos;
	// Owned: the destructor frees every entry with sq_delete.
	sqvector<SQBlockInfo *> _blocks;
	SQInteger _freereg = 0;
	// High-water mark of registers in use, copied into the prototype as its stack size.
	SQInteger _stacksize = 0;
	SQInteger _lastline = -1;
	SQInteger _traps = 0;
	bool _varparams = false;
	bool _bgenerator = false;
	SQObjectPtr _name;
	SQObjectPtr _sourcename;
};
