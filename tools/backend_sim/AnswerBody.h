#pragma once

#include <QByteArray>

#include "tools/backend_sim/BackendSim.h"

namespace ravix::tools {

// The body of one answer as it goes on the wire, read piece by piece: the scripted bytes with the
// fill inserted, compressed when the answer asks for it. An uncompressed fill is produced as it is
// read, so a body of hundreds of megabytes costs no more memory than one piece. A compressed body is
// made at construction by feeding the fill through the compressor piece by piece; only its
// compressed form is held.
class AnswerBody
{
public:
    explicit AnswerBody(const Answer& answer);

    qint64 size() const { return m_size; }
    bool atEnd() const { return m_position >= m_size; }

    // The next piece of at most `maxBytes` bytes; empty at the end.
    QByteArray read(qint64 maxBytes);
    // All that is left (small bodies only).
    QByteArray readAll();

    // The "Content-Encoding" value of a compression; empty for none.
    static QByteArray contentEncoding(Compression compression);

private:
    QByteArray m_head;      // the scripted body before the fill, or the whole compressed body
    qint64 m_fillCount = 0; // 0 when compressed
    char m_fillByte = 'x';
    QByteArray m_tail; // the scripted body after the fill
    qint64 m_size = 0;
    qint64 m_position = 0;
};

} // namespace ravix::tools
