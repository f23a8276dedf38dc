#ifndef LOGREGEX_TESTS_BATCH_HARNESS_H_
#define LOGREGEX_TESTS_BATCH_HARNESS_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "batch_reader.h"
#include "chunks.h"

// Small batches, so that short logs cross many ranges.
constexpr std::size_t kCapacity = 3 * kMaxChunkBytes;
constexpr std::size_t kRange = kCapacity - 1;

// What the tool prints for a scan: the report, with the summary only when no
// read failed, and the errno of the failed read that ended it.
struct HarnessReport {
  std::string text;
  int read_error = 0;
};

// The report of re on the log in path, read by the pipeline's own reader
// (with read_at), orderer and chunk loop, with kCapacity batches. Up to
// ahead + 1 batches are read before the first is matched, each on a thread
// of its own, so that read_at may hold one read until another is done; then
// one as each is matched. before(k) runs before batch k is matched, once the
// batches up to k + ahead are read: the file may change there. The log's
// times are set an hour back first, as those of a log written a while ago.
HarnessReport pipeline_report(const std::string& path, const std::string& re,
                              int ahead, const std::function<void(int)>& before,
                              const ReadAt& read_at = pread);

// Lines of every length around a chunk and a range, so that ranges start
// at, just after and inside lines, and lines go on past several ranges.
std::string varied_log();

// Lines of equal width in one version, marked '<' for the log as it was
// written and '>' for the log rewritten in place: no character of the report
// itself is either.
std::string version_log(char version, std::size_t lines);

// Why a test of reading by ranges is skipped where logs are read in order.
constexpr const char* kReadInOrder =
    "this build or file system reads every log in order, which the other "
    "tests cover";

// One thread waits until another says it may go on.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

#endif  // LOGREGEX_TESTS_BATCH_HARNESS_H_
