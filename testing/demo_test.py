"""The demo of scripts/run (testing/fakeshop/demo.sh) on a small catalog, against the
real program through `kelvaro --serve`: the demo profile opens and synchronises with the
key from its private keyring, nothing lands in the user's folders, and stopping the
program stops the fake shop and removes the demo folder.

    KVR_BINARY=build/app/kelvaro python3 testing/demo_test.py
"""

import json
import os
import queue
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "fakeshop", "demo.sh")


def session_pids(sid):
    """The processes of one session, by /proc."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == sid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def exe_of(pid):
    try:
        return os.path.realpath(os.readlink("/proc/%d/exe" % pid))
    except OSError:
        return ""


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.binary = os.path.realpath(os.environ["KVR_BINARY"])
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        for d in ("home", "share", "config", "run", "tmp"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "share"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
                   TMPDIR=os.path.join(root, "tmp"), KVR_DEMO_PRODUCTS="300")
        # A bus of the user's that the demo must not use.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "run", "no-user-bus")
        self.proc = subprocess.Popen([DEMO, self.binary, "--serve", "0"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True)
        self.lines = queue.Queue()
        self.all_lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.all_lines.append(line)
            self.lines.put(line)

    def tearDown(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.proc.stderr.close()
        self.tmp.cleanup()

    def wait_for_address(self):
        deadline = time.monotonic() + 120
        seen = []
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                self.assertIsNone(self.proc.poll(), "the demo stopped: " + "".join(seen))
                continue
            seen.append(line)
            m = re.search(r"open http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+) ", line)
            if m:
                return int(m.group(1)), m.group(2)
        self.fail("no address printed: " + "".join(seen))

    def ipc(self, port, token, name, args):
        req = urllib.request.Request("http://127.0.0.1:%d/ipc/%s" % (port, name), data=json.dumps(args).encode(),
                                     headers={"X-Kelvaro-Token": token, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as res:
            answer = json.loads(res.read())
        self.assertIn("ok", answer, "%s: %s" % (name, answer))
        return answer["ok"]

    def test_the_demo_opens_its_shop_and_leaves_nothing_behind(self):
        port, token = self.wait_for_address()
        profiles = self.ipc(port, token, "list_profiles", {})
        self.assertEqual(len(profiles), 1)
        profile = profiles[0]
        self.assertEqual((profile["id"], profile["kind"], profile["name"], profile["demo"], profile["devInsecureTls"]),
                         ("demo", "webservice", "Boutique de démonstration", True, True))
        shop_url = profile["url"]
        self.assertRegex(shop_url, r"^http://127\.0\.0\.1:\d+$")
        # The key comes from the demo's own keyring: opening reads it, the copy uses it.
        self.ipc(port, token, "catalog_open", {"profileId": "demo"})
        synced = self.ipc(port, token, "catalog_sync", {"full": False})
        self.assertEqual((synced["report"]["mode"], synced["report"]["upserted"], synced["info"]["count"]),
                         ("full", 300, 300))

        root = self.tmp.name
        demo_dirs = [d for d in os.listdir(os.path.join(root, "tmp")) if d.startswith("kelvaro-demo.")]
        self.assertEqual(len(demo_dirs), 1)
        demo_data = os.path.join(root, "tmp", demo_dirs[0], "share", "com.tarnwick.kelvaro")
        self.assertTrue(os.path.isfile(os.path.join(demo_data, "profiles.json")))
        self.assertTrue(os.path.isfile(os.path.join(demo_data, "cache", "demo.db")))
        self.assertEqual(os.listdir(os.path.join(root, "share")), [])

        programs = [p for p in session_pids(self.proc.pid) if exe_of(p) == self.binary]
        self.assertEqual(len(programs), 1)
        os.kill(programs[0], signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0)
        self.assertEqual(os.listdir(os.path.join(root, "tmp")), [])
        shop_port = int(shop_url.rsplit(":", 1)[1])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", shop_port), timeout=5).close()
        # The terminal gets the demo's own lines, never the bus's or the keyring's.
        said = "".join(self.all_lines)
        self.assertIn("demo: open http://", said)
        for foreign in ("dbus-daemon", "fd limit", "gnome-keyring", "org.freedesktop"):
            self.assertNotIn(foreign, said)
        # The keyring and bus daemons of the demo's session end with it.
        deadline = time.monotonic() + 10
        while session_pids(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(session_pids(self.proc.pid), [])


if __name__ == "__main__":
    unittest.main()
