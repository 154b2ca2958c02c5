/*
 * Turns characters pulled one at a time from a read callback into tokens. Single-character tokens
 * come back as their character code; operators, keywords and literals come back as SQToken values
 * above 255. Lex skips whitespace and comments and dispatches on the lookahead in _currdata. It
 * leaves literal text in _longstr and numbers in _nvalue or _fvalue for the caller. Init must run
 * first to load the first character, and a zero lookahead marks end of input. Errors go to the
 * callback given to Init.
 */
#include "sqlexer.h"
#include <cstdlib>

#define CUR_CHAR (_currdata)
#define IS_EOB() (CUR_CHAR == 0)

static inline bool sq_isdigit(SQInteger c) { return c >= '0' && c <= '9'; }
static inline bool sq_isodigit(SQInteger c) { return c >= '0' && c <= '7'; }
static inline bool sq_isxdigit(SQInteger c)
{
	return sq_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static inline bool sq_isalpha(SQInteger c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool sq_isalnum(SQInteger c) { return sq_isalpha(c) || sq_isdigit(c); }

struct KeywordEntry {
	const char *name;
	SQInteger tok;
};

// Both keyword lookups scan this table linearly, so adding an entry here is enough for Lex to
// recognise the word and for Tok2Str to name it.
static const KeywordEntry g_keywords[] = {{"while", TK_WHILE}, {"do", TK_DO}, {"if", TK_IF}, {"else", TK_ELSE},
	{"break", TK_BREAK}, {"continue", TK_CONTINUE}, {"return", TK_RETURN}, {"null", TK_NULL},
	{"function", TK_FUNCTION}, {"local", TK_LOCAL}, {"for", TK_FOR}, {"foreach", TK_FOREACH}, {"in", TK_IN},
	{"typeof", TK_TYPEOF}, {"delegate", TK_DELEGATE}, {"delete", TK_DELETE}, {"try", TK_TRY},
	{"catch", TK_CATCH}, {"throw", TK_THROW}, {"clone", TK_CLONE}, {"yield", TK_YIELD}, {"resume", TK_RESUME},
	{"switch", TK_SWITCH}, {"case", TK_CASE}, {"default", TK_DEFAULT}, {"this", TK_THIS}, {"parent", TK_PARENT},
	{"class", TK_CLASS}, {"extends", TK_EXTENDS}, {"constructor", TK_CONSTRUCTOR},
	{"instanceof", TK_INSTANCEOF}, {"vargc", TK_VARGC}, {"vargv", TK_VARGV}, {"true", TK_TRUE},
	{"false", TK_FALSE}, {"static", TK_STATIC}, {"enum", TK_ENUM}, {"const", TK_CONST}};

void SQLexer::Init(SQLEXREADFUNC rg, SQUserPointer up, SQLexErrorFunc efunc, void *ed)
{
	_errfunc = efunc;
	_errtarget = ed;
	_readf = rg;
	_up = up;
	_lasttokenline = _currentline = 1;
	_currentcolumn = 0;
	_prevtoken = -1;
	_curtoken = -1;
	// Primes the single-character lookahead; a negative read is treated as end of input.
	_currdata = _readf(_up);
	if (_currdata < 0)
		_currdata = 0;
}

void SQLexer::Next()
{
	SQInteger t = _readf(_up);
	if (t < 0)
		t = 0;
	// The column is updated from the character being left behind: stepping past a newline restarts
	// the count at 1.
	if (CUR_CHAR == '\n')
		_currentcolumn = 1;
	else
		_currentcolumn++;
	_currdata = (SQChar)t == 0 ? 0 : t;
}

const SQChar *SQLexer::Tok2Str(SQInteger tok)
{
	// Returns the keyword spelling for a token, or nullptr for any token not in the keyword table.
	for (const KeywordEntry &k : g_keywords)
		if (k.tok == tok)
			return k.name;
	return nullptr;
}

SQInteger SQLexer::GetIDType(const SQChar *s, size_t len)
{
	// The length check keeps a keyword from matching a longer or shorter identifier, so "in" does
	// not match "int".
	for (const KeywordEntry &k : g_keywords)
		if (strlen(k.name) == len && !memcmp(k.name, s, len))
			return k.tok;
	return TK_IDENTIFIER;
}

void SQLexer::LexBlockComment()
{
	for (;;) {
		switch (CUR_CHAR) {
		case '*':
			Next();
			if (CUR_CHAR == '/') {
				Next();
				return;
			}
			continue;
		case '\n':
			_currentline++;
			Next();
			continue;
		// Reaching end of input inside a comment reports an error; Lex then sees the zero
		// lookahead, leaves its loop and returns token 0.
		case 0:
			Error("missing \"*/\" in comment");
			return;
		default:
			Next();
		}
	}
}

// Every successful exit shifts the current token into _prevtoken; error exits return 0 directly
// and leave both unchanged.
#define RETURN_TOKEN(t)                                                                                              \
	{                                                                                                                  \
		_prevtoken = _curtoken;                                                                                        \
		_curtoken = t;                                                                                                 \
		return t;                                                                                                      \
	}

SQInteger SQLexer::Lex()
{
	// Taken before whitespace is skipped, so it records the line where scanning for this token
	// started.
	_lasttokenline = _currentline;
	_newline = false;
	// Leaving the loop means the lookahead is zero, which yields token 0 as end of input.
	while (CUR_CHAR != 0) {
		switch (CUR_CHAR) {
		case '\t':
		case '\r':
		case ' ':
			Next();
			continue;
		case '\n':
			_currentline++;
			_newline = true;
			Next();
			continue;
		case '/':
			Next();
			switch (CUR_CHAR) {
			case '*':
				Next();
				LexBlockComment();
				continue;
			case '/':
				// A line comment stops at the newline without consuming it, so the newline case
				// still counts the line and sets _newline.
				do {
					Next();
				} while (CUR_CHAR != '\n' && !IS_EOB());
				continue;
			case '=':
				Next();
				RETURN_TOKEN(TK_DIVEQ);
			case '>':
				Next();
				RETURN_TOKEN(TK_ATTR_CLOSE);
			default:
				RETURN_TOKEN('/');
			}
		case '=':
			Next();
			if (CUR_CHAR != '=') {
				RETURN_TOKEN('=');
			}
			Next();
			RETURN_TOKEN(TK_EQ);
		case '<':
			Next();
			if (CUR_CHAR == '=') {
				Next();
				RETURN_TOKEN(TK_LE);
			} else if (CUR_CHAR == '-') {
				Next();
				RETURN_TOKEN(TK_NEWSLOT);
			} else if (CUR_CHAR == '<') {
				Next();
				RETURN_TOKEN(TK_SHIFTL);
			} else if (CUR_CHAR == '/') {
				Next();
				RETURN_TOKEN(TK_ATTR_OPEN);
			}
			RETURN_TOKEN('<');
		case '>':
			Next();
			if (CUR_CHAR == '=') {
				Next();
				RETURN_TOKEN(TK_GE);
			} else if (CUR_CHAR == '>') {
				Next();
				if (CUR_CHAR == '>') {
					Next();
					RETURN_TOKEN(TK_USHIFTR);
				}
				RETURN_TOKEN(TK_SHIFTR);
			}
			RETURN_TOKEN('>');
		case '!':
			Next();
			if (CUR_CHAR != '=') {
				RETURN_TOKEN('!');
			}
			Next();
			RETURN_TOKEN(TK_NE);
		// '@' must be followed by a double-quoted verbatim string.
		case '@': {
			Next();
			if (CUR_CHAR != '"') {
				Error("string expected");
				return 0;
			}
			SQInteger stype = ReadString('"', true);
			RETURN_TOKEN(stype);
		}
		case '"':
		case '\'': {
			// Single quotes go through the same reader but come back as TK_INTEGER holding the
			// character code.
			SQInteger stype = ReadString(CUR_CHAR, false);
			RETURN_TOKEN(stype);
		}
		case '{':
		case '}':
		case '(':
		case ')':
		case '[':
		case ']':
		case ';':
		case ',':
		case '?':
		case '^':
		case '~': {
			SQInteger ret = CUR_CHAR;
			Next();
			RETURN_TOKEN(ret);
		}
		case '.':
			Next();
			if (CUR_CHAR != '.') {
				RETURN_TOKEN('.');
			}
			Next();
			if (CUR_CHAR != '.') {
				Error("invalid token '..'");
				return 0;
			}
			Next();
			RETURN_TOKEN(TK_VARPARAMS);
		case '&':
			Next();
			if (CUR_CHAR != '&') {
				RETURN_TOKEN('&');
			}
			Next();
			RETURN_TOKEN(TK_AND);
		case '|':
			Next();
			if (CUR_CHAR != '|') {
				RETURN_TOKEN('|');
			}
			Next();
			RETURN_TOKEN(TK_OR);
		case ':':
			Next();
			if (CUR_CHAR != ':') {
				RETURN_TOKEN(':');
			}
			Next();
			RETURN_TOKEN(TK_DOUBLE_COLON);
		case '*':
			Next();
			if (CUR_CHAR == '=') {
				Next();
				RETURN_TOKEN(TK_MULEQ);
			}
			RETURN_TOKEN('*');
		case '%':
			Next();
			if (CUR_CHAR == '=') {
				Next();
				RETURN_TOKEN(TK_MODEQ);
			}
			RETURN_TOKEN('%');
		case '-':
			Next();
			if (CUR_CHAR == '=') {
				Next();
				RETURN_TOKEN(TK_MINUSEQ);
			} else if (CUR_CHAR == '-') {
				Next();
				RETURN_TOKEN(TK_MINUSMINUS);
			}
			RETURN_TOKEN('-');
		case '+':
			Next();
			if (CUR_CHAR == '=') {
				Next();
				RETURN_TOKEN(TK_PLUSEQ);
			} else if (CUR_CHAR == '+') {
				Next();
				RETURN_TOKEN(TK_PLUSPLUS);
			}
			RETURN_TOKEN('+');
		default: {
			SQInteger c = CUR_CHAR;
			if (sq_isdigit(c)) {
				SQInteger ret = ReadNumber();
				RETURN_TOKEN(ret);
			} else if (sq_isalpha(c) || c == '_') {
				// Identifier text is gathered without a terminator so GetIDType can compare by
				// length, then terminated so _longstr reads as a C string.
				_longstr.resize(0);
				do {
					AppendChar((SQChar)CUR_CHAR);
					Next();
				} while (sq_isalnum(CUR_CHAR) || CUR_CHAR == '_');
				SQInteger t = GetIDType(_longstr._vals, _longstr.size());
				AppendChar(0);
				RETURN_TOKEN(t);
			} else if ((unsigned char)c < 32 || c == 127) {
				Error("unexpected character(control)");
				return 0;
			}
			Next();
			RETURN_TOKEN((unsigned char)c);
		}
		}
	}
	RETURN_TOKEN(0);
}

SQInteger SQLexer::ReadString(SQInteger ndelim, bool verbatim)
{
	// Entered with the opening delimiter as lookahead; this Next steps past it.
	_longstr.resize(0);
	Next();
	if (IS_EOB()) {
		Error("unfinished string");
		return -1;
	}
	for (;;) {
		while (CUR_CHAR != ndelim) {
			switch (CUR_CHAR) {
			// -1 is returned after reporting, so Lex hands out a negative token for an unfinished
			// string.
			case 0:
				Error("unfinished string");
				return -1;
			case '\n':
				// A raw newline is kept in the text in both modes; only non-verbatim strings
				// report it.
				if (!verbatim)
					Error("newline in a constant");
				AppendChar((SQChar)CUR_CHAR);
				Next();
				_currentline++;
				break;
			case '\\':
				// In verbatim strings a backslash is plain text, and the character after it is
				// handled normally on the next pass.
				if (verbatim) {
					AppendChar('\\');
					Next();
				} else {
					Next();
					switch (CUR_CHAR) {
					case 'x': {
						Next();
						if (!sq_isxdigit(CUR_CHAR))
							Error("hexadecimal number expected");
						unsigned int v = 0;
						// Up to four hex digits are read, and (c | 0x20) folds upper case to
						// lower. Example: "\x4F" gives 4*16+15 = 79.
						for (int n = 0; n < 4 && sq_isxdigit(CUR_CHAR); n++) {
							SQInteger c = CUR_CHAR;
							v = v * 16 + (unsigned)(sq_isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
							Next();
						}
						AppendChar((SQChar)v);
						break;
					}
					case 't':
						AppendChar('\t');
						Next();
						break;
					case 'a':
						AppendChar('\a');
						Next();
						break;
					case 'b':
						AppendChar('\b');
						Next();
						break;
					case 'n':
						AppendChar('\n');
						Next();
						break;
					case 'r':
						AppendChar('\r');
						Next();
						break;
					case 'v':
						AppendChar('\v');
						Next();
						break;
					case 'f':
						AppendChar('\f');
						Next();
						break;
					case '0':
						AppendChar('\0');
						Next();
						break;
					case '\\':
						AppendChar('\\');
						Next();
						break;
					case '"':
						AppendChar('"');
						Next();
						break;
					case '\'':
						AppendChar('\'');
						Next();
						break;
					// After reporting, the character following the backslash stays as lookahead
					// and is read as plain text on the next pass.
					default:
						Error("unrecognised escaper char");
						break;
					}
				}
				break;
			default:
				AppendChar((SQChar)CUR_CHAR);
				Next();
			}
		}
		// Consumes the closing delimiter so the lookahead is the character after the literal.
		Next();
		if (verbatim && CUR_CHAR == '"') {
			// a doubled quote inside a verbatim string
			AppendChar((SQChar)CUR_CHAR);
			Next();
		} else {
			break;
		}
	}
	// The length excludes the terminator appended next.
	size_t len = _longstr.size();
	AppendChar(0);
	if (ndelim == '\'') {
		if (len == 0)
			Error("empty constant");
		if (len > 1)
			Error("constant too long");
		// Character constants are sign-extended through signed char, so a byte of 0xFF becomes -1.
		_nvalue = (SQInteger)(signed char)_longstr[0];
		return TK_INTEGER;
	}
	return TK_STRING_LITERAL;
}

static SQInteger lex_hex(const SQChar *s)
{
	// Digits accumulate in 32 unsigned bits; ReadNumber has already reported more than eight
	// digits.
	uint32_t v = 0;
	for (; *s; s++) {
		SQInteger c = *s;
		v = v * 16 + (uint32_t)(sq_isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
	}
	return (SQInteger)v;
}

SQInteger SQLexer::ReadNumber()
{
	enum { TINT = 1, TFLOAT, THEX, TSCIENTIFIC, TOCTAL };
	SQInteger type = TINT;
	SQInteger firstchar = CUR_CHAR;
	_longstr.resize(0);
	Next();
	// A leading 0 picks the base: 0x or 0X is hex, 0 followed by an octal digit is octal, and
	// anything else, including "0" alone or "08", is read as decimal.
	if (firstchar == '0' && (CUR_CHAR == 'x' || CUR_CHAR == 'X')) {
		Next();
		type = THEX;
		while (sq_isxdigit(CUR_CHAR)) {
			AppendChar((SQChar)CUR_CHAR);
			Next();
		}
		if (_longstr.size() > 8)
			Error("too many digits for an Hex number");
	} else if (firstchar == '0' && sq_isodigit(CUR_CHAR)) {
		// The leading 0 is not stored, so "017" keeps "17" and converts to 1*8+7 = 15.
		type = TOCTAL;
		while (sq_isodigit(CUR_CHAR)) {
			AppendChar((SQChar)CUR_CHAR);
			Next();
		}
		// A trailing 8 or 9, as in "019", is reported.
		if (sq_isdigit(CUR_CHAR))
			Error("invalid octal number");
	} else {
		AppendChar((SQChar)firstchar);
		// A '.' switches to float, and an exponent is accepted only after a '.', so "1.5e3" is
		// scientific while "1e3" reports an error.
		while (CUR_CHAR == '.' || sq_isdigit(CUR_CHAR) || CUR_CHAR == 'e' || CUR_CHAR == 'E') {
			if (CUR_CHAR == '.')
				type = TFLOAT;
			if (CUR_CHAR == 'e' || CUR_CHAR == 'E') {
				if (type != TFLOAT)
					Error("invalid numeric format");
				type = TSCIENTIFIC;
				AppendChar((SQChar)CUR_CHAR);
				Next();
				if (CUR_CHAR == '+' || CUR_CHAR == '-') {
					AppendChar((SQChar)CUR_CHAR);
					Next();
				}
				if (!sq_isdigit(CUR_CHAR))
					Error("exponent expected");
			}
			// Appends the '.' or digit, or, after an exponent marker and sign, the first exponent
			// digit.
			AppendChar((SQChar)CUR_CHAR);
			Next();
		}
	}
	AppendChar(0);
	switch (type) {
	case TSCIENTIFIC:
	case TFLOAT:
		_fvalue = (SQFloat)strtod(_longstr._vals, nullptr);
		return TK_FLOAT;
	// Decimal integers accumulate in 32 unsigned bits, so values past 4294967295 wrap modulo 2^32
	// before conversion to SQInteger.
	case TINT: {
		uint32_t v = 0;
		for (const SQChar *s = _longstr._vals; *s; s++)
			v = v * 10 + (uint32_t)(*s - '0');
		_nvalue = (SQInteger)v;
		return TK_INTEGER;
	}
	case THEX:
		_nvalue = lex_hex(_longstr._vals);
		return TK_INTEGER;
	case TOCTAL: {
		uint32_t v = 0;
		for (const SQChar *s = _longstr._vals; *s; s++)
			v = v * 8 + (uint32_t)(*s - '0');
		_nvalue = (SQInteger)v;
		return TK_INTEGER;
	}
	}
	return 0;
}
