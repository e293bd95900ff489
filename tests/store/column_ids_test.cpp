/*
 * Checks the numeric column ids from which the store builds its SQL: how an id maps to a column
 * name and type, how sets of ids are kept, which statement texts they give, how values are bound,
 * and which ids the comparisons of two records report. A comparison appends the ids of the columns
 * that differ to a set, and a set of the same type supplies the columns of an INSERT or UPDATE, so
 * the tests look at the order of ids as well as their presence. Two of the tests run against a
 * real database through StoreFixture; the others call functions on values in memory.
 */
#include "store/column_ids.h"

#include "store/base_sql.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

namespace
{

TEST(ColumnIds, NamesAndGaps)
{
    // An id with no column gives an empty name, whether it lies just past a group's last column
    // (2, 113, 204), in an unused hundred (700, 799) or below zero.
    const std::pair<int32_t, const char *> cases[] = {
        {0, "p"},         {1, "v"},          {2, ""},           {99, ""},
        {100, "user_id"}, {112, "last_act"}, {113, ""},         {201, "name_case"},
        {204, ""},        {309, "fwds"},     {310, ""},         {405, "users"},
        {407, "upd_rq"},  {501, "msg_id"},   {602, "last_upd"}, {700, ""},
        {799, ""},        {807, "title"},    {808, ""},         {-1, ""},
    };
    for (const auto &[id, name] : cases)
        EXPECT_EQ(SqlFieldName(id), name) << id;
}

// The id table and the schema name the same columns in the same order.
TEST_F(StoreFixture, ColumnIdsCoverEveryColumnOfTheSchema)
{
    ASSERT_TRUE(reopen());
    // Each entry pairs the first id of a hundred with the tables that share it. Tables in one
    // entry must have identical columns in identical order, because one run of ids serves them
    // all: 300 to 399 has to fit messages, mqueue and xdmsgs alike.
    const std::pair<int32_t, QStringList> groups[] = {
        {0, {"settings"}},
        {100, {"users"}},
        {200, {"names"}},
        {300, {"messages", "mqueue", "xdmsgs"}},
        {400, {"chats", "xdchats"}},
        {500, {"latest"}},
        {600, {"apps"}},
        {800, {"dialogs", "dqueue"}},
    };
    for (const auto &[first, tables] : groups) {
        QStringList byId;
        // Scans the whole hundred and skips ids without a name, so a gap inside a group is
        // allowed. A column added to the schema without an id, or an id without a column, makes
        // the lists differ below.
        for (int32_t id = first; id < first + 100; ++id) {
            if (!SqlFieldName(id).isEmpty())
                byId << SqlFieldName(id);
        }
        for (const QString &table : tables) {
            QStringList columns;
            SqlQuery q(base->Connection);
            ASSERT_TRUE(q.open("SELECT name FROM pragma_table_info('" + table + "');"));
            for (; !q.eof(); q.next())
                columns << q.text("name");
            EXPECT_EQ(byId, columns) << table.toStdString();
        }
        // The columns of dialogs and dqueue have names but no bind type, so SqlFieldType must give
        // None for them. A named id in the other groups must have a real type.
        const bool readOnly = first == 800;
        for (int32_t id = first; id < first + 100; ++id) {
            if (!SqlFieldName(id).isEmpty()) {
                EXPECT_EQ(SqlFieldType(id) == TSqlFieldType::None, readOnly) << id;
            }
        }
    }
}

TEST(ColumnIds, SetsKeepFirstAddedOrderWithoutDuplicates)
{
    TSqlFields fields;
    EXPECT_FALSE(InSqlFields(100, fields));
    // 202 and 203 come twice, and the second time changes nothing: the set grows as 202, 203, 200,
    // 201 and is not sorted by id.
    for (int32_t id : {202, 203, 202, 200, 203, 201})
        AddSqlField(id, fields);
    EXPECT_EQ(fields, TSqlFields({202, 203, 200, 201}));
    EXPECT_TRUE(InSqlFields(200, fields));
    EXPECT_FALSE(InSqlFields(204, fields));
}

TEST(ColumnIds, StatementTexts)
{
    // The order of ids in the set is the order in the text, so {202, 203, 200, 201} puts
    // first_name before user_id. UpdateText takes the columns to set first and the key columns of
    // the WHERE second; swapping them would still give valid SQL, but for the wrong rows. With
    // true, ColumnEquals lowers both sides, which makes the match ignore case.
    const std::pair<QString, QString> cases[] = {
        {TBaseSQL::ColumnList({101, 103}, false), "first_name, photo"},
        {TBaseSQL::ColumnList({101, 103}, true), ":first_name, :photo"},
        {TBaseSQL::ColumnList({}, true), ""},
        {TBaseSQL::ColumnEquals(100), "user_id=:user_id"},
        {TBaseSQL::ColumnEquals(403, true), "VELTOLOWER(title) = VELTOLOWER(:title)"},
        {TBaseSQL::SetList({101, 103}), "first_name=:first_name, photo=:photo"},
        {TBaseSQL::InsertText("names", {202, 203, 200, 201}),
         "INSERT INTO names (first_name, last_name, user_id, name_case) VALUES (:first_name, "
         ":last_name, :user_id, :name_case);"},
        {TBaseSQL::UpdateText("names", {203}, {200, 201}),
         "UPDATE names SET last_name=:last_name WHERE user_id=:user_id AND name_case=:name_case;"},
        {TBaseSQL::UpdateText("users", {101, 103, 110}, {100}),
         "UPDATE users SET first_name=:first_name, photo=:photo, upd_ph=:upd_ph WHERE "
         "user_id=:user_id;"},
        {TBaseSQL::UpdateText("settings", {1}, {0}), "UPDATE settings SET v=:v WHERE p=:p;"},
        {TBaseSQL::InsertText("settings", {0, 1}), "INSERT INTO settings (p, v) VALUES (:p, :v);"},
    };
    for (const auto &[got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST_F(StoreFixture, FieldsAreBoundInTheirColumnsType)
{
    ASSERT_TRUE(reopen());
    const TSqlFields fields = {fldChatId,    fldChatAdminId, fldChatFlags,
                               fldChatTitle, fldChatUsers,   fldChatUpdPh};
    const int64_t affected =
        base->ExecWrite(TBaseSQL::InsertText("chats", fields), [](SqlQuery &q) {
            // 2^40 does not fit in 32 bits, so a binding that narrowed the id would show up when
            // it is read back.
            TBaseSQL::BindField(q, fldChatId, int64_t(1) << 40);
            TBaseSQL::BindField(q, fldChatAdminId, -7);
            // As an Int32 this is -2147483647, yet the column must read back as 2147483649, the
            // same 32 bits taken as unsigned. Sign extension would break this.
            TBaseSQL::BindField(q, fldChatFlags, int32_t(0x80000001)); // a negative Int32
            TBaseSQL::BindField(q, fldChatTitle, QString("Тест"));
            // The length is given because the data holds a zero byte, at which a plain C string
            // would end. Below, typeof and length confirm a blob of 2 bytes.
            TBaseSQL::BindField(q, fldChatUsers, QByteArray("\x05\x00", 2));
            // The 5 is read back as 1: this column keeps a yes or no, not the number.
            TBaseSQL::BindField(q, fldChatUpdPh, 5);
        });
    ASSERT_EQ(affected, 1);
    SqlQuery q(base->Connection);
    ASSERT_TRUE(q.open("SELECT chat_id, admin_id, flags, title, typeof(users), length(users), "
                       "upd_ph FROM chats;"));
    EXPECT_EQ(q.int64At(0), int64_t(1) << 40);
    EXPECT_EQ(q.int64At(1), -7);
    EXPECT_EQ(q.int64At(2), int64_t(0x80000001)); // stored unsigned
    EXPECT_EQ(q.textAt(3), "Тест");
    EXPECT_EQ(q.textAt(4), "blob");
    EXPECT_EQ(q.int64At(5), 2);
    EXPECT_EQ(q.int64At(6), 1);
    // Ends the read before the same connection is used to write again.
    q.close();

    ASSERT_EQ(
        base->ExecWrite(TBaseSQL::InsertText("users", {fldUserId, fldUserFriend, fldUserGender}),
                        [](SqlQuery &q) {
                            TBaseSQL::BindField(q, fldUserId, 1);
                            // 0x103 is 259, and its low byte, 3, is what the column must hold
                            // afterwards.
                            TBaseSQL::BindField(q, fldUserFriend, 0x103);
                            TBaseSQL::BindField(q, fldUserGender, 2);
                        }),
        1);
    EXPECT_EQ(scalar("SELECT friend FROM users;"), 3);
}

// ---- changed-column comparisons ----

TUserVK SampleUser()
{
    // The values are chosen to differ from those the "every column" case assigns; an equal pair
    // there would silently drop an id from the expected set.
    TUserVK u;
    u.Id = 42;
    u.FirstName = "Пётр";
    u.LastName = "Smith";
    u.Photo = "https://example.org/a.jpg";
    u.FriendStatus = 3;
    u.Flags = 1;
    u.Gender = 2;
    u.LastSeen = 1000;
    u.Platform = 4;
    u.LastUpdate = 2000;
    u.LastActivity = 3000;
    return u;
}

TEST(ColumnDiff, Users)
{
    struct Case {
        const char *name;
        std::function<void(TUserVK &)> change;
        TSqlFields want;
    };
    // A different Id yields an empty set even when other fields differ, since the two records are
    // then not the same row. PhotoChanged alone reports nothing either.
    const Case cases[] = {
        {"identical", [](TUserVK &) {}, {}},
        {"picture flag only", [](TUserVK &u) { u.PhotoChanged = true; }, {}},
        {"other key", [](TUserVK &u) { u.Id = 43, u.FirstName = "X"; }, {}},
        {"case of one letter", [](TUserVK &u) { u.FirstName = "пётр"; }, {101}},
        {"every column",
         [](TUserVK &u) {
             u.FirstName = "A", u.LastName = "B", u.Photo = "C", u.FriendStatus = 0;
             u.Flags = 2, u.Gender = 1, u.LastSeen = 1, u.Platform = 1, u.LastUpdate = 1;
             u.LastActivity = 1;
         },
         {101, 102, 103, 104, 105, 106, 107, 108, 109, 112}},
        {"activity and photo", [](TUserVK &u) { u.LastActivity = 0, u.Photo = ""; }, {103, 112}},
    };
    const TUserVK stored = SampleUser();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, so changes made by one case do not reach the next.
        TUserVK changed = stored;
        c.change(changed);
        TSqlFields fields;
        TBaseSQL::DiffUser(changed, stored, fields);
        EXPECT_EQ(fields, c.want);
    }
    // Ids already in the set stay first and are not repeated.
    TSqlFields fields = {110, 103};
    // Photo gives 103, which is in the set already, and Gender gives 106, which goes to the end.
    TUserVK changed = stored;
    changed.Photo = "new";
    changed.Gender = 0;
    TBaseSQL::DiffUser(changed, stored, fields);
    EXPECT_EQ(fields, TSqlFields({110, 103, 106}));
}

// Texts that the user's locale calls equal (here a precomposed and a decomposed letter) are no
// change; under the C locale every code unit counts.
TEST(ColumnDiff, LocaleEqualTextsAreNoChange)
{
    // Holds the default locale as it was before the test. The default is shared by the whole
    // process, so it is put back at the end; the loop uses EXPECT, which does not return early, so
    // a mismatch still reaches that line.
    const QLocale saved;
    const TUserVK stored = SampleUser();
    TUserVK changed = stored;
    changed.FirstName = QString("Пе\u0308тр");
    for (const auto &[locale, want] :
         {std::pair(QLocale("en_US"), TSqlFields()), std::pair(QLocale::c(), TSqlFields({101}))}) {
        SCOPED_TRACE(locale.name().toStdString());
        // DiffUser is given no locale, so the test steers it through the default one, which has to
        // be set before the call.
        QLocale::setDefault(locale);
        TSqlFields fields;
        TBaseSQL::DiffUser(changed, stored, fields);
        EXPECT_EQ(fields, want);
    }
    QLocale::setDefault(saved);
}

TEST(ColumnDiff, Chats)
{
    TChatVK stored;
    stored.ChatId = 5;
    stored.AdminId = 1;
    stored.Flags = 0;
    stored.Title = "Team";
    stored.Photo = "p";
    stored.Users = {{1, 0, "a"}, {2, 1, "b"}};
    struct Case {
        const char *name;
        std::function<void(TChatVK &)> change;
        TSqlFields want;
    };
    // The member list is one column, 405, so a member added, an inviter changed or a text
    // differing only in case all report that single id.
    const Case cases[] = {
        {"identical", [](TChatVK &) {}, {}},
        {"picture flag only", [](TChatVK &c) { c.PhotoChanged = true; }, {}},
        {"member joined",
         [](TChatVK &c) {
             c.Users.push_back({3, 1, ""});
         },
         {405}},
        {"member text case", [](TChatVK &c) { c.Users[1].Text = "B"; }, {405}},
        {"inviter", [](TChatVK &c) { c.Users[0].InvitedBy = 9; }, {405}},
        {"no members", [](TChatVK &c) { c.Users.clear(); }, {405}},
        {"title and flags", [](TChatVK &c) { c.Title = "team", c.Flags = 4; }, {402, 403}},
        {"all",
         [](TChatVK &c) {
             c.Users.clear(), c.Photo = "", c.Title = "", c.Flags = 1, c.AdminId = 2;
         },
         {401, 402, 403, 404, 405}},
        {"other key", [](TChatVK &c) { c.ChatId = 6, c.Title = "x"; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TChatVK changed = stored;
        c.change(changed);
        TSqlFields fields;
        TBaseSQL::DiffChat(changed, stored, fields);
        EXPECT_EQ(fields, c.want);
    }
    TChatVK a, b;
    // The ids must match here: with different ids the result would be empty whatever the lists
    // held, and the check would prove nothing.
    a.ChatId = b.ChatId = 1;
    TSqlFields fields;
    TBaseSQL::DiffChat(a, b, fields);
    EXPECT_TRUE(fields.empty()); // two empty member lists are equal
}

TEST(ColumnDiff, Messages)
{
    TMessageVK stored;
    stored.Id = 77;
    stored.UserId = 5;
    stored.Date = 1000;
    stored.Flags = kMsgUnread;
    stored.Body = "hello";
    TAttachmentVK video = NewAttachment(kAttachVideo);
    video.As<TAttachVideo>()->Id = 3;
    video.As<TAttachVideo>()->FileUrl = "https://example.org/v.mp4";
    stored.Attachments = {video};
    // One forwarded message is needed so that a case below can change Forwards[0].
    stored.Forwards = {TMessageVK()};

    struct Case {
        const char *name;
        std::function<void(TMessageVK &)> change;
        TSqlFields want;
    };
    const Case cases[] = {
        {"identical", [](TMessageVK &) {}, {}},
        {"never compared",
         [](TMessageVK &m) {
             // None of these fields is compared, so an edit of the body or date is not reported as
             // a changed column.
             m.Body = "edited", m.Date = 1, m.UserId = 6, m.ChatId = 9;
             m.Action = TChatActionVK();
         },
         {}},
        {"read", [](TMessageVK &m) { m.Flags = 0; }, {304}},
        // A video arriving without its address keeps the stored one: no change.
        {"video address",
         [](TMessageVK &m) { m.Attachments[0].As<TAttachVideo>()->FileUrl = ""; },
         {}},
        {"all four in order",
         [](TMessageVK &m) {
             // The expected ids follow the order in which DiffMsg compares, not their numbers: 308
             // comes before 307.
             m.Forwards[0].Flags = 1, m.Geo = TGeoDataVK(), m.Attachments.clear(), m.Flags = 6;
         },
         {304, 308, 307, 309}},
        {"other message", [](TMessageVK &m) { m.Id = 78, m.Flags = 0; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TMessageVK changed = stored;
        c.change(changed);
        TSqlFields fields;
        // DiffMsg can write to its first argument: when the video address was emptied, the stored
        // one is back in changed after the call, as checked below.
        TBaseSQL::DiffMsg(changed, stored, fields);
        EXPECT_EQ(fields, c.want);
        // One case clears the attachments, and index 0 would then be out of range.
        if (!changed.Attachments.empty()) {
            EXPECT_EQ(changed.Attachments[0].As<TAttachVideo>()->FileUrl,
                      "https://example.org/v.mp4");
        }
    }
}

TEST(ColumnDiff, NamesAppsAndLatest)
{
    // A name is identified by its first two values together: {7, 2} and {8, 3} both count as other
    // rows than {7, 3} and report nothing.
    const TUserNameVK name{7, 3, "Ивана", "Петрова"};
    const auto diffName = [&](TUserNameVK n) {
        TSqlFields f;
        TBaseSQL::DiffName(n, name, f);
        return f;
    };
    EXPECT_EQ(diffName(name), TSqlFields());
    EXPECT_EQ(diffName({7, 3, "ивана", "Петрова"}), TSqlFields({202}));
    EXPECT_EQ(diffName({7, 3, "Ивана", ""}), TSqlFields({203}));
    EXPECT_EQ(diffName({7, 2, "X", "Y"}), TSqlFields());
    EXPECT_EQ(diffName({8, 3, "X", "Y"}), TSqlFields());

    // Application names compare by exact code units.
    const TAppInfoVK app{9, QString("Cafe\u0301"), 100};
    const auto diffApp = [&](TAppInfoVK a) {
        TSqlFields f;
        TBaseSQL::DiffApp(a, app, f);
        return f;
    };
    EXPECT_EQ(diffApp(app), TSqlFields());
    // Both spellings show the same letter, but one has 4 code units and the other 5, so this is a
    // change here, unlike for a user's name under en_US.
    EXPECT_EQ(diffApp({9, QString("Caf\u00e9"), 100}), TSqlFields({601}));
    EXPECT_EQ(diffApp({9, QString("Cafe\u0301"), 101}), TSqlFields({602}));
    EXPECT_EQ(diffApp({10, "x", 1}), TSqlFields());

    TSqlFields f;
    TBaseSQL::DiffLatest({1, 100}, {1, 100}, f);
    EXPECT_TRUE(f.empty());
    // Going back from 100 to 90 is reported too: any difference counts, not just a newer message.
    TBaseSQL::DiffLatest({1, 90}, {1, 100}, f);
    EXPECT_EQ(f, TSqlFields({501}));
    // Comparisons add to the set and do not empty it; without this the 501 from the previous call
    // would still be there and the last check would fail.
    f.clear();
    TBaseSQL::DiffLatest({2, 90}, {1, 100}, f);
    EXPECT_TRUE(f.empty());
}

} // namespace
