#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlEngine>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

#include "api_client/AnnouncementModel.h"

namespace ravix {

// The notices of the notice list, in display order, as rows for the list screen: the notice's identity,
// number, title, registration date, the date text ("yyyy.MM.dd", empty when the date does not read) and
// whether the "New" mark shows (the notice is less than a week old at `now`, or its date does not read).
class AnnouncementListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the notice list's screen model makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        noticeIdRole = Qt::UserRole + 1,
        noRole,
        hasNoRole,
        titleRole,
        registDateRole,
        dateTextRole,
        isNewRole
    };

    using Now = std::function<QDateTime()>;

    explicit AnnouncementListModel(QObject* parent = nullptr);

    const std::vector<AnnouncementModel>& rows() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }
    void clear();
    void append(std::vector<AnnouncementModel> rows);
    // The row of the notice with this identity; nothing for an identity of no row.
    std::optional<int> rowOf(const QUuid& id) const;

    // The time the "New" mark is judged at; the wall clock unless a test pins it.
    void setNow(Now now);
    bool isNew(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<AnnouncementModel> m_rows;
    Now m_now;
};

} // namespace ravix
