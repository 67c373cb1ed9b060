#!/bin/bash
# Runs a command under a private X server. The server picks a free display number itself and
# reports it through -displayfd, so tests started at the same moment never race for one number
# the way `xvfb-run -a` does. Takes xvfb-run's -a and -s options, so test command lines read alike.
set -u
server_args="-screen 0 1280x1024x24"
while [ $# -gt 0 ]; do
  case "$1" in
    -a|--auto-servernum) shift ;;
    -s|--server-args) server_args="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "xvfb_run.sh: no command given" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX") || exit 2
server=""
child=""
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# shellcheck disable=SC2086  # the server arguments are a word list, as with xvfb-run
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" 2>"$dir/log" &
server=$!
display=""
for _ in $(seq 1 600); do
  # The number is complete once its newline is there; read fails on a partial line.
  if read -r display 2>/dev/null <"$dir/display"; then
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb_run.sh: the X server did not start:" >&2
    cat "$dir/log" >&2
    exit 2
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "xvfb_run.sh: the X server did not report a display within 30 s:" >&2
  cat "$dir/log" >&2
  exit 2
fi

# In the background so that a TERM from the test driver is handled at once, not after the command.
DISPLAY=":$display" "$@" &
child=$!
wait "$child"
rc=$?
child=""
exit "$rc"
