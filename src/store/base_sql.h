#pragma once

#include "foundation/message_records.h"
#include "foundation/record_lists.h"
#include "foundation/service_records.h"
#include "platform/sqlite_access.h"
#include "store/column_ids.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TStoreFetchQueue;
class TStorePeerCaches;

// The latest message of one conversation (table latest).
struct TLatestVK {
    int64_t PeerId = 0;
    int64_t MsgId = 0;
};

// One peer's picture state; a chat's PeerId is its chat id plus ChatPeerBase.
struct TPeerPhotoVK {
    int64_t PeerId = 0;
    QString Url;
    bool PhotoChanged = false; // the picture is to be fetched again

    bool operator==(const TPeerPhotoVK &) const = default;
};

// The local store: one encrypted SQLite file "profile.tdb" in the profile folder, and every query
// on it. Main thread only. No operation throws: a failing statement is logged as one
// "SQL_Error: " line (through the connection's error hook) and the operation returns false, 0 or
// an empty result.
//
// Reads run on the one shared Query, which is closed again before the operation returns; every
// write runs on a statement object of its own.
//
// base_sql.cpp holds the connection, schema and versioning; column_ids.cpp the statement texts
// built from column ids, parameter binding and the changed-column comparisons; settings_table.cpp
// the settings table.
class TBaseSQL
{
public:
    static constexpr int32_t kBaseVersion = 23;

    // An empty folder means the profile folder, looked up when the file is opened.
    explicit TBaseSQL(const QString &folder = QString());
    TBaseSQL(const TBaseSQL &) = delete;
    TBaseSQL &operator=(const TBaseSQL &) = delete;

    int64_t LastVacuum = 0; // Unix seconds of the last VACUUM started
    int32_t BaseVer = 0;    // schema version found at open, before it was rewritten
    SqlConnection Connection;
    SqlQuery Query;

    QString DatabasePath() const;

    // Opens or creates the file and brings the schema to kBaseVersion; false when the store
    // can't be used.
    bool OpenBase();
    bool Connect();
    bool CreateSettingsTable();
    // Reads "BaseVer"; a file of another version loses every table but settings. False when
    // the old tables could not be dropped or the version not written.
    bool CheckVersion();
    // Creates what is missing and empties the trash tables.
    bool CreateTables();
    // Every table and view but settings; false when any drop failed (the rest still dropped).
    bool DropAll();
    bool DropTable(const QString &name);
    bool DropView(const QString &name);
    // kind is "table" or "view".
    bool ObjectExists(const QString &name, const QString &kind);
    int32_t RowCount(const QString &table);

    void StartTransaction();
    bool Commit();

    void LogError(const SqlError &e);

    void Vacuum();
    // At most once an hour, and only while the user is idle.
    void VacuumIfIdle();

    // ---- column ids and statement texts ----

    // Names joined by ", ", each preceded by ":" with asParams.
    static QString ColumnList(const TSqlFields &fields, bool asParams);
    // "name=:name", or "VELTOLOWER(name) = VELTOLOWER(:name)" when case-insensitive.
    static QString ColumnEquals(int32_t id, bool caseInsensitive = false);
    static QString SetList(const TSqlFields &fields);
    // The two statements of a keyed upsert: UPDATE of the changed columns by the key columns,
    // or INSERT of the given columns.
    static QString UpdateText(const QString &table, const TSqlFields &fields,
                              const TSqlFields &keys);
    static QString InsertText(const QString &table, const TSqlFields &fields);

    // Binds the parameter of a column in the type the id table gives it: numbers and Booleans
    // from an integer, texts and blobs from their own types.
    static void BindField(SqlQuery &q, int32_t id, int64_t value);
    static void BindField(SqlQuery &q, int32_t id, const QString &value);
    static void BindField(SqlQuery &q, int32_t id, const QByteArray &value);

    // Runs one write on a statement object of its own; the rows affected, -1 on failure.
    int64_t ExecWrite(const QString &sql, const std::function<void(SqlQuery &)> &bind = {});

    // Add to fields the ids of the columns in which New differs from Stored; nothing when the
    // keys differ. Texts of users, names and chats compare by the user's locale.
    static void DiffUser(const TUserVK &New, const TUserVK &Stored, TSqlFields &fields);
    static void DiffName(const TUserNameVK &New, const TUserNameVK &Stored, TSqlFields &fields);
    static void DiffChat(const TChatVK &New, const TChatVK &Stored, TSqlFields &fields);
    static void DiffApp(const TAppInfoVK &New, const TAppInfoVK &Stored, TSqlFields &fields);
    static void DiffLatest(const TLatestVK &New, const TLatestVK &Stored, TSqlFields &fields);
    // New may take over the stored playable address of a video (AttachmentsDiffer); body, date,
    // conversation, author and chat action are never compared.
    static void DiffMsg(TMessageVK &New, const TMessageVK &Stored, TSqlFields &fields);

