#!/usr/bin/env python3
"""The fleet test of the module korvane_settings, through ansible-playbook.

Fifty simulated shop machines (inventory.ini, connection local), each with its own store folder
of printers made fresh for the run from examples/printers/ at the wanted settings, a few of them
drifted. The test checks that one run brings every printer to the wanted settings (korvane diff
finds nothing on any store) and reports a change only on the drifted shops; that a second run,
and the example playbook, change nothing; that a check-mode run with diff on a fresh drifted
fleet reports the same changes, shows them, and leaves every file byte for byte as it was; and
that a shop whose printer refuses a write fails alone, is rolled back and leaves the others
converging; and that ten runs at once on one printer change it once and fail nowhere. It prints
the time of the 50-host run with 10 forks.

    fleet_test.py BUILD_FOLDER      (the native build, which holds korvane and the collection)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
SAMPLE = ROOT / "examples" / "printers" / "receipt-printer.reg"
WANTED = HERE / "wanted.json"
PLAYBOOK = HERE / "fleet.yml"
EXAMPLE_PLAYBOOK = HERE.parent / "playbooks" / "receipt-printers.yml"
INVENTORY = HERE / "inventory.ini"

HOSTS = [f"shop{n:02d}" for n in range(1, 51)]
FORKS = 10
PRINTER = "Receipt Printer"
# The drifted shops, each with the settings (korvane set KEY VALUE) that differ from the wanted.
DRIFTS = {
    "shop04": [("printer.width", "640")],
    "shop11": [("layout.ScalingMode", "0")],
    "shop13": [("printer.width", "512"), ("barcode.HRIHeight.FontA", "24")],
    "shop18": [("font.TTFSubstitutes", '[["Arial","Font A"]]')],
    "shop25": [("cutter.DocEnd.Mode", "0"), ("dk.DocBegin.Mode", "0")],
    "shop32": [("barcode.HRIHeight.FontA", "24")],
    "shop39": [("printer.width", "600"), ("layout.ScalingMode", "1")],
    "shop47": [("font.TTFSubstitutes", '[["Arial","Font B"]]'), ("cutter.DocEnd.Mode", "1")],
}
# The shop whose printer refuses a write: printer.width is written first, then the refused
# barcode setting stops the run and printer.width is put back.
FAULT_HOST = "shop13"
FAULT = "SetPrinterDataExW:barcode.HRIHeight.FontA"


class Checks:
    """Collects failed expectations, so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print(f"FAILED: {what}", file=sys.stderr)
        return condition


def wanted_keys():
    with open(WANTED, encoding="utf-8") as stream:
        return [entry["key"] for entry in json.load(stream)["settings"]]


def expected_changes(host):
    """The keys a run changes on `host`, in the order the wanted settings give them."""
    drifted = {key for key, _ in DRIFTS.get(host, [])}
    return [key for key in wanted_keys() if key in drifted]


class Fleet:
    """Store folders of printers, one per host, under one folder of the run."""

    def __init__(self, korvane, folder):
        self.korvane = korvane
        self.folder = folder

    def tool(self, host_folder, *arguments):
        return subprocess.run([str(self.korvane), "--store", str(host_folder), *arguments],
                              capture_output=True, text=True, check=False)

    def make(self, template):
        for host in HOSTS:
            shutil.copytree(template, self.folder / host)
            for key, value in DRIFTS.get(host, []):
                done = self.tool(self.folder / host, "set", key, "--", value)
                if done.returncode != 0:
                    raise RuntimeError(f"{host}: korvane set {key} {value}: {done.stderr}")

    def files(self):
        """Every file of every store, as bytes."""
        return {path: path.read_bytes() for path in sorted(self.folder.rglob("*")) if path.is_file()}

    def differences(self, host):
        """The settings of `host` that differ from the wanted ones, by korvane diff."""
        done = self.tool(self.folder / host, "--json", "diff", str(WANTED))
        if done.returncode != 0:
            return [f"korvane diff failed: {done.stderr.strip()}"]
        return [change["key"] for change in json.loads(done.stdout)["changes"]]


