/*
 * Loads a skin file into values, element places and one atlas per DPI step, in two phases.
 * ReloadSkin reads the colours and numbers, then takes each picture's size from its PNG header and
 * reserves places for it and its tinted copies. Pixels come later: the first Atlas call for a step
 * runs FillAtlas under fillMutex_, which decodes the pictures into the places reserved earlier.
 * Both phases therefore have to agree on resource ids, sizes and copy counts, and Module has to
 * stay valid between them.
 */
#include "controls/skin.h"

#include "platform/pixel_ops.h"
#include "platform/png_image.h"

#include <QtEndian>

#include <cstring>

TMirnSkin *MirnSkin = nullptr;

namespace
{

// Offset counts bytes from the start of the TSkinValues or TSkinElements part, not of TMirnSkin,
// so callers cast to that base first; the two bases lie at different addresses. T has to be the
// type of the field found there.
template <typename T> T &fieldAt(void *base, std::ptrdiff_t offset)
{
    return *reinterpret_cast<T *>(static_cast<char *>(base) + offset);
}

template <typename T> const T &fieldAt(const void *base, std::ptrdiff_t offset)
{
    return *reinterpret_cast<const T *>(static_cast<const char *>(base) + offset);
}

} // namespace

TMirnSkin::TMirnSkin() : TSkinValues{}, TSkinElements{} {}

TMirnSkin::~TMirnSkin() = default;

QString TMirnSkin::LoadModuleString(const ResourcePack *module, int id)
{
    if (module == nullptr || id < 0)
        return {};
    return module->string(static_cast<uint32_t>(id)).left(kSkinStringMax);
}

QString TMirnSkin::GetSkinString(int id) const
{
    return LoadModuleString(Module, id);
}

TSkinRect *TMirnSkin::ElementRect(int id)
{
    // The toast close mark lives in Toasts, outside TSkinElements, so it is answered before the
    // offset lookup.
    if (id == kToastCloseElementId)
        return &Toasts.CloseRect;
    const std::ptrdiff_t offset = SkinElementOffset(id);
    if (offset < 0)
        return nullptr;
    return &fieldAt<TSkinRect>(static_cast<TSkinElements *>(this), offset);
}

const TSkinRect *TMirnSkin::ElementRect(int id) const
{
    return const_cast<TMirnSkin *>(this)->ElementRect(id);
}

const TSkinRect *TMirnSkin::TintedRect(int id, int copy) const
{
    const std::ptrdiff_t offset = SkinTintedOffset(id, copy);
    if (offset < 0)
        return nullptr;
    return &fieldAt<TSkinRect>(static_cast<const TSkinElements *>(this), offset);
}

TColor TMirnSkin::GetTintColor(int id, int copy) const
{
    if (GetTintCount(id) == 1 && copy == 1)
        return EmojiTabTint;
    if (GetTintCount(id) == kOnlineTints) {
        switch (copy) {
        case 1:
            return ListBackground;
        case 2:
            return ListSelBackground;
        case 3:
            return DlgInfoBackground;
        case 4:
        case 5:
            // Copies 4 and 5 take the backgrounds of toast themes 0 and 1; when the theme is
            // missing, the copy gets kSkinNoColor.
            if (const TSkinToast *theme = Toasts.GetToast(copy - 4))
                return theme->Background;
            break;
        default:
            break;
        }
    }
    return kSkinNoColor;
}

void TMirnSkin::Unload()
{
    Module = nullptr;
    FreeAtlases();
    // New, empty atlases replace the old ones, so Atlas still returns an object after an unload.
    CreateAtlases();
    static_cast<TSkinElements &>(*this) = TSkinElements{};
    // Cleared by itself, because resetting TSkinElements doesn't reach into Toasts.
    Toasts.CloseRect = EmptyRect;
}

// Ends every pointer that Atlas has handed out, so nothing may still be drawing from one.
void TMirnSkin::FreeAtlases()
{
    for (auto &atlas : atlases_)
        atlas.reset();
}

