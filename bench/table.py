#!/usr/bin/env python3
"""One table from the JSON reports of the benchmark binaries (scripts/bench).

    table.py REPORT.json...

Each row is one benchmark: its time per iteration (wall clock), the floor measured in the
same run and the ratio of the two. A benchmark names its floor in its label,
"floor: BM_a" or "floor: BM_a + BM_b" (benchmarks of the same binary, times added);
a floor is shown beside its figure rather than on a row of its own. A floor measured
inside the figure's own runs comes as a counter "floor_ms", the label then saying
what it is ("floor: time inside the bulk writes"). A counter
"peak_rss_MB" fills the memory column; items per second, or a counter named
"…/s", follows the time, and so do counters named "…_ms" (stages of one run).
Families of more than eight runs (BM_x/A/B/…) are folded over each argument that takes more than two values, shown
as "*": one row per value of the other arguments, with the range of the times.
"""

import json
import os
import re
import sys

FOLD_ABOVE = 8


def base_name(name):
    """The name without the runner's own suffixes (min_time:…, real_time, iterations:…)."""
    parts = [p for p in name.split("/") if ":" not in p and p not in ("real_time", "process_time", "manual_time")]
    return "/".join(parts)


def ms(run):
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run.get("time_unit", "ns")]
    return run["real_time"] * factor


def fmt_ms(v):
    if v >= 1000:
        return "%.2f s" % (v / 1000)
    if v >= 100:
        return "%.0f ms" % v
    if v >= 1:
        return "%.1f ms" % v
    if v >= 0.01:
        return "%.2f ms" % v
    return "%.1f µs" % (v * 1000)


def fmt_rate(rate):
    value, unit = rate
    return "{:,.0f}".format(value).replace(",", " ") + unit


def floor_names(label):
    m = re.search(r"floor:\s*([^;]+)", label or "")
    if not m:
        return []
    return [n.strip() for n in m.group(1).split("+") if n.strip()]


def rows_of(path):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    binary = os.path.basename(report.get("context", {}).get("executable", path))
    binary = re.sub(r"^bench-", "", re.sub(r"\.json$", "", binary))
    runs = [r for r in report.get("benchmarks", []) if r.get("run_type", "iteration") == "iteration"]
    by_name = {base_name(r["name"]): r for r in runs}
    used_as_floor = set()
    for r in runs:
        if "floor_ms" not in r:
            used_as_floor.update(floor_names(r.get("label")))
    out = []
    for r in runs:
        name = base_name(r["name"])
        if name in used_as_floor:
            continue
        row = {"binary": binary, "name": name, "error": r.get("error_message") if r.get("error_occurred") else None}
        if not row["error"]:
            row["ms"] = ms(r)
            if "items_per_second" in r:
                row["rate"] = (r["items_per_second"], "/s")
            for key, value in r.items():
                if key.endswith("/s") and isinstance(value, (int, float)):
                    row["rate"] = (value, " " + key)
            row["stages"] = [(k[:-3], v) for k, v in r.items()
                             if k.endswith("_ms") and k != "floor_ms" and isinstance(v, (int, float))]
            if "peak_rss_MB" in r:
                row["rss"] = r["peak_rss_MB"]
            names = floor_names(r.get("label"))
            if isinstance(r.get("floor_ms"), (int, float)):
                # Measured inside the figure's own runs; the label says what it is.
                row["floor"] = r["floor_ms"]
                row["floor_parts"] = [(" + ".join(names) or "measured in the same runs", r["floor_ms"])]
            elif names:
                parts = [by_name.get(n) for n in names]
                failed = [n for n, p in zip(names, parts) if p is None or p.get("error_occurred")]
                if failed:
                    row["floor_error"] = ", ".join(failed)
                else:
                    row["floor"] = sum(ms(p) for p in parts)
                    row["floor_parts"] = [(n, ms(p)) for n, p in zip(names, parts)]
        out.append(row)
    return report.get("context", {}), fold(out)


def fold(rows):
    families = {}
    for r in rows:
        families.setdefault(r["name"].split("/")[0], []).append(r)
    out = []
    for family, members in families.items():
        if len(members) <= FOLD_ABOVE or any(r.get("error") or "floor" in r for r in members):
            out.extend(members)
            continue
        arg_lists = [r["name"].split("/")[1:] for r in members]
        width = min(len(a) for a in arg_lists)
        swept = {i for i in range(width) if len({a[i] for a in arg_lists}) > 2}
        if not swept:
            out.extend(members)
            continue
        groups = {}
        for r, args in zip(members, arg_lists):
            key = tuple("*" if i in swept else a for i, a in enumerate(args))
            groups.setdefault(key, []).append(r)
        for key, group in groups.items():
            times = [r["ms"] for r in group]
            rss = [r["rss"] for r in group if "rss" in r]
            label = "/".join((family,) + key)
            row = {"binary": group[0]["binary"], "name": "%s (%d runs)" % (label, len(group)),
                   "ms": min(times), "ms_max": max(times)}
            if rss:
                row["rss"] = max(rss)
            out.append(row)
    return out


def cell(row):
    if row.get("error"):
        return "failed: " + row["error"], "", "", ""
    figure = fmt_ms(row["ms"])
    if "ms_max" in row and row["ms_max"] != row["ms"]:
        figure += " – " + fmt_ms(row["ms_max"])
    if "rate" in row:
        figure += " (" + fmt_rate(row["rate"]) + ")"
    if row.get("stages"):
        figure += " (" + ", ".join(k + " " + fmt_ms(v) for k, v in row["stages"]) + ")"
    floor = ratio = ""
    if "floor_error" in row:
        floor = "failed: " + row["floor_error"]
    elif "floor" in row:
        floor = fmt_ms(row["floor"])
        if len(row["floor_parts"]) > 1:
            floor += " (" + " + ".join(n.removeprefix("BM_") + " " + fmt_ms(v) for n, v in row["floor_parts"]) + ")"
        else:
            floor += " (" + row["floor_parts"][0][0].removeprefix("BM_") + ")"
        ratio = "%.2f" % (row["ms"] / row["floor"]) if row["floor"] > 0 else ""
    rss = "%.0f MB" % row["rss"] if "rss" in row else ""
    return figure, floor, ratio, rss


def main(paths):
    contexts = []
    lines = ["| benchmark | time per run | floor in the same run | ratio | peak RSS |",
             "|---|---|---|---|---|"]
    for path in paths:
        try:
            context, rows = rows_of(path)
        except (OSError, ValueError, KeyError) as e:
            lines.append("| %s | failed: no readable report (%s) | | | |" % (os.path.basename(path), e))
            continue
        contexts.append(context)
        for row in rows:
            name = row["binary"] + " " + row["name"].removeprefix("BM_")
            lines.append("| %s | %s | %s | %s | %s |" % ((name.replace("|", "\\|"),) + cell(row)))
    if contexts:
        c = contexts[0]
        loads = [x.get("load_avg", [0])[0] for x in contexts if x.get("load_avg")]
        print("%s, %d cores at %s MHz, load average %.1f to %.1f during the run\n" % (
            c.get("date", "")[:10], c.get("num_cpus", 0), c.get("mhz_per_cpu", "?"),
            min(loads) if loads else 0, max(loads) if loads else 0))
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])
