#!/usr/bin/env python3
"""State-graph compiler: reads the text tables of the animation state machines, checks them and
writes straight-line C++ for each machine, the factory's graph table and a test graph per machine.

usage: stategraph.py OUT_DIR TABLE...          (writes sd_<machine>.cpp, sdFactoryTable.cpp,
                                                 <machine>.test.blk)
       stategraph.py --check TABLE...          (checks only)

Table notation (one item per line, '#' outside double quotes starts a comment; a node name
that is no identifier is written in double quotes):
  machine NAME
  graph GRAPH_NAME...             names of the graphs that run this machine
  threads NAME:FIFO3:ROOT...       threads in order, each with its fifo3 node and the state reset
                                   enters (default: one thread on "fifo3" entering Root)
  states|classes|flags|irqs|nodes NAME...
  params NAME[:real]...            extra parameters (int unless marked real)
  positions NAME...                stored play positions of the position points
  blend SECONDS                    default blend time of the states that play a node
  firenode state                   irqs pass the firing state's own node unless one is named
  check NAME: ENTRY; ENTRY; ...    ENTRY is "COND -> STATE [(T)] [unless current]" or "check NAME"
  state NAME                       followed by indented lines:
    thread: NAME                   (default: the first thread)
    node: NODE [rewind]
    classes: CLASS...
    entry: ACTION; ...
    update: STEP; ...
    animend: STEP; ...
    exit: ACTION; ...
ACTION: "clear FLAG", "set FLAG", "setparam PARAM VALUE", "zero POSITION",
        "fire IRQ [node NODE] [data REAL]" (data: the handle of a real valid during the call),
        "at TIME ACTION", "cycle F*NODE ACTION" (once per loop of the node, on the state time),
        "pos POSITION F*NODE ACTION" (once per loop, on the node's play position against the one
        stored in POSITION; consecutive points share the reads and store the new position after);
        TIME is "Ns" (seconds) or "F*NODE" (a fraction of the node's duration, read once per
        callback).
STEP: an ACTION, "check NAME" (ends the callback when it holds), or
      "[when COND] -> STATE [(T)] [unless current] [then]" (ends the callback when taken, unless "then").
COND: terms joined by "&" and "|" ("&" binds first) and grouped by parentheses: "FLAG", "!FLAG",
      "PARAM OP VALUE" with OP one of = != < <= > >=.
"""
import os
import re
import sys

# Every graph name the factory accepts, in its order: threads, states, classes, flags, irqs, nodes.
GRAPHS = [
    ("blackLion_animchar_animgraph", 1, 29, 5, 11, 7, 8),
    ("crab_animchar_animgraph", 1, 25, 4, 7, 4, 8),
    ("dark_cast_animchar_animgraph", 1, 18, 3, 5, 4, 1),
    ("dark_friend_animchar_animgraph", 1, 29, 4, 11, 7, 9),
    ("depressor_animchar_animgraph", 1, 13, 4, 6, 8, 7),
    ("drone_animchar_animgraph", 1, 18, 3, 5, 4, 5),
    ("eye_monster_animchar_animgraph", 1, 18, 3, 5, 4, 6),
    ("friend_animchar_animgraph", 1, 29, 4, 11, 7, 6),
    ("galapagos_char_animgraph", 1, 25, 4, 7, 4, 8),
    ("generator_animchar_animgraph", 1, 18, 3, 5, 4, 1),
    ("ghost_animchar_animgraph", 1, 18, 3, 5, 4, 6),
    ("gun_blade_animgraph", 1, 3, 0, 1, 0, 2),
    ("lizardman_animchar_animgraph", 1, 25, 4, 7, 4, 8),
    ("main_character_char_animgraph", 3, 79, 10, 31, 24, 64),
    ("pango_char_animgraph", 1, 25, 4, 7, 4, 14),
    ("seagull_animchar_animgraph", 1, 18, 3, 5, 4, 1),
    ("small_bonus_animchar_animgraph", 1, 18, 3, 5, 4, 1),
    ("spider_animchar_animgraph", 1, 25, 4, 7, 4, 8),
    ("white_lion_animchar_animgraph", 1, 29, 5, 11, 7, 5),
]
MAX_NODES = 64
MAX_PARAMS = 5
MAX_THREADS = 3
MAX_POSITIONS = 2
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# a node name: an identifier or a double-quoted name
NODE = r'(?:[A-Za-z_][A-Za-z0-9_]*|"[^"\s]+")'
ARROW = re.compile(r"(?:^|\s)->\s")