void TMirnSkin::CreateAtlases()
{
    std::lock_guard lock(fillMutex_);
    for (size_t step = 0; step < atlases_.size(); ++step) {
        atlases_[step] = std::make_unique<TSkinBitmap>();
        // A cleared flag makes the next Atlas call fill the step again. This matters after an
        // unload too, when a step asked for without a Module was marked as filled while holding no
        // pictures.
        filled_[step] = false;
    }
}

// The atlases have to exist before elements are placed in them, and the order of the ids decides
// the order of packing. The colours are needed for tinting only once a step is filled.
void TMirnSkin::ReloadSkin()
{
    FreeAtlases();
    CreateAtlases();
    LoadSkinColors();
    for (int id = kFirstElementId; id <= kLastElementId; ++id)
        PlaceSkinImage(id);
}

const TSkinBitmap *TMirnSkin::Atlas(int step) const
{
    if (step < 0 || step >= kSkinDpiSteps)
        return nullptr;
    // The acquire load pairs with the release store below, so a thread that sees the flag also
    // sees the finished pixels without taking the lock. The second test, under the lock, stops a
    // thread that had to wait from filling the step again.
    if (!filled_[step].load(std::memory_order_acquire)) {
        std::lock_guard lock(fillMutex_);
        if (!filled_[step].load(std::memory_order_relaxed)) {
            FillAtlas(step);
            // Set even when pictures failed to decode: they aren't tried again until CreateAtlases
            // clears the flag.
            filled_[step].store(true, std::memory_order_release);
        }
    }
    return atlases_[step].get();
}

void TMirnSkin::LoadSkinColors()
{
    // The values in Special are fixed here and don't come from the skin file; those set by the
    // loop further down do.
    Special.FontName = QStringLiteral("Tahoma");
    Special.PageBackground = RgbToColor(0xFFFFFF);
    Special.TitleBandHeight = 59;
    Special.TitleBandColor = RgbToColor(0x597BA5);
    Special.TitleTextColor = RgbToColor(0xFFFFFF);
    Special.InfoBandHeight = 52;
    Special.InfoBandColor = RgbToColor(0xEFF1F3);
    Special.InfoTextColor = RgbToColor(0x000000);
    Special.ErrorBandHeight = 39;
    Special.ErrorBandColor = RgbToColor(0xFFEFE8);
    Special.ErrorTextColor = RgbToColor(0xC56851);
    Special.BodyTextColor1 = RgbToColor(0x45688E);
    Special.BodyTextColor2 = RgbToColor(0x2B587A);
    Special.EditFrame1 = RgbToColor(0xC0CAD5);
    Special.EditFill1 = RgbToColor(0xFFFFFF);
    Special.EditFontName1 = QStringLiteral("Arial");
    Special.EditText1 = RgbToColor(0x000000);
    Special.Button7Normal = RgbToColor(0x6383A8);
    Special.Button7Hot = RgbToColor(0x6D8CB0);
    Special.Button7Pressed = RgbToColor(0x5C7CA1);
    Special.Button7Text = RgbToColor(0xFFFFFF);
    Special.Button8Corner = RgbToColor(0xEEF0F2);
    Special.Button8Text = RgbToColor(0x2B587A);
    Special.Button8Background = RgbToColor(0xE1E7ED);
    Special.ValidColor1 = RgbToColor(0xF5F5F5);
    Special.ValidBandHeight1 = 43;
    Special.ValidColor2 = RgbToColor(0x5D80A6);
    Special.ValidBandHeight2 = 32;
    Special.ValidColor3 = RgbToColor(0xF7F7F7);
    Special.ValidColor4 = RgbToColor(0xEFEFEF);
    Special.ValidColor5 = RgbToColor(0x606060);
    Special.PageBackground2 = RgbToColor(0xFFFFFF);
    Special.ValidColor6 = RgbToColor(0xDCDDDE);
    Special.ValidColor7 = RgbToColor(0xDFE3E8);
    Special.ValidColor8 = RgbToColor(0xF9F6E7);
    Special.ValidColor9 = RgbToColor(0xD4BC4C);
    Special.ValidColor10 = RgbToColor(0x000000);
    Special.ValidColor11 = RgbToColor(0x000000);
    Special.ValidText1 = RgbToColor(0x777777);
    Special.ValidText2 = RgbToColor(0x4C6B8F);
    Special.EditFrame2 = RgbToColor(0xB9C4D1);
    Special.EditFill2 = RgbToColor(0xFFFFFF);
    Special.EditFontName2 = QStringLiteral("Tahoma");
    Special.EditText2 = RgbToColor(0x000000);
    Special.LoginFill = RgbToColor(0xE1E7ED);

    auto *values = static_cast<TSkinValues *>(this);
    for (const TSkinValueDef &def : SkinValueDefs()) {
        // Toast values are left to LoadToastThemes, called after the loop.
        if (def.Offset == kToastValue)
            continue;
        const QString text = GetSkinString(def.Id);
        switch (def.Kind) {
        case TSkinValueKind::Color:
            fieldAt<TColor>(values, def.Offset) = ParseSkinColor(text, def.Default);
            break;
        case TSkinValueKind::Integer:
            fieldAt<int32_t>(values, def.Offset) = ParseSkinInteger(text, def.Default);
            break;
        case TSkinValueKind::Byte:
            fieldAt<uint8_t>(values, def.Offset) =
                ParseSkinByte(text, static_cast<uint8_t>(def.Default));
            break;
        }
    }
    LoadToastThemes();
}

