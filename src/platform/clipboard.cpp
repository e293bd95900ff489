/*
 * Moves pictures and text between the program and the desktop clipboard through Qt. Each function
 * asks for the clipboard afresh and, when there is none, ends quietly with false, no effect or a
 * null image.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace
{

QClipboard *systemClipboard()
{
    // The clipboard needs a GUI application: with no application object, or a plain
    // QCoreApplication, the cast gives null.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr
               ? QGuiApplication::clipboard()
               : nullptr;
}

} // namespace

bool CopyBitmapToClipboard(const Bitmap &bitmap)
{
    QClipboard *clipboard = systemClipboard();
    const QImage image = bitmap.toImage();
    if (clipboard == nullptr || image.isNull())
        return false;
    clipboard->setImage(image);
    return true;
}

void CopyTextToClipboard(const QString &text)
{
    QClipboard *clipboard = systemClipboard();
    if (clipboard == nullptr)
        return;
    if (text.isEmpty())
        clipboard->clear();
    else
        clipboard->setText(text);
}

QImage ClipboardImage()
{
    QClipboard *clipboard = systemClipboard();
    if (clipboard == nullptr)
        return QImage();
    const QMimeData *data = clipboard->mimeData();
    if (data == nullptr || !data->hasImage())
        return QImage();
    return clipboard->image();
}
