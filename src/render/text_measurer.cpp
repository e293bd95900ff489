/*
 * Measures strings with font metrics and widths cached per style. Select makes the slot for a
 * canvas's font and device current, and Width, Extent and Height read that slot, so Select must
 * come first, and again after Clear. Widths lie in their slots, but Entries counts them across all
 * slots.
 */
#include "render/text_measurer.h"

#include "platform/canvas.h"

namespace
{

// The family name is compared last, so the cheap number and flag tests rule out most slots first.
bool SameStyle(const QFont &font, int32_t dpi, const QString &family, int32_t pixelSize, bool bold,
               bool italic, int32_t slotDpi)
{
    return font.pixelSize() == pixelSize && font.bold() == bold && font.italic() == italic &&
           dpi == slotDpi && font.family() == family;
}

} // namespace

void TTextMeasurer::Select(const Canvas &canvas)
{
    Canvas &c = const_cast<Canvas &>(canvas);
    QPaintDevice *device = c.isValid() ? c.painter().device() : nullptr;
    const QFont &font = canvas.font();
    // Layout selects once per token, mostly with the very font object it selected last: that
    // needs neither the device's resolution nor a comparison of family names.
    if (Current != nullptr && device == LastDevice && font.isCopyOf(LastFont))
        return;
    LastDevice = device;
    LastFont = font;
    const int32_t dpi = device != nullptr ? device->logicalDpiY() : 0;
    auto matches = [&](const TSlot &slot) {
        return SameStyle(font, dpi, slot.Family, slot.PixelSize, slot.Bold, slot.Italic, slot.Dpi);
    };
    // A changed font object may still have the same style: underline, for instance, is not
    // compared and shares the slot.
    if (Current != nullptr && matches(*Current))
        return;
    for (const auto &slot : Slots) {
        if (matches(*slot)) {
            Current = slot.get();
            return;
        }
    }
    auto slot = std::make_unique<TSlot>(TSlot{font.family(),
                                              font.pixelSize(),
                                              font.bold(),
                                              font.italic(),
                                              dpi,
                                              QFontMetrics(font, device),
                                              0,
                                              {}});
    slot->Height = slot->Metrics.height();
    // The slot lives on the heap, so this pointer stays valid when the unique_ptr moves and when
    // the vector grows.
    Current = slot.get();
    Slots.push_back(std::move(slot));
}

int32_t TTextMeasurer::Width(const QString &text)
{
    const auto found = Current->Widths.constFind(text);
    if (found != Current->Widths.constEnd())
        return *found;
    // Only the widths go; the slots stay, so Current and its metrics remain usable for the
    // measurement below.
    if (Entries >= kMaxEntries) {
        for (const auto &slot : Slots)
            slot->Widths.clear();
        Entries = 0;
    }
    const int32_t width = Current->Metrics.horizontalAdvance(text);
    Current->Widths.insert(text, width);
    ++Entries;
    return width;
}

QSize TTextMeasurer::Extent(const QString &text)
{
    return QSize(Width(text), Current->Height);
}

void TTextMeasurer::Clear()
{
    Slots.clear();
    // Current pointed into the freed slots. Being null, it also turns off the shortcut in Select,
    // so LastFont may keep its old value.
    Current = nullptr;
    LastDevice = nullptr;
    Entries = 0;
}
