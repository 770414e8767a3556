"""Updates of the installed program end to end, with real processes: the archive of the built
program (test key) installed by the README's line in a temporary home, the fake update server
offering 0.3.8 and then 0.3.9 as signed archives of a stand-in program, "update_install" from
the bridge and from the window under a virtual display, two programs updating at once, and
the way back the README gives.

    KVR_BUILD_DIR=build python3 testing/update_restart_test.py

The stand-in answers the installer's self-test and otherwise writes down how it was started
(its PID, its arguments, a child's descriptors and signal masks), then ends.
"""

import base64
import http.client
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import package_test as pkg  # noqa: E402

TEST_KEY = os.path.join(HERE, "fakeupdates", "keys", "test.key")
FAKE_UPDATES = os.path.join(HERE, "fakeupdates", "server.py")
PYTHON = os.environ.get("KVR_PYTHON", sys.executable)

STAND_IN = r"""#!/bin/sh
# Stands in for Kelvaro {v}: answers the self-test, otherwise writes down how it was started.
if [ "$1" = --version ]; then echo "kelvaro {v}"; exit 0; fi
{{
  echo "version {v}"
  echo "pid $$"
  for a in "$@"; do echo "arg $a"; done
  echo "fd $(ls /proc/self/fd | tr '\n' ' ')"
  grep -E '^Sig(Blk|Ign):' /proc/self/status
}} > "$KVR_STANDIN_RECORD.part"
mv "$KVR_STANDIN_RECORD.part" "$KVR_STANDIN_RECORD"
"""


def stand_in_archive(folder, version):
    """A signed archive of `version` as scripts/package lays one out, its program the stand-in."""
    path = os.path.join(folder, "kelvaro-%s-linux-x86_64.zip" % version)
    top = "kelvaro-%s/" % version
    entries = [(top, None, 0o40755), (top + "bin/", None, 0o40755),
               (top + "bin/kelvaro", STAND_IN.format(v=version).encode(), 0o100755),
               (top + "share/", None, 0o40755)]
    for name in (pkg.APP_ID + ".desktop", "kelvaro.png"):
        entries.append((top + "share/" + name, pkg.read(os.path.join(pkg.SHARE, name)), 0o100644))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, data or b"")
    subprocess.run(["minisign", "-S", "-s", TEST_KEY, "-m", path, "-t", "kelvaro " + version], check=True,
                   capture_output=True, stdin=subprocess.DEVNULL)
    return path


def record(path):
    """What a stand-in wrote down: version, pid, arguments, descriptors, signal masks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = {"args": []}
    for line in lines:
        key, _, value = line.partition(" ") if not line.startswith("Sig") else line.partition(":")
        if key == "arg":
            out["args"].append(value)
        else:
            out[key] = value.strip()
    os.unlink(path)
    return out


class FakeUpdates:
    def __init__(self):
        self.proc = subprocess.Popen([PYTHON, FAKE_UPDATES], stdout=subprocess.PIPE, text=True)
        info = json.loads(self.proc.stdout.readline())
        self.url, self.control_url, self.ca = info["url"], info["control"], info["ca"]

    def control(self, what, body=None):
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(self.control_url + "/__fake/" + what, data=data),
                                    timeout=30) as r:
            return json.loads(r.read() or b"null")

    def offer(self, archive, version):
        name = os.path.basename(archive)
        self.control("file", {"name": name, "path": archive})
        signature = base64.b64encode(pkg.read(archive + ".minisig")).decode()
        self.control("answer", {"status": 200, "json": {
            "version": version, "platforms": {"linux-x86_64": {"url": self.url + "/dl/" + name,
                                                               "signature": signature}}}})
        self.control("clear", {})

    def targets(self):
        return [e["target"] for e in self.control("log")["entries"]]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()


class Served:
    """`{program} --serve 0 --data-dir {data}` and its bridge."""

    def __init__(self, program, data, env):
        self.args = ["--serve", "0", "--data-dir", data]
        self.proc = subprocess.Popen([program, *self.args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        address, token = self.proc.stdout.readline().strip(), self.proc.stdout.readline().strip()
        if not address.startswith("127.0.0.1:"):
            raise AssertionError("no bridge: %r %s" % (address, self.proc.stderr.read()))
        self.port, self.token = int(address.split(":")[1]), token[len("token="):]

    def call(self, cmd, args=None):
        """The envelope of the answer, or None when the connection closed without one."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
        try:
            c.request("POST", "/ipc/" + cmd, body=json.dumps(args or {}),
                      headers={"X-Kelvaro-Token": self.token, "Content-Type": "application/json"})
            return json.loads(c.getresponse().read())
        except (http.client.RemoteDisconnected, http.client.IncompleteRead, ConnectionError):
            return None
        finally:
            c.close()

    def ended(self):
        """Its exit code once the process (whatever image it runs) has ended, and its stderr."""
        code = self.proc.wait(timeout=300)
        errors = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, errors


