/*
 * Replaces only the families of the application's font, with Tahoma as fallback, keeping its size.
 */
#include "platform/default_font.h"

#include <QApplication>
#include <QFont>

QString DefaultFontName()
{
    return QStringLiteral("Segoe UI");
}

void ApplyDefaultFont()
{
    QFont font = QApplication::font();
    font.setFamilies({DefaultFontName(), QStringLiteral("Tahoma")});
    QApplication::setFont(font);
}
