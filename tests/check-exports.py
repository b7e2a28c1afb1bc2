#!/usr/bin/env python3
"""Fails when libvelkor exports a symbol that velkor.h does not declare, or
when the header declares a function or global the library does not export."""
import re
import subprocess
import sys

lib, header = sys.argv[1], sys.argv[2]
nm = subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True, check=True)
exported = {f[2] for f in (l.split() for l in nm.stdout.splitlines())
            if len(f) == 3 and f[1] in "TDBRVWG"} - {"_init", "_fini", "_edata", "_end", "__bss_start"}
# AddressSanitizer adds an ODR indicator beside every exported global.
exported = {s for s in exported if not s.startswith("__odr_asan.")}

src = "".join(l for l in open(header) if not l.startswith("#include"))
pre = subprocess.run(["gcc", "-E", "-P", "-x", "c", "-"], input=src, capture_output=True,
                     text=True, check=True).stdout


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


pre = strip_attributes(pre)
# Drop bodies of struct/union/enum definitions and typedefs: only top-level
# declarations name symbols.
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

bad = False
for sym in sorted(exported - declared):
    print("exported but not in velkor.h:", sym)
    bad = True
for sym in sorted(declared - exported):
    print("declared in velkor.h but not exported:", sym)
    bad = True
if not bad:
    print(f"exports match velkor.h ({len(exported)} symbols)")
sys.exit(1 if bad else 0)
