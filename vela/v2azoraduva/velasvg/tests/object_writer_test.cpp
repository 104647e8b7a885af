/*
 * Exercises ObjectWriter, which appends SVG markup to a body string while recording the characters
 * and classes used, so that a later pass need not parse typed text again. Each object is written
 * and then closed with Finish. If the writer could account for everything it merges what it
 * recorded, otherwise the object's markup is scanned. TakeMetadata finally returns the collected
 * corpora and classes, or nothing once a scan has failed.
 */
#include "vela/v2azoraduva/velasvg/object_writer.h"

#include <gtest/gtest.h>

namespace vela::velasvg {
namespace object_writer_test {

// The writer keeps pointers to the two members before it, so they must be declared first and a
// Writer must not be copied or moved: the copy's writer would still point into the source.
struct Writer {
  std::string body;
  SvgUsage usage;
  ObjectWriter writer{&body, &usage, true};
};

// The position (10, 20) and fill N1 are what later expectations rely on, such as the fill-N1 class
// and the y of a second line.
r2ezeziv::ThemableElement TextElement(std::string class_name) {
  r2ezeziv::ThemableElement text("text", nullptr);
  text.x = 10;
  text.y = 20;
  text.class_name = std::move(class_name);
  text.fill = "N1";
  return text;
}

TEST(ObjectWriter, TracksTypedTextAndClasses) {
  Writer w;
  r2ezeziv::ThemableElement text = TextElement("text-bold");
  w.writer.Text(text, "Hi");
  w.writer.Finish();
  r2ezeziv::ThemableElement code = TextElement("text text-mono-bold");
  w.writer.Text(code, "x");
  w.writer.Finish();
  r2ezeziv::ThemableElement mono = TextElement("text-mono text-italic");
  w.writer.Text(mono, "y");
  w.writer.Finish();
  // Characters are filed under one font class per element: "text text-mono-bold" counts as
  // text-mono-bold and "text-mono text-italic" as text-mono. The stray class="text at the end of
  // the markup adds no corpus of its own.
  std::optional<ScanResult> used = w.writer.TakeMetadata(w.body + "class=\"text ");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->corpora,
            (FontCorpora{{"text-bold", "Hi"}, {"text-mono-bold", "x"}, {"text-mono", "y"}}));
  ASSERT_TRUE(used->classes);
  // The font classes go to the corpora, so the class set holds just the fill.
  EXPECT_EQ(*used->classes, (ClassSet{"fill-N1"}));
}

TEST(ObjectWriter, UntrackedObjectsAreScannedOnce) {
  Writer w;
  w.writer.Write("<text class=\"text\">ab</text>");
  w.writer.Finish();
  w.writer.Finish();  // an object that wrote nothing changes nothing
  w.writer.Write("<g class=\"stroke-B2\"><text class=\"text-italic\">c<tspan>d</tspan></text></g>");
  w.writer.Finish();
  r2ezeziv::ThemableElement text = TextElement("text");
  w.writer.Text(text, "e");
  w.writer.Finish();
  std::optional<ScanResult> used = w.writer.TakeMetadata(w.body);
  ASSERT_TRUE(used);
  // Scanned and tracked objects feed the same corpora in writing order: "ab" from the first scan
  // and "e" from the typed call make "abe", while c and its nested d make "cd".
  EXPECT_EQ(used->corpora, (FontCorpora{{"text", "abe"}, {"text-italic", "cd"}}));
  EXPECT_EQ(*used->classes, (ClassSet{"fill-N1", "stroke-B2"}));
}

TEST(ObjectWriter, UnaccountableTextMakesTheObjectUntracked) {
  // A tab, the replacement character U+FFFD and a byte that is not valid UTF-8 each end tracking
  // for the object.
  for (std::string_view bad : {"a\tb", "a\xef\xbf\xbd", "\xff"}) {
    Writer w;
    r2ezeziv::ThemableElement text = TextElement("text");
    w.writer.Text(text, bad);
    EXPECT_FALSE(w.writer.Tracking());
  }
  Writer w;
  // Plain text under an md class also ends tracking, although the characters themselves are
  // harmless.
  r2ezeziv::ThemableElement md = TextElement("md text");
  w.writer.Text(md, "a");
  EXPECT_FALSE(w.writer.Tracking());
  w.writer.Finish();
  // The text reaches the corpora through the scan of the markup instead.
  std::optional<ScanResult> used = w.writer.TakeMetadata(w.body);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->corpora, (FontCorpora{{"text", "a"}}));
  EXPECT_EQ(*used->classes, (ClassSet{"fill-N1", "md"}));
}

