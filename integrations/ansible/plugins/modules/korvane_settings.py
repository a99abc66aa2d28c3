# Copyright: the Korvane authors
# Apache License 2.0 (see the collection's LICENSE)
# The documentation of korvane_settings and the names and types of its arguments, which ansible-doc,
# ansible-lint and ansible-test read from here. The module itself is a compiled program that the
# collection's action plugin (plugins/action/korvane_settings.py) runs on the managed machine,
# the one of programs/ built for its system and architecture.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: korvane_settings
short_description: Keeps a receipt printer at the settings given
description:
  - Reads the settings of one printer through the Korvane library, writes those that differ from
    the ones given, reads each back from the printer and, when a write does not take, puts back
    what it had changed (last changed first) and fails.
  - On Windows it works on the printers installed in the spooler. It loads C(korvane.dll) from its
    own folder, else from the absolute folders of the PATH in order (never from the current
    folder); as Ansible runs a module from a temporary folder, install C(korvane.dll) on each
    machine in a folder on the system's PATH. On Linux it works on simulated printers kept as
    registry export (C(.reg)) files in a store folder.
  - A binary module; no Python is needed on the managed machine. The collection holds a program
    for each system and architecture it supports (Linux x86-64, 32-bit and 64-bit Windows); the
    action plugin sends each machine the one built for it, from its facts when gathered, else from
    one probe whose answer it returns as the fact C(korvane_printer_target).
version_added: "0.1.0"
options:
  printer:
    description:
      - The name of the printer, in any case; the result names it as the printer does.
      - Default is the system's default printer, else the only printer there is.
      - A name that no printer has fails the task, naming the printers there are.
    type: str
  settings:
    description:
      - The wanted settings, a mapping of setting key to value, in the value forms of a Korvane
        export file (integers as numbers, text as strings, records and byte arrays as strings of
        hexadecimal digits, font pairs and arrays as lists).
      - A key the Korvane tool knows takes its value directly; any other key takes a mapping with
        C(type) (a value type code such as C(kValueString), or its short form such as C(string))
        and C(value).
      - The fields of the DEVMODE's OEM area take their C(devmode:) keys, as the tool's do
        (C(devmode:cutter.DocEnd.Mode) ... C(devmode:TestPrintMode), integers); a C(devmode:) key
        that names no field fails the task, naming the nearest field.
      - Keys are one key in any case, as the registry's value names are (C(PRINTER.WIDTH) is
        C(printer.width)); a key given twice in another case fails the task.
      - The value names the library keeps its own data in (C(FeatureKeyword), C(FeatureKeywordSize),
        C(TTFontSubTable), C(TTFontSubTableSize)) are no settings and fail the task; only a whole
        printer's export (C(korvane export --all)) given as I(src) restores them.
      - Settings are written in the order given.
      - As Ansible's own C(dict) options do, also taken as a string holding a JSON object, or
        C(KEY=VALUE) fields separated by commas or spaces (each value a string, which the
        setting's type converts).
      - A key close to one the tool knows fails the task asking whether that key was meant,
        rather than being taken as another setting.
      - Exactly one of I(settings), I(src) and I(undo) is required.
    type: dict
  src:
    description:
      - The path, on the managed machine, of a Korvane export file (C(korvane export)) whose
        settings are wanted.
      - The file is checked whole before any printer is opened.
      - An absolute path; the module expands neither C(~) nor environment variables, and refuses
        a relative path.
      - A file that cannot be read fails the task saying why (no such file, a folder, permission
        denied).
    type: str
  undo:
    description:
      - The id of a change in the printer's journal (a C(change_id) this module returned, or one
        that C(korvane history) lists; 6 or more of its first digits). Its settings are wanted
        back at their values before it, and the journal records the run as its undo.
      - A setting changed again since that change fails the task, naming it, before anything is
        written; one already at its earlier value is unchanged.
    type: str
  journal_message:
    description:
      - A note for the change in the printer's journal, which C(korvane history) shows.
      - Not C(message), a name Ansible keeps for itself.
    type: str
  journal_limit:
    description:
      - The size in bytes past which the printer's change journal moves its older records into a
        compressed file beside it.
    type: int
    default: 16777216
  store:
    description:
      - Linux only. The folder of simulated printers, one C(.reg) file each.
      - Default is C($KORVANE_STORE), else C($XDG_DATA_HOME/korvane/printers), else
        C(~/.local/share/korvane/printers).
      - An absolute path; the module expands neither C(~) nor environment variables, and refuses
        a relative path.
    type: str
