// Tokeniser for Squirrel source text.
#pragma once
#include "sqobject.h"

// Values start at 258 so they stay clear of single-character tokens, which Lex returns as their
// codes 0 to 255.
enum SQToken {
	TK_IDENTIFIER = 258,
	TK_STRING_LITERAL,
	TK_INTEGER,
	TK_FLOAT,
	TK_DELEGATE,
	TK_DELETE,
	TK_EQ,
	TK_NE,
	TK_LE,
	TK_GE,
	TK_SWITCH,
	TK_ARROW,
	TK_AND,
	TK_OR,
	TK_IF,
	TK_ELSE,
	TK_WHILE,
	TK_BREAK,
	TK_FOR,
	TK_DO,
	TK_NULL,
	TK_FOREACH,
	TK_IN,
	TK_NEWSLOT,
	TK_LOCAL,
	TK_CLONE,
	TK_FUNCTION,
	TK_RETURN,
	TK_TYPEOF,
	TK_PLUSEQ,
	TK_MINUSEQ,
	TK_CONTINUE,
	TK_YIELD,
	TK_TRY,
	TK_CATCH,
	TK_THROW,
	TK_SHIFTL,
	TK_SHIFTR,
	TK_RESUME,
	TK_DOUBLE_COLON,
	TK_CASE,
	TK_DEFAULT,
	TK_THIS,
	TK_PLUSPLUS,
	TK_MINUSMINUS,
	TK_PARENT,
	TK_USHIFTR,
	TK_CLASS,
	TK_EXTENDS,
	TK_CONSTRUCTOR,
	TK_INSTANCEOF,
	TK_VARPARAMS,
	TK_VARGC,
	TK_VARGV,
	TK_TRUE,
	TK_FALSE,
	TK_MULEQ,
	TK_DIVEQ,
	TK_MODEQ,
	TK_ATTR_OPEN,
	TK_ATTR_CLOSE,
	TK_STATIC,
	TK_ENUM,
	TK_CONST,
};

// Receives the pointer given to Init and a message; the lexer calls it at each error it finds.
typedef void (*SQLexErrorFunc)(void *ud, const SQChar *msg);

struct SQLexer {
	void Init(SQLEXREADFUNC rg, SQUserPointer up, SQLexErrorFunc efunc, void *ed);
	SQInteger Lex();
	static const SQChar *Tok2Str(SQInteger tok);

	// Last token returned by Lex; Init sets it to -1 until the first token.
	SQInteger _curtoken = 0;
	SQInteger _prevtoken = 0; // last token handed out before the current one
	bool _newline = false;    // a newline separates the current token from the previous one
	// 1-based line of the lookahead, advanced on each newline read, including those inside strings
	// and block comments.
	SQInteger _currentline = 1;
	SQInteger _currentcolumn = 0;
	// Line the lexer was on when Lex began the current token, before whitespace was skipped.
	SQInteger _lasttokenline = 1;
	// Value of the last TK_INTEGER, including character constants.
	SQInteger _nvalue = 0;
	SQFloat _fvalue = 0;
	// Text of the last identifier or string literal, terminated by a zero character.
	sqvector<SQChar> _longstr;

private:
	void Next();
	SQInteger GetIDType(const SQChar *s, size_t len);
	SQInteger ReadString(SQInteger ndelim, bool verbatim);
	SQInteger ReadNumber();
	void LexBlockComment();
	void Error(const SQChar *err) { _errfunc(_errtarget, err); }
	void AppendChar(SQChar c) { _longstr.push_back(c); }

	SQLEXREADFUNC _readf = nullptr;
	SQUserPointer _up = nullptr;
	SQLexErrorFunc _errfunc = nullptr;
	void *_errtarget = nullptr;
	// One-character lookahead; 0 means end of input.
	SQInteger _currdata = 0;
};
