/*
 * Holds the notices in memory and serves them to the list view by role, formatting dates and
 * judging the "New" mark at the moment of reading. Rows enter only in batches at the end and leave
 * only all together, and both paths tell the view and then signal the new count. The clock is a
 * replaceable function.
 */
#include "RAVIX/core/Notices/AnnouncementListModel.h"

#include "Design/formatting/DateFormatting.h"
#include "Design/formatting/IsolatedText.h"

namespace ravix {

namespace {

QString text(const std::optional<std::string>& value)
{
    return QString::fromStdString(value.value_or(std::string()));
}

} // namespace

AnnouncementListModel::AnnouncementListModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_now([] { return DateFormatting::current(); })
{
}

void AnnouncementListModel::clear()
{
    // An empty model is left alone, so the view is not reset and no count change is signalled for
    // nothing.
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    emit countChanged();
}

void AnnouncementListModel::append(std::vector<AnnouncementModel> rows)
{
    if (rows.empty())
        return;
    // Qt wants the first and last new row, both inclusive: 5 rows added to 20 are announced as 20
    // to 24. An empty batch would put the last before the first, hence the return above.
    beginInsertRows({}, count(), count() + static_cast<int>(rows.size()) - 1);
    for (auto& row : rows)
        m_rows.push_back(std::move(row));
    endInsertRows();
    emit countChanged();
}

std::optional<int> AnnouncementListModel::rowOf(const QUuid& id) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void AnnouncementListModel::setNow(Now now)
{
    m_now = std::move(now);
    // Only the "New" mark depends on the clock, so views need to read just that role again.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {isNewRole});
}

bool AnnouncementListModel::isNew(int row) const
{
    if (row < 0 || row >= count())
        return false;
    // A missing date becomes an empty text, which does not read as a date and so counts as new.
    return !ServerDate::isPassedWeek(text(m_rows[row].registDate), m_now());
}

int AnnouncementListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant AnnouncementListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const AnnouncementModel& row = m_rows[index.row()];
    switch (role) {
    case noticeIdRole:
        return row.id.toString(QUuid::WithoutBraces);
    case noRole:
        // A notice without a number yields an invalid QVariant, not 0; hasNoRole lets a delegate
        // ask first.
        return row.no ? QVariant::fromValue(*row.no) : QVariant();
    case hasNoRole:
        return row.no.has_value();
    case titleRole: // the backend's title, set apart for bidirectional text
        return isolatedText(text(row.title));
    case registDateRole:
        return text(row.registDate);
    case dateTextRole:
        return ServerDate::reformatted(text(row.registDate), DateFormat::convertDotDate);
    case isNewRole:
        return isNew(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> AnnouncementListModel::roleNames() const
{
    return {{noticeIdRole, "noticeId"}, {noRole, "no"}, {hasNoRole, "hasNo"}, {titleRole, "title"},
            {registDateRole, "registDate"}, {dateTextRole, "dateText"}, {isNewRole, "isNew"}};
}

} // namespace ravix
