/*
 * Maps numeric column ids to names and bind types, and on that table builds the SQL text, binds
 * the values and works out which columns of a record need writing. A typical update starts in one
 * of the Diff functions, which appends the ids of changed columns to a list; UpdateText turns that
 * list and the key ids into a statement, and ExecWrite prepares it, lets the caller bind values
 * through BindField, and runs it. Text and binding meet only through the column name, so both must
 * use the same ids. Composed texts are kept per thread.
 */
#include "store/column_ids.h"

#include "foundation/message_ops.h"
#include "store/base_sql.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{

struct FieldInfo {
    int32_t id;
    // Not unique across the table: "user_id" serves users, names, messages and views alike, so a
    // name identifies a column only within one statement.
    const char *name;
    TSqlFieldType type;
};

using T = TSqlFieldType;

// Sorted by id.
constexpr FieldInfo kFields[] = {
    {fldSetKey, "p", T::Text},
    {fldSetValue, "v", T::Text},
    {fldUserId, "user_id", T::Int64},
    {fldUserFirstName, "first_name", T::Text},
    {fldUserLastName, "last_name", T::Text},
    {fldUserPhoto, "photo", T::Text},
    {fldUserFriend, "friend", T::UInt8},
    {fldUserFlags, "flags", T::UInt32},
    {fldUserGender, "gender", T::UInt8},
    {fldUserLastSeen, "last_seen", T::Int64},
    {fldUserPlatform, "platform", T::UInt8},
    {fldUserLastUpd, "last_upd", T::Int64},
    {fldUserUpdPh, "upd_ph", T::Boolean},
    {fldUserUpdRq, "upd_rq", T::Int64},
    {fldUserLastAct, "last_act", T::Int64},
    {fldNameUserId, "user_id", T::Int64},
    {fldNameCase, "name_case", T::Int32},
    {fldNameFirstName, "first_name", T::Text},
    {fldNameLastName, "last_name", T::Text},
    {fldMsgId, "msg_id", T::Int64},
    {fldMsgPeerId, "peer_id", T::Int64},
    {fldMsgUserId, "user_id", T::Int64},
    {fldMsgDate, "msg_dt", T::Int64},
    {fldMsgFlags, "flags", T::UInt32},
    {fldMsgBody, "body", T::Text},
    {fldMsgExtra, "extra", T::Blob},
    {fldMsgGeo, "geo", T::Blob},
    {fldMsgAttachs, "attachs", T::Blob},
    {fldMsgFwds, "fwds", T::Blob},
    {fldChatId, "chat_id", T::Int64},
    {fldChatAdminId, "admin_id", T::Int64},
    {fldChatFlags, "flags", T::UInt32},
    {fldChatTitle, "title", T::Text},
    {fldChatPhoto, "photo", T::Text},
    {fldChatUsers, "users", T::Blob},
    {fldChatUpdPh, "upd_ph", T::Boolean},
    {fldChatUpdRq, "upd_rq", T::Int64},
    {fldLatestPeerId, "peer_id", T::Int64},
    {fldLatestMsgId, "msg_id", T::Int64},
    {fldAppId, "app_id", T::Int64},
    {fldAppName, "app_name", T::Text},
    {fldAppLastUpd, "last_upd", T::Int64},
    {fldViewMsgId, "msg_id", T::None},
    {fldViewPeerId, "peer_id", T::None},
    {fldViewUserId, "user_id", T::None},
    {fldViewDate, "msg_dt", T::None},
    {fldViewFlags, "flags", T::None},
    {fldViewBody, "body", T::None},
    {fldViewExtra, "extra", T::None},
    {fldViewTitle, "title", T::None},
};

// FindField does a binary search, so an entry placed out of order could become unfindable; this
// turns that mistake into a build error.
static_assert(std::is_sorted(std::begin(kFields), std::end(kFields),
                             [](const FieldInfo &a, const FieldInfo &b) { return a.id < b.id; }));

