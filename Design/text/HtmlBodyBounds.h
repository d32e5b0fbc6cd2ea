#pragma once

#include <QString>

namespace ravix {

// An HTML body made small enough for Qt's rich-text engine to lay out at once: the engine's time grows
// with the input and steeply with tables inside tables, and very deep nesting overflows its stack.
// Reads the fragment once, in linear time, and keeps its markup as it is except that
// - it ends after `maxSourceChars` of input (at a tag's edge, never inside one);
// - a table deeper than `maxTableDepth` tables loses its table markup (its text stays, cells and rows
//   apart; nesting without text between leaves nothing);
// - an element deeper than `maxDepth` elements loses its tags (its text stays);
// - at most `maxTableCells` cells keep their cell markup.
// `isCut` says whether anything was left out or flattened.
struct HtmlBodyBounds
{
    static constexpr qsizetype kMaxSourceChars = 64 * 1024;
    static constexpr int kMaxTableDepth = 3;
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxTableCells = 2000;

    QString html;
    bool isCut = false;

    static HtmlBodyBounds apply(const QString& html, qsizetype maxSourceChars = kMaxSourceChars,
            int maxTableDepth = kMaxTableDepth, int maxDepth = kMaxDepth, int maxTableCells = kMaxTableCells);
};

} // namespace ravix
