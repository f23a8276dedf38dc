#include "batch_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The result counts the whole match too, so 3 means two groups; 0 and errors give none.
int groups_of(int ret) { return std::max(ret - 1, 0); }

// The shift of the largest power of two within bytes.
int shift_within(std::size_t bytes) {
  // For 20000 bytes this ends at 14, since 2 << 13 is 16384 and 2 << 14 is 32768.
  int shift = 0;
  while (std::size_t{2} << shift <= bytes) ++shift;
  return shift;
}

}  // namespace

// What a held match keeps: its chunk, the library's result, the span of the
// match, then a Span for each group that result reports.
struct BatchOutput::Held {
  std::int64_t index;
  const char* subject;
  std::int64_t start;
  std::int64_t end;
  std::uint32_t subject_size;
  // The library's results are a few tens at most either side of 0.
  std::int16_t ret;
  // The chunk's bytes follow the spans, so that the batch's may move.
  bool copied;
};

// A group's offset in the subject and its length.
struct BatchOutput::Span {
  std::uint32_t at;
  std::uint32_t size;
};

// A held match as put_block asks for it.
class BatchOutput::HeldMatch {
 public:
  HeldMatch(const Held& held, const Span* spans) : held_(held), spans_(spans) {}
  std::int64_t match_start() const { return held_.start; }
  std::int64_t match_end() const { return held_.end; }
  std::string_view group(int i) const {
    const Span& span = spans_[i - 1];
    return std::string_view(held_.subject + span.at, span.size);
  }

 private:
  const Held& held_;
  const Span* spans_;
};

BatchOutput::BatchOutput(std::size_t batch_bytes)
    : segment_shift_(shift_within(
          std::clamp(batch_bytes, kMinSegmentBytes, kSegmentBytes))),
      segment_bytes_(std::size_t{1} << segment_shift_),
      segment_count_(output_segments(segment_bytes_)) {}

void BatchOutput::hold(std::int64_t index, int ret, std::string_view subject,
                       const Matcher& matcher) {
  const Held held{index,
                  subject.data(),
                  matcher.match_start(),
                  matcher.match_end(),
                  std::uint32_t(subject.size()),
                  std::int16_t(ret),
                  false};
  Span spans[kReportedPairs];
  for (int i = 1; i <= groups_of(ret); ++i) {
    const std::string_view group = matcher.group(i);
    spans[i - 1] = {
        group.empty() ? 0 : std::uint32_t(group.data() - subject.data()),
        std::uint32_t(group.size())};
  }
  static_assert(sizeof held <= 40, "a held match takes no more than it took");
  static_assert(sizeof held + sizeof spans - sizeof(Span) <= kMaxHeldBytes,
                "a held match must fit where record_start puts it");
  // As write_held, without the chunk's copy: every match of a batch that
  // does not know its line numbers yet comes here.
  const std::size_t spans_size = std::size_t(groups_of(ret)) * sizeof(Span);
  const std::size_t at =
      record_start(held_size_.load(std::memory_order_relaxed));
  if (offset_in(at) == 0) make_segment(held_segment(segment_of(at)), false);
  char* place = held_place(at);
  std::memcpy(place, &held, sizeof held);
  std::memcpy(place + sizeof held, spans, spans_size);
  held_size_.store(at + sizeof held + spans_size, std::memory_order_release);
  held_text_ += block_bound(ret, subject, HeldMatch(held, spans));
}

std::size_t BatchOutput::write_held(std::size_t at, const Held& held,
                                    const Span* spans) {
  at = record_start(at);
  if (offset_in(at) == 0) make_segment(held_segment(segment_of(at)), false);
  const std::size_t spans_size =
      std::size_t(groups_of(held.ret)) * sizeof(Span);
  char* place = held_place(at);
  std::memcpy(place, &held, sizeof held);
  std::memcpy(place + sizeof held, spans, spans_size);
  std::size_t end = at + sizeof held + spans_size;
  if (held.copied && held.subject_size > 0) {
    end = chunk_start(end, held.subject_size);
    if (offset_in(end) == 0) make_segment(held_segment(segment_of(end)), false);
    std::memcpy(held_place(end), held.subject, held.subject_size);
    end += held.subject_size;
  }
  return end;
}

inline std::size_t BatchOutput::read_held(std::size_t at, Held& held,
                                          Span* spans) const {
  at = record_start(at);
  const char* place = held_place(at);
  std::memcpy(&held, place, sizeof held);
  const std::size_t spans_size =
      std::size_t(groups_of(held.ret)) * sizeof(Span);
  std::memcpy(spans, place + sizeof held, spans_size);
  std::size_t end = at + sizeof held + spans_size;
  if (held.copied && held.subject_size > 0) {
    end = chunk_start(end, held.subject_size);
    held.subject = held_place(end);
    end += held.subject_size;
  }
  return end;
}

