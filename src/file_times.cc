#include "file_times.h"

#if defined(LOGREGEX_HAVE_STATFS_TYPE)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <iterator>

namespace {

// The system stamps a write with a clock that moves in ticks: a write in the
// tick of the one before leaves the file's times as they were. Where that
// clock cannot be read, a file written in the last second is taken as one
// that may still change.
#if defined(LOGREGEX_HAVE_COARSE_CLOCK)
constexpr clockid_t kStampClock = CLOCK_REALTIME_COARSE;
constexpr time_t kStampMargin = 0;
#else
constexpr clockid_t kStampClock = CLOCK_REALTIME;
constexpr time_t kStampMargin = 1;
#endif

// Local file systems that stamp every write with the time to the nanosecond.
// Any other may miss one: a network or cluster file system may stamp it with
// another host's clock or keep times cached, exFAT keeps units of 10 ms, and
// a stacked one (overlayfs, ecryptfs) reports its own type whatever lies
// beneath.
constexpr std::uint32_t kTimesShowWrites[] = {
    0xEF53,      // ext2, ext3, ext4 (whole seconds with small inodes)
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0xCA451A4E,  // bcachefs
};

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file system that keeps whole seconds (or a file dated by hand) leaves a
// write within the second of the last one unseen.
bool finer_than_a_second(const timespec& time) { return time.tv_nsec != 0; }

// Whether a write from now on could leave the file's size and modification
// time as they are in state.
bool may_change_unseen(const struct stat& state) {
  timespec now;
  if (clock_gettime(kStampClock, &now) != 0) return true;
  now.tv_sec -= kStampMargin;
  return !before(state.st_mtim, now);
}

}  // namespace

bool file_system_shows_writes(std::uint32_t fs_type, const timespec& modified) {
  return std::find(std::begin(kTimesShowWrites), std::end(kTimesShowWrites),
                   fs_type) != std::end(kTimesShowWrites) &&
         finer_than_a_second(modified);
}

bool writes_show_from_now(int fd, const struct stat& state) {
  if (may_change_unseen(state)) return false;
#if defined(LOGREGEX_HAVE_STATFS_TYPE)
  struct statfs fs;
  // f_type is signed on some ABIs: the types are 32-bit numbers.
  return fstatfs(fd, &fs) == 0 &&
         file_system_shows_writes(std::uint32_t(fs.f_type), state.st_mtim);
#else
  // Where the system cannot say which file system holds the file, none is
  // trusted.
  (void)fd;
  return false;
#endif
}

bool can_tell_file_systems() {
#if defined(LOGREGEX_HAVE_STATFS_TYPE)
  return true;
#else
  return false;
#endif
}

bool size_or_times_differ(const struct stat& a, const struct stat& b) {
  return a.st_size != b.st_size || !same(a.st_mtim, b.st_mtim) ||
         !same(a.st_ctim, b.st_ctim);
}
