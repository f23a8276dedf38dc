#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "batch_reader.h"
#include "memory_budget.h"
#include "test_util.h"

namespace {

struct Fit {
  const char* name;
  std::uint64_t bytes;       // what the batch before read
  std::size_t report_bytes;  // and its report
  std::size_t taken;         // what the next batch takes
};

constexpr std::size_t kBatch = std::size_t{256} << 10;

// In file order, on one reader: each batch takes as many bytes as give
// about half what a batch may hold before it waits for its turn, by the
// report of the batch before; never more than its capacity, nor fewer than
// kMinBatchBytes; and takes more again once reports shrink.
const Fit kFits[] = {
    {"ReportSmallerThanTheLog", kBatch, kBatch / 4, kBatch},
    {"ReportFourTimesTheLog", kBatch, 4 * kBatch, kBatch / 2},
    {"ReportOfAFittedBatch", kBatch / 2, 8 * kBatch, kBatch / 8},
    {"ReportFarLargerThanTheLog", kBatch, 1000 * kBatch, kMinBatchBytes},
    {"NoReport", kMinBatchBytes, 0, kBatch},
};

TEST(BatchReader, BatchesTakeWhatFitsTheReportOfTheLast) {
  static_assert(kMaxHeldReport / 2 == 2 * kBatch,
                "the cases are worked out for these sizes");
  TempDir dir;
  std::string log;
  while (log.size() < 8 * kBatch) log += std::string(99, 'a') + "\n";
  dir.write("log", log);
  const int fd = open((dir / "log").c_str(), O_RDONLY);
  BatchReader reader(fd, false);
  Batch batch(kBatch);
  for (const Fit& fit : kFits) {
    reader.fit_to_report(fit.bytes, fit.report_bytes);
    ASSERT_TRUE(reader.fill(batch)) << fit.name;
    // Whole lines of the bytes taken, with the unfinished one left over.
    EXPECT_LE(batch.read.size, fit.taken) << fit.name;
    EXPECT_GT(batch.read.size + 100, fit.taken) << fit.name;
  }
  close(fd);
}

}  // namespace
