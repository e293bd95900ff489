#pragma once

#include "foundation/message_records.h"
#include "foundation/misc_utils.h"
#include "foundation/record_lists.h"
#include "foundation/service_records.h"
#include "platform/sqlite_access.h"
#include "store/column_ids.h"
#include "store/derived_rebuild.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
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
    // A file the engine called damaged while the store ran is kept aside as it closes, as at
    // open, so that the next start begins anew instead of meeting the damage again.
    ~TBaseSQL();
    TBaseSQL(const TBaseSQL &) = delete;
    TBaseSQL &operator=(const TBaseSQL &) = delete;

    int64_t LastVacuum = 0; // Unix seconds of the last VACUUM started
    int32_t BaseVer = 0;    // schema version found at open, before it was rewritten
    SqlConnection Connection;
    SqlQuery Query;

    QString DatabasePath() const;
    // Where a damaged file, or one that does not open under the program's key, is kept: the
    // name plus ".bad", or ".bad2" and on when a file or its journal, log or index has that
    // name already, so that no file kept earlier is ever replaced.
    QString AsidePath() const;

    // Opens or creates the file and brings the schema to kBaseVersion; false when the store
    // can't be used, with the reason in the log. A file the engine calls damaged is kept aside
    // and a new one started, with the settings and the outgoing queue as far as they can be
    // read; a failure of any other kind leaves the file as it is.
    bool OpenBase();
    // synced false: no write waits for the disk until the caller sets it back.
    bool Connect(bool synced = true);
    bool MakeNewFile();
    bool CreateSettingsTable();
    // Reads "BaseVer"; a file of another version loses every table but settings. False when
    // the version could not be read or written, or the old tables not dropped.
    bool CheckVersion();
    // Creates what is missing and empties the trash tables. The tables derived from the stored
    // messages (messages_late, dialogs_order), when a store of an earlier version or one that
    // lost them has messages to make them from, are made on a thread of their own
    // (TDerivedRebuild); until they are in the file, what reads them reads the plain tables.
    bool CreateTables();
    // The derived tables are in the file and kept: false only while they are being made anew
    // after the open, or for the rest of the run when that failed.
    bool DerivedTablesReady() const;
    // Given to the work that makes them anew; for tests.
    TDerivedRebuild::THook RebuildHook;
    // Every table and view but settings, and but the outgoing queue with keepQueue; false when
    // any drop failed (the rest still dropped). The list's reach is owed from then on.
    bool DropAll(bool keepQueue = false);
    bool DropTable(const QString &name);
    bool DropView(const QString &name);
    // kind is "table" or "view".
    bool ObjectExists(const QString &name, const QString &kind);
    int32_t RowCount(const QString &table);

    // True when this call began a transaction.
    bool StartTransaction();
    // False, with the transaction rolled back, when any statement inside it failed.
    bool Commit();
    // Takes back the open transaction with what waits for its commit.
    void RollBack();
    // Runs work inside one transaction, rolled back when work fails or any statement inside
    // it failed, or inside the caller's transaction when one is already open; false when the
    // transaction could not begin (work then does not run), work failed, a statement of the
    // transaction failed or the commit did.
    bool InOneTransaction(const std::function<bool()> &work);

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
    // or INSERT (or the verb given) of the given columns.
    static QString UpdateText(const QString &table, const TSqlFields &fields,
                              const TSqlFields &keys);
    static QString InsertText(const QString &table, const TSqlFields &fields,
                              const QString &verb = QStringLiteral("INSERT"));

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
    // Hands the peer caches a row read or written: at once outside a transaction, and inside one
    // only once its commit kept what it wrote; a rollback drops it. A cache that took a row the
    // store then took back would show it for the rest of the run.
    template <class TFn> void ToPeerCaches(TFn &&put)
    {
        if (!PeerCaches)
            return;
        if (Connection.inTransaction())
            peerCachesDue_.emplace_back(std::forward<TFn>(put));
        else
            put(*PeerCaches);
    }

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
    // whose title, contains text, whatever the case; true when anything matched. A look that
    // failed appends nothing and answers false.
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

    // ---- message rows (message_rows.cpp) ----

    // The message table an operation on single messages works on: 0 messages, 1 xdmsgs (trash),
    // 2 mqueue (outgoing queue); any other value names no table and the statement fails.
    using TMsgTableKind = uint8_t;
    static constexpr TMsgTableKind kTableMessages = 0;
    static constexpr TMsgTableKind kTableTrash = 1;
    static constexpr TMsgTableKind kTableQueue = 2;
    using TMsgList = std::vector<TMessageVK>;
    using TDialogList = std::vector<TDialogVK>;

    // Msg is not cleared first.
    bool GetMessage(int64_t msgId, TMessageVK &msg, bool previews, bool previewFlag,
                    TMsgTableKind kind = 0);
    bool MessageExists(int64_t msgId, TMsgTableKind kind = 0);
    // Inserts a new message, or writes the changed flags and parts of a stored one. A copy into
    // the history takes the changes told of it (TakeToldChanges). The title flag of a stored
    // message stays, and a read incoming message becomes unread again only when told so; these
    // adjustments are left in msg.
    bool SaveMessage(int64_t msgId, TMessageVK &msg, TMsgTableKind kind = 0);
    // Writes what changed of a message whose stored row the caller has just read (GetMessage
    // without previews), as a change told of it: no new row is offered, the stored one is not
    // read again, and none of the rules that keep a later copy from undoing the row applies.
    bool SaveStoredMessage(int64_t msgId, TMessageVK &msg, const TMessageVK &stored,
                           TMsgTableKind kind = 0);
    // True when the statement ran, whether or not a row existed.
    bool DeleteMessage(int64_t msgId, TMsgTableKind kind = 0);
    bool DeletePeerMessages(int64_t peerId, TMsgTableKind kind = 0);
    // True when the row changed: a set needs none of mask's bits, a clear all of them.
    bool ChangeMessageFlags(int64_t msgId, uint32_t mask, bool clear, TMsgTableKind kind = 0);
    // Up to maxMsgId (0: every message); byDirection limits it to outgoing or incoming ones.
    bool ChangePeerFlags(int64_t peerId, int64_t maxMsgId, uint32_t mask, bool clear,
                         TMsgTableKind kind, bool byDirection, bool outgoing);
    // Moves a conversation into the trash; true when it had rows to move. What the trash kept
    // of it before stays: a message of it may be restored yet.
    bool TrashPeerMessages(int64_t peerId);
    bool RestoreMessage(int64_t peerId, int64_t msgId);

    // ---- changes the service told of messages (told_changes.cpp) ----
    // An answer made before a change the service then told may come after it: a fetch, a part
    // of a catch-up, a page of the list or of a history. Every copy of a message that SaveMessage
    // stores takes the changes told so far, so that no older copy undoes one. They are kept for
    // the run: no answer outlives it, and the next run's answers are made after them.

    // The conversation's messages of that direction are read up to upToId: its read mark moves
    // forward to it, never back, and its rows up to it in the trash and in the history lose the
    // unread bit. True when a row changed.
    bool ReadUpTo(int64_t peerId, int64_t upToId, bool outgoing);
    // The message has the bits of set and lost those of cleared; peerId is its conversation, 0
    // when not known.
    void FlagsTold(int64_t msgId, int64_t peerId, uint32_t set, uint32_t cleared);
    // A copy of the message as the changes told make it. A copy that came shown and leaves
    // hidden is noted (TakeHiddenCopies).
    void TakeToldChanges(int64_t msgId, TMessageVK &msg);
    // The copies stored since the last call that a change told before them hid, each with its
    // conversation: an answer made before the change showed the message, and may have been
    // asked for what the conversation shows.
    std::map<int64_t, int64_t> TakeHiddenCopies();
    // A message told shown again (restored) that the store could not place, as the stored history
    // of its conversation does not reach down to it: a page on its way, made while the message
    // was deleted, would leave a hole where it belongs. heldAt is where the change was told.
    void ShownAgainOwed(int64_t peerId, int64_t msgId, int64_t heldAt);
    // The owed messages of the conversation that its stored history reaches now while the store
    // lacks them, each with where it was told: they are to be fetched, and owed here no more.
    // Those stored meanwhile are owed no more either.
    std::vector<std::pair<int64_t, int64_t>> TakeShownAgainReached(int64_t peerId);
    // The store holds a message of the conversation older than msgId: a message of that id
    // belongs inside the stored history.
    bool HistoryReaches(int64_t peerId, int64_t msgId);
    // For a store that starts over: what was told of the messages it held is gone with them.
    void ForgetToldChanges();

    // ---- flag filters (flags_filter_sql.cpp) ----

    // The condition on the flags column, without a leading " AND "; empty for an empty filter.
    static QString FlagsFilterSql(const TFlagsFilter &filter);
    static QString FlagsMaskSql(uint32_t mask, bool mustBeSet, bool joinWithAnd);

    // ---- conversation list rows (dialog_rows.cpp) ----

    // How far down the stored conversations are the service's list without a gap: a store
    // emptied since also holds scattered ones (a message fetched for a change caught up on it,
    // the user's queue), below which the list must not page on as though it had all above them.
    // kListReachWhole: all of them (also a store older than the mark); kListReachOwed: none, the
    // service's top is owed; otherwise down to the conversation whose latest message is this.
    static constexpr int64_t kListReachWhole = 0;
    static constexpr int64_t kListReachOwed = -1;
    // Nothing when the look failed.
    std::optional<int64_t> ListReach();
    // What was known of the list's end goes with the reach it was known of.
    bool SetListReach(int64_t reach);
    // Whether the service listed nothing below the reach when its last page within it came: a
    // conversation it lists below the reach since belongs at the end of the stored list. False
    // for a store older than the mark. Nothing when the look failed.
    std::optional<bool> ListEndReached();
    // A page of the service's list, asked from startMsgId (0: the top), was stored; lowestMsgId
    // is the lowest latest message of its conversations, 0 for a page without any; endReached:
    // the page held fewer conversations than asked, the service has none below them. The reach
    // moves down when the page began within it, and the page tells whether it is the list's end.
    bool ExtendListReach(int64_t startMsgId, int64_t lowestMsgId, bool endReached);
    // The conversations the store holds messages of but none the user can see, which it does not
    // list: whether the service still shows a message of each is asked.
    bool LoadPeersShowingNothing(TSomeIdList &ids);

    // A conversation's latest row names its newest message the user can see (neither deleted
    // nor spam): the list shows that message and sorts the conversation by it, as the service
    // lists it. Told of a message, it only moves forward, and never to a hidden one; the writers
    // of a message's flags move it back when its message is hidden, and forward when a newer one
    // is shown again (LatestFollowsShown).
    bool SetLatest(int64_t peerId, int64_t msgId);
    // After a message of the conversation (msgId 0: any number of them) was hidden, or shown:
    // its row moves to its newest message shown, or goes when none is left; a message shown
    // lists a conversation without a row.
    bool LatestFollowsShown(int64_t peerId, int64_t msgId, bool shown);
    bool GetLatest(int64_t peerId, TLatestVK &latest);
    bool DeleteLatest(int64_t peerId);
    bool ClearLatest();
    bool RebuildLatest();
    // Conversations whose latest message is at or below maxMsgId (0: all); the limit does not
    // cap the count, limit 0 gives 0. Nothing when the look failed.
    std::optional<int32_t> CountDialogs(int64_t maxMsgId, int32_t limit);
    bool GetDialog(int64_t peerId, TDialogVK &dialog);
    // Newest first, maxMsgId inclusive; rows without peer or user are left out.
    bool LoadDialogs(TDialogList *list, int64_t maxMsgId, int32_t limit);
    static QString DialogsPageSql(int64_t maxMsgId, int32_t limit);
    // The rows of dialogs_order as the stored rows give them (peer_id, msg_id, msg_dt, aside).
    static QString DialogOrderSelect();
    // Creates dialogs_order, the rows of dialogs that the list shows with what orders them, fills
    // it with rows (a SELECT of the columns of DialogOrderSelect) and adds the triggers that keep
    // it with latest and messages.
    static QString DialogOrderSchema(const QString &rows = DialogOrderSelect());
    // The condition on a message's flags column that the user can see it: neither deleted nor
    // spam.
    static QString ShownSql(const QString &flags);
    // Moves the latest rows of a file kept without that rule off hidden messages.
    static QString LatestOffHiddenSql();
    // Drops the triggers that keep dialogs_order, which is then no longer read.
    static QString DialogOrderUnkept();
    // Creates dialogs_order empty with its indexes, and nothing that keeps it.
    static QString DialogOrderTable();
    // The triggers that keep dialogs_order from now on.
    static QString DialogOrderTriggers();
    // Brings dialogs_order on connection up to the conversations named in the table changes
    // (peer_id, msg_id: a conversation whose latest row changed, with no msg_id, or a message
    // added, changed or deleted), as the triggers would have kept them.
    static bool CatchUpDialogOrder(SqlConnection &connection, const QString &changes);

    // ---- outgoing queue table (queue_queries.cpp) ----
    // The reads add nothing and answer false when a row could not be read: a list cut short is
    // never taken for the whole. A queued message is read with the date it was written, however
    // late and often it is read again: the list and the view show a message that failed, waited
    // and was sent again at the time the user wrote it.

    bool PeerQueueBusy(int64_t peerId);
    bool GetQueuedDialog(int64_t peerId, TDialogVK &dialog);
    // Puts each conversation's newest queued message in place of its entry in list.
    bool LoadQueuedDialogs(TDialogList *list);
    bool LoadQueue(TMsgList *list, int64_t peerId, bool atFront, bool ascending, bool previews,
                   bool previewFlag);
    bool LoadQueueIds(TSomeIdList *ids, int64_t peerId, uint32_t mask);
    // The same for every conversation, by peer id; a conversation with no such row is absent.
    bool LoadQueueIdsByPeer(std::map<int64_t, TSomeIdList> *ids, uint32_t mask);
    // The oldest ready message of every conversation, in ascending id order; the held rows,
    // named by local id, are passed over as if they were not ready.
    bool NextToSend(TMsgList *list, const std::set<int64_t> &held = {});
    // Nothing stays marked as being sent; every queued message is failed but the spared ones,
    // named by local id. True when a row changed.
    bool FailAllQueued(const std::set<int64_t> &spared = {});
    // The same for the messages of one conversation.
    bool FailPeerQueued(int64_t peerId, const std::set<int64_t> &spared);
    // The service's copy of a queued message came: its row, named by the copy's random_id and
    // found only in the copy's conversation, leaves the queue. False when the delete failed.
    bool DeleteQueuedCopy(int64_t randomId, int64_t peerId);

    // ---- message history (history_queries.cpp) ----

    // Newest first; the bound is inclusive, older bounds from above, newer from below; limit 0
    // reads every row.
    bool LoadMessages(TMsgList *list, int64_t peerId, int64_t boundMsgId, int32_t limit, bool older,
                      bool previews, bool previewFlag);
    // How LoadMessages reaches an older page: down the date index from the newest message,
    // through the id index below the bound then sorted, or from the rows whose dates are in line
    // with their ids and those kept aside in messages_late.
    enum class THistoryPlan { FromNewest, FromOldest, InLineRows };
    static QString HistoryPageSql(int64_t boundMsgId, int32_t limit, bool older, THistoryPlan plan);
    // The rows of messages_late as the stored messages give them (peer_id, msg_id).
    static QString LateRowsSelect();
    // Creates messages_late empty.
    static QString LateRowsTable();
    // Creates messages_late and fills it with rows (a SELECT of the columns of LateRowsSelect).
    static QString LateRowsSchema(const QString &rows = LateRowsSelect());
    // Which upkeep keeps messages_late, in the file's user version.
    static constexpr int64_t kLateRowsUpkeep = 1;
    // A message added to the messages table, with the conversation and date of its row.
    struct TLateRow {
        int64_t PeerId, MsgId, Date;
    };
    // Puts aside on connection what the added messages put out of line.
    static void KeepLateRowsOn(SqlConnection &connection, std::vector<TLateRow> added);
    // Brings messages_late on connection up to the messages named in the table changes
    // (peer_id, msg_id; rows without a msg_id are passed over), each as the rows of its
    // conversation place it now; the list stays as KeepLateRowsOn keeps it.
    static bool CatchUpLateRows(SqlConnection &connection, const QString &changes);
    // Keeps messages_late after a message was added to the messages table with the conversation
    // and date of its row: the later saves of a message never change them. Inside a transaction
    // the work waits for FlushLateRows, which the commit and every page read call: a page of
    // history saved in one answer is then checked once, not per message. Messages deleted or
    // moved to the trash before then are dropped from the work (ForgetLateRows).
    void KeepLateRows(int64_t peerId, int64_t msgId, int64_t date);
    // Of one message, or with msgId 0 of a whole conversation.
    void ForgetLateRows(int64_t peerId, int64_t msgId);
    void FlushLateRows();
    // The limit does not cap the count; limit 0 gives 0. These counts and ids are nothing when
    // the look failed: the end of a list is never told from a failed look.
    std::optional<int32_t> CountMessages(int64_t peerId, int64_t maxMsgId, int32_t limit);
    int32_t CountPeerMessages(int64_t peerId, bool withDeleted, bool withSpam);
    // Whether CountPeerMessages would be above 0, without counting the whole conversation.
    bool PeerHasMessages(int64_t peerId, bool withDeleted, bool withSpam);
    std::optional<int32_t> CountUnread(int64_t peerId);
    int64_t MaxMsgId(int64_t peerId, bool withDeleted, bool withSpam);
    // 0 when no message from fromMsgId on is shown.
    std::optional<int64_t> FirstVisibleMsgId(int64_t peerId, int64_t fromMsgId);
    // 0 when none passes filter, and for an empty filter.
    int64_t NeighbourMsgId(int64_t peerId, int64_t fromMsgId, bool older,
                           const TFlagsFilter &filter, TMsgTableKind kind = 0);

    // ---- settings table ----

    // What a key holds: Found false for an absent key.
    struct TStoredText {
        bool Found = false;
        QString Text;
    };
    // Every read answers the stored value or nothing at all: a read the engine failed has no
    // value, so that no caller takes it for an absent key or for the default.
    std::optional<TStoredText> ReadSetting(const QString &key);
    // The default also for a stored empty text.
    std::optional<QString> ReadString(const QString &key, const QString &def);
    // The default also for a stored text that is not a decimal number of the type.
    std::optional<int32_t> ReadInteger(const QString &key, int32_t def);
    std::optional<int64_t> ReadInt64(const QString &key, int64_t def);
    std::optional<bool> ReadBool(const QString &key, bool def);
    // Writes only when the stored text differs; true also when nothing needed writing. False
    // when the stored text could not be read: a failed look is not an absent key.
    bool WriteSetting(const QString &key, const QString &value);
    bool WriteString(const QString &key, const QString &value);
    bool WriteInteger(const QString &key, int32_t value);
    bool WriteInt64(const QString &key, int64_t value);
    bool WriteBool(const QString &key, bool value);
    // Every option, the stored session and "BaseVer" are gone afterwards.
    bool ResetSettingsTable();

