#!/usr/bin/python3
"""ansible-test, offline: its sanity tests run in the virtual environments it makes for them, but
those see the system's Python packages (Debian's voluptuous, pylint, pycodestyle, yamllint, ...)
and nothing is installed into them with pip, which would download.

    ansible_test_offline.py sanity [OPTIONS]      (from the collection's folder, as ansible-test)
"""

import sys

# pylint: disable=import-error,wrong-import-position
from ansible_test._internal.commands import sanity

_create_virtual_environment = sanity.create_virtual_environment


def _create_with_system_packages(args, python, path, system_site_packages=False, pip=False):
    del system_site_packages
    return _create_virtual_environment(args, python, path, True, pip)


sanity.create_virtual_environment = _create_with_system_packages
sanity.run_pip = lambda *args, **kwargs: None

from ansible_test._internal import main  # noqa: E402

main(sys.argv)
