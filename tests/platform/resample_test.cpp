/*
 * Tests picture resizing from the filter formulas up to whole bitmaps. ResampleKernel gives the
 * weight at a distance, BuildContributors turns those weights into integer tables for one axis,
 * and the ResampleBitmap functions replace a bitmap with its resized version. Small cases have
 * results worked out by hand, while larger ones are compared byte for byte with referenceResample,
 * a plain two-pass version built on the same tables. Vertical positions count from the bottom row,
 * which decides how ties are rounded. The halving functions, which average blocks of two by two
 * pixels, are covered at the end.
 */
#include "platform/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{

using Bytes = std::vector<uint8_t>;

// Takes only the bytes that belong to pixels: rows may end in padding, which must not take part in
// a comparison.
Bytes rowBytes(const Bitmap &bitmap, int y)
{
    const int bpp = PixelFormatBits(bitmap.pixelFormat()) / 8;
    return Bytes(bitmap.scanLine(y), bitmap.scanLine(y) + bpp * bitmap.width());
}

// The first row given is the top one. Each must hold exactly width times the bytes per pixel, as
// it is copied without a check.
Bitmap fromRows(TPixelFormat format, int width, const std::vector<Bytes> &rows)
{
    Bitmap bitmap(width, static_cast<int>(rows.size()), format);
    for (size_t y = 0; y < rows.size(); ++y)
        std::copy(rows[y].begin(), rows[y].end(), bitmap.scanLine(static_cast<int>(y)));
    return bitmap;
}

// Grey 24-bit picture, one byte value per pixel.
Bitmap greys(const std::vector<std::vector<uint8_t>> &rows)
{
    std::vector<Bytes> expanded;
    for (const auto &row : rows) {
        Bytes bytes;
        for (uint8_t v : row)
            bytes.insert(bytes.end(), {v, v, v});
        expanded.push_back(bytes);
    }
    // The width comes from the first row, so there must be at least one, and the others must be
    // equally long.
    return fromRows(pf24bit, static_cast<int>(rows[0].size()), expanded);
}

// Reads one byte of each three, so it fits only 24-bit pictures whose channels are equal.
std::vector<uint8_t> greyRow(const Bitmap &bitmap, int y)
{
    std::vector<uint8_t> values;
    for (int x = 0; x < bitmap.width(); ++x)
        values.push_back(bitmap.scanLine(y)[3 * x]);
    return values;
}

