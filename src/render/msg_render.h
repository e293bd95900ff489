#pragma once

#include "foundation/render_records.h"
#include "foundation/text_lexer.h"
#include "foundation/time_utils.h"
#include "render/edge_box.h"
#include "render/text_measurer.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Canvas;
struct TAttachmentVK;
struct TGeoDataVK;
struct TMessageVK;

// Row kinds of the message view.
enum : uint8_t {
    kRowLoadMore = 1,
    kRowMessage = 2,
    kRowDate = 3,
};

// The two fields of a message view row that the renderer reads.
struct TMsgRow {
    uint8_t Kind = 0;
    TMessageVK *Msg = nullptr;
};

// Measures, paints and hit-tests message text, message bubbles with their attachments,
// locations and forwarded messages, and the small labels of the message view. Text is laid out
// per lexer token with integer advances of whole tokens, so measuring, painting and hit testing
// run the same pass and agree to the pixel. Rectangles in and out are row-local QRects; the
// canvas carries the font face. Main thread only; the one lexer makes the calls non-reentrant.
class TMsgRender
{
public:
    // Flags of DrawRichText.
    enum : uint8_t {
        rfSingleLine = 1,      // one line; a text that does not fit ends with "…"
        rfCenterV = 2,         // with rfSingleLine: the line is centred vertically
        rfMeasure = 4,         // nothing drawn; the bounds go to OutRect
        rfEmoji = 8,           // emoji recognised; text tokens are as tall as the emoji box
        rfEmojiTextHeight = 16 // with rfEmoji: emoji drawn as squares of the text height
    };

    // Needs the emoji catalogue first when emoji are to be recognised: the lexer binds the
    // default matcher here.
    TMsgRender();
    ~TMsgRender();
    TMsgRender(const TMsgRender &) = delete;
    TMsgRender &operator=(const TMsgRender &) = delete;

    // The message font's character height at 96 DPI, 12 to 18; other values are ignored.
    void SetFontSize(int32_t size);
    int32_t FontSize() const { return FontSizeValue; }
    void ApplyPopupFont(Canvas &canvas) const;
    void ApplyDateFont(Canvas &canvas) const;
    // Bold and italic from the lexer's marker switches.
    void ApplyTokenStyle(Canvas &canvas) const;

    // Wraps (or cuts to one line) and paints Text inside Rect in the canvas's font, colour and
    // brush; only the font style is changed, and it stays changed. OutRect is written only with
    // rfMeasure.
    void DrawRichText(Canvas &canvas, const QRect &rect, const QString &text, uint8_t flags,
                      QRect *outRect);

    // Geometry of message rows.
    int32_t GetRowHeight(uint8_t kind, bool compact) const;
    void GetBubbleArea(QRect &area, const QRect &row, int32_t indent, bool compact,
                       QRect *avatarRect, bool rightSide) const;
    void MeasureMessage(QRect &result, Canvas &canvas, const QRect &area, const TMsgRow &row);
    void GetInnerRect(const TMsgRow &row, QRect &r) const;
    void AdjustHorz(const TMsgRow &row, QRect &r, bool shrink, bool withPad) const;
    void AdjustVert(const TMsgRow &row, QRect &r, bool shrink, bool withPad) const;
    // The one pass behind measuring, painting and hit testing, inside a bubble's inner
    // rectangle. Writes the pass's out fields and, while a selection is tracked, the message's
    // selected range.
    void LayoutMessage(Canvas &canvas, const QRect &rect, TMessageVK *msg, TRenderPass &pass);

    // Painting and hit testing of a message row; Rect is the bubble area of the measured width.
    void DrawMessage(Canvas &canvas, const QRect &rect, const TMsgRow &row, QPoint point,
                     TTextSelection *selection);
    void DrawBubble(Canvas &canvas, const QRect &rect, const TMsgRow &row) const;
    void HitTestMessage(Canvas &canvas, const QRect &rect, QPoint point, const TMsgRow &row,
                        TMsgItemInfo &info);

    // Date chips, the overlay's popup text and the empty-conversation label.
    void LayoutDateChip(QString &text, Canvas &canvas, TDateTime day, QRect &rect);
    void DrawDateChip(Canvas &canvas, const QRect &rect, const QString &text, bool alpha) const;
    void MeasurePopupText(Canvas &canvas, const QString &text, QRect &rect) const;
    void DrawPopupText(Canvas &canvas, const QRect &rect, const QString &text) const;
    void DrawEmptyText(Canvas &canvas, const QRect &rect, const QString &text);

    // Texts of attachment cards and location cards: title, details, extra.
    static void GetCardTexts(const TAttachmentVK &attach, QString &t1, QString &t2, QString &t3);
    static void GetLocationTexts(const TGeoDataVK &geo, QString &t1, QString &t2, QString &t3);
    // The card icon's rectangle at the screen's DPI step, by kind flag; empty for other flags.
    static QRect GetCardIconRect(uint32_t kindFlag);

