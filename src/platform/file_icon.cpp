/*
 * Finds a theme icon through the MIME type that the file's name suggests, and renders it into a
 * bitmap of premultiplied pixels. Each step that yields nothing ends in null.
 */
#include "platform/file_icon.h"

#include "platform/dpi_scale.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>

std::shared_ptr<Bitmap> GetFileIcon(const QString &fileName, bool large)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return nullptr;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    // A theme may lack the exact type but have an icon for its broader family.
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        return nullptr;
    const int side = ScaleByDpi(large ? 32 : 16);
    // Qt may return a smaller picture than asked for, so callers should measure the bitmap.
    const QImage image =
        icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    if (!bitmap->assign(image))
        return nullptr;
    return bitmap;
}

QSize GetIconSize(const Bitmap *icon)
{
    return icon != nullptr ? QSize(icon->width(), icon->height()) : QSize(0, 0);
}
