#!/usr/bin/python
# The documentation of the binary module korvane_settings, for ansible-doc. The module itself is
# the compiled program of the same name beside this file (korvane_settings.exe on Windows),
# which Ansible runs in preference to this file.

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
  - A binary module; no Python is needed on the managed machine.
version_added: "0.1.0"
options:
  printer:
    description:
      - The name of the printer.
      - Default is the system's default printer, else the only printer there is.
    type: str
  settings:
    description:
      - The wanted settings, a mapping of setting key to value, in the value forms of a Korvane
        export file (integers as numbers, text as strings, records and byte arrays as strings of
        hexadecimal digits, font pairs and arrays as lists).
      - A key the Korvane tool knows takes its value directly; any other key takes a mapping with
        C(type) (a value type code such as C(kValueString), or its short form such as C(string))
        and C(value).
      - Keys are one key in any case, as the registry's value names are (C(PRINTER.WIDTH) is
        C(printer.width)); a key given twice in another case fails the task.
      - The value names the library keeps its own data in (C(FeatureKeyword), C(FeatureKeywordSize),
        C(TTFontSubTable), C(TTFontSubTableSize)) are no settings and fail the task; only a whole
        printer's export (C(korvane export --all)) given as I(src) restores them.
      - Settings are written in the order given.
      - Exactly one of I(settings) and I(src) is required.
    type: dict
  src:
    description:
      - The path, on the managed machine, of a Korvane export file (C(korvane export)) whose
        settings are wanted.
      - The file is checked whole before any printer is opened.
      - An absolute path; the module expands neither C(~) nor environment variables.
    type: str
  store:
    description:
      - Linux only. The folder of simulated printers, one C(.reg) file each.
      - Default is C($KORVANE_STORE), else C($XDG_DATA_HOME/korvane/printers), else
        C(~/.local/share/korvane/printers).
      - An absolute path; the module expands neither C(~) nor environment variables.
    type: str
notes:
  - Supports check mode (reports what would change and writes nothing) and diff mode (the
    settings that differ, before and after).
  - Arguments are checked before anything is touched; an unknown argument, a value of the wrong
    type or a setting the tool would refuse fails the task with a message naming it.
  - A setting that was not set before cannot be removed by the library; when a run fails after
    writing one, it is reported in C(not_rolled_back).
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
author:
  - The Korvane authors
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

- name: The settings of an export file made with korvane export
  korvane.printer.korvane_settings:
    src: C:\ProgramData\Shop\receipt.json
"""

RETURN = r"""
changed:
  description: Whether a setting was changed (in check mode, whether one would be).
  returned: always
  type: bool
settings_changed:
  description:
    - The keys of the settings changed (in check mode, of those that would be), in the order
      written.
    - On a failure, those still holding a changed value because they could not be put back.
  returned: always
  type: list
  elements: str
  sample: ["layout.ScalingMode", "printer.width"]
msg:
  description:
    - What was done, or on a failure the printer, the key and the cause, with the number of
      settings put back.
  returned: always
  type: str
  sample: 2 settings changed, 3 unchanged
printer:
  description: The printer worked on.
  returned: when a printer was chosen
  type: str
  sample: Receipt Printer
rolled_back:
  description: After a failed write, the keys of the settings put back to their earlier values,
    last changed first.
  returned: on a failed write
  type: list
  elements: str
not_rolled_back:
  description: After a failed write, the settings that could not be put back, each with why.
  returned: on a failed write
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
  description: In diff mode, the settings that differ, before (null when not set) and after.
  returned: in diff mode, when a printer was read
  type: dict
  sample: {"before": {"printer.width": 640}, "after": {"printer.width": 576}}
"""

if __name__ == "__main__":
    # Reached only when the compiled module is missing (the collection run from the sources).
    import json
    import sys

    print(json.dumps({"failed": True, "msg": "korvane_settings is a compiled module: build Korvane "
                      "(cmake --build --preset native) and use the collection it assembles"}))
    sys.exit(1)
