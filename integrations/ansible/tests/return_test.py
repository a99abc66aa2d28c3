#!/usr/bin/env python3
"""What korvane_settings returns against what its RETURN documentation says.

The compiled module runs, as Ansible runs it, on a copy of the sample printer in each outcome
(changed, unchanged, check mode, a failure before the printer was read, a failure after it was
read), all in diff mode. Each outcome returns exactly the documented keys whose `returned` names
it, each of the documented type; the diff holds the members the documentation lists. Ansible's
own common keys (failed, warnings) are not the module's to document.

    return_test.py BUILD_FOLDER      (the native build, which holds korvane_settings)
"""

import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
DOCUMENTATION = HERE.parent / "plugins" / "modules" / "korvane_settings.py"
SAMPLE = ROOT / "examples" / "printers" / "receipt-printer.reg"
COMMON = {"failed", "warnings"}
FAULT = "SetPrinterDataExW:barcode.HRIHeight.FontA"

# The arguments of each outcome (the store is added), and the fault armed for it.
OUTCOMES = {
    "changed": ({"settings": {"printer.width": 640}}, None),
    "unchanged": ({"settings": {"printer.width": 576}}, None),
    "check": ({"settings": {"printer.width": 640}, "_ansible_check_mode": True}, None),
    "failure before reading": ({"settings": {"printer.width": "wide"}}, None),
    "failure after reading": ({"settings": {"printer.width": 640, "barcode.HRIHeight.FontA": 30}},
                              FAULT),
}
READ = {"changed", "unchanged", "check", "failure after reading"}
# The outcomes each documented `returned` names.
RETURNED = {
    "always": set(OUTCOMES),
    "once a printer was chosen": READ,
    "in diff mode, once the printer was read": READ,
    "after a failed write": {"failure after reading"},
    "when the printer's journal recorded a change": {"changed", "failure after reading"},
    # The action plugin's, on the controller: the program never returns it.
    "when the action plugin asked the machine": set(),
}
TYPES = {"bool": bool, "str": str, "list": list, "dict": dict}


def documented_returns():
    tree = ast.parse(DOCUMENTATION.read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "RETURN":
            return yaml.safe_load(node.value.value)
    raise RuntimeError(f"{DOCUMENTATION} has no RETURN")


def run_module(program, work, arguments, fault):
    store = work / "store"
    shutil.rmtree(store, ignore_errors=True)
    store.mkdir()
    shutil.copy(SAMPLE, store)
    arguments_file = work / "arguments.json"
    arguments_file.write_text(json.dumps(dict(arguments, store=str(store), _ansible_diff=True)))
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("KORVANE_SIM_FAULT", "KORVANE_STORE")}
    if fault:
        environment["KORVANE_SIM_FAULT"] = fault
    done = subprocess.run([str(program), str(arguments_file)], capture_output=True, text=True,
                          env=environment, check=False)
    return json.loads(done.stdout)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = Path(sys.argv[1]).resolve() / "korvane_settings"
    documented = documented_returns()
    failures = []
    for key, entry in documented.items():
        if entry.get("returned") not in RETURNED:
            failures.append(f"RETURN {key}: returned \"{entry.get('returned')}\" names no outcome "
                            "this test knows")
    work = Path(tempfile.mkdtemp(prefix="korvane-return-"))
    try:
        for outcome, (arguments, fault) in OUTCOMES.items():
            result = run_module(program, work, arguments, fault)
            expected = {key for key, entry in documented.items()
                        if outcome in RETURNED.get(entry.get("returned"), set())}
            returned = set(result) - COMMON
            if returned != expected:
                failures.append(f"{outcome}: returns {sorted(returned)}, documented "
                                f"{sorted(expected)}")
            if (result.get("failed") is True) != outcome.startswith("failure"):
                failures.append(f"{outcome}: failed is {result.get('failed')}")
            for key in returned & expected:
                entry = documented[key]
                if not isinstance(result[key], TYPES[entry["type"]]):
                    failures.append(f"{outcome}: {key} is {type(result[key]).__name__}, "
                                    f"documented {entry['type']}")
                members = set(entry.get("contains", {}))
                if entry["type"] == "dict" and members and set(result[key]) != members:
                    failures.append(f"{outcome}: {key} holds {sorted(result[key])}, documented "
                                    f"{sorted(members)}")
    finally:
        shutil.rmtree(work)
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"return test passed: {len(documented)} documented keys in {len(OUTCOMES)} outcomes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
