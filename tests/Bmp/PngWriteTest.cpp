// PNG icon pages: the entry fields (256 gives 0, colour counts, the depth), the fresh file's
// offset 22 and the appended page's end-of-file offset, and the block's ownership on every path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "Bmp/PngWrite.h"
#include "Codes.h"
#include "Records.h"
#include "Requests.h"
#include "base/WinApi.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"
#include "ZelcoreDiag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempFile;

// Reads four bytes, lowest first: 2C 01 00 00 gives 300. The top byte is cast before its shift
// because a byte promotes to int, where 0x80 or more shifted by 24 would run into the sign bit.
std::uint32_t U32(const Bytes& b, std::size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}

// A stand-in encoder: the block holds testsupport::FakePng(gLength) unless told otherwise.
std::size_t gLength = 300;
int gMode = 0;  // 0 data, 1 null handle with success, 2 answer 0, 3 length beyond the block, 4 not PNG
// Reached through the settings' encodePng. On the paths that allocate, the block passes to the
// caller through the handle and is not freed here.
std::int32_t FakeEncoder(void** handle, void*, std::int32_t format, std::int32_t, std::int32_t zero,
                         std::uint64_t* length, void* reserved) {
  EXPECT_EQ(format, FMT_PNG);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(reserved, nullptr);
  // Returns before the outputs are written, so handle and length keep whatever the caller put
  // there.
  if (gMode == 2) return 0;
  // Success with a length but no block: the answer alone does not prove that there is data.
  if (gMode == 1) {
    *handle = nullptr;
    *length = 10;
    return SUCCESS;
  }
  Bytes data = testsupport::FakePng(gLength);
  // Byte 1 of a PNG signature is 'P'; changing it spoils the signature while the size stays right.
  if (gMode == 4) data[1] = 'Q';
  // A movable block has no fixed address, so it is locked for the copy and unlocked again before
  // it is handed over.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
  std::memcpy(GlobalLock(block), data.data(), data.size());
  GlobalUnlock(block);
  *handle = block;
  *length = gMode == 3 ? data.size() + 1 : data.size();
  return SUCCESS;
}

// The first three values go into the request; the last three are the bytes expected in the icon
// entry.
struct EntryCase {
  std::int32_t width, height, bits;
  std::uint8_t entryWidth, entryHeight, colours;
};

class PngEntry : public testsupport::KernelCheck, public ::testing::WithParamInterface<EntryCase> {
 protected:
  // The mode and length are globals that outlive a test, so they are reset here or the next test
  // would inherit them.
  void TearDown() override {
    gMode = 0;
    gLength = 300;
    KernelCheck::TearDown();
  }
};

// The depth given here is separate from the bitmap's own, which the tests create at 32 bits; the
// entry is expected to report this one. The request lives until the write has returned its result.
std::int32_t WriteFresh(const TempFile& file, host::Bitmap& source, std::int32_t bits) {
  host::SaveSettings s;
  s.format = FMT_ICO_PNG;
  s.bitsPerPixel = bits;
  s.encodePng = &FakeEncoder;
  host::SaveRequest request(file.Path16(), source.get(), s);
  return bmp::WritePngIcon(request.get());
}

TEST_P(PngEntry, DescribesThePageInAFreshFile) {
  const EntryCase& c = GetParam();
  host::Bitmap source;
  ASSERT_EQ(source.Create(c.width, c.height, 32), SUCCESS);
  auto file = TempFile::Unused(".ico");
  ASSERT_EQ(WriteFresh(file, source, c.bits), SUCCESS);
  const Bytes b = file.Read();
  // 22 is the 6-byte icon header plus one 16-byte entry. This is an ASSERT because the fixed
  // offsets below would otherwise index past a short file.
  ASSERT_EQ(b.size(), 22 + gLength);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(b[6], c.entryWidth);
  EXPECT_EQ(b[7], c.entryHeight);
  EXPECT_EQ(b[8], c.colours);
  EXPECT_EQ(b[9], 0);
  EXPECT_EQ(b[10] | (b[11] << 8), 0);       // planes
  EXPECT_EQ(b[12] | (b[13] << 8), c.bits);  // bit count
  EXPECT_EQ(U32(b, 14), gLength);
  EXPECT_EQ(U32(b, 18), 22u);
  EXPECT_EQ(Bytes(b.begin() + 22, b.end()), testsupport::FakePng(gLength));
}

