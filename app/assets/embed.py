#!/usr/bin/env python3
"""Writes a C++ source holding every file of a folder, gzip-compressed, with its MIME type."""
import gzip
import os
import sys

MIME = {
    ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
    ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png",
    ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp",
    ".ico": "image/x-icon", ".woff": "font/woff", ".woff2": "font/woff2", ".ttf": "font/ttf",
    ".otf": "font/otf", ".txt": "text/plain; charset=utf-8", ".map": "application/json",
    ".wasm": "application/wasm",
}


def main():
    dist, placeholder, out = sys.argv[1:4]
    root = dist if os.path.isfile(os.path.join(dist, "index.html")) else placeholder
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            files.append(("/" + os.path.relpath(full, root).replace(os.sep, "/"), full))
    lines = ['#include "assets.hpp"', "", "namespace vrk::app {", "namespace {"]
    entries = []
    for i, (path, full) in enumerate(files):
        with open(full, "rb") as f:
            raw = f.read()
        packed = gzip.compress(raw, compresslevel=9, mtime=0)
        body = ",".join(str(b) for b in packed)
        lines.append(f"const unsigned char data_{i}[] = {{{body}}};")
        mime = MIME.get(os.path.splitext(name_of(path))[1].lower(), "application/octet-stream")
        entries.append(f'  {{"{path}", "{mime}", data_{i}, {len(packed)}, {len(raw)}}},')
    lines.append("const EmbeddedAsset table[] = {")
    lines.extend(entries)
    lines.append("};")
    lines.append("}  // namespace")
    lines.append("std::span<const EmbeddedAsset> embedded_assets() { return table; }")
    lines.append(f"bool assets_are_placeholder() {{ return {'true' if root == placeholder else 'false'}; }}")
    lines.append("}  // namespace vrk::app")
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


def name_of(path):
    return path.rsplit("/", 1)[-1]


if __name__ == "__main__":
    main()
