#pragma once

#include "conversation/conversation_areas.h"

#include <QString>

#include <cstdint>
#include <memory>

class Bitmap;
class TfrmPhoto;

// The main window's photo viewer: it owns at most one photo window, made on the first photo the
// user opens and freed once that window has closed itself.
class TPhotoViewer : public TPhotoViewerArea
{
public:
    TPhotoViewer();
    ~TPhotoViewer() override;
    TPhotoViewer(const TPhotoViewer &) = delete;
    TPhotoViewer &operator=(const TPhotoViewer &) = delete;

    void ShowPhoto(int64_t peerId, int64_t msgId, int64_t photoId) override;
    void PhotoLoaded(const QString &url, int64_t photoId, const Bitmap *bitmap) override;
    void FreeClosedForm() override;

    // The window, or nullptr.
    TfrmPhoto *Form() const { return Form_.get(); }

private:
    std::unique_ptr<TfrmPhoto> Form_;
};
