#!/usr/bin/env python3
"""Checks that the state-graph compiler refuses broken tables with a report naming the fault,
and accepts the game's own tables."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv[1] if len(sys.argv) > 1 else None
GRAPHS = sys.argv[2] if len(sys.argv) > 2 else None

GOOD = """machine gun_blade
graph gun_blade_animgraph
states Root sword gun
flags gun
nodes sword gun
blend 0.02
state Root
  update: when gun -> gun; -> sword
state sword
  node: sword
state gun
  node: gun
"""


def run(text, check_only=True):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "t.sg")
        with open(p, "w") as f:
            f.write(text)
        args = [sys.executable, TOOL, "--check", p] if check_only else [sys.executable, TOOL, os.path.join(d, "out"), p]
        r = subprocess.run(args, capture_output=True, text=True)
        out = None
        if not check_only and r.returncode == 0:
            with open(os.path.join(d, "out", "sd_gun_blade.cpp")) as f:
                out = f.read()
        return r.returncode, r.stderr, out


class BrokenTables(unittest.TestCase):
    def test_good_table_compiles(self):
        code, err, out = run(GOOD, check_only=False)
        self.assertEqual(code, 0, err)
        self.assertIn("d.enterCommon(1, use_blend, blend);", out)
        self.assertIn("0.02f", out)

    def test_conditions_group_and_compare(self):
        text = GOOD.replace("nodes sword gun", "nodes sword gun\nparams k dir:real").replace(
            "when gun -> gun", "when (gun | k>=2) & dir<-1.5 -> gun")
        code, err, out = run(text, check_only=False)
        self.assertEqual(code, 0, err)
        self.assertIn("if ((d.flag(0) || d.intParam(0) >= 2) && d.realParam(1) < -1.5f)", out)

    def test_quoted_node_names_and_comments(self):
        text = GOOD.replace("nodes sword gun", 'nodes sword "#gun:arms"  # a comment').replace(
            "  node: gun\n", '  node: "#gun:arms" rewind  # another\n')
        code, err, out = run(text, check_only=False)
        self.assertEqual(code, 0, err)
        self.assertIn('"#gun:arms"', out)

    def test_the_game_tables_pass(self):
        tables = sorted(os.path.join(GRAPHS, n) for n in os.listdir(GRAPHS) if n.endswith(".sg"))
        r = subprocess.run([sys.executable, TOOL, "--check"] + tables, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_broken_tables(self):
        cases = [
            (GOOD.replace("states Root sword gun", "states Root sword"), "has 2 states, the graph table says 3"),
            (GOOD.replace("flags gun", "flags gun sword"), "has 2 flags, the graph table says 1"),
            (GOOD.replace("graph gun_blade_animgraph", "graph gun_sword_animgraph"), "is not one the factory accepts"),
            (GOOD.replace("states Root sword gun", "states Main sword gun"), "the first state must be Root"),
            (GOOD.replace("when gun -> gun", "when gunx -> gun"), "unknown flag 'gunx'"),
            (GOOD.replace("-> sword\n", "-> sabre\n"), "unknown state 'sabre'"),
            (GOOD.replace("  node: gun\n", "  node: rifle\n"), "plays unknown node rifle"),
            (GOOD.replace("-> sword\n", "check nothing\n"), "unknown check 'nothing'"),
            (GOOD.replace("-> sword\n", "fire boom\n"), "unknown irq 'boom'"),
            (GOOD + "state knife\n", "state knife is not in the state table"),
            (GOOD + "state gun\n", "state gun described twice"),
            (GOOD + "  classes: heavy\n", "unknown class heavy"),
            (GOOD + "  entry: -> Root\n", "entry actions are flag, parameter and position changes and irqs"),
            (GOOD + "  entry: at 0.5*gun set gun\n", "entry actions are flag, parameter and position changes and irqs"),
            (GOOD + "  update: at 0.5*gun -> Root\n", "a time point takes a flag change or an irq"),
            (GOOD + "  update: cycle 0.5s fire x\n", "a per-cycle point is a fraction of a node"),
            (GOOD + "  update: when gun & k=1 -> Root\n", "unknown parameter 'k'"),
            (GOOD + "  update: when (gun & !gun -> Root\n", "unbalanced parentheses"),
            (GOOD + "  update: when gun & -> Root\n", "bad condition"),
            (GOOD.replace("nodes sword gun", "nodes sword gun\nparams k") + "  update: when k>1.5 -> Root\n",
             "int parameter k compared with '1.5'"),
            (GOOD.replace("nodes sword gun", "nodes sword gun\nparams k:real") + "  update: setparam k 1\n",
             "setparam takes an int parameter"),
            (GOOD.replace("nodes sword gun", "nodes sword gun\nparams k:int"), "a parameter is int or NAME:real"),
            (GOOD + "  update: pos p 0.5*gun fire x\n", "unknown position 'p'"),
            (GOOD.replace("nodes sword gun", "nodes sword gun\npositions p") + "  update: pos p 0.5s set gun\n",
             "a position point is a fraction of a node"),
            (GOOD + "  thread: arms\n", "unknown thread arms"),
            (GOOD.replace("blend 0.02", "blend 0.02\nthreads main:fifo3:Root arms:fifo3_arms:gun"),
             "has 2 threads, the graph table says 1"),
            (GOOD.replace("blend 0.02", "blend 0.02\nthreads main:fifo3:Nowhere"), "unknown root state Nowhere"),
            (GOOD.replace("  node: gun\n", "  node: \"g#un\n"), "bad node name"),
            (GOOD + "  update: -> Root (fast)\n", "bad transition"),
            (GOOD + "  wobble: yes\n", "unknown state item"),
            ("  update: -> Root\n" + GOOD, "indented line outside a state"),
            (GOOD.replace("machine gun_blade\n", ""), "no machine name"),
            (GOOD + "check c: gun -> gun then\n", "'then' inside a check"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                code, err, _ = run(text)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertTrue(err.startswith("stategraph: "), err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
