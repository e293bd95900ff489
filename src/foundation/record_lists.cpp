/*
 * Implements the list methods that need more than a single call to the shared list template.
 * Look-ups build a key record and pass it to IndexOf, where only the fields named in the list's
 * comparer count; the rest of the key is filler. Changed entries are removed and appended again,
 * so an index obtained earlier may no longer fit after a put. The text list also drops old entries
 * as it is used, and for that reason even its GetText changes the list.
 */
#include "foundation/record_lists.h"

#include "foundation/string_hash.h"
#include "foundation/text_utils.h"

#include <QDateTime>
#include <QHash>

void TPreviewList::AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent)
{
    const TPreviewRec rec{id, id2, url, urgent};
    const int32_t i = IndexOf(rec);
    if (i < 0)
        Add(rec);
    else if (urgent && !(*this)[i].Urgent)
        MoveToEnd(i, rec);
}

void TRstrdMaxList::PutMax(int64_t peerId, int64_t msgId)
{
    const TRstrdRec rec{peerId, msgId};
    // Only PeerId is compared. With 50 stored, putting 40 changes nothing, while 70 takes its
    // place at the end.
    const int32_t i = IndexOf(rec);
    if (i < 0)
        Add(rec);
    else if ((*this)[i].MsgId < msgId)
        MoveToEnd(i, rec);
}

void TFlagsList::PutFlags(int64_t msgId, int64_t peerId, int32_t flags)
{
    const int32_t i = IndexOf({msgId, peerId, flags});
    if (i < 0)
        Add({msgId, peerId, flags});
    else if ((*this)[i].Flags != flags)
        MoveToEnd(i, {msgId, (*this)[i].PeerId, flags});
}

TMsgTextList::TMsgTextList(TUnixClock clock) : Clock(std::move(clock)) {}

int64_t TMsgTextList::Now() const
{
    return Clock ? Clock() : QDateTime::currentSecsSinceEpoch();
}

void TMsgTextList::PutText(int64_t id, const QString &text, bool flag)
{
    // Without this test a new entry with id 0 would remove an earlier one. Such a put doesn't
    // expire old texts either.
    if (id != 0) {
        Expire();
        RemoveKey({id, 0, QString(), false});
    }
    Add({id, Now(), text, flag});
}

void TMsgTextList::Expire()
{
    const int64_t oldest = Now() - kLifetimeSecs;
    const size_t before = Items.size();
    // An entry exactly an hour old stays: at time 10000, one from 6400 is kept and one from 6399
    // goes.
    std::erase_if(Items, [oldest](const TMsgTextRec &rec) { return rec.Time < oldest; });
    if (Items.size() != before)
        Items.shrink_to_fit();
}

void TMsgTextList::RemoveText(int64_t id)
{
    Expire();
    RemoveKey({id, 0, QString(), false});
}

bool TMsgTextList::GetText(int64_t id, TMsgTextRec &rec)
{
    // Expiring first keeps an outdated text from being found. When nothing is found, rec is left
    // as it was.
    Expire();
    const int32_t i = IndexOf({id, 0, QString(), false});
    if (i < 0)
        return false;
    rec = (*this)[i];
    return true;
}

bool TIndexList::FindIndex(int32_t index, TIndexLenRec &rec) const
{
    const int32_t i = IndexOf({index, 0});
    if (i < 0)
        return false;
    rec = (*this)[i];
    return true;
}

int32_t TFirstLastList::CountFirst(const QString &name) const
{
    const QString key = name.toCaseFolded();
    int32_t n = 0;
    for (const TFirstLastRec &rec : Items) {
        if (rec.First.toCaseFolded() == key)
            ++n;
    }
    return n;
}

namespace
{

// The first letter of a last name with a dot; a letter outside the basic plane stays whole.
QString Initial(const QString &last)
{
    if (last.isEmpty())
        return QString();
    const qsizetype len =
        (last.size() > 1 && last.at(0).isHighSurrogate() && last.at(1).isLowSurrogate()) ? 2 : 1;
    return last.left(len) + QLatin1Char('.');
}

} // namespace

QString TFirstLastList::JoinNames(const QString &separator, int32_t &count) const
{
    // Counted once for the whole list: chats with hundreds of members would otherwise pay a
    // full scan per name.
    QHash<QString, int32_t> firstCounts;
    for (const TFirstLastRec &rec : Items)
        ++firstCounts[rec.First.toCaseFolded()];

    QString result;
    count = 0;
    for (const TFirstLastRec &rec : Items) {
        if (!rec.Used)
            continue;
        ++count;
        // Unused entries were counted too, so a used Anna gets her initial even if the other Anna
        // is not in the result.
        if (firstCounts.value(rec.First.toCaseFolded()) < 2)
            result += rec.First;
        else
            result += TrimBlanks(rec.First + QLatin1Char(' ') + Initial(rec.Last));
        result += separator;
    }
    return result;
}

int32_t THashList::AddText(const QString &text)
{
    // The returned value is what RemoveHash takes. HasText must make the same cast, or large
    // hashes would not match.
    const int32_t hash = static_cast<int32_t>(StrHash(text));
    AddIfAbsent({hash});
    return hash;
}

bool THashList::HasText(const QString &text) const
{
    return Contains({static_cast<int32_t>(StrHash(text))});
}

void TSavedViewList::PutView(int64_t peerId, int64_t msgId, int32_t offset)
{
    // Removing first keeps one view per peer and puts the newest at the end.
    RemoveView(peerId);
    Add({peerId, msgId, offset});
}

bool TSavedViewList::GetView(int64_t peerId, TSavedViewRec &rec) const
{
    const int32_t i = IndexOf({peerId, 0, 0});
    if (i < 0)
        return false;
    rec = (*this)[i];
    return true;
}
