#!/usr/bin/env bash
# Every fuzz target for about 30 s (two at a time) from its seed corpus;
# any finding fails the stage.
set -uo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
bash scripts/fuzz "${QV_FUZZ_SECONDS:-30}"
rc=$?
echo "fuzz stage: $((SECONDS - start)) s"
exit $rc
