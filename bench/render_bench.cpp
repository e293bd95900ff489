// The message renderer on a deterministic conversation of 240 mixed rows: measuring (as every
// resize step of the view does), painting a screen, a screen of conversation-list rows, and hit
// testing (as every mouse move does), with and without previews in the cache. Run from build/bin,
// where the program's skin lies.
#include "client/bitmap_cache.h"
#include "client/exchanger.h"
#include "controls/skin_manager.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "render/emoji_man.h"
#include "render/msg_render.h"
#include "store/velto_opts.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <memory>
#include <random>
#include <vector>

namespace
{

// A decoded JPEG as the downloader hands it over: 24-bit, with some detail in it.
Bitmap Picture24(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    // qRgb sets alpha to 255, so the premultiplied values equal the plain colours and dropping the
    // alpha byte for 24 bits loses nothing.
    Bitmap bitmap;
    bitmap.assign(image);
    bitmap.setPixelFormat(pf24bit);
    return bitmap;
}

const char *const kWords[] = {"the",
                              "message",
                              "is",
                              "here",
                              "tomorrow",
                              "we",
                              "will",
                              "meet",
                              "at",
                              "station",
                              "and",
                              "then",
                              "go",
                              "somewhere",
                              "nice",
                              "for",
                              "dinner",
                              "what",
                              "do",
                              "you",
                              "think",
                              "about",
                              "this",
                              "idea",
                              "maybe",
                              "later",
                              "okay",
                              "sure",
                              "thanks",
                              "a",
                              "lot",
                              "привет",
                              "как",
                              "дела",
                              "сегодня",
                              "вечером",
                              "встретимся",
                              "understandable",
                              "internationalisation"};
// Strings, not single characters, because one emoji may take several code points: the third is a
// heart followed by a variation selector.
const char32_t *const kEmoji[] = {U"\U0001F600", U"\U0001F44D", U"\u2764\uFE0F", U"\U0001F602",
                                  U"\U0001F389"};

// Draws three numbers per word, less the separator's for the first one. Separators go before a
// word, so the text never ends in a space or line break, though it may end in a comma. A count of
// 0 gives an empty text.
QString Words(std::mt19937 &rng, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        // About one gap in 17 is a line break, so the longer bodies also have forced breaks
        // besides the wrapped ones.
        if (i > 0)
            text += (rng() % 17 == 0) ? QStringLiteral("\n") : QStringLiteral(" ");
        text += QString::fromUtf8(kWords[rng() % std::size(kWords)]);
        if (rng() % 12 == 0)
            text += QStringLiteral(",");
    }
    return text;
}

// Picks one of six kinds with equal chance. The index goes into the picture's url, which is also
// its key in the preview cache.
TAttachmentVK RandomAttachment(std::mt19937 &rng, int index)
{
    // AddPreviews builds the same string from a message's place in the list; the two must change
    // together, or no preview would be found.
    const QString url = QStringLiteral("https://pp.example/%1.jpg").arg(index);
    switch (rng() % 6) {
    case 0: {
        TAttachmentVK a = NewAttachment(kAttachPhoto);
        auto *p = a.As<TAttachPhoto>();
        p->Width = 400 + int(rng() % 800);
        p->Height = 300 + int(rng() % 600);
        // All three sizes share one url, so whichever of them is chosen leads to the same cache
        // entry.
        p->Photo604 = p->Photo130 = p->Photo75 = url;
        return a;
    }
    case 1: {
        TAttachmentVK a = NewAttachment(kAttachVideo);
        a.As<TAttachVideo>()->Title = QStringLiteral("A video clip");
        a.As<TAttachVideo>()->Photo320 = url;
        a.As<TAttachVideo>()->Duration = 95;
        return a;
    }
    case 2: {
        TAttachmentVK a = NewAttachment(kAttachDoc);
        a.As<TAttachDoc>()->Title = QStringLiteral("report-final.pdf");
        a.As<TAttachDoc>()->Size = 654321;
        return a;
    }
    case 3: {
        TAttachmentVK a = NewAttachment(kAttachLink);
        a.As<TAttachLink>()->Title = QStringLiteral("An interesting article on the web");
        a.As<TAttachLink>()->Url = QStringLiteral("https://news.example.org/article");
        return a;
    }
    case 4: {
        TAttachmentVK a = NewAttachment(kAttachSticker);
        a.As<TAttachSticker>()->Photo256 = url;
        return a;
    }
    default: {
        TAttachmentVK a = NewAttachment(kAttachGift);
        a.As<TAttachGift>()->Thumb256 = url;
        return a;
    }
    }
}

