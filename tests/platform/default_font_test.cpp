/*
 * Applies the default font, checks that a new widget's first family is its name, then restores the
 * application's font.
 */
#include "platform/default_font.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

namespace
{

TEST(DefaultFont, NewWindowsStartFromIt)
{
    const QFont saved = QApplication::font();
    ApplyDefaultFont();
    QWidget window;
    EXPECT_EQ(window.font().families().value(0), DefaultFontName());
    QApplication::setFont(saved);
}

} // namespace