TEST(ResampleKernel, GivesEachFiltersValues)
{
    struct Case {
        uint8_t filter;
        double x;
        double expected;
    };
    // Edges matter as much as the curves: filter 1 still counts a distance of exactly 0.5 and
    // drops 0.5001, while filter 0 has no cut-off and gives 1 even at 7.5. Number 16 lies past the
    // last filter and weighs nothing.
    const Case cases[] = {
        {0, 0, 1},
        {0, 7.5, 1},
        {1, 0.5, 1},
        {1, 0.5001, 0},
        {2, 0.25, 0.75},
        {2, 1, 0},
        {3, 0.25, 0.8535533905932737},
        {4, 0.25, 0.865269119345812},
        {4, 1, 0},
        {5, 0.5, 0.5},
        {5, 0, 1},
        {6, 0, 0.75},
        {6, 1, 0.125},
        {6, 1.5, 0},
        {7, 0, 1},
        {7, 0.5, 0.5625},
        {7, 1.5, -0.0625},
        {7, 2, 0},
        {8, 0, 4.0 / 6},
        {8, 1, 1.0 / 6},
        {8, 1.5, 0.125 / 6},
        {9, 0, 1},
        {9, 1, 0},
        {9, 1.5, -0.075},
        {10, 0, 8.0 / 9},
        {10, 1, 1.0 / 18},
        {10, 2, 0},
        {11, 0, 0.7978845608028654},
        {11, 1, 0.10798193302637613},
        {11, 2, 0},
        {12, 0, 1},
        {12, 0.5, 91.0 / 152},
        {12, 1, 0},
        {12, 1.5, -9.0 / 76},
        {12, 2.5, 3.0 / 152},
        {12, 3, 0},
        {13, 0, 1},
        {13, 0.5, 2 / M_PI},
        {13, 3, 0},
        {14, 1.5, -0.13509491152311703},
        {14, 3, 0},
        {15, 0, 1},
        {15, 0.5, 0.5685095429999835},
        {15, 1, 0},
        {16, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(ResampleKernel(c.filter, c.x), c.expected, 1e-12)
            << "filter " << int(c.filter) << " at " << c.x;
        // Both sides must agree exactly, not just closely, or mirrored taps would get different
        // integer weights.
        EXPECT_EQ(ResampleKernel(c.filter, -c.x), ResampleKernel(c.filter, c.x));
    }
    // One entry for each filter, in order of number; a new filter needs one here, or the loop
    // reads past the end.
    const double supports[] = {0, 0.5, 1, 1, 1, 1, 1.5, 2, 2, 2, 2, 2, 3, 3, 3, 3};
    for (uint8_t f = 0; f < kResampleFilterCount; ++f)
        EXPECT_EQ(ResampleKernelSupport(f), supports[f]) << int(f);
}

TEST(BuildContributors, WidensTheSupportWhenShrinking)
{
    // Shrinking by 4 stretches the filter's support of 3 to 12 source pixels, which makes 2 * 12 +
    // 1 = 25 taps for each destination pixel.
    const TContributors shrink = BuildContributors(100, 25, kFilterSpline36);
    EXPECT_EQ(shrink.Taps, 25);
    // The weights lie in one flat array, 25 for each destination, so tap k of destination x is at
    // x * Taps + k.
    ASSERT_EQ(shrink.Weight.size(), 25u * 25u);
    // Destination 12 is centred on source 49.5: its taps run from 38 to 62, symmetric.
    EXPECT_EQ(shrink.Index[12 * 25], 38);
    // Taps k and 23 - k lie equally far from 49.5. The 25th, source 62, has no partner: it is 12.5
    // away, beyond the support.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(shrink.Weight[12 * 25 + k], shrink.Weight[12 * 25 + 23 - k]) << k;
    // Weights are integers in which 65536 stands for 1. Each is rounded separately, so their sum
    // may miss by a few; Total keeps the real sum for the division.
    EXPECT_NEAR(shrink.Total[12], 65536, 4);
    // At the edge the taps before the first pixel weigh nothing.
    EXPECT_EQ(shrink.Index[0], -10);
    // Destination 0 is centred on 1.5, rounded to 2, and 2 - 12 gives -10. The index is left
    // negative, so code using the table must skip zero weights before it touches a pixel.
    EXPECT_EQ(shrink.Weight[0], 0);

    // Enlarging doesn't stretch the support: 2 * 3 + 1 = 7 taps. For filter 1 only the whole part
    // of the stretched support counts: 0.5 * 10 / 6 is 0.83 and leaves one tap, 0.5 * 2 is 1 and
    // gives three.
    EXPECT_EQ(BuildContributors(10, 20, kFilterSpline36).Taps, 7);
    EXPECT_EQ(BuildContributors(10, 20, 0).Taps, 1);
    EXPECT_EQ(BuildContributors(10, 6, 1).Taps, 1);
    EXPECT_EQ(BuildContributors(10, 5, 1).Taps, 3);
}

TEST(Resample, FlatPicturesStayFlatUnderEveryFilterAndDepth)
{
    // A flat picture shows up weights that are not divided by their true sum: every output pixel
    // must equal the input exactly, including those at the edges where some taps are missing.
    const Bytes colour24 = {37, 200, 90};
    const Bytes colour32 = {37, 90, 100, 200};
    // From 7 by 5 these shrink both sides, enlarge both, keep the width, reduce to a single pixel,
    // and enlarge one side while shrinking the other.
    const QSize targets[] = {{3, 2}, {11, 9}, {7, 13}, {1, 1}, {20, 3}};
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        const Bytes &colour = format == pf24bit ? colour24 : colour32;
        for (uint8_t filter = 0; filter < kResampleFilterCount; ++filter) {
            for (QSize target : targets) {
                Bitmap bitmap(7, 5, format);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 7; ++x)
                        std::copy(colour.begin(), colour.end(),
                                  bitmap.scanLine(y) + x * colour.size());
                const bool done =
                    format == pf24bit
                        ? ResampleBitmap24(bitmap, target.width(), target.height(), filter)
                        : ResampleBitmap32(bitmap, target.width(), target.height(), filter);
                ASSERT_TRUE(done);
                ASSERT_EQ(bitmap.width(), target.width());
                ASSERT_EQ(bitmap.height(), target.height());
                for (int y = 0; y < target.height(); ++y)
                    for (int x = 0; x < target.width(); ++x)
                        ASSERT_EQ(Bytes(bitmap.scanLine(y) + x * colour.size(),
                                        bitmap.scanLine(y) + (x + 1) * colour.size()),
                                  colour)
                            << "filter " << int(filter) << " depth " << colour.size() * 8 << " to "
                            << target.width() << "x" << target.height() << " at " << x << "," << y;
            }
        }
    }
}

