# shellcheck shell=bash
# Sourced by the scripts in scripts/: installs the Debian packages a command lacks,
# and says how many jobs a build may run.
#
# The caller defines missing_packages, which prints the name of each package still
# missing (one a line), usually through need_command and need_file, and then calls
#   install_missing NAME
# which installs them with apt-get when it runs as root or may use sudo without a
# password; otherwise it names the packages in one line and exits with status 1.

# Prints how many jobs a build or a test run takes: one a core, at most 8 (the
# machine may be shared).
build_jobs() {
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  if [ "$jobs" -gt 8 ]; then jobs=8; fi
  echo "$jobs"
}

# Prints PACKAGE when COMMAND is not on PATH.
need_command() {
  command -v "$1" >/dev/null 2>&1 || echo "$2"
}

# Prints PACKAGE when FILE does not exist.
need_file() {
  [ -e "$1" ] || echo "$2"
}

# Prints PACKAGE when it is not installed.
need_package() {
  [ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ] || echo "$1"
}

# The packages the builds need: cmake, make and a C++ compiler.
missing_build_tools() {
  need_command cmake cmake
  need_command make make
  need_command g++ g++
}

install_missing() {
  local name=$1 need
  mapfile -t need < <(missing_packages | sort -u)
  [ ${#need[@]} -eq 0 ] && return 0
  local as=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      as=(sudo -n)
    else
      echo "$name: missing tools; install: apt-get install ${need[*]}" >&2
      exit 1
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "$name: missing tools and no apt-get; install: ${need[*]}" >&2
    exit 1
  fi
  echo "$name: installing ${need[*]}" >&2
  "${as[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
  # A package may bring in what is needed next (clang, then its fuzzer runtime).
  local round
  for round in first second; do
    "${as[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${need[@]}" >&2
    mapfile -t need < <(missing_packages | sort -u)
    [ ${#need[@]} -eq 0 ] && return 0
    echo "$name: after the $round round still missing: ${need[*]}" >&2
  done
  echo "$name: still missing after apt-get: ${need[*]}" >&2
  exit 1
}
