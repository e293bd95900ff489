// Draws the emoji sprite sheets of "ui.dll" from a colour emoji font: every cell of the built-in
// emoji table at the five cell sizes, 48 cells across, as lossless WebP pictures.
//
//   emoji_sheets <font file> <output folder>
//
// writes emoji_4101.webp .. emoji_4501.webp into the folder and names on standard error every key
// the font cannot draw as one glyph (its cell stays empty). Exit status 1 when the font or an
// output file fails.

#include "platform/bitmap.h"
#include "platform/resample.h"
#include "render/emoji_table.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace
{

struct TSheet {
    uint32_t Id;
    int32_t Edge;
};

const TSheet kSheets[] = {{4101, 18}, {4201, 22}, {4301, 27}, {4401, 36}, {4501, 45}};

QString HexKey(const QString &key)
{
    QString out;
    for (char32_t cp : key.toUcs4())
        out += QStringLiteral("U+%1 ").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper();
    return out.trimmed();
}

bool IsModifierLike(char32_t cp)
{
    return (cp >= 0x1F3FB && cp <= 0x1F3FF) || cp == 0x20E3 || cp == 0xFE0F || cp == 0x200D;
}

// The fully qualified spelling: a presentation selector after the first character and after
// every character that follows a joiner, where none stands yet.
QString FullyQualified(const QString &key)
{
    const QList<uint> cps = key.toUcs4();
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        out.push_back(cp);
        const bool starts = i == 0 || cps[i - 1] == 0x200D;
        const char32_t next = i + 1 < cps.size() ? cps[i + 1] : 0;
        if (starts && !IsModifierLike(cp) && !IsModifierLike(next) &&
            !(cp >= 0x1F1E6 && cp <= 0x1F1FF))
            out.push_back(0xFE0F);
    }
    return QString::fromUcs4(out.data(), qsizetype(out.size()));
}

class TGlyphSource
{
public:
    ~TGlyphSource()
    {
        if (Font)
            hb_font_destroy(Font);
        else if (Face)
            FT_Done_Face(Face);
        if (Library)
            FT_Done_FreeType(Library);
    }

    bool Open(const QByteArray &path)
    {
        if (FT_Init_FreeType(&Library) != 0 || FT_New_Face(Library, path.constData(), 0, &Face))
            return false;
        if (Face->num_fixed_sizes > 0) {
            // A bitmap font: its largest strike.
            int best = 0;
            for (int i = 1; i < Face->num_fixed_sizes; ++i)
                if (Face->available_sizes[i].height > Face->available_sizes[best].height)
                    best = i;
            if (FT_Select_Size(Face, best) != 0)
                return false;
        } else if (FT_Set_Pixel_Sizes(Face, 0, 128) != 0) {
            return false;
        }
        // The font object takes over the face.
        Font = hb_ft_font_create_referenced(Face);
        FT_Done_Face(Face);
        return Font != nullptr;
    }

    // The one glyph the font shapes the text to.
    std::optional<uint32_t> Shape(const QString &text) const
    {
        hb_buffer_t *buffer = hb_buffer_create();
        hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t *>(text.utf16()),
                            int(text.size()), 0, int(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(Font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
        std::optional<uint32_t> glyph;
        if (count == 1 && info[0].codepoint != 0)
            glyph = info[0].codepoint;
        hb_buffer_destroy(buffer);
        return glyph;
    }

    // The glyph's picture centred on a transparent square, premultiplied.
    bool Render(uint32_t glyph, Bitmap &picture) const
    {
        FT_Face face = hb_ft_font_get_face(Font);
        if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0)
            return false;
        const FT_Bitmap &bm = face->glyph->bitmap;
        const int32_t w = int32_t(bm.width), h = int32_t(bm.rows);
        if (w <= 0 || h <= 0)
            return false;
        const int32_t side = std::max(w, h);
        if (!picture.setFormatAndSize(pf32bit, side, side))
            return false;
        std::fill(picture.bits(), picture.bits() + picture.byteCount(), uint8_t(0));
        const int32_t left = (side - w) / 2, top = (side - h) / 2;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t *src = bm.buffer + ptrdiff_t(y) * bm.pitch;
            uint8_t *dst = picture.scanLine(top + y) + left * 4;
            for (int32_t x = 0; x < w; ++x, dst += 4) {
                if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                    std::copy(src + x * 4, src + x * 4 + 4, dst);
                } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    dst[3] = src[x]; // black ink, premultiplied colour stays 0
                } else {
                    return false;
                }
            }
        }
        return true;
    }

