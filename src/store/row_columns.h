#pragma once

#include "platform/sqlite_access.h"
#include "store/column_ids.h"

#include <QByteArray>
#include <QString>

#include <type_traits>

// Reads the column of id into field when the row has it, so one reader serves tables and views
// that carry only some of its columns.
template <class F> void ReadRowColumn(const SqlQuery &q, int32_t id, F &field)
{
    const QString name = SqlFieldName(id);
    const int column = q.fieldIndex(name);
    if (column < 0)
        return;
    if constexpr (std::is_same_v<F, QString>)
        field = q.textAt(column);
    else if constexpr (std::is_same_v<F, QByteArray>)
        field = q.blobAt(column);
    else if constexpr (std::is_same_v<F, bool>)
        field = q.int64At(column) != 0;
    else
        field = static_cast<F>(q.int64At(column));
}
