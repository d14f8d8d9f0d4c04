/*
 * Drives the console loop with scripted input and compares its output, errors and final presenter
 * state. run_console builds a fresh presenter, feeds the text through string streams with hooks
 * that leave countable traces, and returns a ConsoleRun for the tests to check.
 */
#include "app/runner/console.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "core/testing/temp_data_dir.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"

namespace zx::app::runner {
namespace {


struct ConsoleRun {
  std::string out;
  std::string err;
  // Counts the calls of record_usage, including the one for the slide printed at the start.
  int usages = 0;
  // Counted from zero, so position 1 is the slide printed as "[2/3]".
  std::size_t position = 0;
  bool blank = false;
  bool ok = true;
};

ConsoleRun run_console(std::string input, std::size_t slides = 3) {
  zx::testing::TempDataDir dir;
  auto live = presenter::new_presenter_in("Gudstjänst", dir.path());
  for (std::size_t i = 0; i < slides; ++i) {
    presenter::Slide slide;
    slide.title = "s" + std::to_string(i + 1);
    slide.body = {"rad " + std::to_string(i + 1)};
    live.slides.push_back(slide);
  }
  std::mutex mutex;
  ConsoleRun run;
  ConsoleHooks hooks;
  hooks.record_usage = [&](presenter::Presenter&) { ++run.usages; };
  // The mark shows in the expected text that each printed snapshot passed through this hook.
  hooks.attach_credits = [](presenter::PresenterSnapshot& s) { s.title += " ©"; };
  std::istringstream in(std::move(input));
  std::ostringstream out, err;
  const WithPresenter with_presenter = [&](const std::function<void(presenter::Presenter&)>& work) {
    // std::mutex is not recursive, so the loop must not call with_presenter from inside its own
    // work.
    std::lock_guard lock(mutex);
    work(live);
  };
  // Has to be interactive: with false the loop parks the thread for good and the test would hang.
  auto result = run_console_loop(with_presenter, hooks, {in, out, err}, /*interactive=*/true);
  run.ok = result.has_value();
  run.out = out.str();
  run.err = err.str();
  run.position = live.position;
  run.blank = live.blank;
  return run;
}

TEST(ConsoleLoop, StepsAndPrintsTheLiveSlide) {
  // Covers a carriage return, surrounding blanks, a step past the last slide, which prints slide 3
  // again, and an empty line, which prints nothing.
  const auto run = run_console("n\r\n n \nnext\np\n\n2\nq\nn\n");
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out,
            "[1/3] s1 ©  (OBS: Custom)\n  rad 1\n"
            "[2/3] s2 ©  (OBS: Custom)\n  rad 2\n"
            "[3/3] s3 ©  (OBS: Custom)\n  rad 3\n"
            "[3/3] s3 ©  (OBS: Custom)\n  rad 3\n"
            "[2/3] s2 ©  (OBS: Custom)\n  rad 2\n"
            "[2/3] s2 ©  (OBS: Custom)\n  rad 2\n");
  EXPECT_EQ(run.usages, 6);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.position, 1u);  // the "n" after "q" is never read
}

TEST(ConsoleLoop, BlankPrintsTheHeaderOnlyAndLogsNoUse) {
  const auto run = run_console("b\nblank\nl\n");
  EXPECT_EQ(run.out,
            "[1/3] s1 ©  (OBS: Custom)\n  rad 1\n"
            "[1/3] s1 ©  (OBS: Logo) BLANK\n"
            "[1/3] s1 ©  (OBS: Logo) BLANK\n"
            "[1/3] s1 ©  (OBS: Custom)\n  rad 1\n");
  // One use for the first slide and one for "l"; the two blank commands add none.
  EXPECT_EQ(run.usages, 2);
  EXPECT_FALSE(run.blank);
}

TEST(ConsoleLoop, UnknownCommandsAndNumbersOutOfRange) {
  // Commands are case-sensitive, and "+3" is unknown because a sign is not a digit. "0" and "4"
  // are numbers, but outside slides 1 to 3.
  const auto run = run_console("N\nNext\n+3\n3a\n0\n4\n999999999999999999999999999999\nx y\n");
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.err,
            "okänt kommando: N  (n/p/b/l/q eller slidnummer)\n"
            "okänt kommando: Next  (n/p/b/l/q eller slidnummer)\n"
            "okänt kommando: +3  (n/p/b/l/q eller slidnummer)\n"
            "okänt kommando: 3a  (n/p/b/l/q eller slidnummer)\n"
            "okänt kommando: x y  (n/p/b/l/q eller slidnummer)\n");
  // The first slide, then "0", "4" and thirty nines each print it again and log a use.
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "[1/3] s1 ©  (OBS: Custom)\n  rad 1\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.usages, 4);
  EXPECT_EQ(run.position, 0u);
}

TEST(ConsoleLoop, EndOfInputEndsWithSuccess) {
  // The first read meets the end of input, which is not a read error, so the loop succeeds after
  // printing the empty presenter once.
  const auto run = run_console("", 0);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, "[0/0]  ©  (OBS: Logo)\n");
}

}  // namespace
}  // namespace zx::app::runner
