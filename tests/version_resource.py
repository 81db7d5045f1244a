#!/usr/bin/python3
"""The Windows exe's version information, as Explorer's Details tab and
installers read it: the fixed version numbers and the strings must carry the
project's version, name, description and copyright.
Usage: tests/version_resource.py EXE VERSION"""
import sys

import pefile

exe, version = sys.argv[1], sys.argv[2]
pe = pefile.PE(exe)
if not hasattr(pe, "VS_FIXEDFILEINFO"):
    sys.exit(f"FAIL: {exe} carries no version information")

major, minor, patch = (int(part) for part in version.split("."))
fixed = pe.VS_FIXEDFILEINFO[0]
want = ((major << 16) | minor, patch << 16)
problems = []
for name in ("FileVersion", "ProductVersion"):
    got = (getattr(fixed, name + "MS"), getattr(fixed, name + "LS"))
    if got != want:
        problems.append(f"fixed {name} is {got[0] >> 16}.{got[0] & 0xFFFF}.{got[1] >> 16}.{got[1] & 0xFFFF}")

strings = {}
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
expected = {
    "ProductName": lambda v: v == "glowflock",
    "FileVersion": lambda v: v == version,
    "ProductVersion": lambda v: v == version,
    "FileDescription": lambda v: v.startswith("glowflock: ") and len(v) > len("glowflock: "),
    "LegalCopyright": lambda v: "glowflock authors" in v,
    "OriginalFilename": lambda v: v == "glowflock.exe",
}
for key, good in expected.items():
    if key not in strings:
        problems.append(f"no {key}")
    elif not good(strings[key]):
        problems.append(f"{key} is {strings[key]!r}")

if problems:
    sys.exit("FAIL: " + "; ".join(problems))
print(f"version information: {version}, " + ", ".join(f"{k}={strings[k]!r}" for k in sorted(strings)))
