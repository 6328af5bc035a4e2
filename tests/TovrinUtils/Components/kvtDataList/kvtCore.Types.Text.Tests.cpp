/*
 * Checks how text cells store and share their characters, and that the UTF-8 decoder gives what Qt
 * gives. Copies of a cell refer to one counted buffer, and a QString read from a cell shares it
 * too, so the tests compare addresses to see sharing and edit one side to see it detach. A cell
 * may also borrow the buffer of the QString it is made from, provided that string is its sole
 * owner and has moderate room behind the text; otherwise it copies. The threaded tests count
 * mismatches in an atomic and examine the references after joining.
 */
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types_p.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// ---- Shared text buffers ----

TEST(TextCells, CopiesShareOneBufferAndStringValueReadsIt)
{
    const QString source = u"Печатный двор"_s;
    const TFieldValue cell(source);
    const TFieldValue copy = cell;
    // StringValue returns a reference into the shared storage, so equal addresses prove that both
    // cells use the same block and not just equal texts.
    EXPECT_EQ(&cell.StringValue(), &copy.StringValue()) << "a copy shares the buffer";
    EXPECT_NE(cell.StringValue().constData(), source.constData()) << "the cell keeps its own buffer";
    EXPECT_EQ(cell.StringValue(), source);
    EXPECT_EQ(cell.StringValue().size(), source.size());
    EXPECT_EQ(cell.StringValue().constData()[source.size()], QChar(u'\0')) << "terminated like any QString";
}

TEST(TextCells, QStringCopiedOutOutlivesEveryCell)
{
    // Declared outside the block so that it survives the cell and becomes the last holder of the
    // buffer.
    QString kept;
    {
        const TFieldValue cell(u"визитки"_s);
        kept = cell.StringValue();
    }
    EXPECT_EQ(kept, u"визитки"_s);
    // The copy now owns the buffer alone: growing it must not touch freed memory.
    kept.append(QString(200, u'я'));
    EXPECT_EQ(kept.left(7), u"визитки"_s);
    // 7 characters from the cell plus the 200 appended ones.
    EXPECT_EQ(kept.size(), 207);
}

// The counterpart of the test above: while the cell still holds the buffer, both edits must land
// in a separate copy.
TEST(TextCells, CopyThatGrowsWhileTheCellLivesDetaches)
{
    const TFieldValue cell(u"abc"_s);
    QString copy = cell.StringValue();
    copy.append(u'd');
    copy[0] = u'X';
    EXPECT_EQ(cell.StringValue(), u"abc"_s);
    EXPECT_EQ(copy, u"Xbcd"_s);
}

TEST(TextCells, EmptyTextIsATextNotNull)
{
    // A null QString and an empty one must both become a text cell; falling back to a null cell
    // would change how the value sorts and which kind it reports.
    for (const QString &empty : {QString(), u""_s}) {
        const TFieldValue cell(empty);
        EXPECT_EQ(cell.FieldType(), TThSafeFieldType::tftString);
        EXPECT_TRUE(cell.StringValue().isEmpty());
        QString copy = cell.StringValue();
        copy.append(u'x');
        EXPECT_EQ(copy, u"x"_s);
        EXPECT_TRUE(TFieldValue(empty).StringValue().isEmpty());
    }
}

TEST(TextCells, AssignmentAndMoveKeepEveryReferenceCounted)
{
    TFieldValue a(u"один"_s);
    TFieldValue b(u"два"_s);
    b = a;
    a = TFieldValue(qint64(5));
    EXPECT_EQ(b.StringValue(), u"один"_s);
    TFieldValue c(std::move(b));
    EXPECT_TRUE(b.IsNull());
    // Self-assignment must not release the old text before taking the new reference, because here
    // both are the same, last reference.
    c = c;
    EXPECT_EQ(c.StringValue(), u"один"_s);
    // A move normally leaves its source null; moved onto itself the cell has to keep its text.
    c = std::move(c);
    EXPECT_EQ(c.AsString(), u"один"_s);
}

// Threads copy and drop one text at once; the count must end where it began.
TEST(TextCells, ThreadsCopyingOneTextKeepItWhole)
{
    const TFieldValue shared(u"общий текст для потоков"_s);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20'000; ++i) {
                const TFieldValue copy = shared;
                const QString text = copy.StringValue();
                if (text.size() != shared.StringValue().size())
                    ++wrong;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Asked after the joins, when the copies made by the threads are gone: a leaked reference
    // would make this false.
    EXPECT_TRUE(kvtText::IsSoleReference(&shared.StringValue()));
}

// A QString that alone holds a buffer with room behind the text (for the handle, and not much
// more) lends it to the cell.
QString WithRoom(const QString &AText)
{
    QString text;
    // Reserving before appending keeps text and spare space in one allocation; building from AText
    // directly could leave no room behind it.
    text.reserve(AText.size() + 16);
    text.append(AText);
    return text;
}