class UpdateEndToEnd(unittest.TestCase):
    """One world for every case, run in order: each starts from where the one before left."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kelvaro-update-")
        made = pkg.package("--out", os.path.join(cls.tmp, "package"))
        if made.returncode != 0:
            raise AssertionError("scripts/package failed: " + made.stderr)
        archive = json.loads(made.stdout.strip().splitlines()[-1])["archive"]
        cls.home = os.path.join(cls.tmp, "mon dossier")
        os.makedirs(cls.home)
        cls.root = os.path.join(cls.home, ".local", "lib", "kelvaro")
        cls.launcher = os.path.join(cls.home, ".local", "bin", "kelvaro")
        cls.record = os.path.join(cls.tmp, "record")
        cls.server = FakeUpdates()
        cls.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cls.home, "LANG": "C.UTF-8",
                   "XDG_DATA_HOME": os.path.join(cls.home, "données"),
                   "XDG_CONFIG_HOME": os.path.join(cls.home, ".config"), "ASAN_OPTIONS": "detect_leaks=0",
                   "KVR_UPDATE_URL": cls.server.url, "KVR_UPDATE_CA": cls.server.ca,
                   "KVR_STANDIN_RECORD": cls.record}
        line = pkg.readme_block(r"^k=\$\(mktemp\) && ").replace("FILE.zip", shlex.quote(os.path.basename(archive)))
        r = subprocess.run(["sh", "-c", line], cwd=os.path.dirname(archive), env=cls.env, capture_output=True,
                           text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError("the README's line failed: " + r.stdout + r.stderr)
        offers = os.path.join(cls.tmp, "offers")
        os.makedirs(offers)
        cls.archives = {v: stand_in_archive(offers, v) for v in ("0.3.8", "0.3.9")}

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def data(self, name):
        return os.path.join(self.home, name)

    def entries(self):
        return sorted(os.listdir(self.root))

    def current(self):
        return os.readlink(os.path.join(self.root, "current"))

    def point_back(self, version):
        """The README's way back, as a user types it."""
        line = pkg.readme_block(r"^ln -sfn ").replace("{version}", version)
        subprocess.run(["sh", "-c", line], env=self.env, check=True)

    def assert_restarted(self, pid, args, version="0.3.8"):
        """The stand-in ran in the process that asked, with its arguments and a clean start."""
        got = record(self.record)
        self.assertEqual(got, {"version": version, "pid": str(pid), "args": args, "fd": "0 1 2 3",
                               "SigBlk": "0" * 16, "SigIgn": "0" * 16})

    def test_1_from_the_bridge(self):
        self.server.offer(self.archives["0.3.8"], "0.3.8")
        program = Served(self.launcher, self.data("a"), self.env)
        self.assertIsNone(program.call("update_install"))
        self.assertEqual(program.ended()[0], 0)
        self.assert_restarted(program.proc.pid, program.args)
        self.assertEqual(self.current(), "0.3.8")
        self.assertEqual(self.entries(), [".lock", "0.3.7", "0.3.8", "current"])
        self.assertEqual(self.server.targets(), ["/v1/updates/linux/x86_64/0.3.7?channel=stable",
                                                 "/dl/kelvaro-0.3.8-linux-x86_64.zip"])

    def test_2_already_current_restarts_without_a_download(self):
        self.server.control("clear", {})
        program = Served(os.path.join(self.root, "0.3.7", "bin", "kelvaro"), self.data("a"), self.env)
        self.assertIsNone(program.call("update_install"))
        self.assertEqual(program.ended()[0], 0)
        self.assert_restarted(program.proc.pid, program.args)
        self.assertEqual(self.server.targets(), ["/v1/updates/linux/x86_64/0.3.7?channel=stable"])
        self.assertEqual(self.entries(), [".lock", "0.3.7", "0.3.8", "current"])

    def test_3_from_the_window(self):
        self.point_back("0.3.7")
        shutil.rmtree(os.path.join(self.root, "0.3.8"))
        pid_file = os.path.join(self.tmp, "window.pid")
        env = dict(self.env, KVR_UPDATE_INSTALL_AT_START="1", WEBKIT_DISABLE_DMABUF_RENDERER="1",
                   LIBGL_ALWAYS_SOFTWARE="1")
        # As app/tests/window_smoke.sh runs the window; the shell gives its PID to the program.
        window = subprocess.run(
            ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "sh", "-c", 'echo $$ > "$0" && exec "$@"', pid_file,
             self.launcher], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(window.returncode, 0, window.stderr)
        self.assert_restarted(int(pkg.read(pid_file)), [])
        self.assertEqual(self.current(), "0.3.8")
        self.assertEqual(self.entries(), [".lock", "0.3.7", "0.3.8", "current"])

    def test_4_two_calls_and_a_second_program_at_once(self):
        self.point_back("0.3.7")
        shutil.rmtree(os.path.join(self.root, "0.3.8"))
        programs = [Served(self.launcher, self.data(n), dict(self.env, KVR_STANDIN_RECORD=self.record + n))
                    for n in ("a", "b")]
        answers = []
        calls = [threading.Thread(target=lambda p=p: answers.append(p.call("update_install")))
                 for p in (programs[0], programs[0], programs[1])]
        for t in calls:
            t.start()
        for t in calls:
            t.join()
        self.assertEqual(answers, [None, None, None])
        for p, n in zip(programs, ("a", "b")):
            self.assertEqual(p.ended()[0], 0)
            self.assertEqual(record(self.record + n)["pid"], str(p.proc.pid))
        self.assertEqual(self.current(), "0.3.8")
        self.assertEqual(self.entries(), [".lock", "0.3.7", "0.3.8", "current"])
        version = subprocess.run([self.launcher, "--version"], env=self.env, capture_output=True, text=True)
        self.assertEqual(version.stdout, "kelvaro 0.3.8\n")

    def test_5_a_second_update_and_the_way_back(self):
        # A 0.3.8 that can update itself: the real program in the stand-in's place.
        program = os.path.join(self.root, "0.3.8", "bin", "kelvaro")
        stand_in = pkg.read(program)
        shutil.copyfile(os.path.join(self.root, "0.3.7", "bin", "kelvaro"), program)
        self.server.offer(self.archives["0.3.9"], "0.3.9")
        served = Served(program, self.data("a"), self.env)
        self.assertIsNone(served.call("update_install"))
        self.assertEqual(served.ended()[0], 0)
        self.assert_restarted(served.proc.pid, served.args, "0.3.9")
        self.assertEqual(self.current(), "0.3.9")
        # The oldest goes, the one before stays for the way back.
        self.assertEqual(self.entries(), [".lock", "0.3.8", "0.3.9", "current"])

        with open(program, "wb") as f:
            f.write(stand_in)
        self.point_back("0.3.8")
        started = subprocess.run([self.launcher], env=self.env, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(started.returncode, 0)
        self.assertEqual(record(self.record)["version"], "0.3.8")


if __name__ == "__main__":
    unittest.main()
