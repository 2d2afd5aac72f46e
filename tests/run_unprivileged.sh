#!/usr/bin/env bash
# Runs a test program as a plain user, as users run the app: as root (CI) it
# makes the test user when missing and runs the program through runuser from
# a copy the user can reach; as anyone else it runs it as it is.
# Usage: run_unprivileged.sh PROGRAM ORVANE_INVOKE [ARGS...]
set -euo pipefail
program="$1"; invoke="$2"; shift 2
if [ "$(id -u)" -ne 0 ]; then
  exec env ORVANE_INVOKE="$invoke" "$program" "$@"
fi
user=orvane-sandbox-test
# Tests run in parallel and may all find the user missing on a new machine:
# one makes it under a lock, the others wait for it, and a user made
# meanwhile by anything else (useradd's status 9) is taken as it is.
(
  flock 9
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user" || [ $? -eq 9 ]
  fi
) 9>"$(if [ -d /run/lock ]; then echo /run/lock; else echo /run; fi)/orvane-test-user.lock"
# The build may sit under a folder only root can enter (/root): copy what runs.
copy="$(mktemp -d /tmp/orvane-unprivileged-XXXXXX)"
trap 'rm -rf "$copy"' EXIT
cp "$program" "$invoke" "$copy/"
chmod 755 "$copy" "$copy/$(basename "$program")" "$copy/$(basename "$invoke")"
cd "$copy"
# HOME and XDG_DATA_HOME are set by each test; the rest of the root session's
# environment (its PATH into /root) is not the user's.
exec runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin LANG="${LANG:-C.UTF-8}" \
  ORVANE_INVOKE="$copy/$(basename "$invoke")" "$copy/$(basename "$program")" "$@"
