# Installs the Debian packages named as arguments that are missing: with
# apt-get when run as root, otherwise it names them and stops.
install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "logregex needs these packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "installing ${missing[*]}" >&2
  apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    { echo "could not install: ${missing[*]}" >&2; exit 1; }
}

# LOGREGEX_PCRE=pcre2 builds with PCRE2, for distributions without classic PCRE.
LOGREGEX_PCRE=${LOGREGEX_PCRE:-auto}
if [ "$LOGREGEX_PCRE" = pcre2 ]; then
  BUILD_PACKAGES=(g++ cmake make pkg-config libpcre2-dev)
else
  BUILD_PACKAGES=(g++ cmake make pkg-config libpcre3-dev)
fi
