// UTF-8 and UTF-16 file names: valid text both ways, every other byte carried as a lone
// surrogate and given back, and the kernel's file calls opening a file by such a name.
#include "base/Utf16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Zelcore.h"
#include "support/TempDir.h"

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::u16string units;
};

class Utf16Names : public testing::TestWithParam<Case> {};

TEST_P(Utf16Names, ConvertBothWaysAndBack) {
  const Case& c = GetParam();
  EXPECT_EQ(utf16::FromUtf8(c.bytes), c.units);
  std::string back;
  EXPECT_TRUE(utf16::ToUtf8(c.units, &back));
  EXPECT_EQ(back, c.bytes);
}

// Valid text becomes its code points; anything else byte by byte as U+DC80 + byte.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16Names,
    testing::Values(
        Case{"ascii", "a b/c.bmp", u"a b/c.bmp"},
        Case{"two_bytes", "\xC3\xA9", u"\u00E9"},
        Case{"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
        Case{"four_bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        Case{"latin1_byte", "caf\xE9.bmp", u"caf\xDCE9.bmp"},
        Case{"ff_and_fe", "\xFF\xFE", u"\xDCFF\xDCFE"},
        Case{"lone_continuation", "\x80", u"\xDC80"},
        Case{"cut_sequence", "\xE2\x82", u"\xDCE2\xDC82"},
        Case{"overlong_slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        Case{"encoded_surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        Case{"past_10ffff", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        Case{"valid_after_invalid", "\xFF\xC3\xA9", u"\xDCFF\u00E9"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Lone surrogates that carry no byte (high ones, and low ones below U+DC80) have no byte form.
TEST(Utf16Names, SurrogatesThatCarryNoByteAreRefused) {
  for (std::u16string units : {std::u16string(u"a\xD800"), std::u16string(u"\xD800z"),
                               std::u16string(u"\xDC7F"), std::u16string(u"\xDBFF\xD800")}) {
    std::string out;
    EXPECT_FALSE(utf16::ToUtf8(units, &out));
    EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos) << out;  // U+FFFD in their place
  }
}

#if !defined(_WIN32)
// A Linux name need not be UTF-8: the kernel opens, writes and reads it by its carried form.
TEST(Utf16Names, KernelFilesTakeNamesThatAreNotUtf8) {
  testsupport::TempDir dir("bmpf-utf16");
  const std::string name = dir / "not utf-8 \xFF\xE9.bin";
  const std::u16string units = utf16::FromUtf8(name);
  const std::int64_t out = FileOpen(units.c_str(), ZC_OPEN_CREATE | ZC_OPEN_READ_WRITE, ZC_PERM_READ | ZC_PERM_WRITE);
  ASSERT_NE(out, -1);
  EXPECT_EQ(FileWrite(out, "abc", 3), 3);
  FileClose(out);
  std::FILE* file = std::fopen(name.c_str(), "rb");  // the very bytes of the name
  ASSERT_NE(file, nullptr);
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, file), 3u);
  std::fclose(file);
  EXPECT_STREQ(text, "abc");
  const std::int64_t in = FileOpen(units.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
  ASSERT_NE(in, -1);
  EXPECT_EQ(FileRead(in, text, 3), 3);
  FileClose(in);
  const std::u16string uncarried = utf16::FromUtf8(dir / "x") + u"\xD800";
  EXPECT_EQ(FileOpen(uncarried.c_str(), ZC_OPEN_READ, ZC_PERM_READ), -1);
}
#endif

}  // namespace
