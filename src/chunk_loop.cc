#include "chunk_loop.h"

#include <string_view>

#include "batch_reader.h"
#include "chunk_skip.h"
#include "report_block.h"

std::int64_t match_batch(Batch& batch, Matcher& matcher, const Skip& skip,
                         bool use_skip, BatchOrderer& orderer,
                         BatchReader& reader) {
  std::int64_t skipped = 0;
  std::int64_t index = 0;
  // Set once the batch's turn has come: from then on its blocks go straight
  // out, as they would on one thread.
  std::int64_t first_line = 0;
  const auto going_on = [&] {
    return !orderer.stopped() && !batch.cut_off.load(std::memory_order_relaxed);
  };
  // The batch's own bytes, then its last line as it goes on in the file.
  do {
    const char* data = batch.data.get() + batch.first;
    std::size_t left = batch.size;
    ChunkSkip rejected(skip, data + left);
    for (; left > 0 && going_on(); ++index) {
      // A chunk the skip rejects gets kNoMatch without a call, and whole lines
      // of them are only counted: the library would give each kNoMatch (see
      // skip.cc), so the report is the same as with every call.
      if (use_skip) {
        const char* stop = data;
        const std::int64_t chunks = rejected.rejected_lines(data, stop);
        if (chunks > 0) {
          skipped += chunks;
          index += chunks - 1;
          left -= std::size_t(stop - data);
          data = stop;
          continue;
        }
      }
      const Chunk chunk = cut_chunk(data, left, true);
      data += chunk.size;
      left -= chunk.size;
      int ret = kNoMatch;
      std::size_t start = 0;
      if (use_skip && rejected.rejects(chunk.data, chunk.subject_size, start)) {
        ++skipped;
      } else {
        ret = matcher.match(chunk.data, int(chunk.subject_size), int(start));
      }
      if (first_line == 0 && orderer.is_turn(batch)) {
        first_line = orderer.take_turn(batch);
        if (!going_on()) break;
      }
      if (ret != kNoMatch) {
        ++batch.matches;
        const std::string_view subject(chunk.data, chunk.subject_size);
        if (first_line != 0) {
          put_block(orderer.out(), first_line + index, ret, subject, matcher);
          orderer.out().end_block();
        } else {
          batch.report.start_block();
          put_block(batch.report, index, ret, subject, matcher);
          batch.report.end_block();
        }
      }
      if (first_line != 0) {
        if (orderer.out().failed()) orderer.stop();
      } else if (batch.report.size() > kMaxHeldReport) {
        orderer.wait_for_turn(batch);
      }
    }
  } while (going_on() && reader.continue_line(batch));
  batch.chunks = index;
  return skipped;
}
