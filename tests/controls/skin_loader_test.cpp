/*
 * Checks how skins are read from resource packs. The first tests build a pack in memory and look
 * at the values from its string table, the places given to its pictures, and the atlas pixels,
 * which are decoded when an atlas is first asked for. The SkinFiles tests write packs to a
 * temporary folder and go through TSkinMan, which finds the files, owns the loaded pack and fills
 * the global MirnSkin. Picture ids step by 1000: 1003 is an element at step 0, 2003 the same
 * element at step 1, and each step has its own atlas.
 */
#include "controls/skin_manager.h"
#include "platform/png_image.h"
#include "skin_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

using torva::test::LoadSkinFrom;
using torva::test::PixelAt;
using torva::test::SolidPng;

namespace
{

TEST(SkinLoading, ValuesFromTheStringTable)
{
    ResourcePackWriter writer;
    writer.addString(1, "Test skin");
    // Colours are written as RRGGBB but kept with red in the low byte, so FF8000 is read back as
    // 0x0080FF. With a leading # the text is no colour, and the field gets kSkinNoColor.
    writer.addString(103, "FF8000");
    writer.addString(147, "#FF8000");
    writer.addString(190, "12");
    writer.addString(191, "-4");
    writer.addString(192, "twelve");
    writer.addString(310, "300");
    writer.addString(312, "-1");
    writer.addString(295, "102030");
    writer.addString(135, "ABCDEF");
    const auto loaded = LoadSkinFrom(writer);
    ASSERT_TRUE(loaded.Skin);
    const TMirnSkin &skin = *loaded.Skin;

    EXPECT_EQ(skin.GetSkinString(1), "Test skin");
    EXPECT_EQ(skin.MainBackground, 0x0080FF);
    EXPECT_EQ(skin.ListTime, kSkinNoColor);
    EXPECT_EQ(skin.BubbleInHInset, 12);
    EXPECT_EQ(skin.BubbleInVInset, -4); // used as it is
    // Text that is not a number gives 0 for this offset.
    EXPECT_EQ(skin.TailInVOffset, 0);
    // Alphas are kept in a byte and wrap around instead of being limited: 300 - 256 = 44, and -1
    // becomes 255.
    EXPECT_EQ(skin.PhotoButtonHotAlpha, 44);
    EXPECT_EQ(skin.PhotoButtonPressedAlpha, 255);
    EXPECT_EQ(skin.BadgeUnmuted.Background, 0x302010);
    EXPECT_EQ(skin.ScrollLook.TrackColor, 0xEFCDAB);

    // Missing values take their defaults.
    EXPECT_EQ(skin.ScrollLook.SkinThickness, 7);
    EXPECT_EQ(skin.ScrollLook.SkinArrowLength, 1);
    EXPECT_EQ(skin.ScrollLook.RoundedThumb, 0);
    EXPECT_EQ(skin.RightPaneAlpha, 255);
    // The argument selects the pair of colours: true gives the unmuted badge, which this file
    // sets, and false the other one, which it leaves out.
    EXPECT_EQ(skin.GetBadgeColors(false).Background, kSkinNoColor);
    EXPECT_EQ(skin.GetBadgeColors(false).Text, kSkinNoColor);
    EXPECT_EQ(skin.GetBadgeColors(true).Background, 0x302010);

    // Fixed looks come from code, not from the file.
    EXPECT_EQ(skin.Special.FontName, "Tahoma");
    EXPECT_EQ(skin.Special.TitleBandColor, 0xA57B59);
    EXPECT_EQ(skin.Special.TitleBandHeight, 59);
    EXPECT_EQ(skin.Special.EditFontName1, "Arial");
}

TEST(SkinLoading, ToastThemesAndTheirAlpha)
{
    const struct {
        const char *text; // nullptr: missing
        uint8_t alpha;
    } cases[] = {{"20", 50}, {"255", 254}, {"300", 50}, {nullptr, 254}, {"120", 120}, {"x", 254}};
    for (const auto &c : cases) {
        ResourcePackWriter writer;
        writer.addString(264, "112233");
        writer.addString(281, "445566");
        if (c.text != nullptr)
            writer.addString(275, c.text);
        const auto loaded = LoadSkinFrom(writer);
        const TSkinToasts &toasts = loaded.Skin->Toasts;
        ASSERT_EQ(toasts.Themes.size(), 2u);
        EXPECT_EQ(toasts.GetToast(1)->Alpha, c.alpha) << (c.text ? c.text : "missing");
        // The alpha string belongs to the second theme, so the first keeps 254 in all the cases.
        EXPECT_EQ(toasts.GetToast(0)->Alpha, 254);
        EXPECT_EQ(toasts.GetToast(0)->Background, 0x332211);
        EXPECT_EQ(toasts.GetToast(1)->ClosePressed, 0x665544);
        EXPECT_EQ(toasts.GetToast(1)->Background, kSkinNoColor);
        // An index outside the themes gives null, so callers have to check before using the
        // result.
        EXPECT_EQ(toasts.GetToast(2), nullptr);
        EXPECT_EQ(toasts.GetToast(-1), nullptr);
    }
}

TEST(SkinLoading, NoStringTableLoadsWithDefaults)
{
    ResourcePackWriter writer;
    writer.addDataBlock(1001, SolidPng(4, 4, Qt::red));
    const auto loaded = LoadSkinFrom(writer);
    ASSERT_TRUE(loaded.Skin);
    // A missing colour and a missing number differ: the colour gets its own marker value, since 0
    // would be black, while the inset is simply 0.
    EXPECT_EQ(loaded.Skin->MainBackground, kSkinNoColor);
    EXPECT_EQ(loaded.Skin->PopupHInset, 0);
    EXPECT_EQ(loaded.Skin->GetSkinString(1), "");
    EXPECT_FALSE(loaded.Skin->AppLogo.isEmptyAt(0));
}

// A reload writes every id again: nothing of the previous file survives.
TEST(SkinLoading, ReloadForgetsThePreviousSkin)
{
    ResourcePackWriter first;
    first.addString(103, "FF8000");
    first.addString(134, "12");
    first.addDataBlock(1026, SolidPng(10, 10, Qt::blue));
    auto loaded = LoadSkinFrom(first);

    // An empty pack that still loads. A value or picture found after the reload could come only
    // from the first pack.
    ResourcePack second;
    ASSERT_TRUE(second.loadFromBytes(ResourcePackWriter().toBytes()));
    // Changing the pack does nothing by itself; ReloadSkin then reads the values and lays out the
    // atlases again.
    loaded.Skin->Module = &second;
    loaded.Skin->ReloadSkin();
    EXPECT_EQ(loaded.Skin->MainBackground, kSkinNoColor);
    EXPECT_EQ(loaded.Skin->ScrollLook.SkinThickness, 7);
    EXPECT_TRUE(loaded.Skin->BubbleIn.isEmptyAt(0));
    EXPECT_EQ(loaded.Skin->Atlas(0)->width(), 0);
}

TEST(SkinLoading, PicturesPerStepAndMissingOnes)
{
    QImage notPng(1, 1, QImage::Format_ARGB32);
    ResourcePackWriter writer;
    // The blocks cover the ways a step can fail: no block at all, data that is not a PNG, a
    // picture that is too large, and a PNG cut short. A bad step must not disturb the good ones of
    // the same element, so 1026 keeps steps 0 and 2.
    writer.addDataBlock(1003, SolidPng(5, 6, Qt::green)); // step 0 only
    writer.addDataBlock(1026, SolidPng(7, 8, Qt::white));
    writer.addDataBlock(2026, QByteArray("GIF89a, not a PNG at all"));
    writer.addDataBlock(3026, SolidPng(11, 12, Qt::white));
    writer.addDataBlock(4026, SolidPng(2049, 1, Qt::white)); // too large: missing
    // A PNG cut short: header fine, data gone.
    writer.addDataBlock(1027, SolidPng(30, 30, Qt::red).left(40));
    writer.addDataBlock(1080, SolidPng(3, 3, Qt::black));
    writer.addDataBlock(1112, SolidPng(2, 2, Qt::black));
    writer.addDataBlock(1113, SolidPng(2, 2, Qt::black)); // no such element
    const auto loaded = LoadSkinFrom(writer);
    const TMirnSkin &skin = *loaded.Skin;
    // Has to come before the first call to Atlas, because that call fills the atlas and would
    // change the answer.
    for (int step = 0; step < 4; ++step)
        EXPECT_FALSE(skin.IsAtlasFilled(step)) << step;

    EXPECT_EQ(skin.BtnMinImage.Rects[0].size(), QSize(5, 6));
    for (int step = 1; step < 4; ++step)
        EXPECT_TRUE(skin.BtnMinImage.isEmptyAt(step));
    EXPECT_EQ(skin.BubbleIn.Rects[0].size(), QSize(7, 8));
    EXPECT_TRUE(skin.BubbleIn.isEmptyAt(1));
    EXPECT_EQ(skin.BubbleIn.Rects[2].size(), QSize(11, 12));
    EXPECT_TRUE(skin.BubbleIn.isEmptyAt(3));
    // A picture whose header reads but whose data is cut short keeps its place, which draws
    // nothing: the places are laid out from the headers, the pixels decoded on first use.
    EXPECT_EQ(skin.TailIn.Rects[0].size(), QSize(30, 30));
    for (int step = 1; step < 4; ++step)
        EXPECT_TRUE(skin.TailIn.isEmptyAt(step));
    EXPECT_EQ(skin.Toasts.CloseRect.Rects[0].size(), QSize(3, 3));
    EXPECT_EQ(skin.PhotoNext.Rects[0].size(), QSize(2, 2));
    EXPECT_EQ(skin.ElementRect(1080), &skin.Toasts.CloseRect);
    EXPECT_EQ(skin.ElementRect(1113), nullptr);

    // Elements go in id order: 1003, 1026, 1027, 1080, 1112 side by side in atlas 0.
    EXPECT_EQ(skin.BtnMinImage.Rects[0].topLeft(), QPoint(0, 0));
    EXPECT_EQ(skin.BubbleIn.Rects[0].topLeft(), QPoint(5, 0));
    EXPECT_EQ(skin.TailIn.Rects[0].topLeft(), QPoint(12, 0));
    EXPECT_EQ(skin.Toasts.CloseRect.Rects[0].topLeft(), QPoint(42, 0));
    EXPECT_EQ(skin.PhotoNext.Rects[0].topLeft(), QPoint(45, 0));
    // The widths add up to 5 + 7 + 30 + 3 + 2 = 47, and the height is that of the tallest picture,
    // 30.
    EXPECT_EQ(skin.Atlas(0)->width(), 47);
    EXPECT_EQ(skin.Atlas(0)->height(), 30);
    EXPECT_EQ(skin.Atlas(3)->width(), 0);
    const Bitmap &atlas = *skin.Atlas(0);
    // These columns belong to the PNG cut to 40 bytes. Its signature and header chunk take 8 + 25
    // = 33 bytes, so the size is readable and the place is reserved, but the pixels stay clear.
    for (int x = 12; x < 42; ++x)
        EXPECT_EQ(PixelAt(atlas, x, 10), 0u) << x;
    EXPECT_EQ(PixelAt(atlas, 0, 0), 0xFF00FF00u);
    EXPECT_TRUE(skin.IsAtlasFilled(0));
    // Atlas 2 has a picture but was not asked for, so it is still waiting to be decoded.
    EXPECT_FALSE(skin.IsAtlasFilled(2));
}

// Each atlas pixel holds the picture's colour premultiplied by its alpha; opaque pictures are
// opaque, and a palette picture's transparent entry is clear.
TEST(SkinLoading, AtlasHoldsPremultipliedPixels)
{
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgba(0, 255, 0, 255)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    // This format has no alpha, so the pixel must come out opaque with its colour unchanged.
    QImage rgb(1, 1, QImage::Format_RGB32);
    rgb.fill(qRgb(10, 20, 30));

    ResourcePackWriter writer;
    writer.addDataBlock(1001, SolidPng(1, 1, QColor(255, 0, 0, 128)));
    writer.addDataBlock(1002, torva::test::PngBytes(rgb));
    writer.addDataBlock(1003, torva::test::PngBytes(indexed));
    const auto loaded = LoadSkinFrom(writer);
    const TMirnSkin &skin = *loaded.Skin;
    const Bitmap &atlas = *skin.Atlas(0);
    const QPoint half = skin.AppLogo.Rects[0].topLeft();
    // Red 255 at alpha 128 is stored as 255 * 128 / 255 = 128, hence 0x80 in both bytes.
    EXPECT_EQ(PixelAt(atlas, half.x(), half.y()), 0x80800000u);
    const QPoint opaque = skin.BtnMainImage.Rects[0].topLeft();
    EXPECT_EQ(PixelAt(atlas, opaque.x(), opaque.y()), 0xFF0A141Eu);
    const QPoint palette = skin.BtnMinImage.Rects[0].topLeft();
    EXPECT_EQ(PixelAt(atlas, palette.x(), palette.y()), 0u);
    EXPECT_EQ(PixelAt(atlas, palette.x() + 1, palette.y()), 0xFF00FF00u);
}

// A true-colour picture with one transparent colour: that colour becomes clear, the rest opaque.
TEST(SkinLoading, TransparentColourOfATrueColourPicture)
{
    // Rows of a 24-bit bitmap hold blue, green, red. The second pixel, 10 20 30, is therefore read
    // back as 0xFF302010.
    Bitmap source(2, 1, pf24bit);
    uint8_t *row = source.scanLine(0);
    row[0] = 0xFF, row[1] = 0x00, row[2] = 0xFF; // magenta, the key
    row[3] = 0x10, row[4] = 0x20, row[5] = 0x30;
    PngImage png;
    ASSERT_TRUE(png.assign(source));
    QByteArray bytes = png.save();
    // Insert a tRNS chunk naming magenta right before IDAT.
    const qsizetype idat = bytes.indexOf("IDAT") - 4;
    ASSERT_GT(idat, 0);
    // A length of 6, the name, then red, green and blue as 16-bit numbers, high byte first: 4 + 4
    // + 6 = 14 bytes. The size is passed explicitly because the data contains zero bytes, which
    // would end a plain C string.
    QByteArray chunk("\x00\x00\x00\x06tRNS\x00\xFF\x00\x00\x00\xFF", 14);
    // The checksum covers the name and the data but not the length field, so it starts at byte 4
    // and runs over 4 + 6 = 10 bytes. The loop below appends it high byte first, as PNG expects.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(chunk.constData() + 4), 10);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(static_cast<char>((crc >> shift) & 0xFF));
    bytes.insert(idat, chunk);
    // Makes sure that the file patched by hand is a valid PNG in the expected transparency mode,
    // so a failure further down points to the skin and not to the test data.
    PngImage check;
    QString error;
    ASSERT_TRUE(check.load(bytes, &error)) << error.toStdString();
    ASSERT_EQ(check.transparencyMode(), ptmBit);

    ResourcePackWriter writer;
    writer.addDataBlock(1001, bytes);
    const auto loaded = LoadSkinFrom(writer);
    const QRect r = loaded.Skin->AppLogo.Rects[0];
    ASSERT_EQ(r.size(), QSize(2, 1));
    EXPECT_EQ(PixelAt(*loaded.Skin->Atlas(0), r.left(), r.top()) >> 24, 0u);
    EXPECT_EQ(PixelAt(*loaded.Skin->Atlas(0), r.left() + 1, r.top()), 0xFF302010u);
}

// Element 1098 takes six areas of atlas 0: its picture and five copies in their own colours.
TEST(SkinLoading, TintedCopies)
{
    ResourcePackWriter writer;
    // The five strings colour the copies of 1098 in this order, and the expected list below
    // follows it.
    writer.addString(145, "FF0000");
    writer.addString(154, "00FF00");
    writer.addString(178, "0000FF");
    writer.addString(264, "FFFF00");
    writer.addString(273, "00FFFF");
    // 252 missing: the selected emoji tab is tinted magenta.
    writer.addDataBlock(1098, SolidPng(4, 4, QColor(255, 255, 255, 255)));
    writer.addDataBlock(1066, SolidPng(3, 3, QColor(10, 10, 10, 51)));
    const auto loaded = LoadSkinFrom(writer);
    const TMirnSkin &skin = *loaded.Skin;
    const Bitmap &atlas = *skin.Atlas(0);

    EXPECT_EQ(skin.EmojiTab[0].Rects[0].topLeft(), QPoint(0, 0));
    const QPoint tab = skin.EmojiTabTinted[0].Rects[0].topLeft();
    EXPECT_EQ(tab, QPoint(3, 0));
    // The picture's 10 at alpha 51 is premultiplied to 10 * 51 / 255 = 2. The tinted copy keeps
    // the alpha 0x33 but drops the picture's own colour for magenta.
    EXPECT_EQ(PixelAt(atlas, 0, 0), 0x33020202u);
    EXPECT_EQ(PixelAt(atlas, tab.x(), tab.y()), 0x33330033u);

    const QPoint base = skin.OnlineOutline[0][0].Rects[0].topLeft();
    // 1066 has the lower id and goes first: its picture takes x 0 to 2 and its tinted copy 3 to 5.
    // The outline then starts at 6, with its copies every 4 pixels from 10.
    EXPECT_EQ(base, QPoint(6, 0));
    EXPECT_EQ(PixelAt(atlas, base.x(), base.y()), 0xFFFFFFFFu);
    const uint32_t expected[5] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu};
    for (int k = 0; k < 5; ++k) {
        const QRect r = skin.OnlineOutlineTinted[0][0][k].Rects[0];
        EXPECT_EQ(r, QRect(10 + 4 * k, 0, 4, 4)) << k;
        // TintedRect counts the tints from 1, while the array counts from 0.
        EXPECT_EQ(skin.TintedRect(1098, k + 1), &skin.OnlineOutlineTinted[0][0][k]);
        EXPECT_EQ(PixelAt(atlas, r.left(), r.top()), expected[k]) << k;
    }
    // There is no picture for this outline, so it gets no tinted copies either.
    EXPECT_TRUE(skin.OnlineOutlineTinted[0][1][0].isEmptyAt(0));
}

