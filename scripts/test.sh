#!/bin/bash
# Builds kolva and runs every test against real services (see scripts/with-services.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
./scripts/with-services.sh ctest --preset ci "$@"
