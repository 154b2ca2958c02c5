// Regular expressions: a small pattern compiler and a non-backtracking recursive matcher.
// Matching rules: elements match left to right and never give back what they took; a quantified
// element stops repeating as soon as the element after it could match; the first alternative that
// matches wins.
#include "sqstdrex.h"
#include "sqstdstring.h"
#include <ctype.h>
#include <string.h>
#include <string>
#include <vector>

// Bounds group nesting, so the recursion through parse_list and parse_element stays within 256
// levels.
#define REX_MAX_NESTING 256
// A count in braces longer than this is a compile error.
#define REX_MAX_NUMBER_DIGITS 10

// Named rather than anonymous: SQRex, whose type the header declares, holds these.
namespace sqstd_rex_impl {

enum RexNodeType { RN_CHAR, RN_ANY, RN_CLASS, RN_SET, RN_BOL, RN_EOL, RN_WORDB, RN_NWORDB, RN_GROUP, RN_ALT };

// One entry of a bracket set: a range lo..hi, or, when isclass is set, the class letter held in
// lo.
struct RexSetItem {
	bool isclass;
	unsigned char lo, hi; // a range, or the class letter in `lo`
};

// One node type serves every element; which fields matter depends on type, and min, max and
// unbounded apply only when quantified.
struct RexNode {
	RexNodeType type;
	unsigned char c = 0; // character, or class letter
	bool negated = false;
	std::vector<RexSetItem> set;
	// -1 for a non-capturing group; otherwise the slot in SQRex::caps.
	int capture = -1;
	std::vector<int> branches; // group: its body; alternation: one sequence per alternative
	bool quantified = false;
	unsigned min = 1;
	unsigned max = 1;
	bool unbounded = false;
};

// Points into the matched text rather than copying it, so it is valid only while that text is.
struct RexCapture {
	const SQChar *begin;
	SQInteger len;
};

} // namespace sqstd_rex_impl

using namespace sqstd_rex_impl;

// Nodes and sequences refer to each other by index; a sequence is a list of node indices and
// `root` is the sequence for the whole pattern.
struct SQRex {
	std::string pattern;
	std::vector<RexNode> nodes;
	std::vector<std::vector<int>> seqs;
	int root = -1;
	// Starts at 1 because slot 0 holds the whole match.
	SQInteger nsubexpr = 1;
	std::vector<RexCapture> caps;
	// Captures overwritten since the start of the match, so a failed branch or a look-ahead can be undone.
	std::vector<std::pair<int, RexCapture>> undo;
	const SQChar *bol = nullptr;
	const SQChar *eol = nullptr;
	// Groups capture on the first pass of an enclosing repetition only; later passes leave them alone.
	int nocapture = 0;
	const SQChar *p = nullptr; // parse position
	const SQChar *error = nullptr;
};

// The zero check matters because strchr finds the terminator when asked for 0.
static bool is_class_letter(int c) { return strchr("aAwWsSdDxXcCpPlu", c) != nullptr && c != 0; }

static bool match_class(int cls, unsigned char c)
{
	switch (cls) {
	case 'a': return isalpha(c);
	case 'A': return !isalpha(c);
	case 'w': return isalnum(c) || c == '_';
	case 'W': return !isalnum(c) && c != '_';
	case 's': return isspace(c);
	case 'S': return !isspace(c);
	case 'd': return isdigit(c);
	case 'D': return !isdigit(c);
	case 'x': return isxdigit(c);
	case 'X': return !isxdigit(c);
	case 'c': return iscntrl(c);
	case 'C': return !iscntrl(c);
	case 'p': return ispunct(c);
	case 'P': return !ispunct(c);
	case 'l': return islower(c);
	case 'u': return isupper(c);
	}
	return false;
}

static int control_escape(int c)
{
	switch (c) {
	case 'n': return '\n';
	case 't': return '\t';
	case 'r': return '\r';
	case 'f': return '\f';
	case 'v': return '\v';
	}
	return -1;
}

// Bytes above 127 are taken literally; other unprintable characters must be escaped.
static bool is_literal_char(unsigned char c) { return c >= 0x80 || isprint(c); }

// Returns an index rather than a reference because emplace_back may move the vector; callers look
// the node up again through exp->nodes[n].
static int new_node(SQRex *exp, RexNodeType type)
{
	exp->nodes.emplace_back();
	exp->nodes.back().type = type;
	return (int)exp->nodes.size() - 1;
}

