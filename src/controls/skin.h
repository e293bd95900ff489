#pragma once

#include "controls/skin_atlas.h"
#include "controls/skin_model.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/resource_pack.h"

#include <QByteArrayView>
#include <QRect>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class PngImage;

// The process's skin: every value and element picture of the loaded skin file, the atlases the
// pictures are packed into, and the operations that draw from them. Written only while a skin
// loads on the main thread at start; afterwards read without a lock, also by the avatar worker.
// A load lays out the elements' places at every DPI step, but the pictures of a step are decoded
// into its atlas when that atlas is first asked for: a session draws at one step or two.
class TMirnSkin : public TSkinValues, public TSkinElements
{
public:
    TMirnSkin();
    ~TMirnSkin();
    TMirnSkin(const TMirnSkin &) = delete;
    TMirnSkin &operator=(const TMirnSkin &) = delete;

    // The loaded skin file, or nullptr; owned by the skin manager.
    const ResourcePack *Module = nullptr;
    TSkinToasts Toasts;
    TSpecialVK Special;
    // All four rects empty: the value of every missing element, and what callers pass where an
    // element is optional.
    TSkinRect EmptyRect;

    // Rebuilds atlases, values and elements from Module.
    void ReloadSkin();
    // Lets go of the skin file: empty atlases and empty element rects, so that nothing points into
    // pictures that are gone. The values stay.
    void Unload();

    // The string of the skin file, cut to 2,047 characters; empty when absent or no file.
    QString GetSkinString(int id) const;
    static QString LoadModuleString(const ResourcePack *module, int id);

    // The atlas of a DPI step, filled on the first call for it; nullptr before a load. Any
    // thread.
    const TSkinBitmap *Atlas(int step) const;
    bool IsAtlasFilled(int step) const { return filled_.at(size_t(step)).load(); }
    // The element's place for its id (1080 is the toast close mark); nullptr for other ids.
    TSkinRect *ElementRect(int id);
    const TSkinRect *ElementRect(int id) const;
    // Copy K (1-based) of a tinted element; nullptr when the element has no such copy.
    const TSkinRect *TintedRect(int id, int copy) const;
    // The colour of copy K of an element; kSkinNoColor for elements without copies.
    TColor GetTintColor(int id, int copy) const;

    // Drawing. Every operation reads the screen's DPI step afresh and draws nothing when the
    // element is empty at that step, the atlas is missing or the destination is empty. Callers
    // pass sizes already scaled for the screen.

    QRect GetSkinRect(const TSkinRect *element) const;
    const TSkinBitmap *GetAtlas() const;
    const TSkinBitmap *GetLargeAtlas() const;
    // Id + 1000 × the current DPI step, in the low 16 bits.
    static int32_t StepResourceId(int32_t id);

    // Blends the element's picture (or, when Source is given, that area of the atlas) into Dest,
    // stretched to its size, at constant alpha Alpha over the picture's own alpha.
    void DrawSkinElement(Canvas &dc, const QRect &dest, const TSkinRect *element, uint8_t alpha,
                         const QRect *source = nullptr) const;
    // The element as a frame over Dest: corners of HInset × VInset keep their size, edges stretch
    // along one axis and the centre along both. Negative insets count as 0.
    void DrawSkinFrame(Canvas &dc, const QRect &dest, const TSkinRect *element, int32_t hInset,
                       int32_t vInset, uint8_t alpha) const;
    // Frame number Frame of a strip of square frames, centred at half opacity in Rect widened to
    // the right by ExtraWidth. A frame beyond the strip draws nothing.
    void DrawSkinStripCell(Canvas &canvas, const QRect &rect, const TSkinRect *element,
                           int32_t frame, int32_t extraWidth) const;
    // The online mark of an avatar size class (0 big, 1 middle, 2 small) over its outline ring in
    // tint Variant (1 to 5), both with their bottom-right corner on Rect's.
    void DrawOnlineBadge(Canvas &canvas, const QRect &rect, uint8_t style, bool mobile,
                         int32_t variant, uint8_t alpha) const;

    // Text in the canvas's font and font colour whose anti-aliased coverage becomes its alpha, so
    // that it blends over any background, translucent ones too. Format takes the DT_* flags.
    void DrawAlphaText(Canvas &canvas, const QRect &rect, const QString &text, uint32_t format);
    // The surface DrawAlphaText renders into; kept while successive calls need the same size.
    const Bitmap &TextSurface() const { return textSurface_; }

    // Icons with the unread counter as a badge, owned by the caller. The tray icon: the element's
    // picture for the screen's DPI step (Id 1079), a fully transparent small icon when the skin
    // lacks it, with the count in a corner badge. Nothing when Count is 0 but the picture.
    std::shared_ptr<Bitmap> CreateSkinIcon(int32_t id, bool smallIcon, uint32_t count,
                                           const TBadgeColors *colors) const;
    // The window icons: the application's own icon at 32 (Large) or 16 pixels scaled, with a
    // corner badge; nullptr when the application has no icon.
    static std::shared_ptr<Bitmap> CreateAppIcon(bool large, uint32_t count,
                                                 const TBadgeColors *colors);
    // The taskbar overlay: a small icon that is all badge; nullptr when it can't be made.
    static std::shared_ptr<Bitmap> CreateOverlayIcon(uint32_t count, const TBadgeColors *colors);

    // Background and text of the counter badge on the tray and window icons: 295/296 when an
    // unmuted conversation has unread messages, else 297/298.
    const TBadgeColors &GetBadgeColors(bool unmuted) const;

private:
    void FreeAtlases();
    void CreateAtlases();
    void LoadSkinColors();
    void LoadToastThemes();
    void PlaceSkinImage(int id);
    bool SkinPngSize(int resId, int32_t &width, int32_t &height) const;
    bool LoadSkinPng(int resId, PngImage &png) const;
    void PlaceInAtlas(int step, int32_t width, int32_t height, TSkinRect &target);
    void StoreElement(int id, const TSkinRect &base, const TSkinRectArray &copies);
    void FillAtlas(int step) const;

    bool PrepareTextSurface(int32_t width, int32_t height);

    // Filled lazily under fillMutex_; a step's flag is set once its atlas holds its pictures.
    mutable std::array<std::unique_ptr<TSkinBitmap>, kSkinDpiSteps> atlases_;
    mutable std::array<std::atomic<bool>, kSkinDpiSteps> filled_{};
    mutable std::mutex fillMutex_;
    Bitmap textSurface_;
};

// Element pictures larger than this on a side count as missing.
constexpr int32_t kMaxSkinPictureSide = 2048;

// Width and height from a PNG file's header: the signature and a first chunk that is IHDR.
bool ReadPngSize(QByteArrayView data, int32_t &width, int32_t &height);

// The skin of the process, created and freed by the skin manager; painting code that may run
// before it exists tests it for nullptr and draws nothing.
extern TMirnSkin *MirnSkin;
