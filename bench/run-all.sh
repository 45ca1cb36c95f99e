#!/usr/bin/env bash
# Runs each benchmark given, in turn, and fails when any of them failed.
failed=()
for bench in "$@"; do
    echo "== $(basename "$bench")"
    if ! "$bench"; then
        failed+=("$(basename "$bench")")
    fi
    echo
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "benchmarks that missed a target: ${failed[*]}"
    exit 1
fi
echo "every benchmark met its targets"
