#!/usr/bin/python3
"""Times the module korvane_settings over a converged fleet beside Ansible's own ping module on
the same hosts: one task on local hosts (connection local) at several fork counts, and on hosts
over SSH (accounts of their own when run as root, through an sshd on loopback, as in the fleet
test), each the better of two runs. Prints a Markdown table. A measurement, not a test.

    bench/fleet_bench.py BUILD [--hosts N] [--ssh-hosts N] [--forks 1,10,50]
BUILD is a Linux build that holds korvane and the collection (build/release after
scripts/run collection and scripts/run list).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TESTS = ROOT / "integrations" / "ansible" / "tests"
sys.path.insert(0, str(TESTS))
from ssh_hosts import SshHosts  # noqa: E402  (the fleet test's SSH hosts)

WANTED = TESTS / "wanted.json"
SAMPLE = ROOT / "examples" / "printers" / "receipt-printer.reg"
MODULE_PLAY = """- name: Receipt printers at the shop standard
  hosts: fleet
  gather_facts: false
  tasks:
    - name: Shop standard settings
      korvane.printer.korvane_settings:
        printer: Receipt Printer
        src: "{{ korvane_wanted }}"
        store: "{{ korvane_store }}"
"""
PING_PLAY = """- name: Ping
  hosts: fleet
  gather_facts: false
  tasks:
    - name: Ping
      ansible.builtin.ping:
"""


def ansible_environment(work, build):
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("ANSIBLE_")}
    home = work / "ansible-home"
    home.mkdir(exist_ok=True)
    (work / "ansible.cfg").write_text("")
    environment.update({
        "ANSIBLE_CONFIG": str(work / "ansible.cfg"),
        "ANSIBLE_HOME": str(home),
        "ANSIBLE_LOCAL_TEMP": str(home / "tmp"),
        "ANSIBLE_COLLECTIONS_PATH": str(build),
        "ANSIBLE_SSH_CONTROL_PATH_DIR": str(work / "cp"),
        "ANSIBLE_NOCOLOR": "1",
    })
    return environment


def timed(playbook, inventory, forks, environment, variables):
    """The better of two runs' seconds; fails when a host did not come out ok and unchanged."""
    best = None
    for _ in range(2):
        start = time.monotonic()
        done = subprocess.run(["ansible-playbook", "-i", str(inventory), "-f", str(forks),
                               "-e", json.dumps(variables), str(playbook)],
                              capture_output=True, text=True, env=environment, check=False)
        seconds = time.monotonic() - start
        if done.returncode != 0 or "changed=1" in done.stdout:
            raise RuntimeError(f"{playbook.name} failed or changed a host:\n{done.stdout[-2000:]}")
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=Path)
    parser.add_argument("--hosts", type=int, default=100)
    parser.add_argument("--ssh-hosts", type=int, default=10)
    parser.add_argument("--forks", default="1,10,50")
    options = parser.parse_args()
    build = options.build.resolve()
    korvane = build / "korvane"
    if not korvane.exists() or not list(build.glob("ansible_collections/korvane/printer/programs/*")):
        print(f"fleet_bench: {build} holds no korvane or no collection: run scripts/run collection "
              "and scripts/run list first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="fleet-bench-", dir=build))
    os.chmod(work, 0o755)
    ssh_names = [f"ssh{n:02d}" for n in range(1, options.ssh_hosts + 1)]
    ssh = SshHosts(work, ssh_names)
    try:
        template = work / "template"
        template.mkdir()
        shutil.copy(SAMPLE, template)
        subprocess.run([str(korvane), "--store", str(template), "import", str(WANTED)],
                       check=True, capture_output=True)
        hosts = [f"h{n:03d}" for n in range(1, options.hosts + 1)]
        for host in hosts:
            shutil.copytree(template, work / "stores" / host)
        inventory = work / "local.ini"
        inventory.write_text("[fleet]\n" + "\n".join(hosts) + "\n[fleet:vars]\n"
                             "ansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n"
                             f"korvane_store={work}/stores/{{{{ inventory_hostname }}}}\n")
        (work / "module.yml").write_text(MODULE_PLAY)
        (work / "ping.yml").write_text(PING_PLAY)
        environment = ansible_environment(work, build)
        variables = {"korvane_wanted": str(WANTED), "korvane_fleet": str(work / "stores")}
        program = next(build.glob("ansible_collections/korvane/printer/programs/korvane_settings_linux_*"))
        print(f"{options.hosts} local hosts of a converged fleet, the collection of {build} "
              f"(its program {program.stat().st_size / 1e6:.1f} MB); the better of two runs")
        print()
        print("| hosts | forks | `korvane_settings` | `ping` |")
        print("|---|---|---|---|")
        for forks in [int(f) for f in options.forks.split(",")]:
            module = timed(work / "module.yml", inventory, forks, environment, variables)
            ping = timed(work / "ping.yml", inventory, forks, environment, variables)
            print(f"| {options.hosts} local | {forks} | {module:.2f} s | {ping:.2f} s |", flush=True)
        if ssh_names:
            ssh.start()
            for host in ssh_names:
                store = ssh.folders[host] / "stores"
                shutil.copytree(template, store)
                ssh.give(host, store)
            ssh_inventory = work / "ssh.ini"
            ssh.inventory(ssh_inventory, "fleet_ssh", "fleet")
            module = timed(work / "module.yml", ssh_inventory, 10, environment, variables)
            ping = timed(work / "ping.yml", ssh_inventory, 10, environment, variables)
            print(f"| {len(ssh_names)} SSH | 10 | {module:.2f} s | {ping:.2f} s |")
    finally:
        ssh.stop(work / "cp" if (work / "cp").is_dir() else None)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
