#!/usr/bin/python3
"""How the collection's action plugin chooses the program for a managed machine: the system
and architecture as gathered facts or its probe give them, the programs a collection folder
holds, the choice (64-bit Windows takes the 32-bit program when there is no 64-bit one), and the
failure that names the machine's system and what the collection holds.

    target_test.py
"""

import sys
import tempfile
import types
from pathlib import Path

PLUGIN = Path(__file__).resolve().parents[1] / "plugins" / "action" / "korvane_settings.py"


def load_plugin():
    """The action plugin's file run as a module of its own, outside any collection."""
    module = types.ModuleType("korvane_settings_action")
    module.__file__ = str(PLUGIN)
    sys.modules[module.__name__] = module
    exec(compile(PLUGIN.read_text(encoding="utf-8"), str(PLUGIN), "exec"), module.__dict__)
    return module


def main():
    plugin = load_plugin()
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)
            print(f"FAILED: {what}", file=sys.stderr)

    # (system, architecture) as facts or the probe give them -> target.
    for given, wanted in [
        (("Linux", "x86_64"), "linux_x86_64"),
        (("Linux", "amd64"), "linux_x86_64"),
        (("Linux", "aarch64"), "linux_aarch64"),
        (("Linux", "i686"), "linux_x86"),
        (("FreeBSD", "amd64"), "freebsd_x86_64"),
        (("Win32NT", "64-bit"), "windows_x64"),
        (("Windows", "32-bit"), "windows_x86"),
        (("windows", "AMD64"), "windows_x64"),
        (("Linux", "x86 64"), None),
        (("", "x86_64"), None),
    ]:
        got = plugin.normalized_target(*given)
        expect(got == wanted, f"normalized_target{given} is {got}, expected {wanted}")

    with tempfile.TemporaryDirectory() as folder:
        for name in ["korvane_settings_linux_x86_64", "korvane_settings_windows_x86.exe",
                     "korvane_settings_windows_x64.exe", "korvane_settings_linux_x86_64.debug",
                     "korvane_settings_windows_x64", "korvane_settings_linux_x86_64.exe", "README"]:
            (Path(folder) / name).write_text("")
        held = plugin.held_programs(folder)
        expect(held == {"linux_x86_64": "korvane_settings_linux_x86_64",
                        "windows_x86": "korvane_settings_windows_x86",
                        "windows_x64": "korvane_settings_windows_x64"},
               f"held_programs: {held}")
    expect(plugin.held_programs("/no/such/folder") == {}, "held_programs of no folder")

    everything = {"linux_x86_64": "L", "windows_x86": "W32", "windows_x64": "W64"}
    for target, held, wanted in [
        ("linux_x86_64", everything, "L"),
        ("windows_x64", everything, "W64"),
        ("windows_x86", everything, "W32"),
        ("windows_x64", {"windows_x86": "W32"}, "W32"),
        ("windows_x86", {"windows_x64": "W64"}, None),
        ("linux_aarch64", everything, None),
        ("linux_x86_64", {"windows_x86": "W32", "windows_x64": "W64"}, None),
    ]:
        got = plugin.choose_program(target, held)
        expect(got == wanted, f"choose_program({target}, {sorted(held)}) is {got}, expected {wanted}")

    message = plugin.no_program_message("Linux aarch64", everything)
    expect("this machine's system, Linux aarch64; the programs it holds: Linux x86_64, "
           "Windows x64, Windows x86." in message, f"the message: {message}")
    message = plugin.no_program_message("Linux x86_64", {})
    expect("the programs it holds: none." in message and "scripts/run collection" in message,
           f"the message of an empty collection: {message}")

    if failures:
        return 1
    print("target test passed: the program chosen by system and architecture, and the refusal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
