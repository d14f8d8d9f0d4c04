#include "core/worker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "core/diagnostics.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "core/thread_name.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using testing::scaled;
using testing::TempDataDir;

// Longer than any test waits: a sleep that ends before it was ended by the stop.
constexpr auto kLongSleep = 60s;

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_diagnostics_folder(dir_.path()); }
  void TearDown() override { set_diagnostics_folder(std::nullopt); }
  std::string log() const { return TempDataDir::read(dir_ / "diagnos.txt"); }

  TempDataDir dir_;
};

// Whoever requests the stop (the owner, a copy of the token in a helper, the owner's going
// away), a body asleep in an interruptible sleep wakes and ends.
TEST_F(WorkerTest, AStopRequestEndsAnInterruptibleSleep) {
  const struct {
    const char* who;
    std::function<void(std::optional<Worker>& worker, const StopToken& copy)> stop;
  } cases[] = {
      {"the owner", [](std::optional<Worker>& worker, const StopToken&) { worker->request_stop(); }},
      {"a copy of the token", [](std::optional<Worker>&, const StopToken& copy) { copy.request_stop(); }},
      {"the owner's destructor", [](std::optional<Worker>& worker, const StopToken&) { worker.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    std::promise<void> asleep;
    auto ended = std::make_shared<std::promise<bool>>();
    auto woke = ended->get_future();
    std::optional<Worker> worker = Worker::start("sleeper", [&asleep, ended](const StopToken& stop) {
      asleep.set_value();
      stop.sleep_for(kLongSleep);
      ended->set_value(stop.stop_requested());
    });
    ASSERT_TRUE(worker->started());
    asleep.get_future().wait();
    EXPECT_FALSE(worker->finished());
    c.stop(worker, worker->stop_token());
    ASSERT_EQ(woke.wait_for(scaled(20s)), std::future_status::ready);
    EXPECT_TRUE(woke.get());
    if (worker) {
      EXPECT_TRUE(worker->wait_for(scaled(20s)));
    }
  }
}

TEST_F(WorkerTest, ASleepAfterTheStopReturnsAtOnceAndAShortOneRunsOut) {
  StopToken stop;
  stop.sleep_for(1ms);  // no stop: the whole time passes
  EXPECT_FALSE(stop.stop_requested());
  stop.request_stop();
  stop.request_stop();
  stop.sleep_for(kLongSleep);
  EXPECT_TRUE(stop.stop_requested());
}

// A token handed to a helper the body calls is the worker's own stop, and one given to start
// is shared by every worker started with it.
TEST_F(WorkerTest, TokensCopiedOrSharedSeeOneStop) {
  const auto helper_waits = [](StopToken stop) {
    stop.sleep_for(kLongSleep);
    return stop.stop_requested();
  };
  auto seen = std::make_shared<std::promise<bool>>();
  auto result = seen->get_future();
  Worker worker = Worker::start("helper", [&, seen](const StopToken& stop) { seen->set_value(helper_waits(stop)); });
  EXPECT_EQ(worker.stop_token(), worker.stop_token());
  worker.request_stop();
  ASSERT_EQ(result.wait_for(scaled(20s)), std::future_status::ready);
  EXPECT_TRUE(result.get());

  StopToken run;
  Worker first = Worker::start("run-a", run, [](const StopToken& stop) { stop.sleep_for(kLongSleep); });
  Worker second = Worker::start("run-b", run, [](const StopToken& stop) { stop.sleep_for(kLongSleep); });
  EXPECT_EQ(first.stop_token(), second.stop_token());
  EXPECT_FALSE(first.stop_token() == worker.stop_token());
  run.request_stop();
  EXPECT_TRUE(first.wait_for(scaled(20s)));
  EXPECT_TRUE(second.wait_for(scaled(20s)));
}

TEST_F(WorkerTest, WaitReturnsHoweverTheBodyEnds) {
  const struct {
    const char* how;
    Worker::Body body;
    const char* logged;  // the failure's entry, if any
  } cases[] = {
      {"returns", [](const StopToken&) {}, nullptr},
      {"throws", [](const StopToken&) { throw std::runtime_error("kameran svarar inte"); },
       "] Internt fel i tråden ingest-3\r\nkameran svarar inte\r\nPlats: okänd\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(dir_ / "diagnos.txt");
    Worker worker = Worker::start("ingest-3", c.body);
    worker.wait();
    EXPECT_TRUE(worker.finished());
    EXPECT_TRUE(worker.wait_for(0s));
    // The end mark is set after the failure was written.
    if (c.logged) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    } else {
      EXPECT_EQ(log().find("Internt fel"), std::string::npos) << log();
    }
  }
}

TEST_F(WorkerTest, ABoundedWaitOnARunningBodyReturnsFalse) {
  Worker worker = Worker::start("held", [](const StopToken& stop) { stop.sleep_for(kLongSleep); });
  EXPECT_FALSE(worker.wait_for(50ms));
  EXPECT_FALSE(worker.finished());
  worker.request_stop();
  EXPECT_TRUE(worker.wait_for(scaled(20s)));
}

TEST_F(WorkerTest, TheThreadCarriesItsName) {
  std::string seen;
  Worker worker = Worker::start("program-render", [&seen](const StopToken&) { seen = current_thread_name(); });
  EXPECT_EQ(worker.name(), "program-render");
  worker.wait();
  EXPECT_EQ(seen, "program-render");
}

// An empty worker, and one that was moved from, own no thread: finished, nothing to stop.
TEST_F(WorkerTest, AWorkerWithoutAThreadCountsAsFinished) {
  Worker empty;
  EXPECT_FALSE(empty.started());
  EXPECT_TRUE(empty.finished());
  EXPECT_TRUE(empty.wait_for(0s));
  empty.wait();
  EXPECT_EQ(empty.name(), "");

  Worker running = Worker::start("moved", [](const StopToken& stop) { stop.sleep_for(kLongSleep); });
  Worker owner = std::move(running);
  EXPECT_TRUE(running.finished());  // NOLINT(bugprone-use-after-move): a moved-from worker is empty
  running.request_stop();
  EXPECT_FALSE(owner.stop_token().stop_requested());
  EXPECT_FALSE(owner.finished());
  // Taking over another worker stops the thread it owned.
  const StopToken first = owner.stop_token();
  owner = Worker();
  EXPECT_TRUE(first.stop_requested());
}

}  // namespace
}  // namespace zx
