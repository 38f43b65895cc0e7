/* The kernel's records for C programs: each record's size and the byte offset and type of every
 * field, as interface/Records.h describes them for C++ (a test checks that the two agree).
 * Records are byte-packed and little-endian; read and write fields with the accessors below
 * (memcpy, so unaligned offsets are fine), never through a struct laid over the bytes.
 * Pointer fields are 8 bytes: the records are those of 64-bit programs. */
#ifndef BMPF_RECORDS_H
#define BMPF_RECORDS_H

#include <stdint.h>
#include <string.h>


/* load_request */
#define BMPF_REC_LOAD_REQUEST_SIZE                       2168
#define BMPF_REC_LOAD_REQUEST_FILE_NAME                  0  /* pointer */
#define BMPF_REC_LOAD_REQUEST_BITMAP                     8  /* pointer */
#define BMPF_REC_LOAD_REQUEST_ROW_CALLBACK               20  /* pointer */
#define BMPF_REC_LOAD_REQUEST_USER_DATA                  28  /* pointer */
#define BMPF_REC_LOAD_REQUEST_READ_BUFFER_SIZE           36  /* int32_t */
#define BMPF_REC_LOAD_REQUEST_WINDOW_ENABLED             44  /* int32_t */
#define BMPF_REC_LOAD_REQUEST_WINDOW_START               48  /* int32_t */
#define BMPF_REC_LOAD_REQUEST_WINDOW_START_TOP           52  /* int32_t */
#define BMPF_REC_LOAD_REQUEST_WINDOW_ROWS                60  /* int32_t */
#define BMPF_REC_LOAD_REQUEST_FILE_INFO                  72  /* pointer */
#define BMPF_REC_LOAD_REQUEST_RAW_OFFSET_VALID           996  /* int32_t */
#define BMPF_REC_LOAD_REQUEST_RAW_OFFSET                 1028  /* int64_t */
#define BMPF_REC_LOAD_REQUEST_RAW_FLAGS                  1036  /* uint32_t */
#define BMPF_REC_LOAD_REQUEST_RAW_PALETTE_OFFSET         1040  /* 256 RGBQUAD entries */
#define BMPF_REC_LOAD_REQUEST_RAW_PALETTE_BYTES          1024
#define BMPF_REC_LOAD_REQUEST_RED_MASK                   2064  /* uint32_t */
#define BMPF_REC_LOAD_REQUEST_GREEN_MASK                 2068  /* uint32_t */
#define BMPF_REC_LOAD_REQUEST_BLUE_MASK                  2072  /* uint32_t */
#define BMPF_REC_LOAD_REQUEST_ALPHA_MASK                 2076  /* uint32_t, OPT_ADD_BITFIELDS */
#define BMPF_REC_LOAD_REQUEST_DATA_END_ROW               2080  /* int32_t, OPT_ADD_DATA_END */
#define BMPF_REC_LOAD_REQUEST_DATA_FAULTS                2084  /* uint32_t, OPT_ADD_DATA_FAULTS */
#define BMPF_REC_LOAD_REQUEST_DATA_FAULT_ROW             2088  /* int32_t, OPT_ADD_DATA_FAULTS */
#define BMPF_REC_LOAD_REQUEST_INDEX_FAULT_ROW            2092  /* int32_t, OPT_ADD_DATA_FAULTS */
#define BMPF_REC_LOAD_REQUEST_STORED_COLOURS             2096  /* uint32_t, OPT_ADD_DATA_FAULTS */
#define BMPF_REC_LOAD_REQUEST_OPTIONS                    2104  /* pointer */
#define BMPF_REC_LOAD_REQUEST_MEMORY_LOAD_CALLBACK       2160  /* pointer */
#define BMPF_REC_LOAD_REQUEST_RAW_HAS_PALETTE            0x1000
#define BMPF_REC_LOAD_REQUEST_RAW_HAS_MASKS              0x2000

/* info_request */
#define BMPF_REC_INFO_REQUEST_SIZE                       1000
#define BMPF_REC_INFO_REQUEST_FILE                       12  /* int64_t */
#define BMPF_REC_INFO_REQUEST_FILE_INFO                  20  /* pointer */
#define BMPF_REC_INFO_REQUEST_OPTIONS                    56  /* pointer */
#define BMPF_REC_INFO_REQUEST_MEMORY_INFO_CALLBACK       992  /* pointer */

/* save_request */
#define BMPF_REC_SAVE_REQUEST_SIZE                       1008
#define BMPF_REC_SAVE_REQUEST_FILE_NAME                  0  /* pointer */
#define BMPF_REC_SAVE_REQUEST_BITMAP                     8  /* pointer */
#define BMPF_REC_SAVE_REQUEST_BITS_PER_PIXEL             16  /* int32_t */
#define BMPF_REC_SAVE_REQUEST_FORMAT                     20  /* int32_t */
#define BMPF_REC_SAVE_REQUEST_FLAGS                      24  /* uint32_t */
#define BMPF_REC_SAVE_REQUEST_CALLER_DATA                28  /* pointer */
#define BMPF_REC_SAVE_REQUEST_CALLER_DATA2               36  /* pointer */
#define BMPF_REC_SAVE_REQUEST_OPTIONS                    690  /* pointer */
#define BMPF_REC_SAVE_REQUEST_PREPARE_CALLBACK           960  /* pointer */
#define BMPF_REC_SAVE_REQUEST_FINISH_CALLBACK            968  /* pointer */
#define BMPF_REC_SAVE_REQUEST_FETCH_ROW_CALLBACK         976  /* pointer */
#define BMPF_REC_SAVE_REQUEST_MEMORY_SAVE_CALLBACK       1000  /* pointer */

