#pragma once

#include "Design/common/Kit.h"

#include <QList>
#include <QObject>
#include <QQmlEngine>

#include <optional>

namespace ravix {

// Which of the four style records each row of a drop-down list is drawn with. An entry changes only through
// appear(), hover() and tap(), never by a redraw; a selection the caller changes meanwhile shows at the next
// of those. A selection outside the rows counts as none, and a row outside the list is ignored.
class DropdownRowStyles
{
public:
    using Style = Kit::RowStyle;

    explicit DropdownRowStyles(int count = 0);

    const QList<Style>& styles() const { return m_styles; }

    // The list came on screen: every row enable, the selected one select.
    void appear(int count, std::optional<int> selected);
    // The pointer entered or left row `row`: selectHover / hover on entering, select / enable on leaving.
    void hover(int row, bool entering, std::optional<int> selected);
    // Row `row` was tapped: it becomes the selection and shows select, every other row enable.
    void tap(int row);
    // The list's length changed while shown: existing rows keep their style, new rows are enable.
    void resize(int count);

private:
    bool isRow(int row) const { return row >= 0 && row < m_styles.size(); }

    QList<Style> m_styles;
};

// DropdownRowStyles for BoxDropdownList.qml. `indexSelect` is the caller's selection (-1: none).
class BoxDropdownListState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY stylesChanged FINAL)
    Q_PROPERTY(QList<int> styles READ styles NOTIFY stylesChanged FINAL)

public:
    explicit BoxDropdownListState(QObject* parent = nullptr);

    int count() const { return int(m_rows.styles().size()); }
    void setCount(int count);
    QList<int> styles() const;

    Q_INVOKABLE void appear(int indexSelect);
    Q_INVOKABLE void hover(int row, bool entering, int indexSelect);
    Q_INVOKABLE void tap(int row);

signals:
    void stylesChanged();

private:
    static std::optional<int> selection(int indexSelect);

    DropdownRowStyles m_rows;
};

} // namespace ravix
