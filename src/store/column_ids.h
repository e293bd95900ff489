#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Every column of the store is addressed by a number; statement texts are built from the names
// this table gives them, parameters being ":" plus the column name. Ids are grouped by hundreds
// per table; an id outside the table has the empty name.

// An ordered set of column ids: no id twice, ids in the order they were added.
using TSqlFields = std::vector<int32_t>;

// The type a writer binds a column's parameter in.
enum class TSqlFieldType : uint8_t { None, Text, Int64, Int32, UInt32, UInt8, Boolean, Blob };

enum : int32_t {
    // settings
    fldSetKey = 0,
    fldSetValue = 1,
    // users
    fldUserId = 100,
    fldUserFirstName = 101,
    fldUserLastName = 102,
    fldUserPhoto = 103,
    fldUserFriend = 104,
    fldUserFlags = 105,
    fldUserGender = 106,
    fldUserLastSeen = 107,
    fldUserPlatform = 108,
    fldUserLastUpd = 109,
    fldUserUpdPh = 110,
    fldUserUpdRq = 111,
    fldUserLastAct = 112,
    // names
    fldNameUserId = 200,
    fldNameCase = 201,
    fldNameFirstName = 202,
    fldNameLastName = 203,
    // messages, mqueue, xdmsgs
    fldMsgId = 300,
    fldMsgPeerId = 301,
    fldMsgUserId = 302,
    fldMsgDate = 303,
    fldMsgFlags = 304,
    fldMsgBody = 305,
    fldMsgExtra = 306,
    fldMsgGeo = 307,
    fldMsgAttachs = 308,
    fldMsgFwds = 309,
    // chats, xdchats
    fldChatId = 400,
    fldChatAdminId = 401,
    fldChatFlags = 402,
    fldChatTitle = 403,
    fldChatPhoto = 404,
    fldChatUsers = 405,
    fldChatUpdPh = 406,
    fldChatUpdRq = 407,
    // latest
    fldLatestPeerId = 500,
    fldLatestMsgId = 501,
    // apps
    fldAppId = 600,
    fldAppName = 601,
    fldAppLastUpd = 602,
    // views dialogs and dqueue, read only
    fldViewMsgId = 800,
    fldViewPeerId = 801,
    fldViewUserId = 802,
    fldViewDate = 803,
    fldViewFlags = 804,
    fldViewBody = 805,
    fldViewExtra = 806,
    fldViewTitle = 807,
};

bool InSqlFields(int32_t id, const TSqlFields &fields);
void AddSqlField(int32_t id, TSqlFields &fields);
QString SqlFieldName(int32_t id);
// None for an id outside the table and for the read-only columns of the views.
TSqlFieldType SqlFieldType(int32_t id);
