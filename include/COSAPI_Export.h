/*
 * Export marks of the public headers: the library is built with hidden
 * visibility, and what a public header declares between COSAPI_EXPORT_BEGIN
 * and COSAPI_EXPORT_END is the library's exported interface.
 */
#ifndef COSAPI_COSAPI_EXPORT_H
#define COSAPI_COSAPI_EXPORT_H

#if defined(__GNUC__)
#define COSAPI_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define COSAPI_EXPORT_END   _Pragma("GCC visibility pop")
#else
#define COSAPI_EXPORT_BEGIN
#define COSAPI_EXPORT_END
#endif

#endif
