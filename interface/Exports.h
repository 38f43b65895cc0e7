/* The filter's four exports. A kernel loads the filter library by name and looks these up; each
 * takes one request record (see Records.h for the fields) and answers SUCCESS or an ERR_ code.
 * C-compatible. */
#ifndef BMPF_INTERFACE_EXPORTS_H
#define BMPF_INTERFACE_EXPORTS_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(BMPF_BUILDING_FILTER)
#define FLT_EXPORT __declspec(dllexport)
#else
#define FLT_EXPORT __declspec(dllimport)
#endif
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

FLT_EXPORT int32_t fltInfo(void* infoRequest);
FLT_EXPORT int32_t fltLoad(void* loadRequest);
FLT_EXPORT int32_t fltSave(void* saveRequest);
FLT_EXPORT int32_t fltDeletePage(void* deleteRequest);

typedef int32_t (*FilterExportFn)(void* request);

#ifdef __cplusplus
}
#endif

#endif
