#include "store/base_sql.h"

namespace
{

const QString kSettings = "settings";

} // namespace

bool TBaseSQL::ReadSetting(const QString &key, QString &value)
{
    value.clear();
    bool found = false;
    if (Query.prepare("SELECT " + SqlFieldName(fldSetValue) + " FROM " + kSettings + " WHERE " +
                      ColumnEquals(fldSetKey) + ";")) {
        BindField(Query, fldSetKey, key);
        found = Query.open() && !Query.eof();
        if (found)
            value = Query.text(SqlFieldName(fldSetValue));
    }
    Query.close();
    return found;
}

QString TBaseSQL::ReadString(const QString &key, const QString &def)
{
    QString value;
    return ReadSetting(key, value) && !value.isEmpty() ? value : def;
}

int32_t TBaseSQL::ReadInteger(const QString &key, int32_t def)
{
    QString value;
    if (!ReadSetting(key, value))
        return def;
    bool ok = false;
    const int32_t n = value.toInt(&ok, 10);
    return ok ? n : def;
}

int64_t TBaseSQL::ReadInt64(const QString &key, int64_t def)
{
    QString value;
    if (!ReadSetting(key, value))
        return def;
    bool ok = false;
    const int64_t n = value.toLongLong(&ok, 10);
    return ok ? n : def;
}

bool TBaseSQL::ReadBool(const QString &key, bool def)
{
    QString value;
    if (!ReadSetting(key, value))
        return def;
    bool ok = false;
    const int32_t n = value.toInt(&ok, 10);
    return ok ? n != 0 : def;
}

bool TBaseSQL::WriteSetting(const QString &key, const QString &value)
{
    QString stored;
    const int64_t failures = Connection.failures();
    const bool exists = ReadSetting(key, stored);
    if (Connection.failures() != failures)
        return false;
    // Absent and empty read alike, so an empty value needs no row.
    if (stored == value)
        return true;
    const QString sql = exists ? UpdateText(kSettings, {fldSetValue}, {fldSetKey})
                               : InsertText(kSettings, {fldSetKey, fldSetValue});
    return ExecWrite(sql, [&](SqlQuery &q) {
               BindField(q, fldSetKey, key);
               BindField(q, fldSetValue, value);
           }) > 0;
}

bool TBaseSQL::WriteString(const QString &key, const QString &value)
{
    return WriteSetting(key, value);
}

bool TBaseSQL::WriteInteger(const QString &key, int32_t value)
{
    return WriteSetting(key, QString::number(value));
}

bool TBaseSQL::WriteInt64(const QString &key, int64_t value)
{
    return WriteSetting(key, QString::number(value));
}

bool TBaseSQL::WriteBool(const QString &key, bool value)
{
    return WriteSetting(key, value ? "1" : "0");
}

bool TBaseSQL::ResetSettingsTable()
{
    return DropTable(kSettings) && CreateSettingsTable();
}
