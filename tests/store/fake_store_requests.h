/*
 * Takes the place of the fetch queue and the peer caches in tests: each call that asks for
 * something appends its arguments to a public vector, which the test then compares with what it
 * expects. Nothing is fetched or merged, so a request made twice shows up twice. Order is kept
 * within a vector but not between two of them.
 */
#pragma once

#include "store/store_requests.h"

#include <QString>

#include <vector>

// Records what the store asked of the caches and the exchanger, in order.
class FakeStoreRequests : public TStoreFetchQueue, public TStorePeerCaches
{
public:
    struct Preview {
        int64_t Id, Id2;
        QString Url;
        bool Urgent;
        bool operator==(const Preview &) const = default;
    };
    struct Video {
        int64_t MsgId, OwnerId, VideoId;
        QString AccessKey;
        bool operator==(const Video &) const = default;
    };
    struct Name {
        int64_t UserId;
        int32_t NameCase;
        bool operator==(const Name &) const = default;
    };
    // Unlike the records above it has no operator==, so Chats can't be compared as a whole.
    struct Chat {
        TChatVK Rec;
        bool Overwrite;
    };

    // Says no to every url, so a caller that asks first still queues its preview.
    bool IsPreviewCached(const QString &) const override { return false; }
    void AddPreview(int64_t id, int64_t id2, const QString &url, bool urgent) override
    {
        Previews.push_back({id, id2, url, urgent});
    }
    void AddVideoRequest(int64_t msgId, int64_t ownerId, int64_t videoId,
                         const QString &accessKey) override
    {
        Videos.push_back({msgId, ownerId, videoId, accessKey});
    }
    void AddUserRequest(int64_t userId) override { UserRequests.push_back(userId); }
    void AddNameRequest(int64_t userId, int32_t nameCase) override
    {
        NameRequests.push_back({userId, nameCase});
    }
    void PutUser(const TUserVK &user) override { Users.push_back(user); }
    void PutChat(const TChatVK &chat, bool overwrite) override
    {
        Chats.push_back({chat, overwrite});
    }

    std::vector<Preview> Previews;
    std::vector<Video> Videos;
    std::vector<int64_t> UserRequests;
    std::vector<Name> NameRequests;
    std::vector<TUserVK> Users;
    std::vector<Chat> Chats;
};