TEST(Resample, LeavesTheBitmapAloneWhenThereIsNothingToDo)
{
    Bitmap bitmap = greys({{1, 2, 3}, {4, 5, 6}});
    const QImage before = bitmap.toImage();
    // False also means that nothing was done: the size is already right, the filter number is
    // unknown, a side is zero or negative, the format is wrong, or the target is too large. In
    // each case the bitmap must stay as it was.
    EXPECT_FALSE(ResampleBitmap24(bitmap, 3, 2, 0));
    EXPECT_FALSE(ResampleBitmap24(bitmap, 3, 2, 16));
    EXPECT_FALSE(ResampleBitmap24(bitmap, 5, 5, 16));
    EXPECT_FALSE(ResampleBitmap24(bitmap, 0, 5, 12));
    EXPECT_FALSE(ResampleBitmap24(bitmap, 5, -1, 12));
    EXPECT_FALSE(ResampleBitmap32(bitmap, 5, 5, 12)) << "wrong format";
    EXPECT_FALSE(ResampleBitmap24(bitmap, 20000, 5, 12)) << "beyond the picture limit";
    EXPECT_EQ(bitmap.toImage(), before);

    Bitmap indexed(4, 4, pf8bit);
    EXPECT_FALSE(ResampleBitmap24(indexed, 2, 2, 12));
    EXPECT_FALSE(ResampleBitmap32(indexed, 2, 2, 12));
    EXPECT_EQ(indexed.width(), 4);
}

TEST(Resample, NearestNeighbourRoundsHalvesToTheEvenIndex)
{
    // 4 -> 3 with the box filter: centres 0.17, 1.5 and 2.83 pick columns 0, 2 and 3.
    Bitmap row = greys({{10, 20, 30, 40}});
    ASSERT_TRUE(ResampleBitmap24(row, 3, 1, 1));
    EXPECT_EQ(greyRow(row, 0), (std::vector<uint8_t>{10, 30, 40}));

    // The centres are -0.25, 0.25, 0.75 and 1.25, which round to columns 0, 0, 1 and 1.
    Bitmap grow = greys({{10, 20}});
    ASSERT_TRUE(ResampleBitmap24(grow, 4, 1, 0));
    EXPECT_EQ(greyRow(grow, 0), (std::vector<uint8_t>{10, 10, 20, 20}));

    // Rows count from the bottom: the tie at 1.5 picks the second row from the bottom.
    Bitmap column = greys({{10}, {20}, {30}, {40}});
    // With 40 as row 0 from the bottom, the tie at 1.5 goes to the even row 2, which holds 20.
    // Counted from the top, the same rule would have picked 30.
    ASSERT_TRUE(ResampleBitmap24(column, 1, 3, 1));
    EXPECT_EQ(greyRow(column, 0), std::vector<uint8_t>{10});
    EXPECT_EQ(greyRow(column, 1), std::vector<uint8_t>{20});
    EXPECT_EQ(greyRow(column, 2), std::vector<uint8_t>{40});
}

TEST(Resample, BoxShrinkingByTwoAveragesPairs)
{
    // The table has three taps here, but the third lies outside the box and weighs nothing, so
    // each result is a plain pair: (10 + 20) / 2 = 15 and (30 + 50) / 2 = 40.
    Bitmap row = greys({{10, 20, 30, 50, 7, 7}});
    ASSERT_TRUE(ResampleBitmap24(row, 3, 1, 1));
    EXPECT_EQ(greyRow(row, 0), (std::vector<uint8_t>{15, 40, 7}));
}

TEST(Resample, ClampsOvershootsOfNegativeLobes)
{
    // Filters with negative weights swing below 0 and above 255 beside a hard edge. Without
    // clamping such a sum would wrap when stored as a byte, turning a dark pixel bright; the two
    // halves are therefore checked separately, with the edge between columns 11 and 12.
    for (uint8_t filter : {7, 9, 10, 12, 13, 14, 15}) {
        Bitmap edge = greys({{0, 0, 0, 0, 255, 255, 255, 255}});
        ASSERT_TRUE(ResampleBitmap24(edge, 24, 1, filter));
        const std::vector<uint8_t> values = greyRow(edge, 0);
        for (int x = 0; x < 12; ++x)
            EXPECT_LT(values[x], 128) << "filter " << int(filter) << " dark side " << x;
        for (int x = 12; x < 24; ++x)
            EXPECT_GE(values[x], 128) << "filter " << int(filter) << " bright side " << x;
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), 0) << int(filter);
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), 255) << int(filter);
    }
}

