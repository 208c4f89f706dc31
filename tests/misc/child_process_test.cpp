// The way tests start programs: a private home, and nothing the program started outlives
// it or its time limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace velmora::testing {
namespace {

// Whether the process is gone (a zombie awaiting its parent counts as gone).
bool gone(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.find(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

// Waits until the condition holds.
bool eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ends(pid_t pid) {
    return eventually([pid] { return gone(pid); });
}

TEST(RunProgram, AProgramGetsAHomeOfItsOwnUnlessOneIsGiven) {
    const CommandResult own = run_program({"/bin/sh", "-c", "echo \"$HOME\"; touch \"$HOME/left\""});
    ASSERT_EQ(own.exit_code, 0) << own.err;
    const std::filesystem::path home = own.out.substr(0, own.out.find('\n'));
    EXPECT_FALSE(home.empty());
    EXPECT_NE(home.string(), std::getenv("HOME"));
    EXPECT_FALSE(std::filesystem::exists(home));  // removed with what the program left there

    TempDir given;
    const CommandResult chosen = run_program({"/bin/sh", "-c", "echo \"$HOME\""}, {{"HOME", given.path().string()}});
    EXPECT_EQ(chosen.out, given.path().string() + "\n");
}

TEST(RunProgram, WhatAProgramStartedEndsWithIt) {
    // The shell ends at once; the sleep it left behind holds the output open.
    const CommandResult run = run_program({"/bin/sh", "-c", "sleep 600 & echo $!"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.timed_out);
    EXPECT_TRUE(ends(std::stoi(run.out)));
}

TEST(RunProgram, AProgramPastItsTimeLimitIsKilledWithEverythingItStarted) {
    const CommandResult run = run_program({"/bin/sh", "-c", "sleep 600 & echo $!; wait"}, {}, 500);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_code, 128 + SIGKILL);
    EXPECT_NE(run.err.find("killed after 500 ms"), std::string::npos) << run.err;
    EXPECT_TRUE(ends(std::stoi(run.out)));
}

TEST(BackgroundProgram, RunsBesideTheTestUntilItEndsOrTheScopeDoes) {
    pid_t left = 0;
    TempDir dir;
    {
        BackgroundProgram shell({"/bin/sh", "-c", "sleep 600 & echo $! > \"" + (dir / "pid").string() + "\"; wait"});
        EXPECT_TRUE(shell.running());
        EXPECT_FALSE(shell.wait(0));
        ASSERT_TRUE(eventually([&] { return !read_file(dir / "pid").empty(); }));
        left = std::stoi(read_file(dir / "pid"));
    }
    EXPECT_TRUE(ends(left));

    BackgroundProgram quick({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(quick.wait(), 3);
    EXPECT_FALSE(quick.running());

    BackgroundProgram stopped({"/bin/sleep", "600"});
    stopped.signal(SIGTERM);
    EXPECT_EQ(stopped.wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace velmora::testing
