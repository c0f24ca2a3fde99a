#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "runtime/join_in_finish_order.hpp"
#include "test_support.hpp"

using qor::runtime::join_in_finish_order;

TEST(JoinInFinishOrder, ResultsComeInTheOrderTheJobsEnded) {
    // Job k ends only after job k+1 has ended, so they must overlap and the
    // results come back reversed.
    constexpr int kJobs = 4;
    std::array<std::atomic<bool>, kJobs + 1> ended{};
    ended[kJobs] = true;
    std::vector<std::function<int()>> jobs;
    for (int k = 0; k < kJobs; ++k) {
        jobs.push_back([&ended, k] {
            const bool next_ended = qor::testing::wait_until([&] { return ended[k + 1].load(); });
            ended[k] = true;
            return next_ended ? k : -1;
        });
    }
    EXPECT_EQ(join_in_finish_order(std::move(jobs)), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_TRUE(join_in_finish_order(std::vector<std::function<int()>>{}).empty());
}

TEST(JoinInFinishOrder, AFailingJobIsRethrownAfterAllHaveEnded) {
    std::atomic<bool> other_ended{false};
    std::atomic<bool> thrown{false};
    std::vector<std::function<int()>> jobs{
        [&]() -> int {
            thrown = true;
            throw std::runtime_error("lost");
        },
        [&] {
            qor::testing::wait_until([&] { return thrown.load(); });
            other_ended = true;
            return 1;
        },
    };
    EXPECT_THROW(join_in_finish_order(std::move(jobs)), std::runtime_error);
    EXPECT_TRUE(other_ended);
}