static int new_seq(SQRex *exp)
{
	exp->seqs.emplace_back();
	return (int)exp->seqs.size() - 1;
}

// Records the first compile error; the parser unwinds by checking `exp->error` after each step.
static void rex_error(SQRex *exp, const SQChar *msg)
{
	if (!exp->error)
		exp->error = msg;
}

static int parse_list(SQRex *exp, int depth);

static unsigned parse_number(SQRex *exp)
{
	unsigned value = 0;
	int digits = 0;
	// At most ten digits are read, and the value keeps only its low 16 bits: {70000} yields 4464.
	while (isdigit((unsigned char)*exp->p)) {
		if (++digits > REX_MAX_NUMBER_DIGITS) {
			rex_error(exp, "overflow in numeric constant");
			return 0;
		}
		value = value * 10 + (unsigned)(*exp->p++ - '0');
	}
	return value & 0xFFFF;
}

// An escaped control letter becomes its character, an escaped class letter a class item, and any
// other escaped character itself, so \] puts ']' in the set.
static RexSetItem parse_set_char(SQRex *exp)
{
	unsigned char c = (unsigned char)*exp->p;
	if (c == '\\') {
		exp->p++;
		c = (unsigned char)*exp->p;
		if (c == 0) {
			rex_error(exp, "letter expected");
			return {false, 0, 0};
		}
		exp->p++;
		int ctl = control_escape(c);
		if (ctl >= 0)
			return {false, (unsigned char)ctl, (unsigned char)ctl};
		if (is_class_letter(c))
			return {true, c, c};
		return {false, c, c};
	}
	if (c == 0 || !is_literal_char(c)) {
		rex_error(exp, "letter expected");
		return {false, 0, 0};
	}
	exp->p++;
	return {false, c, c};
}

static void parse_set(SQRex *exp, RexNode &node)
{
	if (*exp->p == '^') {
		node.negated = true;
		exp->p++;
	}
	if (*exp->p == ']') {
		rex_error(exp, "empty class");
		return;
	}
	// A pattern ending before the closing ']' reaches parse_set_char with 0 and fails with "letter
	// expected".
	while (*exp->p != ']') {
		RexSetItem first = parse_set_char(exp);
		if (exp->error)
			return;
		if (*exp->p == '-') {
			if (first.isclass) {
				rex_error(exp, "cannot use character classes in ranges");
				return;
			}
			exp->p++;
			if (*exp->p == 0) {
				rex_error(exp, "invalid range");
				return;
			}
			RexSetItem last = parse_set_char(exp);
			if (exp->error)
				return;
			if (last.isclass) {
				rex_error(exp, "cannot use character classes in ranges");
				return;
			}
			// A range takes lo from its first character and hi from its second: a-f stores 'a' and
			// 'f'.
			first.hi = last.lo;
		}
		node.set.push_back(first);
	}
	exp->p++;
}

static void parse_quantifier(SQRex *exp, int n)
{
	unsigned min, max;
	bool unbounded = false;
	// With none of these characters the node stays unquantified; {n} sets both bounds to n, {n,}
	// leaves the maximum open and {n,m} sets both, so {2,} gives min 2 and no maximum.
	switch (*exp->p) {
	case '*': min = 0; max = 0; unbounded = true; exp->p++; break;
	case '+': min = 1; max = 0; unbounded = true; exp->p++; break;
	case '?': min = 0; max = 1; exp->p++; break;
	case '{':
		exp->p++;
		if (!isdigit((unsigned char)*exp->p)) {
			rex_error(exp, "number expected");
			return;
		}
		min = parse_number(exp);
		max = min;
		if (*exp->p == ',') {
			exp->p++;
			if (*exp->p == '}')
				unbounded = true;
			else if (isdigit((unsigned char)*exp->p))
				max = parse_number(exp);
		}
		if (exp->error)
			return;
		if (*exp->p != '}') {
			rex_error(exp, ", or } expected");
			return;
		}
		exp->p++;
		break;
	default: return;
	}
	RexNode &node = exp->nodes[n];
	node.quantified = true;
	node.min = min;
	node.max = max;
	node.unbounded = unbounded;
}

