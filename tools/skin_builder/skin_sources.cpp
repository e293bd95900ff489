/*
 * Reads a skin's two text files into a SkinSource, checking them as it goes, and works out picture
 * and inset sizes for a DPI step. ReadSkinSource runs readValues and then readElements; both take
 * their lines from readLines, strip them with withoutComment and stop at the first error. After
 * the last line each pass also looks for ids that never appeared, so a source that was read
 * successfully is complete. ElementPictureSize and ElementInsets lean on this and look things up
 * without checking again.
 */
#include "skin_sources.h"

#include "controls/skin_model.h"
#include "platform/dpi_scale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <set>

namespace
{

bool readLines(const QString &path, QStringList &lines, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("can't open %1").arg(path);
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Assigning to a QString is what runs the decoder, so hasError below already covers the whole
    // file. The split further down leaves a carriage return at the end of CRLF lines;
    // withoutComment trims it off.
    const QString text = decoder(file.readAll());
    if (decoder.hasError()) {
        error = QStringLiteral("%1 is not valid UTF-8").arg(path);
        return false;
    }
    lines = text.split(QLatin1Char('\n'));
    return true;
}

// Cuts at the first hash wherever it stands, so "12 FF0000 # red" becomes "12 FF0000". No value
// can therefore contain a hash, and colours are written without one. A line holding just a comment
// comes back empty and is skipped by the callers.
QString withoutComment(const QString &line)
{
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    return (hash < 0 ? line : line.left(hash)).trimmed();
}

// Checks the text against its kind before it is stored, as the text itself goes into the skin
// file. A colour needs exactly six hex digits; a byte is an integer from 0 to 255, so 256 is
// refused here although it parses.
bool validValue(const TSkinValueDef &def, const QString &text)
{
    static const QRegularExpression kColour(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    int32_t number = 0;
    switch (def.Kind) {
    case TSkinValueKind::Color:
        return kColour.match(text).hasMatch();
    case TSkinValueKind::Integer:
        return TryParseSkinInteger(text, number);
    case TSkinValueKind::Byte:
        return TryParseSkinInteger(text, number) && number >= 0 && number <= 255;
    }
    return false;
}

bool readValues(const QString &path, SkinSource &source, QString &error)
{
    QStringList lines;
    if (!readLines(path, lines, error))
        return false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = withoutComment(lines.at(n));
        if (line.isEmpty())
            continue;
        const QString where = QStringLiteral("%1:%2: ").arg(path).arg(n + 1);
        // Splits at the first whitespace only, so a value such as the skin's name may contain
        // spaces. With no whitespace, left(-1) returns the whole line: a lone "12" gives a good id
        // but an empty value, and is refused below.
        const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        bool ok = false;
        const int id = line.left(space).toInt(&ok);
        const QString value = space < 0 ? QString() : line.mid(space).trimmed();
        if (!ok || value.isEmpty()) {
            error = where + QStringLiteral("expected an id and a value");
            return false;
        }
        // The name is handled before the lookup because it is kept in source.Name instead of
        // Values. An empty Name means "not given yet", so the source passed in must start out
        // empty.
        if (id == kSkinNameId) {
            if (!source.Name.isEmpty()) {
                error = where + QStringLiteral("the name is given twice");
                return false;
            }
            source.Name = value;
            continue;
        }
        const TSkinValueDef *def = FindSkinValueDef(id);
        if (def == nullptr) {
            error = where + QStringLiteral("no skin value has the id %1").arg(id);
            return false;
        }
        if (!validValue(*def, value)) {
            error = where + QStringLiteral("\"%1\" is not a valid %2")
                                .arg(value, def->Kind == TSkinValueKind::Color  ? "RRGGBB colour"
                                            : def->Kind == TSkinValueKind::Byte ? "byte"
                                                                                : "integer");
            return false;
        }
        // emplace leaves an existing entry alone and reports false, which is how a repeated id is
        // noticed.
        if (!source.Values.emplace(id, value).second) {
            error = where + QStringLiteral("value %1 is given twice").arg(id);
            return false;
        }
    }
    if (source.Name.isEmpty()) {
        error = path + QStringLiteral(": the skin has no name (id 1)");
        return false;
    }
    // Unknown ids were refused above, so once this loop passes, Values holds exactly the ids in
    // the definition table.
    for (const TSkinValueDef &def : SkinValueDefs())
        if (!source.Values.count(def.Id)) {
            error = path + QStringLiteral(": value %1 is missing").arg(def.Id);
            return false;
        }
    return true;
}

// Accepts two forms. "24x16" sets a 96-DPI Base that scales and leaves Sides at 0; "16,20,24,32"
// gives one fixed square side per DPI step, with the first also used as Base. A number too large
// for int converts to 0 and so is refused as an empty size.
bool parseSize(const QString &text, ElementSource &element)
{
    static const QRegularExpression kScaled(QStringLiteral("^(\\d+)x(\\d+)$"));
    static const QRegularExpression kFixed(QStringLiteral("^(\\d+),(\\d+),(\\d+),(\\d+)$"));
    if (const auto m = kScaled.match(text); m.hasMatch()) {
        element.Base = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        return !element.Base.isEmpty();
    }
    if (const auto m = kFixed.match(text); m.hasMatch()) {
        for (int step = 0; step < kSkinDpiSteps; ++step) {
            element.Sides[step] = m.captured(step + 1).toInt();
            if (element.Sides[step] <= 0)
                return false;
        }
        element.Base = QSize(element.Sides[0], element.Sides[0]);
        return true;
    }
    return false;
}

// Frame insets must be of the Integer kind; a colour, a byte or an unknown id is refused.
bool isIntegerValue(int id)
{
    const TSkinValueDef *def = FindSkinValueDef(id);
    return def != nullptr && def->Kind == TSkinValueKind::Integer;
}

bool readElements(const QString &path, SkinSource &source, QString &error)
{
    QStringList lines;
    if (!readLines(path, lines, error))
        return false;
    const QDir folder = QFileInfo(path).dir();
    std::set<int> seen;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = withoutComment(lines.at(n));
        if (line.isEmpty())
            continue;
        const QString where = QStringLiteral("%1:%2: ").arg(path).arg(n + 1);
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        ElementSource element;
        element.Line = static_cast<int>(n + 1);
        bool ok = false;
        element.Id = fields.value(0).toInt(&ok);
        // The id range is checked here so that, together with the duplicate check and the search
        // for gaps at the end, each id in the range ends up with exactly one element.
        if (!ok || fields.size() < 3 || element.Id < kFirstElementId ||
            element.Id > kLastElementId) {
            error = where + QStringLiteral("expected an element id, a source and a size");
            return false;
        }
        if (!seen.insert(element.Id).second) {
            error = where + QStringLiteral("element %1 is given twice").arg(element.Id);
            return false;
        }
        element.File = folder.filePath(QStringLiteral("svg/") + fields.at(1));
        if (!QFileInfo(element.File).isFile()) {
            error = where + QStringLiteral("no source %1").arg(element.File);
            return false;
        }
        if (!parseSize(fields.at(2), element)) {
            error = where + QStringLiteral("bad size %1").arg(fields.at(2));
            return false;
        }
        // Options start at the fourth field and each branch moves i past its own arguments:
        // "frame" takes two value ids, "strip" one count. An option with too few arguments matches
        // neither branch and is reported as unknown.
        for (qsizetype i = 3; i < fields.size(); ++i) {
            if (fields.at(i) == QLatin1String("frame") && i + 2 < fields.size()) {
                element.HInsetId = fields.at(i + 1).toInt();
                element.VInsetId = fields.at(i + 2).toInt();
                if (!isIntegerValue(element.HInsetId) || !isIntegerValue(element.VInsetId)) {
                    error = where + QStringLiteral("frame insets must name metric values");
                    return false;
                }
                i += 2;
            } else if (fields.at(i) == QLatin1String("strip") && i + 1 < fields.size()) {
                element.Frames = fields.at(i + 1).toInt();
                // A count that is not a number converts to 0 and fails this test. Accepting 0
                // would be wrong anyway, since Frames == 0 marks an element that is not a strip.
                if (element.Frames < 1 || element.Base.width() != element.Base.height()) {
                    error = where + QStringLiteral("a strip needs square frames and a count");
                    return false;
                }
                i += 1;
            } else {
                error = where + QStringLiteral("unknown option %1").arg(fields.at(i));
                return false;
            }
        }
        source.Elements.push_back(element);
    }
    for (int id = kFirstElementId; id <= kLastElementId; ++id)
        if (!seen.count(id)) {
            error = path + QStringLiteral(": element %1 is missing").arg(id);
            return false;
        }
    return true;
}

} // namespace

