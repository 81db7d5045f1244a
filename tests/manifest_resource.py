#!/usr/bin/python3
"""The Windows exe's manifest, as Windows reads it when the exe starts: one
RT_MANIFEST resource with id 1, whose settings, each in the XML namespace
Windows looks for (it ignores an element in any other), make the program DPI
aware per monitor (version 2, the first version as fallback; the older
dpiAware setting for Windows before 10 1607), name Windows Vista to 11 as
known and ask for no elevation.
Usage: tests/manifest_resource.py EXE"""
import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

SUPPORTED_OS = {
    "Windows Vista": "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def manifests(pe):
    """The exe's RT_MANIFEST resources: (id, bytes) for each language's data."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for entry in kind.directory.entries:
            for lang in entry.directory.entries:
                data = lang.data.struct
                found.append((entry.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def texts(root, path):
    """The stripped texts of the elements at `path` (namespaces as {uri})."""
    return [(element.text or "").strip() for element in root.findall(path)]


def dpi_awareness(root):
    """The dpiAwareness list, in order, as Windows 10 1607 and later read it."""
    found = texts(root, f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{SETTINGS_2016}}}dpiAwareness")
    return [value.strip().lower() for value in found[0].split(",")] if len(found) == 1 else found


def dpi_aware(root):
    """The dpiAware setting, as Windows before 10 1607 reads it."""
    found = texts(root, f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{SETTINGS_2005}}}dpiAware")
    return found[0].lower() if len(found) == 1 else found


def supported_os(root):
    """The Windows versions the program names as known, by name (an unknown
    Id as itself)."""
    path = f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/{{{COMPATIBILITY}}}supportedOS"
    names = {guid: name for name, guid in SUPPORTED_OS.items()}
    ids = {element.get("Id", "").lower() for element in root.findall(path)}
    return sorted(names.get(guid, guid) for guid in ids)


def execution_level(root):
    """The requested execution level and UI access (trustInfo is read in the
    asm.v2 or asm.v3 namespace, its children in the same one)."""
    for ns in ("urn:schemas-microsoft-com:asm.v2", ASM_V3):
        found = root.findall(f"{{{ns}}}trustInfo/{{{ns}}}security/{{{ns}}}requestedPrivileges/"
                             f"{{{ns}}}requestedExecutionLevel")
        if found:
            return [(e.get("level"), e.get("uiAccess", "false").lower()) for e in found]
    return []


exe = sys.argv[1]
found = manifests(pefile.PE(exe))
ids = [resource_id for resource_id, _ in found]
if ids != [CREATEPROCESS_MANIFEST_RESOURCE_ID]:
    sys.exit(f"FAIL: {exe} carries RT_MANIFEST resources {ids}, not one with id 1")
try:
    root = ET.fromstring(found[0][1])
except ET.ParseError as error:
    sys.exit(f"FAIL: the manifest is not well-formed XML: {error}")

# What each setting must read, by what it does.
expected = [
    ("the manifest's root element", lambda: (root.tag, root.get("manifestVersion")),
     (f"{{{ASM_V1}}}assembly", "1.0")),
    ("per-monitor v2 DPI awareness, per monitor as fallback", lambda: dpi_awareness(root),
     ["permonitorv2", "permonitor"]),
    ("per-monitor DPI awareness before Windows 10 1607", lambda: dpi_aware(root), "true/pm"),
    ("Windows Vista to 11 named as known", lambda: supported_os(root), sorted(SUPPORTED_OS)),
    ("runs as whoever starts it, without UI access", lambda: execution_level(root), [("asInvoker", "false")]),
]
problems = [f"{label}: read {got()!r}, want {want!r}" for label, got, want in expected if got() != want]
if problems:
    sys.exit("FAIL: " + "; ".join(problems))
print("manifest: " + "; ".join(label for label, _, _ in expected))
