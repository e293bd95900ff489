/*
 * Defines the two global records and reads the system locale's formats. LocaleFormatSettings
 * returns a new value and leaves VeltoWork alone, so InitWorkFormatSettings must run after that
 * value is copied in, or the copy would bring back the locale's decimal separator.
 */
#include "foundation/work_record.h"

#include "foundation/display_format.h"
#include "platform/named_lock.h"

#include <QLocale>

TVeltoWork VeltoWork;
TAccData AccData;

TVeltoWork::TVeltoWork() = default;
TVeltoWork::~TVeltoWork() = default;

TFormatSettings LocaleFormatSettings()
{
    const QLocale locale = QLocale::system();
    TFormatSettings fmt;
    fmt.DecimalSeparator = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint()[0];
    fmt.ThousandSeparator =
        locale.groupSeparator().isEmpty() ? QLatin1Char(',') : locale.groupSeparator()[0];
    fmt.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    fmt.LongDateFormat = locale.dateFormat(QLocale::LongFormat);
    fmt.ShortTimeFormat = LocaleShortTimeFormat(locale);
    fmt.LongTimeFormat = locale.timeFormat(QLocale::LongFormat);
    const QString date = fmt.ShortDateFormat;
    // The first character that isn't a letter is taken: "dd.MM.yyyy" gives ".". A pattern of
    // letters alone keeps the default.
    for (QChar c : date) {
        if (!c.isLetter()) {
            fmt.DateSeparator = c;
            break;
        }
    }
    for (QChar c : fmt.ShortTimeFormat) {
        if (!c.isLetter()) {
            fmt.TimeSeparator = c;
            break;
        }
    }
    return fmt;
}

void InitWorkFormatSettings()
{
    VeltoWork.FmtSettings.DecimalSeparator = QLatin1Char('.');
}