void TMirnSkin::LoadToastThemes()
{
    // Emptied first, so that a reload doesn't append to the themes of the previous load.
    Toasts.Themes.clear();
    // A theme is nine strings with consecutive ids, from first to first + 8.
    for (uint16_t first : kToastThemeFirstId) {
        const auto color = [&](int field) {
            return ParseSkinColor(GetSkinString(first + field), kSkinNoColor);
        };
        TSkinToast theme{};
        theme.Background = color(0);
        theme.Border = color(1);
        // Kept between 50 and 254: a parsed 20 becomes 50 and a parsed 255 becomes 254.
        theme.Alpha = std::clamp<uint8_t>(ParseSkinByte(GetSkinString(first + 2), 254), 50, 254);
        theme.NoticeTitle = color(3);
        theme.MessageTitle = color(4);
        theme.NoticeText = color(5);
        theme.MessageText = color(6);
        theme.CloseHot = color(7);
        theme.ClosePressed = color(8);
        Toasts.Themes.push_back(theme);
    }
}

// Only the sizes are read here, so that every element's places are known at once; the pixels
// wait for FillAtlas.
void TMirnSkin::PlaceSkinImage(int id)
{
    TSkinRectArray copies(static_cast<size_t>(GetTintCount(id)), EmptyRect);
    TSkinRect base = EmptyRect;
    for (int step = 0; step < kSkinDpiSteps; ++step) {
        int32_t width = 0;
        int32_t height = 0;
        // Id 1079 at step 1 is resource 2079. A step without a usable picture keeps its empty
        // rect, while the other steps are still placed.
        if (!SkinPngSize((id + 1000 * step) & 0xFFFF, width, height))
            continue;
        PlaceInAtlas(step, width, height, base);
        // Each copy gets its own place of the same size, so an element with five tints takes six
        // places per step.
        for (TSkinRect &copy : copies)
            PlaceInAtlas(step, width, height, copy);
    }
    StoreElement(id, base, copies);
}

bool TMirnSkin::SkinPngSize(int resId, int32_t &width, int32_t &height) const
{
    if (Module == nullptr || resId < 0)
        return false;
    // A side of 2048 is still accepted, 2049 makes the picture count as missing.
    return ReadPngSize(Module->dataView(static_cast<uint32_t>(resId)), width, height) &&
           width > 0 && height > 0 && width <= kMaxSkinPictureSide &&
           height <= kMaxSkinPictureSide;
}

bool TMirnSkin::LoadSkinPng(int resId, PngImage &png) const
{
    int32_t width = 0;
    int32_t height = 0;
    // Testing the header first keeps an oversized picture from being decoded at all. The decoded
    // size has to match it as well, since the place in the atlas was reserved from the header.
    if (!SkinPngSize(resId, width, height))
        return false;
    return png.load(Module->dataView(static_cast<uint32_t>(resId)).toByteArray()) &&
           !png.empty() && png.width() == width && png.height() == height;
}

