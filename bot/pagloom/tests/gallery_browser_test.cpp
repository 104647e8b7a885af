// The gallery in headless Chromium (Selenium, gallery_browser_peer.py): the
// badges and pager of a store with 40 feeds and 16 layouts, sorting, a
// switch that stays off after a reload, a delete behind the modal, the
// theme toggle across two tabs, and a page of another origin refused the
// WebSocket.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "bot/pagloom/tests/gallery_fixture.h"

namespace bot::pagloom {
namespace {

TEST(GalleryBrowser, ChromiumSortsTogglesDeletesAndSwitchesTheTheme) {
  fixture::GalleryWorld world;
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < 20; ++i) {
    int64_t pd = world.PageData("h" + std::to_string(i % 7) + ".example", "https://p/");
    world.Feed(pd, "https://p/" + std::to_string(i));
    world.Feed(pd, "https://q/" + std::to_string(i));
    if (i < 16) world.Layout(pd, "https://p/" + std::to_string(i));
  }
  ASSERT_TRUE(world.pagloom->GalleryPage().ok());
  base::ProgramResult got = base::RunProgram(
      {"/usr/bin/python3", base::SourceFileDir(__FILE__, "bot") + "/gallery_browser_peer.py",
       world.Url(""), world.world.StorePath().string()},
      {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "ok\n") << got.out << got.err;
  if (std::getenv("GALLERY_PEER_VERBOSE") != nullptr) std::fprintf(stderr, "%s", got.err.c_str());
}

}  // namespace
}  // namespace bot::pagloom
