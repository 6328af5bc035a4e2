/*
 * Checks how TkvtImage loads, saves and paints pictures. The tests build small pictures in memory,
 * encode them with Qt and hand them to the control as Base64 text, bytes, a stream, a file or a
 * record field, then compare what the control reports with what went in. The fixture puts one
 * control in a shown window and counts its OnChange calls, so a test can tell a real change from a
 * load that had nothing to do. Placement of the picture is also checked on its own, through the
 * free function ImageTargetRect, without a widget.
 */
#include "TovrinUtils/Components/kvtControls/kvtImage.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtControlsTestSupport.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace ControlsTest;

QByteArray Encode(const QImage &AImage, const char *AFormat)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    AImage.save(&buffer, AFormat);
    return buffer.data();
}

// ARGB32 keeps the alpha channel, so filling with Qt::transparent gives pixels of alpha 0; the
// JPEG test depends on that.
QImage Filled(int AWidth, int AHeight, QColor AColor)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    image.fill(AColor);
    return image;
}

// A stream that says it holds ASize bytes of nothing.
class TSizedDevice final : public QIODevice {
public:
    // Opens itself because a QIODevice refuses reads until it is open. Only size() reports the
    // large number, so limits of many megabytes can be tested without allocating them.
    explicit TSizedDevice(qint64 ASize) : FSize(ASize) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return FSize; }

protected:
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 FSize;
};

class Image : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(300, 300);
        Control = new TkvtImage(Window.get(), &Owner);
        // The lambda captures the fixture, so the control must be gone before the fixture is.
        Control->OnChange = [this](QObject *) { ++Changes; };
        Window->show();
    }
    void TearDown() override
    {
        // The window goes first, while what the base fixture set up still exists, in the reverse
        // order of SetUp.
        Window.reset();
        TControlsTest::TearDown();
    }
    // Loads, expecting an error that contains AFragment.
    void ExpectLoadError(const QString &ABase64, const QString &AFragment)
    {
        try {
            Control->LoadFromBase64(ABase64);
            // Reached only when the load did not throw. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "loaded";
        } catch (const EkvtImageError &e) {
            EXPECT_TRUE(e.Message().contains(AFragment)) << e.Message().toStdString();
        }
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TkvtImage *Control = nullptr;
    int Changes = 0;
};

TEST(ImageTargetRect, Table)
{
    struct TCase {
        const char *Name;
        QSize Picture;
        bool Stretch, Proportional, Center;
        QRect Expected;
    };
    const QRect area(0, 0, 100, 100);
    // Proportional scaling takes the smaller ratio: 50x20 in 100x100 gives min(2, 5) = 2, so
    // 100x40 with a top of (100 - 40) / 2 = 30. 200x400 shrinks by 0.25 to 50x100 with a left of
    // 25. Without Stretch the size is kept even when Proportional is set, so a width of 300 is
    // centred at (100 - 300) / 2 = -100 and sticks out on both sides.
    const TCase cases[] = {
        {"ProportionalWideGrowsAndCentres", {50, 20}, true, true, true, QRect(0, 30, 100, 40)},
        {"ProportionalTallShrinks", {200, 400}, true, true, true, QRect(25, 0, 50, 100)},
        {"ProportionalAtTheCorner", {50, 20}, true, true, false, QRect(0, 0, 100, 40)},
        {"StretchFillsTheArea", {50, 20}, true, false, true, QRect(0, 0, 100, 100)},
        {"OwnSizeCentred", {50, 20}, false, false, true, QRect(25, 40, 50, 20)},
        {"OwnSizeLargerIsCut", {300, 20}, false, true, true, QRect(-100, 40, 300, 20)},
        {"EmptyPictureTakesTheArea", {0, 20}, true, true, true, area},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ImageTargetRect(c.Picture, area, c.Stretch, c.Proportional, c.Center), c.Expected);
    }
}

