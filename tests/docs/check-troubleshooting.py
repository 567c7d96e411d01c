#!/usr/bin/python3
"""The symptoms of docs/service.md's Troubleshooting table that the service
prints itself (the client's D-Bus error, marked `client:`, and the log's
lines, marked `log:`) are texts the service's source prints: each is one of
its format strings with the values filled in ("…" stands for a value), or a
method's failure followed by the cause it names (": " and a second one).
The error name a client symptom shows is one the service answers.

usage: check-troubleshooting.py SOURCE_DIR"""
import glob
import re
import sys

src = sys.argv[1]
failures = []

# Every string literal of the service's source, adjacent pieces joined.
literal = r'"(?:[^"\\\n]|\\.)*"'
formats = set()
for path in glob.glob(f"{src}/service/*.cpp") + glob.glob(f"{src}/service/*.h"):
    text = open(path, encoding="utf-8").read()
    for m in re.finditer(rf"{literal}(?:\s*{literal})*", text):
        pieces = re.findall(literal, m.group(0))
        formats.add("".join(p[1:-1].replace('\\"', '"').replace("\\\\", "\\") for p in pieces))
error_names = {f for f in formats if re.fullmatch(r"com\.tessarine\.halcyq5\.fprint\.Error\.[A-Za-z]+", f)}
error_names |= {"org.freedesktop.DBus.Error." + n for path in glob.glob(f"{src}/service/*.cpp")
                for n in re.findall(r"QDBusError::([A-Za-z]+)", open(path, encoding="utf-8").read())}

VALUE = {"s": r".+?", "d": r"(?:-?\d+|…)", "i": r"(?:-?\d+|…)", "u": r"(?:\d+|…)", "x": r"(?:[0-9a-f]+|…)",
         "X": r"(?:[0-9A-F]+|…)", "c": r"."}
spec = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?([sdiuxXc%])")


def pattern(fmt):
    out, at = "", 0
    for m in spec.finditer(fmt):
        out += re.escape(fmt[at:m.start()]) + ("%" if m.group(1) == "%" else VALUE[m.group(1)])
        at = m.end()
    return out + re.escape(fmt[at:])


patterns = [pattern(f) for f in formats if f]


def printed(text):
    """Whether the service prints `text`: one format, or two joined by ": "."""
    if any(re.fullmatch(p, text) for p in patterns):
        return True
    for p in patterns:
        m = re.match(p + ": ", text)
        if m and any(re.fullmatch(q, text[m.end():]) for q in patterns):
            return True
    return False


# The table's rows: failure | symptom | cause | fix.
doc = open(f"{src}/docs/service.md", encoding="utf-8").read()
section = re.search(r"^## Troubleshooting\n(.*?)(?=^## |\Z)", doc, re.S | re.M)
rows = [line for line in (section.group(1).splitlines() if section else []) if line.startswith("| ")][1:]
if len(rows) < 7:
    failures.append(f"the Troubleshooting table of docs/service.md has {len(rows)} rows, not the newcomer's 7 failures")
checked = 0
for row in rows:
    cells = [c.strip() for c in re.split(r"(?<!\\)\|", row)[1:-1]]
    if len(cells) != 4:
        failures.append(f"a Troubleshooting row has not 4 cells: {row[:60]}")
        continue
    for who, text in re.findall(r"\b(client|log): `([^`]+)`", cells[1]):
        checked += 1
        if who == "client":
            m = re.fullmatch(r"error ([A-Za-z0-9.]+): (.*)", text)
            if not m:
                failures.append(f"'{text}' is not what the client prints (error NAME: TEXT)")
                continue
            if m.group(1) not in error_names:
                failures.append(f"the service answers no error {m.group(1)} ('{cells[0]}')")
            text = m.group(2)
        if not printed(text):
            failures.append(f"the service prints no '{text}' ('{cells[0]}')")
if checked == 0:
    failures.append("the Troubleshooting table shows no text of the service (client: or log:)")
for f in failures:
    print("FAIL: " + f)
if failures:
    sys.exit(1)
print(f"the Troubleshooting table's {checked} texts of the service are the service's own")
