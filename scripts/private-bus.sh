# start_private_bus SOURCE_DIR WORK_DIR [EXTRA]: starts a private dbus-daemon
# configured like the system bus (deny by default, plus the service's own
# policy from SOURCE_DIR, and EXTRA, e.g. a <servicedir>), its files in
# WORK_DIR; sets bus_pid and exports DBUS_SYSTEM_BUS_ADDRESS. Sourced by
# scripts/demo.sh and the tests' scripts; returns 1 when the bus did not start.
start_private_bus() {
  sed -e "s|@SOCKET@|$2/system_bus_socket|" -e "s|@POLICY@|$1/service/com.tessarine.halcyq5.fprint.conf|" \
      -e "s|@EXTRA@|${3:-}|" "$1/scripts/system-bus.conf.in" > "$2/system.conf"
  dbus-daemon --config-file="$2/system.conf" --nofork --print-address=1 > "$2/address" 2> "$2/bus.log" &
  bus_pid=$!
  tries=0
  until [ -s "$2/address" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "the private bus did not start" >&2; cat "$2/bus.log" >&2; return 1; }
    sleep 0.05
  done
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$2/address")
  export DBUS_SYSTEM_BUS_ADDRESS
}
