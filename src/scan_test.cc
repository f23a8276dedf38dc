/*
 * Checks that scan_file turns down a null argument with a message on standard error and nothing on
 * standard output.
 */
#include "scan.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(ScanFile, RefusesNullArguments) {
  // One null at a time, so each half of the condition is tested.
  for (const auto& [filename, re] :
       {std::pair<const char*, const char*>{nullptr, "a"}, {"log", nullptr}}) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan_file(filename, re), kScanFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "scan_file: invalid args\n");
  }
}

}  // namespace
