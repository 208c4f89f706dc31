#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <regex>

#include "misc/applog.h"
#include "misc/text.h"
#include "tests/support/test_support.h"

namespace velmora::applog {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Each test gets its own HOME and a fresh logging set-up; the console output goes to
// /dev/null so that thousands of test records stay out of the test log.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_for_tests();
        std::fflush(stderr);
        saved_stderr_ = ::dup(2);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        ::close(null_fd);
    }
    void TearDown() override {
        reset_for_tests();
        std::fflush(stderr);
        ::dup2(saved_stderr_, 2);
        ::close(saved_stderr_);
    }
    std::string log_text() { return testing::read_file(get_log_path()); }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    int saved_stderr_ = -1;
};

Record record_at(Level level, int millis, std::string message = "hello") {
    const auto time = std::chrono::system_clock::from_time_t(1767618202) + std::chrono::milliseconds(millis);
    return Record{time, level, "compute.device", "MainThread", std::move(message), ""};
}

TEST(LogFormat, FieldsAndLevelPadding) {
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,007 (.{7}|CRITICAL) compute\.device \[MainThread\] hello)");
    const std::pair<Level, std::string> cases[] = {
        {Level::INFO, "INFO    "}, {Level::DEBUG, "DEBUG   "}, {Level::ERROR, "ERROR   "},
        {Level::WARNING, "WARNING "}, {Level::CRITICAL, "CRITICAL "}};
    for (const auto& [level, field] : cases) {
        const std::string text = format_record(record_at(level, 7));
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        EXPECT_NE(text.find(",007 " + field + "compute.device"), std::string::npos) << text;
    }
}

