#!/usr/bin/env python3
"""The module's life in a real shop, one table of steps run as a keeper runs them (PrestaShop's
console, the built zip): after each step the shop must keep answering (the back office its login
redirect, never `Location: ../`; on PrestaShop 9 the Admin API's token endpoint) and PrestaShop,
its ps_module table and the module's own tables and resources show the step's state.

    python3 testing/realshop/module_lifecycle_test.py real|real9

`real` runs on the PrestaShop 8.2.1 of KVR_REALSHOP_ENV (no Admin API there: the token column is
left out), `real9` on the PrestaShop 9.0.0 of KVR_REALSHOP9_ENV. The zip is KVR_MODULE_ZIP, or
module/build-zip.sh's. Without the shop (or not root) it says so and exits 77. The shop is left
with the module installed and enabled, as module.sh leaves it."""

import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shops  # noqa: E402

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = [d for d in (os.environ.get("KVR_SHARED", ""), os.path.join(shops.ROOT, "..", "shared"),
                      os.path.join(shops.ROOT, "..", "..", "shared")) if d and os.path.isfile(os.path.join(d, "realshop", "module.sh"))]

State = collections.namedtuple("State", "installed enabled")
ON, OFF, GONE = State(True, True), State(True, False), State(False, False)


# --- the steps ---------------------------------------------------------------------------------
# Each: (name, action, state after it). An action gets the Life and returns the console's output
# (PrestaShop's own words, checked for its "succeeded").

def console(action):
    def run(life):
        return life.console(action)
    run.__name__ = action
    return run


def install_fresh(life):
    """The zip unpacked into a shop without the module and installed by the console (module.sh).
    A shop that scripts/test started had it done so, with this very zip: checked, not done again
    (each console step costs a minute of PrestaShop rebuilding its caches)."""
    if life.installed_from_zip():
        return 0, "installed by module.sh at the shop's start: Install action on module vrkbridge succeeded."
    return life.module_sh(life.zip)


def upgrade_same_zip(life):
    """The zip unpacked over the installed module (as the back office's upload does), then the console's upgrade."""
    life.unpack()
    return life.console("upgrade")


STEPS = [
    ("install by the console", install_fresh, ON),
    ("upgrade with the same zip", upgrade_same_zip, ON),
    ("disable", console("disable"), OFF),
    ("enable", console("enable"), ON),
    ("uninstall by the console", console("uninstall"), GONE),
    ("install again", console("install"), ON),
]


class Life:
    """One real shop, its console and its answers."""

    def __init__(self, env_file, zip_path):
        self.shop = shops.RealShop(env_file)
        self.api = shops.AdminApiShop(env_file) if "URL_TLS" in self.shop.env and "API_CLIENT_ID" in self.shop.env else None
        self.dir, self.www, self.zip = self.shop.dir, os.path.join(self.shop.dir, "www"), zip_path
        with zipfile.ZipFile(zip_path) as z:
            text = z.read("vrkbridge/config.xml").decode()
        self.version = re.search(r"<version><!\[CDATA\[([^\]]+)\]\]>", text).group(1)
        self.state_script = os.path.join(self.dir, "etc", "module_state.php")
        with open(os.path.join(HERE, "module_state.php"), "rb") as src, open(self.state_script, "wb") as dst:
            dst.write(src.read())

    def php(self, *args, cwd=None, timeout=900):
        return subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "memory_limit=1G",
                               "-d", "error_reporting=E_ALL & ~E_DEPRECATED", *args],
                              capture_output=True, text=True, timeout=timeout, cwd=cwd or self.www)

    def console(self, action):
        # the shop's own mode: PrestaShop then rebuilds no debug container besides its own
        out = self.php("bin/console", "prestashop:module", action, "vrkbridge", "--no-interaction", "--env=prod")
        return out.returncode, out.stdout + out.stderr

    def installed_from_zip(self):
        """Installed and enabled, and its folder holds the zip's files as they are in the zip."""
        view = self.prestashop_view()
        if not (view["installed"] and view["enabled"]):
            return False
        folder = os.path.join(self.www, "modules")
        with zipfile.ZipFile(self.zip) as z:
            for name in z.namelist():
                path = os.path.join(folder, name)
                if name.endswith("/"):
                    continue
                if not os.path.isfile(path) or open(path, "rb").read() != z.read(name):
                    return False
        return True

    def module_sh(self, source):
        out = subprocess.run(["bash", os.path.join(SHARED[0], "realshop", "module.sh"), self.dir, source],
                             capture_output=True, text=True, timeout=900)
        return out.returncode, out.stdout + out.stderr

    def unpack(self):
        target = os.path.join(self.www, "modules")
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(target)
        subprocess.run(["chown", "-R", "www-data:www-data", os.path.join(target, "vrkbridge")], check=True)

    def restore(self):
        """The module installed and enabled, the full key and the client given its resources and scopes."""
        rc, out = self.module_sh(self.zip)
        if rc != 0:
            raise AssertionError("module.sh could not put the module back: " + out[-600:])
        if self.api:
            self.php(os.path.join(self.dir, "etc", "ps9conf.php"), self.www, "apiclient",
                     self.api.client[0], self.api.client[1])

    def prestashop_view(self):
        out = self.php(self.state_script, self.www, "vrkbridge")
        lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
        if out.returncode != 0 or not lines:
            raise AssertionError("module_state.php: %s %s" % (out.stdout[-400:], out.stderr[-400:]))
        return json.loads(lines[-1])


