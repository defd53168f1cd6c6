#!/usr/bin/env python3
"""Generates the grammar's C++ recognizers and fixes what the C++ target gets wrong.

Runs the antlr4 tool on the grammar in a scratch folder, fails when the tool
prints anything (a warning is a grammar fault), then rewrites the output:

* the rule written `template_` (a C++ keyword otherwise) gets its name
  "template" back in the rule-name table;
* the token constant NULL (a macro in C++) becomes NULL_ outside string
  literals, so the name tables still say "NULL";
* the shared tables (name tables, ATN, DFA caches) move from static
  initialisers into a structure built on first construction, so a program
  that links the grammar pays nothing for it until it makes a recognizer;
* a predicate query for a rule or predicate the grammar does not have
  throws instead of holding, so a caller's wrong index is not taken as a
  predicate that passed.

Files are written only when their content changed, so an unchanged grammar
does not trigger a rebuild of the 37k-line parser.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

GRAMMAR = "RivuDariv"
OUTPUTS = [
    GRAMMAR + suffix + ext
    for suffix in ("Lexer", "Parser", "Listener", "BaseListener", "Visitor", "BaseVisitor")
    for ext in (".h", ".cpp")
]

SHARED_NAMES = [
    "_decisionToDFA",
    "_sharedContextCache",
    "_ruleNames",
    "_tokenNames",
    "_channelNames",
    "_modeNames",
    "_literalNames",
    "_symbolicNames",
    "_vocabulary",
    "_atn",
    "_serializedATN",
]

INLINE_ACCESSORS = [
    ("virtual const antlr4::atn::ATN& getATN() const override { return _atn; };",
     "virtual const antlr4::atn::ATN& getATN() const override;"),
    ("virtual const std::vector<std::string>& getTokenNames() const override { return _tokenNames; }; // deprecated: use vocabulary instead.",
     "virtual const std::vector<std::string>& getTokenNames() const override;"),
]

STRING_OR_CHAR = re.compile(r'(u8)?"(?:\\.|[^"\\])*"' + r"|'(?:\\.|[^'\\])*'")


def fail(message):
    sys.stderr.write("generate.py: " + message + "\n")
    sys.exit(1)


def outside_literals(text, fn):
    """Applies fn to every stretch of text that is not a string or char literal."""
    out = []
    pos = 0
    for m in STRING_OR_CHAR.finditer(text):
        out.append(fn(text[pos:m.start()]))
        out.append(m.group(0))
        pos = m.end()
    out.append(fn(text[pos:]))
    return "".join(out)


def rename_null(text):
    return outside_literals(text, lambda s: re.sub(r"\bNULL\b", "NULL_", s))


def fix_header(text, cls):
    start = text.find("  static std::vector<antlr4::dfa::DFA> _decisionToDFA;")
    end_marker = "  static Initializer _init;\n"
    end = text.find(end_marker)
    if start < 0 or end < 0:
        fail(cls + ".h: static table block not found")
    replacement = (
        "  // Tables shared by every instance, built by the first constructor.\n"
        "  struct SharedData;\n"
        "  static SharedData& shared();\n"
    )
    text = text[:start] + replacement + text[end + len(end_marker):]
    ctor = "  " + cls + "(antlr4::" + ("CharStream" if cls.endswith("Lexer") else "TokenStream") + " *input);\n"
    if ctor not in text:
        fail(cls + ".h: constructor not found")
    text = text.replace(ctor, ctor + (
        "  // Whether a first instance has built the shared tables.\n"
        "  static bool sharedTablesBuilt();\n"), 1)
    # Inline accessors of the tables move out of line, next to the structure.
    for inline, decl in INLINE_ACCESSORS:
        text = text.replace(inline, decl)
    return text


def fix_source(text, cls, package):
    marker = "// Static vars and initialization.\n"
    split = text.find(marker)
    if split < 0:
        fail(cls + ".cpp: static initialisation section not found")
    methods, statics = text[:split], text[split + len(marker):]

    names = "|".join(SHARED_NAMES)
    methods = outside_literals(
        methods, lambda s: re.sub(r"(?<![\w.])(" + names + r")\b", r"shared().\1", s))

    statics = statics.replace(cls + "::Initializer " + cls + "::_init;\n", "")
    ctor = cls + "::Initializer::Initializer() {"
    pos = statics.find(ctor)
    if pos < 0:
        fail(cls + ".cpp: initializer not found")
    members, body = statics[:pos], statics[pos + len(ctor):]
    members = members.replace(cls + "::", "")
    members = re.sub(r"dfa::Vocabulary _vocabulary\((.*)\);", r"dfa::Vocabulary _vocabulary{\1};", members)
    members = "\n".join("  " + line if line.strip() else line for line in members.splitlines())
    body = body.replace(
        "  // This code could be in a static initializer lambda, but VS doesn't allow access to private class members from there.\n",
        "")
    shared = (
        "namespace {\n"
        + "// Constant-initialised, so it costs nothing at start.\n"
        + "std::atomic<bool> g_tablesBuilt{false};\n"
        + "}  // namespace\n\n"
        + "struct " + cls + "::SharedData {\n"
        + "  SharedData();\n"
        + members + "\n"
        + "};\n\n"
        + cls + "::SharedData::SharedData() {" + body
        + "\n" + cls + "::SharedData& " + cls + "::shared() {\n"
        + "  // Function-local static: built once, on first use, safe against\n"
        + "  // concurrent first constructions.\n"
        + "  static SharedData data;\n"
        + "  g_tablesBuilt.store(true, std::memory_order_release);\n"
        + "  return data;\n"
        + "}\n\n"
        + "bool " + cls + "::sharedTablesBuilt() {\n"
        + "  return g_tablesBuilt.load(std::memory_order_acquire);\n"
        + "}\n\n"
    )
    # The methods use the structure, so it goes before them.
    anchor = "using namespace " + package + ";\n"
    pos = methods.find(anchor)
    if pos < 0:
        fail(cls + ".cpp: namespace directive not found")
    pos += len(anchor)
    accessors = ""
    if cls.endswith("Parser"):
        accessors = (
            "const atn::ATN& " + cls + "::getATN() const {\n  return shared()._atn;\n}\n\n"
            + "const std::vector<std::string>& " + cls + "::getTokenNames() const {\n"
            + "  return shared()._tokenNames;\n}\n\n")
    return (methods[:pos] + "using namespace antlr4;\n\n" + shared + accessors + methods[pos:]
            ).replace('#include "' + cls + '.h"\n', '#include "' + cls + '.h"\n\n#include <atomic>\n', 1)


SEMPRED = re.compile(
    r"(bool \w+::\w*[sS]empred\([^)]*\) \{\n  switch \((\w+)\) \{\n.*?)"
    r"  default:\n    break;\n  \}\n  return true;\n\}", re.S)


def fix_sempred(text):
    def throw(m):
        return (m.group(1) + "  default:\n    break;\n  }\n"
                + '  throw antlr4::IllegalArgumentException("No predicate with index: " + std::to_string('
                + m.group(2) + "));\n}")
    fixed, count = SEMPRED.subn(throw, text)
    if count == 0:
        fail("predicate dispatch not found")
    return fixed


def fix_template(text):
    fixed = re.sub(r'((?:u8)?)"template_"', r'\1"template"', text)
    if fixed == text:
        fail("rule name template_ not found in the rule-name table")
    return fixed


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--antlr", required=True)
    ap.add_argument("--grammar", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--package", required=True)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        grammar = os.path.join(scratch, os.path.basename(args.grammar))
        with open(args.grammar, encoding="utf-8") as src, open(grammar, "w", encoding="utf-8") as dst:
            dst.write(src.read())
        run = subprocess.run(
            [args.antlr, "-Dlanguage=Cpp", "-listener", "-visitor", "-package", args.package,
             "-Werror", os.path.basename(grammar)],
            cwd=scratch, capture_output=True, text=True)
        printed = (run.stdout + run.stderr).strip()
        if run.returncode != 0 or printed:
            fail("antlr4 reported problems with the grammar:\n" + printed)

        texts = {}
        for name in OUTPUTS:
            with open(os.path.join(scratch, name), encoding="utf-8") as f:
                texts[name] = f.read()

    for cls in (GRAMMAR + "Lexer", GRAMMAR + "Parser"):
        texts[cls + ".h"] = fix_header(texts[cls + ".h"], cls)
        texts[cls + ".cpp"] = fix_source(texts[cls + ".cpp"], cls, args.package)
    texts[GRAMMAR + "Parser.cpp"] = fix_sempred(fix_template(texts[GRAMMAR + "Parser.cpp"]))
    for name in OUTPUTS:
        texts[name] = rename_null(texts[name])
        if re.search(r"\bInitializer\b|_init;", texts[name]):
            fail(name + ": a static initialiser is left")

    os.makedirs(args.out, exist_ok=True)
    for name in OUTPUTS:
        write_if_changed(os.path.join(args.out, name), texts[name])


if __name__ == "__main__":
    main()
