"""The binding as a package: pip installs bindings/python into a fresh virtual environment,
and the installed package finds the library as the uninstalled one does."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Debian's interpreter: its setuptools and wheel build the package without a network.
DEBIAN_PYTHON = "/usr/bin/python3"


def _project_version():
    """The version the top-level CMakeLists.txt gives the project."""
    with open(os.path.join(SOURCE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(krdxReadCardDriver VERSION ([0-9.]+)", f.read()).group(1)


def _offline_pip_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
    env.pop("PYTHONPATH", None)
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PYTHONDONTWRITEBYTECODE="1")
    return env


@unittest.skipUnless(os.path.exists(DEBIAN_PYTHON), "no Debian python3")
class PipInstallTest(unittest.TestCase):
    def test_pip_installs_the_package_into_a_venv_and_it_loads_the_library(self):
        env = _offline_pip_environment()
        with tempfile.TemporaryDirectory(prefix="krdx-pip-") as scratch:
            # A copy, so that the build's leftovers (build/, *.egg-info) stay out of the tree.
            source = os.path.join(scratch, "python")
            shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "build",
                                                                          "*.egg-info",
                                                                          "__pycache__"))
            venv = os.path.join(scratch, "venv")
            subprocess.run([DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", venv],
                           check=True, env=env)
            python = os.path.join(venv, "bin", "python")
            installed = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation",
                                        source], env=env, capture_output=True, text=True)
            self.assertEqual(0, installed.returncode, installed.stdout + installed.stderr)
            probe = ("import krdx, sys; print(krdx.__file__); "
                     "reader = krdx.Reader(transfer=lambda d, data: d == 0 or None); "
                     "print(reader.error_code); reader.close()")
            run = subprocess.run([python, "-c", probe], cwd=scratch, env=env,
                                 capture_output=True, text=True)
            self.assertEqual(0, run.returncode, run.stderr)
            where, code = run.stdout.split()
            self.assertTrue(where.startswith(venv + "/lib/"), where)
            self.assertEqual("0", code)
            listed = subprocess.run([python, "-m", "pip", "show", "krdx"], env=env,
                                    capture_output=True, text=True).stdout
            self.assertIn("Version: %s\n" % _project_version(), listed)


if __name__ == "__main__":
    unittest.main()