// Each held match is written again after the last, with its chunk; the
// first copies are left unused until the batch holds nothing. A first pass
// finds where the copies would end, so that they are made only within what
// a batch may hold.
bool BatchOutput::keep_held_chunks() {
  std::lock_guard<std::mutex> lock(numbering_);
  const std::size_t end = held_size_.load(std::memory_order_relaxed);
  std::size_t copies_end = end;
  Held held;
  Span spans[kReportedPairs];
  for (std::size_t at = held_numbered_; at < end;) {
    at = read_held(at, held, spans);
    copies_end = record_start(copies_end) + sizeof held +
                 std::size_t(groups_of(held.ret)) * sizeof(Span);
    copies_end = chunk_start(copies_end, held.subject_size) + held.subject_size;
  }
  if (ended() + held_text_ + copies_end > kMaxHeldReport) return false;
  std::size_t to = end;
  for (std::size_t at = held_numbered_; at < end;) {
    at = read_held(at, held, spans);
    held.copied = true;
    to = write_held(to, held, spans);
  }
  held_numbered_ = end;
  held_size_.store(to, std::memory_order_release);
  return true;
}

void BatchOutput::number_from(std::int64_t first_line) {
  std::lock_guard<std::mutex> lock(numbering_);
  number_all(first_line);
}

void BatchOutput::number_all(std::int64_t first_line) {
  number_up_to(held_size_.load(std::memory_order_relaxed), first_line);
  held_numbered_ = 0;
  held_size_.store(0, std::memory_order_relaxed);
  held_text_ = 0;
}

// Unlike number_all(), leaves held_size_ alone, as the matching thread may be appending; only
// held_numbered_ advances, so no record is put twice.
void BatchOutput::number_held(std::int64_t first_line) {
  std::lock_guard<std::mutex> lock(numbering_);
  number_up_to(held_size_.load(std::memory_order_acquire), first_line);
}

void BatchOutput::number_up_to(std::size_t end, std::int64_t first_line) {
  while (held_numbered_ < end) {
    Held held;
    Span spans[kReportedPairs];
    held_numbered_ = read_held(held_numbered_, held, spans);
    put_block(first_line + held.index, held.ret,
              std::string_view(held.subject, held.subject_size),
              HeldMatch(held, spans));
  }
}

void BatchOutput::put_across(std::string_view text) {
  const std::size_t end = put_bytes() + text.size();
  copy_in(put_bytes(), text.data(), text.size());
  // A text that ends a segment leaves the next to be made by the next put.
  segment_at_ = end - offset_in(end);
  segment_ = offset_in(end) == 0 ? nullptr : segments_[segment_of(end)].get();
  cursor_ = segment_ + (segment_ == nullptr ? 0 : offset_in(end));
  limit_ = segment_ == nullptr ? nullptr : segment_ + segment_bytes_;
}

void BatchOutput::restart() {
  restarted_ += put_bytes();
  cursor_ = limit_ = segment_ = nullptr;
  segment_at_ = 0;
  written_ = 0;
  ended_.store(0, std::memory_order_relaxed);
}

void BatchOutput::clear() {
  restart();
  restarted_ = 0;
  held_size_.store(0, std::memory_order_relaxed);
  held_text_ = 0;
  held_numbered_ = 0;
}

void BatchOutput::gather_to(ReportWriter& out, std::size_t end) {
  iovec pieces[kMaxSegments];
  int count = 0;
  for (std::size_t at = written_; at < end; ++count) {
    const std::size_t offset = offset_in(at);
    const std::size_t piece = std::min(end - at, segment_bytes_ - offset);
    pieces[count] = {segments_[segment_of(at)].get() + offset, piece};
    at += piece;
  }
  if (count > 0) out.gather(pieces, count);
  written_ = end;
}

void BatchOutput::copy_in(std::size_t at, const char* data, std::size_t size) {
  while (size > 0) {
    // A segment is made only when a position reaches its start; a copy starting further in relies
    // on an earlier put having made it.
    if (offset_in(at) == 0) make_segment(text_segment(segment_of(at)), true);
    const std::size_t offset = offset_in(at);
    const std::size_t piece = std::min(size, segment_bytes_ - offset);
    std::memcpy(segments_[segment_of(at)].get() + offset, data, piece);
    at += piece;
    data += piece;
    size -= piece;
  }
}

// The text and the held matches never meet (see output_segments): each looks at
// the other's extent, the holding thread at the text as far as it has ended.
// The abort cannot be reached: a batch waits once it holds kMaxHeldReport,
// and it holds nothing while another thread numbers its blocks but the match
// of the chunk it is in (block_sink.cc), so numbering only turns held matches
// into the text that bytes() already counted; the front writes its text
// before it passes the batch's size.
void BatchOutput::make_segment(std::size_t k, bool text) {
  const std::size_t text_in_use =
      segments_in(text ? put_bytes() : ended_.load(std::memory_order_relaxed));
  const std::size_t held_in_use =
      segments_in(held_size_.load(std::memory_order_relaxed));
  // One segment must still be free: of 10, 6 and 3 in use pass, 7 and 3 abort rather than let text
  // and records overwrite each other.
  if (k >= segment_count_ || text_in_use + held_in_use >= segment_count_) {
    std::abort();
  }
  // Segments outlive clear(), so a reused batch allocates only those it has not needed before.
  if (!segments_[k]) segments_[k].reset(new char[segment_bytes_]);
}