// Builds one message from the generator's next numbers. The draws form one sequence for the whole
// conversation: adding, dropping or reordering one changes every later message, and results can't
// then be compared with earlier ones. Depth is 0 for a row of the list and grows by one for each
// level of forwarding.
TMessageVK RandomMessage(std::mt19937 &rng, int index, int depth)
{
    TMessageVK m;
    m.Id = index + 1;
    // One message a minute: the last of the 240 rows is dated 239 minutes after the first.
    m.Date = 1700000000 + index * 60;
    m.UserId = 100 + int(rng() % 5);
    m.Flags = (rng() % 2) ? uint32_t(kMsgOutgoing) : 0u;
    // The depth is tested first, so a forwarded message draws no number here. Three in ten rows
    // belong to the one group chat, with senders "Member 100" to "Member 104"; the others keep an
    // empty sender name.
    if (depth == 0 && rng() % 10 < 3) {
        m.ChatId = 7;
        m.SenderName = QStringLiteral("Member %1").arg(m.UserId);
    }
    // Half the bodies have 1 to 5 words, 35 in 100 have 10 to 29, and 15 in 100 have 60 to 149, so
    // both one-line bubbles and tall wrapped ones occur.
    const unsigned size = rng() % 100;
    m.Body = Words(rng, size < 50   ? 1 + int(rng() % 5)
                        : size < 85 ? 10 + int(rng() % 20)
                                    : 60 + int(rng() % 90));
    // The emoji and its flag are set together, so the flags always describe the body.
    if (rng() % 7 == 0) {
        m.Body += QString::fromUcs4(kEmoji[rng() % std::size(kEmoji)]);
        m.Flags |= kMsgHasEmoji;
    }
    if (rng() % 10 == 0)
        m.Body += QStringLiteral(" https://example.org/path/%1?q=x").arg(index);
    // One message in five gets an extra, and one in seven of those is a place instead of an
    // attachment. Over 240 rows that is about 7 places and 41 attachments, never both on one
    // message.
    if (rng() % 5 == 0) {
        if (rng() % 7 == 0) {
            m.Flags |= kMsgHasGeo;
            m.Geo = TGeoDataVK{55.75, 37.62, QStringLiteral("Moscow"), QStringLiteral("Russia"),
                               QStringLiteral("A square")};
        } else {
            m.Attachments.push_back(RandomAttachment(rng, index));
            m.Flags |= AttachKindToMsgFlag(m.Attachments.back().Kind());
        }
    }
    // Forwards nest at most two levels below a row, since a message at depth 2 draws no further
    // one. Each gets an index of its own: the forward in row 10 has index 71.
    if (depth < 2 && rng() % 20 == 0) {
        m.Flags |= kMsgHasForwards;
        m.Forwards.push_back(RandomMessage(rng, index * 7 + 1, depth + 1));
        // A message below depth 0 has no sender name yet, so one is given here.
        m.Forwards.back().SenderName = QStringLiteral("Forwarded Sender");
    }
    return m;
}