// A failed load must not leave the earlier picture in place: the control ends up empty, its Base64
// text is gone and OnChange is raised exactly once.
TEST_F(Image, MalformedBase64_OneRowPerDefect_LeavesTheControlEmptyAndTold)
{
    const QString good = QString::fromLatin1(Encode(Filled(4, 4, Qt::red), "png").toBase64());
    struct TCase {
        const char *Name;
        QString Text;
        QString Error;
    };
    // Positions in the messages count from zero: the row that swaps the character at index 8
    // expects position 8. In "QQ==QUFB" the padding starts at 2 but data follows it; in "Q===" it
    // starts at 1, where a single character cannot make up a byte. The last row keeps the first 60
    // bytes of a PNG, enough to recognise the format but not to decode it.
    const TCase cases[] = {
        {"BadCharacter", good.left(8) + u'*' + good.mid(9), "Invalid Base64 character U+002a at position 8"},
        {"CyrillicCharacter", u"ЖЖЖЖ"_qs, "Invalid Base64 character U+0416 at position 0"},
        {"Truncated", good.left(good.size() - 3), "Truncated Base64 text"},
        {"PaddingInTheMiddle", "QQ==QUFB", "Bad Base64 padding at position 2"},
        {"ThreePaddingCharacters", "Q===", "Bad Base64 padding at position 1"},
        {"NotAPicture", "SGVsbG8sIHdvcmxkIQ==", "Unsupported picture format"},
        {"BmpIsNotRead", QString::fromLatin1(Encode(Filled(2, 2, Qt::red), "bmp").toBase64()), "Unsupported picture format"},
        {"TruncatedPicture", QString::fromLatin1(Encode(Filled(64, 64, Qt::red), "png").left(60).toBase64()), "Cannot decode"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Every row starts from a good picture, because the row before left the control empty, and
        // clearing an empty control raises nothing.
        Control->LoadFromBase64(good);
        ASSERT_FALSE(Control->IsEmpty());
        // Read after the good load, which may raise a change of its own.
        const int before = Changes;
        ExpectLoadError(c.Text, c.Error);
        EXPECT_TRUE(Control->IsEmpty());
        EXPECT_TRUE(Control->Base64String().isEmpty());
        EXPECT_EQ(Changes, before + 1);
    }
}

TEST_F(Image, OversizedPicture_IsRefusedBeforeDecoding)
{
    // One bit per pixel and one row keep the picture tiny although its side is over the limit. The
    // limit itself is allowed: a width of kMaxImageSide loads below.
    const QImage wide(kMaxImageSide + 1, 1, QImage::Format_Mono);
    ExpectLoadError(QString::fromLatin1(Encode(wide, "png").toBase64()), "Picture too large: 10001 x 1 pixels");
    const QImage atTheLimit = QImage(kMaxImageSide, 1, QImage::Format_Mono);
    Control->LoadFromBase64(QString::fromLatin1(Encode(atTheLimit, "png").toBase64()));
    EXPECT_EQ(Control->Picture().width(), kMaxImageSide);

    // Returns the error message, or an empty string if the load went through, so both limits can
    // be checked by text.
    const auto streamError = [&](qint64 ASize) {
        TSizedDevice device(ASize);
        try {
            Control->LoadFromStream(&device);
        } catch (const EkvtImageError &e) {
            return e.Message();
        }
        return QString();
    };
    // One byte over the limit is refused by size() alone. Exactly at the limit the stream is read,
    // gives no bytes and fails later as an unknown format, which proves that the size check let it
    // pass.
    EXPECT_TRUE(streamError(kMaxImageBytes + 1).startsWith(QStringLiteral("Picture too large: 67108865 bytes")));
    EXPECT_TRUE(streamError(kMaxImageBytes).startsWith(QStringLiteral("Unsupported picture format"))) << "read, not refused";
}

TEST_F(Image, BlankOnlyChanges_DecodeNothing_AndTheDataUriAgreesWithPlainText)
{
    const QString plain = QString::fromLatin1(Encode(Filled(8, 6, Qt::blue), "png").toBase64());
    Control->LoadFromBase64(plain);
    EXPECT_EQ(Changes, 1);
    QString spread = plain;
    // The later position is filled first, so that the insertion at 4 does not shift the one at 10.
    spread.insert(10, QStringLiteral("\r\n"));
    spread.insert(4, QStringLiteral(" \t"));
    Control->LoadFromBase64(QStringLiteral("  ") + spread + QStringLiteral("\n"));
    EXPECT_EQ(Changes, 1) << "the same picture: nothing decoded, nothing raised";

    TkvtImage other;
    other.LoadFromBase64(QStringLiteral("data:image/png;base64,") + plain);
    // QImage equality also compares the pixel format, so both sides are brought to ARGB32 first.
    EXPECT_EQ(other.Picture().convertToFormat(QImage::Format_ARGB32), Control->Picture().convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(other.Base64String(), plain);

    // Text of blanks alone counts as empty: it clears the picture and raises one change. The empty
    // string after it finds nothing to clear.
    Control->LoadFromBase64(QStringLiteral("   "));
    EXPECT_TRUE(Control->IsEmpty());
    EXPECT_EQ(Changes, 2);
    Control->LoadFromBase64(QString());
    EXPECT_EQ(Changes, 2) << "nothing shown: nothing to tell";
}

TEST_F(Image, JpegBase64_StartsWithTheMarker_InLinesOf76)
{
    Control->SetPicture(Filled(100, 100, Qt::green));
    const QString text = Control->SaveToBase64(TkvtImageFormat::ifJPEG);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // At least three lines, so the loop below has full lines to measure; the last one is left out
    // because it may be shorter.
    ASSERT_GT(lines.size(), 2);
    for (int i = 0; i + 1 < lines.size(); ++i)
        ASSERT_EQ(lines[i].size(), 76);
    EXPECT_LE(lines.last().size(), 76);
    // Finds a line feed without a carriage return before it, which a split on the pair would leave
    // hidden inside a line.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    // FF D8 opens every JPEG stream. fromBase64 skips the line breaks by default, so the text
    // needs no joining first.
    EXPECT_EQ(quint8(bytes[0]), 0xFF);
    EXPECT_EQ(quint8(bytes[1]), 0xD8);
    EXPECT_TRUE(Control->SaveToBase64(TkvtImageFormat::ifJPEG, true).startsWith(QStringLiteral("data:image/jpeg;base64,")));
    EXPECT_TRUE(Control->SaveToBase64(TkvtImageFormat::ifPNG, true).startsWith(QStringLiteral("data:image/png;base64,")));
    EXPECT_TRUE(TkvtImage().SaveToBase64(TkvtImageFormat::ifJPEG).isEmpty());
}

// JPEG has no alpha, and Qt::transparent is black with alpha 0, so merely dropping the alpha would
// turn the right half black. The sampled columns 2 and 17 lie in 8-pixel blocks that the edge at x
// = 10 does not touch, which keeps the compression noise within the tolerance of 6.
TEST_F(Image, TransparentPngSavedAsJpeg_IsWhiteWhereItWasTransparent)
{
    QImage picture = Filled(20, 20, Qt::transparent);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 20; ++y)
            picture.setPixelColor(x, y, Qt::black);
    Control->LoadFromBytes(Encode(picture, "png"));
    TkvtImage reread;
    reread.LoadFromBytes(Control->SaveToBytes(TkvtImageFormat::ifJPEG, 100));
    EXPECT_TRUE(Near(reread.Picture().pixelColor(17, 10), Qt::white, 6));
    EXPECT_TRUE(Near(reread.Picture().pixelColor(2, 10), Qt::black, 6));
    // PNG keeps the alpha.
    reread.LoadFromBytes(Control->SaveToBytes(TkvtImageFormat::ifPNG));
    EXPECT_EQ(reread.Picture().pixelColor(17, 10).alpha(), 0);
}

TEST_F(Image, Painting_ScalesProportionallyIntoTheCentre)
{
    Control->setGeometry(0, 0, 100, 100);
    Control->SetColor(Widgets::RGBColor(0xFFFFFF));
    Control->SetPicture(Filled(50, 20, Qt::red));
    EXPECT_EQ(Control->TargetRect(), QRect(0, 30, 100, 40));
    const QImage shot = Render(*Control);
    EXPECT_EQ(InkBounds(shot, Qt::white), QRect(0, 30, 100, 40));
    Control->SetBorderWidth(2);
    Control->SetPadding(-5);
    EXPECT_EQ(Control->Padding(), 0);
    // The border leaves 96x96 inside. 50x20 scales by 1.92 to 96x38, and the top is 2 + (96 - 38)
    // / 2 = 31.
    EXPECT_EQ(Control->TargetRect(), QRect(2, 31, 96, 38));
    EXPECT_TRUE(Near(Render(*Control).pixelColor(0, 0), Qt::black));
}

TEST_F(Image, Fields_SilentWritesLeaveNoPendingChange_EmptyWritesNull)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add({QStringLiteral("ID"), QStringLiteral("FIRM_LOGO")}, {1, QStringLiteral("x")});
    // Makes the added record the baseline; otherwise HasChanges() would be true before anything is
    // saved.
    table.ChangeTracker().AcceptChanges();
    // The control is still empty, so the "x" in the field is overwritten with null. With both
    // flags true the write leaves no pending change; the later save passes false for both and does
    // leave one.
    Control->SaveToField(record, QStringLiteral("FIRM_LOGO"), TkvtImageFormat::ifPNG, true, true);
    EXPECT_TRUE(record->GetField(QStringLiteral("FIRM_LOGO")).IsNull());
    EXPECT_FALSE(table.HasChanges());
    EXPECT_TRUE(table.IsBlobField(QStringLiteral("firm_logo")));

    Control->SetPicture(Filled(10, 10, Qt::red));
    Control->SaveToField(record, QStringLiteral("FIRM_LOGO"), TkvtImageFormat::ifPNG, false, false);
    EXPECT_TRUE(table.HasChanges());
    TkvtImage reread;
    reread.LoadFromField(record, QStringLiteral("FIRM_LOGO"));
    EXPECT_EQ(reread.Picture().convertToFormat(QImage::Format_ARGB32), Control->Picture().convertToFormat(QImage::Format_ARGB32));
    record->SetField(QStringLiteral("FIRM_LOGO"), TFieldValue());
    // A null field empties the control, even though it still shows the picture read before.
    reread.LoadFromField(record, QStringLiteral("FIRM_LOGO"));
    EXPECT_TRUE(reread.IsEmpty());

    try {
        Control->SaveToField(nullptr, QStringLiteral("FIRM_LOGO"), TkvtImageFormat::ifPNG);
        ADD_FAILURE();
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TkvtImage.SaveToField: ARecord = nil"));
    }
    EXPECT_THROW(Control->LoadFromField(nullptr, QStringLiteral("X")), Rtl::EArgumentNilException);
}

TEST_F(Image, Files_LoadByContent_AndAMissingFileIsNamed)
{
    QTemporaryDir dir;
    // The extension says nothing about the format, so the JPEG must be recognised by its bytes.
    const QString path = dir.filePath(QStringLiteral("logo.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Encode(Filled(7, 3, Qt::red), "jpeg"));
    // Closing flushes the bytes to disk before the control opens the same path.
    file.close();
    Control->LoadFromFile(path);
    EXPECT_EQ(Control->Picture().size(), QSize(7, 3));
    EXPECT_TRUE(Control->Base64String().isEmpty());
    try {
        Control->LoadFromFile(dir.filePath(QStringLiteral("нет.png")));
        ADD_FAILURE();
    } catch (const Rtl::EFileNotFoundException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Файл не найден: ") + dir.filePath(QStringLiteral("нет.png")));
    }
}

} // namespace
