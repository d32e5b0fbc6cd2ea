/*
 * Lays out an answer's body as head, fill and tail, and serves it in pieces through one read
 * position. With compression, the constructor reads that layout through its own read(), feeds it
 * to zlib, and then replaces the layout with the compressed bytes. Later reads work the same way
 * in both cases.
 */
#include "tools/backend_sim/AnswerBody.h"

#include <algorithm>
#include <stdexcept>
#include <zlib.h>

namespace ravix::tools {

namespace {

constexpr qint64 pieceBytes = 64 * 1024;

// Streams the uncompressed body through zlib: windowBits 15 + 16 writes the gzip wrapper, 15 alone
// the zlib wrapper that HTTP calls "deflate".
class Compressor
{
public:
    explicit Compressor(Compression compression)
    {
        const int windowBits = compression == Compression::gzip ? 15 + 16 : 15;
        if (deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY)
                != Z_OK)
            throw std::runtime_error("zlib: deflateInit2 failed");
    }
    ~Compressor() { deflateEnd(&m_stream); }
    // Two copies would share one zlib state, and both would end it.
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void feed(const QByteArray& piece, bool last)
    {
        // zlib declares its input pointer non-const but doesn't write through it. The piece is
        // used up before feed returns, so it needn't live longer.
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        m_stream.avail_in = static_cast<uInt>(piece.size());
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        char buffer[pieceBytes];
        int result;
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            result = deflate(&m_stream, flush);
            if (result == Z_STREAM_ERROR)
                throw std::runtime_error("zlib: deflate failed");
            // A full buffer means more output may be waiting, so deflate runs again. If nothing
            // was, it returns Z_BUF_ERROR with the buffer untouched, which ends the loop. The last
            // call goes on until zlib reports the end of the stream.
            m_out.append(buffer, qsizetype(sizeof buffer - m_stream.avail_out));
        } while (m_stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }

    QByteArray take() { return std::move(m_out); }

private:
    z_stream m_stream{};
    QByteArray m_out;
};

} // namespace

AnswerBody::AnswerBody(const Answer& answer)
{
    // For `{"data":""}` (11 bytes), offset 9 and a fill of 5, the head is `{"data":"`, the tail is
    // `"}` and the size is 16.
    const qsizetype offset = std::clamp<qsizetype>(answer.fill.offset, 0, answer.body.size());
    m_head = answer.body.left(offset);
    m_fillCount = std::max<qint64>(answer.fill.count, 0);
    m_fillByte = answer.fill.byte;
    m_tail = answer.body.mid(offset);
    m_size = m_head.size() + m_fillCount + m_tail.size();
    if (answer.compression == Compression::none)
        return;

    Compressor compressor(answer.compression);
    while (!atEnd())
        compressor.feed(read(pieceBytes), false);
    // Finishing with an empty piece writes the stream's end, so even an empty body gives a valid
    // compressed stream.
    compressor.feed(QByteArray(), true);
    m_head = compressor.take();
    m_fillCount = 0;
    m_tail.clear();
    m_size = m_head.size();
    // The loop above moved the position to the end; without this the compressed body would read as
    // already finished.
    m_position = 0;
}

QByteArray AnswerBody::read(qint64 maxBytes)
{
    QByteArray out;
    const qint64 fillEnd = m_head.size() + m_fillCount;
    // One call can cross parts. With head 9, fill 5 and tail 2, read(12) gives 9 + 3 bytes and the
    // next gives 2 + 2.
    while (maxBytes > 0 && !atEnd()) {
        qint64 taken;
        if (m_position < m_head.size()) {
            taken = std::min<qint64>(maxBytes, m_head.size() - m_position);
            out.append(m_head.constData() + m_position, qsizetype(taken));
        } else if (m_position < fillEnd) {
            taken = std::min<qint64>(maxBytes, fillEnd - m_position);
            out.append(qsizetype(taken), m_fillByte);
        } else {
            taken = std::min<qint64>(maxBytes, m_size - m_position);
            out.append(m_tail.constData() + (m_position - fillEnd), qsizetype(taken));
        }
        m_position += taken;
        maxBytes -= taken;
    }
    return out;
}

QByteArray AnswerBody::readAll()
{
    return read(m_size - m_position);
}

QByteArray AnswerBody::contentEncoding(Compression compression)
{
    switch (compression) {
    case Compression::none:
        return {};
    case Compression::gzip:
        return "gzip";
    case Compression::deflate:
        return "deflate";
    }
    return {};
}

} // namespace ravix::tools