// A picture refused by a full atlas takes the element's rects of every step with it, also those
// placed before it; steps after it, in other atlases, are still placed.
TEST(SkinLoading, FullAtlasRefusesWholeElements)
{
    ResourcePackWriter writer;
    // A width of 1001 passes the 1000-pixel mark, so each picture ends its row. The third starts
    // at 4096, still below 5000, and is placed; after it the atlas is 6144 high and takes no more.
    const QByteArray tall = SolidPng(1001, 2048, Qt::gray);
    for (int id = 2001; id <= 2003; ++id)
        writer.addDataBlock(id, tall); // rows at 0, 2048, 4096: atlas 1 is then 6144 high
    writer.addDataBlock(1004, SolidPng(2, 2, Qt::red));
    writer.addDataBlock(2004, SolidPng(3, 3, Qt::red));
    writer.addDataBlock(3004, SolidPng(4, 4, Qt::red));
    writer.addDataBlock(1005, SolidPng(5, 5, Qt::red));
    const auto loaded = LoadSkinFrom(writer);
    const TMirnSkin &skin = *loaded.Skin;
    EXPECT_EQ(skin.BtnMinImage.Rects[1].top(), 4096);
    EXPECT_EQ(skin.Atlas(1)->height(), 6144);
    // The 2 × 2 picture had room in atlas 0, but it is given up because step 1 of the same element
    // was refused.
    EXPECT_TRUE(skin.BtnMaxImage.isEmptyAt(0));
    EXPECT_TRUE(skin.BtnMaxImage.isEmptyAt(1));
    EXPECT_EQ(skin.BtnMaxImage.Rects[2].size(), QSize(4, 4));
    EXPECT_TRUE(skin.BtnMaxImage.isEmptyAt(3));
    // Atlas 0 still takes pictures.
    EXPECT_EQ(skin.BtnRestoreImage.Rects[0].size(), QSize(5, 5));
}

