# Copyright: the Korvane authors
# Apache License 2.0 (see the collection's LICENSE)
"""The action of korvane_settings on the controller: it runs the compiled module on the managed
machine, where no Python is needed. The collection holds one program for each system and
architecture it supports, programs/korvane_settings_SYSTEM_ARCH (.exe for Windows), kept out of
plugins/modules so that none is a module of its own; plugins/modules/korvane_settings.py
documents the module and holds the names and types of its arguments, which ansible-lint and
ansible-test load from there. The program checks its arguments itself.

The machine's system and architecture come from its facts when they were gathered, else from one
probe (uname, or the processor architecture on Windows), whose answer is returned as the fact
korvane_printer_target so that the host's later tasks probe no more."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re

from ansible.plugins.action import ActionBase

PROGRAMS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "programs")
PREFIX = "korvane_settings_"
FACT = "korvane_printer_target"
# The architecture names of uname and of Windows' PROCESSOR_ARCHITECTURE, as the programs are named.
ARCHITECTURES = {
    "x86_64": "x86_64", "amd64": "x86_64",
    "i386": "x86", "i486": "x86", "i586": "x86", "i686": "x86", "x86": "x86",
    "aarch64": "aarch64", "arm64": "aarch64",
}
SHOWN_SYSTEMS = {"linux": "Linux", "windows": "Windows"}


def held_programs(folder=PROGRAMS):
    """The targets ("linux_x86_64", "windows_x64", ...) whose program the collection holds, each
    with its module name."""
    held = {}
    try:
        names = os.listdir(folder)
    except OSError:
        names = []
    for name in names:
        match = re.match(r"^%s([a-z0-9]+_[a-z0-9_]+?)(\.exe)?$" % PREFIX, name)
        if match and (match.group(1).startswith("windows_") == bool(match.group(2))):
            held[match.group(1)] = PREFIX + match.group(1)
    return held


def normalized_target(system, architecture):
    """A system and architecture as a fact or a probe gives them, as a target: ("Linux",
    "x86_64") is "linux_x86_64", ("Win32NT", "64-bit") is "windows_x64"."""
    system = (system or "").strip().lower()
    architecture = (architecture or "").strip().lower()
    if system in ("win32nt", "windows", "windows_nt") or system.startswith("mingw"):
        system = "windows"
        if architecture in ("64-bit", "amd64", "x86_64", "x64", "true"):
            architecture = "x64"
        elif architecture in ("32-bit", "x86", "i386", "i686", "false"):
            architecture = "x86"
        elif architecture in ("arm64", "aarch64"):
            architecture = "arm64"
    else:
        architecture = ARCHITECTURES.get(architecture, architecture)
    if not re.match(r"^[a-z0-9]+$", system) or not re.match(r"^[a-z0-9_]+$", architecture):
        return None
    return "%s_%s" % (system, architecture)


def shown_target(target):
    system, architecture = target.split("_", 1)
    return "%s %s" % (SHOWN_SYSTEMS.get(system, system), architecture)


def choose_program(target, held):
    """The module name of the program for `target`, or None. 64-bit Windows runs the 32-bit
    program when the collection holds no 64-bit one."""
    for candidate in (target, "windows_x86" if target == "windows_x64" else None):
        if candidate in held:
            return held[candidate]
    return None


def no_program_message(system_shown, held):
    holds = ", ".join(shown_target(target) for target in sorted(held)) or "none"
    return ("korvane_settings: the collection holds no program for this machine's system, %s; "
            "the programs it holds: %s. A collection that holds the program for this system and "
            "architecture is needed: scripts/package --collection writes the Galaxy archive "
            "with all of them, scripts/run collection the Linux one of this machine."
            % (system_shown, holds))


class ActionModule(ActionBase):
    """Runs the compiled module built for the managed machine with the task's arguments and
    returns its result."""

    def _facts(self, task_vars):
        if self._task.delegate_to:
            delegated = (task_vars.get("ansible_delegated_vars") or {}).get(self._task.delegate_to) or {}
            return delegated.get("ansible_facts") or {}
        return task_vars.get("ansible_facts") or {}

    def _probe(self):
        """The machine's system and architecture by one command, or (None, why)."""
        if getattr(self._connection._shell, "SHELL_FAMILY", "") == "powershell":
            shown = "[Environment]::Is64BitOperatingSystem"
            command = self._connection._shell._encode_script(
                "if (%s) { 'Windows 64-bit' } else { 'Windows 32-bit' }" % shown)
        else:
            shown = command = "uname -sm"
        done = self._low_level_execute_command(command, sudoable=False)
        answer = (done.get("stdout") or "").split()
        if done.get("rc") != 0 or len(answer) != 2:
            said = " ".join(((done.get("stdout") or "") + (done.get("stderr") or "")).split())
            return None, "%s answered %r, exit status %s" % (shown, said[:200], done.get("rc"))
        return answer, None

    def _target(self, task_vars):
        """(target or None, shown system, probed): from the cached fact, the gathered facts or
        a probe."""
        facts = self._facts(task_vars)
        if facts.get(FACT):
            return facts[FACT], shown_target(facts[FACT]), False
        if facts.get("system") and facts.get("architecture"):
            system, architecture = facts["system"], facts["architecture"]
            if facts.get("os_family") == "Windows":
                system = "windows"
            target = normalized_target(system, architecture)
            return target, "%s %s" % (facts["system"], architecture), False
        answer, why = self._probe()
        if answer is None:
            return None, "unknown (%s)" % why, False
        return normalized_target(*answer), " ".join(answer), True

    def _tmp_problem(self):
        """Why a program cannot be run from the remote temporary folder, or None."""
        if getattr(self._connection._shell, "SHELL_FAMILY", "") == "powershell":
            return None  # on Windows PowerShell's exec wrapper starts it, not a command line
        tmpdir = self._connection._shell.tmpdir
        if tmpdir and re.search(r"\s", tmpdir):
            return ("korvane_settings: the remote temporary folder %r holds a space, which "
                    "Ansible does not quote in the command that runs a binary module: set "
                    "remote_tmp (the ansible_remote_tmp variable, or ANSIBLE_REMOTE_TEMP) to a "
                    "folder whose path holds none" % tmpdir)
        return None

    def _exec_problem(self, result):
        """A clearer message for a program that the machine would not run, or None: the shell's
        Permission denied (exit 126) for a program it may read, which is a folder mounted noexec
        when findmnt says so."""
        if result.get("rc") != 126 or "Permission denied" not in (result.get("module_stderr") or ""):
            return None
        tmpdir = self._connection._shell.tmpdir or "(the remote temporary folder)"
        done = self._low_level_execute_command(
            "findmnt -n -o OPTIONS --target %s" % self._connection._shell.quote(tmpdir), sudoable=False)
        options = (done.get("stdout") or "").strip().split(",")
        why = ("the folder is on a file system mounted noexec" if "noexec" in options else
               "the folder may be on a file system mounted noexec (findmnt could not tell)")
        return ("korvane_settings: the program copied to %s could not be run (Permission denied): "
                "%s. Set remote_tmp (the ansible_remote_tmp variable, or ANSIBLE_REMOTE_TEMP) to "
                "a folder on a file system that lets programs run" % (tmpdir, why))

    def run(self, tmp=None, task_vars=None):
        # The program runs under Ansible's async wrapper as any module does (ActionBase's
        # constructor sets both to their defaults).
        self._supports_check_mode = True
        self._supports_async = True
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp  # no longer used by the action plugins of current Ansible
        task_vars = task_vars or {}
        wrap_async = bool(self._task.async_val) and not self._connection.has_native_async

        target, system_shown, probed = self._target(task_vars)
        if probed and target and not self._task.delegate_to:
            result["ansible_facts"] = {FACT: target}
        held = held_programs()
        program = choose_program(target, held) if target else None
        if program is None:
            result.update(failed=True, changed=False, settings_changed=[],
                          msg=no_program_message(system_shown, held))
            return result

        if self._connection._shell.tmpdir is None:
            self._make_tmp_path()
        problem = self._tmp_problem()
        if problem:
            result.update(failed=True, changed=False, settings_changed=[], msg=problem)
            self._remove_tmp_path(self._connection._shell.tmpdir)
            return result

        self._shared_loader_obj.module_loader.add_directory(PROGRAMS)
        # The play's and the task's names, which the printer's change journal records.
        arguments = dict(self._task.args)
        arguments["_korvane_play"] = (task_vars or {}).get("ansible_play_name", "")
        arguments["_korvane_task"] = self._task.get_name()
        executed = self._execute_module(module_name=program, module_args=arguments,
                                        task_vars=task_vars, wrap_async=wrap_async)
        problem = self._exec_problem(executed)
        if problem:
            executed = dict(failed=True, changed=False, settings_changed=[], msg=problem)
        facts = executed.pop("ansible_facts", None)
        result.update(executed)
        if facts:
            result.setdefault("ansible_facts", {}).update(facts)
        if not wrap_async:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
