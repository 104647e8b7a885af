/*
 * Writes to a text view from one thread while the application runs and draws on another. The
 * writer goes through TextViewWriter; this thread waits for the running state, joins the writer,
 * then queues functions to count the lines and wait for the screen.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/signal/signal.h"
#include "grille/application.h"
#include "grille/screen/sim_screen.h"
#include "grille/states/states.h"
#include "grille/tests/test_screen.h"
#include "grille/textview.h"

namespace grille {
namespace {

// Only an upper bound: a wait ends once its signal comes, and a hang becomes a failure.
constexpr std::chrono::seconds kTextViewWriterWait{30};

TEST(TextViewWriter, AnotherThreadWritesWhileTheApplicationDraws) {
  auto app = *Application::NewApplicationWithMach(nullptr);
  auto sim = std::make_shared<screen::SimulationScreen>(30, 6);
  ASSERT_FALSE(sim->Init());
  app->SetScreen(sim);
  auto view = NewTextView();
  view->SetDynamicColors(true);
  view->SetRegions(true);
  view->ScrollToEnd();
  app->SetRoot(view, true);
  base::Error run_err;
  std::thread runner([&] { run_err = app->Run(); });
  app->Mach->When1(states::AppStates.CviewRunning).WaitFor(kTextViewWriterWait);
  ASSERT_TRUE(app->Mach->Is1(states::AppStates.CviewRunning));

  constexpr int kLines = 2000;
  std::thread writer([&] {
    TextViewWriter out(app.get(), view);
    for (int i = 0; i < kLines; ++i) {
      std::string line = "[green]" + std::to_string(i) + "[-] [\"r\"]line[\"\"]\n";
      // Cut inside a tag on purpose.
      out.Write(std::string_view(line).substr(0, 3));
      out.Write(std::string_view(line).substr(3));
    }
  });
  writer.join();
  base::Signal done;
  int lines = 0;
  // Queued after the writer has ended and run by the application, so the count does not race with
  // it.
  app->QueueUpdateDraw([&, done] {
    lines = view->GetBufferSize().first;
    done.Close();
  });
  ASSERT_TRUE(done.WaitFor(kTextViewWriterWait));
  EXPECT_EQ(lines, kLines + 1);  // and the empty last line
  base::Signal drawn;
  // The first signal closes inside its function, before the draw that follows. This second
  // function runs after that draw.
  app->QueueUpdate([drawn] { drawn.Close(); });
  ASSERT_TRUE(drawn.WaitFor(kTextViewWriterWait));
  app->Stop();
  runner.join();
  EXPECT_FALSE(run_err);
  EXPECT_EQ(testing_internal::Row(*sim, 4, 0, 9), "1999 line");
}

}  // namespace
}  // namespace grille
