#include "batch_orderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "memory_budget.h"
#include "report_writer.h"
#include "test_util.h"

namespace {

// A matched batch of one chunk whose block reads text.
void match_one_chunk(Batch& batch, const std::string& text) {
  batch.report.start_block();
  batch.report.put("line ");
  batch.report.put_line(0);
  batch.report.put(" " + text + "\n");
  batch.report.end_block();
  batch.chunks = 1;
  batch.matches = 1;
}

// A batch is numbered under the reader's lock and enters its slot after it:
// the batch before it can complete in between and pass it the turn while its
// slot is still empty. It must then be written when it completes itself.
TEST(BatchOrderer, TurnComesBeforeBatchEntersItsSlot) {
  TempDir dir;
  const int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  {
    ReportWriter out(fd, kRoomyBuffer);
    BatchReader no_file(-1);
    BatchOrderer orderer(3, std::size_t{16} << 10, no_file, out);
    Batch* first = orderer.take_free();
    Batch* second = orderer.take_free();
    first->number = 0;
    second->number = 1;  // numbered, not yet in its slot
    orderer.enter(*first);
    match_one_chunk(*first, "first");
    orderer.complete(*first);
    EXPECT_TRUE(orderer.is_turn(*second));

    orderer.enter(*second);
    match_one_chunk(*second, "second");
    orderer.complete(*second);
    EXPECT_EQ(orderer.lines_written(), 2);
    EXPECT_EQ(orderer.matches_written(), 2);
    EXPECT_TRUE(out.flush());
  }
  close(fd);
  EXPECT_EQ(read_file(dir / "out"), "line 1 first\nline 2 second\n");
}

}  // namespace
