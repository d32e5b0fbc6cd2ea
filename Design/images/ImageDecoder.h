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

// The size `size` takes within `maxWidth` and `maxPixels`, its aspect kept (at least 1 × 1).
QSize fittedSize(QSize size, int maxWidth, qint64 maxPixels);

// Decodes `bytes` as `format` at fittedSize(its size, maxWidth, maxPixels) and calls `done` with the image
// (null when it does not decode) on `receiver`'s thread, unless `receiver` has been destroyed by then.
void decode(QByteArray bytes, QByteArray format, int maxWidth, qint64 maxPixels, QObject* receiver,
        std::function<void(const QImage&)> done);

} // namespace ImageDecoder

} // namespace ravix