def unquote(name):
    return name[1:-1] if len(name) >= 2 and name[0] == '"' and name[-1] == '"' else name


def strip_comment(line):
    quoted = False
    for i, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == "#" and not quoted:
            return line[:i]
    return line


class TableError(Exception):
    pass


class State:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.node, self.rewind, self.classes, self.thread = None, False, [], None
        self.cb = {"entry": [], "update": [], "animend": [], "exit": []}


class Machine:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.graphs = []
        self.tables = {k: None for k in ("states", "classes", "flags", "irqs", "params", "nodes", "positions")}
        self.blend = 0.15
        self.threads = None  # [(name, fifo3, root)]
        self.real_params = set()
        self.firenode_state = False
        self.checks = {}  # name -> (entries text, line)
        self.check_order = []
        self.states = {}


def fail(path, line, msg):
    raise TableError("%s:%d: %s" % (path, line, msg))


def parse(path):
    m = Machine(path)
    cur = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for no, raw in enumerate(lines, 1):
        text = strip_comment(raw).rstrip()
        if not text.strip():
            continue
        indented = text[0] in " \t"
        text = text.strip()
        if indented:
            if cur is None:
                fail(path, no, "indented line outside a state")
            key, sep, rest = text.partition(":")
            key = key.strip()
            if not sep or key not in ("thread", "node", "classes", "entry", "update", "animend", "exit"):
                fail(path, no, "unknown state item '%s'" % text)
            rest = rest.strip()
            if key == "node":
                words = rest.split()
                if not words or len(words) > 2 or (len(words) == 2 and words[1] != "rewind"):
                    fail(path, no, "node: NODE [rewind]")
                if cur.node is not None:
                    fail(path, no, "second node for state %s" % cur.name)
                if not re.match("^%s$" % NODE, words[0]):
                    fail(path, no, "bad node name '%s'" % words[0])
                cur.node, cur.rewind = unquote(words[0]), len(words) == 2
            elif key == "thread":
                if cur.thread is not None or not IDENT.match(rest):
                    fail(path, no, "thread: NAME, once")
                cur.thread = rest
            elif key == "classes":
                cur.classes += rest.split()
            else:
                if cur.cb[key]:
                    fail(path, no, "second %s for state %s" % (key, cur.name))
                cur.cb[key] = [(s.strip(), no) for s in rest.split(";") if s.strip()]
            continue
        cur = None
        word, _, rest = text.partition(" ")
        rest = rest.strip()
        if word == "machine":
            if not IDENT.match(rest):
                fail(path, no, "bad machine name '%s'" % rest)
            m.name = rest
        elif word == "graph":
            m.graphs += rest.split()
        elif word in m.tables:
            if m.tables[word] is not None:
                fail(path, no, "second '%s' table" % word)
            names = rest.split()
            if word == "params":
                for i, n in enumerate(names):
                    base, colon, kind = n.partition(":")
                    if colon and kind != "real":
                        fail(path, no, "a parameter is int or NAME:real")
                    if colon:
                        m.real_params.add(base)
                    names[i] = base
            if word == "nodes":
                for n in names:
                    if not re.match("^%s$" % NODE, n):
                        fail(path, no, "bad node name '%s'" % n)
                names = [unquote(n) for n in names]
            m.tables[word] = names
        elif word == "threads":
            if m.threads is not None:
                fail(path, no, "second 'threads' item")
            m.threads = []
            for t in rest.split():
                parts = t.split(":")
                if len(parts) != 3 or not all(IDENT.match(x) for x in parts):
                    fail(path, no, "threads NAME:FIFO3:ROOT...")
                m.threads.append(tuple(parts))
        elif word == "firenode":
            if rest != "state":
                fail(path, no, "firenode state")
            m.firenode_state = True
        elif word == "blend":
            try:
                m.blend = float(rest)
            except ValueError:
                fail(path, no, "bad blend time '%s'" % rest)
        elif word == "check":
            name, sep, body = rest.partition(":")
            name = name.strip()
            if not sep or not IDENT.match(name):
                fail(path, no, "check NAME: ENTRY; ...")
            if name in m.checks:
                fail(path, no, "check %s defined twice" % name)
            m.checks[name] = ([s.strip() for s in body.split(";") if s.strip()], no)
            m.check_order.append(name)
        elif word == "state":
            if not IDENT.match(rest):
                fail(path, no, "bad state name '%s'" % rest)
            if rest in m.states:
                fail(path, no, "state %s described twice" % rest)
            cur = State(rest, no)
            m.states[rest] = cur
        else:
            fail(path, no, "unknown item '%s'" % word)
    return m


