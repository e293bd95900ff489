// The chat background of the settings window: the gallery page, pictures of the user's and the
// preview on the Messages page.

#include "shell/settings_window.h"

#include "controls/file_dialogs.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/mirn_scroll_box.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "conversation/gallery.h"
#include "conversation/image_loader.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/image_codecs.h"
#include "store/velto_opts.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>

#include <mutex>

namespace
{

constexpr int64_t kMinPictureFile = 10;
constexpr int64_t kMaxPictureFile = 20 * 1024 * 1024;
constexpr int32_t kMaxPictureFileMb = 20;
constexpr int32_t kMaxBackgroundSide = 1280;
// The class library's JPEG default.
constexpr int kJpegQuality = 90;

TAskOpenFile &AskOpenFileHook()
{
    static TAskOpenFile hook;
    return hook;
}

TShowInformation &ShowInformationHook()
{
    static TShowInformation hook;
    return hook;
}

QString AskOpenFile(QWidget *owner, const QString &title, const QString &filter)
{
    if (AskOpenFileHook())
        return AskOpenFileHook()(owner, title, filter);
    const QStringList files = AskOpenFileNames(owner, title, filter, false);
    return files.isEmpty() ? QString() : files.constFirst();
}

// The picture files of a folder, by name.
QStringList PicturesIn(const QString &dir)
{
    QStringList files;
    ListFiles(dir, QStringLiteral(".jpg"), files, true);
    files.sort();
    return files;
}

} // namespace

void SetSettingsDialogs(TAskOpenFile askOpenFile, TShowInformation showInformation)
{
    AskOpenFileHook() = std::move(askOpenFile);
    ShowInformationHook() = std::move(showInformation);
}

void TfrmSettings::Inform(const QString &text)
{
    if (ShowInformationHook()) {
        ShowInformationHook()(this, text);
        return;
    }
    // The window may be freed while the box waits (the program quit from the tray): the box
    // goes with it.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Torva Messenger"), text, QMessageBox::Ok, this);
    box->exec();
    delete box.data();
}

void TfrmSettings::SetGalleryBackImage()
{
    if (MirnSkin != nullptr)
        BtnGalBack->SetImage(&MirnSkin->BtnGalBackImage);
}

// ---- the gallery page ----

void TfrmSettings::ShowGallery()
{
    PanelGallery->show();
    PanelGallery->raise();
    PanelMessages->hide();
    Gallery->Updating = true;
    const auto updated = qScopeGuard([this] { Gallery->Updating = false; });
    // The shipped pictures first, then the user's own where they had to go elsewhere.
    QStringList files = PicturesIn(BackgroundsDir);
    if (QDir(ProfileBackgroundsDir).exists() &&
        QDir(ProfileBackgroundsDir).absolutePath() != QDir(BackgroundsDir).absolutePath())
        files += PicturesIn(ProfileBackgroundsDir);
    Gallery->AddFiles(files);
    if (VeltoOpts != nullptr)
        Gallery->SelectFile(QDir(BackgroundsDir).filePath(VeltoOpts->Opts.Background.Value));
}

void TfrmSettings::BtnGalBackClick()
{
    PanelMessages->show();
    PanelMessages->raise();
    PanelGallery->hide();
}

void TfrmSettings::GallerySelect(const TThumbInfo &cell)
{
    if (!cell.Used)
        return;
    // The cell holds a thumbnail only: the background is the file, decoded again.
    Bitmap picture;
    if (!TImageLoader::DecodeGalleryPicture(cell.FileName, 0, picture) ||
        !PrepareBackground(picture))
        return;
    ApplyBackground(picture, BackgroundName(cell.FileName));
}

bool TfrmSettings::ApplyBackground(const Bitmap &bitmap, const QString &name)
{
    if (VeltoOpts == nullptr)
        return false;
    auto copy = std::make_unique<Bitmap>();
    if (!copy->assign(bitmap))
        return false;
    VeltoOpts->SetBackground(name);
    VeltoOpts->BgBitmap = std::move(copy);
    PostToMainWnd(AM_BACKGROUNDCHANGED, 1);
    if (PanelMsgsBg->isVisible())
        PanelMsgsBg->update();
    return true;
}

// ---- pictures of the user's ----

void TfrmSettings::ChooseOwnPicture()
{
    const QPointer<TfrmSettings> alive(this);
    const QString path =
        AskOpenFile(this, LangText(300),
                    QStringLiteral("JPEG, PNG, BMP (*.jpg *.jpeg *.png *.bmp *.JPG *.JPEG *.PNG "
                                   "*.BMP)"));
    if (alive && !path.isEmpty())
        AddOwnPicture(path);
}

