#pragma once

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"

#include <QImage>
#include <QWidget>

class QIODevice;
class TkvtDataRecord;

using Widgets::TColor;

// A windowless control that shows one picture, scaled into its client area, and moves it between
// files, table fields (Base64 text) and the screen. Pictures come from fields any user of the
// firm can set, so reading is bounded: PNG and JPEG only, told apart by their content, at most
// kMaxImageBytes of data and kMaxImageSide pixels a side, strict Base64. A picture that breaks a
// rule leaves the control empty, raises OnChange and reaches the caller as EkvtImageError.
// Main thread only.

enum class TkvtImageFormat : quint8 { ifPNG, ifJPEG };
enum class TkvtImageQuality : quint8 { iqLow, iqMedium, iqHigh };

class EkvtImageError : public Rtl::Exception {
public:
    using Rtl::Exception::Exception;
};

inline constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;
inline constexpr int kMaxImageSide = 10000;
inline constexpr int kBase64LineLength = 76;

// Where a picture of APicture's size goes in AArea: scaled to fit (Stretch with Proportional, so
// small pictures grow too), to the area (Stretch alone) or at its own size, centred or at the
// top-left corner. Any side below 1: the whole area.
QRect ImageTargetRect(const QSize &APicture, const QRect &AArea, bool AStretch, bool AProportional, bool ACenter);
// The strict reading of a Base64 text (no blanks, padding in place); the error names the defect
// and its position.
QByteArray DecodeBase64Strict(const QString &AText);
// Standard Base64 in lines of kBase64LineLength characters separated by CR LF.
QString EncodeBase64Lines(const QByteArray &ABytes);

class TkvtImage : public QWidget, public Widgets::TComponent {
    Q_OBJECT

public:
    explicit TkvtImage(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtImage() override;

    // The picture shown (a null image when empty). Setting copies it: an empty image clears.
    const QImage &Picture() const { return FImage; }
    void SetPicture(const QImage &AValue);
    TkvtImageQuality Quality() const { return FQuality; }
    void SetQuality(TkvtImageQuality AValue);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor AValue);
    // The background.
    TColor Color() const { return FBackgroundColor; }
    void SetColor(TColor AValue);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool AValue);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool AValue);
    bool Proportional() const { return FProportional; }
    void SetProportional(bool AValue);
    bool Center() const { return FCenter; }
    void SetCenter(bool AValue);
    // Negative values become 0.
    int Padding() const { return FPadding; }
    void SetPadding(int AValue);
    // The cleaned Base64 text the picture came from; empty when it came from elsewhere.
    const QString &Base64String() const { return FBase64Cache; }

    // Blanks, line breaks and a "data:...," prefix are dropped first; the same text as the
    // current one does nothing; an empty one clears.
    void LoadFromBase64(const QString &ABase64);
    // "Файл не найден: %s" (Rtl::EFileNotFoundException) for a missing file.
    void LoadFromFile(const QString &AFileName);
    void LoadFromBytes(const QByteArray &ABytes);
    // From position 0; nullptr clears.
    void LoadFromStream(QIODevice *AStream);
    // A null value clears.
    void LoadFromField(const TkvtDataRecord *ARecord, const QString &AFieldName);
    void Clear();
    bool IsEmpty() const { return FImage.isNull() || FImage.width() == 0 || FImage.height() == 0; }

    // PNG with alpha, or JPEG on white with the quality clamped to 1 .. 100. Nothing (empty) for
    // an empty control.
    void SaveToStream(QIODevice *AStream, TkvtImageFormat AFormat, int AJpegQuality = 90) const;
    QByteArray SaveToBytes(TkvtImageFormat AFormat, int AJpegQuality = 90) const;
    QString SaveToBase64(TkvtImageFormat AFormat, bool AIncludeDataURI = false, int AJpegQuality = 90) const;
    // The Base64 text (null for an empty control) into the field: silently, or as a tracked edit.
    // ARegisterAsBlob makes the table send the field as a blob.
    void SaveToField(TkvtDataRecord *ARecord, const QString &AFieldName, TkvtImageFormat AFormat,
                     bool ARegisterAsBlob = true, bool ASilent = false, bool AIncludeDataURI = false,
                     int AJpegQuality = 90) const;
    // Where the picture is drawn now.
    QRect TargetRect() const;

    Widgets::TNotifyEvent OnChange;

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    // Replaces the picture and tells: OnChange, repaint.
    void SetImage(QImage AImage, const QString &ABase64);
    // The picture could not be read: the control is left empty and told so.
    [[noreturn]] void Fail(const QString &AMessage);
    void Changed();
    template <class T>
    void Store(T &AField, const T &AValue)
    {
        if (AField == AValue)
            return;
        AField = AValue;
        update();
    }

    QImage FImage;
    QImage FBuffer;
    // The picture scaled to the target, kept while size and quality stay.
    mutable QImage FScaled;
    mutable QSize FScaledSize;
    mutable TkvtImageQuality FScaledQuality = TkvtImageQuality::iqHigh;
    QString FBase64Cache;
    int FBorderWidth = 0;
    TColor FBorderColor = Widgets::clBlack;
    TColor FBackgroundColor = Widgets::clWindow;
    bool FTransparent = false;
    bool FStretch = true;
    bool FProportional = true;
    bool FCenter = true;
    int FPadding = 0;
    TkvtImageQuality FQuality = TkvtImageQuality::iqHigh;
};
