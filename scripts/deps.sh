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

install_missing() {
  local missing=()
  local package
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
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    { echo "could not install: ${missing[*]}" >&2; exit 1; }
}

# The matching library, chosen as the build's automatic choice will take it:
# classic PCRE where the system has it or its archive offers it, PCRE2
# otherwise (Debian 13 has only PCRE2). LOGREGEX_PCRE=classic|pcre2 forces it.
LOGREGEX_PCRE=${LOGREGEX_PCRE:-auto}
case "$LOGREGEX_PCRE" in
  classic) PCRE_PACKAGE=libpcre3-dev ;;
  pcre2) PCRE_PACKAGE=libpcre2-dev ;;
  auto)
    if installed libpcre3-dev || offered libpcre3-dev; then
      PCRE_PACKAGE=libpcre3-dev
    else
      PCRE_PACKAGE=libpcre2-dev
    fi ;;
  *) echo "LOGREGEX_PCRE must be classic, pcre2 or auto, not '$LOGREGEX_PCRE'" >&2; exit 1 ;;
esac
if ! installed "$PCRE_PACKAGE"; then
  case "$PCRE_PACKAGE" in
    libpcre3-dev) echo "matching with classic PCRE ($PCRE_PACKAGE)" >&2 ;;
    *) echo "matching with PCRE2 ($PCRE_PACKAGE): classic PCRE is not offered here" >&2 ;;
  esac
fi
BUILD_PACKAGES=(g++ cmake make pkg-config "$PCRE_PACKAGE")
