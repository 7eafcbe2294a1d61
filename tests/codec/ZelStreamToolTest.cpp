// SPDX-License-Identifier: MIT
// The zelstream tool, run as a child process on fixtures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CodecTestSupport.h"

using namespace codec_test;

namespace {

// Runs the zelstream program as a separate process and checks what a caller of it sees: exit
// status, standard output and standard error. The fixture gives each test its own temporary
// directory, where Tool puts the child's three standard streams as files, waits for the child to
// end and returns a ToolRun. The tests feed it streams built in memory, either by path or through
// standard input, and compare its text and bytes with expected ones.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Files are removed by name at the end, so a file created in the directory has to be entered in
// fFiles, or rmdir fails on a directory that isn't empty.
class ZelStreamTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zelstream-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDirectory = pattern;
    }
    void TearDown() override {
        for (const auto& path : fFiles) unlink(path.c_str());
        rmdir(fDirectory.c_str());
    }

    std::string WriteFile(const std::string& name, const std::string& contents) {
        std::string path = fDirectory + "/" + name;
        // The temporary stream is closed at the end of this statement, so the contents are on file
        // before a child opens the path.
        std::ofstream(path, std::ios::binary) << contents;
        fFiles.push_back(path);
        return path;
    }

    static std::string AsText(const Bytes& bytes) {
        // Building from the range keeps zero bytes, which are common in these streams and would
        // end a C string early.
        return std::string(bytes.begin(), bytes.end());
    }

    // A file that can't be opened gives an empty string, so a missing output looks like an empty
    // one.
    static std::string Slurp(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream contents;
        contents << file.rdbuf();
        return contents.str();
    }

    // Runs zelstream with args, standard input from input.
    ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
        // The run number keeps the files of several runs in one test apart: the first run uses
        // stdin-0, stdout-0 and stderr-0.
        std::string in = WriteFile("stdin-" + std::to_string(fRuns), input);
        std::string out = fDirectory + "/stdout-" + std::to_string(fRuns);
        std::string err = fDirectory + "/stderr-" + std::to_string(fRuns);
        ++fRuns;
        fFiles.push_back(out);
        fFiles.push_back(err);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Plain files rather than pipes let the child write any amount without blocking, while the
        // parent reads only after it has ended.
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The pointers lead into program and into args, which was taken by value; both must stay
        // alive and unchanged until the spawn call returns.
        std::vector<char*> argv;
        std::string program = ZELSTREAM_PATH;
        argv.push_back(program.data());
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal gives 128 plus the signal number, for example 139 for signal
        // 11, so a crash can't pass for one of the statuses expected here, 0, 1, 2 or 64.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(out),
                Slurp(err)};
    }

    std::string fDirectory;
    std::vector<std::string> fFiles;
    int fRuns = 0;
};

// A newline at the end adds no empty last line: "a\nb\n" gives two lines. Blank lines in between
// are kept, so they count in the row check.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Offset, the bytes as they lie in memory on this host, and the meaning, row for row.
TEST_F(ZelStreamTool, ExplainMatchesTheExampleTableFieldByField) {
    std::string path = WriteFile("example.stream", AsText(Example54()));
    ToolRun run = Tool({"explain", path});
    EXPECT_EQ(run.status, 0) << run.err;
    // Copying the integer's memory keeps the host's byte order: 7 becomes "07 00 00 00" on a
    // little-endian machine.
    auto hex = [](int32_t value) {
        uint8_t raw[4];
        memcpy(raw, &value, 4);
        char text[16];
        snprintf(text, sizeof text, "%02X %02X %02X %02X", raw[0], raw[1], raw[2], raw[3]);
        return std::string(text);
    };
    struct Row {
        int offset;
        std::string bytes, meaning;
    } expected[] = {
        {0, hex(16), "tag 16, dictionary"},
        {4, hex(1), "1 entry"},
        {8, hex(7), "tag 7, string (the key)"},
        {12, hex(2), "length 2"},
        {16, "6F 6B", "the text \"ok\""},
        {18, hex(17), "tag 17, array (the value)"},
        {22, hex(3), "3 elements"},
        {26, hex(259), "tag 259, boolean"},
        {30, hex(1), "size 1"},
        {34, "01", "true"},
        {35, hex(18), "tag 18, byte block"},
        {39, hex(3), "length 3"},
        {43, "0A 0B 0C", "the bytes"},
        {46, hex(256), "tag 256, set"},
        {50, hex(0), "0 members"},
    };
    auto lines = Lines(run.out);
    // One heading line, 15 rows and one closing line make 17. The check has to stop the test,
    // because the loop below indexes the lines by row number.
    ASSERT_EQ(lines.size(), 1 + std::size(expected) + 1) << run.out;
    for (size_t i = 0; i < std::size(expected); ++i) {
        std::istringstream row(lines[i + 1]);
        int offset;
        row >> offset;
        EXPECT_EQ(offset, expected[i].offset) << lines[i + 1];
        // The offset column is 7 characters wide, and the bytes start right after it.
        std::string rest = lines[i + 1].substr(7);
        EXPECT_EQ(rest.substr(0, expected[i].bytes.size()), expected[i].bytes) << lines[i + 1];
        // The meaning starts at the first character after the padding that follows the bytes, so
        // the test doesn't depend on the width of that column.
        std::string meaning = rest.substr(rest.find_first_not_of(' ', expected[i].bytes.size()));
        EXPECT_EQ(meaning, expected[i].meaning) << lines[i + 1];
    }
    EXPECT_NE(lines.back().find("read 54 bytes of 54"), std::string::npos) << lines.back();
}

