// Editing icon and cursor files in place: a page inserted, appended or replaced, and the choice
// of the page an update takes. DeletePage, the body of fltDeletePage, is declared in Drivers.h.
#pragma once

#include <cstdint>

namespace bmp {

// Puts the image into an existing icon or cursor file as an inserted, appended or replacing
// page, leaving the file as it was when anything fails. When there is no existing icon to edit
// (the file cannot be opened, or holds fewer than 6 bytes, or has no page to replace) it sets
// *noIconToEdit and answers ERR_CREATE; the save driver then writes a fresh file. Every other
// answer, a callback's own ERR_CREATE among them, is the save's result: a file that opened but
// cannot be read or positioned answers ERR_READ or ERR_SEEK and is left as it was.
std::int32_t UpdateIconFile(void* saveRequest, bool* noIconToEdit);

enum class PageEdit { kInsert, kReplace };

struct PagePlan {
  PageEdit mode = PageEdit::kInsert;
  std::uint32_t page = 1;  // from 1: the page the image becomes (insert) or overwrites (replace)
};

// The mode from the first rule that applies: SAVE_INSERT_PAGE in the request's flags, then
// OPT_INSERT_PAGE, then OPT_REPLACE_PAGE in the options' flags, then a page of 1 or less
// (replace), else an append (insert, page -1). Then the page for a directory of `count` entries:
// 1 to count as asked; 0 and below -1 page 1; -1 and above count the end (count + 1 for an
// insert, count for a replace).
PagePlan ChoosePage(std::uint32_t saveFlags, std::uint32_t optionFlags, std::int32_t page,
                    std::uint32_t count);

}  // namespace bmp