TEST(Resample, ShrinksAPictureTowardsItsAverage)
{
    // A 2-pixel checkerboard reduced 8 times by Spline36 comes out as mid-grey.
    std::vector<std::vector<uint8_t>> rows(64, std::vector<uint8_t>(64));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            rows[y][x] = ((x / 2 + y / 2) % 2) ? 255 : 0;
    Bitmap checker = greys(rows);
    ASSERT_TRUE(ResampleBitmap24(checker, 8, 8, kFilterSpline36));
    // The true average is 127.5. The tolerance leaves room for the outer pixels, whose taps are
    // cut off at the border and so see an uneven share of the squares.
    for (int y = 0; y < 8; ++y)
        for (uint8_t v : greyRow(checker, y))
            EXPECT_NEAR(v, 128, 8);
}

// The two passes written plainly over the full contributor tables, rows counted from the
// bottom: the fast paths (narrowed tap ranges, paired 16-bit multiplies) must give these bytes.
Bitmap referenceResample(const Bitmap &source, int newWidth, int newHeight, uint8_t filter)
{
    const int channels = PixelFormatBits(source.pixelFormat()) / 8;
    const int width = source.width();
    const int height = source.height();
    // Adding half the total rounds to nearest: with a total of 65536, a sum of 98304 is 1.5 and
    // gives 2. Negative sums end at 0 and overshoots at 255. The total must not be zero.
    auto clampDiv = [](int32_t sum, int32_t total) {
        return static_cast<uint8_t>(std::clamp((sum + total / 2) / total, 0, 255));
    };
    // Width is done first, and the result is rounded to bytes before the height pass. Swapping the
    // passes or keeping more precision in between would change the last digit of some bytes.
    const TContributors h = BuildContributors(width, newWidth, filter);
    std::vector<std::vector<uint8_t>> mid(height, std::vector<uint8_t>(newWidth * channels));
    for (int y = 0; y < height; ++y) { // y counted from the bottom
        const uint8_t *row = source.scanLine(height - 1 - y);
        for (int x = 0; x < newWidth; ++x)
            for (int c = 0; c < channels; ++c) {
                int32_t sum = 0;
                // Zero weights are skipped because their index can lie outside the row, not to
                // save time.
                for (int k = 0; k < h.Taps; ++k)
                    if (h.Weight[x * h.Taps + k] != 0)
                        sum +=
                            h.Weight[x * h.Taps + k] * row[h.Index[x * h.Taps + k] * channels + c];
                mid[y][x * channels + c] = clampDiv(sum, h.Total[x]);
            }
    }
    // The second pass works on the narrowed rows, which are stored bottom row first, so its
    // indexes need no flipping; only the write into the result turns the order round again.
    const TContributors v = BuildContributors(height, newHeight, filter);
    Bitmap result(newWidth, newHeight, source.pixelFormat());
    for (int y = 0; y < newHeight; ++y)
        for (int i = 0; i < newWidth * channels; ++i) {
            int32_t sum = 0;
            for (int k = 0; k < v.Taps; ++k)
                if (v.Weight[y * v.Taps + k] != 0)
                    sum += v.Weight[y * v.Taps + k] * mid[v.Index[y * v.Taps + k]][i];
            result.scanLine(newHeight - 1 - y)[i] = clampDiv(sum, v.Total[y]);
        }
    return result;
}

TEST(Resample, MatchesTheTwoPassesTapByTap)
{
    // The wider source takes many steps of the vectorised passes, with odd and even first taps
    // and a last step that runs past the row.
    const QSize sources[] = {{21, 13}, {157, 43}};
    // The 13 by 13 target keeps the height of the first source, so that case changes only the
    // width.
    const QSize targets[] = {{5, 4}, {2, 9}, {23, 17}, {40, 3}, {13, 13}, {150, 41}};
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        for (QSize size : sources) {
            Bitmap source(size.width(), size.height(), format);
            // A fixed seed gives the same noise on every run, so a failure can be repeated. The
            // top byte is used because the low bits of such a generator repeat after a short
            // period.
            uint32_t seed = 7;
            for (size_t i = 0; i < source.byteCount(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                source.bits()[i] = static_cast<uint8_t>(seed >> 24);
            }
            for (uint8_t filter = 0; filter < kResampleFilterCount; ++filter) {
                for (QSize target : targets) {
                    const Bitmap expected =
                        referenceResample(source, target.width(), target.height(), filter);
                    Bitmap actual;
                    // Resizing replaces the bitmap in place, so each run works on a copy and the
                    // source stays intact for the next filter and size.
                    ASSERT_TRUE(actual.assign(source));
                    ASSERT_TRUE(
                        format == pf24bit
                            ? ResampleBitmap24(actual, target.width(), target.height(), filter)
                            : ResampleBitmap32(actual, target.width(), target.height(), filter));
                    // Compared row by row without padding, and a failure then names the row.
                    for (int y = 0; y < target.height(); ++y)
                        ASSERT_EQ(rowBytes(actual, y), rowBytes(expected, y))
                            << "filter " << int(filter) << " depth " << PixelFormatBits(format)
                            << " from " << size.width() << "x" << size.height() << " to "
                            << target.width() << "x" << target.height() << " row " << y;
                }
            }
        }
    }
}

