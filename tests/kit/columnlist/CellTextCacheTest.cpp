#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include <CellTextCache.h>
#include <DisplayThread.h>
#include <ShortenText.h>

using BPrivate::CellTextCache;
using BPrivate::RunOnDisplay;
using BPrivate::ShortenText;

// The cache gives each cell the text that shortening it afresh gives, for every width and
// font, whatever it kept before: a text kept for one width or font is never shown for another.
TEST(CellTextCacheTest, EachCellShowsWhatShorteningItAfreshShows)
{
    RunOnDisplay([] {
        QFont small = QApplication::font();
        QFont large = small;
        large.setPointSizeF(small.pointSizeF() * 2);
        const QString texts[] = {"Inbound",         "162 (snmptrap)",
                                 "192.168.100.200", "2001:db8::1234:5678",
                                 "1/3 9:05:07",     ""};
        CellTextCache cache;
        for (int round = 0; round < 2; round++) {
            for (const QFont& font : {small, large, small}) {
                const QFontMetrics metrics(font);
                for (const QString& text : texts) {
                    const int whole = metrics.horizontalAdvance(text);
                    for (int width : {0, whole / 2, whole - 1, whole, whole + 20}) {
                        SCOPED_TRACE(text.toStdString() + " in " + std::to_string(width));
                        const CellTextCache::Laid& shortened = cache.Cell(text, width, true, font);
                        EXPECT_EQ(shortened.fText.text(), ShortenText(text, metrics, width));
                        EXPECT_LE(shortened.fWidth, std::max(width, 0) + 1);
                        const CellTextCache::Laid& kept = cache.Cell(text, width, false, font);
                        EXPECT_EQ(kept.fText.text(), text);
                    }
                }
            }
        }
    });
}

// More texts than it keeps (a stream of new addresses) still give each its own text.
TEST(CellTextCacheTest, ManyTextsStayRight)
{
    RunOnDisplay([] {
        CellTextCache cache;
        const QFont font = QApplication::font();
        for (int i = 0; i < 3 * CellTextCache::kMaxTexts; i++) {
            const QString text =
                QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
            ASSERT_EQ(cache.Cell(text, 1000, true, font).fText.text(), text);
        }
    });
}
