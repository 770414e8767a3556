"""The program's own life against the fake shop, through real `kelvaro --serve`
processes on one data folder: a second program on the folder stops at once and leaves
the first one's run alone; a program killed (SIGKILL) while the shop holds a batch's
answer leaves that batch as unknown outcome at the next start, the unsent rows pending.

    KVR_BINARY=build/app/kelvaro python3 testing/lifecycle_test.py

It runs itself inside a private D-Bus session with a gnome-keyring of its own (the
profile's key lives there), with HOME and the XDG folders in a temporary place.
"""

import base64
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "fakeshop"))

import server  # noqa: E402

LOST = "issue inconnue, la boutique a pu appliquer la ligne : programme arrêté pendant l'envoi"
PERCENT10 = {"change": "percent", "value": "10", "base": "ht", "rounding": "cent"}


class Program:
    """One `kelvaro --serve 0 --data-dir DIR` process and its bridge."""

    def __init__(self, data_dir):
        self.proc = subprocess.Popen([os.environ["KVR_BINARY"], "--serve", "0", "--data-dir", data_dir],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        address = self.proc.stdout.readline().strip()
        token = self.proc.stdout.readline().strip()
        if not address.startswith("127.0.0.1:") or not token.startswith("token="):
            err = self.proc.stderr.read()
            self.proc.wait()
            raise RuntimeError("the program did not start: %r %r %s" % (address, token, err))
        self.port = int(address.split(":")[1])
        self.token = token[len("token="):]

    def call(self, cmd, args=None, timeout=120):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request("POST", "/ipc/" + cmd, body=json.dumps(args or {}),
                      headers={"X-Kelvaro-Token": self.token, "Content-Type": "application/json"})
            answer = json.loads(c.getresponse().read())
        finally:
            c.close()
        if "err" in answer:
            raise AssertionError("%s: %s" % (cmd, answer["err"]))
        return answer["ok"]

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()  # SIGKILL: no clean-up of any kind
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                pass
        self.kill()


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data_dir = os.path.join(self.tmp.name, "données")
        self.shop = server.serve_in_thread(products=1200, seed=4)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.kill()
        self.shop.close()
        self.tmp.cleanup()

    def start(self):
        p = Program(self.data_dir)
        self.programs.append(p)
        return p

    def open_shop(self, program, profile_id=None):
        if profile_id is None:
            saved = program.call("save_profile", {"input": {
                "id": None, "kind": "webservice", "name": "Boutique", "url": self.shop.url, "clientId": "",
                "secret": self.shop.info["apiKey"], "station": "Caisse", "devInsecureTls": True, "httpUser": "",
                "httpPassword": None}})
            profile_id = saved["id"]
        program.call("catalog_open", {"profileId": profile_id})
        program.call("catalog_sync", {"full": False})
        return profile_id

    def product_ids(self):
        key = base64.b64encode((self.shop.info["apiKey"] + ":").encode()).decode()
        req = urllib.request.Request(self.shop.url + "/api/vrk_products?after_id=0&before=0&limit=2000",
                                     headers={"Authorization": "Basic " + key})
        with urllib.request.urlopen(req, timeout=30) as r:
            return [p["id"] for p in json.loads(r.read())["items"]]

    def bulk_posts(self):
        with self.shop.fake.log_lock:
            return [e for e in self.shop.fake.log if e["method"] == "POST" and "vrk_bulk" in e["target"]]

    def run_held_at_second_batch(self, program):
        """Starts a price run of every product whose second batch the shop applies and
        holds; returns once that batch is at the shop, with the plan's row count."""
        plan = program.call("price_preview", {"ids": self.product_ids(), "op": PERCENT10})
        rows = 1200 - plan["blocked"]
        self.assertGreater(rows, 1000)
        with self.shop.fake.fault_lock:
            self.shop.fake.faults.append({"route": "vrk_bulk", "hold": 120, "after": 1, "times": 1})
        threading.Thread(target=self.apply_quietly, args=(program, plan["planId"]), daemon=True).start()
        deadline = time.monotonic() + 60
        while len(self.bulk_posts()) < 2:
            self.assertLess(time.monotonic(), deadline, "the second batch never reached the shop")
            time.sleep(0.05)
        return rows

    @staticmethod
    def apply_quietly(program, plan_id):
        try:
            program.call("bulk_apply", {"planId": plan_id}, timeout=300)
        except (OSError, http.client.HTTPException, ValueError):
            pass  # the program is killed while it waits

    def test_a_second_program_on_the_folder_stops_and_leaves_the_run_alone(self):
        first = self.start()
        self.open_shop(first)
        self.run_held_at_second_batch(first)
        second = subprocess.run([os.environ["KVR_BINARY"], "--serve", "0", "--data-dir", self.data_dir],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(second.returncode, 0)
        self.assertEqual(second.stdout, "")
        self.assertEqual(second.stderr, "Kelvaro est déjà ouvert sur ce dossier de données (%s)\n" % self.data_dir)
        listed = first.call("journal_list")
        self.assertEqual(listed[0]["status"], "running")
        self.assertIsNone(listed[0]["message"])

    def killed_and_started_again(self):
        """A program killed while the shop holds its second batch, and the one started after
        it on the shop; answers that one, the interrupted action and the plan's row count."""
        first = self.start()
        profile = self.open_shop(first)
        rows = self.run_held_at_second_batch(first)
        first.kill()
        again = self.start()
        self.open_shop(again, profile)
        return again, again.call("journal_list")[0], rows

    def test_killed_while_the_shop_holds_a_batch(self):
        again, action, rows = self.killed_and_started_again()
        self.assertEqual(action["status"], "stopped")
        self.assertEqual(action["message"], "programme arrêté avant la fin de l'envoi")
        self.assertEqual((action["ok"], action["conflicts"], action["errors"]), (500, 0, 500))
        lines = again.call("journal_detail", {"actionId": action["id"], "kind": action["kind"]})
        self.assertEqual(len(lines), rows)
        by_id = sorted(lines, key=lambda l: l["productId"])
        # Rows go out by ascending id in batches of 500: answered, held at the shop, never sent.
        self.assertEqual({l["status"] for l in by_id[:500]}, {"ok"})
        self.assertEqual({(l["status"], l["message"]) for l in by_id[500:1000]}, {("error", LOST)})
        self.assertEqual({(l["status"], l["message"]) for l in by_id[1000:]}, {("pending", None)})
        # The held batch was applied by the shop, the next one never reached it.
        self.assertEqual(len(self.bulk_posts()), 2)
        held = self.shop.fake.shop.products[by_id[700]["productId"]]
        self.assertEqual(float(held["price"]), float(by_id[700]["new"]))

    def test_a_retry_after_the_kill_settles_what_the_shop_applied(self):
        again, action, rows = self.killed_and_started_again()
        lines = sorted(again.call("journal_detail", {"actionId": action["id"], "kind": action["kind"]}),
                       key=lambda l: l["productId"])
        # One row of the held batch is changed on the shop meanwhile: only that one conflicts.
        edited = lines[600]["productId"]
        with self.shop.fake.shop.lock:
            self.shop.fake.shop.products[edited]["price"] = "1.000000"
        plan = again.call("journal_retry_preview", {"actionId": action["id"], "force": False})
        self.assertEqual(plan["lines"], rows - 500)
        run = again.call("bulk_apply", {"planId": plan["planId"]})["report"]
        self.assertEqual((run["ok"], run["conflicts"], run["errors"], run["notSent"], run["stopped"]),
                         (rows - 501, 1, 0, 0, None))
        self.assertEqual([p["id"] for p in run["problems"]], [edited])
        retried = {l["productId"]: l for l in again.call("journal_detail", {"actionId": action["id"],
                                                                          "kind": action["kind"]})}
        settled = {(l["status"], l["message"]) for pid, l in retried.items()
                   if pid in {x["productId"] for x in lines[500:1000]} and pid != edited}
        self.assertEqual(settled, {("ok", "déjà appliquée par la boutique")})
        self.assertEqual((retried[edited]["status"], retried[edited]["message"]), ("error", LOST))
        self.assertEqual({l["status"] for l in lines[1000:]}, {"pending"})
        self.assertEqual({retried[l["productId"]]["status"] for l in lines[1000:]}, {"ok"})
        listed = again.call("journal_list")[1]
        self.assertEqual((listed["id"], listed["ok"], listed["errors"], listed["pending"]),
                         (action["id"], rows - 1, 1, 0))
        # Once the last row is settled by hand, nothing is left to send again.
        with self.shop.fake.shop.lock:
            self.shop.fake.shop.products[edited]["price"] = lines[600]["new"]
        plan = again.call("journal_retry_preview", {"actionId": action["id"], "force": False})
        self.assertEqual(plan["lines"], 1)
        run = again.call("bulk_apply", {"planId": plan["planId"]})["report"]
        self.assertEqual((run["ok"], run["conflicts"]), (1, 0))
        listed = again.call("journal_list")[2]
        self.assertEqual((listed["id"], listed["errors"], listed["pending"]), (action["id"], 0, 0))
        with self.assertRaisesRegex(AssertionError, "aucune ligne à relancer"):
            again.call("journal_retry_preview", {"actionId": action["id"], "force": False})


def in_private_session(script, flag, prefix):
    """Runs `script` again inside a private D-Bus session with a home, runtime folder and
    gnome-keyring of its own, the environment variable `flag` set; exits with its status."""
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        for d in ("home", "run"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
                   XDG_DATA_HOME=os.path.join(root, "home", ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(root, "home", ".config"))
        env[flag] = "1"
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        shell = ('printf %s kelvaro-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; '
                 'exec "$0" "$@"')
        status = subprocess.call(["dbus-run-session", "--", "sh", "-c", shell, sys.executable,
                                  os.path.abspath(script), *sys.argv[1:]], env=env)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(status)


def main():
    if os.environ.get("KVR_LIFECYCLE_SESSION"):
        unittest.main()
        return
    in_private_session(__file__, "KVR_LIFECYCLE_SESSION", "kelvaro-lifecycle-")


if __name__ == "__main__":
    main()