void TMirnSkin::PlaceInAtlas(int step, int32_t width, int32_t height, TSkinRect &target)
{
    const QRect place = atlases_[step] ? atlases_[step]->place(width, height) : QRect();
    if (place.isEmpty()) {
        // This clears the rects of earlier steps too, not just this one; a later step can still
        // set its own.
        target = EmptyRect;
        return;
    }
    target.Rects[step] = place;
}

// A picture that fails to decode leaves its places transparent, which draws as nothing, like the
// missing element it is.
void TMirnSkin::FillAtlas(int step) const
{
    // Atlas calls this with fillMutex_ held, so nothing here may call Atlas: the mutex isn't
    // recursive and the thread would block on itself.
    TSkinBitmap *atlas = atlases_[step].get();
    if (atlas == nullptr || Module == nullptr)
        return;
    // Every place is known since the load: the pixels are made once at their final size, so
    // that no put grows and copies them.
    atlas->finish();
    for (int id = kFirstElementId; id <= kLastElementId; ++id) {
        const TSkinRect *base = ElementRect(id);
        if (base == nullptr || base->isEmptyAt(step))
            continue;
        // Has to stay the same formula as in PlaceSkinImage, so that the picture decoded is the
        // one that was measured.
        const int resId = (id + 1000 * step) & 0xFFFF;
        PngImage png;
        Bitmap picture;
        if (!LoadSkinPng(resId, png) || !png.toBitmap(picture) ||
            !picture.setPixelFormat(pf32bit) || picture.empty())
            continue;
        // Grey and palette pictures arrive with their transparency applied; a true-colour one
        // with a transparent colour still shows it.
        if (png.colorType() == COLOR_RGB && png.transparencyMode() == ptmBit)
            SetRectAlpha(picture, QRect(0, 0, picture.width(), picture.height()), true,
                         png.transparentColor(), 255);
        atlas->put(base->Rects[step], picture);
        for (int copy = 1; copy <= GetTintCount(id); ++copy) {
            const TSkinRect *tinted = TintedRect(id, copy);
            if (tinted == nullptr || tinted->isEmptyAt(step) ||
                !atlas->put(tinted->Rects[step], picture))
                continue;
            // The tint is applied to the copy inside the atlas, so the decoded picture stays
            // untinted for the next copy. A copy that couldn't be put is skipped above and not
            // tinted.
            TintBitmapRect(*atlas, tinted->Rects[step], GetTintColor(id, copy));
        }
    }
}

void TMirnSkin::StoreElement(int id, const TSkinRect &base, const TSkinRectArray &copies)
{
    TSkinRect *place = ElementRect(id);
    if (place == nullptr)
        return;
    *place = base;
    if (static_cast<int>(copies.size()) != GetTintCount(id))
        return;
    for (size_t k = 0; k < copies.size(); ++k) {
        // The array counts from 0 and copies from 1, so copies[0] goes to copy 1. Each copy up to
        // GetTintCount needs a valid offset, as the result is used directly.
        const std::ptrdiff_t offset = SkinTintedOffset(id, static_cast<int>(k) + 1);
        fieldAt<TSkinRect>(static_cast<TSkinElements *>(this), offset) = copies[k];
    }
}

// Looks at the first 24 bytes only, without checksums or decoding, and leaves width and height
// untouched when it returns false.
bool ReadPngSize(QByteArrayView data, int32_t &width, int32_t &height)
{
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Signature, chunk length 13, "IHDR", width, height.
    if (data.size() < 24 || std::memcmp(data.data(), kSignature, 8) != 0 ||
        qFromBigEndian<uint32_t>(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4))
        return false;
    // PNG stores numbers big-endian, so the bytes 00 00 01 00 mean 256. Values above INT32_MAX are
    // refused before the casts, which couldn't represent them.
    const uint32_t w = qFromBigEndian<uint32_t>(data.data() + 16);
    const uint32_t h = qFromBigEndian<uint32_t>(data.data() + 20);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}
