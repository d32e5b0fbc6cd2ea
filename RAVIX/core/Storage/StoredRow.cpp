/*
 * Joins each column with the type at the same index, giving CREATE TABLE User (id TEXT, memberType
 * TEXT) for the User table.
 */
#include "RAVIX/core/Storage/StoredRow.h"

namespace ravix {

QString EntityDescription::createStatement() const
{
    QStringList definitions;
    for (qsizetype i = 0; i < columns.size(); ++i)
        definitions << columns.at(i) + QLatin1Char(' ') + types.value(i);
    return QStringLiteral("CREATE TABLE %1 (%2)")
            .arg(QString::fromLatin1(name), definitions.join(QLatin1String(", ")));
}

} // namespace ravix
