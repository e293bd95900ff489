/*
 * Paints messages into an image and judges the result by its pixels. Some tests paint a message
 * twice with one thing changed and take the rectangle of differing pixels; others fill the preview
 * cache with plain red pictures and look for the red. Bubble and Paint place a message the same
 * way, so coordinates from one hold for the other. Tests that change the DPI restart the fixture
 * and load the skin again, and those with cached pictures also empty the cache. Two tests write
 * pictures to disk for viewing.
 */
#include "msg_render_fixture.h"

#include "client/bitmap_cache.h"
#include "client/exchanger.h"
#include "foundation/dpi_metrics.h"
#include "foundation/message_ops.h"
#include "foundation/picture_files.h"
#include "foundation/timers.h"
#include "platform/bitmap.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

namespace torva::test
{
namespace
{

class MessagePaint : public RenderFixture
{
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        UseProgramSkin();
    }
    void TearDown() override
    {
        // The global pointer is cleared before the exchanger it points to is destroyed, and both
        // go before the base fixture is taken down.
        Exchanger = nullptr;
        exchanger.reset();
        RenderFixture::TearDown();
    }

    // Downloaded pictures reach the renderer through the exchanger's preview cache.
    void UsePreviewCache()
    {
        exchanger = std::make_unique<TExchanger>(timers);
        Exchanger = exchanger.get();
    }
    // A picture of one colour, as the downloader leaves it in the cache.
    static constexpr QRgb kRed = 0xFFFF0000;
    // The url has to be the one the renderer asks for, or the picture is not found. Every pixel is
    // the same opaque red because RedArea compares exactly. A failed ASSERT here ends only this
    // helper; the calling test runs on but is still marked as failed.
    void CacheRed(const QString &url, QSize size)
    {
        Bitmap bitmap(size.width(), size.height(), pf32bit);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                reinterpret_cast<uint32_t *>(bitmap.scanLine(y))[x] = kRed;
        ASSERT_TRUE(exchanger->PreviewCache->Add(url, bitmap));
    }
    // Returns the smallest rectangle around the pixels of exactly this red, so blended edge pixels
    // do not count. Uniting with the null rectangle yields the other operand, so the first red
    // pixel alone starts the area; with no red at all the result stays empty.
    static QRect RedArea(const QImage &painted)
    {
        QRect red;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                if (painted.pixel(x, y) == kRed)
                    red |= QRect(x, y, 1, 1);
        return red;
    }
    // The picture box of a message whose only item is one picture: the block of attachments less
    // its spacing.
    QRect PictureBox(TMessageVK &msg)
    {
        QRect inner = Bubble(msg, 0, 0, 600);
        render->GetInnerRect(TMsgRow{kRowMessage, &msg}, inner);
        const QRect block = Layout(msg, inner).AttachRect;
        return block.adjusted(0, render->PadLarge, 0, -render->PadSmall);
    }

    // The measured bubble of a message at (X, Y) in a view of the given width.
    QRect Bubble(TMessageVK &msg, int x, int y, int width)
    {
        const TMsgRow row{kRowMessage, &msg};
        QRect area;
        // The area is only one row high; MeasureMessage sets the bubble's real height. An outgoing
        // message is not moved to the right edge here, and Paint draws into this same rectangle,
        // so the two agree.
        render->GetBubbleArea(area, QRect(x, y, width, render->GetRowHeight(kRowMessage, false)), 0,
                              false, nullptr, msg.Flags & kMsgOutgoing);
        QRect bubble;
        render->MeasureMessage(bubble, *canvas, area, row);
        return bubble;
    }

    // The view's background, unlike the white of incoming bubbles.
    static constexpr QRgb kBackground = 0xFFE6EBF0;

    QImage Paint(TMessageVK &msg, QPoint hover = QPoint(-1, -1))
    {
        // The image is shared by all calls, so it is cleared first; otherwise the last message
        // would show up in the difference of two pictures. For the same reason the result is
        // returned as a copy.
        image.fill(kBackground);
        const QRect bubble = Bubble(msg, 0, 0, 600);
        render->DrawMessage(*canvas, bubble, TMsgRow{kRowMessage, &msg}, hover, nullptr);
        return image.copy();
    }

    // Both pictures must have the same size, as b is read at a's coordinates. The result is the
    // bounding box of the differences; pixels inside it may well be equal.
    static QRect ChangedArea(const QImage &a, const QImage &b)
    {
        QRect changed;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        return changed;
    }

