#!/usr/bin/env python3
"""check_includes.py [TOP]: checks every #include "..." in the source tree at TOP (default:
this script's tree) against scripts/include_rule.txt. Prints FILE:LINE: X may not include Y
for each include that breaks the rule, and exits 1 if any does."""
import os
import re
import sys

SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Files the build writes: the meta-object code of Qt's moc.
GENERATED = re.compile(r'(^|/)(moc_[^/]*|[^/]*\.moc)$')


def read_rule(path):
    deps = {}
    with open(path, encoding="utf-8") as rule:
        for number, line in enumerate(rule, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] in deps:
                sys.exit(f"{path}:{number}: {words[0]} is named twice")
            deps[words[0]] = words[1:]
    for folder, below in deps.items():
        for name in below:
            if name not in deps:
                sys.exit(f"{path}: {folder} uses {name}, which has no line of its own")
    return deps


def closure(deps):
    seen = {}

    def visit(folder, path):
        if folder in path:
            sys.exit("include rule: a cycle through " + " -> ".join(path + [folder]))
        if folder not in seen:
            below = set()
            for name in deps[folder]:
                below |= {name} | visit(name, path + [folder])
            seen[folder] = below
        return seen[folder]

    for folder in deps:
        visit(folder, [])
    return seen


def source_files(top):
    for here, dirs, files in os.walk(top):
        # Build trees (cmake -B anywhere) and hidden folders hold no sources of ours.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(here, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(here, name), top).replace(os.sep, "/")


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    rule_path = os.path.join(top, "scripts", "include_rule.txt")
    deps = read_rule(rule_path)
    below = closure(deps)
    files = list(source_files(top))
    known = set(files)

    def folder_of(path):
        matches = [f for f in deps if path.startswith(f)]
        return max(matches, key=len) if matches else None

    def resolve(including, name):
        # As the compiler does: the including file's folder first, then the include paths.
        near = os.path.normpath(os.path.join(os.path.dirname(including), name)).replace(os.sep, "/")
        if near in known:
            return [near]
        return [f for f in files if f == name or f.endswith("/" + name)]

    problems = []
    for path in files:
        folder = folder_of(path)
        if folder is None:
            problems.append(f"{path}: in no folder of {os.path.relpath(rule_path, top)}")
            continue
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                found = resolve(path, name)
                if not found:
                    if not GENERATED.search(name):
                        problems.append(f'{path}:{number}: "{name}" is no file of the tree')
                    continue
                if len(found) > 1:
                    problems.append(f'{path}:{number}: "{name}" names more than one file: {", ".join(found)}')
                    continue
                target = folder_of(found[0])
                if target is not None and target != folder and target not in below[folder]:
                    problems.append(f'{path}:{number}: {folder} may not include {target} ("{name}")')
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break {os.path.relpath(rule_path, top)}", file=sys.stderr)
        return 1
    print(f"include rule: {len(files)} files, every #include \"...\" as the rule allows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
