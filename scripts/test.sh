#!/usr/bin/env bash
# Installs, builds and runs every test: host tests (ctest, including the real
# app end to end under Xvfb) and page tests (Vitest).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"

cleanup() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  # No display (CI): a private X server for the windowed tests. It picks a
  # free display number itself and writes it once it accepts connections, so
  # a run beside this one can never be handed the same number.
  display_file="$(mktemp)"
  xvfb_log="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 600); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  display_number="$(head -n 1 "$display_file" | tr -d '[:space:]')"
  rm -f "$display_file"
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ -z "$display_number" ]; then
    echo "test.sh: the X server (Xvfb) did not start; its output:" >&2
    cat "$xvfb_log" >&2
    exit 1
  fi
  export DISPLAY=":$display_number"
  rm -f "$xvfb_log"
fi
if [ "$(id -u)" -eq 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  # Chromium will not start as root with its sandbox. The switches reach it
  # through the environment of the test processes only; nothing under /etc is
  # changed, and the product never passes them. Debian's /usr/bin/chromium
  # starts CHROMIUM_FLAGS empty before it reads /etc/chromium.d/, so the
  # variable the browser itself reads, CHROME_EXTRA_FLAGS, carries them too.
  chromium_test_flags="--no-sandbox --headless=new"
  export CHROMIUM_FLAGS="${CHROMIUM_FLAGS:+$CHROMIUM_FLAGS }$chromium_test_flags"
  export CHROME_EXTRA_FLAGS="${CHROME_EXTRA_FLAGS:+$CHROME_EXTRA_FLAGS }$chromium_test_flags"
fi
# A keyring daemon on the test session bus would make Chromium prompt for its
# password and load nothing; the test browsers keep their secrets in the profile.
export CHROME_EXTRA_FLAGS="${CHROME_EXTRA_FLAGS:+$CHROME_EXTRA_FLAGS }--password-store=basic"
export NEXT_TELEMETRY_DISABLED=1

status=0
(cd "$here/build" && dbus-run-session -- ctest --output-on-failure -j"$(nproc)") || status=1
(cd "$here/web" && npx vitest run) || status=1
exit $status
