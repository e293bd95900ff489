#pragma once

#include "controls/skin_fixture.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "platform/image_codecs.h"
#include "platform/message_target.h"
#include "store/peer_store_fixture.h"

#include <QColor>
#include <QImage>

#include <memory>
#include <utility>
#include <vector>

namespace torva::test
{

// Avatar sides of the four DPI classes, and a screen resolution of each.
constexpr int kBigSides[4] = {50, 62, 75, 100};
constexpr int kMidSides[4] = {32, 40, 48, 64};
constexpr int kSmallSides[4] = {25, 32, 38, 50};
constexpr int kClassPpi[4] = {96, 120, 144, 192};

// The distinct opaque colour of each default picture: the user placeholder, the four chat ones,
// and the program's own picture.
constexpr QRgb kUserColor = 0xFF2040C0;
constexpr QRgb kChatColors[4] = {0xFFC02020, 0xFF20C020, 0xFFC0C020, 0xFF8020A0};
constexpr QRgb kLogoColor = 0xFF10A0A0;

// Side of the opaque corner squares of the test masks.
inline int CornerOf(int side)
{
    return side / 5;
}

// A mask that cuts away a square in each corner and keeps the rest.
inline QImage CornerMask(int side)
{
    QImage mask(side, side, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    const int k = CornerOf(side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if ((x < k || x >= side - k) && (y < k || y >= side - k))
                mask.setPixel(x, y, 0xFF000000);
    return mask;
}

// A skin with the three avatar masks and the placeholder pictures at every DPI class.
inline ResourcePackWriter AvatarSkinWriter(bool withPictures = true)
{
    ResourcePackWriter writer;
    for (int step = 0; step < 4; ++step) {
        const int offset = 1000 * step;
        writer.addDataBlock(1009 + offset, PngBytes(CornerMask(kBigSides[step])));
        writer.addDataBlock(1018 + offset, PngBytes(CornerMask(kMidSides[step])));
        writer.addDataBlock(1014 + offset, PngBytes(CornerMask(kSmallSides[step])));
        if (!withPictures)
            continue;
        const int side = kBigSides[step];
        writer.addDataBlock(1001 + offset, SolidPng(side, side, QColor::fromRgba(kLogoColor)));
        writer.addDataBlock(1012 + offset, SolidPng(side, side, QColor::fromRgba(kUserColor)));
        for (int i = 0; i < 4; ++i)
            writer.addDataBlock(1021 + i + offset,
                                SolidPng(side, side, QColor::fromRgba(kChatColors[i])));
    }
    return writer;
}

// A photo-like opaque picture: a gradient, so that scaling has something to do.
inline QImage GradientPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(60 + 120 * x / width, 80 + 100 * y / height, 140));
    return image;
}

inline QByteArray JpegBytes(const QImage &image)
{
    Bitmap bitmap;
    bitmap.assign(image.convertToFormat(QImage::Format_RGB888));
    return EncodeJpeg(bitmap, 95);
}

// The avatar code against a store, an in-memory skin and a main window that records what it is
// told. Photo files go into the test profile's photo cache under their address.
class AvatarFixture : public PeerStoreFixture
{
protected:
    struct Told {
        uint32_t Msg;
        int64_t Peer; // MsgPeer when the message came
    };

    void SetUp() override
    {
        PeerStoreFixture::SetUp();
        BaseSQL = base.get();
        savedPpi_ = ScreenPixelsPerInch();
        UseDpiClass(0);
        UseSkin(AvatarSkinWriter());
        mainWnd_ = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (IsOwnMessage(m.LParam))
                told.push_back({m.Msg, VeltoWork.MsgPeer});
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd_->handle(); };
    }

    void TearDown() override
    {
        VeltoWork.GetMainWnd = nullptr;
        mainWnd_.reset();
        MirnSkin = nullptr;
        skin_ = LoadedSkin();
        BaseSQL = nullptr;
        SetScreenPixelsPerInch(savedPpi_);
        ClearDpiCache();
        PeerStoreFixture::TearDown();
    }

    static void UseDpiClass(int step)
    {
        SetScreenPixelsPerInch(kClassPpi[step]);
        ClearDpiCache();
    }

    void UseSkin(const ResourcePackWriter &writer)
    {
        MirnSkin = nullptr;
        skin_ = LoadSkinFrom(writer);
        ASSERT_TRUE(skin_.Skin);
        MirnSkin = skin_.Skin.get();
    }

    // A user whose photo lives at Url; with Data the file is in the photo cache.
    void AddPhoto(int64_t peerId, const QString &url, const QByteArray &data = {})
    {
        if (IsChatPeer(peerId))
            Put(Chat(peerId - ChatPeerBase, "chat", url));
        else
            Put(User(peerId, "Ann", "Lee", 0, url));
        if (!data.isEmpty()) {
            ASSERT_TRUE(SaveStreamToFile(GetPhotoCachePath(url), data));
        }
    }

    size_t CountTold(uint32_t msg, int64_t peer) const
    {
        size_t n = 0;
        for (const Told &t : told)
            n += t.Msg == msg && (msg != AM_AVATARCHANGED || t.Peer == peer) ? 1 : 0;
        return n;
    }

    std::vector<Told> told;

private:
    int32_t savedPpi_ = 96;
    LoadedSkin skin_;
    std::unique_ptr<MessageTarget> mainWnd_;
};

} // namespace torva::test
