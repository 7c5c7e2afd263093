#!/usr/bin/python3
"""Every include of the program's sources names its folder from the source root,
and reaches only its own folder or a floor below it.

Usage: check_floors.py <source root>
"""
import re
import sys
from pathlib import Path

# The floors, bottom up. A folder includes its own headers and those of lower floors.
FLOORS = {
    "shell/base": 0,
    "cloud/http": 0,
    "config": 1,
    "idcard": 2,
    "cloud": 2,
    "bridge": 3,
    "idcard/page": 3,
    "face": 3,
    "shell": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The floor folder a path lies in: the longest one it starts with."""
    for name in sorted(FLOORS, key=len, reverse=True):
        if path == name or path.startswith(name + "/"):
            return name
    return None


def main():
    root = Path(sys.argv[1])
    problems = []
    checked = 0
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".cpp", ".h"):
            continue
        relative = source.relative_to(root).as_posix()
        here = folder_of(relative)
        if here is None:
            continue
        checked += 1
        for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
            if included.startswith("ui_"):
                continue  # made by uic beside the sources of its library
            if "/" not in included:
                problems.append(f"{relative}: \"{included}\" does not name its folder")
                continue
            there = folder_of(included)
            if there is None:
                problems.append(f"{relative}: \"{included}\" lies outside the program's floors")
            elif there != here and FLOORS[there] >= FLOORS[here]:
                problems.append(f"{relative} (floor {FLOORS[here]}) includes \"{included}\" "
                                f"(floor {FLOORS[there]})")
    if checked == 0:
        problems.append(f"no sources found below {root}")
    for problem in problems:
        print(problem)
    print(f"{checked} sources checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
