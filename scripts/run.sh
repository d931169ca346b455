#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${BUILD_DIR:-build}/bin/quarrend" "$@"