requirements:
  - On Windows, C(korvane.dll) of the program's architecture in a folder on the system's PATH (or
    beside the program).
  - On Linux, any x86-64 Linux with a kernel of 3.2 or later (the program is linked statically,
    so the machine's C library and C++ runtime do not matter), and the simulated printers of a
    store folder; no printer system is used.
  - A remote temporary folder (C(remote_tmp)) whose path holds no space, on a file system that
    lets programs run (not mounted C(noexec)); otherwise the task fails saying which.
  - No Python on the managed machine (but under C(async), whose wrapper Ansible runs in Python).
notes:
  - A run that finds every setting already as wanted, and a check-mode run, only read the
    printer; they need no right to change it and create no file (on Linux, a store the user may
    read but not write does). Only a run with something to write takes the printer for the
    change, and it reads the printer again before writing, as another run may have changed it.
  - Values are converted as Ansible converts a module's options. An integer setting also takes a
    string of decimal digits (an extra variable C(-e width=640) arrives as the string C("640")) or
    a boolean (C(yes) is 1), a list of integers a list of such, and a string setting a number as
    its text. A value that cannot be converted fails the task, naming the setting, before
    anything is written.
  - Arguments are checked before anything is touched; an unknown argument, a value of the wrong
    type or a setting the tool would refuse fails the task with a message naming it.
  - A setting that was not set before cannot be removed by the library; when a run fails after
    writing one, it is reported in C(not_rolled_back).
  - Every run that writes is recorded in the printer's change journal (program C(ansible), with
    the play's and the task's names) before its first write; a check-mode run records nothing.
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.flow
attributes:
  action:
    support: full
  async:
    support: full
    details: Polled, or started with C(poll) 0 and followed with M(ansible.builtin.async_status).
  bypass_host_loop:
    support: none
  check_mode:
    support: full
    details: Reports what would change and writes nothing.
  diff_mode:
    support: full
    details: The settings that differ, before (null when not set) and after.
  platform:
    support: full
    platforms: posix, windows
author:
  - Korvane authors (@korvane)
"""

EXAMPLES = r"""
- name: Receipt printers carry the shop's cutter, layout and font settings
  korvane.printer.korvane_settings:
    printer: Receipt Printer
    settings:
      layout.ScalingMode: 2
      printer.width: 576
      barcode.HRIHeight.FontA: 24
      font.TTFSubstitutes: [["Arial", "Font B"], ["Courier New", "Font B"]]
      note.text:
        type: kValueString
        value: front counter

- name: Put back the change a run returned
  korvane.printer.korvane_settings:
    printer: Receipt Printer
    undo: "{{ receipt_change.change_id }}"
    journal_message: back to the old paper width

- name: The settings of an export file made with korvane export
  korvane.printer.korvane_settings:
    src: C:\ProgramData\Shop\receipt.json
"""

RETURN = r"""
change_id:
  description:
    - The id of the change in the printer's journal, which I(undo) takes; also when the change
      failed and was put back.
  returned: when the printer's journal recorded a change
  type: str
  sample: 3f2a9c1b7d4e
ansible_facts:
  description: The machine's system and architecture as the action plugin found them, kept for
    the host's later tasks.
  returned: when the action plugin asked the machine
  type: dict
  contains:
    korvane_printer_target:
      description: The system and architecture, as the collection's programs are named.
      type: str
      sample: linux_x86_64
changed:
  description: Whether a setting was changed (in check mode, whether one would be).
  returned: always
  type: bool
settings_changed:
  description:
    - The keys of the settings changed (in check mode, of those that would be), in the order
      written.
    - On a failure, those still holding a changed value because they could not be put back; an
      empty list when the task failed before writing.
  returned: always
  type: list
  elements: str
  sample: ["layout.ScalingMode", "printer.width"]
msg:
  description:
    - What was done, or on a failure what is at fault; after a failed write the printer, the key
      and the cause, with the number of settings put back.
  returned: always
  type: str
  sample: 2 settings changed, 3 unchanged
printer:
  description: The printer worked on, as the printer names itself.
  returned: once a printer was chosen
  type: str
  sample: Receipt Printer
rolled_back:
  description: The keys of the settings put back to their earlier values, last changed first.
  returned: after a failed write
  type: list
  elements: str
not_rolled_back:
  description: The settings that could not be put back, each with why.
  returned: after a failed write
  type: list
  elements: dict
  contains:
    key:
      description: The setting key.
      type: str
    msg:
      description: Why it could not be put back and what it holds now.
      type: str
diff:
  description:
    - The settings that differ, before and after; on a failure after the printer was read, the
      changes that were to be made.
  returned: in diff mode, once the printer was read
  type: dict
  contains:
    before_header:
      description: The printer's name.
      type: str
    after_header:
      description: The printer's name.
      type: str
    before:
      description: Each differing setting's value on the printer, null when not set.
      type: dict
    after:
      description: Each differing setting's wanted value.
      type: dict
  sample:
    before_header: Receipt Printer
    after_header: Receipt Printer
    before: {"printer.width": 640}
    after: {"printer.width": 576}
"""

from ansible.module_utils.basic import AnsibleModule

ARGUMENT_SPEC = dict(
    printer=dict(type="str"),
    settings=dict(type="dict"),
    src=dict(type="str"),
    undo=dict(type="str"),
    journal_message=dict(type="str"),
    journal_limit=dict(type="int", default=16777216),
    store=dict(type="str"),
)


def main():
    """Declares the arguments as the documentation gives them, for the tools that read them from
    here. The module is the compiled program, which the action plugin runs; this never is."""
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True,
                           mutually_exclusive=[("settings", "src", "undo")],
                           required_one_of=[("settings", "src", "undo")])
    module.fail_json(msg="korvane_settings runs as the collection's compiled program for the "
                     "machine, through the collection's action plugin")


if __name__ == "__main__":
    main()
