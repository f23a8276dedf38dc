/*
 * Runs a log through reader, orderer, matcher and writer in lockstep rounds, so that a test
 * decides what happens between reads and matches. Each round fills free batches on threads of
 * their own, joins them, then matches one batch on the calling thread; the report goes to a file
 * beside the log and is read back at the end. The rest builds logs whose lines probe range borders
 * or carry a version mark, and a gate with which one thread holds up another.
 */
#include "batch_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "batch_orderer.h"
#include "chunk_loop.h"
#include "matcher.h"
#include "report_block.h"
#include "report_writer.h"
#include "skip.h"
#include "test_util.h"

HarnessReport pipeline_report(const std::string& path, const std::string& re,
                              int ahead, const std::function<void(int)>& before,
                              const ReadAt& read_at) {
  date_back(path);
  Pattern pattern;
  std::string error;
  EXPECT_TRUE(pattern.compile(re.c_str(), error));
  Matcher matcher(pattern, MatchLimit{});
  const Skip skip(pattern, matcher);
  const std::string out_path = path + ".out";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  HarnessReport report;
  {
    ReportWriter writer(out);
    const int fd = open(path.c_str(), O_RDONLY);
    BatchReader reader(fd, true, read_at);
    BatchOrderer orderer(ahead + 1, kCapacity, reader, writer);
    std::deque<Batch*> read;  // in file order
    for (int k = 0; !orderer.ended(); ++k) {
      std::vector<Batch*> taken;
      // Batches waiting in read count too: with ahead at 2 the first round takes three, and a
      // round after one match takes one.
      while (read.size() + taken.size() <= std::size_t(ahead)) {
        taken.push_back(orderer.take_free());
      }
      // char, not bool: vector<bool> packs its elements into shared words, so threads setting
      // neighbouring ones would race.
      std::vector<char> filled(taken.size());
      std::vector<std::thread> readers;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        // i is copied because the loop moves on while the thread runs; taken and filled keep their
        // size until the joins.
        readers.emplace_back([&, i] { filled[i] = reader.fill(*taken[i]); });
      }
      for (std::thread& thread : readers) thread.join();
      std::vector<Batch*> fresh;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (filled[i]) {
          orderer.enter(*taken[i]);
          fresh.push_back(taken[i]);
        } else {
          orderer.give_back(*taken[i]);
        }
      }
      // Timing decides which thread fills which part of the log, so the order of taken says
      // nothing about file order.
      std::sort(fresh.begin(), fresh.end(), [](Batch* a, Batch* b) {
        return a->read.number < b->read.number;
      });
      read.insert(read.end(), fresh.begin(), fresh.end());
      if (read.empty()) break;
      before(k);
      BlockSink sink(*read.front(), orderer, false);
      match_batch(*read.front(), matcher, skip, false, sink, reader);
      orderer.complete(*read.front());
      read.pop_front();
    }
    // As in a scan, the batches read past the end of the report are matched
    // and completed too.
    for (Batch* batch : read) {
      BlockSink sink(*batch, orderer, false);
      match_batch(*batch, matcher, skip, false, sink, reader);
      orderer.complete(*batch);
    }
    report.read_error = orderer.read_error();
    if (report.read_error == 0) {
      write_summary(writer, orderer.lines(), orderer.matches());
    }
    close(fd);
  }
  close(out);
  report.text = read_file(out_path);
  return report;
}

std::string varied_log() {
  std::string log;
  const std::size_t lengths[] = {0,
                                 1,
                                 80,
                                 kMaxChunkBytes - 1,
                                 kMaxChunkBytes,
                                 kMaxChunkBytes + 1,
                                 kRange - 1,
                                 kRange,
                                 kRange + 1,
                                 3 * kRange + 7,
                                 200};
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t n : lengths) {
      // The letter shifts with length and round: the 80-byte line is all 'c' in round 0 and 'd' in
      // round 1, apart from the NUL at offset 40.
      std::string line(n, char('a' + (n + round) % 26));
      if (n > 10) line[n / 2] = '\0';
      log += line + "\n";
    }
  }
  return log;
}

std::string version_log(char version, std::size_t lines) {
  std::string log;
  // With its newline a line takes 100 bytes, so line i starts at byte 100 * i.
  for (std::size_t i = 0; i < lines; ++i)
    log += std::string(99, version) + "\n";
  return log;
}

void Gate::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate lets a wait that comes after open() return at once, and sends a spurious wakeup
  // back to sleep. Nothing resets open_, so a gate serves once.
  opened_.wait(lock, [this] { return open_; });
}
