# SPDX-License-Identifier: MIT
"""setuptools' build backend, found offline.

pip builds in an isolated environment that hides the system's packages and would download
setuptools from an index. This backend asks for nothing and, when setuptools is hidden, looks for
it where the system's interpreter keeps its packages (Debian's python3-setuptools and python3-wheel).
"""

import site
import sys

try:
    from setuptools import build_meta as _backend
except ImportError:
    for folder in site.getsitepackages([sys.base_prefix]):
        if folder not in sys.path:
            sys.path.append(folder)
    from setuptools import build_meta as _backend


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


build_wheel = _backend.build_wheel
build_sdist = _backend.build_sdist
prepare_metadata_for_build_wheel = _backend.prepare_metadata_for_build_wheel
build_editable = getattr(_backend, "build_editable", None)
if build_editable is None:
    del build_editable, get_requires_for_build_editable
