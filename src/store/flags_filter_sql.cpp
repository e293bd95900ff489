/*
 * Turns flag masks into SQL conditions on the flags column: one parenthesised test per set bit,
 * joined by AND or OR inside a mask and by AND between masks. The text carries no leading AND or
 * WHERE, and is empty when no mask has a bit set.
 */
#include "store/base_sql.h"

QString TBaseSQL::FlagsMaskSql(uint32_t mask, bool mustBeSet, bool joinWithAnd)
{
    if (mask == 0)
        return QString();
    QString text;
    const QString separator = joinWithAnd ? " AND " : " OR ";
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t b = uint32_t(1) << bit;
        if (!(mask & b))
            continue;
        const QString value = QString::number(b);
        if (!text.isEmpty())
            text += separator;
        text += "((flags & " + value + ") = " + (mustBeSet ? value : QStringLiteral("0")) + ")";
    }
    return text;
}

QString TBaseSQL::FlagsFilterSql(const TFlagsFilter &filter)
{
    QString result;
    const QString all = FlagsMaskSql(uint32_t(filter.AllSet), true, true);
    if (!all.isEmpty())
        result += " AND " + all;
    const QString any = FlagsMaskSql(uint32_t(filter.AnySet), true, false);
    if (!any.isEmpty())
        result += " AND (" + any + ")";
    const QString clear = FlagsMaskSql(uint32_t(filter.AllClear), false, true);
    if (!clear.isEmpty())
        result += " AND " + clear;
    // Cuts the five characters of the first " AND "; an empty result stays empty.
    return result.mid(5);
}