TEST(LogFormat, MessageLinesAndTraceFollowTheRecordLine) {
    Record r = record_at(Level::ERROR, 120, "first\nsecond");
    r.trace = "Traceback line 1\nline 2\n";
    const std::string text = format_record(r);
    EXPECT_NE(text.find("[MainThread] first\nsecond\nTraceback line 1\nline 2"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

TEST_F(LoggingTest, LevelComesFromTheEnvironment) {
    const Logger logger("tests.applog");
    struct Case {
        std::optional<std::string> env;
        bool debug_kept, info_kept;
    } cases[] = {{std::nullopt, false, true}, {"debug", true, true}, {"warning", false, false},
                 {"nonsense", false, true}};
    for (const auto& c : cases) {
        reset_for_tests();
        fs::remove(get_log_path());
        ScopedEnv level("VELMORA_LOG_LEVEL", c.env);
        setup_logging();
        logger.debug("debug record");
        logger.info("info record");
        logger.warning("warning record");
        const std::string text = log_text();
        EXPECT_EQ(text.find("debug record") != std::string::npos, c.debug_kept) << c.env.value_or("<absent>");
        EXPECT_EQ(text.find("info record") != std::string::npos, c.info_kept) << c.env.value_or("<absent>");
        EXPECT_NE(text.find("WARNING tests.applog [MainThread] warning record"), std::string::npos);
    }
}

TEST_F(LoggingTest, FileRollsOverKeepingTwoOlderFiles) {
    setup_logging();
    const Logger logger("tests.applog");
    const std::string filler(1000, 'x');
    for (int i = 0; i < 1700; ++i) logger.info("%04d %s", i, filler.c_str());
    const fs::path dir = get_log_dir();
    EXPECT_TRUE(fs::exists(dir / "velmora.log"));
    EXPECT_TRUE(fs::exists(dir / "velmora.log.1"));
    EXPECT_TRUE(fs::exists(dir / "velmora.log.2"));
    EXPECT_FALSE(fs::exists(dir / "velmora.log.3"));
    for (const char* name : {"velmora.log", "velmora.log.1", "velmora.log.2"})
        EXPECT_LT(fs::file_size(dir / name), static_cast<std::uintmax_t>(LOG_FILE_MAX_BYTES)) << name;
    // The newest record is in the current file, whole lines only.
    const std::string text = log_text();
    EXPECT_NE(text.find("1699 x"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(LoggingTest, TailReadsOnlyTheLastBytesAndReplacesCutCharacters) {
    fs::create_directories(get_log_dir());
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    testing::write_file(get_log_path(), "abc" + euro + "de");
    EXPECT_EQ(read_log_tail(), "abc" + euro + "de");       // smaller than max_bytes: whole file
    EXPECT_EQ(read_log_tail(0), "");
    EXPECT_EQ(read_log_tail(-5), "");
    EXPECT_EQ(read_log_tail(2), "de");
    EXPECT_EQ(read_log_tail(3), "\xEF\xBF\xBD" "de");       // starts on the character's last byte
    EXPECT_EQ(read_log_tail(4), "\xEF\xBF\xBD\xEF\xBF\xBD" "de");  // on its second byte
    EXPECT_EQ(read_log_tail(5), euro + "de");
}

TEST_F(LoggingTest, AFileWhereTheFolderBelongsLeavesOnlyTheConsole) {
    fs::create_directories(fs::path(get_log_dir()).parent_path());
    testing::write_file(get_log_dir(), "not a folder");
    EXPECT_NO_THROW(setup_logging());
    testing::LogCapture capture;
    Logger("tests.applog").info("still logging");
    EXPECT_EQ(capture.matching("tests.applog", "still logging").size(), 1u);
    EXPECT_EQ(read_log_tail(), "");
}

TEST_F(LoggingTest, RecordsFromManyThreadsStayWhole) {
    setup_logging();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const Logger logger("tests.applog");
            for (int i = 0; i < 200; ++i) logger.info("thread %d record %d end", t, i);
        });
    for (auto& t : threads) t.join();
    const std::regex line(R"(\S+ \S+ INFO    tests\.applog \[Thread-\d+\] thread \d record \d+ end)");
    std::istringstream lines(log_text());
    int count = 0;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++count;
    }
    EXPECT_EQ(count, 800);
}

// A library's message may quote a whole file: every output gets the record cut to its
// bound, at a character boundary, with the count of what was left out.
TEST_F(LoggingTest, OversizedMessagesAndTracesAreCutInEveryOutput) {
    const fs::path console = home / "console.txt";
    const int console_fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(console_fd, 2);
    ::close(console_fd);
    setup_logging();
    testing::LogCapture capture;
    const Logger logger("tests.applog");

    // The bound falls inside a three-byte character: the whole character goes.
    std::string quoted = "start ";
    while (quoted.size() < 20'000'000) quoted += "\xE2\x82\xAC";
    const std::size_t kept = 6 + (MAX_RECORD_TEXT_BYTES - 6) / 3 * 3;
    const std::string marker = " [... " + std::to_string(quoted.size() - kept) + " more bytes left out]";
    logger.error("%s", quoted.c_str());
    logger.log(Level::ERROR, "short", std::string(20'000'000, 'x'));
    std::fflush(stderr);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, quoted.substr(0, kept) + marker);
    EXPECT_EQ(records[1].message, "short");
    EXPECT_EQ(records[1].trace, std::string(MAX_RECORD_TEXT_BYTES, 'x') + " [... " +
                                    std::to_string(20'000'000 - MAX_RECORD_TEXT_BYTES) +
                                    " more bytes left out]");
    const std::string file_text = log_text();
    EXPECT_LT(file_text.size(), 3 * MAX_RECORD_TEXT_BYTES);
    EXPECT_EQ(testing::read_file(console), file_text);
    EXPECT_TRUE(text::is_valid_utf8(file_text));
    EXPECT_NE(file_text.find(quoted.substr(0, kept) + marker + "\n"), std::string::npos);
    EXPECT_EQ(bounded_record_text(std::string(MAX_RECORD_TEXT_BYTES, 'y')),
              std::string(MAX_RECORD_TEXT_BYTES, 'y'));

    // Rotation keeps its limit when every record quotes far more than its bound.
    const std::string long_text(100'000, 'z');
    for (int i = 0; i < 500; ++i) logger.warning("%04d %s", i, long_text.c_str());
    for (const char* name : {"velmora.log", "velmora.log.1", "velmora.log.2"})
        EXPECT_LT(fs::file_size(fs::path(get_log_dir()) / name),
                  static_cast<std::uintmax_t>(LOG_FILE_MAX_BYTES)) << name;
}

}  // namespace
}  // namespace velmora::applog