// The renderer, the options, the program's skin and the conversation at one DPI.
struct Scene {
    // Sets up the program's globals for one renderer. They point into this object, so only one
    // Scene may exist at a time. The DPI comes first because the steps after it build on it.
    explicit Scene(int ppi)
    {
        SetScreenPixelsPerInch(ppi);
        // Scenes at 96 and 144 DPI follow each other in one process; sizes remembered from the
        // previous one must not carry over.
        ClearDpiCache();
        VeltoOpts = &options;
        options.Opts.MsgAvatars.Value = true;
        options.Opts.MemberNames.Value = true;
        VeltoWork.FmtSettings.ShortTimeFormat = QStringLiteral("HH:mm");
        // There is no main window here, so the primary screen stands for its monitor.
        VeltoWork.GetMainWndMonitor = [] { return QGuiApplication::primaryScreen(); };
        skins = std::make_unique<TSkinMan>();
        skins->FindSkins();
        skins->LoadSkin(QStringLiteral("Velto.uis"));
        EmojiMan = std::make_unique<TEmojiMan>(TEmojiSheetSource{nullptr, nullptr, ppi});
        SetDefaultEmojiMatcher(EmojiMan.get());
        render = std::make_unique<TMsgRender>();
        // The standard fixes the output of mt19937 for a seed, and the draws use a plain remainder
        // instead of the library's distributions, whose results may differ between
        // implementations.
        std::mt19937 rng(20261212);
        for (int i = 0; i < 240; ++i)
            messages.push_back(RandomMessage(rng, i, 0));
        exchanger = std::make_unique<TExchanger>(timers);
        // The global is a plain pointer to the object this Scene owns; the destructor clears it
        // before freeing the exchanger.
        Exchanger = exchanger.get();
        image = QImage(1000, 700, QImage::Format_ARGB32_Premultiplied);
        canvas = std::make_unique<Canvas>(image);
        canvas->setFont(QStringLiteral("DejaVu Sans"), 12);
    }
    // Takes things down in the reverse order of their use: the canvas while its image still lives,
    // the renderer before the exchanger, emoji and skin, and each plain global pointer before the
    // object it points to.
    ~Scene()
    {
        canvas.reset();
        render.reset();
        Exchanger = nullptr;
        exchanger.reset();
        SetDefaultEmojiMatcher(nullptr);
        EmojiMan.reset();
        skins.reset();
        VeltoOpts = nullptr;
    }

    // The space a message's bubble may take in a row as wide as the image, starting at the given
    // top. Outgoing messages are told apart by their flag. MeasureMessage then finds the real
    // bubble within it.
    QRect Area(const TMessageVK &msg, int top) const
    {
        const bool compact = msg.Flags & kMsgHasAction;
        QRect area;
        render->GetBubbleArea(area, QRect(0, top, 1000, render->GetRowHeight(kRowMessage, compact)),
                              ScaleByDpi(8), compact, nullptr, msg.Flags & kMsgOutgoing);
        return area;
    }

    // Half the pictures of the conversation in the preview cache, at the sizes the downloader
    // fits them to.
    void AddPreviews()
    {
        const Bitmap photo = Picture24(240, 180), sticker = Picture24(128, 128);
        // Only even rows get a preview, so a screen shows rows with and without one.
        // FirstPictureRow relies on the same step.
        for (size_t i = 0; i < messages.size(); i += 2) {
            for (const TAttachmentVK &a : messages[i].Attachments) {
                const bool small = a.Kind() == kAttachSticker || a.Kind() == kAttachGift;
                exchanger->PreviewCache->Add(QStringLiteral("https://pp.example/%1.jpg").arg(i),
                                             small ? sticker : photo);
            }
        }
    }

    // Measures each row on its own, at top 0, and returns the sum of the heights, which gives the
    // benchmarks a result that depends on every row.
    int MeasureAll()
    {
        int total = 0;
        for (TMessageVK &msg : messages) {
            QRect bubble;
            render->MeasureMessage(bubble, *canvas, Area(msg, 0), TMsgRow{kRowMessage, &msg});
            total += bubble.height();
        }
        return total;
    }

    // The first row from row 40 on whose picture AddPreviews puts in the cache.
    size_t FirstPictureRow() const
    {
        // Starting at 40 and stepping by two stays on the even rows that AddPreviews serves.
        // Documents and links are passed over because RandomAttachment gives them no picture url.
        for (size_t i = 40; i < messages.size(); i += 2)
            for (const TAttachmentVK &a : messages[i].Attachments)
                if (a.Kind() != kAttachDoc && a.Kind() != kAttachLink)
                    return i;
        return 40;
    }

