#include "file_times.h"

#if defined(LOGREGEX_HAVE_STATFS_TYPE)
#include <sys/vfs.h>
#elif defined(LOGREGEX_HAVE_MNT_LOCAL)
#include <sys/mount.h>
#include <sys/param.h>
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

// File systems whose times may miss a write: those of networks and clusters,
// which may stamp it with another host's clock or keep times cached, and
// those served from user space, which keep what their server says.
constexpr std::uint32_t kTimesMayMissWrites[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE, virtiofs
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x20030528,  // OrangeFS
    0x786F4256,  // VirtualBox shared folders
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
  return std::find(std::begin(kTimesMayMissWrites),
                   std::end(kTimesMayMissWrites),
                   fs_type) == std::end(kTimesMayMissWrites) &&
         finer_than_a_second(modified);
}

bool writes_show_from_now(int fd, const struct stat& state) {
  if (may_change_unseen(state)) return false;
#if defined(LOGREGEX_HAVE_STATFS_TYPE)
  struct statfs fs;
  // f_type is signed on some ABIs: the types are 32-bit numbers.
  return fstatfs(fd, &fs) == 0 &&
         file_system_shows_writes(std::uint32_t(fs.f_type), state.st_mtim);
#elif defined(LOGREGEX_HAVE_MNT_LOCAL)
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && (fs.f_flags & MNT_LOCAL) != 0 &&
         finer_than_a_second(state.st_mtim);
#else
  // Where the system cannot say which file systems are remote, the times are
  // trusted as far as they are fine.
  (void)fd;
  return finer_than_a_second(state.st_mtim);
#endif
}

bool size_or_times_differ(const struct stat& a, const struct stat& b) {
  return a.st_size != b.st_size || !same(a.st_mtim, b.st_mtim) ||
         !same(a.st_ctim, b.st_ctim);
}
