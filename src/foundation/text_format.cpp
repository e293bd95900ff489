/*
 * Expands a pattern in one scan from left to right and gives up with no result at the first
 * placeholder that is malformed or doesn't fit its argument. Plain characters are copied; a
 * placeholder is read part by part, turned into a field, padded and appended. A single running
 * argument position serves both indexed and plain placeholders.
 */
#include "foundation/text_format.h"

namespace
{

// Widths and precisions beyond this are refused rather than allocated.
constexpr int kMaxField = 1024;

// Moves i past the digits it reads. False means either no digit, with i unmoved, or a value above
// kMaxField, with i moved; the caller can tell them apart by i. Checking after each digit also
// keeps value from overflowing.
bool ReadNumber(const QString &p, qsizetype &i, int &value)
{
    const qsizetype start = i;
    value = 0;
    while (i < p.size() && p.at(i).unicode() >= '0' && p.at(i).unicode() <= '9') {
        value = value * 10 + (p.at(i).unicode() - '0');
        if (value > kMaxField)
            return false;
        ++i;
    }
    return i > start;
}

QString Digits(uint64_t magnitude, int base)
{
    return QString::number(magnitude, base).toUpper();
}

} // namespace

std::optional<QString> FormatChecked(const QString &pattern, std::initializer_list<FormatArg> args)
{
    return FormatChecked(pattern, std::vector<FormatArg>(args));
}

std::optional<QString> FormatChecked(const QString &pattern, const std::vector<FormatArg> &argv)
{
    QString out;
    out.reserve(pattern.size() + 16);
    size_t next = 0;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i < n && pattern.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // Optional "index:".
        qsizetype save = i;
        // Digits without a colon after them are a width, so the scan goes back: "%5d" reads the 5
        // twice, while "%1:5d" picks argument 1, counted from 0.
        int number = 0;
        if (ReadNumber(pattern, i, number) && i < n && pattern.at(i) == QLatin1Char(':')) {
            next = size_t(number);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < n && pattern.at(i) == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = 0;
        save = i;
        // A missing width is fine and stays 0; failing after i moved means the number was too
        // large.
        if (!ReadNumber(pattern, i, width) && i != save)
            return std::nullopt;
        int precision = -1;
        if (i < n && pattern.at(i) == QLatin1Char('.')) {
            ++i;
            if (!ReadNumber(pattern, i, precision))
                return std::nullopt;
        }
        if (i >= n)
            return std::nullopt;
        const char16_t type = pattern.at(i).toLower().unicode();
        ++i;
        if (next >= argv.size())
            return std::nullopt;
        // The position moves on here, so after "%2:s" a plain "%s" takes argument 3.
        const FormatArg &arg = argv[next++];

        QString field;
        if (type == u's') {
            const QString *text = std::get_if<QString>(&arg);
            if (!text)
                return std::nullopt;
            field = precision >= 0 ? text->left(precision) : *text;
        } else if (type == u'd' || type == u'u' || type == u'x') {
            const int64_t *value = std::get_if<int64_t>(&arg);
            if (!value)
                return std::nullopt;
            bool negative = false;
            uint64_t magnitude = 0;
            if (type == u'd') {
                negative = *value < 0;
                // Unsigned subtraction also gives the magnitude of INT64_MIN, which has no
                // positive int64_t.
                magnitude = negative ? uint64_t(0) - uint64_t(*value) : uint64_t(*value);
            } else {
                // Like the runtime, u and x show the 32-bit pattern of a value that fits 32 bits.
                magnitude = (*value >= INT32_MIN && *value <= INT32_MAX) ? uint32_t(*value)
                                                                         : uint64_t(*value);
            }
            field = Digits(magnitude, type == u'x' ? 16 : 10);
            // Zeros go in before the sign and don't count it: -5 with precision 3 becomes -005.
            if (precision > field.size())
                field = QString(precision - field.size(), QLatin1Char('0')) + field;
            if (negative)
                field.prepend(QLatin1Char('-'));
        } else {
            return std::nullopt;
        }
        // The width counts the sign, and a longer field is kept whole.
        if (width > field.size()) {
            const QString pad(width - field.size(), QLatin1Char(' '));
            field = left ? field + pad : pad + field;
        }
        out += field;
    }
    return out;
}