    const int32_t PadLarge;
    const int32_t PadSmall;

private:
    struct TTokenBox {
        int32_t TokenNo;
        TEdgeBox Box;
    };
    // What the token loop of one message needs beside the lexer.
    struct TTrackState {
        TMessageVK *Msg;
        TRenderPass *Pass;
        bool Tracking;
        std::vector<TTokenBox> Boxes;
    };
    struct TCardTexts {
        QString T1, T2, T3;
    };

    void SetFont(Canvas &canvas, int32_t height96, bool bold, bool italic = false) const;
    QSize Extent(Canvas &canvas, const QString &text);
    // Lays out a token too long for any line one grapheme cluster at a time, so that a surrogate
    // pair or a base with its marks is never split across lines or measured in halves. A cluster
    // that would overflow the line starts the next one through newLine; place gets each cluster
    // with its size while x still stands before it.
    void BreakToken(Canvas &canvas, const QString &token, int32_t minHeight, const TEdgeBox &r,
                    int32_t &x, int32_t &lineH, const std::function<void(int32_t)> &newLine,
                    const std::function<void(const QString &, QSize)> &place);
    void PrepareLexer(const TMessageVK &msg, bool &emojiOnly);
    void DrawTokenText(Canvas &canvas, int32_t x, int32_t y, const QString &text, bool selected,
                       QSize size) const;
    void ApplyTokenColor(Canvas &canvas, const TMessageVK &msg, const TRenderPass &pass) const;

    bool TrackToken(Canvas &canvas, TTrackState &state, const TEdgeBox &box);
    void FinishSelection(TTrackState &state) const;

    void LayoutSenderName(Canvas &canvas, QPoint &cursor, int32_t &maxRight, const TMessageVK &msg,
                          const TRenderPass &pass);
    void LayoutTimeStamp(Canvas &canvas, const TEdgeBox &rect, const TMessageVK &msg,
                         QPoint &cursor, int32_t &maxRight, bool oneLine, const TRenderPass &pass);
    bool LayoutForwarded(Canvas &canvas, const TEdgeBox &rect, int32_t y, TMessageVK &msg,
                         TRenderPass &pass);
    int32_t LayoutFwdHeader(Canvas &canvas, const TEdgeBox &r, const TMessageVK &fwd, int32_t &maxR,
                            const TRenderPass &pass);

    bool LayoutAttachments(Canvas &canvas, const TEdgeBox &rect, int32_t y, TMessageVK &msg,
                           TRenderPass &pass);
    void LayoutAttachment(Canvas &canvas, TEdgeBox &r, TRenderPass &pass,
                          const TAttachmentVK &attach, bool stickerOnly);
    void LayoutAttachBody(Canvas &canvas, TEdgeBox &r, TRenderPass &pass,
                          const TAttachmentVK &attach, bool stickerOnly, bool &previewShown,
                          QSize &cardSize, const TCardTexts &texts);
    void LayoutLocation(Canvas &canvas, TEdgeBox &r, TRenderPass &pass, const TGeoDataVK &geo,
                        bool stickerOnly);
    void LayoutLocationBody(Canvas &canvas, TEdgeBox &r, TRenderPass &pass, const TGeoDataVK &geo,
                            bool stickerOnly, bool &previewShown, QSize &cardSize,
                            const TCardTexts &texts);
    bool MeasureCard(Canvas &canvas, const TEdgeBox &r, TRenderPass &pass, uint32_t kindFlag,
                     const TCardTexts &texts, QSize &size, int32_t pictureWidth);
    // Paints the cached picture of Attach (null: a location's map) into P; false when it is not
    // cached yet.
    bool DrawPicture(Canvas &canvas, const TEdgeBox &p, const QString &url,
                     const TAttachmentVK *attach) const;

    void DrawUnreadFrame(Canvas &canvas, const TEdgeBox &b, const TMsgRow &row) const;
    void DrawPlaceholder(Canvas &canvas, const TEdgeBox &p, uint32_t kindFlag,
                         bool stickerOnly) const;
    void DrawAttachCard(Canvas &canvas, const TEdgeBox &rect, const TRenderPass &pass,
                        const TAttachmentVK &attach, bool stickerOnly, bool previewShown,
                        bool hovered, QSize cardSize, const TCardTexts &texts);
    void DrawLocationCard(Canvas &canvas, const TEdgeBox &rect, const TRenderPass &pass,
                          bool stickerOnly, bool hovered, QSize cardSize, const TCardTexts &texts);
    static int32_t GetCardColor(bool stickerOnly, bool outgoing, bool secondary);
    // One line of a card's text in Box, whose top then moves below it.
    void DrawCardLine(Canvas &canvas, QRect &box, const QString &text, bool bold, bool underline,
                      int32_t colour, uint32_t format) const;

    TVeltoLexer Lexer;
    TTextMeasurer Measurer;
    int32_t FontSizeValue = 12;
    // The notices of deleted and spam messages are kept, so that their tokens keep their
    // identity from pass to pass and a row does not count as changed on every mouse move.
    QString DeletedText;
    QString SpamText;
};

// The renderer of the process; null until the start-up creates it, and in tests that don't.
extern TMsgRender *MsgRender;