TEST(ObjectWriter, NonASCIIClassListIsNotRecorded) {
  Writer w;
  // One non-ASCII name rejects the whole list, so even fill-N1 before it is not recorded.
  w.writer.Classes("fill-N1 caf\xc3\xa9");
  EXPECT_FALSE(w.writer.Tracking());
  w.writer.Finish();
  EXPECT_TRUE(w.usage.classes->empty());
}

TEST(ObjectWriter, FailedScanDropsAccounting) {
  Writer w;
  w.writer.Write("<text class=\"text\" onclick=\"x\">a</text>");
  w.writer.Finish();
  r2ezeziv::ThemableElement text = TextElement("text");
  // This second object could be tracked, but it must not hide the earlier failure: totals that
  // lack one object would be incomplete.
  w.writer.Text(text, "b");
  w.writer.Finish();
  EXPECT_FALSE(w.writer.TakeMetadata(w.body));
}

TEST(ObjectWriter, PartialUnderline) {
  Writer w;
  r2ezeziv::ThemableElement text = TextElement("text");
  // Two lines are each drawn twice, which gives the four text elements counted below. At a
  // fraction of 0.25 one copy is clipped by 25% from the left and the other by 75% from the right,
  // so the two meet without overlap. The second copy is hidden from assistive technology and from
  // selection, so the words are not read or copied twice.
  w.writer.AnimatedUnderline(text, "one\ntwo", 0.25, 40);
  std::string_view body = w.body;
  size_t count = 0;
  for (size_t at = body.find("<text"); at != std::string::npos; at = body.find("<text", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
  EXPECT_NE(body.find("style=\";clip-path:inset(-100% -100% -100% 25%) fill-box\""),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(";clip-path:inset(-100% 75% -100% -100%) fill-box;user-select:none\" "
                      "aria-hidden=\"true\">one</text>"),
            std::string::npos)
      << body;
  // The second line sits half the label height below the first: 20 + 40 / 2 = 40.
  EXPECT_NE(body.find("y=\"40\""), std::string::npos);

  Writer full;
  // A repeated text-underline must appear once in the written class list.
  r2ezeziv::ThemableElement twice = TextElement("text text-underline text-underline");
  full.writer.AnimatedUnderline(twice, "a", 1, 10);
  EXPECT_NE(full.body.find("class=\"text text-underline fill-N1\""), std::string::npos)
      << full.body;
}

TEST(ObjectWriter, MultiLineLabelsUseTspans) {
  EXPECT_EQ(RenderText("a<b", 5, 30), "a&lt;b");
  // The height is shared by the lines, 30 / 3 = 10, with the first at dy 0. The blank line holds a
  // space so that its tspan is not empty. A single line, as above, is escaped but gets no tspan.
  EXPECT_EQ(RenderText("a\n\nc", 5, 30),
            "<tspan x=\"5\" dy=\"0\">a</tspan><tspan x=\"5\" dy=\"10\"> </tspan><tspan x=\"5\" "
            "dy=\"10\">c</tspan>");
}

TEST(ObjectWriter, GroupWithExtraAttributes) {
  Writer w;
  // The extra attributes are appended as given, so they need their own leading space. The class is
  // recorded at once, without waiting for Finish.
  w.writer.OpenGroup({"YQ==", "fill-B1"}, " style='opacity:0.5'");
  EXPECT_EQ(w.body, "<g class=\"YQ== fill-B1\" style='opacity:0.5'>");
  EXPECT_TRUE(w.usage.classes->contains("fill-B1"));
}

}  // namespace object_writer_test
}  // namespace vela::velasvg
