/*
 * Exercises attachment entries built from a kind number, the flag bits tied to those numbers, and
 * copying and comparison of nested messages. The attachment tests check the record type and zeroed
 * contents for each valid kind, then the empty result outside that range. The message tests share
 * one builder that returns a fresh, identical tree per call, so one tree can be edited and
 * measured against another.
 */
#include "foundation/message_records.h"

#include <gtest/gtest.h>

namespace
{

template <class TRec> void ExpectZeroedEntryOfKind(uint8_t kind)
{
    const TAttachmentVK att = NewAttachment(kind);
    EXPECT_EQ(att.Kind(), kind);
    // The assertion returns from this helper on a null pointer, so the next line can dereference
    // it. The cast to int makes the kind print as a number, since a uint8_t streams as a
    // character.
    ASSERT_NE(att.As<TRec>(), nullptr) << int(kind);
    EXPECT_EQ(*att.As<TRec>(), TRec{}) << int(kind);
}

TEST(Attachments, NewEntryCarriesAZeroedRecordOfItsKind)
{
    ExpectZeroedEntryOfKind<TAttachPhoto>(1);
    ExpectZeroedEntryOfKind<TAttachVideo>(2);
    ExpectZeroedEntryOfKind<TAttachAudio>(3);
    ExpectZeroedEntryOfKind<TAttachDoc>(4);
    ExpectZeroedEntryOfKind<TAttachWall>(5);
    ExpectZeroedEntryOfKind<TAttachWallReply>(6);
    ExpectZeroedEntryOfKind<TAttachSticker>(7);
    ExpectZeroedEntryOfKind<TAttachLink>(8);
    ExpectZeroedEntryOfKind<TAttachGift>(9);
    ExpectZeroedEntryOfKind<TAttachMarket>(10);
    ExpectZeroedEntryOfKind<TAttachMarketAlbum>(11);
}

TEST(Attachments, KindsOutsideTheTableGiveAnEmptyEntry)
{
    // 0 and 12 sit just outside the valid range 1 to 11, and 255 is the largest value a uint8_t
    // holds.
    for (int kind : {0, 12, 200, 255}) {
        const TAttachmentVK att = NewAttachment(uint8_t(kind));
        EXPECT_EQ(att.Kind(), kAttachNone) << kind;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(att.Data)) << kind;
    }
    EXPECT_EQ(TAttachmentVK{}.Kind(), kAttachNone);
}

TEST(Attachments, KindFlagsFollowTheKindNumbers)
{
    const uint32_t flags[] = {kMsgAttachPhoto,   kMsgAttachVideo,      kMsgAttachAudio,
                              kMsgAttachDoc,     kMsgAttachWall,       kMsgAttachWallReply,
                              kMsgAttachSticker, kMsgAttachLink,       kMsgAttachGift,
                              kMsgAttachMarket,  kMsgAttachMarketAlbum};
    uint32_t all = 0;
    for (int kind = 1; kind <= 11; ++kind) {
        // Kind 1 maps to 0x1000 and kind 11 to 0x1000 << 10, which is 0x400000.
        EXPECT_EQ(flags[kind - 1], 0x1000u << (kind - 1)) << kind;
        all |= flags[kind - 1];
    }
    // Exact equality fails on a missing bit as well as an extra one; the eleven flags combine to
    // 0x7FF000.
    EXPECT_EQ(all, uint32_t(kMsgAttachMask));
}

// Nests three messages, 10 holding 11 holding 12, with an owned part at each level. Children are
// filled before being pushed, because push_back stores a copy.
TMessageVK SampleTree()
{
    TMessageVK msg;
    msg.Id = 10;
    msg.Body = QStringLiteral("outer");
    msg.Geo = TGeoDataVK{55.75, 37.61, "Moscow", "Russia", "Red Square"};
    TAttachmentVK photo = NewAttachment(kAttachPhoto);
    photo.As<TAttachPhoto>()->Photo604 = QStringLiteral("https://example.test/p.jpg");
    msg.Attachments.push_back(photo);
    TMessageVK inner;
    inner.Id = 11;
    inner.Action = TChatActionVK{kActionKickUser, 7, QString(), QString()};
    TMessageVK deepest;
    deepest.Id = 12;
    deepest.Attachments.push_back(NewAttachment(kAttachVideo));
    inner.Forwards.push_back(deepest);
    msg.Forwards.push_back(inner);
    return msg;
}

// The message operations rely on a copy sharing nothing with its source, to any depth.
TEST(Messages, CopiesShareNoOwnedPart)
{
    const TMessageVK original = SampleTree();
    TMessageVK copy = original;
    ASSERT_EQ(copy, original);

    // These edits reach owned parts at depths zero, one and two, so a part shared at any of those
    // levels would show up in the original.
    copy.Geo->City = QStringLiteral("Kazan");
    copy.Attachments[0].As<TAttachPhoto>()->Photo604.clear();
    copy.Forwards[0].Action->MemberId = 8;
    copy.Forwards[0].Forwards[0].Attachments[0].As<TAttachVideo>()->FileUrl = QStringLiteral("x");

    EXPECT_EQ(original.Geo->City, QStringLiteral("Moscow"));
    EXPECT_EQ(original.Attachments[0].As<TAttachPhoto>()->Photo604,
              QStringLiteral("https://example.test/p.jpg"));
    EXPECT_EQ(original.Forwards[0].Action->MemberId, 7);
    EXPECT_TRUE(
        original.Forwards[0].Forwards[0].Attachments[0].As<TAttachVideo>()->FileUrl.isEmpty());
    // Comparing with a fresh tree also covers fields not checked individually above.
    EXPECT_EQ(original, SampleTree());
}

TEST(Messages, EqualityReachesNestedParts)
{
    const TMessageVK a = SampleTree();
    TMessageVK b = SampleTree();
    // The sole difference lies two forwards down, so a comparison that stopped earlier would find
    // the trees equal.
    b.Forwards[0].Forwards[0].Attachments[0].As<TAttachVideo>()->Processing = true;
    EXPECT_NE(a, b);

    TMessageVK c = SampleTree();
    // The attachment count stays at one; only the kind and its record change.
    c.Attachments[0] = NewAttachment(kAttachDoc);
    EXPECT_NE(a, c);

    TMessageVK d = SampleTree();
    d.Geo.reset();
    EXPECT_NE(a, d);
}

} // namespace
