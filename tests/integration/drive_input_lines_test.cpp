// How orvane-drive cuts its input into lines: CRLF line ends, a last line
// without a line end, a line far longer than one read of standard input, and
// long runs of empty lines. The input comes from a file, so the driver reads
// it in full 64 KiB pieces.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive_support.hpp"

namespace {

using orvane::testing::DriveTest;
using orvane::testing::Json;

class DriveInputLines : public DriveTest {
 protected:
  // Runs the driver with `input` as its standard input; its output lines.
  std::vector<Json> run_with_input(const std::string& input) {
    const auto input_path = home_ / "input.txt";
    {
      std::ofstream file(input_path, std::ios::binary);
      file << input;
    }
    const std::string command = "HOME='" + home_.string() + "' '" + std::string(ORVANE_BINARY_DIR) +
                                "/orvane-drive' < '" + input_path.string() + "' 2>/dev/null";
    std::vector<Json> lines;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return lines;
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, out)) > 0) output.append(buffer, got);
    exit_status_ = pclose(out);
    std::size_t start = 0;
    while (start < output.size()) {
      const std::size_t end = output.find('\n', start);
      const std::string line = output.substr(start, end - start);
      start = end == std::string::npos ? output.size() : end + 1;
      if (!line.empty()) lines.push_back(Json::parse(line));
    }
    return lines;
  }

  int exit_status_ = -1;
};

// User and system time of the child processes waited for so far.
std::chrono::microseconds children_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto micros = [](const timeval& value) {
    return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

std::vector<long> answered_ids(const std::vector<Json>& lines) {
  std::vector<long> ids;
  for (const auto& line : lines) {
    if (line.contains("id") && line["id"].is_number() && line.contains("ok")) ids.push_back(line["id"].get<long>());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Every line form is read as one call: CRLF ends, a 20 MiB line spread over
// hundreds of reads, and a last line with no line end at all.
TEST_F(DriveInputLines, reads_crlf_lines_a_line_longer_than_a_read_and_a_last_line_without_a_line_end) {
  std::string input = "{\"id\":1,\"cmd\":\"get_system_info\",\"args\":{}}\r\n";
  input += "\r\n";
  input += "{\"id\":2,\"cmd\":\"get_system_info\",\"args\":{\"padding\":\"" + std::string(20u << 20, 'x') + "\"}}\n";
  input += "{\"id\":3,\"cmd\":\"get_system_info\",\"args\":{}}";
  const auto lines = run_with_input(input);
  EXPECT_EQ(exit_status_, 0);
  EXPECT_EQ(answered_ids(lines), (std::vector<long>{1, 2, 3}));
  for (const auto& line : lines) EXPECT_FALSE(line.contains("err")) << line.dump().substr(0, 200);
}

// Empty lines are skipped, but each one used to shift the rest of its read
// buffer: a 64 KiB read of one-byte lines cost 2 GiB of copying, and 32 MiB
// of them held the driver for about 20 s (minutes in a sanitizer build).
// Reading is linear now: about a second, even in a sanitizer build.
TEST_F(DriveInputLines, reads_many_short_lines_in_linear_time) {
  std::string input = "{\"id\":1,\"cmd\":\"get_system_info\",\"args\":{}}\n";
  input += std::string(32u << 20, '\n');
  input += "{\"id\":2,\"cmd\":\"get_system_info\",\"args\":{}}\n";
  // Processor time of the driver, not wall time: a loaded machine stretches
  // the latter without telling anything about the reading.
  const auto before = children_cpu_time();
  const auto lines = run_with_input(input);
  const auto took = children_cpu_time() - before;
  EXPECT_EQ(answered_ids(lines), (std::vector<long>{1, 2}));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
