#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace torva::test
{

// Tests of skinned controls: the default skin the build makes, loaded once per suite, and the
// screen's DPI back at 96 after each test.
class ControlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
};

// Pretends the screen has PPI pixels per inch until it goes out of scope.
class ScopedDpi
{
public:
    explicit ScopedDpi(int ppi);
    ~ScopedDpi();
};

// Shows Window and waits until it is the active window, so that focus and keys reach it.
bool ShowActive(QWidget *window);

// The pixel at (X, Y) of a grabbed picture as 0xRRGGBB.
uint32_t RgbAt(const QImage &image, int x, int y);
// The colour a skin or fixed colour value paints as 0xRRGGBB.
uint32_t RgbOf(int32_t color);

// Pictures of controls laid out in labelled rows, written under build/review/ for a person to
// look at.
class ContactSheet
{
public:
    void AddRow(const QString &label);
    void Add(const QImage &cell, const QString &caption = QString());
    // Writes the sheet as a PNG; returns the path, empty when it could not be written.
    QString Save(const QString &fileName) const;

private:
    struct Cell {
        QImage Image;
        QString Caption;
    };
    struct Row {
        QString Label;
        QList<Cell> Cells;
    };
    QList<Row> rows_;
};

} // namespace torva::test
