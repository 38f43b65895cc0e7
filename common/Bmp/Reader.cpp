/*
 * Keeps a borrowed buffer supplied with stream bytes and copies them out across refill boundaries.
 * Both block readers share one transfer loop, which calls Refill when the buffer is used up and
 * returns a short count when the data ends.
 */
#include "Reader.h"

#include <algorithm>
#include <cstring>

#include "platform/Kernel.h"

namespace bmp {

bool Refill(std::int64_t file, BufferedReader& in) noexcept {
  if (in.AtEnd()) return false;  // once the data has ended, no further read is made
  // Folding position into the base keeps Consumed() steady across the reset. After Start with size
  // 4096, the base is -4097 and position 4097, giving 0.
  in.consumedBase += in.position;
  in.position = 0;
  if (!in.storage) {  // a reader over memory ends with its bytes
    in.fill = 0;
    return false;
  }
  // The previous fill is also the request size, so after a short refill of 100 bytes the next one
  // asks for 100.
  const std::int32_t asked = in.fill;
  const std::int32_t got = FileRead(file, in.storage, static_cast<std::uint32_t>(asked));
  // Only the upper side is capped; a zero or negative answer stays and makes AtEnd() true.
  in.fill = std::min(got, asked);
  if (in.unreadInFile >= 0) in.unreadInFile = in.fill > 0 ? std::max<std::int64_t>(in.unreadInFile - in.fill, 0) : 0;
  return in.fill > 0;
}

std::uint8_t ReadByteRefill(std::int64_t file, BufferedReader& in) noexcept {
  if (!Refill(file, in)) return 0;
  // Byte 0 is returned here, so the next read starts at 1.
  in.position = 1;
  return in.buffer[0];
}

namespace {

// The transfer shared by ReadBlock and TakeBytes; Copy moves one chunk out of the buffer.
template <class Copy>
std::uint32_t Transfer(std::int64_t file, std::uint8_t* out, std::uint32_t count,
                       BufferedReader& in, Copy copy) noexcept {
  std::uint32_t wanted = count;
  while (wanted > 0) {
    if (in.position >= in.fill && !Refill(file, in)) break;
    // Always positive here, since a successful refill sets position to 0 and fill above 0; each
    // pass therefore makes progress.
    const std::uint64_t available = static_cast<std::uint64_t>(in.fill - in.position);
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(available, wanted));
    copy(out, in.buffer + in.position, n);
    out += n;
    in.position += n;
    wanted -= n;
  }
  return count - wanted;
}

}  // namespace

std::uint32_t ReadBlock(std::int64_t file, void* destination, std::uint32_t count,
                        BufferedReader& in) noexcept {
  return Transfer(file, static_cast<std::uint8_t*>(destination), count, in,
                  [](std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) { MemCopy(d, s, n); });
}

std::uint32_t TakeBytes(std::int64_t file, std::uint8_t* destination, std::uint32_t count,
                        BufferedReader& in) noexcept {
  return Transfer(file, destination, count, in,
                  [](std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
                    std::memcpy(d, s, n);
                  });
}

}  // namespace bmp
