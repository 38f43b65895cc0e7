/* The kernel's callbacks, as plain C function pointers. Each is called on the thread of the
 * export that uses it and answers an int32_t; 1 means go on. C-compatible. */
#ifndef BMPF_INTERFACE_CALLBACKS_H
#define BMPF_INTERFACE_CALLBACKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one decoded row: (file info, bitmap, row bytes, row flags, row index, 1, user data). */
typedef int32_t (*RowCallbackFn)(void* fileInfo, void* bitmap, const uint8_t* row, uint32_t flags,
                                 int32_t rowIndex, int32_t rowCount, void* userData);

/* Decodes PNG data into an uninitialised bitmap record:
 * (data, bitmap, 272, bits per pixel, 1, length, null, file info). */
typedef int32_t (*MemoryLoadCallbackFn)(const void* data, void* bitmap, uint32_t recordSize,
                                        int32_t bitsPerPixel, int32_t one, uint64_t length,
                                        void* reserved, void* fileInfo);

/* Describes PNG data into a zero-filled file-info record: (data, info, 2280, length, 0, null). */
typedef int32_t (*MemoryInfoCallbackFn)(const void* data, void* fileInfo, uint32_t recordSize,
                                        uint64_t length, int32_t zero, void* reserved);

/* Makes the converted bitmap, the row buffer and the palette block of a save. */
typedef int32_t (*PrepareCallbackFn)(void* source, void** converted, int32_t bitsPerPixel,
                                     uint32_t* flags, void** rowBuffer, int32_t one,
                                     void* callerData, void* callerData2, void** paletteBlock);

/* Releases what PrepareCallbackFn made; its answer is ignored. */
typedef int32_t (*FinishCallbackFn)(void* source, void** converted, uint32_t* flags,
                                    void** rowBuffer, void** paletteBlock);

/* Fills the row buffer with converted row `row`. */
typedef int32_t (*FetchRowCallbackFn)(void* source, void* converted, void* rowBuffer, int32_t row,
                                      int32_t one, uint32_t flags, void* callerData,
                                      void* callerData2, void* paletteBlock);

/* Encodes the source as PNG into a movable global block:
 * (where the handle goes, source, FMT_PNG, bits per pixel, 0, where the length goes, null). */
typedef int32_t (*MemorySaveCallbackFn)(void** handle, void* source, int32_t format,
                                        int32_t bitsPerPixel, int32_t zero, uint64_t* length,
                                        void* reserved);

/* Display library slots. */
typedef int32_t (*ApplyMaskFn)(void* bitmap, int32_t zero, void* mask, int32_t six);
typedef int32_t (*MaskFromBitmapFn)(void* source, void* mask, uint32_t recordSize);

#ifdef __cplusplus
}
#endif

#endif