bool TfrmSettings::PrepareBackground(Bitmap &bitmap)
{
    if (bitmap.empty())
        return false;
    QImage picture = bitmap.image();
    int32_t width = picture.width();
    int32_t height = picture.height();
    if (FitSize(ScaleByDpi(kMaxBackgroundSide), width, height, false))
        picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Transparent parts become white, as the picture would look on a page.
    QImage flat(picture.size(), QImage::Format_RGB32);
    if (flat.isNull())
        return false;
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, picture);
    }
    return bitmap.assign(flat) && bitmap.pixelFormat() == pf24bit;
}

QString TfrmSettings::OwnPicturesDir() const
{
    const QFileInfo shipped(BackgroundsDir);
    if (shipped.isDir() && shipped.isWritable())
        return BackgroundsDir;
    // A program folder the user may not write to: own pictures live in the profile.
    return EnsurePrivateDir(ProfileBackgroundsDir);
}

QString TfrmSettings::BackgroundName(const QString &path) const
{
    const QFileInfo file(path);
    if (file.absolutePath() == QDir(BackgroundsDir).absolutePath())
        return file.fileName();
    return file.absoluteFilePath();
}

void TfrmSettings::AddOwnPicture(const QString &path)
{
    const int64_t size = GetFileSize64(path);
    if (size < kMinPictureFile) {
        Inform(LangText(303));
        return;
    }
    if (size > kMaxPictureFile) {
        Inform(LangMan != nullptr ? LangMan->GetStringFmtD(302, kMaxPictureFileMb) : QString());
        return;
    }
    Bitmap picture;
    bool decoded = false;
    {
        std::lock_guard lock(VeltoWork.ImageLock);
        decoded = LoadImageFile(path, picture) && !picture.empty();
    }
    if (!decoded) {
        Inform(LangText(304));
        return;
    }
    const QString dir = OwnPicturesDir();
    // The first free number in either folder, so that no two own pictures share a name.
    int32_t number = 1;
    auto nameOf = [](int32_t n) { return QStringLiteral("user%1.jpg").arg(n); };
    while (QFileInfo::exists(QDir(BackgroundsDir).filePath(nameOf(number))) ||
           QFileInfo::exists(QDir(ProfileBackgroundsDir).filePath(nameOf(number))))
        ++number;
    const QString target = QDir(dir).filePath(nameOf(number));
    bool saved = PrepareBackground(picture);
    if (saved) {
        const QByteArray jpeg = EncodeJpeg(picture, kJpegQuality);
        saved = !jpeg.isEmpty() && SaveStreamToFile(target, jpeg) &&
                ApplyBackground(picture, BackgroundName(target));
    }
    if (!saved)
        Inform(LangText(305));
}

// ---- the preview ----

void TfrmSettings::LoadPreviewApart()
{
    if (PreviewAsked || VeltoOpts == nullptr || VeltoOpts->Opts.Background.Value.isEmpty())
        return;
    PreviewAsked = true;
    const QString path = QDir(GetBackgroundsDir()).filePath(VeltoOpts->Opts.Background.Value);
    PreviewThread = std::thread([this, path] {
        auto picture = std::make_shared<std::unique_ptr<Bitmap>>();
        {
            std::lock_guard lock(VeltoWork.ImageLock);
            *picture = ReadBackgroundFile(path);
        }
        // Dropped unrun if the window is gone by then; its destructor waits for this thread.
        QMetaObject::invokeMethod(
            this,
            [this, picture] {
                PreviewThread.join();
                // A picture chosen meanwhile, or one the view read, stands.
                if (!*picture || VeltoOpts == nullptr ||
                    (VeltoOpts->BgBitmap && !VeltoOpts->BgBitmap->empty()))
                    return;
                VeltoOpts->BgBitmap = std::move(*picture);
                PostToMainWnd(AM_BACKGROUNDCHANGED, 1);
                PanelMsgsBg->update();
            },
            Qt::QueuedConnection);
    });
}

void TfrmSettings::PanelMsgsBgPaint(TMirnCustomPanel *sender, Canvas &canvas)
{
    const QRect r = sender->rect();
    const int32_t frame = ScaleByDpi(2);
    if (VeltoOpts == nullptr || !VeltoOpts->BgBitmap || VeltoOpts->BgBitmap->empty()) {
        FrameRect(canvas, r, frame, clBtnFace);
        LoadPreviewApart();
        return;
    }
    const QImage picture = VeltoOpts->BgBitmap->image();
    int32_t width = picture.width();
    int32_t height = picture.height();
    FitSize(r.width(), width, height, true);
    const QRect d(r.left() + (r.width() - width) / 2, r.top() + (r.height() - height) / 2, width,
                  height);
    canvas.save();
    canvas.painter().setClipRect(r);
    canvas.stretchDraw(d, picture);
    canvas.restore();
    // A picture that starts in the window's colour would melt into the page without a frame.
    if ((picture.pixel(0, 0) & 0xFFFFFF) == (ToQRgb(clWindow) & 0xFFFFFF))
        FrameRect(canvas, d, frame, clBtnFace);
}