private:
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
    hb_font_t *Font = nullptr;
};

// Spline36 rings a little past the edges of a shape; a colour byte above its alpha would not be
// premultiplied any more.
void ClampPremultiplied(Bitmap &bitmap)
{
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t *p = bitmap.scanLine(y);
        for (int32_t x = 0; x < bitmap.width(); ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = std::min(p[c], p[3]);
    }
}

void CopyCell(const Bitmap &cell, Bitmap &sheet, int32_t column, int32_t row)
{
    const int32_t edge = cell.width();
    for (int32_t y = 0; y < edge; ++y) {
        const uint8_t *src = cell.scanLine(y);
        std::copy(src, src + edge * 4, sheet.scanLine(row * edge + y) + column * edge * 4);
    }
}

// WebP takes straight alpha.
QByteArray EncodeSheet(const Bitmap &sheet)
{
    const int32_t w = sheet.width(), h = sheet.height();
    std::vector<uint8_t> straight(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *src = sheet.scanLine(y);
        uint8_t *dst = &straight[size_t(y) * size_t(w) * 4];
        for (int32_t x = 0; x < w * 4; x += 4) {
            const uint8_t a = src[x + 3];
            for (int c = 0; c < 3; ++c)
                dst[x + c] = a == 0 ? 0 : uint8_t(std::min(255, (src[x + c] * 255 + a / 2) / a));
            dst[x + 3] = a;
        }
    }
    uint8_t *out = nullptr;
    const size_t size = WebPEncodeLosslessBGRA(straight.data(), w, h, w * 4, &out);
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    WebPFree(out);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: emoji_sheets <font file> <output folder>\n");
        return 2;
    }
    TGlyphSource font;
    if (!font.Open(QByteArray(argv[1]))) {
        std::fprintf(stderr, "emoji_sheets: can't open the font %s\n", argv[1]);
        return 1;
    }
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "emoji_sheets: can't create %s\n", argv[2]);
        return 1;
    }

    // Keys sharing a cell share its picture; the first key of a cell, a picker key, draws it.
    std::map<int32_t, const TEmojiTableEntry *> cells;
    for (const TEmojiTableEntry &entry : BuiltInEmojiTable())
        cells.emplace(EmojiCellIndex(entry.Emoji), &entry);

    std::vector<Bitmap> sheets;
    for (const TSheet &sheet : kSheets) {
        sheets.emplace_back();
        if (!sheets.back().setFormatAndSize(pf32bit, kEmojiSheetColumns * sheet.Edge,
                                            kEmojiSheetRows * sheet.Edge)) {
            std::fprintf(stderr, "emoji_sheets: out of memory\n");
            return 1;
        }
        std::fill(sheets.back().bits(), sheets.back().bits() + sheets.back().byteCount(), 0);
    }

    int missing = 0;
    Bitmap picture, cell;
    for (const auto &[index, entry] : cells) {
        std::optional<uint32_t> glyph = font.Shape(entry->Key);
        if (!glyph)
            glyph = font.Shape(FullyQualified(entry->Key));
        if (!glyph || !font.Render(*glyph, picture)) {
            std::fprintf(stderr, "emoji_sheets: the font can't draw %s (cell %d)\n",
                         qPrintable(HexKey(entry->Key)), index);
            ++missing;
            continue;
        }
        for (size_t s = 0; s < std::size(kSheets); ++s) {
            cell.assign(picture);
            ResampleBitmap32(cell, kSheets[s].Edge, kSheets[s].Edge, kFilterSpline36);
            ClampPremultiplied(cell);
            CopyCell(cell, sheets[s], entry->Emoji.Col, entry->Emoji.Row);
        }
    }

    for (size_t s = 0; s < std::size(kSheets); ++s) {
        const QByteArray webp = EncodeSheet(sheets[s]);
        const QString path = outDir + QStringLiteral("/emoji_%1.webp").arg(kSheets[s].Id);
        QFile file(path);
        if (webp.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(webp) != webp.size()) {
            std::fprintf(stderr, "emoji_sheets: can't write %s\n", qPrintable(path));
            return 1;
        }
    }
    std::printf("emoji_sheets: %zu cells drawn, %d missing\n", cells.size() - size_t(missing),
                missing);
    return 0;
}
