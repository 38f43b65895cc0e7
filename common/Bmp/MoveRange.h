// Shifting the tail of an open file in place: everything from a source offset to the end of the
// file comes to stand at a destination offset, the file growing or shrinking by the difference.
// Icon page edits open and close 16-byte directory slots with it.
#pragma once

#include <cstdint>

namespace bmp {

// The copy buffer of one move; every transfer moves at most this many bytes.
inline constexpr std::uint32_t kMoveBlockBytes = 1024;

// Moves the bytes from `source` to the end of `file` (open for reading and writing) so that they
// start at `destination`. Growing appends zero filler and copies backwards from the end, so no
// byte is overwritten before it has been read; shrinking copies forwards and ends with the
// zero-byte write that cuts the file behind the moved data. The bytes between the two offsets
// keep their old contents after growing.
//
// True when every seek, read and write answered what was asked. At the first answer that falls
// short (a seek of -1 or to another place, a read shorter than the bytes known to be there, a
// short write) the move stops and puts the file back as it was before the call, as far as the
// kernel lets it: the bytes it had moved go back, the gap of a shrink is rewritten from a copy
// (gaps of up to kMoveBlockBytes), and the length is restored. Then it answers false. Files of
// 4 GiB or more are refused untouched.
bool MoveFileRange(std::int64_t file, std::uint32_t source, std::uint32_t destination);

}  // namespace bmp