    // The measured rows that cover one 1000 × 700 view, from row First on.
    std::vector<std::pair<TMessageVK *, QRect>> Screen(size_t first = 40)
    {
        std::vector<std::pair<TMessageVK *, QRect>> screen;
        int y = 0;
        // Stops once the rows reach the bottom, so the last one may stick out: heights of 300 each
        // give tops at 0, 300 and 600, three rows, and an end at 900. The result holds pointers
        // into the message list, which must not grow while they are in use.
        for (size_t i = first; i < messages.size() && y < 700; ++i) {
            TMessageVK &msg = messages[i];
            QRect bubble;
            render->MeasureMessage(bubble, *canvas, Area(msg, 0), TMsgRow{kRowMessage, &msg});
            screen.push_back({&msg, bubble.translated(0, y)});
            y += bubble.height();
        }
        return screen;
    }

    TVeltoOpts options;
    // Declared before the exchanger, which is built with it, so that it is also destroyed after
    // it.
    TMultiTimers timers;
    std::unique_ptr<TExchanger> exchanger;
    std::unique_ptr<TSkinMan> skins;
    std::unique_ptr<TMsgRender> render;
    std::vector<TMessageVK> messages;
    QImage image;
    std::unique_ptr<Canvas> canvas;
};

void MeasureRows(benchmark::State &state)
{
    Scene scene(int(state.range(0)));
    // An untimed pass first, so that the timed ones find the widths the renderer has remembered.
    scene.MeasureAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.MeasureAll());
}
BENCHMARK(MeasureRows)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

// Every pass from a renderer with no remembered widths.
void MeasureRowsCold(benchmark::State &state)
{
    Scene scene(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Replacing the renderer throws away its remembered widths. Building the new one and
        // freeing the old happen while the clock is stopped, so the difference from MeasureRows is
        // what remembering saves.
        scene.render = std::make_unique<TMsgRender>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.MeasureAll());
    }
}
BENCHMARK(MeasureRowsCold)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

