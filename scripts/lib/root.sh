# How the installing scripts get root. Sourced, not run.

# as_root COMMAND...
# Runs COMMAND as root: directly when this is root, through sudo otherwise.
# With neither, stops the script with one line: nothing can be installed.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): installing needs root: run it as root, or install sudo" >&2
    exit 1
  fi
}
