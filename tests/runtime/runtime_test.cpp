#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "runtime/channel.hpp"
#include "runtime/stop_condition.hpp"
#include "runtime/task_runtime.hpp"
#include "test_support.hpp"

using namespace qor::runtime;
using namespace std::chrono_literals;

TEST(Channel, ManySendersOneReceiverInOrderPerSender) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    {
        std::vector<std::jthread> senders;
        for (int s = 0; s < 4; ++s) {
            senders.emplace_back([tx = tx, s] {
                for (int i = 0; i < 250; ++i) tx.send({s, i});
            });
        }
    }
    std::array<int, 4> next{};
    int received = 0;
    while (auto v = rx.try_recv()) {
        EXPECT_EQ(v->second, next[v->first]++);
        ++received;
    }
    EXPECT_EQ(received, 1000);
    EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, SendingToADroppedReceiverIsIgnored) {
    auto [tx, rx] = make_channel<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(JoinAll, RunsConcurrentlyAndKeepsResultOrder) {
    std::atomic<int> arrived{0};
    // Each waits until all three have started: only possible when they overlap.
    auto barrier = [&](int v) {
        ++arrived;
        for (int i = 0; i < 400 && arrived < 3; ++i) std::this_thread::sleep_for(5ms);
        return arrived.load() == 3 ? v : -1;
    };
    auto [a, b, c] = join_all([&] { return barrier(1); }, [&] { return std::string("two") + std::to_string(barrier(2)); },
                              [&] { return barrier(3); });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, "two2");
    EXPECT_EQ(c, 3);
}

TEST(TaskRuntime, ShutdownStopsSleepingTasksPromptly) {
    auto runtime = *TaskRuntime::create(2);
    std::atomic<int> started{0}, stopped{0};
    for (int i = 0; i < 6; ++i) {
        runtime->spawn([&](std::stop_token stop) {
            ++started;
            if (!StopCondition(stop).sleep_for(60s)) ++stopped;
        });
    }
    runtime->spawn_blocking([&](std::stop_token stop) {
        ++started;
        if (!StopCondition(stop).sleep_for(60s)) ++stopped;
    });
    ASSERT_TRUE(qor::testing::wait_until([&] { return started == 7; }));
    const auto t0 = std::chrono::steady_clock::now();
    runtime->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(stopped, 7);
}

TEST(TaskRuntime, BlockingJobsReportResultsFailuresAndCancellation) {
    auto runtime = *TaskRuntime::create(1);
    EXPECT_EQ(runtime->run_blocking([](std::stop_token) { return 42; }).get(), 42);
    auto failed = runtime->run_blocking([](std::stop_token) -> int { throw std::runtime_error("boom"); }).get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "task failed: boom");
    runtime->shutdown();
    auto cancelled = runtime->run_blocking([](std::stop_token) { return 1; }).get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "task was cancelled");
}

TEST(TaskRuntime, PoolGrowsSoABlockedTaskDoesNotStarveOthers) {
    auto runtime = *TaskRuntime::create(1);
    std::promise<void> second_ran;
    auto ran = second_ran.get_future();
    runtime->spawn([&](std::stop_token stop) {
        for (int i = 0; i < 400 && ran.wait_for(0s) != std::future_status::ready && !stop.stop_requested(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
    });
    runtime->spawn([&](std::stop_token) { second_ran.set_value(); });
    EXPECT_EQ(ran.wait_for(2s), std::future_status::ready);
    runtime->shutdown();  // the first task still looks at `ran`
}

TEST(JoinAll, AFailingCallableIsRethrownAfterAllHaveEnded) {
    std::atomic<bool> other_finished{false};
    EXPECT_THROW(join_all([]() -> int { throw std::runtime_error("lost"); },
                          [&] {
                              std::this_thread::sleep_for(20ms);
                              other_finished = true;
                              return 1;
                          }),
                 std::runtime_error);
    EXPECT_TRUE(other_finished);
}

TEST(ThreadPool, DestroyingAPoolNobodyStoppedDoesNotHang) {
    auto done = std::async(std::launch::async, [&] { ThreadPool pool(2, 4); });
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}