// The search yields the first entry whose id is not below the one asked for, so the id must still
// be compared. Asking for 113 lands on 200, which does not match and gives null; 900 runs off the
// end and gives null too.
const FieldInfo *FindField(int32_t id)
{
    const auto *it = std::lower_bound(std::begin(kFields), std::end(kFields), id,
                                      [](const FieldInfo &f, int32_t v) { return f.id < v; });
    return it != std::end(kFields) && it->id == id ? it : nullptr;
}

// Names the user would call the same are no change worth a write.
bool SameLocaleText(const QString &a, const QString &b)
{
    return QString::localeAwareCompare(a, b) == 0;
}

// Members are compared by position, and lists of different length differ. The same people in
// another order, such as 1, 2 against 2, 1, therefore count as a change.
bool SameMembers(const TChatUsersVK &a, const TChatUsersVK &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TChatUserVK &x, const TChatUserVK &y) {
                          // The cheap id comparisons come first, so the locale comparison runs
                          // only for entries that already agree on both ids.
                          return x.UserId == y.UserId && x.InvitedBy == y.InvitedBy &&
                                 SameLocaleText(x.Text, y.Text);
                      });
}

} // namespace

bool InSqlFields(int32_t id, const TSqlFields &fields)
{
    return std::find(fields.begin(), fields.end(), id) != fields.end();
}

// Keeps the list free of repeats, since a repeated id would name its column twice in the composed
// statement. The scan is linear, which suits lists no longer than a table's columns.
void AddSqlField(int32_t id, TSqlFields &fields)
{
    if (!InSqlFields(id, fields))
        fields.push_back(id);
}

QString SqlFieldName(int32_t id)
{
    // Made once: a name is asked for by every parameter bound.
    static const std::vector<QString> names = [] {
        std::vector<QString> made;
        for (const FieldInfo &f : kFields)
            made.push_back(QString::fromLatin1(f.name));
        return made;
    }();
    const FieldInfo *f = FindField(id);
    // The names vector is filled in kFields order, so an entry's offset in the table is also its
    // index here.
    return f ? names[size_t(f - std::begin(kFields))] : QString();
}

TSqlFieldType SqlFieldType(int32_t id)
{
    const FieldInfo *f = FindField(id);
    return f ? f->type : TSqlFieldType::None;
}

// For ids 300 and 301 this gives "msg_id, peer_id", or ":msg_id, :peer_id" as parameters. Both
// forms keep the order of the list, which is what lets InsertText pair each column with its value.
QString TBaseSQL::ColumnList(const TSqlFields &fields, bool asParams)
{
    QStringList names;
    for (int32_t id : fields)
        names << (asParams ? ":" : "") + SqlFieldName(id);
    return names.join(", ");
}

// The parameter takes the column's own name, so a column used twice in one statement shares a
// single value. An update thus cannot set a key column to a new value while matching its old one.
QString TBaseSQL::ColumnEquals(int32_t id, bool caseInsensitive)
{
    const QString name = SqlFieldName(id);
    if (caseInsensitive)
        return "VELTOLOWER(" + name + ") = VELTOLOWER(:" + name + ")";
    return name + "=:" + name;
}

QString TBaseSQL::SetList(const TSqlFields &fields)
{
    QStringList terms;
    for (int32_t id : fields)
        terms << ColumnEquals(id);
    return terms.join(", ");
}