    // Declared before the exchanger, which is built on it: members are destroyed in reverse order,
    // so the timers outlive their user.
    TMultiTimers timers;
    std::unique_ptr<TExchanger> exchanger;
};

TEST_F(MessagePaint, TheUnreadFrameLiesOutsideTheBubble)
{
    TMessageVK msg = Msg("unread message", kMsgOutgoing);
    const QImage read = Paint(msg);
    // Only the flag differs between the two pictures, and it must not move the bubble, or the
    // difference would be larger than the frame.
    msg.Flags |= kMsgUnread;
    const QImage unread = Paint(msg);
    QRect b = Bubble(msg, 0, 0, 600);
    const TMsgRow row{kRowMessage, &msg};
    render->AdjustHorz(row, b, true, false);
    render->AdjustVert(row, b, true, false);
    const int grow = ScaleByDpi(4);
    const QRect changed = ChangedArea(read, unread);
    // The two Adjust calls cut the bubble down to its visible frame. The unread mark surrounds
    // that by 4 scaled pixels: at 96 DPI a frame of 100 by 40 changes an area of 108 by 48.
    EXPECT_EQ(changed, b.adjusted(-grow, -grow, grow, grow));
}

TEST_F(MessagePaint, TailsOnlyWithAvatars)
{
    TMessageVK msg = Msg("hello", 0);
    options.Opts.MsgAvatars.Value = true;
    const QImage with = Paint(msg);
    const QRect tail = MirnSkin->GetSkinRect(&MirnSkin->TailIn);
    ASSERT_FALSE(tail.isEmpty());
    const QRect bubble = Bubble(msg, 0, 0, 600);
    // The tail sits in the side room left of the bubble's frame.
    bool tailInk = false;
    // With avatars the side room is as wide as the tail, so the strip scanned is that room, over
    // the full height of the image.
    for (int y = 0; y < with.height(); ++y)
        for (int x = bubble.left(); x < bubble.left() + tail.width(); ++x)
            tailInk |= with.pixel(x, y) != kBackground;
    EXPECT_TRUE(tailInk);
    options.Opts.MsgAvatars.Value = false;
    const QImage without = Paint(msg);
    // The bubble is measured again because the option changes its side room, now 4 scaled pixels;
    // nothing may be painted there.
    const QRect plainBubble = Bubble(msg, 0, 0, 600);
    bool sideInk = false;
    for (int y = 0; y < without.height(); ++y)
        for (int x = plainBubble.left(); x < plainBubble.left() + ScaleByDpi(4); ++x)
            sideInk |= without.pixel(x, y) != kBackground;
    EXPECT_FALSE(sideInk);
}

TEST_F(MessagePaint, AFailedMessageShowsTheMarkInsteadOfTheTime)
{
    TMessageVK msg = Msg("queued", kMsgOutgoing | kMsgLocal);
    const QImage waiting = Paint(msg);
    // The message was already local and outgoing, so the failed flag is the single difference and
    // the changed pixels come from swapping the time for the mark.
    msg.Flags |= kMsgFailed;
    const QImage failed = Paint(msg);
    QRect inner = Bubble(msg, 0, 0, 600);
    render->GetInnerRect(TMsgRow{kRowMessage, &msg}, inner);
    const QRect mark = MirnSkin->GetSkinRect(&MirnSkin->SendFailedMark);
    const QRect changed = ChangedArea(waiting, failed);
    ASSERT_FALSE(changed.isEmpty());
    // Only the time's corner changes: right of the text.
    EXPECT_GE(changed.left(), W("queued"));
    EXPECT_LE(changed.right(), inner.x() + inner.width() + ScaleByDpi(6));
    EXPECT_GE(changed.right(), inner.x() + inner.width() - mark.width());
}

TEST_F(MessagePaint, APictureNotYetDownloadedShowsItsPlaceholder)
{
    // This test creates no exchanger and so no preview cache, which leaves the picture without a
    // source.
    TMessageVK msg = Msg("");
    TAttachmentVK a = NewAttachment(kAttachPhoto);
    auto *p = a.As<TAttachPhoto>();
    p->Width = 200;
    p->Height = 150;
    p->Photo604 = p->Photo130 = p->Photo75 = p->Photo807 = "https://pp.example/none.jpg";
    msg.Attachments = {a};
    msg.Flags |= kMsgAttachPhoto;
    const QImage painted = Paint(msg);
    QRect inner = Bubble(msg, 0, 0, 600);
    render->GetInnerRect(TMsgRow{kRowMessage, &msg}, inner);
    const QPoint corner = inner.topLeft() + QPoint(0, render->PadLarge);
    EXPECT_EQ(QColor(painted.pixel(corner)), ToQColor(MirnSkin->PendingPictureFrame));
    // One scaled pixel of frame plus one: at 96 DPI the sample lies at (2, 2) from the corner,
    // just inside the frame's line.
    EXPECT_EQ(QColor(painted.pixel(corner + QPoint(ScaleByDpi(1) + 1, ScaleByDpi(1) + 1))),
              ToQColor(MirnSkin->PendingPictureFill));
}

// Downloaded pictures stay inside the boxes the layout gave them: a link's preview, larger than
// the card's icon, is fitted into the icon's box and leaves the title and address beside it
// alone; a photo whose real proportions differ from the size the service declared is cut to its
// box instead of spilling over the bubble.
TEST_F(MessagePaint, DownloadedPicturesStayInTheirBoxes)
{
    UsePreviewCache();
    for (const int ppi : {96, 144}) {
        SCOPED_TRACE(ppi);
        // Start sets the fixture up for the DPI, so what depends on it, the skin and the cached
        // bitmaps, has to be renewed after it and not before. The exchanger itself is kept across
        // the restarts.
        Stop();
        Start(ppi);
        UseProgramSkin();
        exchanger->PreviewCache->Clear();

        TMessageVK link = Msg("");
        TAttachmentVK a = NewAttachment(kAttachLink);
        a.As<TAttachLink>()->Title = "An article";
        a.As<TAttachLink>()->Url = "https://news.example.org/x";
        a.As<TAttachLink>()->ImageSrc = "https://pp.example/link.jpg";
        link.Attachments = {a};
        link.Flags |= kMsgAttachLink;
        // 41 scaled pixels is larger than the icon, which the ASSERT below confirms; otherwise
        // nothing would need shrinking and the checks would prove little.
        CacheRed("https://pp.example/link.jpg", QSize(ScaleByDpi(41), ScaleByDpi(41)));
        QRect inner = Bubble(link, 0, 0, 600);
        render->GetInnerRect(TMsgRow{kRowMessage, &link}, inner);
        const QRect icon(inner.topLeft() + QPoint(0, render->PadLarge),
                         MirnSkin->GetSkinRect(&MirnSkin->CardLink).size());
        ASSERT_LT(icon.width(), ScaleByDpi(41));
        const QRect preview = RedArea(Paint(link));
        EXPECT_TRUE(icon.contains(preview)) << preview.x() << "," << preview.y() << " "
                                            << preview.width() << "x" << preview.height();
        // Shrunk, not cut: a square fills the icon's narrower side.
        EXPECT_EQ(std::min(preview.width(), preview.height()),
                  std::min(icon.width(), icon.height()));

        TMessageVK photo = Msg("");
        TAttachmentVK b = NewAttachment(kAttachPhoto);
        auto *p = b.As<TAttachPhoto>();
        p->Width = 200;
        p->Height = 150;
        p->Photo604 = p->Photo130 = p->Photo75 = p->Photo807 = "https://pp.example/tall.jpg";
        photo.Attachments = {b};
        photo.Flags |= kMsgAttachPhoto;
        // The box follows from the declared 200 by 150 and is taken before the file is cached. The
        // file is as wide as the box but twice as high, so drawing it uncut would put red outside
        // the box.
        const QRect box = PictureBox(photo);
        // Twice as tall as declared.
        CacheRed("https://pp.example/tall.jpg", QSize(box.width(), 2 * box.height()));
        EXPECT_EQ(RedArea(Paint(photo)), box);
    }
}

// A downloaded picture's pixels count as 96-DPI pixels, as every other size of the view does:
// at any DPI a picture is drawn at the size it has at 96 DPI, scaled, also where that is larger
// than the file, so that each card looks as it does at 96 DPI. Files are cached as the
// downloader leaves them: reduced to their kind's size limit at the screen's DPI.
TEST_F(MessagePaint, DownloadedPicturesAreTheir96DpiSizeScaled)
{
    const QString url = "https://pp.example/picture.jpg";
    const auto with = [](TAttachmentVK a) {
        TMessageVK m = Msg("");
        // The kind is read before the attachment is moved into the list; after the move it could
        // no longer be relied on.
        m.Flags |= AttachKindToMsgFlag(a.Kind());
        m.Attachments = {std::move(a)};
        return m;
    };
    const auto photo = [&](int w, int h) {
        TAttachmentVK a = NewAttachment(kAttachPhoto);
        auto *p = a.As<TAttachPhoto>();
        p->Width = w;
        p->Height = h;
        p->Photo604 = p->Photo130 = p->Photo75 = p->Photo807 = p->Photo1280 = url;
        return with(a);
    };
    struct Case {
        const char *what;
        std::function<TMessageVK()> message;
        QSize served; // the file as the service sends it; empty: the size its address asks for
        QSize at96;
    };
    // The expected sizes keep the file's proportions and round down: 400 by 300 limited to 300
    // gives 300 by 225, limited to 302 it gives 226.5 and so 226; 130 by 100 limited to 32 gives
    // 24.6 and so 24. Files already small enough, such as the gift or the small photo, keep their
    // size.
    const Case cases[] = {
        {"market item",
         [&] {
             TAttachmentVK a = NewAttachment(kAttachMarket);
             a.As<TAttachMarket>()->Title = "A thing";
             a.As<TAttachMarket>()->Price = "10 $";
             a.As<TAttachMarket>()->ThumbPhoto = url;
             return with(a);
         },
         QSize(400, 300), QSize(300, 225)},
        {"market album",
         [&] {
             TAttachmentVK a = NewAttachment(kAttachMarketAlbum);
             auto *album = a.As<TAttachMarketAlbum>();
             album->Title = "Things";
             album->Count = 3;
             album->Width = 400;
             album->Height = 300;
             album->Photo604 = album->Photo130 = album->Photo75 = url;
             return with(a);
         },
         QSize(400, 300), QSize(302, 226)},
        {"gift",
         [&] {
             TAttachmentVK a = NewAttachment(kAttachGift);
             a.As<TAttachGift>()->Thumb256 = a.As<TAttachGift>()->Thumb96 = url;
             return with(a);
         },
         QSize(256, 256), QSize(256, 256)},
        {"link picture",
         [&] {
             TAttachmentVK a = NewAttachment(kAttachLink);
             a.As<TAttachLink>()->Title = "An article";
             a.As<TAttachLink>()->Url = "https://news.example.org/x";
             a.As<TAttachLink>()->ImageSrc = url;
             return with(a);
         },
         QSize(24, 24), QSize(24, 24)},
        {"document preview",
         [&] {
             TAttachmentVK a = NewAttachment(kAttachDoc);
             a.As<TAttachDoc>()->Title = "report.pdf";
             a.As<TAttachDoc>()->Size = 123456;
             a.As<TAttachDoc>()->Photo130 = url;
             return with(a);
         },
         QSize(130, 100), QSize(32, 24)},
        {"small photo", [&] { return photo(200, 150); }, QSize(200, 150), QSize(200, 150)},
        {"large photo", [&] { return photo(2560, 1920); }, QSize(604, 453), QSize(302, 226)},
        {"photo of unknown size", [&] { return photo(0, 0); }, QSize(320, 240), QSize(302, 226)},
        {"location",
         [&] {
             TMessageVK m = Msg("");
             m.Flags |= kMsgHasGeo;
             m.Geo = TGeoDataVK{48.86, 2.34, "Paris", "France", "Louvre"};
             return m;
         },
         QSize(), QSize(300, 220)},
    };
    UsePreviewCache();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled by the first round of the loop below and compared against by the others, so 96
        // has to stay the first DPI in the list.
        QSize drawn96;
        for (const int ppi : {96, 144, 192}) {
            SCOPED_TRACE(ppi);
            Stop();
            Start(ppi);
            UseProgramSkin();
            // All cases but the location share one address, so a picture left from before would
            // stand in the way of the new one.
            exchanger->PreviewCache->Clear();
            TMessageVK msg = c.message();
            // Pictures are cached by address, so this must be the very address the renderer looks
            // up; a message with a location uses that of a map and has no attachment to ask.
            const QString address = msg.Geo ? StaticMapUrl(msg.Geo->Latitude, msg.Geo->Longitude)
                                            : GetImageUrl(msg.Attachments[0]);
            ASSERT_FALSE(address.isEmpty());
            QSize file = c.served;
            if (file.isEmpty()) {
                // The address carries the size as width and height split by a comma: size=600,440
                // gives a file of 600 by 440. Anything but two parts ends the test.
                const QStringList asked =
                    QUrlQuery(QUrl(address)).queryItemValue("size").split(',');
                ASSERT_EQ(asked.size(), 2);
                file = QSize(asked[0].toInt(), asked[1].toInt());
            }
            const uint32_t flag =
                msg.Geo ? uint32_t(kMsgHasGeo) : AttachKindToMsgFlag(msg.Attachments[0].Kind());
            int w = file.width();
            int h = file.height();
            FitSize(MediaMaxWidth(flag), w, h, false);
            CacheRed(address, QSize(w, h));
            const QImage painted = Paint(msg);
            const QRect picture = RedArea(painted);
            ASSERT_FALSE(picture.isEmpty());
            if (ppi == 96) {
                EXPECT_EQ(picture.size(), c.at96);
                drawn96 = picture.size();
            } else {
                // 302 by 226 at 96 DPI becomes 453 by 339 at 144. The tolerance of one pixel
                // matters where scaling leaves a fraction: a height of 225 becomes 337.5, and the
                // result then depends on where the rounding happens.
                const QSize scaled(MulDivRound(drawn96.width(), ppi, 96),
                                   MulDivRound(drawn96.height(), ppi, 96));
                EXPECT_LE(std::abs(picture.width() - scaled.width()), 1)
                    << picture.width() << " for " << scaled.width();
                EXPECT_LE(std::abs(picture.height() - scaled.height()), 1)
                    << picture.height() << " for " << scaled.height();
            }
            QRect inner = Bubble(msg, 0, 0, 600);
            render->GetInnerRect(TMsgRow{kRowMessage, &msg}, inner);
            EXPECT_TRUE(inner.contains(picture));
            // Only the market card is also saved, cropped to its bubble, one file for each DPI;
            // the folder is made first because save() does not create it.
            if (msg.Flags & kMsgAttachMarket) {
                const QString dir = QCoreApplication::applicationDirPath() + "/../review";
                QDir().mkpath(dir);
                EXPECT_TRUE(painted.copy(Bubble(msg, 0, 0, 600))
                                .save(dir + QString("/market_card_%1.png").arg(ppi)));
            }
        }
    }
}

