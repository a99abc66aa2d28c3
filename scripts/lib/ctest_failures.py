#!/usr/bin/python3
"""The failed tests of one CTest run, each with where it failed and the commands that rerun it.

    ctest_failures.py PRESET JUNIT_XML TESTS_JSON ROOT

JUNIT_XML is what `ctest --output-junit` wrote, TESTS_JSON what `ctest --show-only=json-v1`
prints for the same preset. Prints one line per failed test, its fields separated by the character 0x1F: the
test's name, where it failed (the first file:line of a GoogleTest failure, else the test's
script; empty when neither is known), then each command that reruns just that test from the top
folder ROOT: `ctest --preset PRESET -R '^NAME$'`, and for a Windows program run under Wine the
program itself through scripts/wine-run, with a filter of its failed cases.
"""

import json
import re
import shlex
import sys
import xml.etree.ElementTree as ElementTree

# "FILE:LINE: Failure" (GoogleTest on Linux and mingw-w64), "FILE(LINE): error:" (its Microsoft
# form), with Wine's drive Z: standing for the Linux root.
FAILURE_LINE = re.compile(r"^(?P<file>\S.*?)(?::(?P<line>\d+): Failure|\((?P<mline>\d+)\): error:)")
FAILED_CASE = re.compile(r"^\[  FAILED  \] (?P<case>[\w/.]+) \(\d+ ms\)")
SCRIPT = re.compile(r"\.(sh|py|cmake)$|/scripts/[\w-]+$")


def relative(path, root):
    if re.match(r"^[A-Za-z]:\\", path):
        path = path[2:].replace("\\", "/") if path[0] in "Zz" else path
    return path[len(root) + 1:] if path.startswith(root + "/") else path


def where_it_failed(output, command, root):
    for line in output.splitlines():
        match = FAILURE_LINE.match(line)
        if match:
            return "%s:%s" % (relative(match["file"], root), match["line"] or match["mline"])
    for argument in command:
        # The emulator that runs a Windows program is not the test's script.
        if argument.startswith(root + "/") and SCRIPT.search(argument) and \
                not argument.endswith("/scripts/wine-run"):
            return relative(argument, root)
    return ""


def reruns(preset, name, output, command, root):
    commands = ["ctest --preset %s -R %s" % (preset, shlex.quote("^%s$" % re.escape(name)))]
    if len(command) >= 2 and command[0].endswith("/scripts/wine-run"):
        program = [relative(command[0], root), relative(command[1], root)] + command[2:]
        cases = [match["case"] for match in map(FAILED_CASE.match, output.splitlines()) if match]
        if cases:
            program.append("--gtest_filter=" + ":".join(dict.fromkeys(cases)))
        commands.append(" ".join(shlex.quote(part) for part in program))
    return commands


def main():
    preset, junit, tests_json, root = sys.argv[1:5]
    with open(tests_json, encoding="utf-8") as file:
        commands = {test["name"]: test.get("command", []) for test in json.load(file)["tests"]}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") not in ("fail", "notrun") and case.find("failure") is None:
            continue
        name = case.get("name", "")
        output = "".join(part.text or "" for part in case.iter("system-out"))
        command = commands.get(name, [])
        fields = [name, where_it_failed(output, command, root)]
        fields += reruns(preset, name, output, command, root)
        print("\x1f".join(field.replace("\x1f", " ") for field in fields))


if __name__ == "__main__":
    main()