namespace
{

// A statement text composed once per table and columns: saving composes one for every message.
QString Composed(const QString &table, const TSqlFields &fields, const TSqlFields &keys,
                 const std::function<QString()> &compose)
{
    // One cache per thread needs no lock; the price is that each thread composes its own copy.
    // Entries are not removed, so table names should come from a small fixed set.
    thread_local QHash<QString, QString> texts;
    QString key = table + QChar(0);
    // Each id becomes one UTF-16 unit, which holds for ids up to 65535; the table's highest is
    // 807.
    for (int32_t id : fields)
        key += QChar(char16_t(id));
    // Separates fields from keys. Without it, fields 101 and 100 with no keys would share an entry
    // with field 101 keyed by 100.
    key += QChar(0);
    for (int32_t id : keys)
        key += QChar(char16_t(id));
    auto it = texts.constFind(key);
    if (it == texts.cend())
        it = texts.insert(key, compose());
    return *it;
}

// Field 101 with key 100 on users gives "UPDATE users SET first_name=:first_name WHERE
// user_id=:user_id;". Both lists must be non-empty, or the SET or WHERE part is left blank and the
// SQL does not parse.
QString ComposeUpdateText(const QString &table, const TSqlFields &fields, const TSqlFields &keys)
{
    QStringList conditions;
    for (int32_t id : keys)
        conditions << TBaseSQL::ColumnEquals(id);
    return "UPDATE " + table + " SET " + TBaseSQL::SetList(fields) + " WHERE " +
           conditions.join(" AND ") + ";";
}

} // namespace

QString TBaseSQL::UpdateText(const QString &table, const TSqlFields &fields, const TSqlFields &keys)
{
    // Capturing by reference works because Composed calls the function, if at all, before
    // returning and does not keep it.
    return Composed(table, fields, keys, [&] { return ComposeUpdateText(table, fields, keys); });
}

QString TBaseSQL::InsertText(const QString &table, const TSqlFields &fields, const QString &verb)
{
    // The verb is part of the cache key, so different verbs on one table, and an update of it, get
    // separate texts.
    return Composed(verb + ' ' + table, fields, {}, [&] {
        return verb + " INTO " + table + " (" + ColumnList(fields, false) + ") VALUES (" +
               ColumnList(fields, true) + ");";
    });
}

// The column's type decides the width, and narrower types drop the high bits: 300 bound to a UInt8
// column arrives as 44. Callers must pass values that fit.
void TBaseSQL::BindField(SqlQuery &q, int32_t id, int64_t value)
{
    const QString name = SqlFieldName(id);
    switch (SqlFieldType(id)) {
    case TSqlFieldType::UInt8:
        q.bindUInt8(name, uint8_t(value));
        break;
    case TSqlFieldType::Int32:
        q.bindInt32(name, int32_t(value));
        break;
    case TSqlFieldType::UInt32:
        q.bindUInt32(name, uint32_t(value));
        break;
    case TSqlFieldType::Boolean:
        // Compared with zero rather than cast to a narrow integer, so 256 is still true.
        q.bindBool(name, value != 0);
        break;
    // Takes Int64 columns, and also ids whose type is None, Text or Blob.
    default:
        q.bindInt64(name, value);
        break;
    }
}

void TBaseSQL::BindField(SqlQuery &q, int32_t id, const QString &value)
{
    q.bindText(SqlFieldName(id), value);
}

void TBaseSQL::BindField(SqlQuery &q, int32_t id, const QByteArray &value)
{
    q.bindBlob(SqlFieldName(id), value);
}

// Returns -1 when preparing or executing fails, otherwise the affected row count. Zero is not a
// failure, so callers should test for a negative result.
int64_t TBaseSQL::ExecWrite(const QString &sql, const std::function<void(SqlQuery &)> &bind)
{
    SqlQuery statement(Connection);
    if (!statement.prepare(sql))
        return -1;
    // Binding has to sit between prepare and execute. An empty function is allowed for statements
    // without parameters; calling it would throw.
    if (bind)
        bind(statement);
    if (!statement.execute())
        return -1;
    return statement.rowsAffected();
}

