/*
 * Checks what reaches the diagnostics log when code panics, throws out of a named thread or
 * terminates, and how threads are named there. The fixture points the log at a temporary folder
 * for each test. run_named returns only once the spawned body's captures are gone, which comes
 * after any report, so a test can read the log straight away.
 */
#include "core/panic.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "core/diagnostics.h"
#include "core/testing/temp_data_dir.h"
#include "core/thread.h"

namespace zx {
namespace {

using testing::TempDataDir;

// Fulfils its promise when the last owner goes away: a spawned body's captures are destroyed
// after the thread has reported what escaped the body.
struct SignalOnDestroy {
  std::shared_ptr<std::promise<void>> done;
  SignalOnDestroy() : done(std::make_shared<std::promise<void>>()) {}
  SignalOnDestroy(SignalOnDestroy&&) = default;
  SignalOnDestroy(const SignalOnDestroy&) = default;
  ~SignalOnDestroy() {
    // A moved-from signal holds a null pointer and is skipped. While another copy lives the count
    // is above 1, so the promise is left for the last owner; a second set_value would throw.
    if (done && done.use_count() == 1) done->set_value();
  }
};

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override { set_diagnostics_folder(dir_.path()); }
  // Runs before dir_ is destroyed, so the log never points at a removed folder.
  void TearDown() override { set_diagnostics_folder(std::nullopt); }
  std::string log() const { return TempDataDir::read(dir_ / "diagnos.txt"); }

  // Runs `body` on a thread named `name` and waits until the thread has ended.
  void run_named(const std::string& name, std::function<void()> body) {
    SignalOnDestroy signal;
    auto finished = signal.done->get_future();
    // The move leaves the local signal empty, so only the thread's closure can fulfil the promise.
    auto started = spawn_named(name, [signal = std::move(signal), body = std::move(body)] { body(); });
    ASSERT_TRUE(started.has_value());
    // Waiting here also keeps alive the locals that bodies capture by reference.
    finished.wait();
  }

  TempDataDir dir_;
};

TEST_F(PanicTest, ExceptionsEscapingANamedThreadAreLoggedWithItsName) {
  const struct {
    const char* what;
    std::function<void()> body;
    std::string text;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("kunde inte läsa"); },
       "kunde inte läsa\r\nPlats: okänd"},
      {"not an exception type", [] { throw 42; }, "okänt fel\r\nPlats: okänd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the first case's entry would still be in the file when the second is checked.
    std::filesystem::remove(dir_ / "diagnos.txt");
    run_named("live-stt", c.body);
    auto text = log();
    EXPECT_NE(text.find("] Internt fel i tråden live-stt\r\n" + c.text + "\r\n\r\n"), std::string::npos)
        << text;
  }
}

TEST_F(PanicTest, PanicNamesTheSourceLocationAndThrows) {
  int line = 0;
  run_named("live-checkpoint", [&line] {
    // The panic call must stay on the very next line, because its default argument records the
    // line of the call.
    line = __LINE__ + 1;
    panic("index 7 utanför 3");
  });
  EXPECT_NE(log().find("] Internt fel i tråden live-checkpoint\r\nindex 7 utanför 3\r\nPlats: src/core/panic_test.cpp:" +
                       std::to_string(line) + "\r\n\r\n"),
            std::string::npos)
      << log();
  // The entry is written once, when the panic is raised, not again when the thread ends.
  EXPECT_EQ(log().find("Internt fel"), log().rfind("Internt fel"));

  std::filesystem::remove(dir_ / "diagnos.txt");
  try {
    panic("på huvudtråden");
    FAIL() << "panic returned";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.message(), "på huvudtråden");
    EXPECT_NE(e.location().find("src/core/panic_test.cpp:"), std::string::npos);
  }
  EXPECT_NE(log().find("] Internt fel i tråden main\r\npå huvudtråden\r\nPlats: src/core/panic_test.cpp:"),
            std::string::npos)
      << log();
}

TEST_F(PanicTest, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed, named;
  std::thread([&] { unnamed = current_thread_name(); }).join();
  std::thread([&] {
    name_current_thread("ingest-2");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "namnlös");
  EXPECT_EQ(named, "ingest-2");

  // The system name is cut at 15 bytes; the log keeps the whole name.
  std::string seen_by_log;
  // Linux names take 16 bytes with the terminator, so 32 leaves room to see that the cut is the
  // system's and not the buffer's.
  char seen_by_system[32] = {};
  run_named("a-rather-long-thread-name", [&] {
    seen_by_log = current_thread_name();
    pthread_getname_np(pthread_self(), seen_by_system, sizeof seen_by_system);
  });
  EXPECT_EQ(seen_by_log, "a-rather-long-thread-name");
  EXPECT_STREQ(seen_by_system, "a-rather-long-t");
}

TEST_F(PanicTest, EscapedExceptionOnMainIsReportedOnce) {
  report_escaped_exception(std::make_exception_ptr(std::out_of_range("vector::at")));
  try {
    panic("redan rapporterad");
  } catch (...) {
    // An InternalError was logged when raised, so this call adds nothing and the first and last
    // match below are the same.
    report_escaped_exception(std::current_exception());
  }
  auto text = log();
  EXPECT_NE(text.find("Internt fel i tråden main\r\nvector::at\r\nPlats: okänd"), std::string::npos) << text;
  EXPECT_EQ(text.find("redan rapporterad"), text.rfind("redan rapporterad"));
}

[[noreturn]] void throw_logic_error() { throw std::logic_error("bröt mot noexcept"); }
// The exception cannot pass noexcept, so std::terminate runs while it is still current and the
// handler can report its text.
void throw_through_noexcept() noexcept { throw_logic_error(); }

TEST_F(PanicTest, TerminateWritesTheEntryAndExitsWith101) {
  // The statement runs in a child process, whose standard error is matched against the text. The
  // log is a file on disk, so the parent can read the child's entry afterwards.
  EXPECT_EXIT(
      {
        install_terminate_handler();
        throw_through_noexcept();
      },
      ::testing::ExitedWithCode(kPanicExitCode), "bröt mot noexcept");
  EXPECT_NE(log().find("Internt fel i tråden main\r\nbröt mot noexcept\r\nPlats: okänd"), std::string::npos)
      << log();
}

}  // namespace
}  // namespace zx
