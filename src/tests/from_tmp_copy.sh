#!/usr/bin/env bash
# Runs one of the tree's test scripts from a copy of src/ in a folder under /tmp whose name has a
# space, as a checkout there would be: a test that mounts a private /tmp folder of its own must leave
# the rest of /tmp visible, and the scripts must quote their own paths.
# usage: from_tmp_copy.sh SCRIPT ARGS...   (SCRIPT relative to src/)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
copy=$(mktemp -d "/tmp/quarrend tree.XXXXXX")
trap 'rm -rf "$copy"' EXIT
cp -r "$src" "$copy/src"
script=$1
shift
bash "$copy/src/$script" "$@"