class Ansible:
    """ansible-playbook over the fleet's inventory; each host's result as the tree callback
    writes it, and the output as the default callback shows it."""

    def __init__(self, build, work):
        home = work / "ansible-home"
        home.mkdir()
        config = work / "ansible.cfg"
        config.write_text("")
        self.work = work
        self.runs = 0
        self.environment = {
            name: value for name, value in os.environ.items()
            if not name.startswith("ANSIBLE_") and name not in ("KORVANE_SIM_FAULT", "KORVANE_STORE")
        }
        self.environment.update({
            "ANSIBLE_CONFIG": str(config),
            "ANSIBLE_HOME": str(home),
            "ANSIBLE_LOCAL_TEMP": str(home / "tmp"),
            "ANSIBLE_REMOTE_TEMP": str(home / "remote-tmp"),
            "ANSIBLE_COLLECTIONS_PATH": str(build),
            "ANSIBLE_CALLBACKS_ENABLED": "tree",
            # Diffs whole, so that both sides can be read back from what is shown.
            "ANSIBLE_DIFF_CONTEXT": "1000",
            "ANSIBLE_NOCOLOR": "1",
        })

    def run(self, playbook, fleet, *options, extra=None):
        """The task results by host, what ansible-playbook printed, and the run's seconds."""
        self.runs += 1
        tree = self.work / f"results-{self.runs}"
        variables = {"korvane_fleet": str(fleet.folder), "korvane_wanted": str(WANTED)}
        variables.update(extra or {})
        command = ["ansible-playbook", "-i", str(INVENTORY), "-f", str(FORKS),
                   "-e", json.dumps(variables), *options, str(playbook)]
        start = time.monotonic()
        done = subprocess.run(command, capture_output=True, text=True, cwd=self.work,
                              env=dict(self.environment, ANSIBLE_CALLBACK_TREE_DIR=str(tree)),
                              check=False)
        seconds = time.monotonic() - start
        if not tree.is_dir():
            raise RuntimeError(f"ansible-playbook reported no result:\n{done.stdout}\n{done.stderr}")
        results = {path.name: json.loads(path.read_text()) for path in tree.iterdir()}
        # The callbacks leave "failed" out of the results; the recap counts it.
        for host, counts in recap(done.stdout).items():
            results.setdefault(host, {})["failed"] = counts.get("failed", 0) > 0
        return results, done.stdout, seconds


def recap(output):
    """The PLAY RECAP's counts by host: {"shop01": {"ok": 1, "changed": 0, ...}}."""
    counts = {}
    for line in output.split("PLAY RECAP", 1)[-1].splitlines()[1:]:
        host, _, rest = line.partition(" : ")
        if rest:
            counts[host.strip()] = {name: int(number) for name, number in
                                    (item.split("=") for item in rest.split())}
    return counts


def shown_diffs(output):
    """Each host's diff as the default callback shows it (the diff comes before the host's
    "changed: [HOST]" line): the JSON of both sides, put together again from the diff's lines."""
    diffs = {}
    before, after = [], []
    for line in output.splitlines():
        if line.startswith(("changed: [", "ok: [")):
            host = line[line.index("[") + 1:line.index("]")]
            try:
                diffs[host] = (json.loads("".join(before) or "{}"), json.loads("".join(after) or "{}"))
            except json.JSONDecodeError:
                diffs[host] = ("unreadable", "".join(before), "".join(after))
            before, after = [], []
        elif line.startswith(("--- ", "+++ ", "@@ ")):
            continue
        elif line[:1] in (" ", "-", "+") and line[1:2] in ("{", "}", " "):
            if line[0] != "+":
                before.append(line[1:])
            if line[0] != "-":
                after.append(line[1:])
    return diffs


def check_converged(checks, fleet, label, hosts):
    for host in hosts:
        differences = fleet.differences(host)
        checks.expect(differences == [], f"{label}: {host} differs from the wanted settings in "
                      f"{differences}")


def check_changes(checks, results, label, skip=()):
    """Every host answered; only the drifted ones changed, with the keys expected."""
    for host in HOSTS:
        if host in skip:
            continue
        result = results.get(host)
        if not checks.expect(result is not None, f"{label}: no result for {host}"):
            continue
        checks.expect(not result.get("failed"), f"{label}: {host} failed: {result.get('msg')}")
        expected = expected_changes(host)
        checks.expect(result.get("changed") == bool(expected),
                      f"{label}: {host} changed={result.get('changed')}, expected {bool(expected)}")
        checks.expect(result.get("settings_changed") == expected,
                      f"{label}: {host} settings_changed {result.get('settings_changed')}, "
                      f"expected {expected}")


def check_nothing_changed(checks, results, label):
    for host in HOSTS:
        result = results.get(host, {})
        checks.expect(result.get("changed") is False and not result.get("failed"),
                      f"{label}: {host} changed={result.get('changed')} "
                      f"failed={result.get('failed')} {result.get('msg', '')}")


def check_diffs(checks, output, label):
    """Diff mode shows only the drifted settings: their values before, the wanted ones after."""
    with open(WANTED, encoding="utf-8") as stream:
        wanted = {entry["key"]: entry["value"] for entry in json.load(stream)["settings"]}
    shown = shown_diffs(output)
    for host in HOSTS:
        drifts = dict(DRIFTS.get(host, []))
        expected = ({key: json.loads(drifts[key]) for key in expected_changes(host)},
                    {key: wanted[key] for key in expected_changes(host)})
        checks.expect(shown.get(host) == expected,
                      f"{label}: {host}'s diff shows {shown.get(host)}, expected {expected}")


