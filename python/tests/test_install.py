"""`pip install ./python` as the README says, each way a user may run it, offline: into a venv
that sees Debian's packages (numpy, Pillow, and `wheel`), into a bare venv (no `wheel`, no
numpy: loads give bytes), outside any venv (the user's site folder), and with a Python that is
not the system's (the first python3 on PATH may be a pyenv one). Each installed copy must
import from where it was installed and decode as this one does."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import bmpf
import support

SOURCE = os.path.join(support.ROOT, "python")
SYSTEM = "/usr/bin/python3"
PROBE = """
import hashlib, sys, bmpf
got = bmpf.load(sys.argv[1])
raw = got if isinstance(got, bytes) else got.tobytes()
print(bmpf.__file__, type(got).__name__, hashlib.sha256(raw).hexdigest(), bmpf.__version__)
"""


def other_python():
    """The first python3 on PATH that is not the system's, or None."""
    system = os.path.realpath(SYSTEM)
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, "python3")
        if not os.access(candidate, os.X_OK) or folder.startswith(os.path.dirname(sys.executable)):
            continue
        r = subprocess.run([candidate, "-c", "import sys; print(sys.base_prefix)"], capture_output=True, text=True)
        real = subprocess.run([candidate, "-c", "import os, sys; print(os.path.realpath(sys.executable))"],
                              capture_output=True, text=True).stdout.strip()
        if r.returncode == 0 and real != system and not real.startswith("/usr/bin/"):
            return candidate
    return None


@unittest.skipUnless(os.access(SYSTEM, os.X_OK), "no /usr/bin/python3")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bmpf-install-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sample = os.path.join(support.SAMPLES, "pal8.bmp")
        self.expected = hashlib.sha256(bmpf.load(self.sample).tobytes()).hexdigest()
        # No trace of the source tree or of this venv in the children.
        self.env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME")}

    def run_ok(self, args, **env):
        r = subprocess.run(args, capture_output=True, text=True, env=dict(self.env, **env), cwd=self.dir)
        self.assertEqual(r.returncode, 0, "%s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    def probe(self, python, where, array, **env):
        out = self.run_ok([python, "-c", PROBE, self.sample], **env).split()
        self.assertTrue(out[0].startswith(where), "imported %s, not from %s" % (out[0], where))
        self.assertEqual(out[1:], ["ndarray" if array else "bytes", self.expected, bmpf.__version__])

    def venv(self, python, name, *options):
        path = os.path.join(self.dir, name)
        self.run_ok([python, "-m", "venv", *options, path])
        return path, os.path.join(path, "bin", "python")

    def test_venv_with_debians_packages_and_wheel(self):
        venv, python = self.venv(SYSTEM, "system-site", "--system-site-packages")
        self.run_ok([python, "-c", "import wheel, numpy, PIL"])
        self.run_ok([python, "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation", SOURCE])
        self.probe(python, venv, array=True)

    def test_bare_venv_without_wheel_or_numpy(self):
        venv, python = self.venv(SYSTEM, "bare")
        r = subprocess.run([python, "-c", "import wheel"], capture_output=True)
        self.assertNotEqual(r.returncode, 0, "the bare venv has wheel")
        self.run_ok([python, "-m", "pip", "install", "-q", "--no-index", SOURCE])
        self.probe(python, venv, array=False)

    def test_outside_a_venv_into_the_users_site(self):
        base = os.path.join(self.dir, "user")
        self.run_ok([SYSTEM, "-m", "pip", "install", "-q", "--user", "--break-system-packages", "--no-index",
                     "--no-build-isolation", SOURCE], PYTHONUSERBASE=base)
        self.probe(SYSTEM, base, array=True, PYTHONUSERBASE=base)

    def test_a_python_that_is_not_the_systems(self):
        python = other_python()
        if python is None:
            self.skipTest("no python3 on PATH other than the system's")
        venv, venv_python = self.venv(python, "other")
        self.run_ok([venv_python, "-m", "pip", "install", "-q", "--no-index", SOURCE])
        has_numpy = subprocess.run([venv_python, "-c", "import numpy"], capture_output=True).returncode == 0
        self.probe(venv_python, venv, array=has_numpy)


if __name__ == "__main__":
    unittest.main()