// Gives each test its own folder on disk, which QTemporaryDir deletes together with the fixture.
class SkinFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString &name) const { return QDir(dir_.path()).filePath(name); }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        // A failure here is reported but ends only this function; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // An empty name leaves string 1 out of the pack, which makes a skin without a title. The
    // background colour tells the skins apart after loading.
    static QByteArray skinBytes(const QString &name, const char *background)
    {
        ResourcePackWriter writer;
        if (!name.isEmpty())
            writer.addString(1, name);
        writer.addString(103, background);
        writer.addDataBlock(1001, SolidPng(6, 6, Qt::blue));
        return writer.toBytes();
    }

    QTemporaryDir dir_;
};

TEST_F(SkinFiles, FindsAndLoadsTheFirstSkin)
{
    write("Alpha.uis", skinBytes("Alpha skin", "112233"));
    write("Beta.uis", skinBytes("", "445566"));
    write("Broken.uis", QByteArray("TRPK but nothing else"));
    write("Other.uil", skinBytes("Not a skin", "778899"));
    QDir(dir_.path()).mkdir("Folder.uis");

    TSkinMan man(dir_.path());
    // The global skin exists as soon as the manager does, before a file is loaded.
    ASSERT_NE(MirnSkin, nullptr);
    EXPECT_TRUE(man.FindSkins());
    // Entries have the form file*title, and the title may be empty. The damaged file, the one with
    // another ending and the folder named like a skin are all left out.
    EXPECT_EQ(man.Skins, QStringList({"Alpha.uis*Alpha skin", "Beta.uis*"}));
    EXPECT_EQ(man.DefaultFile, "Alpha.uis");

    // An empty name loads DefaultFile, which FindSkins has set to the first skin found.
    ASSERT_TRUE(man.LoadSkin(""));
    EXPECT_EQ(MirnSkin->MainBackground, 0x332211);
    // The manager owns the pack and the skin only points to it, so both have to change together on
    // every load.
    EXPECT_EQ(MirnSkin->Module, man.Module.get());
    EXPECT_EQ(MirnSkin->AppLogo.Rects[0].size(), QSize(6, 6));

    ASSERT_TRUE(man.LoadSkin("Beta.uis"));
    EXPECT_EQ(MirnSkin->MainBackground, 0x665544);
}

