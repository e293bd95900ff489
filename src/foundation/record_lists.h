#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Small ordered lists of plain records that carry work items between parts of the client. Each
// list is created with a three-way comparer that defines when two records are one entry; every
// search, containment test and removal goes through it. Entries stay in insertion order; an entry
// that a list replaces moves to the end, so walkers see the latest changes last. The lists hold
// tens to a few hundred entries, are searched linearly and belong to one thread.

namespace record_compare
{

template <class T> int Sign(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Ordinal, case-sensitive, by UTF-16 code units.
inline int Sign(const QString &a, const QString &b)
{
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace record_compare

// Compares the given fields in order and returns the sign of the first that differs.
template <auto... Members> struct TFieldsComparer {
    template <class TRec> static int Compare(const TRec &a, const TRec &b)
    {
        int c = 0;
        ((c = c != 0 ? c : record_compare::Sign(a.*Members, b.*Members)), ...);
        return c;
    }
};

template <class TRec, class TComparer> class TRecordList
{
public:
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    const TRec &operator[](int32_t index) const { return Items[static_cast<size_t>(index)]; }
    TRec &operator[](int32_t index) { return Items[static_cast<size_t>(index)]; }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

    void Add(const TRec &rec) { Items.push_back(rec); }
    // Every removal of a single entry gives back the memory a burst of additions took.
    void Delete(int32_t index)
    {
        Items.erase(Items.begin() + index);
        Items.shrink_to_fit();
    }
    void Clear() { Items.clear(); }

    // Position of the entry that is one with key, or -1.
    int32_t IndexOf(const TRec &key) const
    {
        for (size_t i = 0; i < Items.size(); ++i) {
            if (TComparer::Compare(Items[i], key) == 0)
                return static_cast<int32_t>(i);
        }
        return -1;
    }
    bool Contains(const TRec &key) const { return IndexOf(key) >= 0; }

protected:
    bool AddIfAbsent(const TRec &rec)
    {
        if (Contains(rec))
            return false;
        Items.push_back(rec);
        return true;
    }
    bool RemoveKey(const TRec &key)
    {
        const int32_t i = IndexOf(key);
        if (i < 0)
            return false;
        Delete(i);
        return true;
    }
    void MoveToEnd(int32_t index, const TRec &replacement)
    {
        Delete(index);
        Items.push_back(replacement);
    }

    std::vector<TRec> Items;
};

struct TSomeIdRec {
    int64_t Id = 0;
};

using TSomeIdComparer = TFieldsComparer<&TSomeIdRec::Id>;

class TSomeIdList : public TRecordList<TSomeIdRec, TSomeIdComparer>
{
public:
    void AddUnique(int64_t id) { AddIfAbsent({id}); }
    bool HasId(int64_t id) const { return Contains({id}); }
    void RemoveId(int64_t id) { RemoveKey({id}); }
};

struct TMsgIdRec {
    int64_t MsgId = 0;
    int64_t Pts = 0;
};

using TMsgIdComparer = TFieldsComparer<&TMsgIdRec::MsgId>;

class TMsgIdList : public TRecordList<TMsgIdRec, TMsgIdComparer>
{
public:
    // An entry already present keeps its Pts.
    void AddUnique(int64_t msgId, int64_t pts) { AddIfAbsent({msgId, pts}); }
    void RemoveMsg(int64_t msgId) { RemoveKey({msgId, 0}); }
};

struct TNameRec {
    int64_t UserId = 0;
    int32_t NameCase = 0;
};

using TNameComparer = TFieldsComparer<&TNameRec::UserId, &TNameRec::NameCase>;

class TNamesList : public TRecordList<TNameRec, TNameComparer>
{
public:
    void AddUnique(int64_t userId, int32_t nameCase) { AddIfAbsent({userId, nameCase}); }
};

struct TPreviewRec {
    int64_t Id = 0;
    int64_t Id2 = 0;
    QString Url;
    bool Urgent = false;
};

using TPreviewComparer = TFieldsComparer<&TPreviewRec::Id, &TPreviewRec::Id2, &TPreviewRec::Url>;

class TPreviewList : public TRecordList<TPreviewRec, TPreviewComparer>
{
public:
    // A request that becomes urgent moves to the end with the flag raised; the flag never drops.
    void AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent);
};

struct TVideoRec {
    int64_t MsgId = 0;
    int64_t OwnerId = 0;
    int64_t VideoId = 0;
    QString AccessKey;
};

using TVideoComparer = TFieldsComparer<&TVideoRec::MsgId, &TVideoRec::OwnerId, &TVideoRec::VideoId,
                                       &TVideoRec::AccessKey>;

class TVideoList : public TRecordList<TVideoRec, TVideoComparer>
{
public:
    void AddUnique(int64_t msgId, int64_t ownerId, int64_t videoId, const QString &accessKey)
    {
        AddIfAbsent({msgId, ownerId, videoId, accessKey});
    }
};

struct TRstrdRec {
    int64_t PeerId = 0;
    int64_t MsgId = 0;
};

using TRstrdComparer = TFieldsComparer<&TRstrdRec::PeerId, &TRstrdRec::MsgId>;

class TRstrdList : public TRecordList<TRstrdRec, TRstrdComparer>
{
public:
    void AddUnique(int64_t peerId, int64_t msgId) { AddIfAbsent({peerId, msgId}); }
};

using TRstrdPeerComparer = TFieldsComparer<&TRstrdRec::PeerId>;

class TRstrdMaxList : public TRecordList<TRstrdRec, TRstrdPeerComparer>
{
public:
    // Keeps the largest MsgId per conversation.
    void PutMax(int64_t peerId, int64_t msgId);
};

struct TFlagsRec {
    int64_t MsgId = 0;
    int64_t PeerId = 0;
    int32_t Flags = 0;
};

using TFlagsComparer = TFieldsComparer<&TFlagsRec::MsgId>;

class TFlagsList : public TRecordList<TFlagsRec, TFlagsComparer>
{
public:
    // New flags replace the stored ones; the stored PeerId stays.
    void PutFlags(int64_t msgId, int64_t peerId, int32_t flags);
};

struct TMsgTextRec {
    int64_t Id = 0;
    int64_t Time = 0; // Unix seconds
    QString Text;
    bool Flag = false;
};

using TMsgTextComparer = TFieldsComparer<&TMsgTextRec::Id>;

// Current UTC time in Unix seconds.
using TUnixClock = std::function<int64_t()>;

// Texts kept for an hour after they were last put.
class TMsgTextList : public TRecordList<TMsgTextRec, TMsgTextComparer>
{
public:
    static constexpr int64_t kLifetimeSecs = 3600;

    explicit TMsgTextList(TUnixClock clock = {});

    // Id 0 entries are always appended and never replace one another.
    void PutText(int64_t id, const QString &text, bool flag);
    void Expire();
    void RemoveText(int64_t id);
    bool GetText(int64_t id, TMsgTextRec &rec);

private:
    int64_t Now() const;

    TUnixClock Clock;
};

struct TIndexLenRec {
    int32_t Index = 0;
    int32_t Len = 0;
};

using TIndexComparer = TFieldsComparer<&TIndexLenRec::Index>;

class TIndexList : public TRecordList<TIndexLenRec, TIndexComparer>
{
public:
    void AddUnique(int32_t index, int32_t len) { AddIfAbsent({index, len}); }
    bool FindIndex(int32_t index, TIndexLenRec &rec) const;
};

struct TFirstLastRec {
    int64_t Id = 0;
    QString First;
    QString Last;
    bool Used = false;
};

using TFirstLastComparer = TFieldsComparer<&TFirstLastRec::Id>;

class TFirstLastList : public TRecordList<TFirstLastRec, TFirstLastComparer>
{
public:
    void AddUnique(int64_t id, const QString &first, const QString &last, bool used)
    {
        AddIfAbsent({id, first, last, used});
    }
    // Entries, used or not, with this first name in any letter case.
    int32_t CountFirst(const QString &name) const;
    // The first names of the used entries, each followed by separator; a first name that two
    // entries share gets the initial of the last name. count receives the number of names.
    QString JoinNames(const QString &separator, int32_t &count) const;
};

struct THashRec {
    int32_t Hash = 0;
};

using THashComparer = TFieldsComparer<&THashRec::Hash>;

// Texts are one entry exactly when their StrHash values are equal.
class THashList : public TRecordList<THashRec, THashComparer>
{
public:
    int32_t AddText(const QString &text);
    bool HasText(const QString &text) const;
    void RemoveHash(int32_t hash) { RemoveKey({hash}); }
};

struct TSavedViewRec {
    int64_t PeerId = 0;
    int64_t MsgId = 0;
    int32_t Offset = 0;
};

using TSavedViewComparer = TFieldsComparer<&TSavedViewRec::PeerId>;

class TSavedViewList : public TRecordList<TSavedViewRec, TSavedViewComparer>
{
public:
    void PutView(int64_t peerId, int64_t msgId, int32_t offset);
    void RemoveView(int64_t peerId) { RemoveKey({peerId, 0, 0}); }
    bool GetView(int64_t peerId, TSavedViewRec &rec) const;
};
