#include "Design/text/HtmlBodyBounds.h"

#include <QStringView>

#include <vector>

namespace ravix {

namespace {

bool isOneOf(QStringView name, std::initializer_list<const char*> names)
{
    for (const char* candidate : names)
        if (name == QLatin1String(candidate))
            return true;
    return false;
}

bool isVoid(QStringView name)
{
    return isOneOf(name,
            {"br", "img", "hr", "col", "meta", "link", "input", "area", "base", "wbr", "source", "param",
                    "embed", "track"});
}

bool isTablePart(QStringView name)
{
    return isOneOf(name,
            {"table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "colgroup", "col"});
}

// Elements whose text is not markup: copied through to their end tag as they are.
bool isRawText(QStringView name)
{
    return isOneOf(name, {"script", "style", "title", "textarea"});
}

// Where a tag that starts at `from` ('<') ends (its '>'), quotes minded; -1 when it never does.
qsizetype tagEnd(const QString& html, qsizetype from)
{
    QChar quote;
    for (qsizetype i = from + 1; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return -1;
}

class Bounder
{
public:
    Bounder(const QString& html, qsizetype maxSourceChars, int maxTableDepth, int maxDepth, int maxTableCells)
        : m_in(html)
        , m_limit(std::min(html.size(), maxSourceChars))
        , m_maxTableDepth(maxTableDepth)
        , m_maxDepth(maxDepth)
        , m_maxTableCells(maxTableCells)
    {
        m_out.reserve(m_limit + 64);
        m_stack.reserve(std::size_t(std::max(0, maxDepth)));
    }

    HtmlBodyBounds run()
    {
        qsizetype pos = 0;
        while (pos < m_in.size()) {
            if (pos >= m_limit) {
                m_cut = true;
                break;
            }
            const qsizetype next = m_in.indexOf(u'<', pos);
            if (next != pos) {
                pos = copyText(pos, next < 0 ? m_in.size() : next);
                continue;
            }
            const qsizetype end = markupEnd(pos);
            if (end < 0 || end >= m_limit) {
                m_cut = true; // a tag left open, or one that reaches past the bound
                break;
            }
            if (end == pos) { // a '<' that starts no tag is text
                m_out += u'<';
                ++pos;
                continue;
            }
            if (!tag(pos, end))
                break;
            pos = end + 1;
        }
        return HtmlBodyBounds{m_out, m_cut};
    }

private:
    struct Open
    {
        QString name;
        bool kept;
        bool droppedTable;
    };

    qsizetype copyText(qsizetype from, qsizetype to)
    {
        qsizetype end = std::min(to, m_limit);
        if (end < to && end > from && m_in.at(end - 1).isHighSurrogate())
            --end; // never half a character
        const QStringView text = QStringView(m_in).sliced(from, end - from);
        m_out += text;
        if (!text.trimmed().isEmpty())
            m_textSinceBreak = true;
        if (end < to)
            m_cut = true;
        return end == from ? m_limit : end;
    }

    // The last character of the markup at `pos` ('<'): a comment, a declaration, a tag or a raw-text
    // element with its end tag; `pos` itself for a '<' that starts none; -1 when it never ends.
    qsizetype markupEnd(qsizetype pos) const
    {
        const QStringView rest = QStringView(m_in).sliced(pos);
        if (rest.startsWith(u"<!--")) {
            const qsizetype end = m_in.indexOf(QLatin1String("-->"), pos + 4);
            return end < 0 ? -1 : end + 2;
        }
        if (rest.size() < 2)
            return pos;
        const QChar second = rest.at(1);
        if (second != u'!' && second != u'/' && second != u'?' && !second.isLetter())
            return pos;
        const qsizetype end = tagEnd(m_in, pos);
        if (end < 0 || second == u'/' || second == u'!' || second == u'?')
            return end;
        const QString name = tagName(pos);
        if (!isRawText(name) || m_in.at(end - 1) == u'/')
            return end;
        const qsizetype close = m_in.indexOf(QLatin1String("</") + name, end + 1, Qt::CaseInsensitive);
        return close < 0 ? -1 : tagEnd(m_in, close);
    }

    QString tagName(qsizetype pos) const
    {
        qsizetype i = pos + 1;
        if (i < m_in.size() && m_in.at(i) == u'/')
            ++i;
        const qsizetype start = i;
        while (i < m_in.size() && (m_in.at(i).isLetterOrNumber() || m_in.at(i) == u'-'))
            ++i;
        return m_in.sliced(start, i - start).toLower();
    }

    // One piece of markup from `pos` to `end`; false when the body ends here.
    bool tag(qsizetype pos, qsizetype end)
    {
        const QChar second = m_in.at(pos + 1);
        if (second == u'!' || second == u'?')
            return true; // comments and declarations draw nothing
        const QString name = tagName(pos);
        if (name.isEmpty())
            return true;
        if (second == u'/') {
            close(name, pos, end);
            return true;
        }
        const bool selfClosing = m_in.at(end - 1) == u'/';
        if (isRawText(name)) {
            if (m_excess == 0 && int(m_stack.size()) < m_maxDepth)
                copy(pos, end);
            else
                m_cut = true;
            return true;
        }
        if (isVoid(name) || selfClosing) {
            if (m_droppedTables > 0 && isTablePart(name))
                return true;
            copy(pos, end);
            m_textSinceBreak = name != QLatin1String("br"); // an image or a rule is content too
            return true;
        }
        if (m_excess == 0)
            closeImplied(name);
        if (m_excess > 0 || int(m_stack.size()) >= m_maxDepth) {
            ++m_excess; // too deep: the tag goes, its text stays
            m_cut = true;
            separate(name);
            return true;
        }
        bool kept = true;
        bool droppedTable = false;
        if (name == QLatin1String("table")) {
            ++m_tableDepth;
            if (m_droppedTables > 0 || m_tableDepth > m_maxTableDepth) {
                kept = false;
                droppedTable = true;
                ++m_droppedTables;
            }
        } else if (m_droppedTables > 0 && isTablePart(name)) {
            kept = false;
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            if (++m_cells > m_maxTableCells) {
                m_cut = true;
                return false;
            }
        }
        m_stack.push_back(Open{name, kept, droppedTable});
        if (kept) {
            copy(pos, end);
        } else {
            m_cut = true;
            separate(name);
        }
        return true;
    }

    void close(const QString& name, qsizetype pos, qsizetype end)
    {
        if (m_excess > 0) {
            --m_excess;
            return;
        }
        for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
            if (m_stack[std::size_t(i)].name != name)
                continue;
            const bool kept = m_stack[std::size_t(i)].kept;
            popTo(i);
            if (kept)
                copy(pos, end);
            return;
        }
        // An end tag without its element: dropped.
    }

    // An element whose start tag ends one that is open (HTML's implied end tags, the common ones).
    void closeImplied(const QString& name)
    {
        const auto popInnermost = [this](std::initializer_list<const char*> names,
                                          std::initializer_list<const char*> boundary) {
            for (qsizetype i = qsizetype(m_stack.size()) - 1; i >= 0; --i) {
                const QString& open = m_stack[std::size_t(i)].name;
                if (isOneOf(open, boundary))
                    return;
                if (isOneOf(open, names)) {
                    popTo(i);
                    return;
                }
            }
        };
        if (name == QLatin1String("li"))
            popInnermost({"li"}, {"ul", "ol", "table"});
        else if (name == QLatin1String("tr"))
            popInnermost({"tr"}, {"table"});
        else if (name == QLatin1String("td") || name == QLatin1String("th"))
            popInnermost({"td", "th"}, {"tr", "table"});
        else if (isOneOf(name, {"dt", "dd"}))
            popInnermost({"dt", "dd"}, {"dl", "table"});
        else if (name == QLatin1String("option"))
            popInnermost({"option"}, {"select"});
        if (!m_stack.empty() && m_stack.back().name == QLatin1String("p")
                && isOneOf(name,
                        {"p", "div", "table", "ul", "ol", "dl", "h1", "h2", "h3", "h4", "h5", "h6",
                                "blockquote", "pre", "hr"}))
            popTo(qsizetype(m_stack.size()) - 1);
    }

    // Closes the open element at `index` and every one inside it.
    void popTo(qsizetype index)
    {
        while (qsizetype(m_stack.size()) > index) {
            const Open& open = m_stack.back();
            if (open.name == QLatin1String("table")) {
                --m_tableDepth;
                if (open.droppedTable)
                    --m_droppedTables;
            }
            m_stack.pop_back();
        }
    }

    // What stands for a dropped tag so that words of cells and rows stay apart: only after text, and
    // once, so that empty nesting leaves no run of empty lines above the words.
    void separate(const QString& name)
    {
        if (!m_textSinceBreak)
            return;
        if (isOneOf(name, {"table", "tr", "p", "div", "li"})) {
            m_out += QLatin1String("<br>");
            m_textSinceBreak = false;
        } else if (isOneOf(name, {"td", "th"}) && !m_out.back().isSpace()) {
            m_out += u' ';
        }
    }

    void copy(qsizetype from, qsizetype last) { m_out += QStringView(m_in).sliced(from, last - from + 1); }

    const QString& m_in;
    const qsizetype m_limit;
    const int m_maxTableDepth;
    const int m_maxDepth;
    const int m_maxTableCells;
    QString m_out;
    std::vector<Open> m_stack;
    int m_excess = 0;
    int m_tableDepth = 0;
    int m_droppedTables = 0;
    int m_cells = 0;
    bool m_cut = false;
    bool m_textSinceBreak = false; // text (or an image) written since the start or the last separator
};

} // namespace

HtmlBodyBounds HtmlBodyBounds::apply(const QString& html, qsizetype maxSourceChars, int maxTableDepth,
        int maxDepth, int maxTableCells)
{
    return Bounder(html, maxSourceChars, maxTableDepth, maxDepth, maxTableCells).run();
}

} // namespace ravix
