/*
 * Forwards photos and finished downloads to a single window. Closing only marks that window, so
 * ShowPhoto first frees a closed one and builds a new one; activation is skipped while the window
 * is still waiting to appear.
 */
#include "conversation/photo_viewer.h"

#include "conversation/photo_window.h"

TPhotoViewer::TPhotoViewer() = default;

TPhotoViewer::~TPhotoViewer() = default;

void TPhotoViewer::ShowPhoto(int64_t peerId, int64_t msgId, int64_t photoId)
{
    FreeClosedForm();
    if (!Form_)
        Form_ = std::make_unique<TfrmPhoto>();
    Form_->OpenPhoto(peerId, msgId, photoId);
    if (Form_->isVisible()) {
        Form_->raise();
        Form_->activateWindow();
    }
}

void TPhotoViewer::PhotoLoaded(const QString &url, int64_t photoId, const Bitmap *bitmap)
{
    if (Form_)
        Form_->PhotoLoaded(url, photoId, bitmap);
}

void TPhotoViewer::FreeClosedForm()
{
    if (Form_ && Form_->Closed)
        Form_.reset();
}
