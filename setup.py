# SPDX-License-Identifier: MIT
"""Builds the Python module rigcal with the library inside it.

The extension is the project's own CMake target rigcal_python, configured with the static
library linked in (RIGCAL_PYTHON_STATIC) and built in setuptools' temporary folder; the
module file is then put where setuptools installs the extension. pybind11's CMake package
(from the same pybind11 that pip sees) and the Python that runs this script build it.
"""

import os
import re
import shutil
import subprocess
import sys

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of the project, as CMakeLists.txt declares it."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(rigcal VERSION ([0-9.]+)", f.read()).group(1)


class cmake_build_ext(build_ext):
    """Builds each extension as the CMake target of its name, then copies the module."""

    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = [
            "cmake", "-S", ROOT, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_TESTING=OFF",
            "-DRIGCAL_MAN=OFF",
            "-DRIGCAL_PYTHON_STATIC=ON",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-Dpybind11_DIR=" + pybind11.get_cmake_dir(),
        ]
        subprocess.check_call(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", build, "--target", ext.target, "-j", jobs])
        built = [name for name in os.listdir(os.path.join(build, "python"))
                 if name.startswith(ext.name + ".") and name.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError("the CMake build made no single module file: %r" % built)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "python", built[0]), target)


class cmake_extension(Extension):
    """An extension that the CMake target of the given name builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


setup(
    version=project_version(),
    packages=[],
    py_modules=[],
    ext_modules=[cmake_extension("rigcal", "rigcal_python")],
    cmdclass={"build_ext": cmake_build_ext},
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
    zip_safe=False,
)
