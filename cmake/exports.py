#!/usr/bin/env python3
"""The exported interface of libvelkor is exactly what velkor.h declares.

  exports.py map HEADER OUT    writes the linker version script: the header's
                               functions and globals global, everything else local
  exports.py check LIB HEADER  fails when LIB exports a symbol the header does not
                               declare, or the header declares one LIB does not export
"""
import re
import subprocess
import sys


def strip_attributes(text):
    out, i = [], 0
    while True:
        j = text.find("__attribute__", i)
        if j < 0:
            out.append(text[i:])
            return "".join(out)
        out.append(text[i:j])
        k = text.index("(", j)
        depth = 0
        while True:
            depth += {"(": 1, ")": -1}.get(text[k], 0)
            k += 1
            if depth == 0:
                break
        i = k


def declared_names(header):
    src = "".join(l for l in open(header) if not l.startswith("#include"))
    pre = subprocess.run(["gcc", "-E", "-P", "-x", "c", "-"], input=src, capture_output=True,
                         text=True, check=True).stdout
    return parse_declarations(strip_attributes(pre))


def parse_declarations(pre):
    # Drop bodies of struct/union/enum definitions and typedefs: only
    # top-level declarations name symbols.
    depth, flat = 0, []
    for ch in pre:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            flat.append(ch)
    declared = set()
    for decl in "".join(flat).split(";"):
        decl = " ".join(decl.split())
        if not decl or decl.startswith("typedef"):
            continue
        m = re.search(r"([A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*$", decl)
        if m and not re.search(r"\(\s*\*\s*\w+\s*\)\s*\(", decl):
            declared.add(m.group(1))
            continue
        m = re.match(r"extern\s+.*?([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*$", decl)
        if m:
            declared.add(m.group(1))
    return declared


def exported_names(lib):
    nm = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True, check=True)
    names = {f[2] for f in (l.split() for l in nm.stdout.splitlines())
             if len(f) == 3 and f[1] in "TDBRVWG"} - {"_init", "_fini", "_edata", "_end", "__bss_start"}
    # AddressSanitizer adds an ODR indicator beside every exported global.
    return {s for s in names if not s.startswith("__odr_asan.")}


def write_map(header, out):
    names = sorted(declared_names(header))
    text = "{\n  global:\n" + "".join(f"    {n};\n" for n in names) + "  local:\n    *;\n};\n"
    try:
        if open(out).read() == text:
            return 0  # unchanged: no relink
    except OSError:
        pass
    with open(out, "w") as f:
        f.write(text)
    return 0


def check(lib, header):
    exported, declared = exported_names(lib), declared_names(header)
    bad = False
    for sym in sorted(exported - declared):
        print("exported but not in velkor.h:", sym)
        bad = True
    for sym in sorted(declared - exported):
        print("declared in velkor.h but not exported:", sym)
        bad = True
    if not bad:
        print(f"exports match velkor.h ({len(exported)} symbols)")
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "map":
        sys.exit(write_map(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)
