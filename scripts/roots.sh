# Sourced by the scripts that make fresh Debian systems with debootstrap. They
# install nothing on the host and leave it as they found it: what they fetch
# goes into their own work folder, every mount is made in a mount namespace of
# their own, and what a killed run left is cleared by the next.

# What the host must have; the scripts only name what is missing.
host_tools_present() {
  local missing=() tool
  for tool in apt-get dpkg-deb wget gpgv unshare chroot mount umount git sha256sum; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "this host lacks ${missing[*]}; these scripts install nothing on it" >&2
  return 1
}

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

# Mounts left under WORK by a run that was killed outside a namespace of its
# own (as older versions of these scripts ran) are taken away, each made a
# slave first so that unmounting it cannot reach the host's own mounts.
clear_stale_mounts() {
  local mount
  awk -v work="$1/" 'index($2, work) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r mount; do
      mount --make-rslave "$mount" 2>/dev/null || true
      umount -l "$mount" 2>/dev/null || true
    done
}

# Runs the calling script again in a mount namespace of its own: every mount
# it makes then goes with the namespace, even when it is killed. Call as
# own_mount_namespace "$0" "$@".
own_mount_namespace() {
  [ "${LOGREGEX_OWN_MOUNTS:-}" = yes ] && return 0
  LOGREGEX_OWN_MOUNTS=yes exec unshare --mount --propagation private "$@"
}

# The binary package PACKAGE, from the archive this machine's apt uses,
# unpacked into DIR. apt runs on scratch state in DIR, so the host's package
# lists and cache stay as they are.
unpack_from_archive() {
  local package=$1 dir=$2
  local apt=(apt-get -qq -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache")
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/deb"
  "${apt[@]}" update >/dev/null 2>&1 &&
    (cd "$dir/deb" && "${apt[@]}" download "$package" >/dev/null 2>&1) &&
    dpkg-deb -x "$dir"/deb/"$package"_*.deb "$dir" ||
    { echo "could not fetch $package from the archive" >&2; return 1; }
}

# debootstrap: the host's where it has one, else Debian's, unpacked into
# WORK/debootstrap and run from there.
debootstrap_from() {
  local dir=$1/debootstrap
  if command -v debootstrap >/dev/null; then
    DEBOOTSTRAP=(debootstrap)
    return 0
  fi
  [ -x "$dir/usr/sbin/debootstrap" ] || {
    rm -rf "$dir"
    unpack_from_archive debootstrap "$dir"
  } || return 1
  DEBOOTSTRAP=(env DEBOOTSTRAP_DIR="$dir/usr/share/debootstrap" "$dir/usr/sbin/debootstrap")
}

# The host's binfmt_misc, inside this script's mount namespace.
binfmt_mounted() {
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
}

# Registrations of qemu left by a killed run, under the scripts' own names.
clear_stale_registrations() {
  local name
  for name in /proc/sys/fs/binfmt_misc/logregex-*; do
    [ -e "$name" ] && echo -1 >"$name"
  done
  return 0
}

# Unmounts what mount_into mounted in a root.
unmount_from() {
  umount -R "$1/proc" "$1/sys" "$1/dev" 2>/dev/null || true
  ! grep -q " $1/" /proc/mounts
}

# /sys and /dev are bound as slaves: nothing mounted or unmounted under them
# reaches the host's, even where this namespace could not be made private.
mount_into() {
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"
  mount --make-rslave "$1/sys"
  mount --rbind /dev "$1/dev"
  mount --make-rslave "$1/dev"
}

# Removes a root made by these scripts, once nothing is mounted in it.
remove_root() {
  [ -n "$1" ] && [ -d "$1" ] || return 0
  unmount_from "$1" && rm -rf --one-file-system "$1"
}

# Ends the script by its EXIT trap on SIGINT and SIGTERM too. bash runs a
# trap once the command in the foreground ends: a signal to the process group
# (Ctrl-C) stops that command at once.
exit_on_signals() {
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
