# How the installing scripts get root. Sourced, not run.

# require_root: returns when this is root or sudo is there to become it;
# otherwise stops the script with one line, before it has changed anything.
require_root() {
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "$(basename "$0"): installing needs root: run it as root, or install sudo" >&2
    exit 1
  fi
}

# as_root COMMAND...: runs COMMAND as root, directly or through sudo.
as_root() {
  require_root
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
