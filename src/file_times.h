#ifndef LOGREGEX_FILE_TIMES_H_
#define LOGREGEX_FILE_TIMES_H_

#include <sys/stat.h>
#include <time.h>

#include <cstdint>

// Whether a file's size and times show every write() to it, so that a reader
// that looks at them (fstat) learns whether the file changed between two of
// its reads. They do on the local file systems known to keep times to the
// nanosecond, for a file whose time has a part below the second, once the clock
// that stamps writes has moved past the file's last write. Stores through a
// shared mapping show in no time at all.

// For the file open at fd, whose fstat is state now: whether every write()
// from now on shows.
bool writes_show_from_now(int fd, const struct stat& state);

// The rule on what the system says of a file: the type of its file system
// (Linux's statfs f_type) and its modification time.
bool file_system_shows_writes(std::uint32_t fs_type, const timespec& modified);

// Whether this build can tell which file system holds a file; where it
// cannot, no file system's times are trusted.
bool can_tell_file_systems();

// Whether two fstat of one file differ in size or times.
bool size_or_times_differ(const struct stat& a, const struct stat& b);

#endif  // LOGREGEX_FILE_TIMES_H_
