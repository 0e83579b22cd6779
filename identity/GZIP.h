#pragma once

#include <QByteArray>

#include <optional>

namespace orvane {

class ZlibLibrary;

// gzip compression and decompression of byte arrays, through zlib loaded at run time (ZlibLibrary).
// Every function is safe on any thread. "No result" (std::nullopt) means the stream could not be set
// up or, for decompression, that the input is damaged or cut off; one log line then says why.
namespace GZIP {

// True when `data` holds at least two bytes and starts with the gzip signature 0x1F 0x8B.
bool isGzippedData(const QByteArray& data);

// Compresses `data` into gzip format. `level` runs from 0.0 (none) to 1.0 (best) and maps to zlib's
// levels 0 to 9; a negative level uses zlib's default, a level above 1.0 (infinity included) or NaN is
// rejected (no result, one log line).
// Empty data and data that is already gzipped come back unchanged.
std::optional<QByteArray> gzippedDataWithCompressionLevel(const QByteArray& data, float level);
std::optional<QByteArray> gzippedDataWithCompressionLevel(const QByteArray& data, float level,
                                                          ZlibLibrary& zlib);

// gzippedDataWithCompressionLevel with zlib's default level.
std::optional<QByteArray> gzippedData(const QByteArray& data);

// The most that gunzippedData() produces unless told otherwise.
inline constexpr qsizetype defaultMaximumOutput = qsizetype(256) * 1024 * 1024;

// Decompresses gzip (or zlib) data. Empty data and data without the gzip signature come back
// unchanged; a damaged or cut-off stream gives no result, and so does a stream that would decompress
// to more than `maximumOutput` bytes (one log line; the memory is freed).
std::optional<QByteArray> gunzippedData(const QByteArray& data, qsizetype maximumOutput = defaultMaximumOutput);
std::optional<QByteArray> gunzippedData(const QByteArray& data, ZlibLibrary& zlib,
                                        qsizetype maximumOutput = defaultMaximumOutput);

} // namespace GZIP
} // namespace orvane
