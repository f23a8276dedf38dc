#include "file_times.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "test_util.h"

namespace {

constexpr long kHalfASecond = 500'000'000;

// Ranges are read only where every write shows in the file's times.
TEST(FileTimes, ShowWritesOnlyOnKnownLocalFileSystemsWithTimesFinerThanASecond) {
  const struct {
    const char* name;
    std::uint32_t fs_type;
    long nanoseconds;
    bool shows;
  } cases[] = {
      {"ext4", 0xEF53, kHalfASecond, true},
      {"tmpfs", 0x01021994, 1, true},
      {"xfs", 0x58465342, kHalfASecond, true},
      {"btrfs", 0x9123683E, kHalfASecond, true},
      {"ext4 with whole seconds", 0xEF53, 0, false},
      {"FAT", 0x4D44, 0, false},
      {"NFS", 0x6969, kHalfASecond, false},
      {"SMB", 0x517B, kHalfASecond, false},
      {"CIFS", 0xFF534D42, kHalfASecond, false},
      {"SMB2", 0xFE534D42, kHalfASecond, false},
      {"FUSE", 0x65735546, kHalfASecond, false},
      {"9p", 0x01021997, kHalfASecond, false},
      {"Ceph", 0x00C36400, kHalfASecond, false},
      {"AFS", 0x5346414F, kHalfASecond, false},
      {"Lustre", 0x0BD00BD0, kHalfASecond, false},
      {"exFAT, in units of 10 ms", 0x2011BAB0, 10'000'000, false},
      {"overlayfs, over whatever lies beneath", 0x794C7630, kHalfASecond,
       false},
      {"ecryptfs", 0xF15F, kHalfASecond, false},
      {"a type unknown here", 0x12345678, kHalfASecond, false},
  };
  for (const auto& c : cases) {
    const timespec modified = {1'700'000'000, c.nanoseconds};
    EXPECT_EQ(file_system_shows_writes(c.fs_type, modified), c.shows)
        << c.name;
  }
}

// A file stamped in the clock's current tick may be written again in it,
// unseen (one dated ahead stands for it, whatever the time a test takes); one
// dated to the whole second, by hand or by a file system that keeps no finer
// time, may be written again in that second.
TEST(FileTimes, FileStampedNowOrToTheSecondMayChangeUnseen) {
  TempDir dir;
  dir.write("log", "a line\n");
  const int fd = open((dir / "log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const struct {
    const char* name;
    timespec modified;
    bool shows;
  } cases[] = {
      // The test's folder is on a local file system that stamps writes.
      {"an hour back", {now.tv_sec - 3600, kHalfASecond},
       can_tell_file_systems()},
      {"an hour ahead", {now.tv_sec + 3600, kHalfASecond}, false},
      {"an hour back, to the second", {now.tv_sec - 3600, 0}, false},
  };
  for (const auto& c : cases) {
    const timespec times[2] = {c.modified, c.modified};
    ASSERT_EQ(futimens(fd, times), 0);
    struct stat state;
    ASSERT_EQ(fstat(fd, &state), 0);
    EXPECT_EQ(writes_show_from_now(fd, state), c.shows) << c.name;
  }
  close(fd);
}

}  // namespace
