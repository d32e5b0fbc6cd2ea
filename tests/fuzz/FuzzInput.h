#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace ravix::test::fuzz {

// The fuzzer's bytes as a QByteArray that owns a copy (Qt may keep a view past the call otherwise).
inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Where to cut an input that a stream delivers in two reads: taken from the input itself, so that a
// corpus file always replays the same way.
inline qsizetype splitPoint(const QByteArray& input)
{
    if (input.isEmpty())
        return 0;
    return static_cast<unsigned char>(input.back()) % (input.size() + 1);
}

} // namespace ravix::test::fuzz
