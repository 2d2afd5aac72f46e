#!/usr/bin/env bash
# Installs, builds and starts Orvane Bot.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
if [ "$(id -u)" -eq 0 ]; then
  # WebKit's process sandbox refuses to start as root.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec "$here/build/orvane-bot" "$@"