TEST_F(SkinFiles, NoSkinsFound)
{
    TSkinMan man(dir_.path());
    EXPECT_FALSE(man.FindSkins());
    EXPECT_TRUE(man.DefaultFile.isEmpty());
    // With no default file, an empty name has nothing to load and is refused.
    EXPECT_FALSE(man.LoadSkin(""));
}

TEST_F(SkinFiles, MissingFileChangesNothing)
{
    write("Alpha.uis", skinBytes("Alpha", "112233"));
    TSkinMan man(dir_.path());
    // Loading by name works without calling FindSkins first.
    ASSERT_TRUE(man.LoadSkin("Alpha.uis"));
    EXPECT_FALSE(man.LoadSkin("Gone.uis"));
    EXPECT_FALSE(man.LoadSkin("../Alpha.uis"));
    // After a failed search for the file, the old pack is still open and the places of its
    // pictures are still valid.
    EXPECT_NE(man.Module, nullptr);
    EXPECT_EQ(MirnSkin->Module, man.Module.get());
    EXPECT_EQ(MirnSkin->AppLogo.Rects[0].size(), QSize(6, 6));
}

// A truncated or corrupt file is refused; the old skin's pictures are gone, and no element
// points into the emptied atlases.
TEST_F(SkinFiles, CorruptFileIsRefused)
{
    // One copy loses its last 10 bytes, the other has a single bit changed and keeps its length.
    // The second can be noticed only by checking the content.
    const QByteArray good = skinBytes("Alpha", "112233");
    QByteArray flipped = good;
    flipped[flipped.size() - 5] = static_cast<char>(flipped[flipped.size() - 5] ^ 0x40);
    write("Alpha.uis", good);
    write("Cut.uis", good.left(good.size() - 10));
    write("Flipped.uis", flipped);

    for (const char *bad : {"Cut.uis", "Flipped.uis"}) {
        // A new manager for each bad file, because a refused load leaves no pack behind and the
        // next round needs a loaded skin to lose.
        TSkinMan man(dir_.path());
        ASSERT_TRUE(man.LoadSkin("Alpha.uis"));
        EXPECT_FALSE(man.LoadSkin(bad)) << bad;
        // Unlike a missing file, a damaged one costs the old pack. The skin's pointer must be
        // cleared with it, or it would point to a pack that is gone.
        EXPECT_EQ(man.Module, nullptr);
        EXPECT_EQ(MirnSkin->Module, nullptr);
        // The rects have to be emptied along with the atlases, otherwise drawing would look for
        // pixels in an atlas of width 0.
        EXPECT_TRUE(MirnSkin->AppLogo.isEmptyAt(0));
        EXPECT_EQ(MirnSkin->Atlas(0)->width(), 0);
        // Values of the old skin stay usable.
        EXPECT_EQ(MirnSkin->MainBackground, 0x332211);
    }
    // The global goes away with the manager, so it must not be used once the last TSkinMan is
    // destroyed.
    EXPECT_EQ(MirnSkin, nullptr);
}

} // namespace