TEST_F(ZelStreamTool, ExplainSaysWhereAndWhyReadingStopped) {
    // Offsets point to where the unreadable item begins: the cut leaves one of the three block
    // bytes, at 43, and 43 is reported. Bytes after a complete root also give status 1 here,
    // though ZelStreamCopyValue accepts them.
    Bytes example = Example54();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string where;
    } cases[] = {
        {"cut inside the byte block", Bytes(example.begin(), example.begin() + 44),
         "reading stopped at offset 43: *** stream ends inside the byte block bytes"},
        {"unknown tag", StreamBuilder().I(17).I(2).I(8).I(259).I(1).B({1}),
         "reading stopped at offset 12: *** don't how to resurrect type 8"},
        {"empty stream", Bytes(),
         "reading stopped at offset 0: *** stream ends inside the type tag"},
        {"bytes after the root", StreamBuilder().I(7).I(0).I(7),
         "reading stopped at offset 8: 4 bytes follow"},
    };
    for (const auto& c : cases) {
        ToolRun run = Tool({"explain"}, AsText(c.bytes));
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.out.find(c.where), std::string::npos) << c.name << "\n" << run.out;
    }
}

// The JSON form must carry enough to rebuild the stream exactly, including an integer key, a set,
// a URL with an escape, a UUID and a character set. Comparing bytes also catches a change in the
// order of entries.
TEST_F(ZelStreamTool, EncodeOfDecodeJSONGivesTheSameBytes) {
    Value graph = Dictionary({
        {String("Result").get(), Int(1).get()},
        {String("urls").get(),
         Array({URL("file:///fonts/a%20b.otf").get(), UUID(3).get(), CharacterSet(0x41, 3).get()})
             .get()},
        {Int(9).get(), Set({Data({9, 8}).get(), kZelBooleanFalse}).get()},
    });
    std::string stream = AsText(Flatten(graph.get()));
    std::string path = WriteFile("graph.stream", stream);
    ToolRun json = Tool({"decode", "--json", path});
    ASSERT_EQ(json.status, 0) << json.err;
    ToolRun encoded = Tool({"encode"}, json.out);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out, stream);

    // This run passes the stream through standard input, while the JSON run above named a file.
    ToolRun readable = Tool({"decode"}, stream);
    EXPECT_EQ(readable.status, 0);
    EXPECT_NE(readable.out.find("\"Result\": 1 (Int)"), std::string::npos) << readable.out;
}

// Status 1 stands for bad contents, 2 for a file that can't be opened and 64 for wrong usage. The
// JSON column counts from one: the closing brace in the sample is its 11th character.
TEST_F(ZelStreamTool, BadInputGetsAMessageAndAFailingStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    } cases[] = {
        {{"decode"}, AsText(StreamBuilder().I(7).I(50).Text("short")), 1, "damaged stream"},
        {{"decode", "--json"}, "", 1, "damaged stream"},
        {{"encode"}, "{\"a\": [1, }", 1, "bad JSON: line 1, column 11"},
        {{"encode", "/nonexistent/file"}, "", 2, "cannot open /nonexistent/file"},
        // A usage error is 64, as for xtui (it was 2, the status of a file error).
        {{"transmogrify"}, "", 64, "unknown command"},
        {{"explain", "--frobnicate"}, "", 64, "unknown option"},
        {{}, "", 64, "usage"},
    };
    for (const auto& c : cases) {
        ToolRun run = Tool(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Requested help goes to standard output with status 0, whereas a call without arguments prints
// the usage to standard error with status 64.
TEST_F(ZelStreamTool, HelpAfterACommandPrintsTheUsage) {
    for (const char* command : {"decode", "explain", "encode"}) {
        ToolRun run = Tool({command, "--help"}, "");
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("usage: zelstream decode"), std::string::npos) << run.out;
    }
}

}  // namespace
