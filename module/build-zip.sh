#!/usr/bin/env bash
# Makes the module's archive as "Modules › Téléverser un module" takes it:
#   module/build-zip.sh [OUTDIR]     (OUTDIR defaults to module/dist)
# writes OUTDIR/vrkbridge.zip (vrkbridge/ at its top, config.xml made from the version) and
# OUTDIR/vrkbridge.version (the module's version, from classes/VrkBridgeVersion.php).
# Entries carry the files' own dates: a shop whose PHP caches compiled files (opcache) compares them
# to see an upgraded module. The archive is checked by lint-zip.php first: a fault that would take
# a shop down (code at top level in a folder PrestaShop 9's kernels load, a route without its
# service) makes no archive.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE/dist}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
python3 - "$HERE/vrkbridge" "$OUT" <<'PY'
import os, re, sys, time, zipfile
src, out = sys.argv[1], sys.argv[2]
text = open(os.path.join(src, "classes", "VrkBridgeVersion.php"), encoding="utf-8").read()
m = re.search(r"const MODULE = '([0-9]+\.[0-9]+\.[0-9]+)';", text)
if not m:
    sys.exit("build-zip: no version in classes/VrkBridgeVersion.php")
version = m.group(1)
config = ('<?xml version="1.0" encoding="UTF-8" ?>\n<module>\n    <name>vrkbridge</name>\n'
          '    <displayName><![CDATA[vrkbridge]]></displayName>\n    <version><![CDATA[%s]]></version>\n'
          '    <description><![CDATA[Module compagnon de Kelvaro]]></description>\n'
          '    <author><![CDATA[Tarnwick]]></author>\n    <tab><![CDATA[administration]]></tab>\n'
          '    <is_configurable>0</is_configurable>\n    <need_instance>0</need_instance>\n'
          '    <limited_countries></limited_countries>\n</module>\n') % version
files = []
for root, dirs, names in os.walk(src):
    dirs.sort()
    for n in sorted(names):
        p = os.path.join(root, n)
        rel = os.path.relpath(p, src)
        if rel == "config.xml" or n.startswith(".") or rel.startswith("config_"):
            continue
        files.append((rel, p))
tmp = os.path.join(out, "vrkbridge.zip.part")
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
    now = time.localtime()[:6]
    def add(rel, data, when=now):
        info = zipfile.ZipInfo("vrkbridge/" + rel, date_time=max(when, (1980, 1, 1, 0, 0, 0)))
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    dirs = sorted({os.path.dirname(r) for r, _ in files} - {""})
    d = zipfile.ZipInfo("vrkbridge/", date_time=now); d.external_attr = 0o40755 << 16; z.writestr(d, b"")
    for rel in dirs:
        d = zipfile.ZipInfo("vrkbridge/" + rel + "/", date_time=now); d.external_attr = 0o40755 << 16
        z.writestr(d, b"")
    add("config.xml", config.encode())
    for rel, p in sorted(files):
        add(rel, open(p, "rb").read(), time.localtime(os.stat(p).st_mtime)[:6])
# the archive as a shop unpacks it, checked before it may stand (lint-zip.php says what and why)
import shutil, subprocess, tempfile
check = tempfile.mkdtemp(prefix="vrkbridge-lint-")
try:
    with zipfile.ZipFile(tmp) as z:
        z.extractall(check)
    try:
        lint = subprocess.run(["php", os.path.join(os.path.dirname(src), "lint-zip.php"),
                               os.path.join(check, "vrkbridge")], capture_output=True, text=True)
    except FileNotFoundError:
        os.unlink(tmp)
        sys.exit("build-zip: php absent, the archive cannot be checked (scripts/setup installs php-cli)")
    if lint.returncode != 0:
        os.unlink(tmp)
        sys.stderr.write(lint.stdout + lint.stderr)
        sys.exit("build-zip: the archive would break a shop, not built")
finally:
    shutil.rmtree(check, ignore_errors=True)
os.replace(tmp, os.path.join(out, "vrkbridge.zip"))
open(os.path.join(out, "vrkbridge.version"), "w").write(version + "\n")
print(os.path.join(out, "vrkbridge.zip"), version)
PY
