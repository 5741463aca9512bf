#!/usr/bin/env python3
"""The Mudlet package of contrib/mudlet, as contrib/mudlet/package builds it: a zip of
config.lua naming the package and the package's XML holding the mapper script; the Lua
of both parses with lua5.4 (the script using nothing Mudlet's Lua 5.1 lacks that
shows in its instructions), and the script, as installed from the XML, maps a walk
against a stand-in for Mudlet's map API (tests/contrib/mudlet_mapper_test.lua).

    mudlet_package_test.py SOURCE_DIR
"""

import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".").resolve()
MUDLET = SOURCE / "contrib" / "mudlet"


def lua(*args, stdin=None):
    return subprocess.run(
        [shutil.which("lua5.4") or "lua5.4", *args],
        input=stdin, capture_output=True, text=True, timeout=60)


class MudletPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("lua5.4", "luac5.4"):
            if shutil.which(tool) is None:
                raise AssertionError(tool + " is missing: scripts/install-deps installs it")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        cls.package = cls.dir / "MorvaneMapper.mpackage"
        built = subprocess.run([sys.executable, MUDLET / "package", cls.package],
                               capture_output=True, text=True, timeout=60)
        if built.returncode != 0:
            raise AssertionError("package failed: " + built.stderr)
        with zipfile.ZipFile(cls.package) as z:
            cls.names = sorted(z.namelist())
            z.extractall(cls.dir / "unpacked")
        cls.unpacked = cls.dir / "unpacked"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_zip_holds_the_config_and_the_xml_named_after_the_package(self):
        config = self.unpacked / "config.lua"
        checked = subprocess.run(["luac5.4", "-p", config], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        fields = lua("-e", f'dofile("{config}") '
                     "print(mpackage) print(title) print(author) print(version) "
                     "print(description ~= nil and #description > 0)")
        self.assertEqual(fields.returncode, 0, fields.stderr)
        name, title, author, version, described = fields.stdout.splitlines()
        self.assertEqual(self.names, sorted(["config.lua", name + ".xml"]))
        self.assertTrue(title and author and version)
        self.assertEqual(described, "true")

    def test_the_xml_is_a_mudlet_package_whose_script_is_the_mapper_and_parses(self):
        root = ET.parse(self.unpacked / "MorvaneMapper.xml").getroot()
        self.assertEqual(root.tag, "MudletPackage")
        self.assertTrue(root.get("version"))
        scripts = root.findall("./ScriptPackage//Script")
        self.assertEqual(len(scripts), 1)
        script = scripts[0]
        self.assertEqual(script.get("isActive"), "yes")
        self.assertEqual(script.findtext("name"), "MorvaneMapper")
        text = script.findtext("script")
        self.assertEqual(text, (MUDLET / "MorvaneMapper.lua").read_text(encoding="utf-8"))
        checked = subprocess.run(["luac5.4", "-l", "-l", "-p", "-"], input=text,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        # Mudlet runs Lua 5.1: integer division, bit operators and to-be-closed variables
        # came later, and show as their own instructions.
        used = set(re.findall(r"^\s*\d+\s+\[\d+\]\s+([A-Z0-9]+)", checked.stdout, re.M))
        self.assertIn("CALL", used)
        later = {"IDIV", "IDIVK", "BAND", "BANDK", "BOR", "BORK", "BXOR", "BXORK", "SHL",
                 "SHLI", "SHR", "SHRI", "BNOT", "TBC"}
        self.assertEqual(used & later, set(), "not in Lua 5.1")

        # What Mudlet would run: the script as the XML holds it.
        installed = self.dir / "installed.lua"
        installed.write_text(text, encoding="utf-8")
        walked = lua(str(SOURCE / "tests" / "contrib" / "mudlet_mapper_test.lua"),
                     str(installed))
        self.assertEqual(walked.returncode, 0, walked.stderr + walked.stdout)


if __name__ == "__main__":
    unittest.main()
