#include "chunk_loop.h"

#include <string_view>

#include "chunk_skip.h"

std::int64_t match_batch(Batch& batch, Matcher& matcher, const Skip& skip,
                         bool use_skip, BlockSink& sink, BatchReader& reader) {
  std::int64_t skipped = 0;
  std::int64_t index = 0;
  // The batch's own bytes, then its last line as it goes on in the file.
  for (;;) {
    const char* data = batch.data.get() + batch.read.first;
    std::size_t left = batch.read.size;
    ChunkSkip rejected(skip, data + left);
    for (; left > 0 && sink.going_on(); ++index) {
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
      if (ret != kNoMatch) {
        ++batch.found.matches;
        sink.put(index, ret, std::string_view(chunk.data, chunk.subject_size),
                 matcher);
      }
      sink.chunk_done();
    }
    if (!sink.going_on() || !batch.read.line_goes_on) break;
    if (reader.moves_bytes(batch)) sink.keep_no_bytes();
    if (!sink.going_on() || !reader.continue_line(batch)) break;
  }
  batch.found.chunks = index;
  return skipped;
}
