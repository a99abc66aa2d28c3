# Copyright: the Korvane authors
# Apache License 2.0 (see the collection's LICENSE)
"""The action of korvane_settings on the controller: it runs the compiled module on the managed
machine, where no Python is needed. The program is the collection's
programs/korvane_settings_program (korvane_settings_program.exe for Windows machines), kept out
of plugins/modules so that it is no module of its own; plugins/modules/korvane_settings.py
documents it and holds the names and types of its arguments, which ansible-lint and
ansible-test load from there. The program checks its arguments itself."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.plugins.action import ActionBase

PROGRAM = "korvane_settings_program"
PROGRAMS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "programs")


class ActionModule(ActionBase):
    """Runs the compiled module with the task's arguments and returns its result."""

    _supports_check_mode = True
    _supports_async = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp  # no longer used by the action plugins of current Ansible
        self._shared_loader_obj.module_loader.add_directory(PROGRAMS)
        result.update(self._execute_module(module_name=PROGRAM, module_args=self._task.args,
                                           task_vars=task_vars))
        return result
