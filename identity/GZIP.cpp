#include "GZIP.h"

#include <algorithm>
#include <climits>
#include <cmath>

// Types and constants only: zlib's functions are looked up at run time, never linked.
#include <zlib.h>

#include "OrvaneLog.h"
#include "ZlibLibrary.h"

namespace orvane::GZIP {

namespace {

constexpr qsizetype compressionStep = 16384;
// Window bits: 15-bit window with a gzip wrapper (15 + 16), and with automatic gzip/zlib header
// detection (15 + 32).
constexpr int gzipWindowBits = 31;
constexpr int detectHeaderWindowBits = 47;
constexpr int memoryLevel = 8;

template <typename Function>
Function lookUp(ZlibLibrary& zlib, const char* name, QString* error)
{
    return reinterpret_cast<Function>(zlib.symbol(name, error));
}

// Hands the stream the next piece of input when it has used up the last one. zlib counts input in
// 32-bit units, so larger arrays are fed in pieces.
void feedInput(z_stream& stream, const char*& next, qsizetype& left)
{
    if (stream.avail_in != 0 || left == 0)
        return;
    const qsizetype piece = std::min<qsizetype>(left, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
    stream.avail_in = static_cast<uInt>(piece);
    next += piece;
    left -= piece;
}

// Points the stream's output at the free part of `buffer` after `produced` bytes.
void pointOutput(z_stream& stream, QByteArray& buffer, qsizetype produced)
{
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    stream.avail_out = static_cast<uInt>(std::min<qsizetype>(buffer.size() - produced, UINT_MAX));
}

} // namespace

bool isGzippedData(const QByteArray& data)
{
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f
        && static_cast<unsigned char>(data[1]) == 0x8b;
}

std::optional<QByteArray> gzippedDataWithCompressionLevel(const QByteArray& data, float level)
{
    return gzippedDataWithCompressionLevel(data, level, ZlibLibrary::shared());
}

std::optional<QByteArray> gzippedDataWithCompressionLevel(const QByteArray& data, float level,
                                                          ZlibLibrary& zlib)
{
    if (data.isEmpty() || isGzippedData(data))
        return data;
    if (std::isnan(level) || level > 1.0f) {
        qCWarning(lcOrvane) << "gzip compression level" << level << "is outside 0.0 to 1.0";
        return std::nullopt;
    }

    QString error;
    const auto init = lookUp<decltype(&deflateInit2_)>(zlib, "deflateInit2_", &error);
    const auto step = init ? lookUp<decltype(&deflate)>(zlib, "deflate", &error) : nullptr;
    const auto end = step ? lookUp<decltype(&deflateEnd)>(zlib, "deflateEnd", &error) : nullptr;
    if (!end) {
        qCWarning(lcOrvane).noquote() << "gzip compression unavailable:" << error;
        return std::nullopt;
    }

    const int zlibLevel = level < 0 ? Z_DEFAULT_COMPRESSION : static_cast<int>(std::lround(level * 9.0));
    z_stream stream {};
    if (init(&stream, zlibLevel, Z_DEFLATED, gzipWindowBits, memoryLevel, Z_DEFAULT_STRATEGY,
             ZLIB_VERSION, static_cast<int>(sizeof(z_stream)))
        != Z_OK) {
        qCWarning(lcOrvane) << "gzip compression could not start at level" << zlibLevel;
        return std::nullopt;
    }

    const char* next = data.constData();
    qsizetype left = data.size();
    QByteArray buffer(compressionStep, '\0');
    qsizetype produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        feedInput(stream, next, left);
        if (produced == buffer.size())
            buffer.resize(buffer.size() + compressionStep, '\0');
        pointOutput(stream, buffer, produced);
        const uInt space = stream.avail_out;
        status = step(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        produced += space - stream.avail_out;
    }
    end(&stream);
    if (status != Z_STREAM_END) {
        qCWarning(lcOrvane) << "gzip compression failed with zlib status" << status;
        return std::nullopt;
    }
    buffer.truncate(produced);
    return buffer;
}

std::optional<QByteArray> gzippedData(const QByteArray& data)
{
    return gzippedDataWithCompressionLevel(data, -1.0f);
}

std::optional<QByteArray> gunzippedData(const QByteArray& data, qsizetype maximumOutput)
{
    return gunzippedData(data, ZlibLibrary::shared(), maximumOutput);
}

std::optional<QByteArray> gunzippedData(const QByteArray& data, ZlibLibrary& zlib, qsizetype maximumOutput)
{
    if (data.isEmpty() || !isGzippedData(data))
        return data;

    QString error;
    const auto init = lookUp<decltype(&inflateInit2_)>(zlib, "inflateInit2_", &error);
    const auto step = init ? lookUp<decltype(&inflate)>(zlib, "inflate", &error) : nullptr;
    const auto end = step ? lookUp<decltype(&inflateEnd)>(zlib, "inflateEnd", &error) : nullptr;
    if (!end) {
        qCWarning(lcOrvane).noquote() << "gzip decompression unavailable:" << error;
        return std::nullopt;
    }

    z_stream stream {};
    if (init(&stream, detectHeaderWindowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        qCWarning(lcOrvane) << "gzip decompression could not start";
        return std::nullopt;
    }

    const char* next = data.constData();
    qsizetype left = data.size();
    // The output grows in steps of half the input's length, starting with room for twice the input,
    // and never beyond one byte more than the limit (the byte that tells that the limit was passed).
    const qsizetype growth = std::max<qsizetype>(data.size() / 2, 1);
    const qsizetype ceiling = std::max<qsizetype>(maximumOutput, 0) + 1;
    QByteArray buffer;
    buffer.reserve(std::min(data.size() * 2, ceiling));
    qsizetype produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        feedInput(stream, next, left);
        if (produced == buffer.size()) {
            if (produced >= ceiling)
                break;
            buffer.resize(std::min(buffer.size() + growth, ceiling));
        }
        pointOutput(stream, buffer, produced);
        const uInt space = stream.avail_out;
        status = step(&stream, Z_SYNC_FLUSH);
        produced += space - stream.avail_out;
    }
    const int endStatus = end(&stream);
    if (produced > maximumOutput) {
        qCWarning(lcOrvane) << "gzip decompression stopped: the data expands beyond" << maximumOutput << "bytes";
        return std::nullopt;
    }
    // Anything short of the stream's end (a damaged or cut-off stream, or a failed clean-up) gives
    // no result rather than a partly filled buffer that would pass for good output.
    if (status != Z_STREAM_END || endStatus != Z_OK) {
        qCWarning(lcOrvane) << "gzip decompression failed: damaged or incomplete data, zlib status"
                            << status;
        return std::nullopt;
    }
    buffer.truncate(produced);
    return buffer;
}

} // namespace orvane::GZIP