TEST_F(MessagePaint, HoveringALinkChangesOnlyThatLink)
{
    TMessageVK msg = Msg("open https://example.org now");
    const QImage plain = Paint(msg);
    QRect inner = Bubble(msg, 0, 0, 600);
    render->GetInnerRect(TMsgRow{kRowMessage, &msg}, inner);
    const int left = inner.x() + W("open ");
    const QRect link(left, inner.y(), W("https://example.org"), TextMetrics().height() + 6);
    // The point lies 3 pixels into the link on both axes. inner is in image coordinates, the same
    // in which hover is given, so no conversion is needed.
    const QImage hovered = Paint(msg, QPoint(left + 3, inner.y() + 3));
    const QRect changed = ChangedArea(plain, hovered);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_GE(changed.left(), link.left());
    EXPECT_LE(changed.right(), link.right());
}

TEST_F(MessagePaint, LabelsGrowWithTheirText)
{
    // Measuring uses the font currently set on the canvas, so the matching Apply call has to come
    // first; m below must be built for the same size, 16 scaled pixels.
    render->ApplyPopupFont(*canvas);
    QRect popup;
    const QString text = "A notice long enough to need a second line in the popup over the view";
    render->MeasurePopupText(*canvas, text, popup);
    const int hInset = ScaleByDpi(MirnSkin->PopupHInset);
    const int vInset = ScaleByDpi(MirnSkin->PopupVInset);
    const QFontMetrics m = Metrics(ScaleByDpi(16));
    EXPECT_EQ(popup.topLeft(), QPoint(0, 0));
    EXPECT_LE(popup.width(), ScaleByDpi(356));
    EXPECT_GE(popup.height(), 2 * m.height() + 2 * vInset);
    EXPECT_GT(m.horizontalAdvance(text), popup.width() - 2 * hInset);

    render->ApplyDateFont(*canvas);
    QString chip;
    // Goes in as the whole row and comes out as the chip: as wide as its text with both insets and
    // centred in the 600 pixels, so around 300. One pixel is left for rounding.
    QRect rect(0, 0, 600, 44);
    render->LayoutDateChip(chip, *canvas, 45000.0, rect);
    EXPECT_FALSE(chip.isEmpty());
    const int chipW = Metrics(ScaleByDpi(12), true).horizontalAdvance(chip) +
                      2 * ScaleByDpi(MirnSkin->DateChipHInset);
    EXPECT_EQ(rect.width(), chipW);
    EXPECT_LE(std::abs(rect.center().x() - 300), 1);

    image.fill(Qt::white);
    const QString label = "There are no messages in this conversation yet";
    render->DrawEmptyText(*canvas, QRect(200, 100, 100, 40), label);
    const QFontMetrics lm = Metrics(ScaleByDpi(14));
    // The rectangle's middle is 200 + 100 / 2 = 250, and the text reaches half its width to either
    // side. The columns sampled lie 2 pixels inside its ends, and the rows 100 to 139 are those of
    // the rectangle.
    const int half = lm.horizontalAdvance(label) / 2;
    // One line, centred: ink reaches both ends of the text beyond the narrow rectangle.
    bool leftInk = false, rightInk = false;
    for (int y = 100; y < 140; ++y) {
        leftInk |= image.pixel(250 - half + 2, y) != qRgb(255, 255, 255);
        rightInk |= image.pixel(250 + half - 2, y) != qRgb(255, 255, 255);
    }
    EXPECT_TRUE(leftInk);
    EXPECT_TRUE(rightInk);
}