class Gen:
    """Checks one machine and turns it into C++."""

    def __init__(self, m):
        self.m = m
        p = m.path
        if not m.name:
            fail(p, 1, "no machine name")
        if not m.graphs:
            fail(p, 1, "no graph name")
        for k, v in m.tables.items():
            if v is None:
                m.tables[k] = []
            seen = set()
            for n in m.tables[k]:
                if n in seen:
                    fail(p, 1, "'%s' twice in %s" % (n, k))
                seen.add(n)
        t = m.tables
        if not t["states"] or t["states"][0] != "Root":
            fail(p, 1, "the first state must be Root")
        if m.threads is None:
            m.threads = [("main", "fifo3", "Root")]
        if not m.threads or len(m.threads) > MAX_THREADS:
            fail(p, 1, "1 to %d threads" % MAX_THREADS)
        self.thread_names = [x[0] for x in m.threads]
        known = {g[0]: g for g in GRAPHS}
        for g in m.graphs:
            if g not in known:
                fail(p, 1, "graph '%s' is not one the factory accepts" % g)
            _, threads, ns, nc, nf, ni, nn = known[g]
            got = (len(m.threads), len(t["states"]), len(t["classes"]), len(t["flags"]), len(t["irqs"]), len(t["nodes"]))
            want = (threads, ns, nc, nf, ni, nn)
            names = ("threads", "states", "state classes", "flags", "irqs", "blend nodes")
            for a, b, n in zip(got, want, names):
                if a != b:
                    fail(p, 1, "graph %s has %d %s, the graph table says %d" % (g, a, n, b))
        if len(t["nodes"]) > MAX_NODES:
            fail(p, 1, "more than %d nodes" % MAX_NODES)
        if len(t["params"]) > MAX_PARAMS:
            fail(p, 1, "more than %d extra parameters" % MAX_PARAMS)
        if len(t["positions"]) > MAX_POSITIONS:
            fail(p, 1, "more than %d positions" % MAX_POSITIONS)
        for x in m.real_params:
            if x not in t["params"]:
                fail(p, 1, "unknown parameter %s" % x)
        if len(t["flags"]) > 32:
            fail(p, 1, "more than 32 flags")
        for s in m.states:
            if s not in t["states"]:
                fail(p, m.states[s].line, "state %s is not in the state table" % s)
        for s in t["states"]:
            if s not in m.states:
                m.states[s] = State(s, 1)
        self.roots = []
        for name, _, root in m.threads:
            if root not in t["states"]:
                fail(p, 1, "thread %s: unknown root state %s" % (name, root))
            self.roots.append(t["states"].index(root))
        for s in m.states.values():
            if s.thread is None:
                s.thread = self.thread_names[0]
            if s.thread not in self.thread_names:
                fail(p, s.line, "state %s: unknown thread %s" % (s.name, s.thread))
            s.tid = self.thread_names.index(s.thread)
        for i, (name, _, root) in enumerate(m.threads):
            if m.states[root].tid != i:
                fail(p, 1, "thread %s: its root %s runs in another thread" % (name, root))
        for s in m.states.values():
            if s.node is not None and s.node not in t["nodes"]:
                fail(p, s.line, "state %s plays unknown node %s" % (s.name, s.node))
            for c in s.classes:
                if c not in t["classes"]:
                    fail(p, s.line, "state %s: unknown class %s" % (s.name, c))
        self.out = []
        self.cur = None
        self.durations = set()

    # --- names -----------------------------------------------------------------------------
    def idx(self, kind, name, line, what):
        tab = self.m.tables[kind]
        if name not in tab:
            fail(self.m.path, line, "unknown %s '%s'" % (what, name))
        return tab.index(name)

    def sid(self, name, line):
        return self.idx("states", name, line, "state")

    def cond(self, text, line):
        text = text.strip()
        if not text:
            return "true"
        toks = [x for x in re.split(r"\s*([()&|])\s*", text) if x.strip()]
        pos = [0]

        def peek():
            return toks[pos[0]] if pos[0] < len(toks) else None

        def take():
            pos[0] += 1
            return toks[pos[0] - 1]

        def unary():
            if peek() == "(":
                take()
                e = either()
                if peek() != ")":
                    fail(self.m.path, line, "unbalanced parentheses in '%s'" % text)
                take()
                return "(%s)" % e
            tok = peek()
            if tok is None or tok in ")&|":
                fail(self.m.path, line, "bad condition '%s'" % text)
            return self.term(take(), line)

        def both():
            parts = [unary()]
            while peek() == "&":
                take()
                parts.append(unary())
            return " && ".join(parts)

        def either():
            parts = [both()]
            while peek() == "|":
                take()
                parts.append(both())
            if len(parts) > 1:
                # "a & b | c" stays readable to the compiler
                parts = ["(%s)" % x if " && " in x and not x.startswith("(") else x for x in parts]
            return " || ".join(parts)

        e = either()
        if peek() is not None:
            fail(self.m.path, line, "bad condition '%s'" % text)
        return e

    def term(self, term, line):
        mm = re.match(r"^(!?)([A-Za-z_][A-Za-z0-9_]*)$", term)
        if mm:
            b = self.idx("flags", mm.group(2), line, "flag")
            return ("!" if mm.group(1) else "") + "d.flag(%d)" % b
        mm = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)\s*(=|==|!=|<=|>=|<|>)\s*(-?[0-9.]+)$", term)
        if mm:
            name, op, val = mm.groups()
            i = self.idx("params", name, line, "parameter")
            op = "==" if op == "=" else op
            if name in self.m.real_params:
                try:
                    v = float(val)
                except ValueError:
                    fail(self.m.path, line, "bad number in '%s'" % term)
                return "d.realParam(%d) %s %sf" % (i, op, repr(v))
            if not re.match(r"^-?\d+$", val):
                fail(self.m.path, line, "int parameter %s compared with '%s'" % (name, val))
            return "d.intParam(%d) %s %s" % (i, op, val)
        fail(self.m.path, line, "bad condition term '%s'" % term)

    def transition(self, text, line):
        """'[COND] -> S [(T)] [unless current] [then]' -> (cond, code of the entry, then?)"""
        mm = ARROW.search(text)
        if not mm:
            fail(self.m.path, line, "no transition in '%s'" % text)
        cond, rest = text[:mm.start()], text[mm.end():]
        mm = re.match(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*(\(\s*([0-9.]+)\s*s?\s*\))?\s*(unless current)?\s*(then)?\s*$", rest)
        if not mm:
            fail(self.m.path, line, "bad transition '%s'" % text)
        s = self.sid(mm.group(1), line)
        if mm.group(3) is not None:
            try:
                t = float(mm.group(3))
            except ValueError:
                fail(self.m.path, line, "bad blend time in '%s'" % text)
            call = "sd_%s_enter%d(d, true, %sf)" % (self.m.name, s, repr(t))
        else:
            call = "sd_%s_enter%d(d, false, 0.f)" % (self.m.name, s)
        if mm.group(4):
            tid = self.m.states[self.m.tables["states"][s]].tid
            call = "if (d.curState(%d) != %d) %s" % (tid, s, call) if tid else "if (d.curState() != %d) %s" % (s, call)
        return self.cond(cond, line), call + ";", bool(mm.group(5))

    def timepoint(self, text, line):
        mm = re.match(r"^([0-9.]+)s$", text)
        if mm:
            return "%sf" % repr(float(mm.group(1))), None
        mm = re.match(r"^([0-9.]+)\*(%s)$" % NODE, text)
        if mm:
            n = self.idx("nodes", unquote(mm.group(2)), line, "node")
            return "%sf" % repr(float(mm.group(1))), n
        fail(self.m.path, line, "bad time point '%s'" % text)

    def fire(self, words, line):
        w = list(words[2:])
        node = data = None
        while w:
            if len(w) >= 2 and w[0] == "node" and node is None:
                node, w = unquote(w[1]), w[2:]
            elif len(w) >= 2 and w[0] == "data" and data is None:
                data, w = w[1], w[2:]
            else:
                fail(self.m.path, line, "fire IRQ [node NODE] [data REAL]")
        if len(words) < 2:
            fail(self.m.path, line, "fire IRQ [node NODE] [data REAL]")
        i = self.idx("irqs", words[1], line, "irq")
        if node is not None:
            n = self.idx("nodes", node, line, "node")
        elif self.m.firenode_state and self.cur and self.cur.node:
            n = self.m.tables["nodes"].index(self.cur.node)
        else:
            n = -1
        tid = self.cur.tid if self.cur else 0
        if data is not None:
            try:
                v = float(data)
            except ValueError:
                fail(self.m.path, line, "bad irq data '%s'" % data)
            return "d.fireData(%d, %d, %d, %sf);" % (i, n, tid, repr(v))
        return "d.fire(%d, %d, %d);" % (i, n, tid) if tid else "d.fire(%d, %d);" % (i, n)

    def action(self, text, line):
        """code of an action, or None when the text is no action"""
        words = text.split()
        if not words:
            return None
        tid = self.cur.tid if self.cur else 0
        targ = ", %d" % tid if tid else ""
        if words[0] in ("clear", "set") and len(words) == 2:
            b = self.idx("flags", words[1], line, "flag")
            return "d.%sFlagBit(%d);" % ("clr" if words[0] == "clear" else "set", b)
        if words[0] == "setparam" and len(words) == 3:
            i = self.idx("params", words[1], line, "parameter")
            if words[1] in self.m.real_params or not re.match(r"^-?\d+$", words[2]):
                fail(self.m.path, line, "setparam takes an int parameter and an int")
            return "d.setIntParam(%d, %s);" % (i, words[2])
        if words[0] == "zero" and len(words) == 2:
            f = self.idx("positions", words[1], line, "position")
            return "d.storePos(%d, 0.f);" % f
        if words[0] == "fire":
            return self.fire(words, line)
        if words[0] == "at" and len(words) >= 3:
            t, n = self.timepoint(words[1], line)
            if n is not None:
                self.durations.add(n)
            pt = t if n is None else "%s * dur%d" % (t, n)
            return "if (d.crosses(%s%s)) %s" % (pt, targ, self.timed(words[2:], line))
        if words[0] == "cycle" and len(words) >= 3:
            t, n = self.timepoint(words[1], line)
            if n is None:
                fail(self.m.path, line, "a per-cycle point is a fraction of a node")
            return "if (d.crossesPerCycle(%s, %d%s)) %s" % (t, n, targ, self.timed(words[2:], line))
        return None

    def timed(self, words, line):
        if words and words[0] in ("at", "cycle", "pos"):
            fail(self.m.path, line, "a time point takes a flag change or an irq")
        a = self.action(" ".join(words), line)
        if a is None:
            fail(self.m.path, line, "a time point takes a flag change or an irq")
        return a

    def steps(self, steps, in_check=False):
        code = []
        window = None  # node of the per-cycle window opened by the step before
        posw = None  # (position field, node, window name) of the position points before
        tid = self.cur.tid if self.cur else 0
        for text, line in steps:
            words = text.split()
            if posw and not (words and words[0] == "pos" and len(words) >= 2 and words[1] == posw[0]):
                code.append("d.storePos(%d, %s.cur);" % (posw[3], posw[2]))
                posw = None
            if words and words[0] == "pos" and len(words) >= 4:
                f = self.idx("positions", words[1], line, "position")
                t, n = self.timepoint(words[2], line)
                if n is None:
                    fail(self.m.path, line, "a position point is a fraction of a node")
                if posw and posw[1] != n:
                    fail(self.m.path, line, "position points of one position follow one node")
                if not posw:
                    name = "p%d" % len(code)
                    code.append("sd::CycleWindow %s = d.posWindow(%d, %d);" % (name, n, f))
                    posw = (words[1], n, name, f)
                code.append("if (%s.crosses(%s)) %s" % (posw[2], t, self.timed(words[3:], line)))
                window = None
                continue
            if words and words[0] == "cycle" and len(words) >= 3:
                t, n = self.timepoint(words[1], line)
                if n is None:
                    fail(self.m.path, line, "a per-cycle point is a fraction of a node")
                if window != n:
                    # consecutive points of one node share the time and duration reads
                    code.append("sd::CycleWindow w%d = d.cycleWindow(%d%s);" % (len(code), n, ", %d" % tid if tid else ""))
                    window, wname = n, "w%d" % (len(code) - 1)
                code.append("if (%s.crosses(%s)) %s" % (wname, t, self.timed(words[2:], line)))
                continue
            window = None
            a = self.action(text, line)
            if a is not None:
                code.append(a)
                continue
            words = text.split()
            if words[0] == "check" and len(words) == 2:
                if words[1] not in self.m.checks:
                    fail(self.m.path, line, "unknown check '%s'" % words[1])
                code.append("if (sd_%s_check_%s(d)) return%s;" % (self.m.name, words[1], " true" if in_check else ""))
                continue
            body = text[5:] if text.startswith("when ") else text
            cond, call, then = self.transition(body, line)
            if in_check and then:
                fail(self.m.path, line, "'then' inside a check")
            ret = "" if then else (" return true;" if in_check else " return;")
            if cond == "true":
                code.append("{ %s%s }" % (call, ret) if ret else call)
            else:
                code.append("if (%s) { %s%s }" % (cond, call, ret))
        if posw:
            code.append("d.storePos(%d, %s.cur);" % (posw[3], posw[2]))
        return code

    def body(self, steps, in_check=False):
        """the steps with the node durations they use read once at the start"""
        self.durations = set()
        code = self.steps(steps, in_check)
        return ["const float dur%d = d.nodeDuration(%d);" % (n, n) for n in sorted(self.durations)] + code

    def emit(self):
        m, t, o = self.m, self.m.tables, []
        N = m.name
        o.append("// Generated by tools/stategraph from %s; do not edit." % os.path.basename(m.path))
        o.append('#include "sdGenerated.h"\n')
        o.append("namespace\n{\nusing sd::GenStateDirector;")
        for kind in ("states", "classes", "flags", "irqs", "nodes", "params"):
            names = t[kind]
            o.append("const char *const %s_%s[] = {%s};" % (N, kind, ", ".join('"%s"' % x for x in names) or "nullptr"))
        multi = len(m.threads) > 1
        if multi:
            o.append("const char *const %s_fifos[] = {%s};" % (N, ", ".join('"%s"' % x[1] for x in m.threads)))
            o.append("const int %s_roots[] = {%s};" % (N, ", ".join(str(r) for r in self.roots)))
        o.append("}\n")
        for i in range(len(t["states"])):
            o.append("static void sd_%s_enter%d(GenStateDirector &d, bool use_blend, float blend);" % (N, i))
        for c in m.check_order:
            o.append("static bool sd_%s_check_%s(GenStateDirector &d);" % (N, c))
        self.cur = None
        for c in m.check_order:
            entries, line = m.checks[c]
            o.append("static bool sd_%s_check_%s(GenStateDirector &d)\n{" % (N, c))
            o += ["  " + x for x in self.body([(e, line) for e in entries], in_check=True)]
            o.append("  return false;\n}")
        table = []
        for i, sname in enumerate(t["states"]):
            s = m.states[sname]
            self.cur = s
            fn = {}
            for key in ("update", "animend", "exit"):
                if s.cb[key]:
                    name = "sd_%s_%s%d" % (N, key, i)
                    fn[key] = name
                    o.append("static void %s(GenStateDirector &d)\n{" % name)
                    o += ["  " + x for x in self.body(s.cb[key])]
                    o.append("}")
                else:
                    fn[key] = "nullptr"
            o.append("static void sd_%s_enter%d(GenStateDirector &d, bool use_blend, float blend)\n{" % (N, i))
            o.append("  d.enterCommon(%d, use_blend, blend);" % i)
            self.durations = set()
            for text, line in s.cb["entry"]:
                a = self.action(text, line)
                if a is None or self.durations:
                    fail(m.path, line, "entry actions are flag, parameter and position changes and irqs: '%s'" % text)
                o.append("  " + a)
            o.append("}")
            self.cur = None
            mask = 0
            for c in s.classes:
                mask |= 1 << t["classes"].index(c)
            node = t["nodes"].index(s.node) if s.node else -1
            table.append("  {sd_%s_enter%d, %s, %s, %s, 0x%Xu, %d, %s, %sf, %d}," % (
                N, i, fn["update"], fn["animend"], fn["exit"], mask, node, "true" if s.rewind else "false",
                repr(m.blend), s.tid))
        o.append("static const sd::StateDesc %s_stateTable[] = {" % N)
        o += table
        o.append("};")
        o.append("extern const sd::MachineDesc sd_machine_%s;" % N)
        o.append("constinit const sd::MachineDesc sd_machine_%s(%s_states, %d, %s_classes, %d, %s_flags, %d, %s_irqs, %d, %s_nodes, %d,"
                 % (N, N, len(t["states"]), N, len(t["classes"]), N, len(t["flags"]), N, len(t["irqs"]), N,
                    len(t["nodes"])))
        real = 0
        for i, p in enumerate(t["params"]):
            if p in m.real_params:
                real |= 1 << i
        if multi or real:
            o.append("  %s_params, %d, %s_stateTable, %d, %s, %s, 0x%Xu);" % (
                N, len(t["params"]), N, len(m.threads), "%s_fifos" % N if multi else "nullptr",
                "%s_roots" % N if multi else "nullptr", real))
        else:
            o.append("  %s_params, %d, %s_stateTable);" % (N, len(t["params"]), N))
        return "\n".join(o) + "\n"

    def test_blk(self):
        # the leaves of a graph with several threads keep their own timers, so that the threads'
        # nodes play (and report their positions) independently
        own = " own_timer:b=yes;" if len(self.m.threads) > 1 else ""
        leaves = "\n".join('    continuous{ name:t="%s"; start:i=0; end:i=29; time:r=1;%s }' % (n, own)
                           for n in self.m.tables["nodes"])
        fifos = "\n".join('    fifo3{ name:t="%s"; varname:t="%s_state"; }' % (f, f) for _, f, _ in self.m.threads)
        return ('// Test graph of machine %s: the fifo3 controllers and a 1-second leaf per bound node.\n'
                'animGraph{\n  root:t="%s"\n  AnimBlendNodeLeaf{\n    a2d_id:i=0\n%s\n  }\n'
                '  AnimBlendCtrl{\n%s\n  }\n}\n') % (self.m.name, self.m.threads[0][1], leaves, fifos)


def factory_table(machines):
    by_graph = {}
    for g in machines:
        for name in g.m.graphs:
            if name in by_graph:
                raise TableError("graph %s is served by two machines" % name)
            by_graph[name] = g.m.name
    o = ["// Generated by tools/stategraph; do not edit.", '#include "sdGenerated.h"\n']
    for n in sorted(set(by_graph.values())):
        o.append("extern const sd::MachineDesc sd_machine_%s;" % n)
    o.append("const sd::FactoryEntry sd::factory_table[%d] = {" % len(GRAPHS))
    for g in GRAPHS:
        mach = by_graph.get(g[0])
        o.append('  {"%s", %s},' % (g[0], "&sd_machine_%s" % mach if mach else "nullptr"))
    o.append("};")
    o.append("const int sd::factory_table_count = %d;" % len(GRAPHS))
    return "\n".join(o) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    check_only = len(argv) > 1 and argv[1] == "--check"
    if len(argv) < (2 if check_only else 3):
        sys.stderr.write(__doc__)
        return 2
    paths = argv[2:]
    try:
        gens = [Gen(parse(p)) for p in paths]
        names = [g.m.name for g in gens]
        if len(set(names)) != len(names):
            raise TableError("a machine name is used twice")
        outputs = {"sd_%s.cpp" % g.m.name: g.emit() for g in gens}
        outputs.update({"%s.test.blk" % g.m.name: g.test_blk() for g in gens})
        outputs["sdFactoryTable.cpp"] = factory_table(gens)
    except (TableError, OSError) as e:
        sys.stderr.write("stategraph: %s\n" % e)
        return 1
    if not check_only:
        os.makedirs(argv[1], exist_ok=True)
        for name, text in outputs.items():
            write_if_changed(os.path.join(argv[1], name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