// Appends to whatever the list already holds. Records with different ids are not compared and
// leave the list untouched, which looks the same to the caller as no change. The upd_ph and upd_rq
// columns are not considered here.
void TBaseSQL::DiffUser(const TUserVK &New, const TUserVK &Stored, TSqlFields &fields)
{
    if (New.Id != Stored.Id)
        return;
    if (!SameLocaleText(New.FirstName, Stored.FirstName))
        AddSqlField(fldUserFirstName, fields);
    if (!SameLocaleText(New.LastName, Stored.LastName))
        AddSqlField(fldUserLastName, fields);
    if (!SameLocaleText(New.Photo, Stored.Photo))
        AddSqlField(fldUserPhoto, fields);
    if (New.FriendStatus != Stored.FriendStatus)
        AddSqlField(fldUserFriend, fields);
    if (New.Flags != Stored.Flags)
        AddSqlField(fldUserFlags, fields);
    if (New.Gender != Stored.Gender)
        AddSqlField(fldUserGender, fields);
    if (New.LastSeen != Stored.LastSeen)
        AddSqlField(fldUserLastSeen, fields);
    if (New.Platform != Stored.Platform)
        AddSqlField(fldUserPlatform, fields);
    if (New.LastUpdate != Stored.LastUpdate)
        AddSqlField(fldUserLastUpd, fields);
    if (New.LastActivity != Stored.LastActivity)
        AddSqlField(fldUserLastAct, fields);
}

// A name is identified by user and case together, so both must match before the texts are
// compared.
void TBaseSQL::DiffName(const TUserNameVK &New, const TUserNameVK &Stored, TSqlFields &fields)
{
    if (New.UserId != Stored.UserId || New.NameCase != Stored.NameCase)
        return;
    if (!SameLocaleText(New.FirstName, Stored.FirstName))
        AddSqlField(fldNameFirstName, fields);
    if (!SameLocaleText(New.LastName, Stored.LastName))
        AddSqlField(fldNameLastName, fields);
}

void TBaseSQL::DiffChat(const TChatVK &New, const TChatVK &Stored, TSqlFields &fields)
{
    if (New.ChatId != Stored.ChatId)
        return;
    if (New.AdminId != Stored.AdminId)
        AddSqlField(fldChatAdminId, fields);
    if (New.Flags != Stored.Flags)
        AddSqlField(fldChatFlags, fields);
    if (!SameLocaleText(New.Title, Stored.Title))
        AddSqlField(fldChatTitle, fields);
    if (!SameLocaleText(New.Photo, Stored.Photo))
        AddSqlField(fldChatPhoto, fields);
    if (!SameMembers(New.Users, Stored.Users))
        AddSqlField(fldChatUsers, fields);
}

// The title is compared exactly, unlike the names of users and chats, so any difference in its
// characters is reported.
void TBaseSQL::DiffApp(const TAppInfoVK &New, const TAppInfoVK &Stored, TSqlFields &fields)
{
    if (New.AppId != Stored.AppId)
        return;
    if (New.Title != Stored.Title)
        AddSqlField(fldAppName, fields);
    if (New.Time != Stored.Time)
        AddSqlField(fldAppLastUpd, fields);
}

void TBaseSQL::DiffLatest(const TLatestVK &New, const TLatestVK &Stored, TSqlFields &fields)
{
    if (New.PeerId != Stored.PeerId)
        return;
    if (New.MsgId != Stored.MsgId)
        AddSqlField(fldLatestMsgId, fields);
}

// Flags, attachments, geo and forwards are the parts compared; a difference in the body or date
// alone adds no field.
void TBaseSQL::DiffMsg(TMessageVK &New, const TMessageVK &Stored, TSqlFields &fields)
{
    if (New.Id != Stored.Id)
        return;
    if (New.Flags != Stored.Flags)
        AddSqlField(fldMsgFlags, fields);
    if (AttachmentsDiffer(New.Attachments, Stored.Attachments))
        AddSqlField(fldMsgAttachs, fields);
    if (GeoDiffers(New.Geo, Stored.Geo))
        AddSqlField(fldMsgGeo, fields);
    if (ForwardedDiffer(New.Forwards, Stored.Forwards))
        AddSqlField(fldMsgFwds, fields);
}