// The rows that cover a 1000 × 700 view from one with a picture on, painted as the list paints
// them; argument 1 with half the pictures in the preview cache.
void PaintScreen(benchmark::State &state)
{
    Scene scene(96);
    if (state.range(0) != 0)
        scene.AddPreviews();
    // The first row is chosen from the messages, not from the cache, so both arguments start at
    // the same row.
    const auto screen = scene.Screen(scene.FirstPictureRow());
    for (auto _ : state) {
        // Each pass starts from an opaque background; otherwise half-transparent edges would be
        // blended over the last pass and grow denser.
        scene.image.fill(0xFFE6EBF0);
        for (const auto &[msg, bubble] : screen) {
            scene.canvas->save();
            // The canvas moves down to the bubble and the rectangle moves up by as much, so a
            // bubble with its top at 300 is drawn at 0 on a canvas shifted by 300. Without the
            // save and restore the shifts of the rows would add up.
            scene.canvas->translate(0, bubble.top());
            scene.render->DrawMessage(*scene.canvas, bubble.translated(0, -bubble.top()),
                                      TMsgRow{kRowMessage, msg}, QPoint(-1, -1), nullptr);
            scene.canvas->restore();
        }
    }
    state.counters["rows"] = double(screen.size());
    // Counted after the timed loop. A zero with argument 1 would hint that the urls and the cache
    // keys no longer match, and that the run timed no pictures.
    int pictures = 0;
    for (const auto &[msg, bubble] : screen)
        for (const TAttachmentVK &a : msg->Attachments)
            pictures += scene.exchanger->PreviewCache->Contains(GetImageUrl(a));
    state.counters["pictures_shown"] = pictures;
}
BENCHMARK(PaintScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One 302 × 227 preview drawn at its own size: argument 0 from 24-bit pixels, as they were kept
// before, argument 1 as the cache keeps them now.
void PreviewDraw(benchmark::State &state)
{
    const Bitmap picture = Picture24(302, 227);
    TBitmapCache cache;
    cache.Add(QStringLiteral("p"), picture);
    TBitmapItem item;
    cache.TryGet(QStringLiteral("p"), item);
    QImage target(400, 300, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    Canvas canvas(target);
    // The same size as the picture and wholly inside the 400 × 300 target (it ends at 312 and
    // 237), so neither scaling nor clipping enters the comparison.
    const QRect dest(10, 10, 302, 227);
    for (auto _ : state) {
        if (state.range(0) == 0)
            DrawPixels(canvas, dest, picture.bits(), 302, 227, pf24bit, false);
        else
            TBitmapCache::Draw(item, canvas, dest);
    }
}
BENCHMARK(PreviewDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A screen of the conversation list: a bold name and a one-line preview per row.
void RichTextListScreen(benchmark::State &state)
{
    Scene scene(96);
    const uint8_t nameFlags =
        TMsgRender::rfSingleLine | TMsgRender::rfCenterV | TMsgRender::rfEmoji;
    const uint8_t previewFlags = TMsgRender::rfSingleLine | TMsgRender::rfCenterV;
    for (auto _ : state) {
        scene.image.fill(Qt::white);
        // Forty rows of 17 pixels, 9 for the name and 8 for the preview, take 680 of the image's
        // 700, so none falls outside it.
        for (int row = 0; row < 40; ++row) {
            const TMessageVK &msg = scene.messages[size_t(row)];
            const int top = row * 17;
            scene.canvas->setBrushClear();
            scene.canvas->setFont(QStringLiteral("DejaVu Sans"), 13, true);
            // The suffix gives rows without a sender name something to draw as well.
            scene.render->DrawRichText(*scene.canvas, QRect(60, top, 220, 9),
                                       msg.SenderName + QStringLiteral(" Name"), nameFlags,
                                       nullptr);
            scene.canvas->setFont(QStringLiteral("DejaVu Sans"), 12);
            // Odd rows look for emoji in the body and even rows don't, so both ways are in the
            // time.
            scene.render->DrawRichText(*scene.canvas, QRect(60, top + 9, 220, 8), msg.Body,
                                       row % 2 ? previewFlags | TMsgRender::rfEmoji : previewFlags,
                                       nullptr);
        }
    }
}
BENCHMARK(RichTextListScreen)->Unit(benchmark::kMillisecond);

// One hit test, as on every mouse move, at points spread over one screen of rows.
void HitTest(benchmark::State &state)
{
    Scene scene(96);
    const auto screen = scene.Screen();
    std::mt19937 rng(7);
    std::vector<std::pair<size_t, QPoint>> points;
    // The points are chosen before the timed loop, so the generator's cost stays out of it. The
    // fixed seed gives the same points in every run.
    for (int i = 0; i < 100; ++i) {
        const size_t row = rng() % screen.size();
        const QRect &b = screen[row].second;
        // The maximum with 1 avoids a remainder by zero for an empty bubble. A bubble at left 20
        // with width 200 gives x from 20 to 219.
        points.push_back({row, QPoint(b.left() + int(rng() % unsigned(std::max(b.width(), 1))),
                                      b.top() + int(rng() % unsigned(std::max(b.height(), 1))))});
    }
    size_t next = 0;
    int hits = 0;
    for (auto _ : state) {
        const auto &[row, point] = points[next];
        // Goes round the 100 points, from 99 back to 0, for as many passes as the library asks
        // for.
        next = (next + 1) % points.size();
        // A new record for each test, so a hit left from the point before can't be counted again.
        TMsgItemInfo info;
        scene.render->HitTestMessage(*scene.canvas, screen[row].second, point,
                                     TMsgRow{kRowMessage, screen[row].first}, info);
        hits += info.Kind != 0;
    }
    // The share of tests that met something, from 0 to 1: 30 hits in 100 tests give 0.3.
    state.counters["hit_share"] = double(hits) / double(state.iterations());
}
BENCHMARK(HitTest)->Unit(benchmark::kMicrosecond);

} // namespace
