/*
 * Compresses a buffer in one zlib deflate pass with gzip framing; an empty array comes back only
 * when zlib cannot be initialised, since even empty input gets a gzip header.
 */
#include "tests/testlib/Gzip.h"

#include <zlib.h>

QByteArray gzipped(const QByteArray &plain)
{
    z_stream stream {};
    // 16 + 15 window bits: a gzip wrapper around the deflate data.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound gives the worst-case size for this input, so the single Z_FINISH call below
    // fits everything, and total_out then trims the slack.
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}
