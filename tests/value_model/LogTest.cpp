// SPDX-License-Identifier: MIT
// ZelLog: directives, %@ descriptions, one line per call, the process-wide sink, and standard
// error when no sink is installed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zel/ZelFd.h>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {

// Collects the lines ZelLog hands to an installed sink and compares them with the expected text
// and level. The fixture installs Capture with its own record as the context, while the last test
// runs without a sink and reads standard error through a pipe.
struct Captured {
    std::vector<std::pair<int32_t, std::string>> lines;
};

// The line is copied into a string, so the record does not depend on the caller's buffer
// afterwards.
void Capture(int32_t level, const char* line, void* context) {
    static_cast<Captured*>(context)->lines.emplace_back(level, line);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ZelLogSetSink(Capture, &captured); }
    // The sink is process-wide and would otherwise keep pointing at a destroyed record; the test
    // without a sink relies on this too.
    void TearDown() override { ZelLogSetSink(nullptr, nullptr); }
    Captured captured;
};

}  // namespace

TEST_F(LogTest, DirectivesAndDescriptions) {
    auto name = Str("Name");
    auto array = Array({name.get(), Num(kZelNumberIntType, 3).get()});
    ZelLog(kZelLogLevelError, "*** %d %i %u %x %ld %lld %zu", -1, 2, 3u, 255u, -4L, -5LL,
           size_t{6});
    // Each star takes an argument of its own: 4 is the width for 8, and 2 cuts "abcdef" to "ab".
    ZelLog(kZelLogLevelError, "%s|%c|%%|%5.2f|%-3d|%*d|%.*s", "txt", 'c', 3.14159, 7, 4, 8, 2,
           "abcdef");
    ZelLog(kZelLogLevelWarning, "key %@ in %@, missing %@", name.get(), array.get(), nullptr);
    ZelLog(kZelLogLevelDebug, "two\nlines %s", static_cast<const char*>(nullptr));
    ZelLog(kZelLogLevelError, "unknown %q directive and a trailing %");
    ASSERT_EQ(captured.lines.size(), 5u);
    EXPECT_EQ(captured.lines[0].second, "*** -1 2 3 ff -4 -5 6");
    EXPECT_EQ(captured.lines[0].first, kZelLogLevelError);
    EXPECT_EQ(captured.lines[1].second, "txt|c|%| 3.14|7  |   8|ab");
    EXPECT_EQ(captured.lines[2].second, "key Name in (Name, 3), missing (null)");
    EXPECT_EQ(captured.lines[2].first, kZelLogLevelWarning);
    EXPECT_EQ(captured.lines[3].second, "two lines (null)") << "one call is one line";
    EXPECT_EQ(captured.lines[4].second, "unknown %q directive and a trailing %");
}

TEST(Log, WithoutASinkOneLineGoesToStandardError) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    zel::Fd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    zel::Fd savedError(dup(STDERR_FILENO));
    // From here until the second dup2, standard error is the pipe, so no check that may print
    // belongs in between.
    dup2(writeEnd.get(), STDERR_FILENO);
    ZelLog(kZelLogLevelError, "*** value %d", 42);
    dup2(savedError.get(), STDERR_FILENO);
    savedError.Reset();
    // With the last write end closed, read returns 0 instead of blocking if nothing was logged.
    writeEnd.Reset();
    char buffer[512];
    ssize_t got = read(readEnd.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    std::string line(buffer, static_cast<size_t>(got));
    std::string expectedEnd = "[" + std::to_string(getpid()) + "]: *** value 42\n";
    ASSERT_GE(line.size(), expectedEnd.size());
    EXPECT_EQ(line.substr(line.size() - expectedEnd.size()), expectedEnd);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}
