/*
 * Stores settings as text under a key and reads them back as strings, integers or booleans. All
 * typed readers go through ReadSetting and all typed writers through WriteSetting, which itself
 * reads first to choose between no write, an update and an insert. A reader returns nullopt only
 * when the read failed; an absent key gives the caller's default.
 */
#include "store/base_sql.h"

namespace
{

const QString kSettings = "settings";

} // namespace

std::optional<TBaseSQL::TStoredText> TBaseSQL::ReadSetting(const QString &key)
{
    // A value the engine could not hand over (out of memory) reads as empty and is reported
    // only as a failure of the connection.
    const int64_t failures = Connection.failures();
    // Found separates an absent key from one stored with empty text, which WriteSetting needs to
    // choose its statement.
    TStoredText stored;
    bool ran = false;
    if (Query.prepare("SELECT " + SqlFieldName(fldSetValue) + " FROM " + kSettings + " WHERE " +
                      ColumnEquals(fldSetKey) + ";")) {
        BindField(Query, fldSetKey, key);
        ran = Query.open();
        stored.Found = ran && !Query.eof();
        if (stored.Found)
            stored.Text = Query.text(SqlFieldName(fldSetValue));
    }
    Query.close();
    if (!ran || Connection.failures() != failures)
        return std::nullopt;
    return stored;
}

namespace
{

// The stored text parsed, def for an absent key and for a text that does not parse.
template <typename T>
std::optional<T> parsed(const std::optional<TBaseSQL::TStoredText> &stored, T def,
                        const std::function<T(const QString &, bool *)> &parse)
{
    if (!stored)
        return std::nullopt;
    if (!stored->Found)
        return def;
    bool ok = false;
    // Text out of range counts as unparsed too: "3000000000" read by ReadInteger gives the
    // default, while ReadInt64 returns the number.
    const T value = parse(stored->Text, &ok);
    return ok ? value : def;
}

} // namespace

std::optional<QString> TBaseSQL::ReadString(const QString &key, const QString &def)
{
    const std::optional<TStoredText> stored = ReadSetting(key);
    if (!stored)
        return std::nullopt;
    // A key stored with empty text gives def as well, so an empty string cannot be told from an
    // absent key here.
    return stored->Text.isEmpty() ? def : stored->Text;
}

std::optional<int32_t> TBaseSQL::ReadInteger(const QString &key, int32_t def)
{
    return parsed<int32_t>(ReadSetting(key), def,
                           [](const QString &text, bool *ok) { return text.toInt(ok, 10); });
}

std::optional<int64_t> TBaseSQL::ReadInt64(const QString &key, int64_t def)
{
    return parsed<int64_t>(ReadSetting(key), def,
                           [](const QString &text, bool *ok) { return text.toLongLong(ok, 10); });
}

std::optional<bool> TBaseSQL::ReadBool(const QString &key, bool def)
{
    // Any nonzero integer is true, so "2" reads as true, but the word "true" does not parse and
    // gives def.
    return parsed<bool>(ReadSetting(key), def,
                        [](const QString &text, bool *ok) { return text.toInt(ok, 10) != 0; });
}

bool TBaseSQL::WriteSetting(const QString &key, const QString &value)
{
    // If the old value cannot be read, nothing is written, since it would be unknown whether the
    // row exists.
    const std::optional<TStoredText> stored = ReadSetting(key);
    if (!stored)
        return false;
    // Absent and empty read alike, so an empty value needs no row.
    if (stored->Text == value)
        return true;
    const QString sql = stored->Found ? UpdateText(kSettings, {fldSetValue}, {fldSetKey})
                                      : InsertText(kSettings, {fldSetKey, fldSetValue});
    // Both statements use the same two fields, so one binder fits either. Writing no row counts as
    // failure.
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
    // The table is created again only after the drop succeeded; every stored setting is lost.
    return DropTable(kSettings) && CreateSettingsTable();
}
