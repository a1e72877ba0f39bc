# Shared by run-with-x11.sh and run-with-keyring.sh; sourced, never run.
#
# Runs the calling script again on a private D-Bus session bus, in the folder
# given, made before the bus starts: the bus keeps files of its own
# (dbus-1/services) in the runtime folder it starts with. The folder is
# removed once the bus has ended. The run on the bus finds the folder in the
# variable named first, and exits with the status of the command.
#
#   rerun_on_private_bus INNER_VARIABLE FOLDER SCRIPT [args...]
rerun_on_private_bus() {
  local inner=$1 status=0
  bus_folder=$2
  shift 2
  trap 'rm -rf "$bus_folder"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  export XDG_RUNTIME_DIR="$bus_folder/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  env "$inner=$bus_folder" dbus-run-session -- "$@" || status=$?
  exit $status
}
