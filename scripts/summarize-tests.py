"""Sums the results of every suite into one line: "N passed, N failed" (", N skipped")."""
import json
import pathlib
import sys
import xml.etree.ElementTree as ET

results = pathlib.Path(sys.argv[1])
passed = failed = skipped = 0
missing = []

junit = results / "ctest.xml"
if junit.exists():
    for case in ET.parse(junit).getroot().iter("testcase"):
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed += 1
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped += 1
        else:
            passed += 1
else:
    missing.append("unit tests")

for name, label in (("web.json", "page tests"), ("e2e.json", "end-to-end tests")):
    f = results / name
    if not f.exists():
        missing.append(label)
        continue
    data = json.loads(f.read_text())
    passed += data.get("numPassedTests", 0)
    failed += data.get("numFailedTests", 0)
    skipped += data.get("numPendingTests", 0) + data.get("numTodoTests", 0)
    # A suite file that failed to load counts as a failure even with no test in it.
    for suite in data.get("testResults", []):
        if suite.get("status") == "failed" and not suite.get("assertionResults"):
            failed += 1

# The fuzz smoke run: one result per target.
fuzz = results / "fuzz.json"
if fuzz.exists():
    data = json.loads(fuzz.read_text())
    passed += data.get("passed", 0)
    failed += data.get("failed", 0)
else:
    missing.append("fuzz smoke")

for label in missing:
    print(f"{label}: no results (the suite did not run)", file=sys.stderr)
    failed += 1

line = f"{passed} passed, {failed} failed"
if skipped:
    line += f", {skipped} skipped"
print(line)
sys.exit(1 if failed else 0)
