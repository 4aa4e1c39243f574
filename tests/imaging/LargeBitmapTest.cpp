#include "imaging/ImagingCommon.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <thread>

namespace vorn {
namespace {

// A size well above the point where bitmaps get reusable memory, and of its own: no other test
// makes a bitmap that rounds to the same amount of memory.
constexpr int BigW = 2345;
constexpr int BigH = 1111;

bool AllBytesAre(const QImage& image, uint8_t value)
{
    const uint8_t* p = image.constBits();
    return std::all_of(p, p + image.sizeInBytes(), [value](uint8_t b) { return b == value; });
}

TEST(LargeBitmap, ReleasedMemoryIsReusedAndClearedWhenAskedFor)
{
    const uint8_t* first = nullptr;
    {
        QImage a = NewArgbBitmap(BigW, BigH, false);
        ASSERT_EQ(a.format(), QImage::Format_ARGB32);
        ASSERT_EQ(a.bytesPerLine(), BigW * 4);
        std::memset(a.bits(), 0xAB, static_cast<size_t>(a.sizeInBytes()));
        first = a.constBits();
    }
    // The next picture of that size gets the same memory; asked to be cleared, it holds no trace of
    // the last one.
    const QImage b = NewArgbBitmap(BigW, BigH);
    EXPECT_EQ(b.constBits(), first);
    EXPECT_TRUE(AllBytesAre(b, 0));

    // Memory given back to the system: the next picture has fresh pages.
    ReleaseKeptMemory();
    EXPECT_TRUE(AllBytesAre(NewArgbBitmap(BigW, BigH), 0));

    // Small pictures keep the ordinary allocation and are cleared as well.
    const QImage small = NewArgbBitmap(30, 20);
    EXPECT_EQ(small.format(), QImage::Format_ARGB32);
    EXPECT_TRUE(AllBytesAre(small, 0));
}

TEST(LargeBitmap, MemoryIsReusedOnlyWhenTheLastCopyIsGone)
{
    QImage a = NewArgbBitmap(BigW, BigH, false);
    a.fill(0x11223344u);
    QImage copy = a;  // shares the pixels
    const uint8_t* shared = copy.constBits();
    a = QImage();

    // While the copy lives, a new picture must not get its memory.
    QImage other = NewArgbBitmap(BigW, BigH, false);
    EXPECT_NE(other.constBits(), shared);
    std::memset(other.bits(), 0x55, static_cast<size_t>(other.sizeInBytes()));
    EXPECT_EQ(copy.pixel(BigW - 1, BigH - 1), 0x11223344u);

    // Writing one of two sharing pictures leaves the other as it was.
    QImage second = copy;
    second.setPixel(0, 0, 0xFF000000u);
    EXPECT_EQ(copy.pixel(0, 0), 0x11223344u);
    EXPECT_EQ(second.pixel(0, 0), 0xFF000000u);

    // The last copy released on another thread hands the memory back there.
    std::thread([picture = std::move(copy)]() mutable { picture = QImage(); }).join();
    second = QImage();
    const QImage again = NewArgbBitmap(BigW, BigH);
    EXPECT_TRUE(AllBytesAre(again, 0));
    EXPECT_EQ(other.pixel(7, 7), 0x55555555u);
}

}  // namespace
}  // namespace vorn