bool ReadSkinSource(const QString &folder, SkinSource &source, QString &error)
{
    // The second file is read only if the first one passed. On failure source may be partly filled
    // and should not be used.
    const QDir dir(folder);
    return readValues(dir.filePath(QStringLiteral("values.txt")), source, error) &&
           readElements(dir.filePath(QStringLiteral("elements.txt")), source, error);
}

// Fixed sides take precedence over scaling. Otherwise one picture is scaled first and the width is
// then multiplied by the frame count, which keeps the strip an exact multiple of its frame: 8
// frames of 24x24 at 144 pixels per inch are 36x36 each and 288x36 together. The step must lie
// within Sides.
QSize ElementPictureSize(const ElementSource &element, int step)
{
    if (element.Sides[step] > 0)
        return QSize(element.Sides[step], element.Sides[step]);
    const int32_t ppi = SkinStepPixelsPerInch(step);
    const QSize one(MulDivRound(element.Base.width(), ppi, 96),
                    MulDivRound(element.Base.height(), ppi, 96));
    return element.Frames > 0 ? QSize(one.width() * element.Frames, one.height()) : one;
}

QSize ElementInsets(const SkinSource &source, const ElementSource &element, int step)
{
    // For an element without a frame this is a default QSize, which is -1 by -1 and not zero, so
    // callers test HInsetId first.
    if (element.HInsetId == 0)
        return {};
    const int32_t ppi = SkinStepPixelsPerInch(step);
    const auto scaled = [&](int id) {
        // Values.at would throw on an absent id. It can't for a source that ReadSkinSource
        // accepted, where inset ids are known values and all values are present. Negative insets
        // are raised to 0 below.
        const int32_t value = ParseSkinInteger(source.Values.at(id), 0);
        return std::max(MulDivRound(value, ppi, 96), 0);
    };
    return QSize(scaled(element.HInsetId), scaled(element.VInsetId));
}
