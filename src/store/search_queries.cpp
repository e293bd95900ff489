#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"

namespace
{

// The escape character comes first, so that the escapes added after it stay single.
QString LikePattern(QString text)
{
    text.replace('/', "//").replace('%', "/%").replace('\\', "/\\").replace('_', "/_");
    return '%' + text + '%';
}

// The column contains the parameter's pattern, whatever the case.
QString LikeTerm(int32_t id)
{
    const QString name = SqlFieldName(id);
    return "( VELTOLOWER(" + name + ") LIKE VELTOLOWER(:" + name + ") ESCAPE '/' )";
}

} // namespace

bool TBaseSQL::Search(const QString &text, TSomeIdList &ids)
{
    const QString pattern = LikePattern(text);
    bool matched = false;
    // A look that failed part way would pass for the whole of what matched.
    const int64_t failures = Connection.failures();
    const int32_t before = ids.Count();

    // Friends and communities only: other people are known only as authors in chats.
    const QString users = "SELECT * FROM users WHERE ( " + LikeTerm(fldUserFirstName) + " OR " +
                          LikeTerm(fldUserLastName) + " ) AND ( (" + ColumnEquals(fldUserFriend) +
                          ") OR (" + SqlFieldName(fldUserId) + " < 0) );";
    bool ran = false;
    if (Query.prepare(users)) {
        BindField(Query, fldUserFirstName, pattern);
        BindField(Query, fldUserLastName, pattern);
        BindField(Query, fldUserFriend, kFriendStatusFriend);
        ran = Query.open();
        for (; ran && !Query.eof(); Query.next()) {
            matched = true;
            TUserVK user;
            ReadUserRow(Query, user);
            if (user.Id != AccData.User.Id)
                ids.Add({user.Id});
        }
    }
    Query.close();
    if (!ran)
        return false;

    const QString chats = "SELECT * FROM chats WHERE " + LikeTerm(fldChatTitle) + ";";
    if (Query.prepare(chats)) {
        BindField(Query, fldChatTitle, pattern);
        for (bool open = Query.open(); open && !Query.eof(); Query.next()) {
            matched = true;
            TChatVK chat;
            ReadChatRow(chat);
            ids.Add({chat.ChatId + ChatPeerBase});
        }
    }
    Query.close();
    if (Connection.failures() != failures) {
        while (ids.Count() > before)
            ids.Delete(ids.Count() - 1);
        return false;
    }
    return matched;
}
