#ifndef LOGREGEX_BLOCK_SINK_H_
#define LOGREGEX_BLOCK_SINK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "batch.h"
#include "batch_orderer.h"
#include "matcher.h"

// Where a batch's blocks go as it is matched: put as text once their line
// numbers are known, held until then, and written by the batch's own thread
// while it is the front of the report; BatchOrderer::complete writes the
// rest. It waits where the report needs it: when the batch holds as much as
// the memory rule allows, and before the batch's bytes move while blocks
// held point into them, unless those blocks can keep their chunks' bytes
// within that rule.
class BlockSink {
 public:
  BlockSink(Batch& batch, BatchOrderer& orderer, bool interactive);

  // Whether matching goes on: the report can still be written, and the
  // batch reports its lines.
  bool going_on() const {
    return !orderer_.stopped() &&
           !batch_.order.cut_off.load(std::memory_order_relaxed);
  }

  // The block of the batch's index-th chunk, for a result other than a
  // plain no-match.
  void put(std::int64_t index, int ret, std::string_view subject,
           const Matcher& matcher);
  // After every chunk.
  void chunk_done() {
    if (front_ && !interactive_ &&
        batch_.output.put_bytes() < batch_.capacity) {
      return;
    }
    look_around();
  }
  // Before the batch's bytes move.
  void keep_no_bytes();

 private:
  void look_around();
  void learn_first_line();

  Batch& batch_;
  BatchOrderer& orderer_;
  const bool interactive_;
  std::int64_t first_line_ = 0;
  bool front_ = false;
};

#endif  // LOGREGEX_BLOCK_SINK_H_
