#!/usr/bin/env bash
# Installs, builds and runs every test: host tests (ctest, including the real
# app end to end under Xvfb) and page tests (Vitest).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"

cleanup() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  # No display (CI): a private X server for the windowed tests.
  display_number=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display_number=$n; break; fi
  done
  if [ -z "$display_number" ]; then
    echo "test.sh: no free X display number between :90 and :120; stop an X server or set DISPLAY." >&2
    exit 1
  fi
  xvfb_log="$(mktemp)"
  Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >"$xvfb_log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display_number"
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display_number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ ! -e "/tmp/.X11-unix/X$display_number" ]; then
    echo "test.sh: the X server (Xvfb) did not start on display :$display_number; its output:" >&2
    cat "$xvfb_log" >&2
    exit 1
  fi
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
