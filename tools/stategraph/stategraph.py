#!/usr/bin/env python3
"""State-graph compiler: reads the text tables of the animation state machines, checks them and
writes straight-line C++ for each machine, the factory's graph table and a test graph per machine.

usage: stategraph.py OUT_DIR TABLE...          (writes sd_<machine>.cpp, sdFactoryTable.cpp,
                                                 <machine>.test.blk)
       stategraph.py --check TABLE...          (checks only)

Table notation (one item per line, '#' starts a comment):
  machine NAME
  graph GRAPH_NAME...             names of the graphs that run this machine
  states|classes|flags|irqs|params|nodes NAME...
  blend SECONDS                    default blend time of the states that play a node
  check NAME: ENTRY; ENTRY; ...    ENTRY is "COND -> STATE [(T)] [unless current]" or "check NAME"
  state NAME                       followed by indented lines:
    node: NODE [rewind]
    classes: CLASS...
    entry: ACTION; ...
    update: STEP; ...
    animend: STEP; ...
    exit: ACTION; ...
ACTION: "clear FLAG", "set FLAG", "fire IRQ [node NODE]",
        "at TIME ACTION", "cycle F*NODE ACTION" (once per loop of the node);
        TIME is "Ns" (seconds) or "F*NODE" (a fraction of the node's duration).
STEP: an ACTION, "check NAME" (ends the callback when it holds), or
      "[when COND] -> STATE [(T)] [unless current] [then]" (ends the callback when taken, unless "then").
COND: terms joined by "&" or by "|": "FLAG", "!FLAG", "PARAM=VALUE".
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
MAX_NODES = 16
MAX_PARAMS = 4
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class TableError(Exception):
    pass


class State:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.node, self.rewind, self.classes = None, False, []
        self.cb = {"entry": [], "update": [], "animend": [], "exit": []}


class Machine:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.graphs = []
        self.tables = {k: None for k in ("states", "classes", "flags", "irqs", "params", "nodes")}
        self.blend = 0.15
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
        text = raw.split("#", 1)[0].rstrip()
        if not text.strip():
            continue
        indented = text[0] in " \t"
        text = text.strip()
        if indented:
            if cur is None:
                fail(path, no, "indented line outside a state")
            key, sep, rest = text.partition(":")
            key = key.strip()
            if not sep or key not in ("node", "classes", "entry", "update", "animend", "exit"):
                fail(path, no, "unknown state item '%s'" % text)
            rest = rest.strip()
            if key == "node":
                words = rest.split()
                if not words or len(words) > 2 or (len(words) == 2 and words[1] != "rewind"):
                    fail(path, no, "node: NODE [rewind]")
                if cur.node is not None:
                    fail(path, no, "second node for state %s" % cur.name)
                cur.node, cur.rewind = words[0], len(words) == 2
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
            m.tables[word] = rest.split()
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
        known = {g[0]: g for g in GRAPHS}
        for g in m.graphs:
            if g not in known:
                fail(p, 1, "graph '%s' is not one the factory accepts" % g)
            _, threads, ns, nc, nf, ni, nn = known[g]
            got = (1, len(t["states"]), len(t["classes"]), len(t["flags"]), len(t["irqs"]), len(t["nodes"]))
            want = (threads, ns, nc, nf, ni, nn)
            names = ("threads", "states", "state classes", "flags", "irqs", "blend nodes")
            for a, b, n in zip(got, want, names):
                if a != b:
                    fail(p, 1, "graph %s has %d %s, the graph table says %d" % (g, a, n, b))
        if len(t["nodes"]) > MAX_NODES:
            fail(p, 1, "more than %d nodes" % MAX_NODES)
        if len(t["params"]) > MAX_PARAMS:
            fail(p, 1, "more than %d extra parameters" % MAX_PARAMS)
        if len(t["flags"]) > 32:
            fail(p, 1, "more than 32 flags")
        for s in m.states:
            if s not in t["states"]:
                fail(p, m.states[s].line, "state %s is not in the state table" % s)
        for s in t["states"]:
            if s not in m.states:
                m.states[s] = State(s, 1)
        for s in m.states.values():
            if s.node is not None and s.node not in t["nodes"]:
                fail(p, s.line, "state %s plays unknown node %s" % (s.name, s.node))
            for c in s.classes:
                if c not in t["classes"]:
                    fail(p, s.line, "state %s: unknown class %s" % (s.name, c))
        self.out = []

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
        if "&" in text and "|" in text:
            fail(self.m.path, line, "mixed & and | in '%s'" % text)
        op = " || " if "|" in text else " && "
        parts = []
        for term in re.split(r"[&|]", text):
            term = term.strip()
            mm = re.match(r"^(!?)([A-Za-z_][A-Za-z0-9_]*)$", term)
            if mm:
                b = self.idx("flags", mm.group(2), line, "flag")
                parts.append(("!" if mm.group(1) else "") + "d.flag(%d)" % b)
                continue
            mm = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(-?\d+)$", term)
            if mm:
                i = self.idx("params", mm.group(1), line, "parameter")
                parts.append("d.intParam(%d) == %s" % (i, mm.group(2)))
                continue
            fail(self.m.path, line, "bad condition term '%s'" % term)
        return op.join(parts)

    def transition(self, text, line):
        """'[COND] -> S [(T)] [unless current] [then]' -> (cond, code of the entry, then?)"""
        cond, arrow, rest = text.partition("->")
        if not arrow:
            fail(self.m.path, line, "no transition in '%s'" % text)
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
            call = "if (d.curState() != %d) %s" % (s, call)
        return self.cond(cond, line), call + ";", bool(mm.group(5))

    def timepoint(self, text, line):
        mm = re.match(r"^([0-9.]+)s$", text)
        if mm:
            return "%sf" % repr(float(mm.group(1))), None
        mm = re.match(r"^([0-9.]+)\*([A-Za-z_][A-Za-z0-9_]*)$", text)
        if mm:
            n = self.idx("nodes", mm.group(2), line, "node")
            return "%sf" % repr(float(mm.group(1))), n
        fail(self.m.path, line, "bad time point '%s'" % text)

    def fire(self, words, line):
        if not words or words[0] != "fire" or len(words) not in (2, 4) or (len(words) == 4 and words[2] != "node"):
            fail(self.m.path, line, "fire IRQ [node NODE]")
        i = self.idx("irqs", words[1], line, "irq")
        n = self.idx("nodes", words[3], line, "node") if len(words) == 4 else -1
        return "d.fire(%d, %d);" % (i, n)

    def action(self, text, line):
        """code of an action, or None when the text is no action"""
        words = text.split()
        if not words:
            return None
        if words[0] in ("clear", "set") and len(words) == 2:
            b = self.idx("flags", words[1], line, "flag")
            return "d.%sFlagBit(%d);" % ("clr" if words[0] == "clear" else "set", b)
        if words[0] == "fire":
            return self.fire(words, line)
        if words[0] == "at" and len(words) >= 3:
            t, n = self.timepoint(words[1], line)
            pt = t if n is None else "%s * d.nodeDuration(%d)" % (t, n)
            return "if (d.crosses(%s)) %s" % (pt, self.timed(words[2:], line))
        if words[0] == "cycle" and len(words) >= 3:
            t, n = self.timepoint(words[1], line)
            if n is None:
                fail(self.m.path, line, "a per-cycle point is a fraction of a node")
            return "if (d.crossesPerCycle(%s, %d)) %s" % (t, n, self.timed(words[2:], line))
        return None

    def timed(self, words, line):
        if words and words[0] in ("at", "cycle"):
            fail(self.m.path, line, "a time point takes a flag change or an irq")
        a = self.action(" ".join(words), line)
        if a is None:
            fail(self.m.path, line, "a time point takes a flag change or an irq")
        return a

    def steps(self, steps, in_check=False):
        code = []
        window = None  # node of the per-cycle window opened by the step before
        for text, line in steps:
            words = text.split()
            if words and words[0] == "cycle" and len(words) >= 3:
                t, n = self.timepoint(words[1], line)
                if n is None:
                    fail(self.m.path, line, "a per-cycle point is a fraction of a node")
                if window != n:
                    # consecutive points of one node share the time and duration reads
                    code.append("sd::CycleWindow w%d = d.cycleWindow(%d);" % (len(code), n))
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
        return code

    def emit(self):
        m, t, o = self.m, self.m.tables, []
        N = m.name
        o.append("// Generated by tools/stategraph from %s; do not edit." % os.path.basename(m.path))
        o.append('#include "sdGenerated.h"\n')
        o.append("namespace\n{\nusing sd::GenStateDirector;")
        for kind in ("states", "classes", "flags", "irqs", "nodes", "params"):
            names = t[kind]
            o.append("const char *const %s_%s[] = {%s};" % (N, kind, ", ".join('"%s"' % x for x in names) or "nullptr"))
        o.append("}\n")
        for i in range(len(t["states"])):
            o.append("static void sd_%s_enter%d(GenStateDirector &d, bool use_blend, float blend);" % (N, i))
        for c in m.check_order:
            o.append("static bool sd_%s_check_%s(GenStateDirector &d);" % (N, c))
        for c in m.check_order:
            entries, line = m.checks[c]
            o.append("static bool sd_%s_check_%s(GenStateDirector &d)\n{" % (N, c))
            o += ["  " + x for x in self.steps([(e, line) for e in entries], in_check=True)]
            o.append("  return false;\n}")
        table = []
        for i, sname in enumerate(t["states"]):
            s = m.states[sname]
            fn = {}
            for key in ("update", "animend", "exit"):
                if s.cb[key]:
                    name = "sd_%s_%s%d" % (N, key, i)
                    fn[key] = name
                    o.append("static void %s(GenStateDirector &d)\n{" % name)
                    o += ["  " + x for x in self.steps(s.cb[key])]
                    o.append("}")
                else:
                    fn[key] = "nullptr"
            o.append("static void sd_%s_enter%d(GenStateDirector &d, bool use_blend, float blend)\n{" % (N, i))
            o.append("  d.enterCommon(%d, use_blend, blend);" % i)
            for text, line in s.cb["entry"]:
                a = self.action(text, line)
                if a is None:
                    fail(m.path, line, "entry actions are flag changes and irqs: '%s'" % text)
                o.append("  " + a)
            o.append("}")
            mask = 0
            for c in s.classes:
                mask |= 1 << t["classes"].index(c)
            node = t["nodes"].index(s.node) if s.node else -1
            table.append("  {sd_%s_enter%d, %s, %s, %s, 0x%Xu, %d, %s, %sf}," % (
                N, i, fn["update"], fn["animend"], fn["exit"], mask, node, "true" if s.rewind else "false",
                repr(m.blend)))
        o.append("static const sd::StateDesc %s_stateTable[] = {" % N)
        o += table
        o.append("};")
        o.append("extern const sd::MachineDesc sd_machine_%s;" % N)
        o.append("constinit const sd::MachineDesc sd_machine_%s(%s_states, %d, %s_classes, %d, %s_flags, %d, %s_irqs, %d, %s_nodes, %d,"
                 % (N, N, len(t["states"]), N, len(t["classes"]), N, len(t["flags"]), N, len(t["irqs"]), N,
                    len(t["nodes"])))
        o.append("  %s_params, %d, %s_stateTable);" % (N, len(t["params"]), N))
        return "\n".join(o) + "\n"

    def test_blk(self):
        leaves = "\n".join('    continuous{ name:t="%s"; start:i=0; end:i=29; time:r=1; }' % n for n in self.m.tables["nodes"])
        return ('// Test graph of machine %s: the fifo3 controller and a 1-second leaf per bound node.\n'
                'animGraph{\n  root:t="fifo3"\n  AnimBlendNodeLeaf{\n    a2d_id:i=0\n%s\n  }\n'
                '  AnimBlendCtrl{\n    fifo3{ name:t="fifo3"; varname:t="fifo3_state"; }\n  }\n}\n') % (self.m.name, leaves)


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
