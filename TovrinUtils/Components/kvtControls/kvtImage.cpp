/*
 * Shows a PNG or JPEG picture and converts it to and from streams, bytes, Base64 text and table
 * fields. The loading methods funnel into LoadFromStream, which checks size, format and dimensions
 * before decoding. SetImage and Fail then replace the picture and its cached Base64 text and go
 * through Changed, which drops the scaled copy, calls OnChange and asks for a repaint. Saving runs
 * the other way, with SaveToStream as the single encoder under the bytes, Base64 and field
 * variants. Painting composes border and picture in a buffer and keeps the scaled picture between
 * paints.
 */
#include "TovrinUtils/Components/kvtControls/kvtImage.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

using Widgets::ColorToQColor;

namespace {

// The Base64 text of kMaxImageBytes.
constexpr qint64 kMaxBase64Length = (kMaxImageBytes + 2) / 3 * 4;

// Leaves out "=", which DecodeBase64Strict counts separately as padding.
bool IsBase64Char(QChar AChar)
{
    const char16_t c = AChar.unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Reduces the text to bare Base64: "data:image/png;base64,QUJD" becomes "QUJD". A data URI without
// a comma has no content and gives an empty string. Just the line breaks, spaces and tabs are
// removed; other stray characters stay, so that the strict decoder reports them.
QString CleanBase64(const QString &AText)
{
    QString text = AText.trimmed();
    if (text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = text.indexOf(u',');
        text = comma < 0 ? QString() : text.mid(comma + 1);
    }
    text.remove(u'\r');
    text.remove(u'\n');
    text.remove(u' ');
    text.remove(u'\t');
    return text;
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the encoder, which turns it into an exception outside the library's frames.
struct TJpegError {
    // Must stay the first member: libjpeg knows only the address of this part, and JpegErrorExit
    // casts that address back to the whole struct.
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    // JMSG_LENGTH_MAX is the buffer size that libjpeg's format_message expects.
    char Message[JMSG_LENGTH_MAX];
};

// The message is formatted before the jump, while the library's error state is still at hand. The
// jump lands in EncodeJpeg's setjmp, which then returns 1.
void JpegErrorExit(j_common_ptr AInfo)
{
    auto *error = reinterpret_cast<TJpegError *>(AInfo->err);
    (*AInfo->err->format_message)(AInfo, error->Message);
    std::longjmp(error->Jump, 1);
}

struct TJpegOutput {
    unsigned char *Data = nullptr;
    unsigned long Size = 0;
};

// ARgb is Format_RGB888.
QByteArray EncodeJpeg(const QImage &ARgb, int AQuality)
{
    // Zeroed so that jpeg_destroy_compress also works when the error comes before the object has
    // been created.
    jpeg_compress_struct info{};
    TJpegError error{};
    TJpegOutput output;
    // The error manager has to be in place before jpeg_create_compress, which can itself report an
    // error. The custom error_exit is set afterwards because jpeg_std_error fills in all the
    // handlers.
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JpegErrorExit;
    // Returns 0 when called directly, so the encoding below runs; it returns 1 when JpegErrorExit
    // jumps back.
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        std::free(output.Data);
        throw EkvtImageError(QStringLiteral("JPEG encoding failed: %1").arg(QString::fromLocal8Bit(error.Message)));
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output.Data, &output.Size);
    info.image_width = JDIMENSION(ARgb.width());
    info.image_height = JDIMENSION(ARgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Derives its settings from in_color_space, so it must follow the input fields, and it would
    // overwrite a quality set earlier.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, AQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The library advances next_scanline with each row written. Rows are fetched one at a time
    // because QImage pads them to 4 bytes: a 5-pixel RGB row has 15 bytes but takes 16.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPLE *>(ARgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the remaining data and sets the final output pointer and size, so output is read
    // only after this.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copies the bytes, which lets the buffer allocated by libjpeg be freed with free.
    QByteArray result(reinterpret_cast<const char *>(output.Data), qsizetype(output.Size));
    std::free(output.Data);
    return result;
}

} // namespace

// Places a picture in an area. A 400 x 300 picture in a 100 x 100 area at 0, 0, stretched,
// proportional and centred, has scale min(100/300, 100/400) = 0.25, so it becomes 100 x 75 at 0,
// 12. Without AStretch the picture keeps its size, and AProportional has no effect. An empty
// picture or area returns the area itself.
QRect ImageTargetRect(const QSize &APicture, const QRect &AArea, bool AStretch, bool AProportional, bool ACenter)
{
    const int iw = APicture.width(), ih = APicture.height(), aw = AArea.width(), ah = AArea.height();
    if (iw < 1 || ih < 1 || aw < 1 || ah < 1)
        return AArea;
    int w = iw, h = ih;
    if (AStretch && AProportional) {
        const double scale = qMin(double(ah) / ih, double(aw) / iw);
        w = qRound(iw * scale);
        h = qRound(ih * scale);
    } else if (AStretch) {
        w = aw;
        h = ah;
    }
    // The offsets go negative for a picture larger than the area, so its middle stays in view: 200
    // pixels centred in 100 start at -50.
    if (ACenter)
        return QRect(AArea.left() + (aw - w) / 2, AArea.top() + (ah - h) / 2, w, h);
    return QRect(AArea.left(), AArea.top(), w, h);
}

// Expects text already stripped by CleanBase64, since whitespace counts as an invalid character.
// The checks run from the length limit to the final decode so that an error can name the position.
// Empty text passes and gives no bytes.
QByteArray DecodeBase64Strict(const QString &AText)
{
    if (AText.size() > kMaxBase64Length)
        throw EkvtImageError(QStringLiteral("Base64 text too long: %1 characters, at most %2").arg(AText.size()).arg(kMaxBase64Length));
    qsizetype padding = 0;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar ch = AText.at(i);
        if (ch == u'=') {
            ++padding;
            continue;
        }
        if (!IsBase64Char(ch))
            throw EkvtImageError(QStringLiteral("Invalid Base64 character U+%1 at position %2")
                                     .arg(ch.unicode(), 4, 16, QLatin1Char('0'))
                                     .arg(i));
        // Padding may stand only at the end. In "QQ=A" the "A" at 3 follows one "=", and the
        // reported position is 2, where the padding starts.
        if (padding > 0)
            throw EkvtImageError(QStringLiteral("Bad Base64 padding at position %1").arg(i - padding));
    }
    if (AText.size() % 4 != 0)
        throw EkvtImageError(QStringLiteral("Truncated Base64 text: %1 characters is not a multiple of 4").arg(AText.size()));
    // A group of four holds at least two data characters, so "A===" is refused although its length
    // is right.
    if (padding > 2)
        throw EkvtImageError(QStringLiteral("Bad Base64 padding at position %1").arg(AText.size() - padding));
    const auto decoded = QByteArray::fromBase64Encoding(AText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw EkvtImageError(QStringLiteral("Bad Base64 text"));
    return *decoded;
}

// Puts CR LF between lines and none after the last. LoadFromBase64 strips the breaks again, so the
// text survives a round trip.
QString EncodeBase64Lines(const QByteArray &ABytes)
{
    const QByteArray plain = ABytes.toBase64();
    QString result;
    result.reserve(plain.size() + plain.size() / kBase64LineLength * 2);
    for (qsizetype at = 0; at < plain.size(); at += kBase64LineLength) {
        if (at > 0)
            result += QLatin1String("\r\n");
        result += QLatin1String(plain.mid(at, kBase64LineLength));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

TkvtImage::TkvtImage(QWidget *AParent, Widgets::TComponent *AOwner) : QWidget(AParent), Widgets::TComponent(AOwner)
{
    setFocusPolicy(Qt::NoFocus);
    // Tells Qt that paintEvent covers the whole widget, so no background is drawn first.
    // SetTransparent switches this off and on again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(120, 90);
}

TkvtImage::~TkvtImage() = default;

void TkvtImage::SetQuality(TkvtImageQuality AValue) { Store(FQuality, AValue); }
void TkvtImage::SetBorderWidth(int AValue) { Store(FBorderWidth, AValue); }
void TkvtImage::SetBorderColor(TColor AValue) { Store(FBorderColor, AValue); }
void TkvtImage::SetColor(TColor AValue) { Store(FBackgroundColor, AValue); }
void TkvtImage::SetStretch(bool AValue) { Store(FStretch, AValue); }
void TkvtImage::SetProportional(bool AValue) { Store(FProportional, AValue); }
void TkvtImage::SetCenter(bool AValue) { Store(FCenter, AValue); }
// A negative padding becomes 0, so it cannot enlarge the picture area beyond the border.
void TkvtImage::SetPadding(int AValue) { Store(FPadding, qMax(0, AValue)); }

void TkvtImage::SetTransparent(bool AValue)
{
    FTransparent = AValue;
    setAttribute(Qt::WA_OpaquePaintEvent, !AValue);
    update();
}

void TkvtImage::Changed()
{
    // paintEvent compares only target size and quality with the cached copy, so a new picture of
    // the same size would show the old pixels without this.
    FScaled = QImage();
    if (OnChange)
        OnChange(this);
    update();
}

void TkvtImage::SetImage(QImage AImage, const QString &ABase64)
{
    FImage = std::move(AImage);
    FBase64Cache = ABase64;
    Changed();
}

// Leaves the control empty and lets OnChange run before it throws, so a failed load never keeps
// the previous picture on display.
void TkvtImage::Fail(const QString &AMessage)
{
    FImage = QImage();
    FBase64Cache.clear();
    Changed();
    throw EkvtImageError(AMessage);
}

void TkvtImage::SetPicture(const QImage &AValue)
{
    // The deep copy matters because a QImage can wrap memory that belongs to the caller. The
    // cached text is emptied, as no Base64 source belongs to this picture.
    SetImage(AValue.isNull() || AValue.width() == 0 || AValue.height() == 0 ? QImage() : AValue.copy(), QString());
}

void TkvtImage::Clear()
{
    // Clearing an empty control repaints it but does not call OnChange.
    if (FImage.isNull() && FBase64Cache.isEmpty()) {
        update();
        return;
    }
    SetImage(QImage(), QString());
}

void TkvtImage::LoadFromBase64(const QString &ABase64)
{
    const QString text = CleanBase64(ABase64);
    // The same text again is skipped without decoding or OnChange. Empty text must not match here:
    // the cache is also empty for pictures from other sources, and those still have to be cleared.
    if (text == FBase64Cache && !text.isEmpty())
        return;
    if (text.isEmpty()) {
        Clear();
        return;
    }
    QByteArray bytes;
    try {
        bytes = DecodeBase64Strict(text);
    } catch (const EkvtImageError &e) {
        // Goes through Fail so that undecodable text empties the control as an unreadable picture
        // does.
        Fail(e.Message());
    }
    if (bytes.isEmpty()) {
        Clear();
        return;
    }
    LoadFromBytes(bytes);
    // Set last, because LoadFromStream ends in SetImage with an empty cache. If loading throws,
    // the cache stays empty and the same text is tried again next time.
    FBase64Cache = text;
}

void TkvtImage::LoadFromFile(const QString &AFileName)
{
    // Both file errors are thrown before the picture is touched, so it stays as it was, unlike
    // after a failure in LoadFromStream.
    if (!QFileInfo::exists(AFileName))
        throw Rtl::EFileNotFoundException(QStringLiteral("Файл не найден: %1").arg(AFileName));
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Rtl::EInOutError(QStringLiteral("Cannot open %1: %2").arg(AFileName, file.errorString()));
    LoadFromStream(&file);
}

void TkvtImage::LoadFromBytes(const QByteArray &ABytes)
{
    if (ABytes.isEmpty()) {
        Clear();
        return;
    }
    QBuffer buffer;
    buffer.setData(ABytes);
    buffer.open(QIODevice::ReadOnly);
    LoadFromStream(&buffer);
}

void TkvtImage::LoadFromStream(QIODevice *AStream)
{
    if (!AStream) {
        Clear();
        return;
    }
    if (AStream->size() > kMaxImageBytes)
        Fail(QStringLiteral("Picture too large: %1 bytes, at most %2").arg(AStream->size()).arg(kMaxImageBytes));
    // Reads from the start wherever the caller left the position.
    AStream->seek(0);
    QImageReader reader(AStream);
    // The bytes decide the format, not a file suffix, so a PNG named .jpg loads.
    reader.setDecideFormatFromContent(true);
    // Qt takes this limit in megabytes and reads 0 as no limit, so kMaxImageBytes must not drop
    // below 1 MB. The setting is static in QImageReader and applies to the whole process.
    reader.setAllocationLimit(int(kMaxImageBytes / (1024 * 1024)));
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        Fail(QStringLiteral("Unsupported picture format: PNG and JPEG are read"));
    // Comes from the picture's header, so oversized dimensions are refused before the pixels are
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid())
        Fail(QStringLiteral("Cannot decode the picture: %1").arg(reader.errorString()));
    if (size.width() > kMaxImageSide || size.height() > kMaxImageSide)
        Fail(QStringLiteral("Picture too large: %1 x %2 pixels, at most %3 x %3")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(kMaxImageSide));
    QImage image = reader.read();
    if (image.isNull())
        Fail(QStringLiteral("Cannot decode the picture: %1").arg(reader.errorString()));
    SetImage(std::move(image), QString());
}

void TkvtImage::LoadFromField(const TkvtDataRecord *ARecord, const QString &AFieldName)
{
    if (!ARecord)
        throw Rtl::EArgumentNilException(QStringLiteral("TkvtImage.LoadFromField: ARecord = nil"));
    const TFieldValue value = ARecord->GetField(AFieldName);
    if (value.IsNull())
        Clear();
    else
        LoadFromBase64(value.AsString());
}

// An empty picture or a null stream writes nothing and raises no error. PNG keeps the alpha
// channel, while JPEG has none and is flattened first.
void TkvtImage::SaveToStream(QIODevice *AStream, TkvtImageFormat AFormat, int AJpegQuality) const
{
    if (IsEmpty() || !AStream)
        return;
    if (AFormat == TkvtImageFormat::ifPNG) {
        QImageWriter writer(AStream, "png");
        if (!writer.write(FImage.convertToFormat(QImage::Format_ARGB32)))
            throw EkvtImageError(QStringLiteral("PNG encoding failed: %1").arg(writer.errorString()));
        return;
    }
    // Transparent parts become white.
    QImage rgb(FImage.size(), QImage::Format_RGB888);
    rgb.fill(Qt::white);
    {
        // The block ends the painter before EncodeJpeg reads the pixels.
        QPainter painter(&rgb);
        painter.drawImage(0, 0, FImage);
    }
    // Quality is held to 1..100: 0 becomes 1 and 150 becomes 100.
    const QByteArray bytes = EncodeJpeg(rgb, qBound(1, AJpegQuality, 100));
    // A short write counts as a failure, just like the -1 of a device error.
    if (AStream->write(bytes) != bytes.size())
        throw EkvtImageError(QStringLiteral("Cannot write the picture: %1").arg(AStream->errorString()));
}

QByteArray TkvtImage::SaveToBytes(TkvtImageFormat AFormat, int AJpegQuality) const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    SaveToStream(&buffer, AFormat, AJpegQuality);
    return buffer.data();
}

QString TkvtImage::SaveToBase64(TkvtImageFormat AFormat, bool AIncludeDataURI, int AJpegQuality) const
{
    if (IsEmpty())
        return QString();
    QString text = EncodeBase64Lines(SaveToBytes(AFormat, AJpegQuality));
    if (AIncludeDataURI)
        text.prepend(AFormat == TkvtImageFormat::ifPNG ? QStringLiteral("data:image/png;base64,")
                                                       : QStringLiteral("data:image/jpeg;base64,"));
    return text;
}

// An empty picture is stored as null, which LoadFromField turns back into an empty control.
void TkvtImage::SaveToField(TkvtDataRecord *ARecord, const QString &AFieldName, TkvtImageFormat AFormat,
                            bool ARegisterAsBlob, bool ASilent, bool AIncludeDataURI, int AJpegQuality) const
{
    if (!ARecord)
        throw Rtl::EArgumentNilException(QStringLiteral("TkvtImage.SaveToField: ARecord = nil"));
    // Registers the field even when the picture is empty. A record without an owner table skips
    // this step and still gets its value.
    if (ARegisterAsBlob)
        if (TkvtDataList *table = ARecord->Owner()) {
            table->AddBlobFieldName(AFieldName);
            // The saving of the table's changes sends the field as a blob.
            GetDataListSQL(table)->AddBlobField(AFieldName);
        }
    const TFieldValue value = IsEmpty() ? TFieldValue() : TFieldValue(SaveToBase64(AFormat, AIncludeDataURI, AJpegQuality));
    if (ASilent)
        ARecord->LoadField(AFieldName, value);
    else
        ARecord->SetField(AFieldName, value);
}

QRect TkvtImage::TargetRect() const
{
    // Border and padding are taken off on each side: with border 1 and padding 4, a 120 x 90
    // widget leaves 110 x 80 for the picture.
    const int inset = FBorderWidth + FPadding;
    const QRect area = rect().adjusted(inset, inset, -inset, -inset);
    return ImageTargetRect(FImage.size(), area, FStretch, FProportional, FCenter);
}

void TkvtImage::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    if (FBuffer.size() != size())
        FBuffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&FBuffer);
    if (parentWidget())
        painter.fillRect(FBuffer.rect(), ColorToQColor(FBackgroundColor));
    if (FBorderWidth > 0) {
        QPen pen(ColorToQColor(FBorderColor), FBorderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen draws centred on its path, so moving the rectangle in by half the width keeps the
        // whole border inside the widget.
        const qreal half = FBorderWidth / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
    }
    const int inset = FBorderWidth + FPadding;
    // When border and padding use up the widget, the picture is skipped, as ImageTargetRect would
    // return an empty area.
    if (!IsEmpty() && width() - 2 * inset > 0 && height() - 2 * inset > 0) {
        const QRect target = TargetRect();
        if (target.size() == FImage.size()) {
            painter.drawImage(target.topLeft(), FImage);
        } else {
            if (FScaled.isNull() || FScaledSize != target.size() || FScaledQuality != FQuality) {
                // The target already has the wanted proportions, so the ratio is ignored here to
                // hit its size exactly. Repaints then reuse this copy.
                FScaled = FImage.scaled(target.size(), Qt::IgnoreAspectRatio,
                                        FQuality == TkvtImageQuality::iqLow ? Qt::FastTransformation
                                                                            : Qt::SmoothTransformation);
                FScaledSize = target.size();
                FScaledQuality = FQuality;
            }
            painter.drawImage(target.topLeft(), FScaled);
        }
    }
    // The painter must release FBuffer before the buffer is drawn onto the widget.
    painter.end();
    QPainter(this).drawImage(0, 0, FBuffer);
}
