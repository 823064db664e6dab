/*
 * Encodes and decodes whole buffers in the gzip format with zlib streams. gzipped deflates
 * everything at level 9 in one Z_FINISH call into a buffer sized beforehand. gunzipped inflates
 * into a 64 KiB buffer in a loop, appending each filled part, until the stream ends or stops.
 */
#include "gzipcoding.h"

#include <zlib.h>

QByteArray gzipped(const QByteArray &bytes)
{
    z_stream stream{};
    // 16 + window bits: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives enough room for the whole stream, so one Z_FINISH call can finish it
    // without a loop; the buffer is then cut to total_out.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

std::string gunzipped(const std::string &coded)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return "<bad>";
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // An error, a truncated stream, or bytes left after the gzip trailer all count as not one
    // whole stream.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : "<bad>";
}
