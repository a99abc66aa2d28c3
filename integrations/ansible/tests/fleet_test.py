#!/usr/bin/env python3
"""The fleet test of the module korvane_settings, through ansible-playbook.

Fifty simulated shop machines run locally (inventory.ini, connection local) and two over SSH to
accounts of their own (ssh_hosts.py: the test's own sshd on loopback), each with its own store
folder of printers made fresh for the run from examples/printers/ at the wanted settings, a few
of them drifted. The collection is the build's, with stand-ins for the Windows programs beside
the Linux one, so that the action plugin must choose. The test checks that one run brings every
printer to the wanted settings (korvane diff finds nothing on any store) and reports a change
only on the drifted shops; that a second run, and the example playbook, change nothing; that a
check-mode run with diff on a fresh drifted fleet reports the same changes, shows them, and
leaves every file byte for byte as it was; that a shop whose printer refuses a write fails
alone, is rolled back and leaves the others converging; that ten runs at once on one printer
change it once and fail nowhere; and, on hosts of their own (edges.yml), async with poll and
with poll 0 and async_status, settings given as KEY=VALUE text, and the failures that name
their fix: a machine of an architecture the collection has no program for, a remote temporary
folder with a space, (run as root) one on a file system mounted noexec, and a task delegated to
the machine of that other architecture, whatever the inventory host's cached fact says. It
prints the time of the 52-host run with 10 forks.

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

from ssh_hosts import SshHosts

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
SAMPLE = ROOT / "examples" / "printers" / "receipt-printer.reg"
WANTED = HERE / "wanted.json"
PLAYBOOK = HERE / "fleet.yml"
EDGES_PLAYBOOK = HERE / "edges.yml"
EXAMPLE_PLAYBOOK = HERE.parent / "playbooks" / "receipt-printers.yml"
INVENTORY = HERE / "inventory.ini"

SSH_HOSTS = ["ssh01", "ssh02"]
HOSTS = [f"shop{n:02d}" for n in range(1, 51)] + SSH_HOSTS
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
    "ssh01": [("printer.width", "640"), ("layout.ScalingMode", "0")],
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
    """Store folders of printers, one per host, under one folder of the run; an SSH host's is
    under its account's folder, in a folder of the same name, and the account's own."""

    def __init__(self, korvane, folder, ssh=None):
        self.korvane = korvane
        self.folder = folder
        self.ssh = ssh

    def store(self, host):
        if self.ssh is not None and host in self.ssh.folders:
            return self.ssh.folders[host] / self.folder.name
        return self.folder / host

    def tool(self, host_folder, *arguments):
        return subprocess.run([str(self.korvane), "--store", str(host_folder), *arguments],
                              capture_output=True, text=True, check=False)

    def make(self, template, hosts=HOSTS):
        for host in hosts:
            shutil.copytree(template, self.store(host))
            for key, value in DRIFTS.get(host, []):
                done = self.tool(self.store(host), "set", key, "--", value)
                if done.returncode != 0:
                    raise RuntimeError(f"{host}: korvane set {key} {value}: {done.stderr}")
            if self.ssh is not None and host in self.ssh.folders:
                self.ssh.give(host, self.store(host))

    def files(self):
        """Every file of every store, as bytes."""
        stores = {self.folder} | {self.store(host) for host in HOSTS}
        return {path: path.read_bytes() for store in sorted(stores) if store.is_dir()
                for path in sorted(store.rglob("*")) if path.is_file()}

    def differences(self, host):
        """The settings of `host` that differ from the wanted ones, by korvane diff."""
        done = self.tool(self.store(host), "--json", "diff", str(WANTED))
        if done.returncode != 0:
            return [f"korvane diff failed: {done.stderr.strip()}"]
        return [change["key"] for change in json.loads(done.stdout)["changes"]]


class Ansible:
    """ansible-playbook over the fleet's inventory; each host's result as the tree callback
    writes it, and the output as the default callback shows it."""

    def __init__(self, collections, work, inventories):
        home = work / "ansible-home"
        home.mkdir()
        self.control = work / "cp"
        self.inventories = inventories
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
            "ANSIBLE_COLLECTIONS_PATH": str(collections),
            "ANSIBLE_ASYNC_DIR": str(home / "async"),
            "ANSIBLE_SSH_CONTROL_PATH_DIR": str(self.control),
            "ANSIBLE_CALLBACKS_ENABLED": "tree",
            # Diffs whole, so that both sides can be read back from what is shown.
            "ANSIBLE_DIFF_CONTEXT": "1000",
            "ANSIBLE_NOCOLOR": "1",
        })

    def run(self, playbook, fleet, *options, extra=None, inventories=None):
        """The task results by host, what ansible-playbook printed, and the run's seconds."""
        self.runs += 1
        inventories = inventories or self.inventories
        tree = self.work / f"results-{self.runs}"
        variables = {"korvane_fleet": str(fleet.folder), "korvane_wanted": str(WANTED)}
        variables.update(extra or {})
        inventories = [item for path in inventories for item in ("-i", str(path))]
        command = ["ansible-playbook", *inventories, "-f", str(FORKS),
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
    # Its printer files byte for byte as they were; the hidden files beside them (the lock, the
    # change journal, which records the change and its putting back) may have grown.
    host_folder = fleet.store(FAULT_HOST)

    def printers(files):
        return {path: data for path, data in files.items()
                if path.parent == host_folder and not path.name.startswith(".")}
    checks.expect(printers(fleet.files()) == printers(files_before),
                  f"refusal: {FAULT_HOST}'s printer file changed")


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


# The edge hosts: each its korvane_edge, and its printer drifted in printer.width (640).
EDGE_DRIFT = [("printer.width", "640")]


def edge_inventory(work, root):
    """The edges' inventory: what each host tries, and the connection made awkward for those
    that must fail. Returns the inventory's path and the messages the failing hosts must give."""
    fake_bin = work / "fake-bin"
    fake_bin.mkdir()
    (fake_bin / "uname").write_text("#!/bin/sh\necho Linux aarch64\n")
    (fake_bin / "uname").chmod(0o755)
    fake_shell = work / "fake-sh"
    fake_shell.write_text(f'#!/bin/sh\nPATH={fake_bin}:$PATH exec /bin/sh "$@"\n')
    fake_shell.chmod(0o755)
    hosts = {
        "edge-async": {"korvane_edge": "async"},
        "edge-status": {"korvane_edge": "async_status"},
        "edge-text": {"korvane_edge": "text"},
        "edge-arch": {"korvane_edge": "plain", "ansible_shell_executable": str(fake_shell)},
        "edge-space": {"korvane_edge": "plain", "ansible_remote_tmp": str(work / "remote tmp")},
        "edge-delegate": {"korvane_edge": "delegate"},
    }
    failures = {
        "edge-arch": ["the collection holds no program for this machine's system, Linux aarch64; "
                      "the programs it holds: Linux x86_64, Windows x64, Windows x86"],
        "edge-space": ["holds a space", "set remote_tmp"],
        # Its own task ran (and cached its x86_64), then the one delegated to edge-arch failed.
        "edge-delegate": ["this machine's system, Linux aarch64"],
    }
    if root:
        hosts["edge-noexec"] = {"korvane_edge": "plain",
                                "ansible_remote_tmp": str(work / "noexec" / "tmp")}
        failures["edge-noexec"] = ["could not be run (Permission denied)",
                                   "the folder is on a file system mounted noexec",
                                   "Set remote_tmp"]
    inventory = {"edges": {"hosts": hosts, "vars": {
        "ansible_connection": "local",
        "ansible_python_interpreter": "/usr/bin/python3",
        "korvane_store": "{{ korvane_fleet }}/{{ inventory_hostname }}"}}}
    path = work / "edges-inventory.yml"
    path.write_text(json.dumps(inventory))
    return path, failures


def check_edges(checks, ansible, korvane, template, work):
    """Async, text settings and the failures that name their fix, on hosts of their own."""
    root = os.geteuid() == 0
    inventory, failures = edge_inventory(work, root)
    fleet = Fleet(korvane, work / "edges")
    edges = json.loads(inventory.read_text())["edges"]["hosts"]
    for host in edges:
        shutil.copytree(template, fleet.store(host))
        for key, value in EDGE_DRIFT:
            fleet.tool(fleet.store(host), "set", key, value)
    noexec = work / "noexec"
    if root:
        noexec.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "noexec,size=16m", "tmpfs", str(noexec)],
                       check=True)
    try:
        results, output, seconds = ansible.run(EDGES_PLAYBOOK, fleet, inventories=[inventory])
        print(f"edges: {len(edges)} hosts in {seconds:.1f} s")
    finally:
        if root:
            subprocess.run(["umount", str(noexec)], check=False)
    for host in ("edge-async", "edge-status", "edge-text"):
        result = results.get(host, {})
        checks.expect(not result.get("failed") and result.get("changed") is True and
                      result.get("settings_changed") == ["printer.width"],
                      f"edges: {host} gave {result}")
        differences = fleet.differences(host)
        checks.expect(differences == [], f"edges: {host} still differs in {differences}")
    checks.expect(fleet.differences("edge-delegate") == [],
                  "edges: edge-delegate's own task did not converge its printer")
    checks.expect(results.get("edge-status", {}).get("finished") == 1,
                  f"edges: the async job was not reported finished: {results.get('edge-status')}")
    for host, words in failures.items():
        result = results.get(host, {})
        message = result.get("msg", "")
        checks.expect(result.get("failed") is True and all(word in message for word in words),
                      f"edges: {host} should fail saying {words}: {result}")
    if not root:
        print("edges: not root, so no noexec mount: that case was not run")
    return output


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(sys.argv[1]).resolve()
    korvane = build / "korvane"
    if not korvane.exists():
        print(f"fleet_test: {korvane} is missing: build the native preset first", file=sys.stderr)
        return 1
    programs = build / "ansible_collections/korvane/printer/programs"
    if not list(programs.glob("korvane_settings_linux_*")):
        print(f"fleet_test: {programs} holds no Linux program: build the native preset first",
              file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="ansible-fleet-", dir=build))
    os.chmod(work, 0o755)  # the SSH hosts' accounts reach the export file of the run
    checks = Checks()
    ssh = SshHosts(work, SSH_HOSTS)
    seconds = None
    try:
        # The build's collection with stand-ins for the Windows programs: the action plugin
        # must send the Linux one.
        collections = work / "collections"
        shutil.copytree(build / "ansible_collections", collections / "ansible_collections")
        for name in ("korvane_settings_windows_x86.exe", "korvane_settings_windows_x64.exe"):
            stand_in = collections / "ansible_collections/korvane/printer/programs" / name
            stand_in.write_bytes(b"MZ not a program for Linux")
            stand_in.chmod(0o755)
        template = work / "template"
        template.mkdir()
        shutil.copy(SAMPLE, template)
        imported = Fleet(korvane, work).tool(template, "import", str(WANTED))
        if imported.returncode != 0:
            raise RuntimeError(f"the template printer: {imported.stderr}")
        start = time.monotonic()
        ssh.start()
        ssh_inventory = work / "ssh-inventory.ini"
        ssh.inventory(ssh_inventory, "shops_ssh", "shops")
        ansible = Ansible(collections, work, [INVENTORY, ssh_inventory])
        print(f"sshd on 127.0.0.1:{ssh.port} for {len(SSH_HOSTS)} accounts: "
              f"{time.monotonic() - start:.1f} s")

        converging = Fleet(korvane, work / "converging", ssh)
        converging.make(template)
        results, _, seconds = ansible.run(PLAYBOOK, converging)
        check_changes(checks, results, "first run")
        check_converged(checks, converging, "first run", HOSTS)
        for host in SSH_HOSTS:
            owners = {path.stat().st_uid for path in converging.store(host).rglob("*")}
            checks.expect(owners == {converging.store(host).stat().st_uid},
                          f"first run: {host}'s store holds files of another user")
        results, _, _ = ansible.run(PLAYBOOK, converging)
        check_nothing_changed(checks, results, "second run")
        results, _, _ = ansible.run(EXAMPLE_PLAYBOOK, converging)
        check_nothing_changed(checks, results, "example playbook")

        drifted = Fleet(korvane, work / "drifted", ssh)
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
        check_edges(checks, ansible, korvane, template, work)
    except (RuntimeError, OSError, KeyError, subprocess.CalledProcessError) as error:
        checks.expect(False, f"the test could not run: {error}")
        seconds = None
    finally:
        ssh.stop(work / "cp" if (work / "cp").is_dir() else None)
    if checks.failures:
        print(f"fleet test: {len(checks.failures)} failed expectations; its files are in {work}",
              file=sys.stderr)
        return 1
    shutil.rmtree(work)
    print(f"fleet test passed: {len(HOSTS)} shops ({len(SSH_HOSTS)} over SSH), {len(DRIFTS)} "
          "drifted, one refusing a write; async, text settings and the failures that name their fix")
    print(f"fleet run: {len(HOSTS)} hosts, forks {FORKS}: {seconds:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
