/*
 * Tests the encoder against known texts and random bytes, and both decoders against good and
 * malformed input. The lenient decoder must skip line breaks and name the byte where it stopped;
 * the canonical one must refuse every second spelling of the same bytes and leave its output as it
 * was.
 */
#include "base/text/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace base {
namespace {

using namespace std::string_view_literals;

TEST(Base64, EncodesPaddedStandardAlphabetAndDecodesBack) {
  struct Case {
    std::string_view bytes, text;
  };
  // The cases cover all three remainders of the length by three. The bytes ff fe split into 63, 63
  // and 56, giving "//4=", and the zero bytes need the `sv` suffix, since a plain literal would
  // end at the first one.
  for (const Case& c : std::initializer_list<Case>{{"", ""},
                                                   {"f", "Zg=="},
                                                   {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},
                                                   {"foob", "Zm9vYg=="},
                                                   {"\xff\xfe", "//4="},
                                                   {"\xfb\xff\xbf", "+/+/"},
                                                   {"\0\0\0"sv, "AAAA"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    Result<std::string> back = DecodeBase64(c.text);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, LineBreaksAreSkippedWhenDecoding) {
  // One break falls between the two padding marks and one after the padded group, where any other
  // character would be an error.
  Result<std::string> back = DecodeBase64("Zm9v\r\nYmFy\nZg=\n=\n");
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, "foobarf");
}

TEST(Base64, MalformedTextIsRejectedNamingTheByte) {
  struct Case {
    std::string_view text, message;
  };
  // Text that ends too early is reported at its length, so "Zg=" names byte 3. In "Zg==Zg==" the
  // first group's padding has ended the text, which makes byte 4 the offender.
  for (const Case& c : std::initializer_list<Case>{
           {"Zg=", "illegal base64 data at input byte 3"},
           {"Zg", "illegal base64 data at input byte 2"},
           {"Z!==", "illegal base64 data at input byte 1"},
           {"Z===", "illegal base64 data at input byte 1"},
           {"====", "illegal base64 data at input byte 0"},
           {"Zg=A", "illegal base64 data at input byte 3"},
           {"Zg==Zg==", "illegal base64 data at input byte 4"},
           {"Zm9v YmFy", "illegal base64 data at input byte 4"},
           {"Zm9-", "illegal base64 data at input byte 3"},  // URL alphabet
       }) {
    SCOPED_TRACE(c.text);
    Result<std::string> back = DecodeBase64(c.text);
    ASSERT_FALSE(back.ok());
    EXPECT_TRUE(Is(back.error(), ErrInvalidBase64));
    EXPECT_EQ(back.error().Message(), c.message);
  }
}

TEST(Base64, RandomBytesRoundTrip) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20240229);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 40, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::string text = EncodeBase64(bytes);
    Result<std::string> back = DecodeBase64(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_EQ(*back, bytes) << text;
    ASSERT_EQ(text.size() % 4, 0u) << text;
  }
}

TEST(Base64, CanonicalDecodingAcceptsOnlyOneTextPerByteString) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view bytes;
  };
  // In "QR==" the R is 17, or 010001. Its top two bits finish the byte 'A' and the low four are
  // unused but not zero, so only "QQ==" is accepted for that byte.
  for (const Case& c : std::initializer_list<Case>{
           {"QQ==", true, "A"},
           {"Zm8=", true, "fo"},
           {"Zm9v", true, "foo"},
           {"", true, ""},
           {"QR==", false, ""},  // unused bits set
           {"Zm9=", false, ""},
           {"QQ=A", false, ""},
           {"QQ", false, ""},
           {"Q===", false, ""},
           {"Zm9v\nZm9v", false, ""},
           {"Zm8=Zm9v", false, ""},
       }) {
    SCOPED_TRACE(c.text);
    // Starting with content shows that success appends and that failure keeps what was there.
    std::string out = "x";
    Result<void> r = DecodeBase64CanonicalInto(c.text, out);
    EXPECT_EQ(r.ok(), c.ok);
    if (r.ok()) {
      EXPECT_EQ(out, "x" + std::string(c.bytes));
    } else {
      EXPECT_EQ(out, "x");
      EXPECT_TRUE(Is(r.error(), ErrInvalidBase64));
    }
  }
}

}  // namespace
}  // namespace base