static int parse_element(SQRex *exp, int depth)
{
	int n;
	unsigned char c = (unsigned char)*exp->p;
	switch (c) {
	case '(': {
		if (depth >= REX_MAX_NESTING) {
			rex_error(exp, "too many nested groups");
			return -1;
		}
		exp->p++;
		int capture = -1;
		if (*exp->p == '?') {
			exp->p++;
			if (*exp->p != ':') {
				rex_error(exp, "expected paren");
				return -1;
			}
			exp->p++;
		} else {
			// Capture numbers follow the order of opening parentheses, since the number is taken
			// before the body is parsed.
			capture = (int)exp->nsubexpr++;
		}
		int body = parse_list(exp, depth + 1);
		if (exp->error)
			return -1;
		if (*exp->p != ')') {
			rex_error(exp, "expected paren");
			return -1;
		}
		exp->p++;
		// The group node is created after its body, so its index is higher than those of the nodes
		// inside it.
		n = new_node(exp, RN_GROUP);
		exp->nodes[n].capture = capture;
		exp->nodes[n].branches.push_back(body);
		break;
	}
	case '[':
		exp->p++;
		n = new_node(exp, RN_SET);
		parse_set(exp, exp->nodes[n]);
		if (exp->error)
			return -1;
		break;
	// '$' is an end anchor wherever it appears; '^' is an anchor only at the start of an
	// alternative and otherwise falls to the literal case.
	case '$':
		exp->p++;
		n = new_node(exp, RN_EOL);
		break;
	case '.':
		exp->p++;
		n = new_node(exp, RN_ANY);
		break;
	case '\\': {
		exp->p++;
		c = (unsigned char)*exp->p;
		if (c == 0) {
			rex_error(exp, "letter expected");
			return -1;
		}
		exp->p++;
		int ctl = control_escape(c);
		// Escape order: control letters, then class letters, then \b and \B, then the character
		// itself.
		if (ctl >= 0) {
			n = new_node(exp, RN_CHAR);
			exp->nodes[n].c = (unsigned char)ctl;
		} else if (is_class_letter(c)) {
			n = new_node(exp, RN_CLASS);
			exp->nodes[n].c = c;
		} else if (c == 'b') {
			n = new_node(exp, RN_WORDB);
		} else if (c == 'B') {
			n = new_node(exp, RN_NWORDB);
		} else {
			n = new_node(exp, RN_CHAR);
			exp->nodes[n].c = c;
		}
		break;
	}
	default:
		if (!is_literal_char(c)) {
			rex_error(exp, "letter expected");
			return -1;
		}
		exp->p++;
		n = new_node(exp, RN_CHAR);
		exp->nodes[n].c = c;
		break;
	}
	// Every element, groups included, may take one quantifier.
	parse_quantifier(exp, n);
	return n;
}

// A sequence up to the end of the pattern or group; alternatives become one alternation node.
static int parse_list(SQRex *exp, int depth)
{
	// Each alternative gets its own sequence.
	std::vector<int> branches;
	for (;;) {
		int seq = new_seq(exp);
		if (*exp->p == '^') {
			exp->p++;
			int bol = new_node(exp, RN_BOL);
			exp->seqs[seq].push_back(bol);
		}
		while (*exp->p && *exp->p != '|' && *exp->p != ')') {
			int e = parse_element(exp, depth);
			if (exp->error)
				return -1;
			exp->seqs[seq].push_back(e);
		}
		branches.push_back(seq);
		if (*exp->p != '|')
			break;
		exp->p++;
	}
	// A single alternative is returned as is; otherwise the alternation node is wrapped in a
	// one-node sequence so callers always get a sequence, so "a|b" makes sequences [a] and [b]
	// plus a third holding the alternation.
	if (branches.size() == 1)
		return branches[0];
	int alt = new_node(exp, RN_ALT);
	exp->nodes[alt].branches = branches;
	int seq = new_seq(exp);
	exp->seqs[seq].push_back(alt);
	return seq;
}

SQRex *sqstd_rex_compile(const SQChar *pattern, const SQChar **error)
{
	SQRex *exp = new SQRex;
	exp->pattern = pattern;
	exp->p = exp->pattern.c_str();
	exp->root = parse_list(exp, 0);
	// Top-level parsing stops at an unmatched ')', which this reports.
	if (!exp->error && *exp->p != 0)
		rex_error(exp, "unexpected character");
	if (exp->error) {
		// The message is one of the string literals above, so it stays valid after the object is
		// deleted.
		if (error)
			*error = exp->error;
		delete exp;
		return nullptr;
	}
	// One slot per capture plus the whole match.
	exp->caps.assign((size_t)exp->nsubexpr, RexCapture{nullptr, 0});
	return exp;
}

