/*
 * Puts the globals a message renderer reads (options, language table, emoji matcher, time format)
 * in place, gives a test a canvas over a white image, and clears everything afterwards. Start
 * fills those globals before it creates the renderer, and Stop releases the canvas and the
 * renderer before the objects behind them. The measuring helpers build their fonts against the
 * image the canvas paints on, so expected and laid-out widths come from the same metrics. A test
 * makes a record with Msg, runs it through Layout and compares the pass with those widths.
 */
#pragma once

#include "controls/skin_manager.h"
#include "foundation/lang_strings.h"
#include "foundation/message_records.h"
#include "foundation/text_lexer.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/resource_pack.h"
#include "render/emoji_man.h"
#include "controls/hint_text_hook.h"
#include "render/msg_render.h"
#include "store/velto_opts.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace torva::test
{

// A renderer over a canvas in DejaVu Sans, with emoji recognised by the real catalogue (no
// sheets: sizes only), the options, a small language file and, on request, the program's own
// skin. Expectations are written with the test's own font metrics, never as pixel numbers.
class RenderFixture : public ::testing::Test
{
protected:
    void SetUp() override { Start(96); }
    void TearDown() override { Stop(); }

    // A failed ASSERT leaves only this function, so the members set further down stay null; Stop
    // copes with that, as resetting an empty pointer does nothing.
    void Start(int ppi)
    {
        SetScreenPixelsPerInch(ppi);
        // Scaled values worked out for an earlier density must not survive the change, here or in
        // Stop.
        ClearDpiCache();
        VeltoOpts = &options;
        options.Opts.MsgAvatars.Value = false;
        options.Opts.MemberNames.Value = true;
        savedTimeFormat = VeltoWork.FmtSettings.ShortTimeFormat;
        // A fixed pattern keeps the width of a drawn time independent of the machine's settings.
        // The old value is kept because VeltoWork outlives the test.
        VeltoWork.FmtSettings.ShortTimeFormat = "HH:mm";
        VeltoWork.GetMainWndMonitor = [] { return QGuiApplication::primaryScreen(); };
        ASSERT_TRUE(dir.isValid());
        ResourcePackWriter writer;
        const std::pair<int, const char *> strings[] = {
            {148, "Video"},      {149, "Unknown artist"},  {150, "Document"},
            {151, "Wall post"},  {152, "Comment"},         {154, "Link"},
            {155, "Gift"},       {157, "Location"},        {196, "1=view|2=views|5=views|0=views"},
            {197, "empty post"}, {209, "Message deleted"}, {210, "Spam"},
            {342, "Item"},       {343, "Collection"},      {344, "Price"},
            {345, "Items"}};
        for (const auto &[id, text] : strings)
            writer.addString(uint16_t(id), QString::fromUtf8(text));
        ASSERT_TRUE(writer.save(dir.filePath("T.uil")));
        lang = std::make_unique<TLangMan>(dir.path());
        ASSERT_TRUE(lang->LoadLanguage("T.uil"));
        LangMan = lang.get();
        EmojiMan = std::make_unique<TEmojiMan>(TEmojiSheetSource{nullptr, nullptr, ppi});
        SetDefaultEmojiMatcher(EmojiMan.get());
        render = std::make_unique<TMsgRender>();
        image = QImage(1200, 900, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        canvas = std::make_unique<Canvas>(image);
        canvas->setFont("DejaVu Sans", 12);
    }

    void Stop()
    {
        canvas.reset();
        render.reset();
        // The matcher is held as a plain pointer, so it is withdrawn before the emoji object
        // behind it is freed.
        SetDefaultEmojiMatcher(nullptr);
        EmojiMan.reset();
        LangMan = nullptr;
        lang.reset();
        skins.reset();
        MirnSkin = nullptr;
        VeltoOpts = nullptr;
        VeltoWork.FmtSettings.ShortTimeFormat = savedTimeFormat;
        VeltoWork.GetMainWndMonitor = nullptr;
        // Back to 96, so that a test run at another density leaves no trace for the next one.
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }

    // Called by a test after Start. Stop frees the skins and clears MirnSkin, so each test that
    // wants the skin has to load it again.
    void UseProgramSkin()
    {
        skins = std::make_unique<TSkinMan>();
        ASSERT_TRUE(skins->FindSkins());
        ASSERT_TRUE(skins->LoadSkin("Velto.uis"));
        ASSERT_NE(MirnSkin, nullptr);
    }

    // The metrics the renderer sees for a font of Px pixels (already scaled).
    QFontMetrics Metrics(int px, bool bold = false, bool italic = false) const
    {
        QFont font("DejaVu Sans");
        font.setPixelSize(px);
        font.setBold(bold);
        font.setItalic(italic);
        // QFontMetrics asks for a non-const paint device, though it only reads the device's
        // resolution; hence the cast in a const method.
        return QFontMetrics(font, const_cast<QImage *>(&image));
    }
    // The message text font, the time font.
    QFontMetrics TextMetrics() const { return Metrics(ScaleByDpi(render->FontSize() + 2)); }
    // Sizes are offset first and scaled afterwards: a renderer size of 12 gives 11 for the time
    // and 14 for the text, each then scaled.
    QFontMetrics TimeMetrics() const { return Metrics(ScaleByDpi(render->FontSize() - 1)); }
    int W(const QString &s) const { return TextMetrics().horizontalAdvance(s); }
    // The width of a text as laid out: the sum of its tokens' widths.
    int TokensW(const QString &s, const QFontMetrics &m) const
    {
        // Each token's advance is rounded to whole pixels on its own, so this sum can differ from
        // W for the same string. Line breaks add nothing, and a text of several lines gives the
        // total of them all, not the widest.
        TVeltoLexer lexer(nullptr);
        lexer.SetText(s);
        int sum = 0;
        for (lexer.Next(); lexer.Kind != tkEnd; lexer.Next())
            if (lexer.Kind != tkLineBreak)
                sum += m.horizontalAdvance(lexer.TokenText());
        return sum;
    }
    int TW(const QString &s) const { return TokensW(s, TextMetrics()); }

    static TMessageVK Msg(const QString &body, uint32_t flags = 0)
    {
        TMessageVK m;
        m.Id = 1;
        m.UserId = 5;
        m.Date = 1700000000;
        m.Flags = flags;
        m.Body = body;
        return m;
    }

    // One layout-only pass in Rect.
    TRenderPass Layout(TMessageVK &msg, const QRect &rect, bool nested = false)
    {
        // The pass has to be set up with the message's own flags before the layout fills it.
        TRenderPass pass;
        InitRenderPass(pass, 1, nested, msg.Flags);
        render->LayoutMessage(*canvas, rect, &msg, pass);
        return pass;
    }

    TVeltoOpts options;
    QString savedTimeFormat;
    QTemporaryDir dir;
    std::unique_ptr<TLangMan> lang;
    std::unique_ptr<TSkinMan> skins;
    std::unique_ptr<TMsgRender> render;
    QImage image;
    // Declared after image, so it is destroyed first even if Stop never ran.
    std::unique_ptr<Canvas> canvas;
};

} // namespace torva::test
