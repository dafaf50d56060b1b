#!/usr/bin/env python3
"""Fails when a function returning std::expected (or an alias of it) is declared without
[[nodiscard]]: an ignored error value is a failure nobody sees.

Both return forms are read: `std::expected<...> name(` and `auto name(...) -> std::expected<`.
Definitions whose declaration carries the attribute are skipped: out-of-line ones
(`Type Class::name(`) and those in a .cpp whose own header declares the name. Lambdas and function
types are not declarations and are not checked. Aliases are found by `using Name = std::expected<`.

Exit status 0 when every such declaration has the attribute, 1 otherwise (one line per fault).
"""
import re
import sys

from sourcetree import line_of, read_texts, report, tracked_files

ALIAS = re.compile(r"using\s+(\w+)\s*=\s*std::expected\s*<")
SPECIFIERS = r"(?:(?:static|inline|virtual|constexpr|friend|extern)\s+)*"


def after_angles(text, start):
    """The index just past the '>' closing the '<' at `start`, or -1."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "<":
            depth += 1
        elif text[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif text[i] in ";{}":
            return -1
    return -1


def after_parens(text, start):
    """The index just past the ')' closing the '(' at `start`, or -1."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i + 1
        elif text[i] in ";{}":
            return -1
    return -1


def trailing_faults(f, text, header, names):
    """Declarations `auto name(...) ... -> std::expected<` without the attribute."""
    start = re.compile(r"^[ \t]*((?:\[\[[^\]]*\]\][ \t]*)?" + SPECIFIERS +
                       r")auto\s+([A-Za-z_]\w*)\s*\(", re.M)
    result = re.compile(r"[^;{=]*?->\s*(?:[\w:]*::)?(" + names + r")\s*<")
    faults = []
    for m in start.finditer(text):
        end = after_parens(text, m.end() - 1)
        if end < 0:
            continue
        ret = result.match(text, end)
        if not ret:
            continue
        name = m.group(2)
        if re.search(r"\b" + re.escape(name) + r"\s*\(", header):
            continue
        before = text[:m.start()].rstrip()
        if "nodiscard" in m.group(1) or before.endswith("[[nodiscard]]"):
            continue
        faults.append(f"{f}:{line_of(text, m.start())}: {name} returns {ret.group(1)} "
                      "without [[nodiscard]]")
    return faults


def main():
    texts = read_texts(tracked_files("*.hpp", "*.cpp"))
    aliases = {"std::expected"}
    for text in texts.values():
        aliases.update(m.group(1) for m in ALIAS.finditer(text))
    names = "|".join(sorted(re.escape(a) for a in aliases))
    # A declaration begins a line: optional attribute and specifiers, then the return type.
    start = re.compile(r"^[ \t]*((?:\[\[[^\]]*\]\][ \t]*)?" + SPECIFIERS + r")(?:[\w:]*::)?(" +
                       names + r")\s*<", re.M)
    faults = []
    for f, text in sorted(texts.items()):
        header = texts.get(f[:-4] + ".hpp", "") if f.endswith(".cpp") else ""
        for m in start.finditer(text):
            end = after_angles(text, m.end() - 1)
            if end < 0:
                continue
            decl = re.match(r"\s*([A-Za-z_][\w:]*|operator\S+)\s*\(", text[end:])
            if not decl or "::" in decl.group(1):
                continue
            if re.search(r"\b" + re.escape(decl.group(1)) + r"\s*\(", header):
                continue
            before = text[:m.start()].rstrip()
            if "nodiscard" in m.group(1) or before.endswith("[[nodiscard]]"):
                continue
            faults.append(f"{f}:{line_of(text, m.start())}: {decl.group(1)} returns {m.group(2)} "
                          "without [[nodiscard]]")
        faults += trailing_faults(f, text, header, names)
    return report("check-nodiscard", faults, "declaration(s) without [[nodiscard]]",
                  "every function returning std::expected is [[nodiscard]]")


if __name__ == "__main__":
    sys.exit(main())
