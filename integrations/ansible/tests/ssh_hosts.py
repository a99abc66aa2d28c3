"""Managed machines over real SSH for the fleet test: an sshd of the test's own on loopback (a
free port, its host key, its configuration and its authorized keys in the test's folder), and
the accounts it logs in to. Run as root, the test makes one account per host (removed at the
end); otherwise every host is the test's own account, which an unprivileged sshd can log in to.
"""

import os
import pwd
import shutil
import socket
import subprocess
import time
from pathlib import Path

SSHD = Path("/usr/sbin/sshd")
ACCOUNT_PREFIX = "kvfleet"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def remove_stale_accounts():
    """Accounts of earlier runs that were killed before removing theirs (their process is gone)."""
    for entry in pwd.getpwall():
        parts = entry.pw_name.split("-")
        if parts[0] != ACCOUNT_PREFIX or len(parts) != 3 or not parts[1].isdigit():
            continue
        if not Path(f"/proc/{parts[1]}").exists():
            subprocess.run(["userdel", "--remove", entry.pw_name], capture_output=True, check=False)


class SshHosts:
    """Inventory hosts reached over SSH as separate accounts; each has a folder it owns, under
    which its stores of printers go."""

    def __init__(self, work, hosts):
        self.work = work / "ssh"
        self.work.mkdir()
        self.hosts = list(hosts)
        self.root = os.geteuid() == 0
        self.accounts = {}
        self.folders = {}
        self.process = None
        self.port = None

    def start(self):
        if not SSHD.exists():
            raise RuntimeError(f"{SSHD} is missing: install openssh-server "
                               "(scripts/test install does)")
        key = self.work / "id_ed25519"
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
        host_key = self.work / "host_ed25519"
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(host_key)],
                       check=True)
        keys = self.work / "authorized_keys"
        keys.mkdir()
        if self.root:
            remove_stale_accounts()
        for number, host in enumerate(self.hosts, 1):
            if self.root:
                account = f"{ACCOUNT_PREFIX}-{os.getpid()}-{number}"
                # No password ("*"), but not locked ("!"), which sshd without PAM refuses.
                subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh",
                                "--password", "*", account],
                               check=True, capture_output=True)
                folder = Path(pwd.getpwnam(account).pw_dir) / "korvane"
            else:
                account = pwd.getpwuid(os.geteuid()).pw_name
                folder = self.work / host
            self.accounts[host] = account
            self.folders[host] = folder
            folder.mkdir()
            self.give(host, folder)
            shutil.copy(f"{key}.pub", keys / account)
            os.chmod(keys / account, 0o644)
        os.chmod(self.work, 0o755)
        os.chmod(keys, 0o755)
        self.port = free_port()
        config = self.work / "sshd_config"
        config.write_text("\n".join([
            "ListenAddress 127.0.0.1",
            f"Port {self.port}",
            f"HostKey {host_key}",
            f"PidFile {self.work / 'sshd.pid'}",
            f"AuthorizedKeysFile {keys}/%u",
            f"AllowUsers {' '.join(sorted(set(self.accounts.values())))}",
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "UsePAM no",
            "StrictModes no",
            "LogLevel ERROR",
            "",
        ]))
        if self.root:
            Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)  # sshd's privilege separation
        self.process = subprocess.Popen([str(SSHD), "-D", "-e", "-f", str(config)],
                                        stderr=open(self.work / "sshd.log", "wb"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"sshd exited: {(self.work / 'sshd.log').read_text()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("sshd did not listen within 10 s")

    def give(self, host, path):
        """Makes `path` (a folder, with everything in it) the host's account's own."""
        if self.root:
            subprocess.run(["chown", "-R", f"{self.accounts[host]}:", str(path)], check=True)

    def inventory(self, path, group, parent):
        """An inventory file of the hosts in `group`, a child of `parent`, each with its
        connection and its folder."""
        lines = [f"[{group}]"]
        for host in self.hosts:
            lines.append(f"{host} ansible_user={self.accounts[host]} korvane_ssh_folder={self.folders[host]}")
        lines += [f"[{group}:vars]",
                  "ansible_connection=ssh",
                  "ansible_host=127.0.0.1",
                  f"ansible_port={self.port}",
                  f"ansible_ssh_private_key_file={self.work / 'id_ed25519'}",
                  "ansible_ssh_common_args='-o StrictHostKeyChecking=no "
                  f"-o UserKnownHostsFile={self.work / 'known_hosts'}'",
                  "ansible_python_interpreter=/usr/bin/python3",
                  # The account's own, not the controller's of the local hosts.
                  "ansible_remote_tmp=~/.ansible/tmp",
                  "korvane_store={{ korvane_ssh_folder }}/{{ korvane_fleet | basename }}",
                  f"[{parent}:children]",
                  group,
                  ""]
        path.write_text("\n".join(lines))

    def stop(self, control_folder=None):
        # Ansible's persistent SSH connections first, which hold sessions of the accounts.
        for socket_path in sorted(Path(control_folder).iterdir()) if control_folder else []:
            subprocess.run(["ssh", "-o", f"ControlPath={socket_path}", "-O", "exit", "127.0.0.1"],
                           capture_output=True, check=False, timeout=10)
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.root:
            for account in self.accounts.values():
                subprocess.run(["userdel", "--force", "--remove", account], capture_output=True,
                               check=False)
