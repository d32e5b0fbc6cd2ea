/*
 * Keeps one drawing style per drop-down row and exposes the list to QML. The QObject wrapper turns
 * the caller's index into an optional selection, hands it to the plain row model, and then emits
 * stylesChanged, which serves as the notifier for both `count` and `styles`.
 */
#include "Design/dropdowns/DropdownRowStyles.h"

namespace ravix {

DropdownRowStyles::DropdownRowStyles(int count)
    : m_styles(qMax(count, 0), Style::enable)
{
}

void DropdownRowStyles::appear(int count, std::optional<int> selected)
{
    // Builds a new list instead of refilling the old one, because the row count may differ from
    // the last showing.
    m_styles = QList<Style>(qMax(count, 0), Style::enable);
    if (selected && isRow(*selected))
        m_styles[*selected] = Style::select;
}

void DropdownRowStyles::hover(int row, bool entering, std::optional<int> selected)
{
    if (!isRow(row))
        return;
    const bool isSelected = selected && *selected == row;
    if (entering)
        m_styles[row] = isSelected ? Style::selectHover : Style::hover;
    else
        m_styles[row] = isSelected ? Style::select : Style::enable;
}

void DropdownRowStyles::tap(int row)
{
    if (!isRow(row))
        return;
    // Clearing every row first drops the old selection without having to know which row held it.
    m_styles.fill(Style::enable);
    m_styles[row] = Style::select;
}

void DropdownRowStyles::resize(int count)
{
    m_styles.resize(qMax(count, 0), Style::enable);
}

BoxDropdownListState::BoxDropdownListState(QObject* parent)
    : QObject(parent)
{
}

void BoxDropdownListState::setCount(int count)
{
    // Writing the same length again emits nothing, so bindings on `styles` are not re-evaluated.
    if (count == this->count())
        return;
    m_rows.resize(count);
    emit stylesChanged();
}

QList<int> BoxDropdownListState::styles() const
{
    QList<int> result;
    for (const auto style : m_rows.styles())
        result << static_cast<int>(style);
    return result;
}

void BoxDropdownListState::appear(int indexSelect)
{
    m_rows.appear(count(), selection(indexSelect));
    emit stylesChanged();
}

void BoxDropdownListState::hover(int row, bool entering, int indexSelect)
{
    m_rows.hover(row, entering, selection(indexSelect));
    emit stylesChanged();
}

void BoxDropdownListState::tap(int row)
{
    m_rows.tap(row);
    emit stylesChanged();
}

std::optional<int> BoxDropdownListState::selection(int indexSelect)
{
    // Any negative index means no selection, not just -1.
    return indexSelect >= 0 ? std::optional<int>(indexSelect) : std::nullopt;
}

} // namespace ravix