class Lifecycle(unittest.TestCase):
    life = None

    def back_office(self):
        """The back office's answers: its entry and a page of its Symfony kernel, each a redirect to its login."""
        url = self.life.shop.url
        for path in ("/admin-kvr/", "/admin-kvr/index.php/sell/catalog/products"):
            a = shops.request("GET", url + path)
            where = a.headers.get("Location", "")
            self.assertEqual(a.status, 302, (path, a.body[:300]))
            self.assertTrue(re.match(r"^(%s)?/admin-kvr/" % re.escape(url), where), (path, where))

    def token_column(self, state):
        """PrestaShop 9: a token for a scope of the core always; the module's scopes and routes while it is enabled."""
        api = self.life.api
        core = api.grant("product_read")
        self.assertEqual(core.status, 200, core.body[:300])
        mine = api.grant("vrk_read vrk_write")
        if state.enabled:
            self.assertEqual(mine.status, 200, mine.body[:300])
            api.token = mine.json()["access_token"]
            a = api.get("vrk_meta")
            self.assertEqual((a.status, a.json().get("moduleVersion")), (200, self.life.version), a.body[:300])
        else:
            self.assertEqual((mine.status, mine.json().get("error")), (400, "invalid_scope"), mine.body[:300])
            api.token = core.json()["access_token"]
            self.assertEqual(api.get("vrk_meta").status, 404)

    def check_state(self, state):
        life = self.life
        seen = life.prestashop_view()
        self.assertEqual((seen["installed"], seen["enabled"], seen["onDisk"]), (state.installed, state.enabled, True))
        row = life.shop.sql("SELECT active, version FROM ps_module WHERE name='vrkbridge'").split()
        self.assertEqual(row, [str(int(state.enabled)), life.version] if state.installed else [])
        tables = life.shop.sql("SHOW TABLES LIKE 'ps_vrk_change'").split()
        self.assertEqual(tables, ["ps_vrk_change"] if state.installed else [])
        meta = life.shop.get("vrk_meta")
        if state.enabled:
            self.assertEqual((meta.status, meta.json().get("moduleVersion")), (200, life.version), meta.body[:300])
        else:
            self.assertNotEqual(meta.status, 200, meta.body[:300])

    def test_steps(self):
        # a shop in production mode has no debug caches; module.sh's console left some, and
        # PrestaShop rebuilds every cache it finds after each module action
        subprocess.run(["rm", "-rf", os.path.join(self.life.www, "var", "cache", "dev")], check=True)
        timings = []
        for name, action, state in STEPS:
            with self.subTest(name):
                started = time.monotonic()
                rc, out = action(self.life)
                self.assertEqual(rc, 0, out[-800:])
                self.assertRegex(out, r"action on module vrkbridge succeeded", out[-800:])
                self.back_office()
                if self.life.api:
                    self.token_column(state)
                self.check_state(state)
                timings.append("%s %.0f s" % (name, time.monotonic() - started))
        print("steps: " + ", ".join(timings))


def built_zip():
    z = os.environ.get("KVR_MODULE_ZIP", "")
    if z:
        return z, None
    out = tempfile.mkdtemp(prefix="vrkbridge-zip-")
    subprocess.run(["bash", os.path.join(shops.ROOT, "module", "build-zip.sh"), out], check=True, capture_output=True)
    return os.path.join(out, "vrkbridge.zip"), out


def main(which):
    var = "KVR_REALSHOP9_ENV" if which == "real9" else "KVR_REALSHOP_ENV"
    env = shops.real_shop_env_or_say("the module's lifecycle on %s" % ("PrestaShop 9" if which == "real9" else "PrestaShop 8.2.1"), var)
    if env is None:
        return SKIPPED
    if os.geteuid() != 0 or not SHARED:
        print("not root, or no ../shared/realshop: left out the module's lifecycle")
        return SKIPPED
    zip_path, tmp = built_zip()
    Lifecycle.life = Life(env, zip_path)
    try:
        ok = unittest.TextTestRunner(verbosity=1).run(unittest.defaultTestLoader.loadTestsFromTestCase(Lifecycle)).wasSuccessful()
    finally:
        view = Lifecycle.life.prestashop_view()
        if not (view["installed"] and view["enabled"]):
            Lifecycle.life.restore()
        if tmp:
            subprocess.run(["rm", "-rf", tmp])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "real9"))
