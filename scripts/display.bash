# Sourced by the test scripts. start_private_display starts an Xvfb on the
# first free display number from 90 on, waits for its socket and exports
# DISPLAY; xvfb_pid is the server's process id, for the caller to end.
start_private_display() {
  local n disp=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then disp=":$n"; break; fi
  done
  [ -n "$disp" ] || { echo "no free X display number from 90 to 120" >&2; return 1; }
  Xvfb "$disp" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.05; done
  export DISPLAY="$disp"
}
