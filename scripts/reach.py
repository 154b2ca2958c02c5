#!/usr/bin/env python3
"""Lists the functions defined under prog/ that no shipped program links, against scripts/unreached.txt.

The shipped programs are varnok, launcher, sq and the tools the build runs to make the game folder and
the launcher's pack (ostrel_reach in the top CMakeLists.txt names them). They are built in their own
folder (build/reach) at -O0 with each function in its own section and linked with --gc-sections, so a
program keeps exactly the functions it can call. A function defined under prog/ (in a source file or a
header there) that no program kept is unreached. A function is known by its file (from the line tables)
and its demangled name: file-local functions of the same name in two files stay two, and the copies of
an inline function or template instance, or of a function built for both the game and the launcher,
are one. Inline functions and templates count where some compiled unit uses them.

Every unreached function must be listed in scripts/unreached.txt under a "## " heading that gives its
reason. The check fails on an unreached function that is not listed, on a listed function that a
program now links or that is no longer defined, and on an entry under the placeholder heading.

    scripts/reach.py            builds build/reach (OSTREL_JOBS jobs) and checks
    scripts/reach.py --update   rewrites the list: keeps the reasons, drops what is reached or gone,
                                adds new entries under the placeholder heading (fill their reasons)
"""
import argparse
import concurrent.futures
import functools
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLACEHOLDER = "## (reason to write)"
FUNCTION_TYPES = set("TtWi")
# Compiler-made functions: static initialisers and adjustor thunks (the function they lead to is
# checked itself).
GENERATED = re.compile(r"^(_GLOBAL__|__static_initialization_and_destruction|__cxx_global_var_init"
                       r"|non-virtual thunk to |virtual thunk to |covariant return thunk to )")
NM_LINE = re.compile(r"^([0-9a-f]+) (\S) ([^\t]*)(?:\t(.*):(\d+))?$")


def configure_and_build(build, jobs):
    # -O0: every function the source calls is called in the program, none inlined away. Line tables
    # (-g1) name each function's file; DWARF 4, as nm and addr2line of binutils 2.40 give some
    # functions of a unity batch the batch's file when they read GCC 12's DWARF 5 tables.
    flags = "-O0 -g1 -gdwarf-4"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                    f"-DCMAKE_CXX_FLAGS_DEBUG={flags}", f"-DCMAKE_C_FLAGS_DEBUG={flags}", "-DOSTREL_REACH=ON",
                    "-DOSTREL_TESTS=OFF", "-DOSTREL_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(jobs), "--target", "reach_build"], check=True)


@functools.lru_cache(maxsize=None)
def source_path(path, build):
    """The file a function is defined in, relative to the checkout. The debug information names
    files relative to the checkout, joined to the compile's folder (the prefix maps make it
    relative too); a cached object may come from another build folder, so the part from "prog/" on
    is taken when the checkout has it. Files the build generates are given as "(build)/prog/..."."""
    path = os.path.normpath(path)
    if os.path.isabs(path):
        return path
    parts = path.split("/")
    starts = [i for i, part in enumerate(parts) if part == "prog"]
    for base, mark in ((ROOT, ""), (build, "(build)/")):
        for i in starts:
            rest = "/".join(parts[i:])
            if os.path.exists(os.path.join(base, rest)):
                return mark + rest
    return path


def parse_nm(out):
    """[(address, type, name, file or None)] of the function symbols in nm's output."""
    found = []
    for line in out.splitlines():
        m = NM_LINE.match(line)
        if m and m.group(2) in FUNCTION_TYPES and not GENERATED.match(m.group(3)):
            found.append((m.group(1), m.group(2), m.group(3), m.group(4)))
    return found


def under_prog(path):
    return path.startswith("prog/") or path.startswith("(build)/prog/")


def object_functions(obj, build):
    """{(file, name): global} of the functions an object file defines under prog/."""
    out = subprocess.run(["nm", "-l", "-C", "--defined-only", obj], check=True, capture_output=True,
                         text=True).stdout
    found = {}
    for _, kind, name, path in parse_nm(out):
        if not path:
            continue
        path = source_path(path, build)
        if "/CMakeFiles/" in path:
            # A unity batch is no place of definition: the line tables are not the ones expected.
            raise SystemExit(f"reach: {obj}: {name} is placed in the generated {path}")
        if under_prog(path):
            found[(path, name)] = kind.isupper()
    return found


def program_functions(program, build):
    """({(file, name)}, {name of a global}) of the functions a linked program keeps; the files
    come from the line tables at the functions' addresses."""
    out = subprocess.run(["nm", "-C", "--defined-only", program], check=True, capture_output=True,
                         text=True).stdout
    symbols = parse_nm(out)
    addresses = sorted({a for a, _, _, _ in symbols})
    lines = subprocess.run(["addr2line", "-e", program], input="\n".join(addresses) + "\n", check=True,
                           capture_output=True, text=True).stdout.splitlines()
    files = {a: line.rpartition(":")[0] for a, line in zip(addresses, lines)}
    pairs, names = set(), set()
    for address, kind, name, _ in symbols:
        pairs.add((source_path(files.get(address, "??"), build), name))
        if kind.isupper():
            names.add(name)
    return pairs, names


