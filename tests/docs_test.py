#!/usr/bin/env python3
"""Checks that the manual pages and the README say the same thing.

    tests/docs_test.py messages|usage|lint SOURCE_DIR

messages  every message in the README's exit-status table appears in man/ancestry.1 and,
          under the name ancestry-dump, in man/ancestry-dump.1 (and not under the name
          ancestry there); removing the page line that holds a message makes the check
          report it, so the check can fail
usage     the usage line that `ancestry-dump --help` prints (tools/dump.cpp) is in the README
          as it stands, and the manual page's synopsis has the same arguments
lint      `groff -man -ww -z` prints nothing for either page (status 77, a skip, when
          groff is not installed)
"""

import os
import re
import shutil
import subprocess
import sys

PAGES = {"ancestry": "man/ancestry.1", "ancestry-dump": "man/ancestry-dump.1"}
SKIPPED = 77

# roff escapes and what they stand for in the rendered text.
ESCAPES = [
    (re.compile(r"\\f(\(..|\[[^]]*\]|.)"), ""),  # font changes
    (re.compile(r"\\\((aq)"), "'"),
    (re.compile(r"\\\((ha)"), "^"),
    (re.compile(r"\\\((lq|rq)"), '"'),
    (re.compile(r"\\\((bu)"), ""),
    (re.compile(r"\\[-]"), "-"),
    (re.compile(r"\\[~ ]"), " "),
    (re.compile(r"\\[&%|^]"), ""),
    (re.compile(r"\\e"), "\\\\"),
]
FONT_MACROS = {"B", "I", "SM", "SB", "SH", "SS"}  # arguments joined by spaces
ALTERNATING_MACROS = {"BI", "IB", "BR", "RB", "IR", "RI"}  # arguments joined as one word


def macro_arguments(text):
    """Returns the arguments of a roff request line, honouring double quotes."""
    return [m[1].replace('""', '"') if m[1] is not None else m[2]
            for m in re.finditer(r'"((?:[^"]|"")*)"?|(\S+)', text)]


def line_text(line):
    """Returns the text that one line of a man(7) page contributes, escapes resolved."""
    if line.startswith(('.\\"', "'\\\"")):
        return ""
    if line.startswith((".", "'")):
        name, _, rest = line[1:].strip().partition(" ")
        if name in FONT_MACROS:
            line = " ".join(macro_arguments(rest))
        elif name in ALTERNATING_MACROS:
            line = "".join(macro_arguments(rest))
        else:
            return ""
    for pattern, replacement in ESCAPES:
        line = pattern.sub(replacement, line)
    return line


def page_text(lines):
    """Returns the running text of a page, white space collapsed to single spaces."""
    return " ".join(" ".join(line_text(line) for line in lines).split())


def readme_messages(readme):
    """Returns the messages of the README's exit-status table, placeholders as words."""
    section = re.search(r"^## Exit status.*?$(.*?)(?=^## )", readme, re.M | re.S)
    assert section, "README.md: no '## Exit status' section"
    messages = []
    for row in section.group(1).splitlines():
        cells = [c.strip() for c in row.strip().strip("|").split("|")]
        if len(cells) >= 3 and cells[-1].startswith("`"):
            messages.append(re.sub(r"<(\w+)>", r"\1", cells[-1].strip("`")))
    assert messages and all(m.startswith("ancestry: ") for m in messages), \
        f"README.md: the exit-status table holds no messages, or one without 'ancestry: ': " \
        f"{messages}"
    return messages


def missing(messages, lines):
    """Returns the messages that the page of those lines does not hold."""
    text = page_text(lines)
    return [m for m in messages if m not in text]


def check_messages(root):
    """Checks the README's messages against both pages; returns the problems found."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        messages = readme_messages(f.read())
    problems = []
    for program, page in PAGES.items():
        with open(os.path.join(root, page), encoding="utf-8") as f:
            lines = f.read().splitlines()
        own = [program + m[len("ancestry"):] for m in messages]
        problems += [f"{page}: missing: {m}" for m in missing(own, lines)]
        if program != "ancestry":
            wrong = [m for m in messages if m not in missing(messages, lines)]
            problems += [f"{page}: under the name ancestry: {m}" for m in wrong]
        # The check must see each message go when its line goes.
        for m in own:
            holding = [i for i, line in enumerate(lines) if m in page_text([line])]
            if not holding:
                if m not in missing([m], lines):
                    problems.append(f"{page}: keep this message on one line: {m}")
                continue
            cut = [line for i, line in enumerate(lines) if i not in holding]
            if not missing([m], cut):
                problems.append(f"{page}: still found after its line was removed: {m}")
    return problems


def help_usage(source):
    """Returns the usage line of ancestry-dump's help: the first line of its help text."""
    match = re.search(r'constexpr std::string_view help =\s*"(usage: [^"\\]*)\\n"', source)
    assert match, "tools/dump.cpp: no help text that begins with 'usage: '"
    return match.group(1)


def check_usage(root):
    """Checks the help's usage line against the README and the manual page's synopsis;
    returns the problems found."""
    with open(os.path.join(root, "tools/dump.cpp"), encoding="utf-8") as f:
        usage = help_usage(f.read())
    problems = []
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        if usage not in f.read().splitlines():
            problems.append(f"README.md: no line that is the help's usage: {usage}")
    with open(os.path.join(root, PAGES["ancestry-dump"]), encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index(".SH SYNOPSIS") + 1
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(".SH "))
    synopsis = page_text(lines[start:end])
    # The help's forms, one after the other: --help, --version, then the selection.
    for word in re.findall(r"--\w+(?:=\w+\.\.\w+)?|\[?\w+\.\.\.\]|< file", usage):
        if word.lower() not in synopsis.lower():
            problems.append(f"{PAGES['ancestry-dump']}: the synopsis lacks {word}: {synopsis}")
    return problems


def check_lint(root):
    """Runs groff's warnings over both pages; returns the problems found, or None."""
    groff = shutil.which("groff")
    if groff is None:
        return None
    problems = []
    for page in PAGES.values():
        result = subprocess.run([groff, "-man", "-ww", "-z", os.path.join(root, page)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0 or result.stdout:
            problems.append(f"{page}: groff -man -ww -z (status {result.returncode}):\n"
                            f"{result.stdout}")
    return problems


def main(argv):
    if len(argv) != 2 or argv[0] not in ("messages", "usage", "lint"):
        sys.exit(__doc__)
    check = {"messages": check_messages, "usage": check_usage, "lint": check_lint}[argv[0]]
    problems = check(argv[1])
    if problems is None:
        print("groff is not installed: lint skipped")
        return SKIPPED
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
