#include "controls/skin_manager.h"
#include "foundation/paths.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace
{

// The skin the build makes from data/skin/Velto, as the program finds it in its UI folder.
class DefaultSkin : public ::testing::Test
{
protected:
    // Loaded once: the checks only read it.
    static void SetUpTestSuite()
    {
        man_ = new TSkinMan();
        found_ = man_->FindSkins();
        loaded_ = man_->LoadSkin("Velto.uis");
    }
    static void TearDownTestSuite()
    {
        delete man_;
        man_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(GetUIDir() + "/Velto.uis").isFile())
            << "the build makes UI/Velto.uis beside the test programs";
        ASSERT_TRUE(found_);
        ASSERT_TRUE(loaded_);
    }

    static inline TSkinMan *man_ = nullptr;
    static inline bool found_ = false;
    static inline bool loaded_ = false;
};

TEST_F(DefaultSkin, EveryElementAtEveryStep)
{
    const TMirnSkin &skin = *MirnSkin;
    EXPECT_TRUE(man_->Skins.contains("Velto.uis*Velto"));
    for (int id = kFirstElementId; id <= kLastElementId; ++id)
        for (int step = 0; step < kSkinDpiSteps; ++step) {
            EXPECT_FALSE(skin.ElementRect(id)->isEmptyAt(step)) << id << " step " << step;
            for (int copy = 1; copy <= GetTintCount(id); ++copy)
                EXPECT_FALSE(skin.TintedRect(id, copy)->isEmptyAt(step))
                    << id << " copy " << copy << " step " << step;
        }
}

// Avatar masks and the tray icon have the sides their users expect; strips hold whole frames.
TEST_F(DefaultSkin, SizesTheProgramRelyOn)
{
    const TMirnSkin &skin = *MirnSkin;
    const struct {
        const TSkinRect *element;
        int sides[kSkinDpiSteps];
    } squares[] = {
        {&skin.AvatarMaskBig, {50, 62, 75, 100}},
        {&skin.AvatarMaskMid, {32, 40, 48, 64}},
        {&skin.AvatarMaskSmall, {25, 32, 38, 50}},
        {&skin.TrayIcon, {16, 20, 24, 32}},
    };
    for (const auto &square : squares)
        for (int step = 0; step < kSkinDpiSteps; ++step)
            EXPECT_EQ(square.element->Rects[step].size(),
                      QSize(square.sides[step], square.sides[step]))
                << step;
    for (const TSkinRect *strip : {&skin.Spinner, &skin.AttachUploadStrip, &skin.PhotoSpinner})
        for (int step = 0; step < kSkinDpiSteps; ++step) {
            const QRect r = strip->Rects[step];
            EXPECT_EQ(r.width() % r.height(), 0) << step;
            EXPECT_GT(r.width() / r.height(), 1) << step;
        }
}

// Every value is given: no colour falls back to magenta, the toast alphas are the skin's own.
TEST_F(DefaultSkin, EveryValueIsGiven)
{
    for (const TSkinValueDef &def : SkinValueDefs())
        EXPECT_FALSE(MirnSkin->GetSkinString(def.Id).isEmpty()) << def.Id;
    EXPECT_NE(MirnSkin->EmojiTabTint, kSkinNoColor);
    EXPECT_NE(MirnSkin->GetBadgeColors(false).Background, kSkinNoColor);
    ASSERT_NE(MirnSkin->Toasts.GetToast(1), nullptr);
    EXPECT_NE(MirnSkin->Toasts.GetToast(1)->Background, kSkinNoColor);
}

} // namespace
