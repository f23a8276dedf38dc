#ifndef LOGREGEX_CHUNK_LOOP_H_
#define LOGREGEX_CHUNK_LOOP_H_

#include <cstdint>

#include "batch.h"
#include "batch_reader.h"
#include "block_sink.h"
#include "matcher.h"
#include "skip.h"

// Matches every chunk of batch, and of its last line as reader reads it on,
// and puts a block into sink for each that is not a plain no-match. With
// use_skip, chunks that skip proves rejected get no call. Returns how many
// chunks were so passed over.
std::int64_t match_batch(Batch& batch, Matcher& matcher, const Skip& skip,
                         bool use_skip, BlockSink& sink, BatchReader& reader);

#endif  // LOGREGEX_CHUNK_LOOP_H_
