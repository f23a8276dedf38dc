# Sourced by the scripts: finds the packages the build needs and installs the
# missing ones, with apt-get when run as root; otherwise it names them and
# stops.

native_arch=$(dpkg --print-architecture)

# The package for this system's own architecture (or for all): with a
# foreign architecture added, a plain query prints one status for each.
# No "| grep -q" here: under pipefail, grep's early exit fails the pipe.
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1:$native_arch" 2>/dev/null ||
           dpkg-query -W -f='${Status}' "$1:all" 2>/dev/null)
  [ "$status" = "install ok installed" ]
}

offered() {
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null)
  [[ "$policy" == *"Candidate: "* && "$policy" != *"Candidate: (none)"* ]]
}

lists_fetched=no
fetch_lists() {
  [ "$lists_fetched" = yes ] && return 0
  apt-get update -qq || { echo "apt-get update failed" >&2; exit 1; }
  lists_fetched=yes
}

# A fresh system has no package lists to tell what its archive offers.
if [ "$(id -u)" -eq 0 ] && ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  fetch_lists
fi

# install_missing [--no-recommends] PACKAGE...: --no-recommends leaves out
# what a package only recommends (qemu-user's binfmt registrations, say).
install_missing() {
  local missing=() options=()
  local package
  if [ "${1:-}" = --no-recommends ]; then
    options=(--no-install-recommends)
    shift
  fi
  for package in "$@"; do
    installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "logregex needs these packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "installing ${missing[*]}" >&2
  fetch_lists
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null ||
    { echo "could not install: ${missing[*]}" >&2; exit 1; }
}

# The matching library, chosen as the build's automatic choice takes it: the
# system's classic PCRE where it is installed or its archive offers it, else
# classic PCRE built from Debian's pcre3 source (Debian 13 packages only
# PCRE2), else PCRE2. LOGREGEX_PCRE=classic|source|pcre2 forces it.
LOGREGEX_PCRE=${LOGREGEX_PCRE:-auto}
case "$LOGREGEX_PCRE" in
  classic|source|pcre2) PCRE_CHOICE=$LOGREGEX_PCRE ;;
  auto)
    if installed libpcre3-dev || offered libpcre3-dev; then
      PCRE_CHOICE=classic
    else
      PCRE_CHOICE=source
    fi ;;
  *) echo "LOGREGEX_PCRE must be classic, source, pcre2 or auto, not '$LOGREGEX_PCRE'" >&2; exit 1 ;;
esac
case "$PCRE_CHOICE" in
  classic) PCRE_PACKAGES=(libpcre3-dev) ;;
  # apt-get source unpacks with dpkg-source.
  source) PCRE_PACKAGES=(dpkg-dev) ;;
  pcre2) PCRE_PACKAGES=(libpcre2-dev) ;;
esac
BUILD_PACKAGES=(g++ cmake make pkg-config "${PCRE_PACKAGES[@]}")

# Where the pcre3 source goes: the build tree, shared by every build.
PCRE_SOURCE_DIR=$top/build/_deps/pcre3

package_version() { dpkg-query -W -f='${Version}' "$1:$native_arch" 2>/dev/null; }

# Run once the build packages are in: fetches the source the choice needs,
# sets PCRE_CMAKE_ARGS for every build, and says in one line which library
# the builds match with.
prepare_pcre() {
  PCRE_CMAKE_ARGS=(-DLOGREGEX_PCRE="$LOGREGEX_PCRE")
  PCRE_USED=$PCRE_CHOICE
  case "$PCRE_CHOICE" in
    classic)
      echo "matching with classic PCRE, the system's libpcre3 $(package_version libpcre3-dev)" >&2 ;;
    pcre2)
      echo "matching with PCRE2 $(package_version libpcre2-dev), as LOGREGEX_PCRE=pcre2 asks" >&2 ;;
    source)
      if "$top/scripts/fetch-pcre-source" "$PCRE_SOURCE_DIR"; then
        PCRE_CMAKE_ARGS=(-DLOGREGEX_PCRE=source -DLOGREGEX_PCRE_SOURCE="$PCRE_SOURCE_DIR/source")
        echo "matching with classic PCRE built from $(cat "$PCRE_SOURCE_DIR/fetched")," \
             "in ${PCRE_SOURCE_DIR#"$top"/}" >&2
      elif [ "$LOGREGEX_PCRE" = source ]; then
        exit 1
      else
        install_missing libpcre2-dev
        PCRE_CMAKE_ARGS=(-DLOGREGEX_PCRE=pcre2)
        PCRE_USED=pcre2
        echo "matching with PCRE2 $(package_version libpcre2-dev), which differs from the" \
             "product's classic PCRE (docs/design.md, 'Matching libraries'); configure with" \
             "-DLOGREGEX_PCRE_SOURCE=DIR to build from a PCRE 8.x source tree" >&2
      fi ;;
  esac
}
