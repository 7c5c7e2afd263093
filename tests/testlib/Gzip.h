#ifndef TOLVANE_TEST_GZIP_H
#define TOLVANE_TEST_GZIP_H

#include <QByteArray>

// `plain` in a gzip wrapper, at the best compression: what a server sends when
// it compresses a body (a decompression bomb, in the tests that need one).
QByteArray gzipped(const QByteArray &plain);

#endif
