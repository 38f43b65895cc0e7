"""The package's own build backend (PEP 517 and PEP 660): it zips bmpf/ into a wheel with the
standard library alone, so `pip install ./python` needs neither setuptools nor `wheel`, nor a
network for build isolation, on any Python the package supports.

The wheel holds bmpf/ (the modules, py.typed, and a libbmpf put beside them, if any) and the
metadata of pyproject.toml's [project] table, read here by hand (tomllib is 3.11 and later).
"""

import base64
import hashlib
import os
import re
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "bmpf"
TAG = "py3-none-any"


def _version():
    with open(os.path.join(HERE, NAME, "_version.py"), encoding="utf-8") as f:
        return re.search(r'__version__ = "([^"]+)"', f.read()).group(1)


def _project():
    """name = "value" pairs and the optional dependencies of pyproject.toml's [project]."""
    fields, extras, table = {}, {}, None
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                table = line.strip("[]")
                continue
            m = re.match(r'([\w-]+)\s*=\s*"([^"]*)"', line)
            if table == "project" and m:
                fields[m.group(1)] = m.group(2)
            m = re.match(r'([\w-]+)\s*=\s*\[(.*)\]', line)
            if table == "project.optional-dependencies" and m:
                extras[m.group(1)] = re.findall(r'"([^"]+)"', m.group(2))
    return fields, extras


def _metadata():
    fields, extras = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + _version(),
             "Summary: " + fields.get("description", ""), "License: MIT",
             "Requires-Python: " + fields.get("requires-python", ">=3.8")]
    for extra, requirements in extras.items():
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s ; extra == "%s"' % (r, extra) for r in requirements]
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def _package_files():
    root = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py") or name == "py.typed" or ".so" in name or name.endswith(".dll"):
            yield os.path.join(root, name), NAME + "/" + name


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def _write_wheel(directory, files):
    """files: (name in the wheel, bytes); the dist-info is added. Answers the wheel's file name."""
    info = "%s-%s.dist-info" % (NAME, _version())
    files = list(files) + [
        (info + "/METADATA", _metadata().encode("utf-8")),
        (info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: bmpf_build\nRoot-Is-Purelib: true\nTag: %s\n"
                           % TAG).encode("ascii")),
        (info + "/top_level.txt", (NAME + "\n").encode("ascii")),
    ]
    record = "".join("%s,%s,%d\n" % (name, _digest(data), len(data)) for name, data in files)
    record += info + "/RECORD,,\n"
    wheel = "%s-%s-%s.whl" % (NAME, _version(), TAG)
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files + [(info + "/RECORD", record.encode("utf-8"))]:
            z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data)
    return wheel


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = "%s-%s.dist-info" % (NAME, _version())
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    for path, name in _package_files():
        with open(path, "rb") as f:
            files.append((name, f.read()))
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: a .pth file that puts this folder on sys.path."""
    return _write_wheel(wheel_directory, [(NAME + "-editable.pth", (HERE + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as t:
        for rel in ["pyproject.toml", "README.md", "build_backend/bmpf_build.py"] + \
                [n for _, n in _package_files()]:
            t.add(os.path.join(HERE, rel), arcname=base + "/" + rel)
        pkg_info = os.path.join(sdist_directory, "PKG-INFO")
        with open(pkg_info, "w", encoding="utf-8") as f:
            f.write(_metadata())
        t.add(pkg_info, arcname=base + "/PKG-INFO")
        os.unlink(pkg_info)
    return name
