#!/usr/bin/env bash
# Runs CTest once over a build folder, then once more only the failed cases that carry one of the
# given labels, the cases known to depend on timing that is not theirs:
#   display-timing  windows driven through the display (synthesised pointer and keys, the input
#                   focus, popup menus, windows found by their title): a bare X server on a loaded
#                   machine can answer late or hand the focus elsewhere;
#   process-start   cases that start other programs: under Wine a start can fail, or meet a file
#                   another process still holds;
#   not-started     (not a CTest label) any case whose program ended before its test began: no
#                   "[ RUN      ]" line in its output, so none of the case's own code ran. Under Wine a
#                   test program itself can fail to start on a loaded machine.
# Any other failed case fails the run without a second try, and so does a case that fails both
# times. The first run's output, with every first failure, stays in the log above the second's.
#
#   scripts/run-ctest.sh BUILD_DIR LABELS [CTEST_OPTION...]
#
# LABELS: the labels whose failed cases run once more, separated by commas ("" for none). The
# options go to both runs; the second adds a -R of its own that names exactly the cases it repeats
# (a later -R replaces an earlier one; -L and the others still apply).
set -euo pipefail

build_dir="$1"
rerun_labels="$2"
shift 2

failed_list="$build_dir/Testing/Temporary/LastTestsFailed.log"
junit="$(cd "$build_dir" && pwd)/Testing/Temporary/run-ctest-first.xml"
rm -f "$failed_list" "$junit"

if ctest --test-dir "$build_dir" --no-label-summary --output-junit "$junit" "$@"; then
    exit 0
fi

if [ ! -s "$failed_list" ]; then
    echo "run-ctest: CTest failed without naming a failed case"
    exit 1
fi

# The failed cases sorted by CTest's own record of every case's labels: "again" for those that may
# run once more, "failed" for the others; then the exact expression that selects the first kind.
sorted="$(mktemp)"
trap 'rm -f "$sorted"' EXIT
ctest --test-dir "$build_dir" --show-only=json-v1 > "$sorted.json"
python3 - "$failed_list" "$rerun_labels" "$sorted.json" "$junit" > "$sorted" <<'PY'
import json, os, re, sys
import xml.etree.ElementTree as ElementTree

failed_list, rerun_labels, cases, junit = sys.argv[1], set(filter(None, sys.argv[2].split(","))), sys.argv[3], sys.argv[4]
labels = {}
for test in json.load(open(cases))["tests"]:
    labels[test["name"]] = {label for p in test.get("properties", []) if p["name"] == "LABELS" for label in p["value"]}

# A case whose output has no "[ RUN      ]" line never began: its program failed before running it.
if "not-started" in rerun_labels and os.path.exists(junit):
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        output = "".join(case.itertext())
        if case.get("name") in labels and "[ RUN      ]" not in output:
            labels[case.get("name")] = labels[case.get("name")] | {"not-started"}

again = []
for line in open(failed_list):
    name = line.rstrip("\n").split(":", 1)[-1]
    if name:
        kind = "again" if labels.get(name, set()) & rerun_labels else "failed"
        print(f"{kind}\t{name}")
        if kind == "again":
            # Every character but letters and digits taken literally by CTest's expressions.
            again.append(re.sub(r"([^A-Za-z0-9])", r"\\\1", name))
print("regex\t^(" + "|".join(again) + ")$")
PY
rm -f "$sorted.json"

mapfile -t others < <(sed -n 's/^failed\t//p' "$sorted")
mapfile -t again < <(sed -n 's/^again\t//p' "$sorted")
regex="$(sed -n 's/^regex\t//p' "$sorted")"

if [ ${#others[@]} -gt 0 ]; then
    echo "run-ctest: failed, and not run again (labelled none of: ${rerun_labels:-none}):"
    printf '    %s\n' "${others[@]}"
    exit 1
fi

if [ ${#again[@]} -eq 0 ]; then
    echo "run-ctest: CTest failed, but no failed case could be named again"
    exit 1
fi

echo "run-ctest: running once more (labelled ${rerun_labels}):"
printf '    %s\n' "${again[@]}"

if ctest --test-dir "$build_dir" --no-label-summary "$@" -R "$regex"; then
    echo "run-ctest: passed only on the second run:"
    printf '    %s\n' "${again[@]}"
    exit 0
fi

echo "run-ctest: failed on the second run too"
exit 1
