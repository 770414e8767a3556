"""The Linux archive of scripts/package and the README's install line, with real processes:
the archive of the built program (test key) is installed by the README's own line in a
temporary home whose path holds a space; a changed archive installs nothing; --version
touches nothing; a refused packaging leaves its output folder as it was.

    KVR_BUILD_DIR=build python3 testing/package_test.py
"""

import base64
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PACKAGE = os.path.join(ROOT, "scripts", "package")
TEST_PUB = os.path.join(HERE, "fakeupdates", "keys", "test.pub")
SHARE = os.path.join(ROOT, "packaging", "linux")
APP_ID = "com.tarnwick.kelvaro"
BUILD = os.path.abspath(os.environ.get("KVR_BUILD_DIR", os.path.join(ROOT, "build")))
PROGRAM = os.path.join(BUILD, "app", "kelvaro")
# Shared libraries of the sanitizer builds, which are never shipped.
SANITIZER_LIBS = re.compile(r"^lib(asan|ubsan|tsan|lsan)\.")


def readme_block(pattern):
    """The first line of a README code block that matches `pattern`."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        for line in f:
            if re.match(pattern, line):
                return line.rstrip("\n")
    raise AssertionError("no README line matches " + pattern)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(folder):
    """Every path under `folder`, links not followed."""
    found = []
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(top, name), folder))
    return sorted(found)


def exec_program(value):
    """The program an Exec= value starts: its first argument under the desktop-entry quoting."""
    value = value.replace("\\\\", "\\")  # the string-value escape first
    if not value.startswith('"'):
        return value.split(" ", 1)[0]
    out, i = [], 1
    while value[i] != '"':
        if value[i] == "\\":
            i += 1
        out.append(value[i])
        i += 1
    return "".join(out)


def package(*args, build=BUILD, env=None):
    return subprocess.run([PACKAGE, "--build-dir", build, *args], capture_output=True, text=True, timeout=300,
                          env=env or os.environ)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kelvaro-package-")
        cls.out = os.path.join(cls.tmp, "out")
        r = package("--out", cls.out, "--download-base", "https://127.0.0.1:9/dl", "--notes", "Essai")
        if r.returncode != 0:
            raise AssertionError("scripts/package failed: " + r.stderr)
        cls.made = json.loads(r.stdout.strip().splitlines()[-1])
        cls.version = cls.made["version"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def world(self):
        """A home whose path holds a space, its own data folder, and a TMPDIR outside it."""
        top = tempfile.mkdtemp(prefix="w-", dir=self.tmp)
        home = os.path.join(top, "mon dossier")
        tmp = os.path.join(top, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp, "LANG": "C.UTF-8",
               "XDG_DATA_HOME": os.path.join(home, "données"), "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "ASAN_OPTIONS": "detect_leaks=0"}
        return home, env

    def readme_install(self, archive, env):
        """The README's install line, with FILE.zip the archive's name in its own folder."""
        line = readme_block(r"^k=\$\(mktemp\) && ")
        self.assertIn("kelvaro-%s/bin/kelvaro" % self.version, line, "the README installs another version")
        line = line.replace("FILE.zip", shlex.quote(os.path.basename(archive)))
        return subprocess.run(["sh", "-c", line], cwd=os.path.dirname(archive), env=env, capture_output=True,
                              text=True, timeout=120)

    def test_the_archive_its_signature_and_its_document(self):
        archive, document = self.made["archive"], self.made["document"]
        stem = "kelvaro-%s-linux-x86_64-testkey" % self.version
        self.assertEqual([os.path.basename(self.made[k]) for k in ("archive", "signature", "document")],
                         [stem + ".zip", stem + ".zip.minisig", stem + ".json"])
        top = "kelvaro-%s/" % self.version
        with zipfile.ZipFile(archive) as z:
            entries = [(i.filename, i.create_system, i.external_attr >> 16, i.flag_bits & 1) for i in z.infolist()]
            self.assertEqual(z.read(top + "bin/kelvaro"), read(PROGRAM))
            for name in (APP_ID + ".desktop", "kelvaro.png"):
                self.assertEqual(z.read(top + "share/" + name), read(os.path.join(SHARE, name)))
            # the companion module's archive, read beside the installed program
            for name in ("vrkbridge.zip", "vrkbridge.version"):
                self.assertEqual(z.read(top + "bin/resources/" + name),
                                 read(os.path.join(os.path.dirname(PROGRAM), "resources", name)))
        self.assertEqual(entries, [
            (top, 3, 0o40755, 0), (top + "bin/", 3, 0o40755, 0), (top + "bin/kelvaro", 3, 0o100755, 0),
            (top + "bin/resources/", 3, 0o40755, 0), (top + "bin/resources/vrkbridge.version", 3, 0o100644, 0),
            (top + "bin/resources/vrkbridge.zip", 3, 0o100644, 0), (top + "share/", 3, 0o40755, 0), (top + "share/%s.desktop" % APP_ID, 3, 0o100644, 0),
            (top + "share/kelvaro.png", 3, 0o100644, 0)])
        r = subprocess.run(["minisign", "-V", "-p", TEST_PUB, "-m", archive], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Trusted comment: kelvaro %s linux-x86_64 testkey" % self.version, r.stdout)
        with open(document, encoding="utf-8") as f:
            doc = json.load(f)
        with open(self.made["signature"], "rb") as f:
            signature = f.read()
        self.assertEqual(doc["version"], self.version)
        self.assertEqual(doc["notes"], "Essai")
        self.assertIs(doc["testkey"], True)
        self.assertRegex(doc["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(list(doc["platforms"]), ["linux-x86_64"])
        target = doc["platforms"]["linux-x86_64"]
        self.assertEqual(target["url"], "https://127.0.0.1:9/dl/" + stem + ".zip")
        self.assertEqual(base64.b64decode(target["signature"], validate=True), signature)

    def test_the_readme_line_installs_the_archive_for_this_user(self):
        home, env = self.world()
        # Twice: an installation of the version already there is the user's choice too.
        for attempt in (1, 2):
            r = self.readme_install(self.made["archive"], env)
            self.assertEqual(r.returncode, 0, "attempt %d: %s%s" % (attempt, r.stdout, r.stderr))
            root = os.path.join(home, ".local", "lib", "kelvaro")
            folder = os.path.join(root, self.version)
            program = os.path.join(folder, "bin", "kelvaro")
            self.assertTrue(os.path.isfile(program) and not os.path.islink(program))
            self.assertEqual(os.stat(program).st_mode & 0o7777, 0o755)
            self.assertEqual(read(program), read(PROGRAM))
            self.assertEqual(sorted(os.listdir(os.path.join(folder, "share"))), [APP_ID + ".desktop", "kelvaro.png"])
            self.assertTrue(os.path.islink(os.path.join(root, "current")))
            self.assertEqual(os.path.realpath(os.path.join(root, "current")), os.path.realpath(folder))
            self.assertEqual([n for n in os.listdir(root) if n.startswith(".") and n != ".lock"], [])
            launcher = os.path.join(home, ".local", "bin", "kelvaro")
            self.assertTrue(os.path.islink(launcher))
            self.assertEqual(os.readlink(launcher), os.path.join(root, "current", "bin", "kelvaro"))
            v = subprocess.run([launcher, "--version"], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual((v.returncode, v.stdout), (0, "kelvaro %s\n" % self.version))

            apps = os.path.join(env["XDG_DATA_HOME"], "applications")
            entries = [n for n in os.listdir(apps) if n.endswith(".desktop")]
            self.assertEqual(len(entries), 1, entries)
            entry = os.path.join(apps, entries[0])
            check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
            with open(entry, encoding="utf-8") as f:
                lines = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
            self.assertEqual(exec_program(lines["Exec"]), launcher)
            self.assertEqual(lines["Icon"], os.path.join(root, "current", "share", "kelvaro.png"))

    def test_a_changed_or_unsigned_archive_installs_nothing(self):
        top = "kelvaro-%s/" % self.version

        def data_offset(path, name):
            with zipfile.ZipFile(path) as z:
                i = z.getinfo(name)
            with open(path, "rb") as f:
                f.seek(i.header_offset + 26)
                n, m = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
            return i.header_offset + 30 + n + m + i.compress_size // 2

        cases = [
            # unzip takes the program out whole, so only the signature can stop this one.
            ("a byte of the icon", top + "share/kelvaro.png", True, "mises à jour : "),
            # Where the flipped bit lands, inflating fails or the checksum does.
            ("a byte of the program", top + "bin/kelvaro", True, "bad CRC|invalid compressed data"),
            ("no signature beside it", None, False, "mises à jour : "),
        ]
        for label, entry, signed, said in cases:
            with self.subTest(label):
                folder = tempfile.mkdtemp(prefix="bad-", dir=self.tmp)
                archive = os.path.join(folder, os.path.basename(self.made["archive"]))
                shutil.copy(self.made["archive"], archive)
                if signed:
                    shutil.copy(self.made["signature"], archive + ".minisig")
                if entry:
                    at = data_offset(archive, entry)
                    with open(archive, "r+b") as f:
                        f.seek(at)
                        b = f.read(1)
                        f.seek(at)
                        f.write(bytes([b[0] ^ 0x01]))
                home, env = self.world()
                r = self.readme_install(archive, env)
                self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertRegex(r.stderr, said)
                self.assertEqual(tree(home), [])

    def test_version_creates_nothing(self):
        home, env = self.world()
        r = subprocess.run([PROGRAM, "--version"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual((r.returncode, r.stdout), (0, "kelvaro %s\n" % self.version))
        self.assertEqual(tree(home), [])

class RuntimePackages(unittest.TestCase):
    def test_the_readme_lists_the_runtime_packages(self):
        if not shutil.which("dpkg-query"):
            self.skipTest("not a Debian system")
        listed = set(readme_block(r"^sudo apt-get install ").split()[4:]) | {"libc6", "libstdc++6", "libgcc-s1"}
        dump = subprocess.run(["objdump", "-p", PROGRAM], capture_output=True, text=True, check=True).stdout
        needed = [l.split()[1] for l in dump.splitlines() if l.strip().startswith("NEEDED")]
        if any(SANITIZER_LIBS.match(lib) for lib in needed):
            # The sanitizers' link keeps every library named on its line, needed or not; the list
            # is the shipped program's, which the release build checks.
            self.skipTest("sanitizer build")
        cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
        paths = {}
        for lib in needed:
            found = re.findall(r"^\s*%s \(libc6,x86-64[^)]*\) => (\S+)$" % re.escape(lib), cache, re.M)
            self.assertTrue(found, lib)
            # Merged /usr: a package may name the /lib path of what ldconfig finds under /usr/lib.
            paths[lib] = {found[0], os.path.realpath(found[0])}
        # One query for all: dpkg reads its whole file lists at each call.
        owners = subprocess.run(["dpkg-query", "-S", *sorted(set().union(*paths.values()))], capture_output=True,
                                text=True).stdout
        owner_of = {}
        for line in owners.splitlines():
            pkgs, path = line.split(": ", 1)
            owner_of[path] = pkgs.split(",")[0].split(":")[0].strip()
        missing = []
        for lib, candidates in sorted(paths.items()):
            pkg = next((owner_of[p] for p in sorted(candidates) if p in owner_of), None)
            self.assertIsNotNone(pkg, lib)
            if pkg not in listed:
                missing.append("%s (%s)" % (pkg, lib))
        self.assertEqual(missing, [])


class Refusals(unittest.TestCase):
    """Stand-in build folders: a program that only prints its version and holds a public key
    text, as the built program holds the one it verifies updates with."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvaro-package-refused-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def key(self, name):
        pub, sec = os.path.join(self.tmp, name + ".pub"), os.path.join(self.tmp, name + ".key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            return base64.b64encode(f.read()).decode(), sec, pub

    def build(self, name, distribution, key_b64, version="0.3.7", holds=None, module=True):
        folder = os.path.join(self.tmp, name)
        os.makedirs(os.path.join(folder, "app"))
        if module:  # the module's archive the build writes beside the program
            os.makedirs(os.path.join(folder, "app", "resources"))
            for n, text in (("vrkbridge.zip", "PK"), ("vrkbridge.version", "1.4.0\n")):
                with open(os.path.join(folder, "app", "resources", n), "w") as f:
                    f.write(text)
        with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
            f.write("KELVARO_DISTRIBUTION:BOOL=%s\n" % ("ON" if distribution else "OFF"))
            f.write("KVR_UPDATE_PUBLIC_KEY:STRING=%s\n" % (key_b64 if distribution else ""))
            f.write("KVR_UPDATE_BASE_URL:STRING=%s\n" % ("https://maj.example" if distribution else ""))
        program = os.path.join(folder, "app", "kelvaro")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n# %s\n[ \"$1\" = --version ] && echo 'kelvaro %s'\n" % (holds or key_b64, version))
        os.chmod(program, 0o755)
        return folder

    def test_only_a_matching_key_signs_and_a_refusal_leaves_the_folder_as_it_was(self):
        with open(TEST_PUB, "rb") as f:
            test_b64 = base64.b64encode(f.read()).decode()
        maker_b64, maker_key, maker_pub = self.key("maker")
        _, other_key, _ = self.key("other")
        dist = self.build("dist", True, maker_b64)
        out = os.path.join(self.tmp, "out")
        os.makedirs(out)
        with open(os.path.join(out, "earlier.zip"), "w") as f:
            f.write("kept")
        rows = [
            ("the maker's key on a build that trusts the test key", self.build("dev", False, test_b64),
             ["--key", maker_key], "trusts the test key"),
            ("a distribution build without the maker's key", dist, [], "signed with the maker's key"),
            ("another key than the one the program holds", dist, ["--key", other_key], "does not match the key"),
            ("a program built before its key was changed", self.build("stale", True, maker_b64, holds=test_b64),
             ["--key", maker_key], "does not hold the update key"),
            ("a program that prints no version", self.build("nover", False, test_b64, "0.3"), [],
             "--version answered"),
            ("a plain-http download address", dist, ["--key", maker_key, "--download-base", "http://maj.example/dl"],
             "must be https"),
            ("a build without the module's archive", self.build("nomodule", True, maker_b64, module=False),
             ["--key", maker_key], "no module archive beside the program"),
        ]
        for label, build, args, message in rows:
            with self.subTest(label):
                r = package("--out", out, *args, build=build)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(os.listdir(out), ["earlier.zip"])

        # The maker's key named by the environment signs a distribution build: no test mark.
        r = package("--out", out, build=dist, env=dict(os.environ, KVR_SIGNING_KEY=maker_key))
        self.assertEqual(r.returncode, 0, r.stderr)
        made = json.loads(r.stdout)
        self.assertEqual(os.path.basename(made["archive"]), "kelvaro-0.3.7-linux-x86_64.zip")
        with open(made["document"], encoding="utf-8") as f:
            doc = json.load(f)
        self.assertIs(doc["testkey"], False)
        self.assertEqual(doc["platforms"]["linux-x86_64"]["url"],
                         "https://maj.example/dl/kelvaro-0.3.7-linux-x86_64.zip")
        v = subprocess.run(["minisign", "-V", "-p", maker_pub, "-m", made["archive"]], capture_output=True)
        self.assertEqual(v.returncode, 0)


if __name__ == "__main__":
    unittest.main()
