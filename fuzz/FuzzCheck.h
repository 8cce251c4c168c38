#pragma once

// What the fuzz targets share: a failed check aborts, so libFuzzer keeps the
// input that broke it; the input as Qt's byte array without a copy.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// protobuf logs every string field that is not UTF-8; a fuzzer sends little else.
#define FUZZ_QUIET_PROTOBUF()                                                                                          \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char *, int, const std::string &) {});    \
        return 0;                                                                                                      \
    }
