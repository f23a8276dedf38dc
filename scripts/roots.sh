# Sourced by the scripts that make fresh Debian systems with debootstrap.

# The Debian archive this machine's apt uses.
archive_mirror() {
  local mirror
  mirror=$( (grep -s -h -o -E '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/* || true) | head -n 1 |
    awk '{print $2}')
  [ -n "$mirror" ] || {
    echo "no Debian archive in this machine's apt configuration (/etc/apt/sources.list*)" >&2
    return 1
  }
  echo "$mirror"
}

need_debootstrap() {
  command -v debootstrap >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
}

# Unmounts what mount_into mounted in a root; never follows a mount left in
# place into the host's /dev or /sys.
unmount_from() {
  umount -R "$1/proc" "$1/sys" "$1/dev" 2>/dev/null || true
  ! grep -q " $1/" /proc/mounts
}

mount_into() {
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"
  mount --rbind /dev "$1/dev"
}
