// Builds a skin file from its sources:
//
//   skin_builder --source data/skin/<Name> --output UI/<Name>.uis --sheet <contact sheet.png>
//
// Draws every element picture at the four DPI steps from its SVG source, checks the frames, packs
// the pictures and the string table into the skin file, loads the file back with the program's
// own skin loader and fails when an element is refused or a value is missing, and draws the
// contact sheet from the loaded skin.

#include "contact_sheet.h"
#include "element_render.h"
#include "skin_sources.h"

#include "controls/skin_manager.h"
#include "platform/bitmap.h"
#include "platform/png_image.h"
#include "platform/resource_pack.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <map>

namespace
{

// Prints the message to stderr and returns 1, the exit code of a failed run, so Run can report and
// leave in one statement.
int Fail(const QString &text)
{
    std::fprintf(stderr, "skin_builder: %s\n", qPrintable(text));
    return 1;
}

// Goes from QImage through Bitmap to PngImage and leaves the encoded file in bytes. An empty
// result from save counts as failure, so no empty block reaches the pack.
bool EncodePng(const QImage &image, QByteArray &bytes)
{
    Bitmap bitmap;
    PngImage png;
    if (!bitmap.assign(image) || !png.assign(bitmap))
        return false;
    bytes = png.save();
    return !bytes.isEmpty();
}

// Loads the file with the skin manager, as the program does at start, and checks that every
// element came through at its size at every step and every value reads.
bool VerifySkin(const SkinSource &source, const QString &output,
                const std::map<int, std::array<QSize, kSkinDpiSteps>> &sizes, TSkinMan &man,
                QString &error)
{
    // The skin list holds entries of the form file name, asterisk, skin name. Matching the whole
    // entry proves both that the file was found and that the name string written by Run reads back
    // unchanged.
    const QString fileName = QFileInfo(output).fileName();
    if (!man.FindSkins() || !man.Skins.contains(fileName + QLatin1Char('*') + source.Name)) {
        error = QStringLiteral("the skin manager does not find %1").arg(output);
        return false;
    }
    if (!man.LoadSkin(fileName)) {
        error = QStringLiteral("the skin manager refuses %1").arg(output);
        return false;
    }
    // The sizes come from the pictures Run packed, so this compares what was loaded with what was
    // drawn. MirnSkin is read only after LoadSkin has succeeded.
    for (const auto &[id, stepSizes] : sizes) {
        for (int step = 0; step < kSkinDpiSteps; ++step) {
            const QRect got = MirnSkin->ElementRect(id)->Rects[step];
            if (got.size() != stepSizes[step]) {
                error = QStringLiteral("element %1 at DPI step %2 was refused or changed size")
                            .arg(id)
                            .arg(step);
                return false;
            }
            // Tinted copies are numbered from 1 and must have the size of the picture they derive
            // from. An element with a tint count of 0 skips this loop.
            for (int copy = 1; copy <= GetTintCount(id); ++copy)
                if (MirnSkin->TintedRect(id, copy)->Rects[step].size() != stepSizes[step]) {
                    error = QStringLiteral("copy %1 of element %2 at DPI step %3 was refused")
                                .arg(copy)
                                .arg(id)
                                .arg(step);
                    return false;
                }
        }
    }
    for (const TSkinValueDef &def : SkinValueDefs()) {
        const QString text = MirnSkin->GetSkinString(def.Id);
        TColor colour = 0;
        int32_t number = 0;
        // Only whether the text parses matters here; the parsed colour and number are dropped.
        // Byte values share the integer parser, because their 0 to 255 range was already checked
        // when the sources were read.
        const bool reads = def.Kind == TSkinValueKind::Color ? TryParseSkinColor(text, colour)
                                                             : TryParseSkinInteger(text, number);
        if (!reads) {
            error = QStringLiteral("value %1 is missing from the skin file").arg(def.Id);
            return false;
        }
    }
    return true;
}

int Run(const QStringList &args)
{
    QString sourceDir;
    QString output;
    QString sheet;
    // Options come in pairs of name and value after the program name, so a complete command line
    // has an odd count: three options make 7 arguments, read at 1, 3 and 5. An option without its
    // value is not visited by the loop and is caught by the even count below. If an option is
    // repeated, the last one wins.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--source"))
            sourceDir = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--output"))
            output = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--sheet"))
            sheet = args.at(i + 1);
        else
            return Fail(QStringLiteral("unknown option %1").arg(args.at(i)));
    }
    if (sourceDir.isEmpty() || output.isEmpty() || sheet.isEmpty() || args.size() % 2 == 0)
        return Fail("usage: skin_builder --source DIR --output FILE.uis --sheet FILE.png");

    SkinSource source;
    QString error;
    if (!ReadSkinSource(sourceDir, source, error))
        return Fail(error);

    ResourcePackWriter writer;
    writer.addString(kSkinNameId, source.Name);
    for (const auto &[id, text] : source.Values)
        writer.addString(static_cast<uint32_t>(id), text);

    // Filled step by step below and handed to VerifySkin as the expected sizes. Indexing by id
    // works because ReadSkinSource refuses a second element with the same id.
    std::map<int, std::array<QSize, kSkinDpiSteps>> sizes;
    for (const ElementSource &element : source.Elements) {
        for (int step = 0; step < kSkinDpiSteps; ++step) {
            const QString where = QStringLiteral("element %1 (line %2), DPI step %3: ")
                                      .arg(element.Id)
                                      .arg(element.Line)
                                      .arg(step);
            const QImage picture = RenderElement(element, step, error);
            if (picture.isNull())
                return Fail(where + error);
            // A nonzero HInsetId marks a frame element. Only those have corners to check; other
            // pictures are not stretched by insets and go straight to encoding.
            if (element.HInsetId != 0 &&
                !CheckFramePicture(picture, ElementInsets(source, element, step), error))
                return Fail(where + error);
            QByteArray png;
            if (!EncodePng(picture, png))
                return Fail(where + QStringLiteral("can't encode the picture"));
            // The DPI step is folded into the block id: element 12 at step 3 is stored as 3012.
            // The steps stay apart only while element ids span less than 1000.
            writer.addDataBlock(static_cast<uint32_t>(element.Id + 1000 * step), png);
            sizes[element.Id][step] = picture.size();
        }
    }

    QDir().mkpath(QFileInfo(output).absolutePath());
    if (!writer.save(output, &error))
        return Fail(error);

    // The manager searches the folder just written to, which is why VerifySkin looks the skin up
    // by its bare file name.
    TSkinMan man(QFileInfo(output).absolutePath());
    if (!VerifySkin(source, output, sizes, man, error)) {
        // A file that fails the check is deleted, so a failed run does not leave behind a skin
        // that looks finished.
        QFile::remove(output);
        return Fail(error);
    }
    // Must follow VerifySkin, since the sheet is drawn from the skin loaded there. If the sheet
    // fails, the verified skin file stays in place.
    if (!WriteContactSheet(source, sheet, error))
        return Fail(error);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads these variables while QGuiApplication is constructed, so both must be set before
    // it. The offscreen platform lets the tool run without a display, but a platform chosen by the
    // caller is kept; the scaling switch is overwritten regardless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QGuiApplication app(argc, argv);
    return Run(app.arguments());
}