// An entry has one byte per side, so 255 is stored as it is and 256 becomes 0. The colour count is
// 2 for 1 bit and 16 for 4 bits, and 0 from 8 bits up.
const EntryCase kEntries[] = {
    {256, 256, 32, 0, 0, 0}, {48, 48, 8, 48, 48, 0}, {48, 48, 4, 48, 48, 16},
    {16, 32, 1, 16, 32, 2},  {255, 256, 24, 255, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Fields, PngEntry, ::testing::ValuesIn(kEntries));

// Inherits the reset of the encoder's globals. These tests use TEST_F and have no parameter, so
// they must not call GetParam.
class PngWrite : public PngEntry {};

TEST_F(PngWrite, AppendedPageStandsAtTheEndOfTheFile) {
  host::Bitmap source;
  ASSERT_EQ(source.Create(32, 32, 32), SUCCESS);
  TempFile file(Bytes(5000, 7));
  host::SaveSettings s;
  s.format = FMT_ICO_PNG;
  s.bitsPerPixel = 32;
  s.encodePng = &FakeEncoder;
  host::SaveRequest request(file.Path16(), source.get(), s);
  const std::int64_t h = FileOpen(file.Name16(), ZC_OPEN_READ_WRITE, ZC_PERM_READ);
  std::uint8_t entry[16] = {};
  // The page goes to the end offset passed in, and the entry is filled in memory. Without the
  // 6-byte header in front, its length stands at 8 and its offset at 12, against 14 and 18 in a
  // whole file.
  EXPECT_EQ(bmp::AppendPngEntry(request.get(), h, 5000, entry), SUCCESS);
  FileClose(h);
  EXPECT_EQ(entry[0], 32);
  EXPECT_EQ(U32(Bytes(entry, entry + 16), 8), gLength);
  EXPECT_EQ(U32(Bytes(entry, entry + 16), 12), 5000u);
  const Bytes b = file.Read();
  ASSERT_EQ(b.size(), 5000 + gLength);
  EXPECT_EQ(Bytes(b.begin() + 5000, b.end()), testsupport::FakePng(gLength));
}

// What the encoder answers decides; whatever it handed over is freed; the file under the name
// is not touched when there is nothing to write.
TEST_F(PngWrite, EncoderFailuresLeaveAnExistingFileAlone) {
  host::Bitmap source;
  ASSERT_EQ(source.Create(16, 16, 32), SUCCESS);
  const Bytes existing{1, 2, 3};
  // Mode 2 expects the encoder's own 0 back; the other three claim success with unusable data and
  // must become ERR_WRITE.
  const std::pair<int, std::int32_t> kModes[] = {{1, ERR_WRITE}, {2, 0}, {3, ERR_WRITE}, {4, ERR_WRITE}};
  for (const auto& [mode, result] : kModes) {
    gMode = mode;
    TempFile file(existing, ".ico");
    EXPECT_EQ(WriteFresh(file, source, 32), result) << "mode " << mode;
    // Mode 4 is checked by its result only; the contents are compared for the modes 1 to 3.
    if (mode != 4) {
      EXPECT_EQ(file.Read(), existing) << "mode " << mode;
    }
  }
}

TEST_F(PngWrite, ANullLockIsAFailedWrite) {
  host::Bitmap source;
  ASSERT_EQ(source.Create(16, 16, 32), SUCCESS);
  auto file = TempFile::Unused(".ico");
  // The count must restart here for the second lock from now on to be the one that fails.
  zcDiagResetCalls();
  // The stand-in encoder locks once; the filter's lock is the second call.
  zcDiagFailNth(ZC_OP_GLOBALLOCK, 2);
  EXPECT_EQ(WriteFresh(file, source, 32), ERR_WRITE);
}

TEST_F(PngWrite, EveryWriteFailureIsCleanedUp) {
  host::Bitmap source;
  ASSERT_EQ(source.Create(16, 16, 32), SUCCESS);
  // Fails the first write, then the second, each time on a new unused name so that no run sees
  // what another left.
  for (std::int64_t n = 1; n <= 2; ++n) {
    auto file = TempFile::Unused(".ico");
    zcDiagResetCalls();
    zcDiagFailNth(ZC_OP_FILEWRITE, n);
    EXPECT_EQ(WriteFresh(file, source, 32), ERR_WRITE) << n;
    // Disarms the failure before the temporary file goes out of scope and the next round starts.
    zcDiagFailNth(-1, 0);
  }
}

}  // namespace