def check_refusal(checks, result, files_before, fleet):
    """The refusing shop failed, named the printer and the key, and was put back whole."""
    message = result.get("msg", "")
    checks.expect(result.get("failed") is True, f"refusal: {FAULT_HOST} did not fail")
    checks.expect(result.get("changed") is False, f"refusal: {FAULT_HOST} reports a change")
    checks.expect(f'printer "{PRINTER}", key "barcode.HRIHeight.FontA"' in message,
                  f"refusal: the message names neither printer nor key: {message}")
    checks.expect(result.get("rolled_back") == ["printer.width"],
                  f"refusal: rolled_back {result.get('rolled_back')}")
    host_folder = fleet.folder / FAULT_HOST
    now = {path: data for path, data in fleet.files().items() if host_folder in path.parents}
    then = {path: data for path, data in files_before.items() if host_folder in path.parents}
    checks.expect(now == then, f"refusal: {FAULT_HOST}'s store changed")


def check_shared_printer(checks, ansible, korvane, template, folder):
    """Ten module runs at once on one drifted printer (ten shops given one store folder): the
    store's lock lets one change it, and the others find it converged; none fails."""
    fleet = Fleet(korvane, folder)
    store = folder / "store"
    shutil.copytree(template, store)
    drift = [("printer.width", "640"), ("layout.ScalingMode", "0")]
    for key, value in drift:
        if fleet.tool(store, "set", key, value).returncode != 0:
            raise RuntimeError(f"the shared printer: korvane set {key} {value} failed")
    results, _, _ = ansible.run(PLAYBOOK, fleet, "--limit", "shops[0:9]",
                                extra={"korvane_store": str(store)})
    label = "one printer, ten runs at once"
    checks.expect(len(results) == 10, f"{label}: {len(results)} results")
    failed = [host for host, result in results.items() if result.get("failed")]
    changed = [result.get("settings_changed") for result in results.values() if result.get("changed")]
    checks.expect(failed == [], f"{label}: {failed} failed")
    checks.expect(changed == [[key for key in wanted_keys() if key in dict(drift)]],
                  f"{label}: the changes reported were {changed}")
    differences = fleet.differences("store")
    checks.expect(differences == [], f"{label}: the printer differs in {differences}")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    korvane = build / "korvane"
    for needed in (korvane, build / "ansible_collections/korvane/printer/programs/korvane_settings_program"):
        if not needed.exists():
            print(f"fleet_test: {needed} is missing: build the native preset first", file=sys.stderr)
            return 1
    work = Path(tempfile.mkdtemp(prefix="ansible-fleet-", dir=build))
    checks = Checks()
    try:
        template = work / "template"
        template.mkdir()
        shutil.copy(SAMPLE, template)
        imported = Fleet(korvane, work).tool(template, "import", str(WANTED))
        if imported.returncode != 0:
            raise RuntimeError(f"the template printer: {imported.stderr}")
        ansible = Ansible(build, work)

        converging = Fleet(korvane, work / "converging")
        converging.make(template)
        results, _, seconds = ansible.run(PLAYBOOK, converging)
        check_changes(checks, results, "first run")
        check_converged(checks, converging, "first run", HOSTS)
        results, _, _ = ansible.run(PLAYBOOK, converging)
        check_nothing_changed(checks, results, "second run")
        results, _, _ = ansible.run(EXAMPLE_PLAYBOOK, converging)
        check_nothing_changed(checks, results, "example playbook")

        drifted = Fleet(korvane, work / "drifted")
        drifted.make(template)
        files_before = drifted.files()
        results, output, _ = ansible.run(PLAYBOOK, drifted, "--check", "--diff")
        check_changes(checks, results, "check mode")
        check_diffs(checks, output, "check mode")
        checks.expect(drifted.files() == files_before, "check mode: a store file was written")

        results, _, _ = ansible.run(PLAYBOOK, drifted,
                                 extra={"korvane_fault_host": FAULT_HOST, "korvane_fault": FAULT})
        check_changes(checks, results, "refusal", skip=(FAULT_HOST,))
        check_refusal(checks, results.get(FAULT_HOST, {}), files_before, drifted)
        check_converged(checks, drifted, "refusal", [h for h in HOSTS if h != FAULT_HOST])

        check_shared_printer(checks, ansible, korvane, template, work / "shared")
    except (RuntimeError, OSError, KeyError) as error:
        checks.expect(False, f"the test could not run: {error}")
        seconds = None
    if checks.failures:
        print(f"fleet test: {len(checks.failures)} failed expectations; its files are in {work}",
              file=sys.stderr)
        return 1
    shutil.rmtree(work)
    print(f"fleet test passed: {len(HOSTS)} shops, {len(DRIFTS)} drifted, one refusing a write")
    print(f"fleet run: {len(HOSTS)} hosts, forks {FORKS}: {seconds:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
