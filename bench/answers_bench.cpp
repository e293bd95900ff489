// Reading a history page: a messages.getHistory answer of about 1 MB is parsed into the JSON tree
// and read into message records by the answer parser's own message reader (every key of a
// message, attachments, geo, chat actions, forwarded messages). The records are not stored: this
// measures the answer's road from bytes to records. For scale, RapidJSON's own DOM parses the
// same bytes (numbers as numbers, strings copied, the document freed each time).
#include "client/client_vk.h"
#include "foundation/message_records.h"
#include "platform/json_tree.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

namespace
{

// The cast picks the 64-bit overload, so large ids and dates keep all their digits.
QByteArray number(int64_t n)
{
    return QByteArray::number(qlonglong(n));
}

// Only the photo's id and its smallest picture's address vary with id: 4 gives 456239004 and
// x75_4.jpg.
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

// The text depends on i alone, so each run reads the same bytes. Remainders of i choose the
// optional parts; message 0 gets them all, message 1 none.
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
    // Message 9 carries 10 and 11 inside it. Nested messages get no forwards of their own, which
    // keeps the depth at one.
    if (!nested && i % 9 == 0)
        j +=
            ",\"fwd_messages\":[" + messageJson(i + 1, true) + "," + messageJson(i + 2, true) + "]";
    j += "}";
    return j;
}

// The limit applies to the items alone, so the answer exceeds it by the wrapper and by up to one
// message. A limit of zero gives an empty array.
QByteArray historyAnswer(qsizetype atLeast)
{
    QByteArray items;
    int64_t count = 0;
    while (items.size() < atLeast) {
        // The comma goes before every message but the first, as JSON allows none after the last.
        if (count)
            items += ',';
        items += messageJson(count++, false);
    }
    // The stated count is three times the messages held, as for one page of a longer history.
    return "{\"response\":{\"count\":" + number(count * 3) + ",\"items\":[" + items + "]}}";
}

const QByteArray &answer()
{
    // Built on the first call and then shared, so all the cases read identical bytes. Each case
    // calls this before its loop, which keeps the building out of the timing.
    static const QByteArray body = historyAnswer(1024 * 1024);
    return body;
}

void ParseHistoryTree(benchmark::State &state)
{
    const QByteArray &body = answer();
    for (auto _ : state) {
        // The tree is made and destroyed within the iteration, so freeing it is timed too.
        std::optional<JsonValue> root = ParseJson(body);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(ParseHistoryTree)->Unit(benchmark::kMillisecond);

void ParseHistoryRapidJsonDom(benchmark::State &state)
{
    const QByteArray &body = answer();
    for (auto _ : state) {
        rapidjson::Document doc;
        // This form of Parse copies strings and leaves its input unchanged, which the shared body
        // needs.
        doc.Parse(body.constData(), size_t(body.size()));
        if (doc.HasParseError()) {
            state.SkipWithError("the answer did not parse");
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(ParseHistoryRapidJsonDom)->Unit(benchmark::kMillisecond);

void ParseHistoryIntoRecords(benchmark::State &state)
{
    const QByteArray &body = answer();
    int64_t messages = 0;
    for (auto _ : state) {
        const std::optional<JsonValue> root = ParseJson(body);
        // A failed parse or an absent object passes down as null, so the one check on items covers
        // every case. Both pointers lead into root and last only for this iteration.
        const JsonValue *response = root ? root->findObject(u"response") : nullptr;
        const JsonValue *items = response ? response->findArray(u"items") : nullptr;
        if (!items) {
            state.SkipWithError("the answer did not parse");
            return;
        }
        // Without a store the reader keeps the records to itself: only the reading is measured.
        TClientVK client;
        TMessageVK msg;
        for (const JsonValue &item : *items) {
            if (!item.isObject())
                continue;
            // A fresh record for each item, so nothing carries over: message 0 has a geo and
            // attachments, message 1 has neither.
            msg = TMessageVK();
            client.Parse_Message(item, msg, false, nullptr);
            benchmark::DoNotOptimize(msg);
            // Counts the items of the page; forwarded messages inside them are not added.
            ++messages;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * answer().size());
    // The sum over all iterations is divided by their number, which gives the messages in one
    // page.
    state.counters["messages"] =
        benchmark::Counter(double(messages), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ParseHistoryIntoRecords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
