// Builds a resource pack from string-table sources and data files:
//
//   resource_packer -o OUT [-s STRINGS]... [-d ID=FILE]...
//
// A string-table source is UTF-8 text with one "ID=text" line per string. Blank lines and lines
// starting with "#" are skipped; in the text, \n, \r, \t and \\ stand for a line feed, a carriage
// return, a tab and a backslash. Everything after the first "=" belongs to the text, spaces too.

#include "platform/resource_pack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstdio>
#include <set>

namespace
{

// The result is false in every case, so a parser can report and give up in one return statement.
// Run ignores it and picks the exit status itself.
bool Fail(const QString &text)
{
    std::fprintf(stderr, "resource_packer: %s\n", qPrintable(text));
    return false;
}

// Accepts decimal numbers from 0 to 4294967295. The range check comes before the cast, which would
// otherwise turn 4294967296 into 0. On failure id is left untouched.
bool ParseId(const QString &text, uint32_t &id)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value > 0xFFFFFFFFull || text.startsWith('+'))
        return false;
    id = uint32_t(value);
    return true;
}

// Works in a single pass, so a doubled backslash followed by n gives a backslash and an n, not a
// line feed. An unknown escape fails instead of being copied through.
bool Unescape(const QString &raw, QString &text)
{
    text.clear();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != '\\') {
            text += c;
            continue;
        }
        // Moves on to the escaped character; a backslash at the very end has none, and reading on
        // would run past the text.
        if (++i == raw.size())
            return false;
        switch (raw.at(i).unicode()) {
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case '\\':
            text += '\\';
            break;
        default:
            return false;
        }
    }
    return true;
}

// Strings go into the writer as their lines are read, so a failure can leave some of them there;
// Run then exits without saving. The set is shared by all -s files, which catches a repeat across
// two files as well.
bool AddStrings(const QString &path, ResourcePackWriter &writer, std::set<uint32_t> &seen)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("can't open %1").arg(path));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString content = decoder(file.readAll());
    if (decoder.hasError())
        return Fail(QStringLiteral("%1 is not valid UTF-8").arg(path));
    const QStringList lines = content.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        if (line.endsWith('\r'))
            line.chop(1);
        // The # counts only in the first column: an indented one is parsed as an ID and fails.
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(path).arg(n + 1);
        const qsizetype eq = line.indexOf('=');
        uint32_t id = 0;
        // eq is -1 without an equals sign and 0 with nothing before it. Only the ID is trimmed:
        // "12 = a=b" gives string 12 the text " a=b".
        if (eq <= 0 || !ParseId(line.left(eq).trimmed(), id))
            return Fail(where + ": expected ID=text");
        QString text;
        if (!Unescape(line.mid(eq + 1), text))
            return Fail(where + ": bad escape");
        if (!seen.insert(id).second)
            return Fail(where + QStringLiteral(": string %1 given twice").arg(id));
        writer.addString(id, text);
    }
    return true;
}

bool AddData(const QString &argument, ResourcePackWriter &writer, std::set<uint32_t> &seen)
{
    const qsizetype eq = argument.indexOf('=');
    uint32_t id = 0;
    if (eq <= 0 || !ParseId(argument.left(eq), id))
        return Fail(QStringLiteral("expected ID=FILE, got %1").arg(argument));
    const QString path = argument.mid(eq + 1);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("can't open %1").arg(path));
    // The size is checked before reading, so an oversized file is not loaded into memory.
    if (file.size() > ResourcePack::kMaxFileSize)
        return Fail(QStringLiteral("%1 is too large").arg(path));
    if (!seen.insert(id).second)
        return Fail(QStringLiteral("data block %1 given twice").arg(id));
    writer.addDataBlock(id, file.readAll());
    return true;
}

// Returns 2 for an unknown option, a missing value or no output name, and 1 when an input or the
// final save fails.
int Run(const QStringList &args)
{
    QString output;
    ResourcePackWriter writer;
    // Strings and data blocks are numbered separately, so the same ID may appear once in each.
    std::set<uint32_t> stringIds;
    std::set<uint32_t> dataIds;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &option = args.at(i);
        if (i + 1 >= args.size()) {
            Fail(QStringLiteral("%1 needs a value").arg(option));
            return 2;
        }
        const QString &value = args.at(++i);
        if (option == "-o") {
            output = value;
        } else if (option == "-s") {
            if (!AddStrings(value, writer, stringIds))
                return 1;
        } else if (option == "-d") {
            if (!AddData(value, writer, dataIds))
                return 1;
        } else {
            {
                Fail(QStringLiteral("unknown option %1").arg(option));
                return 2;
            }
        }
    }
    if (output.isEmpty()) {
        Fail("usage: resource_packer -o OUT [-s STRINGS]... [-d ID=FILE]...");
        return 2;
    }
    QDir().mkpath(QFileInfo(output).absolutePath());
    QString error;
    if (!writer.save(output, &error)) {
        Fail(error);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return Run(app.arguments());
}