TEST(TextCells, SoleQStringWithRoomLendsItsBufferAndDetachesOnEdit)
{
    QString source = WithRoom(u"мелованная бумага"_s);
    // constData does not detach, so this is the address of the very buffer that the cell is
    // expected to borrow.
    const char16_t *chars = reinterpret_cast<const char16_t *>(source.constData());
    auto cell = std::make_unique<TFieldValue>(source);
    EXPECT_EQ(reinterpret_cast<const char16_t *>(cell->StringValue().constData()), chars) << "no copy";
    EXPECT_FALSE(kvtText::IsSoleReference(&cell->StringValue())) << "the source counts";
    const TFieldValue copy = *cell;
    EXPECT_EQ(&copy.StringValue(), &cell->StringValue());

    // The source sees its buffer shared: an edit detaches and leaves the cell's text alone.
    source.append(u" 300 г"_s);
    source[0] = u'М';
    EXPECT_EQ(cell->StringValue(), u"мелованная бумага"_s);
    EXPECT_EQ(source, u"Мелованная бумага 300 г"_s);
    source = QString();
    EXPECT_EQ(copy.StringValue(), u"мелованная бумага"_s) << "the cells outlive the source";
    cell.reset();
    // The source was cleared and the first cell reset, so the copy is the one holder left.
    EXPECT_TRUE(kvtText::IsSoleReference(&copy.StringValue()));

    // Once the cells are gone the source owns its buffer again and grows it in place.
    QString again = WithRoom(u"тиснение"_s);
    { const TFieldValue lent(again); }
    again.append(u" фольгой"_s);
    EXPECT_EQ(again, u"тиснение фольгой"_s);
}

TEST(TextCells, SharedFullOrOversizedQStringIsCopied)
{
    // Each of the three strings fails one condition: shared has a second owner in other, full is
    // built from exactly 10 characters without room, and roomy would tie up space for 100,000
    // characters to keep a short text.
    const QString shared = WithRoom(u"вырубка"_s);
    const QString other = shared;
    const QString full(reinterpret_cast<const QChar *>(u"без запаса"), 10);
    QString roomy;
    roomy.reserve(100'000);
    roomy.append(u"буфер на сто тысяч знаков"_s);
    for (const QString *source : {&shared, &full, static_cast<const QString *>(&roomy)}) {
        const TFieldValue cell(*source);
        EXPECT_NE(cell.StringValue().constData(), source->constData());
        EXPECT_EQ(cell.StringValue(), *source);
        EXPECT_TRUE(kvtText::IsSoleReference(&cell.StringValue()));
    }
}

// Threads make cells of one QString at once: one of them may take its buffer, the rest copy.
TEST(TextCells, ThreadsLendingOneQStringKeepItWhole)
{
    const QString source = WithRoom(u"доставка курьером в офис заказчика"_s);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20'000; ++i) {
                const TFieldValue cell(source);
                const TFieldValue copy = cell;
                // The whole text is compared, not just its length, because a borrowed buffer that
                // was written by two threads could keep its size and still hold wrong characters.
                if (copy.StringValue() != u"доставка курьером в офис заказчика"_s)
                    ++wrong;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // No cell is left to ask, so the QString's own count is read. data_ptr does not detach and
    // shows the count as it is.
    EXPECT_FALSE(const_cast<QString &>(source).data_ptr()->isShared()) << "every reference went back";
}

// ---- UTF-8 decoding ----

struct TUtf8Case {
    const char *Name;
    QByteArray Bytes;
};

class DecodeUtf8Test : public ::testing::TestWithParam<TUtf8Case> {};

TEST_P(DecodeUtf8Test, GivesWhatQStringFromUtf8Gives)
{
    const QByteArray &bytes = GetParam().Bytes;
    // One unit per byte is enough: four bytes give at most two units, and an invalid byte gives at
    // most one replacement character. The extra unit keeps the buffer non-empty for empty input.
    std::vector<char16_t> buffer(size_t(bytes.size()) + 1);
    const qsizetype length = kvtText::DecodeUtf8(bytes, buffer.data());
    // Qt is the reference, so the treatment of byte order marks and the number of replacement
    // characters follow QString::fromUtf8.
    EXPECT_EQ(QStringView(buffer.data(), length), QString::fromUtf8(bytes));
}

// The literal of InnerBom is split because a "b" directly after \xBF would be read as another hex
// digit. Surrogate encodes U+D800, and AboveUnicode is U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    ::testing::Values(TUtf8Case{"Empty", QByteArray()}, TUtf8Case{"Ascii", "Order 42"},
                      TUtf8Case{"Cyrillic", "Заказ №5 — визитки"}, TUtf8Case{"ThreeBytes", "€ ₽ ✓"},
                      TUtf8Case{"FourBytes", "\xF0\x9F\x98\x80 smile"}, TUtf8Case{"LeadingBom", "\xEF\xBB\xBFtext"},
                      TUtf8Case{"InnerBom", "a\xEF\xBB\xBF" "b"}, TUtf8Case{"Overlong", "a\xC0\x80z"},
                      TUtf8Case{"OverlongThree", "\xE0\x80\xAF"}, TUtf8Case{"Surrogate", "x\xED\xA0\x80y"},
                      TUtf8Case{"Truncated", "ab\xE2\x82"}, TUtf8Case{"LoneContinuation", "\x80\x80z"},
                      TUtf8Case{"InvalidBytes", "\xFF\xFE\xFD"}, TUtf8Case{"AboveUnicode", "\xF4\x90\x80\x80"}),
    [](const ::testing::TestParamInfo<TUtf8Case> &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