    // ---- users, name cases, chats and apps (peer_rows.cpp) ----

    // Where reading user and chat rows reports them, and what the display still lacks; either
    // may be unset, and then nothing is reported.
    TStorePeerCaches *PeerCaches = nullptr;
    TStoreFetchQueue *FetchQueue = nullptr;

    // On query, or on the shared Query when none is given.
    bool GetUser(int64_t userId, TUserVK &user, SqlQuery *query = nullptr);
    // On a query of its own, for use while the shared Query is open.
    bool GetUserPrivate(int64_t userId, TUserVK &user);
    // Writes the changed columns only; a record without activity keeps the stored one. Sets
    // user's LastUpdate (stampNow), LastActivity and PhotoChanged as written.
    bool SetUser(int64_t userId, TUserVK &user, bool stampNow, SqlQuery *query = nullptr);
    // Moves a stored user's last activity forward; time 0 is now.
    bool SetLastActivity(int64_t userId, int64_t time);
    // The last activity of every dialog partner from their newest incoming message.
    bool RefreshLastActivity();
    // The name above a message: its author's, or the account's for an outgoing one; "..." and
    // authorId to fetch when the author is not stored.
    QString GetAuthorName(int64_t userId, uint32_t flags, int64_t &authorId);

    bool GetName(int64_t userId, int32_t nameCase, TUserNameVK &name, SqlQuery *query = nullptr);
    bool GetNamePrivate(int64_t userId, int32_t nameCase, TUserNameVK &name);
    bool SetName(int64_t userId, int32_t nameCase, TUserNameVK &name);
    // The line of a chat service message; "..." until the acting user and the member's name in
    // the accusative are stored.
    QString GetActionText(int64_t userId, const TChatActionVK &action, bool highlight);

    bool GetChat(int64_t chatId, TChatVK &chat);
    bool SetChat(int64_t chatId, TChatVK &chat);
    bool DeleteChat(int64_t chatId, bool fromTrash);
    bool TrashChat(int64_t chatId);
    bool RestoreChat(int64_t chatId);

    bool GetApp(int64_t appId, TAppInfoVK &app);
    // Stamps app's Time with now.
    bool SetApp(int64_t appId, TAppInfoVK &app);

    // ---- search (search_queries.cpp) ----

    // Appends the peer ids of friends and communities whose first or last name, and of chats
    // whose title, contains text, whatever the case; true when anything matched.
    bool Search(const QString &text, TSomeIdList &ids);

    // ---- picture and refresh bookkeeping (peer_pictures.cpp) ----

    bool GetPeerPhoto(int64_t peerId, TPeerPhotoVK &photo);
    // Appends the peers whose picture is pending and was last requested more than interval
    // seconds ago, users first; at most limit when limit > 0.
    bool LoadPhotoUpdates(std::vector<TPeerPhotoVK> &list, int32_t limit, int32_t interval);
    // Of peerId alone, or of every peer of list when one is given.
    bool SetPhotoPending(int64_t peerId, const std::vector<TPeerPhotoVK> *list, bool pending);
    bool SetPhotoRequested(const std::vector<TPeerPhotoVK> &list);
    // Appends the users whose rows were refreshed more than age seconds ago.
    bool LoadStaleUsers(TSomeIdList &ids, int32_t limit, int32_t age);

    // ---- settings table ----

    bool ReadSetting(const QString &key, QString &value);
    // The default also for a stored empty text.
    QString ReadString(const QString &key, const QString &def);
    // The default also for a stored text that is not a decimal number of the type.
    int32_t ReadInteger(const QString &key, int32_t def);
    int64_t ReadInt64(const QString &key, int64_t def);
    bool ReadBool(const QString &key, bool def);
    // Writes only when the stored text differs; true also when nothing needed writing.
    bool WriteSetting(const QString &key, const QString &value);
    bool WriteString(const QString &key, const QString &value);
    bool WriteInteger(const QString &key, int32_t value);
    bool WriteInt64(const QString &key, int64_t value);
    bool WriteBool(const QString &key, bool value);
    // Every option, the stored session and "BaseVer" are gone afterwards.
    bool ResetSettingsTable();

private:
    void ReadUserRow(SqlQuery &q, TUserVK &user);
    void ReadChatRow(TChatVK &chat);
    bool SchemaComplete();
    bool RemoveDatabaseFiles();

    QString folder_;
};

extern TBaseSQL *BaseSQL;