def read_list(path):
    """[(heading, [(file, name)])] in the file's order; errors for entries outside a heading and
    entries listed twice."""
    sections, errors, seen = [], [], set()
    if not os.path.exists(path):
        return sections, errors
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or (line.startswith("#") and not line.startswith("## ")):
                continue
            if line.startswith("## "):
                sections.append((line, []))
                continue
            file, sep, name = line.partition(": ")
            if not sep or not sections:
                errors.append(f"{path}:{n}: not an entry under a reason heading: {line}")
                continue
            key = (file.strip(), name.strip())
            if key in seen:
                errors.append(f"{path}:{n}: listed twice: {line}")
            seen.add(key)
            sections[-1][1].append(key)
    return sections, errors


HEADER = """\
# Functions defined under prog/ that no shipped program links (varnok, launcher, sq and the tools the
# build runs), each under a "## " heading giving its reason. scripts/reach.py checks this list:
# a new unreached function fails it until listed with a reason, and so does a listed one that a
# program now links. "scripts/reach.py --update" rewrites it, keeping the reasons; new entries
# go under the placeholder heading "(reason to write)", which the check refuses.
# Entries: "file: function", the file the function is defined in.
"""


def write_list(path, sections):
    with open(path, "w") as f:
        f.write(HEADER)
        for heading, entries in sections:
            if not entries:
                continue
            f.write("\n" + heading + "\n")
            for file, name in sorted(entries):
                f.write(f"{file}: {name}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--update", action="store_true", help="rewrite the list from what the build links")
    ap.add_argument("--build-dir", default=os.environ.get("OSTREL_REACH_DIR", os.path.join(ROOT, "build/reach")))
    ap.add_argument("--list", default=os.path.join(ROOT, "scripts/unreached.txt"))
    ap.add_argument("--no-build", action="store_true", help="check the build folder as it is")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    jobs = int(os.environ.get("OSTREL_JOBS", os.cpu_count() or 2))
    if not args.no_build:
        configure_and_build(build, jobs)

    objects, programs = [], []
    with open(os.path.join(build, "reach.txt")) as f:
        for line in f:
            kind, _, path = line.strip().partition(" ")
            (objects if kind == "objects" else programs).append(path)
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        defined_sets = list(pool.map(lambda o: object_functions(o, build), objects))
        kept_sets = list(pool.map(lambda p: program_functions(p, build), programs))
    defined = {}
    for found in defined_sets:
        for key, is_global in found.items():
            defined[key] = defined.get(key, False) or is_global

    def links(kept, key):
        # A global function is one function whatever file the program's line tables name.
        return key in kept[0] or (defined[key] and key[1] in kept[1])

    unreached = {key for key in defined if not any(links(k, key) for k in kept_sets)}

    sections, errors = read_list(args.list)
    listed = {key: heading for heading, entries in sections for key in entries}
    if args.update:
        for _, entries in sections:
            entries[:] = [key for key in entries if key in unreached]
        new = sorted(unreached - listed.keys())
        if new:
            for heading, entries in sections:
                if heading == PLACEHOLDER:
                    entries.extend(new)
                    break
            else:
                sections.append((PLACEHOLDER, new))
        write_list(args.list, sections)
        gone = len(listed.keys() - unreached)
        print(f"reach: {os.path.relpath(args.list, ROOT)}: {len(unreached)} unreached, {len(new)} new "
              f"(under \"{PLACEHOLDER}\"), {gone} dropped (reached or no longer defined)")
        return 0 if not errors else 1

    print(f"reach: {len(unreached)} of {len(defined)} functions defined under prog/ reach none of the "
          f"{len(programs)} shipped programs")
    failed = bool(errors)
    for e in errors:
        print("reach: " + e)
    unlisted = sorted(unreached - listed.keys())
    if unlisted:
        failed = True
        print("reach: unreached and not listed (no shipped program links them; call them, remove them, or"
              " list them with their reason in scripts/unreached.txt):")
        for file, name in unlisted:
            print(f"  {file}: {name}")
    now_reached = sorted(k for k in listed.keys() & defined.keys() if k not in unreached)
    if now_reached:
        failed = True
        print("reach: listed as unreached, but a shipped program links them now (remove them from the list):")
        for key in now_reached:
            users = [os.path.basename(p) for p, k in zip(programs, kept_sets) if links(k, key)]
            heading = listed[key] if len(listed[key]) <= 80 else listed[key][:77] + "..."
            print(f"  {key[0]}: {key[1]}   [{', '.join(users)}; listed under {heading}]")
    gone = sorted(listed.keys() - defined)
    if gone:
        failed = True
        print("reach: listed, but no longer defined under prog/ (remove them from the list):")
        for file, name in gone:
            print(f"  {file}: {name}")
    unreasoned = sorted(k for k, h in listed.items() if h == PLACEHOLDER and k in unreached)
    if unreasoned:
        failed = True
        print(f"reach: listed without a reason (under \"{PLACEHOLDER}\": move each under a heading giving why):")
        for file, name in unreasoned:
            print(f"  {file}: {name}")
    if failed:
        print("reach: FAILED")
        return 1
    print("reach: every unreached function is listed with its reason")
    return 0


if __name__ == "__main__":
    sys.exit(main())
