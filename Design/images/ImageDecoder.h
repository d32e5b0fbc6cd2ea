#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>

namespace ravix {

// Decodes images away from the window's thread: on two threads of the process's own (so at most two
// decodes, and their memory, at a time), each image scaled down to fit a bound as it is decoded. The
// threads are never waited for: a quit does not wait for a decode, and a decode whose receiver has gone
// stops at its next read of the image data.
namespace ImageDecoder {

// The formats an image may have: their decoding time and memory follow the pixels their header
// declares. Not SVG (a small file draws without end through nested <use>), nor formats of many layers or
// pages.
bool isAllowedFormat(const QByteArray& format);

// The size `size` takes within `maxWidth`, `maxPixels` and `maxHeight` (0: no bound), its aspect kept (at
// least 1 × 1).
QSize fittedSize(QSize size, int maxWidth, qint64 maxPixels, int maxHeight = 0);

// How decode() ended.
enum class Outcome {
    decoded,
    undecodable,   // not an image, or broken
    refusedFormat, // an image of a format not allowed
    tooLarge,      // more pixels than `pixelLimit`
    notAdmitted,   // the admission refused its pixels
};

struct Limits
{
    qint64 pixelLimit = 0; // of the image as its header declares it
    int maxWidth = 0;      // of the decoded image; 0: none
    qint64 maxPixels = 0;  // of the decoded image; 0: none
    int maxHeight = 0;     // of the decoded image; 0: none
    // Asked on a decoding thread with the image's pixels once they are within `pixelLimit`, right before
    // it is decoded: false leaves it out. Thread-safe; may be empty.
    std::function<bool(qint64 pixels)> admit;
};

// On a decoding thread: finds the format of `bytes` from their content, refuses a format not allowed, an
// image past `pixelLimit` and one not admitted, and decodes the rest at fittedSize(its size, maxWidth,
// maxPixels, maxHeight). Then calls `done` on `receiver`'s thread, unless `receiver` has been destroyed by
// then.
void decode(QByteArray bytes, Limits limits, QObject* receiver,
        std::function<void(const QImage& image, Outcome outcome)> done);

} // namespace ImageDecoder

} // namespace ravix