// Above a megapixel the rows are spread over threads; the bytes must be those of one thread,
// including the rows where the pieces meet.
TEST(Resample, LargePicturesGiveTheSameBytesOnThreads)
{
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        // 1201 by 901 is 1,082,101 pixels, just above the size at which the work is divided. The
        // odd sides keep the pieces from coming out evenly.
        Bitmap source(1201, 901, format);
        uint32_t seed = 11;
        for (size_t i = 0; i < source.byteCount(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            source.bits()[i] = static_cast<uint8_t>(seed >> 24);
        }
        // The reference runs in a single thread, so any difference comes from the routine under
        // test.
        const Bitmap expected = referenceResample(source, 203, 149, kFilterSpline36);
        Bitmap actual;
        ASSERT_TRUE(actual.assign(source));
        ASSERT_TRUE(format == pf24bit ? ResampleBitmap24(actual, 203, 149, kFilterSpline36)
                                      : ResampleBitmap32(actual, 203, 149, kFilterSpline36));
        for (int y = 0; y < 149; ++y)
            ASSERT_EQ(rowBytes(actual, y), rowBytes(expected, y))
                << "depth " << PixelFormatBits(format) << " row " << y;
    }
}

TEST(Halve, AveragesBlocksFromTheBottomLeft)
{
    // Only the bottom two rows and the left two columns count.
    Bitmap odd = fromRows(pf24bit, 3,
                          {{90, 90, 90, 90, 90, 90, 90, 90, 90},
                           {1, 2, 3, 5, 6, 7, 90, 90, 90},
                           {9, 10, 11, 14, 15, 16, 90, 90, 90}});
    // An odd side loses its last column or its top row: 3 by 3 becomes 1 by 1, with none of the
    // 90s in the result.
    ASSERT_TRUE(HalveBitmap24(odd));
    ASSERT_EQ(odd.width(), 1);
    ASSERT_EQ(odd.height(), 1);
    // (1 + 5 + 9 + 14) >> 2 = 7, (2 + 6 + 10 + 15) >> 2 = 8, (3 + 7 + 11 + 16) >> 2 = 9.
    EXPECT_EQ(rowBytes(odd, 0), (Bytes{7, 8, 9}));

    Bitmap alpha = fromRows(pf32bit, 4,
                            {{1, 0, 0, 255, 1, 0, 0, 255, 8, 8, 8, 8, 0, 0, 0, 0},
                             {1, 3, 0, 255, 0, 3, 0, 254, 8, 8, 8, 8, 4, 4, 4, 4}});
    // Alpha is averaged like the colours and cut off, not rounded: 3 * 255 + 254 = 1019, and 1019
    // >> 2 is 254. The first channel's sum of 3 becomes 0.
    ASSERT_TRUE(HalveBitmap32(alpha));
    EXPECT_EQ(rowBytes(alpha, 0), (Bytes{0, 1, 0, 254, 5, 5, 5, 5}));
}

TEST(Halve, NeedsTwoByTwoPixelsAndItsOwnFormat)
{
    // With one side of a single pixel there is no full block, so the call is refused instead of
    // producing an empty bitmap.
    for (QSize size : {QSize(1, 5), QSize(5, 1), QSize(1, 1)}) {
        Bitmap bitmap(size.width(), size.height(), pf24bit);
        // Consecutive values make any moved or overwritten byte visible in the comparison.
        std::iota(bitmap.bits(), bitmap.bits() + bitmap.byteCount(), uint8_t{1});
        const QImage before = bitmap.toImage();
        EXPECT_FALSE(HalveBitmap24(bitmap));
        EXPECT_EQ(bitmap.toImage(), before);
    }
    // Each function accepts only its own depth; read with the wrong pixel size, the bytes of
    // neighbouring pixels would be mixed.
    Bitmap rgb(4, 4, pf24bit);
    EXPECT_FALSE(HalveBitmap32(rgb));
    EXPECT_EQ(rgb.width(), 4);
    Bitmap argb(4, 4, pf32bit);
    EXPECT_FALSE(HalveBitmap24(argb));
    EXPECT_EQ(argb.width(), 4);
}

} // namespace
