#!/usr/bin/env bash
# The demo's half inside its own D-Bus session (scripts/run starts it through
# dbus-run-session): a private gnome-keyring holding the demo profile's key, then the
# program. Arguments: the profile id, then PROGRAM [ARGS…]; the key comes on stdin.
# With --serve, the address to open is printed from the program's two start lines.
# Expects XDG_DATA_HOME and XDG_RUNTIME_DIR to point into the demo folder, so the
# keyring daemon neither reads nor answers for the user's own keyring; the program gets
# the user's runtime folder back (KVR_DEMO_USER_RUNTIME_DIR) for its display.
set -euo pipefail
profile_id="$1"
shift
key="$(cat)"

# A throw-away password: the keyring lives only as long as the demo folder.
password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
printf %s "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
unset password
# Registers it on the bus now rather than through activation by the first client.
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
# Entries are found by service and account alone, as the program looks them up.
printf %s "$key" | secret-tool store --label="$profile_id.com.tarnwick.vrkbridge" \
  service com.tarnwick.vrkbridge account "$profile_id"
unset key

if [ -n "${KVR_DEMO_USER_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$KVR_DEMO_USER_RUNTIME_DIR"
else
  unset XDG_RUNTIME_DIR
fi
unset KVR_DEMO_USER_RUNTIME_DIR
# The terminal's error output, when demo.sh kept it aside from the bus's (descriptor 3).
if { true >&3; } 2>/dev/null; then exec 2>&3 3>&-; fi
case " $* " in
  *" --serve "*)
    # Only the program writes into this pipe: the bus and keyring daemons keep the
    # session's own output, so the reader ends with the program.
    "$@" </dev/null | {
      read -r address && read -r token &&
        echo "demo: open http://$address/?token=${token#token=} in a browser; Ctrl+C stops the demo" >&2
      cat
    } ;;
  *)
    echo "demo: the window opens on the demo profile; closing it, or Ctrl+C here, stops the demo" >&2
    "$@" </dev/null ;;
esac
