# Sourced by the scripts that run a Windows test beside a device of their own (with-sim.sh,
# with-pty-pair.sh): the device is pulled out from under the test when the test says so.

# In the background: kills PID once FILE appears (the test writes it when it holds the port
# and is ready to see the loss), or gives up after a minute.
pull_out_when() {
  local file=$1 pid=$2
  (
    for _ in $(seq 1200); do
      if [ -e "$file" ]; then
        kill "$pid" 2>/dev/null || true
        exit 0
      fi
      sleep 0.05
    done
  ) &
}