void sqstd_rex_free(SQRex *exp) { delete exp; }

const SQChar *sqstd_rex_pattern(SQRex *exp) { return exp->pattern.c_str(); }

// Word boundary as the dialect defines it: looks at the character at `s` and the one after it.
static bool at_word_boundary(SQRex *exp, const SQChar *s)
{
	// Boundaries here lie between whitespace and non-whitespace: in "ab cd" the position of 'b' is
	// one, because a space follows it. The start of text before a non-space and the end after one
	// also count.
	bool here = s < exp->eol && isspace((unsigned char)*s);
	bool after = s + 1 < exp->eol && isspace((unsigned char)s[1]);
	if (s < exp->eol && here != after)
		return true;
	if (s == exp->bol && s < exp->eol && !here)
		return true;
	if (s == exp->eol && exp->eol > exp->bol && !isspace((unsigned char)exp->eol[-1]))
		return true;
	return false;
}

static bool match_set(const RexNode &node, unsigned char c)
{
	bool in = false;
	for (const RexSetItem &item : node.set) {
		if (item.isclass ? match_class(item.lo, c) : (c >= item.lo && c <= item.hi)) {
			in = true;
			break;
		}
	}
	// A negated set accepts exactly the characters its items reject.
	return in != node.negated;
}

static const SQChar *match_node(SQRex *exp, int n, const SQChar *s, int next);

static void set_capture(SQRex *exp, int idx, RexCapture value)
{
	// Skipped during later passes of a repetition; otherwise the old value is saved so
	// rollback_captures can restore it.
	if (exp->nocapture)
		return;
	exp->undo.push_back({idx, exp->caps[(size_t)idx]});
	exp->caps[(size_t)idx] = value;
}

static void rollback_captures(SQRex *exp, size_t checkpoint)
{
	// Restores in reverse order, so a slot written twice ends with its value from before the
	// checkpoint.
	while (exp->undo.size() > checkpoint) {
		exp->caps[(size_t)exp->undo.back().first] = exp->undo.back().second;
		exp->undo.pop_back();
	}
}

static const SQChar *match_seq(SQRex *exp, int seq, const SQChar *s, int follow)
{
	const std::vector<int> &elems = exp->seqs[seq];
	// Stops once an element fails, returning null.
	for (size_t i = 0; i < elems.size() && s; i++) {
		// Each element sees the element after it and the last one sees `follow`, so a repetition
		// at the end of a group can look past the group.
		int next = i + 1 < elems.size() ? elems[i + 1] : follow;
		s = match_node(exp, elems[i], s, next);
	}
	return s;
}

static const SQChar *match_once(SQRex *exp, int n, const SQChar *s, int next)
{
	const RexNode &node = exp->nodes[n];
	switch (node.type) {
	// Character elements need a character before eol; anchors and boundaries consume nothing.
	case RN_CHAR: return s < exp->eol && (unsigned char)*s == node.c ? s + 1 : nullptr;
	case RN_ANY: return s < exp->eol ? s + 1 : nullptr;
	case RN_CLASS: return s < exp->eol && match_class(node.c, (unsigned char)*s) ? s + 1 : nullptr;
	case RN_SET: return s < exp->eol && match_set(node, (unsigned char)*s) ? s + 1 : nullptr;
	case RN_BOL: return s == exp->bol ? s : nullptr;
	case RN_EOL: return s == exp->eol ? s : nullptr;
	case RN_WORDB: return at_word_boundary(exp, s) ? s : nullptr;
	case RN_NWORDB: return at_word_boundary(exp, s) ? nullptr : s;
	case RN_GROUP: {
		const SQChar *e = match_seq(exp, node.branches[0], s, next);
		// The capture is recorded only after the body matched, with its full extent.
		if (e && node.capture >= 0)
			set_capture(exp, node.capture, {s, (SQInteger)(e - s)});
		return e;
	}
	case RN_ALT: {
		// The first branch that matches wins; if what follows fails later, the other branches are
		// not tried.
		size_t checkpoint = exp->undo.size();
		for (int branch : node.branches) {
			const SQChar *e = match_seq(exp, branch, s, next);
			if (e)
				return e;
			rollback_captures(exp, checkpoint);
		}
		return nullptr;
	}
	}
	return nullptr;
}