// One conversation of every kind of row, written to build/review for a person to look at.
TEST_F(MessagePaint, ContactSheetOfAConversation)
{
    for (const int ppi : {96, 144}) {
        Stop();
        Start(ppi);
        UseProgramSkin();
        options.Opts.MsgAvatars.Value = true;
        auto photo = [](int w, int h) {
            TAttachmentVK a = NewAttachment(kAttachPhoto);
            auto *p = a.As<TAttachPhoto>();
            p->Width = w;
            p->Height = h;
            p->Photo604 = p->Photo130 = p->Photo75 = p->Photo807 = "https://pp.example/s.jpg";
            return a;
        };
        // Adds the flag of each attachment in the list, so a message with several kinds carries
        // all of them; the flags already on the message stay.
        auto with = [](TMessageVK m, std::vector<TAttachmentVK> list) {
            m.Attachments = std::move(list);
            for (const TAttachmentVK &a : m.Attachments)
                m.Flags |= AttachKindToMsgFlag(a.Kind());
            return m;
        };
        std::vector<TMessageVK> rows;
        rows.push_back(Msg("Hello! How are you?"));
        TMessageVK group = Msg("A message in a group chat with a link https://example.org/page "
                               "and a long text that wraps over several lines of the bubble.");
        group.ChatId = 2;
        group.SenderName = "Someone Named";
        rows.push_back(group);
        rows.push_back(Msg("Outgoing and unread", kMsgOutgoing | kMsgUnread));
        rows.push_back(Msg("Failed to send", kMsgOutgoing | kMsgLocal | kMsgFailed));
        TMessageVK service = Msg("");
        service.Flags = kMsgHasAction;
        service.ActionText = "Someone invited Someone Else";
        rows.push_back(service);
        rows.push_back(Msg("gone", kMsgDeleted));
        rows.push_back(with(Msg("A photo not yet downloaded"), {photo(400, 300)}));
        TAttachmentVK sticker = NewAttachment(kAttachSticker);
        sticker.As<TAttachSticker>()->Photo128 = sticker.As<TAttachSticker>()->Photo256 =
            sticker.As<TAttachSticker>()->Photo64 = "https://pp.example/st.png";
        rows.push_back(with(Msg(""), {sticker}));
        TAttachmentVK video = NewAttachment(kAttachVideo);
        video.As<TAttachVideo>()->Title = "A video";
        video.As<TAttachVideo>()->Views = 12;
        video.As<TAttachVideo>()->Photo320 = "https://pp.example/v.jpg";
        TAttachmentVK audio = NewAttachment(kAttachAudio);
        audio.As<TAttachAudio>()->Artist = "Artist";
        audio.As<TAttachAudio>()->Title = "Song";
        audio.As<TAttachAudio>()->Duration = 185;
        TAttachmentVK doc = NewAttachment(kAttachDoc);
        doc.As<TAttachDoc>()->Title = "report.pdf";
        doc.As<TAttachDoc>()->Size = 123456;
        TAttachmentVK link = NewAttachment(kAttachLink);
        link.As<TAttachLink>()->Title = "An article";
        link.As<TAttachLink>()->Url = "https://news.example.org/x";
        TAttachmentVK wall = NewAttachment(kAttachWall);
        TAttachmentVK market = NewAttachment(kAttachMarket);
        market.As<TAttachMarket>()->Title = "A thing";
        market.As<TAttachMarket>()->Price = "10 $";
        rows.push_back(with(Msg("Cards", kMsgOutgoing), {video, audio, doc, link, wall, market}));
        TMessageVK geo = Msg("Here I am");
        geo.Flags |= kMsgHasGeo;
        geo.Geo = TGeoDataVK{48.86, 2.34, "Paris", "France", "Louvre"};
        rows.push_back(geo);
        TMessageVK fwd = Msg("Look at this", kMsgOutgoing);
        fwd.Flags |= kMsgHasForwards;
        fwd.Forwards = {Msg("The forwarded text"),
                        with(Msg("And a nested one"), {photo(200, 120)})};
        fwd.Forwards[0].SenderName = "Ann Lee";
        fwd.Forwards[1].SenderName = "Bob";
        fwd.Forwards[1].Flags |= kMsgHasForwards;
        fwd.Forwards[1].Forwards = {Msg("depth two")};
        fwd.Forwards[1].Forwards[0].SenderName = "Carol";
        rows.push_back(fwd);

        const int width = ScaleByDpi(620);
        // Meant to hold the whole conversation, 6000 pixels at 96 DPI and 9000 at 144; the part
        // below the last row is cut off when saving.
        QImage sheet(width, 6000 * ppi / 96, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(0xE6, 0xEB, 0xF0));
        Canvas c(sheet);
        c.setFont("DejaVu Sans", 12);
        int y = 0;
        QString chip;
        QRect chipRect(0, y, width, render->GetRowHeight(kRowDate, false));
        render->ApplyDateFont(c);
        render->LayoutDateChip(chip, c, 45000.0, chipRect);
        render->DrawDateChip(c, chipRect, chip, false);
        y += render->GetRowHeight(kRowDate, false);
        for (TMessageVK &msg : rows) {
            const TMsgRow row{kRowMessage, &msg};
            const bool compact = msg.Flags & kMsgHasAction;
            QRect area;
            render->GetBubbleArea(area,
                                  QRect(0, y, width, render->GetRowHeight(kRowMessage, compact)),
                                  ScaleByDpi(8), compact, nullptr, msg.Flags & kMsgOutgoing);
            QRect bubble;
            render->MeasureMessage(bubble, c, area, row);
            // Measuring may return a bubble narrower than its area; an outgoing one is moved to
            // the area's right side, keeping its width.
            if (msg.Flags & kMsgOutgoing)
                bubble.moveRight(area.right());
            // Rows are painted translated to their top, as the list does.
            c.save();
            c.translate(0, bubble.top());
            render->DrawMessage(c, bubble.translated(0, -bubble.top()), row, QPoint(-1, -1),
                                nullptr);
            c.restore();
            // The next row starts below the measured height, which can exceed the row height asked
            // for above.
            y += bubble.height();
        }
        render->DrawEmptyText(c, QRect(0, y, width, ScaleByDpi(60)), "No messages here yet");
        y += ScaleByDpi(60);
        render->ApplyPopupFont(c);
        QRect popup;
        render->MeasurePopupText(c, "A notice in the overlay that wraps onto a second line", popup);
        render->DrawPopupText(c, popup.translated(ScaleByDpi(20), y),
                              "A notice in the overlay that wraps onto a second line");
        y += popup.height() + ScaleByDpi(10);
        const QString dir = QCoreApplication::applicationDirPath() + "/../review";
        QDir().mkpath(dir);
        ASSERT_TRUE(
            sheet.copy(0, 0, width, y).save(dir + QString("/conversation_%1.png").arg(ppi)));
        // Eleven messages stand on the sheet, so the height of ten plain rows is a floor that is
        // missed only if rows collapse.
        EXPECT_GT(y, 10 * render->GetRowHeight(kRowMessage, false));
    }
}

} // namespace
} // namespace torva::test