private:
    void FillItemMsg(TMessageVK &msg, bool previews, bool previewFlag);
    void FillItemDialog(TDialogVK &dialog);
    void FillItemLatest(TLatestVK &latest);
    // A row of the view dialogs or dqueue.
    bool GetViewDialog(const QString &view, int64_t peerId, TDialogVK &dialog);
    // The first row's column of a query bound to the conversation; 0 for no row or NULL.
    int64_t PeerScalar(const QString &sql, int64_t peerId, const QString &column);
    // The same, and nothing when the look failed.
    std::optional<int64_t> PeerValue(const QString &sql, int64_t peerId, const QString &column);
    void ReadUserRow(SqlQuery &q, TUserVK &user);
    void ReadChatRow(TChatVK &chat);
    bool SchemaComplete();
    // dialogs_order and every trigger and index that keeps it are in the file.
    bool DialogOrderKept();
    // Whether this connection's changes to the messages are to be kept in messages_late now;
    // asked with the write lock held, so that the answer holds until the commit.
    bool LateRowsKept();
    // Starts making the derived tables anew on their own thread.
    bool RebuildDerivedTables(bool lateRows, bool dialogOrder);
    // The connection's wait for the write lock while the rebuild may hold it.
    static int WaitForWriteLock(void *base, int attempts);
    // Moves the file with its journal, log and index to aside.
    bool SetDatabaseAside(const QString &aside);
    // Sets a damaged file aside and starts a new one with the settings and the queue it still
    // holds. False, with the damaged file in its place, when they can't be read or written now.
    bool StartOverFromDamaged();
    // What a damaged file still holds of the settings and the queue, each value of a queued row
    // as its bytes.
    struct TDamagedCopy {
        std::vector<std::pair<QString, QString>> Settings;
        std::vector<std::vector<std::optional<QByteArray>>> Queue;
        bool operator==(const TDamagedCopy &) const = default;
    };
    // Reads the damaged file at the store's path; passing takes the first failure of the moment
    // the read met.
    TDamagedCopy ReadDamaged(SqlError &passing);
    // Makes the new file, with the settings and the queued rows of the damaged one, whole: false
    // when any of it failed.
    bool StartNewFileWith(const TDamagedCopy &copy);
    // Takes the new file away and puts the damaged one, kept at aside, back.
    void PutDamagedFileBack(const QString &aside);
    // Whether a table or view of the store can't be made because an object of another kind has
    // its name; the damage is then noted. Only a look that ran tells.
    bool SchemaNameTaken();
    // The header's fields that the engine reads only later in the run hold what the program
    // wrote; false otherwise, with the damage noted when the fields could be read.
    bool HeaderSound();

    QString folder_;
    // The first error of the engine that called the file damaged since OpenBase began.
    SqlError damage_;
    // The first error of any kind since OpenBase began: what made the open fail.
    SqlError openError_;
    std::vector<TLateRow> lateRowsDue_;
    // What the open transaction will hand the peer caches once it commits.
    std::vector<std::function<void(TStorePeerCaches &)>> peerCachesDue_;
    // A look of the upkeep of messages_late failed, so a message may be missing from it: no read
    // trusts it for the rest of the run, and once the file's user version says so too
    // (lateRowsLostInFile_), the next open makes it anew.
    bool lateRowsLost_ = false;
    bool lateRowsLostInFile_ = false;
    // Written inside the open transaction: in the file once it commits.
    bool lateRowsLostPending_ = false;
    std::unique_ptr<TDerivedRebuild> rebuild_;
    // The highest message of each direction told read, by conversation.
    struct TReadMarks {
        int64_t In = 0;
        int64_t Out = 0;
    };
    std::unordered_map<int64_t, TReadMarks> readMarks_;
    // The flag bits told of a message, by message id; the last told of a bit counts.
    struct TToldFlags {
        int64_t PeerId = 0;
        uint32_t Set = 0;
        uint32_t Cleared = 0;
    };
    std::unordered_map<int64_t, TToldFlags> toldFlags_;
    // By conversation, the messages told unread again: those a read of it takes back.
    std::unordered_map<int64_t, std::set<int64_t>> toldUnread_;
    // By conversation, the messages shown again that the store could not place, with where each
    // was told.
    std::unordered_map<int64_t, std::map<int64_t, int64_t>> shownAgainOwed_;
    // The copies a told change hid as they were stored, with their conversations.
    std::map<int64_t, int64_t> hiddenCopies_;
};

extern TBaseSQL *BaseSQL;
