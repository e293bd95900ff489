// Reading a history page: a messages.getHistory answer of about 1 MB is parsed into the JSON tree
// and walked into message records the way the history reader takes them (every key of a message,
// attachments through the answer parser's own reader, geo, chat actions, forwarded messages). The records are not
// stored: this measures the answer's road from bytes to records.
#include "client/client_vk.h"
#include "foundation/message_records.h"
#include "foundation/text_utils.h"
#include "platform/json_tree.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

namespace
{

QByteArray number(int64_t n)
{
    return QByteArray::number(qlonglong(n));
}

QByteArray photoJson(int64_t id)
{
    QByteArray j = "{\"type\":\"photo\",\"photo\":{\"id\":" + number(456239000 + id) +
                   ",\"album_id\":-3,\"owner_id\":1234567,\"user_id\":100,"
                   "\"photo_75\":\"https://pp.userapi.com/c8/v8/1a/x75_" +
                   number(id) +
                   ".jpg\",\"photo_130\":\"https://pp.userapi.com/c8/v8/1b/x130.jpg\","
                   "\"photo_604\":\"https://pp.userapi.com/c8/v8/1c/x604.jpg\","
                   "\"photo_807\":\"https://pp.userapi.com/c8/v8/1d/x807.jpg\","
                   "\"width\":1280,\"height\":960,\"text\":\"\",\"date\":1500000000,"
                   "\"access_key\":\"4e5b1f0c9d\"}}";
    return j;
}

QByteArray messageJson(int64_t i, bool nested)
{
    QByteArray j = "{\"id\":" + number(900000 + i) + ",\"date\":" + number(1500000000 + i * 37) +
                   ",\"out\":" + number(i % 2) + ",\"user_id\":" + number(100 + i % 7) +
                   ",\"read_state\":1,\"title\":\" ... \",\"body\":\"";
    j += (i % 3 == 0) ? "\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442! \\ud83d\\ude00 "
                        "\\u041a\\u0430\\u043a \\u0434\\u0435\\u043b\\u0430?"
                      : "See you at 7, the usual place. Bring the \\\"notes\\\" please.";
    j += "\"";
    if (i % 5 == 0)
        j += ",\"emoji\":1";
    if (i % 11 == 0)
        j += ",\"chat_id\":12,\"action\":\"chat_invite_user\",\"action_mid\":" + number(200 + i) +
             ",\"action_text\":\"\"";
    if (i % 13 == 0)
        j += ",\"geo\":{\"type\":\"point\",\"coordinates\":\"55.7558 37.6173\","
             "\"place\":{\"title\":\"Moscow\",\"country\":\"Russia\",\"city\":\"Moscow\"}}";
    if (i % 4 == 0)
        j += ",\"attachments\":[" + photoJson(i) + "," + photoJson(i + 1) + "]";
    if (!nested && i % 9 == 0)
        j +=
            ",\"fwd_messages\":[" + messageJson(i + 1, true) + "," + messageJson(i + 2, true) + "]";
    j += "}";
    return j;
}

QByteArray historyAnswer(qsizetype atLeast)
{
    QByteArray items;
    int64_t count = 0;
    while (items.size() < atLeast) {
        if (count)
            items += ',';
        items += messageJson(count++, false);
    }
    return "{\"response\":{\"count\":" + number(count * 3) + ",\"items\":[" + items + "]}}";
}

// Punctuation ahead of a title keeps it out of the body.
bool startsWithPunctuation(const QString &s)
{
    if (s.isEmpty())
        return false;
    switch (s.at(0).category()) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

void readMessage(const JsonValue &o, TMessageVK &m, const TMessageVK *parent)
{
    m.Id = o.int64(u"id");
    if (o.int64(u"deleted") != 0)
        m.Flags |= kMsgDeleted;
    m.UserId = o.int64(u"user_id");
    if (m.UserId == 0 && parent)
        m.UserId = parent->UserId;
    if (m.UserId == 0)
        return;
    m.Date = o.int64(u"date");
    if (m.Date == 0 && parent)
        m.Date = parent->Date;
    m.ChatId = o.int64(u"chat_id");
    m.Body = o.str(u"body");
    if (o.int64(u"out") != 0)
        m.Flags |= kMsgOutgoing;
    if (o.has(u"read_state") && o.int64(u"read_state") == 0)
        m.Flags |= kMsgUnread;
    if (o.int64(u"important") != 0)
        m.Flags |= kMsgImportant;
    if (o.int64(u"emoji") != 0)
        m.Flags |= kMsgHasEmoji;
    if (m.ChatId == 0) {
        const QString title = o[u"title"].trimmedText();
        if (!title.isEmpty() && !startsWithPunctuation(title)) {
            m.Flags |= kMsgHasTitle;
            m.Body = title + QStringLiteral("\r\n") + m.Body;
        }
    } else if (const JsonValue *action = o.find(u"action")) {
        m.Flags |= kMsgHasAction;
        TChatActionVK a;
        a.Kind = action->text() == QLatin1StringView("chat_invite_user") ? kActionInviteUser
                                                                         : kActionUnknown;
        a.MemberId = o.int64(u"action_mid");
        a.Text = o.str(u"action_text");
        a.Email = o.str(u"action_email");
        m.Action = a;
    }
    if (const JsonValue *geo = o.findObject(u"geo")) {
        m.Flags |= kMsgHasGeo;
        TGeoDataVK g;
        const QString coordinates = geo->str(u"coordinates");
        const qsizetype space = coordinates.indexOf(QLatin1Char(' '));
        if (space > 0) {
            g.Latitude = TrimBlanks(coordinates.left(space)).toDouble();
            g.Longitude = TrimBlanks(coordinates.mid(space + 1)).toDouble();
        }
        if (const JsonValue *place = geo->findObject(u"place")) {
            g.City = place->str(u"city");
            g.Country = place->str(u"country");
            g.Title = place->str(u"title");
        }
        m.Geo = g;
    }
    if (const JsonValue *attachments = o.findArray(u"attachments")) {
        for (const JsonValue &a : *attachments)
            TClientVK::Parse_Attachments(a, m);
    }
    if (const JsonValue *forwards = o.findArray(u"fwd_messages")) {
        for (const JsonValue &f : *forwards) {
            if (!f.isObject())
                continue;
            m.Forwards.emplace_back();
            readMessage(f, m.Forwards.back(), &m);
        }
        if (!m.Forwards.empty())
            m.Flags |= kMsgHasForwards;
    }
}

const QByteArray &answer()
{
    static const QByteArray body = historyAnswer(1024 * 1024);
    return body;
}

void ParseHistoryTree(benchmark::State &state)
{
    const QByteArray &body = answer();
    for (auto _ : state) {
        std::optional<JsonValue> root = ParseJson(body);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(ParseHistoryTree)->Unit(benchmark::kMillisecond);

void ParseHistoryIntoRecords(benchmark::State &state)
{
    const QByteArray &body = answer();
    int64_t messages = 0;
    for (auto _ : state) {
        const std::optional<JsonValue> root = ParseJson(body);
        const JsonValue *response = root ? root->findObject(u"response") : nullptr;
        const JsonValue *items = response ? response->findArray(u"items") : nullptr;
        if (!items) {
            state.SkipWithError("the answer did not parse");
            return;
        }
        TMessageVK msg;
        for (const JsonValue &item : *items) {
            if (!item.isObject())
                continue;
            msg = TMessageVK();
            readMessage(item, msg, nullptr);
            benchmark::DoNotOptimize(msg);
            ++messages;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * answer().size());
    state.counters["messages"] =
        benchmark::Counter(double(messages), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ParseHistoryIntoRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
