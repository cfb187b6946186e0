#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Runs body in a child process, so that a body that never ends fails the
// test instead of holding it: the child is killed when it has not ended
// within patience (generous: only a hang comes near it). The body checks
// with EXPECT_... and ASSERT_... as usual; their messages appear in the
// output, and a failed check fails the test.
template <typename Body>
::testing::AssertionResult EndsInChild(
    Body body, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (child == 0) {
        const ::testing::TestResult* result =
            ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int before = result->total_part_count();
        body();
        bool failed = false;
        for (int i = before; i < result->total_part_count(); ++i) {
            failed = failed || result->GetTestPartResult(i).failed();
        }
        std::fflush(nullptr);
        ::_exit(failed ? 1 : 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return ::testing::AssertionFailure() << "the child did not end: it hangs";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status)) {
        return ::testing::AssertionFailure() << "the child ended by signal " << WTERMSIG(status);
    }
    if (WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "a check in the child failed (see above)";
    }
    return ::testing::AssertionSuccess();
}
