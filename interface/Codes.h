/* Format, result, row-flag, option and header-kind codes shared by the filter and its kernel.
 * C-compatible: a kernel written in C includes this header unchanged. */
#ifndef BMPF_INTERFACE_CODES_H
#define BMPF_INTERFACE_CODES_H

/* Format codes (FileInfoRecord.Format, SaveRequest.Format). */
enum {
  FMT_BMP = 6,
  FMT_OS2_CORE = 14,
  FMT_OS2 = 74,
  FMT_PNG = 75,
  FMT_BMP_RLE = 84,
  FMT_ICO = 91,
  FMT_CUR = 92,
  FMT_RAW = 156,
  FMT_RAW_RLE4 = 157,
  FMT_RAW_RLE8 = 158,
  FMT_RAW_BITFIELDS = 159,
  FMT_ICO_PNG = 321
};

/* Result codes: SUCCESS, DESCRIBED_ONLY or a negative ERR_ code. DESCRIBED_ONLY is the info
 * query's answer for a file it describes but cannot load (an icon page or an extended header of
 * a kind this filter does not read). */
enum {
  SUCCESS = 1,
  DESCRIBED_ONLY = 0,
  ERR_NOMEM = -1,
  ERR_SEEK = -4,
  ERR_WRITE = -5,
  ERR_READ = -7,
  ERR_FORMAT = -9,
  ERR_OPEN = -10,
  ERR_TOO_LARGE = -11,
  ERR_BAD_PARAM = -13,
  ERR_CREATE = -14,
  ERR_SAVE_UNSUPPORTED = -16,
  ERR_BAD_BPP = -27,
  ERR_DISPLAY_NOT_LOADED = -30,
  ERR_BAD_PAGE = -310,
  ERR_ONLY_PAGE = -311
};

/* Row flags handed to the row callback (ORed). 0x1 and 0x2 are set on every row. */
enum {
  ROW_ALWAYS = 0x1 | 0x2,
  ROW_FIRST = 0x4,
  ROW_LAST = 0x8,
  ROW_UNCOMPRESSED = 0x20
};

/* FileOptions.Flags and SaveRequest.Flags bits. One enumeration, so that a kernel may combine
 * any of them. */
enum {
  OPT_REPLACE_PAGE = 0x400,
  OPT_INSERT_PAGE = 0x800,
  OPT_ACCEPT_SHORT_DATA = 0x10000,
  SAVE_INSERT_PAGE = 0x4,
  SAVE_TRUE_COLOUR = 0x1000,
  SAVE_ORDER_565 = 0x1000000,

  /* FileOptions.Flags: additions of this filter beyond the answers a kernel is promised, one
   * bit each, none of them the FileOptions bits above. A kernel that sets none of them gets
   * exactly the answers it always had; each bit changes only what its comment names
   * (docs/API.md has the details). */

  /* 16- and 32-bit bit fields with any contiguous masks, alpha masks (the 56-byte and larger
   * headers, compression 6) and the masks of 52- and 56-byte headers: such pages are described
   * and delivered as 32-bit B, G, R, A rows, each channel scaled to 8 bits. The description's
   * additional fields (file_info::Additions and after) are written. */
  OPT_ADD_BITFIELDS = 0x00100000,
  /* Icon and cursor pages read leniently: 108- and 124-byte headers like 40-byte ones; a 32-bit
   * page with alpha whose AND mask is cut short is read with its alpha; a PNG page's depth is
   * the PNG's own, not the directory entry's. */
  OPT_ADD_ICON_PAGES = 0x00200000,
  /* FMT_ICO and FMT_CUR are saved at 32 bits: B, G, R, A rows and the AND mask. */
  OPT_ADD_ICON_32 = 0x00400000,
  /* Directory entries of icon pages in bitmap form carry planes 1 and the page's bit count
   * (cursor entries keep their hot spot there). */
  OPT_ADD_ENTRY_DEPTH = 0x00800000,
  /* A load reports the row at which the pixel data ended early in load_request::DataEndRow. */
  OPT_ADD_DATA_END = 0x02000000,  /* 0x01000000 left alone: SAVE_ORDER_565 in the save request */
  /* A load reports the faults of pixel data that it read past without refusing (RLE codes that
   * leave the picture, palette indices past the stored colours) in load_request::DataFaults and
   * the fields after it. */
  OPT_ADD_DATA_FAULTS = 0x04000000,
  /* The kernel's FetchRowCallback fills the buffer it is handed: plain bitmap rows may be
   * fetched straight into the save's write block instead of the row buffer. */
  OPT_ADD_FETCH_INTO = 0x08000000,
  OPT_ADDITIONS = OPT_ADD_BITFIELDS | OPT_ADD_ICON_PAGES | OPT_ADD_ICON_32 | OPT_ADD_ENTRY_DEPTH |
                  OPT_ADD_DATA_END | OPT_ADD_DATA_FAULTS | OPT_ADD_FETCH_INTO
};

/* load_request::DataFaults bits (written under OPT_ADD_DATA_FAULTS). */
enum {
  /* An RLE run, absolute run or delta reaches past the row's last pixel: the part outside is
   * dropped (DataFaultRow: the first such row). */
  DATA_FAULT_PAST_ROW_END = 0x1,
  /* RLE codes that draw or move go on after the last row, before the end-of-bitmap code: they
   * are not read. */
  DATA_FAULT_PAST_LAST_ROW = 0x2,
  /* Palette indices at or past the colours the file stores (StoredColours): such pixels take the
   * palette's unused entries, which are black (IndexFaultRow: the first such row). */
  DATA_FAULT_INDEX_PAST_PALETTE = 0x4
};

/* file_info::Additions (written under OPT_ADD_BITFIELDS). */
enum {
  FILEINFO_ALPHA = 0x1,        /* the masks name an alpha channel: rows carry it in byte 4 */
  FILEINFO_EXPANDED = 0x2      /* rows are 32-bit B, G, R, A made from the file's bit fields */
};

/* load_request::DataEndRow when the data held every row. */
enum { DATA_COMPLETE = -1 };

/* FileInfoRecord.Flags while an icon's PNG page is decoded. */
enum { FILEINFO_PNG_PAGE = 0x1000 };

/* BitmapRecord values. */
enum {
  VIEW_TOP_DOWN = 1,
  VIEW_BOTTOM_UP = 4,
  ORDER_PALETTE = 0,
  ORDER_BGR = 1,
  ORDER_565 = 7,
  BITMAP_OWNS_STORAGE = 0x1
};

/* Header kinds written by the save side. */
enum {
  HDR_BMP = 1,      /* BITMAPFILEHEADER, 40-byte BITMAPINFOHEADER, masks (5-6-5 only), RGBQUAD palette */
  HDR_OS2_CORE = 2, /* BITMAPFILEHEADER, 12-byte BITMAPCOREHEADER, RGBTRIPLE palette */
  HDR_OS2 = 3,      /* BITMAPFILEHEADER, 64-byte BITMAPINFOHEADER2, RGBQUAD palette */
  HDR_BMP_RLE = 4,  /* as HDR_BMP, RLE compressed */
  HDR_CUR = 5,      /* ICONDIR type 2, one ICONDIRENTRY, BITMAPINFOHEADER, palette */
  HDR_ICO = 6       /* as HDR_CUR with the icon type */
};

/* TrackGlobal kinds. */
enum { GLOBAL_APPENDED_PNG_ENTRY = 1, GLOBAL_FRESH_PNG_ICON = 3 };

#endif