static const SQChar *match_repeat(SQRex *exp, int n, const SQChar *s, int next)
{
	const RexNode &node = exp->nodes[n];
	// An optional next element is not looked ahead at, since it can match nothing and would stop
	// the repetition after its first pass.
	bool check_next = next >= 0 && !(exp->nodes[next].quantified && exp->nodes[next].min == 0);
	unsigned count = 0;
	bool suppressed = false;
	while (node.unbounded || count < node.max) {
		if (count == 1 && !suppressed) {
			// nocapture is a counter, so nested repetitions each add and remove their own share.
			exp->nocapture++;
			suppressed = true;
		}
		const SQChar *e = match_once(exp, n, s, next);
		if (!e)
			break;
		count++;
		if (e == s) {
			// Matching nothing repeats the same way: the minimum is met, stop here.
			if (count < node.min)
				count = node.min;
			break;
		}
		s = e;
		if (count >= node.min) {
			// Stops as soon as the next element could match: a+a on "aaa" takes one 'a', the
			// second element takes the next, and a search finds "aa".
			if (check_next) {
				// Looking ahead must leave no trace in the captures.
				size_t checkpoint = exp->undo.size();
				bool stop = match_node(exp, next, s, -1) != nullptr;
				rollback_captures(exp, checkpoint);
				if (stop)
					break;
			}
		}
		// the end of the text ends the repetition even below the minimum
		if (s == exp->eol)
			break;
	}
	if (suppressed)
		exp->nocapture--;
	// Fails below the minimum or when a bounded maximum is under the minimum, as in {3,2}; {0}
	// runs no pass and matches empty.
	if (count < node.min || (!node.unbounded && node.max < node.min))
		return nullptr;
	return s;
}

static const SQChar *match_node(SQRex *exp, int n, const SQChar *s, int next)
{
	// Quantified nodes go through the repetition loop, others through a single attempt.
	if (exp->nodes[n].quantified)
		return match_repeat(exp, n, s, next);
	return match_once(exp, n, s, next);
}

static void reset_captures(SQRex *exp)
{
	// Clears captures, the undo log and the suppression count before each attempt.
	for (RexCapture &c : exp->caps)
		c = {nullptr, 0};
	exp->undo.clear();
	exp->nocapture = 0;
}

SQBool sqstd_rex_matchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end)
{
	exp->bol = text_begin;
	exp->eol = text_end;
	// bol and eol bound the text for anchors, boundaries and every character test.
	reset_captures(exp);
	const SQChar *e = match_seq(exp, exp->root, text_begin, -1);
	// The match must cover the whole range; slot 0 is set only on success.
	if (!e || e != text_end)
		return SQFalse;
	exp->caps[0] = {text_begin, (SQInteger)(e - text_begin)};
	return SQTrue;
}

SQBool sqstd_rex_match(SQRex *exp, const SQChar *text)
{
	return sqstd_rex_matchrange(exp, text, text + strlen(text));
}

SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end,
	const SQChar **out_begin, const SQChar **out_end)
{
	exp->bol = text_begin;
	exp->eol = text_end;
	// Tries each start position in turn and reports the first that matches; an empty range tries
	// none and returns false.
	for (const SQChar *s = text_begin; s < text_end; s++) {
		reset_captures(exp);
		const SQChar *e = match_seq(exp, exp->root, s, -1);
		if (e) {
			exp->caps[0] = {s, (SQInteger)(e - s)};
			if (out_begin)
				*out_begin = s;
			if (out_end)
				*out_end = e;
			return SQTrue;
		}
	}
	return SQFalse;
}

SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin, const SQChar **out_end)
{
	return sqstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex *exp) { return exp->nsubexpr; }

SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp)
{
	if (n < 0 || n >= exp->nsubexpr)
		return SQFalse;
	// A group that took no part in the match gives a null begin and length 0.
	subexp->begin = exp->caps[(size_t)n].begin;
	subexp->len = exp->caps[(size_t)n].len;
	return SQTrue;
}