/* delete_request */
#define BMPF_REC_DELETE_REQUEST_SIZE                     12
#define BMPF_REC_DELETE_REQUEST_FILE_NAME                0  /* pointer */
#define BMPF_REC_DELETE_REQUEST_PAGE                     8  /* int32_t */

/* bitmap */
#define BMPF_REC_BITMAP_SIZE                             272
#define BMPF_REC_BITMAP_WIDTH                            20  /* int32_t */
#define BMPF_REC_BITMAP_HEIGHT                           24  /* int32_t */
#define BMPF_REC_BITMAP_BITS_PER_PIXEL                   28  /* int32_t */
#define BMPF_REC_BITMAP_BYTES_PER_LINE                   32  /* int32_t */
#define BMPF_REC_BITMAP_FLAGS                            48  /* uint32_t */
#define BMPF_REC_BITMAP_PALETTE_COUNT                    52  /* int32_t */
#define BMPF_REC_BITMAP_PALETTE                          56  /* pointer, RGBQUAD entries */
#define BMPF_REC_BITMAP_VIEW_PERSPECTIVE                 64  /* int32_t */
#define BMPF_REC_BITMAP_ORDER                            68  /* int32_t */
#define BMPF_REC_BITMAP_X_RESOLUTION                     100  /* int32_t */
#define BMPF_REC_BITMAP_Y_RESOLUTION                     104  /* int32_t */

/* file_info */
#define BMPF_REC_FILE_INFO_SIZE                          2280
#define BMPF_REC_FILE_INFO_STRUCT_SIZE                   0  /* uint32_t */
#define BMPF_REC_FILE_INFO_FORMAT                        4  /* int32_t */
#define BMPF_REC_FILE_INFO_WIDTH                         1032  /* int32_t */
#define BMPF_REC_FILE_INFO_HEIGHT                        1036  /* int32_t */
#define BMPF_REC_FILE_INFO_BITS_PER_PIXEL                1040  /* int32_t */
#define BMPF_REC_FILE_INFO_IMAGE_SIZE                    1052  /* uint64_t */
#define BMPF_REC_FILE_INFO_COMPRESSION_NAME_OFFSET       1060  /* 20 UTF-16 characters */
#define BMPF_REC_FILE_INFO_COMPRESSION_NAME_CHARS        20
#define BMPF_REC_FILE_INFO_VIEW_PERSPECTIVE              1100  /* int32_t */
#define BMPF_REC_FILE_INFO_ORDER                         1104  /* int32_t */
#define BMPF_REC_FILE_INFO_PAGE_NUMBER                   1108  /* int32_t */
#define BMPF_REC_FILE_INFO_TOTAL_PAGES                   1112  /* int32_t */
#define BMPF_REC_FILE_INFO_X_RESOLUTION                  1116  /* int32_t */
#define BMPF_REC_FILE_INFO_Y_RESOLUTION                  1120  /* int32_t */
#define BMPF_REC_FILE_INFO_FLAGS                         1124  /* uint32_t */
/* Written under OPT_ADD_BITFIELDS only. */
#define BMPF_REC_FILE_INFO_ADDITIONS                     1128  /* uint32_t */
#define BMPF_REC_FILE_INFO_STORED_BITS_PER_PIXEL         1132  /* int32_t */
#define BMPF_REC_FILE_INFO_HEADER_SIZE                   1136  /* uint32_t */
#define BMPF_REC_FILE_INFO_RED_MASK                      1140  /* uint32_t */
#define BMPF_REC_FILE_INFO_GREEN_MASK                    1144  /* uint32_t */
#define BMPF_REC_FILE_INFO_BLUE_MASK                     1148  /* uint32_t */
#define BMPF_REC_FILE_INFO_ALPHA_MASK                    1152  /* uint32_t */

/* file_options */
#define BMPF_REC_FILE_OPTIONS_SIZE                       24
#define BMPF_REC_FILE_OPTIONS_FLAGS                      12  /* uint32_t */
#define BMPF_REC_FILE_OPTIONS_PAGE                       20  /* int32_t */

static inline int32_t bmpf_rec_get_i32(const void* record, size_t offset) {
  int32_t v;
  memcpy(&v, (const unsigned char*)record + offset, sizeof v);
  return v;
}
static inline uint32_t bmpf_rec_get_u32(const void* record, size_t offset) {
  uint32_t v;
  memcpy(&v, (const unsigned char*)record + offset, sizeof v);
  return v;
}
static inline uint64_t bmpf_rec_get_u64(const void* record, size_t offset) {
  uint64_t v;
  memcpy(&v, (const unsigned char*)record + offset, sizeof v);
  return v;
}
static inline void* bmpf_rec_get_ptr(const void* record, size_t offset) {
  void* v;
  memcpy(&v, (const unsigned char*)record + offset, sizeof v);
  return v;
}
static inline void bmpf_rec_set_i32(void* record, size_t offset, int32_t v) {
  memcpy((unsigned char*)record + offset, &v, sizeof v);
}
static inline void bmpf_rec_set_u32(void* record, size_t offset, uint32_t v) {
  memcpy((unsigned char*)record + offset, &v, sizeof v);
}
static inline void bmpf_rec_set_u64(void* record, size_t offset, uint64_t v) {
  memcpy((unsigned char*)record + offset, &v, sizeof v);
}
static inline void bmpf_rec_set_ptr(void* record, size_t offset, const void* v) {
  memcpy((unsigned char*)record + offset, &v, sizeof v);
}

#endif
