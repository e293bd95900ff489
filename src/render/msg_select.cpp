/*
 * Links the token layout of a message to mouse input: it turns a drag rectangle into a range of
 * token numbers and finds the token under a point. TrackToken takes the lexer's current token with
 * its box and collects the boxes while a selection is tracked. FinishSelection fills the gaps from
 * those boxes, so it has to run after the last token. Both write SelFirst and SelLast of the
 * message, where 0 means not found.
 */
#include "render/msg_render.h"

#include "foundation/message_records.h"
#include "platform/canvas.h"

#include <algorithm>

// Returns whether the token lies in the message's stored range. While tracking, the answer stays
// false, because the range is still being worked out.
bool TMsgRender::TrackToken(Canvas &canvas, TTrackState &state, const TEdgeBox &box)
{
    TMessageVK &msg = *state.Msg;
    TRenderPass &pass = *state.Pass;
    const int32_t no = Lexer.TokenNo;
    bool selected = false;
    if (state.Tracking) {
        state.Boxes.push_back({no, box});
        const TEdgeBox s = TEdgeBox::Of(pass.Selection->Rect);
        // The drag runs between opposite corners. From (90, 10) down to (20, 40) only X is
        // reversed, so the start is the top right corner and the end the bottom left one.
        const bool sameWay = pass.Selection->ReverseX == pass.Selection->ReverseY;
        const QPoint start = sameWay ? QPoint(s.Left, s.Top) : QPoint(s.Right - 1, s.Top);
        const QPoint end =
            sameWay ? QPoint(s.Right - 1, s.Bottom - 1) : QPoint(s.Left, s.Bottom - 1);
        // A later box that holds a point wins over an earlier one.
        if (box.Contains(start))
            msg.SelFirst = no;
        if (box.Contains(end))
            msg.SelLast = no;
    } else if (msg.SelFirst > 0 && msg.SelLast > 0 && msg.SelFirst <= no && no <= msg.SelLast) {
        selected = true;
    }
    if (box.Contains(pass.Point)) {
        // The first token holding the point fills Info; the Kind test keeps later ones from
        // overwriting it.
        if (pass.HitTest && pass.Info != nullptr && pass.Info->Kind == 0) {
            pass.Info->Kind = 1;
            pass.Info->Token = {Lexer.Cursor,  no,       Lexer.Kind,
                                Lexer.UriKind, selected, Lexer.TokenText()};
        }
        if (Lexer.Kind == tkLink) {
            QFont font = canvas.font();
            font.setUnderline(true);
            canvas.setFont(font);
        }
    }
    return selected;
}

void TMsgRender::FinishSelection(TTrackState &state) const
{
    if (!state.Tracking || state.Boxes.empty())
        return;
    TMessageVK &msg = *state.Msg;
    const TTextSelection &sel = *state.Pass->Selection;
    const TEdgeBox s = TEdgeBox::Of(sel.Rect);
    const TTokenBox &first = state.Boxes.front();
    const TTokenBox &last = state.Boxes.back();
    if (msg.SelFirst == 0) {
        // The line the drag starts on, even right of its last word.
        for (const TTokenBox &entry : state.Boxes) {
            if (entry.Box.Top <= s.Top && s.Top < entry.Box.Bottom) {
                msg.SelFirst = entry.TokenNo;
                break;
            }
        }
        if (msg.SelFirst == 0) {
            const bool takeFirst = sel.ReverseY
                                       ? s.Top <= first.Box.Bottom
                                       : s.Top <= first.Box.Top && first.Box.Top <= s.Bottom;
            if (takeFirst)
                msg.SelFirst = first.TokenNo;
        }
    }
    if (msg.SelFirst > 0 && msg.SelLast == 0) {
        for (auto it = state.Boxes.rbegin(); it != state.Boxes.rend(); ++it) {
            if (it->Box.Top < s.Bottom && s.Bottom <= it->Box.Bottom) {
                msg.SelLast = it->TokenNo;
                break;
            }
        }
        if (msg.SelLast == 0) {
            const bool takeLast = sel.ReverseY
                                      ? s.Top <= last.Box.Bottom && s.Bottom >= last.Box.Top
                                      : s.Bottom >= last.Box.Top;
            if (takeLast)
                msg.SelLast = last.TokenNo;
        }
    }
    // A leftward drag within one line can give first 7 and last 3. TrackToken's range test needs
    // them ascending.
    if (msg.SelFirst > 0 && msg.SelLast > 0 && msg.SelFirst > msg.SelLast)
        std::swap(msg.SelFirst, msg.SelLast);
}

void TMsgRender::HitTestMessage(Canvas &canvas, const QRect &rect, QPoint point, const TMsgRow &row,
                                TMsgItemInfo &info)
{
    // Reset before the early returns, so a miss leaves no earlier result in Info.
    info = TMsgItemInfo();
    if (row.Msg == nullptr)
        return;
    QRect r = rect;
    GetInnerRect(row, r);
    if (!TEdgeBox::Of(r).Contains(point))
        return;
    TRenderPass pass;
    InitRenderPassHit(pass, 1, point, true, &info, false, row.Msg->Flags, nullptr);
    LayoutMessage(canvas, r, row.Msg, pass);
}
