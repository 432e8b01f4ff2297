#!/usr/bin/env python3
"""Prints how many tests a ctest run skipped and why, from its JUnit file
(ctest --output-junit): one line per reason, with the tests it covers. The
reason is the text GoogleTest prints after "Skipped"."""
import collections
import sys
import xml.etree.ElementTree as ET

cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
reasons = collections.defaultdict(list)
total = 0
for case in cases:
    if case.get("status") != "notrun" and case.find("skipped") is None:
        continue
    total += 1
    out = case.findtext("system-out") or ""
    reason = "no reason printed"
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith("Skipped") and i + 1 < len(lines) and lines[i + 1].strip():
            reason = lines[i + 1].strip()
            break
    reasons[reason].append(case.get("name"))
print(f"Tests skipped: {total}")
for reason, names in sorted(reasons.items(), key=lambda r: -len(r[1])):
    print(f"  {len(names)}: {reason}")
    for name in names:
        print(f"      {name}")
