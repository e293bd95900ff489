#pragma once

#include "controls/velto_viewer.h"
#include "conversation/image_loader.h"

#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One cell of the gallery.
struct TThumbInfo {
    enum : uint8_t { lsLoading = 0, lsLoaded = 1, lsFailed = 2 };
    uint8_t Used = 0;
    uint8_t LoadState = lsLoading;
    QString FileName;
    // The picture reduced to the cell: at most ThumbSide square, so that a folder of large
    // pictures costs cells × side² × 4 bytes at most.
    ::Bitmap Bitmap;
    // The side the picture was last asked for.
    int32_t ThumbSide = 0;
};

// A row of cells, as the list keeps it.
struct TGalleryRow : TNodeData {
    std::vector<TThumbInfo> Cells;
};

// Picture files as a grid of square thumbnails, a fixed number of cells per row, each file once.
// Pictures are decoded on the loader's worker thread and drawn cropped to their cells; a loaded
// cell can be chosen with the mouse or the keys, which raises OnSelect. Main thread only.
class TVeltoGallery
{
public:
    static constexpr int32_t kMaxListIndex = 200;
    static constexpr int64_t kMinFileSize = 10;
    static constexpr int64_t kMaxFileSize = 2097152;

    // The list is made a child of Container, which owns it. Tests give their own decoder.
    TVeltoGallery(QWidget *container, int32_t columns, bool ownScrollBars,
                  TImageDecoder decode = TImageLoader::DecodeGalleryPicture);
    ~TVeltoGallery();
    TVeltoGallery(const TVeltoGallery &) = delete;
    TVeltoGallery &operator=(const TVeltoGallery &) = delete;

    // Appends the files not shown yet that have an acceptable size, filling the empty cells of
    // the last row first; entries from list index 200 on start no row.
    void AddFiles(const QStringList &files);
    // Scrolls to the top and frames the file's cell; no cell is framed when it is not shown.
    void SelectFile(const QString &fileName);
    // The row and column of the file's cell; false (and null, -1) when it is not shown. Names
    // are compared as cleaned absolute paths, exactly: on this system case makes another file.
    bool FindFile(const QString &fileName, TVirtualNode *&row, int &column) const;
    bool IsListed(const QString &fileName) const;
    void Clear();

    int32_t Columns() const { return Columns_; }
    // The side of a cell for the list's present width.
    int32_t CellSide() const;
    // Bytes of picture the cells hold.
    size_t KeptBytes() const;
    TVeltoViewer *Viewer() const { return Viewer_; }
    const TImageLoader *Loader() const { return Loader_.get(); }

    // While set, focus changes are not the user's choice and raise nothing.
    bool Updating = false;
    std::function<void(TVeltoGallery *, const TThumbInfo &cell)> OnSelect;

private:
    void EnsureLoader();
    void InitCell(TThumbInfo &cell, bool used, const QString &fileName);
    void QueueCell(TThumbInfo &cell);
    bool Acceptable(const QString &fileName) const;
    void ThumbLoaded(TImageInfo &info);
    void DrawCell(const TVTPaintInfo &info);
    void MeasureRow(TVirtualNode *node, int32_t &height);
    void ResizeColumns();
    void FocusChanging(TVirtualNode *node, int column, bool &allowed);
    void FocusChanged(TVirtualNode *node, int column);
    TThumbInfo *CellAt(TVirtualNode *node, int column) const;

    const int32_t Columns_;
    const TImageDecoder Decode;
    QPointer<TVeltoViewer> Viewer_;
    std::unique_ptr<TImageLoader> Loader_;
};
