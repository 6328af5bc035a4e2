/*
 * Shows the print forms of orders, bookkeeping documents, labels, markers and the order journal in
 * one preview window, and prints or exports them. fMODE and the section in gPrimary.P decide the
 * template, the head record and the data lists. RebuildReport takes a fresh template, sets its
 * texts and variables, binds the lists through fraREPORT and ends in ShowPrepared, which hands the
 * pages to the preview; labels go through ShowLabels instead. Order data comes from an
 * IBlanksSource looked up anew by FSourceResolver. PDF, XLSX and ODT exports read the pages of the
 * current FReport, while the XML is built from the records.
 */
#include "Velmora_2/Sections/uBlanks.h"

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umVatRates.h"
#include "Velmora_2/Sections/BuchUtils.h"
#include "Velmora_2/Sections/uMail.h"
#include "Velmora_2/Sections/ucEDOExporter.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Report/Report.Odt.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/Report/Report.Xlsx.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kDocumentNotChosen = QStringLiteral("Не выбран документ");

QString S(const TkvtDataRecord *ARec, const QString &AField)
{
    return TkvtDataRecord::SafeGetStr(ARec, AField);
}

// A value of the payment code: no field separators or line breaks of its own.
QString QrValue(const QString &AValue)
{
    QString v = AValue;
    // PaymentQrText parts its fields with "|", so one inside a value would start a false field:
    // "A|B" becomes "AB".
    v.remove(u'|').remove(u'\r').remove(u'\n');
    return v;
}

// Money as whole kopecks. The product is rounded, not cut, because a double can fall just short:
// 1.15 * 100 is 114.99999999999999, which a plain cast would make 114.
qint64 Kopecks(double AAmount)
{
    return qint64(std::llround(Rtl::RoundMoney(AAmount, 2) * 100));
}

QString DateText(Rtl::TDateTime AValue)
{
    return Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), AValue);
}

// Entry n - 1 holds the word for n. Both count tables need all twenty entries, as CountWord
// indexes them up to 20.
const char *const kCountNominative[] = {"один", "два", "три", "четыре", "пять", "шесть", "семь",
                                        "восемь", "девять", "десять", "одиннадцать", "двенадцать",
                                        "тринадцать", "четырнадцать", "пятнадцать", "шестнадцать",
                                        "семнадцать", "восемнадцать", "девятнадцать", "двадцать"};
const char *const kCountPrepositional[] = {"одном", "двух", "трех", "четырех", "пяти", "шести", "семи",
                                           "восьми", "девяти", "десяти", "одиннадцати", "двенадцати",
                                           "тринадцати", "четырнадцати", "пятнадцати", "шестнадцати",
                                           "семнадцати", "восемнадцати", "девятнадцати", "двадцати"};
const char *const kMonthsGenitive[] = {"января", "февраля", "марта", "апреля", "мая", "июня",
                                       "июля", "августа", "сентября", "октября", "ноября", "декабря"};

Rtl::TVariant CountWord(const QList<Rtl::TVariant> &AArgs, const char *const *AWords)
{
    // A wrong number of arguments or a null count prints as nothing instead of stopping the form.
    if (AArgs.size() != 1 || AArgs[0].IsNull())
        return QString();
    const qint64 n = AArgs[0].ToInt64();
    // Past twenty the forms print the number itself.
    return n >= 1 && n <= 20 ? QString::fromUtf8(AWords[n - 1]) : QString::number(n);
}

// The blank mode whose export buttons name a document of the documents section.
QString DocsTitlePrefix(TBlankMode AMode, bool AInvoicePressed)
{
    switch (AMode) {
    case TBlankMode::bmBILL: return QStringLiteral("Счет № ");
    case TBlankMode::bmACT: return QStringLiteral("Акт № ");
    case TBlankMode::bmINVOICE: return QStringLiteral("Накладная № ");
    // This mode serves two documents; the first caption button stands for the invoice, the second
    // for the УПД.
    case TBlankMode::bmWAYBILL: return AInvoicePressed ? QStringLiteral("Счет-фактура № ") : QStringLiteral("УПД № ");
    default: return {};
    }
}


// A document's number as its form prints it.
QString PrintedNumber(const TkvtDataRecord *ADoc)
{
    // Joined without separators, so any dash or slash has to be part of the prefix or postfix:
    // "А-", "195" and "/26" print as "А-195/26".
    return S(ADoc, QStringLiteral("PREFIX")) + S(ADoc, QStringLiteral("NUM")) + S(ADoc, QStringLiteral("POSTFIX"));
}

// A text as part of a file name: a "/" of a number such as "195/26" would name a folder.
QString FileNamePart(QString AText)
{
    // "195/26" becomes "195_26"; the argument is a copy, so the caller's text is untouched.
    return AText.replace(u'/', u'_').replace(u'\\', u'_');
}

// The transfer-document XML exists only for the fourth kind shown by the documents section.
bool TransferXmlAvailable(TBlankMode AMode) { return gPrimary.P == kSectionDocs && AMode == TBlankMode::bmWAYBILL; }

// Captions of the five variant buttons. SetupModeButtons puts them back before a mode sets its
// own, so captions of an earlier mode do not linger.
const char *const kVariantCaptions[] = {"Сокращенный", "Основной", "Расширенный", "Основной +", "Расширенный +"};

// The labels toolbar: the green "+ Текущий заказ", the broom and the places caption, on one row.
const char kLabelsBarCss[] =
    "body{margin:0;background:#f5f6f8;font-family:'Fira Sans';font-size:14px;color:#263042;}"
    "div.bar{padding:9px 8px;white-space:nowrap;}"
    "a.btn{display:inline-block;padding:5px 12px;margin-right:6px;border-radius:4px;background:#e4e6ec;cursor:pointer;}"
    "a.btn.green{background:#85BA38;color:white;}"
    "a.btn img{vertical-align:middle;}"
    "span.caption{display:inline-block;padding:5px 6px;color:#606a7a;}";
// The ids here are the ones paORDERS_TOPElementClickEx compares with, and the picture name "broom"
// is the one LabelsBarPicture answers to; change them together.
const char kLabelsBarHtml[] =
    "<div class=\"bar\">"
    "<a class=\"btn green\" id=\"append_cur_order\">+ Текущий заказ</a>"
    "<a class=\"btn\" id=\"clear_all\" title=\"Удалить все этикетки\"><img src=\"broom\"/></a>"
    "<span class=\"caption\" id=\"htePLACES\">Количество мест</span>"
    "</div>";
// The broom is the data module's "edit-clear-all" icon, at the height of the bar's text.
constexpr int kBroomIcon = 47;
constexpr int kBroomSize = 18;

QImage LabelsBarPicture(const QString &ASource)
{
    // Another picture name, or no data module yet, gives a null image, and the bar then has no
    // broom.
    if (ASource != u"broom" || !DMM)
        return {};
    // A list made for this single icon, which is why the picture is taken from index 0.
    Widgets::TImageList icon(kBroomSize, kBroomSize);
    if (icon.AddSvg(DMM->Resources().Svg(QStringLiteral("svgs_MAINICONS"), kBroomIcon)) < 0)
        return {};
    return icon.Image(0).toImage();
}

} // namespace

// Makes a string literal of the report's expression language: the text goes between single quotes
// and quotes inside it are doubled, so O'Neil becomes 'O''Neil'.
QString QuotedReportText(const QString &AText)
{
    return u'\'' + QString(AText).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Prepares a data text as the value of a report variable. Text of one line comes back as a quoted
// literal; text with line breaks comes back unquoted, with its breaks made uniform.
QString LiteralReportText(const QString &AText)
{
    QString text = AText;
    // All breaks become "\n" first and "\r\n" second. Replacing "\n" straight away would turn an
    // existing "\r\n" into "\r\r\n".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text.contains(QLatin1String("\r\n")) ? text : QuotedReportText(text);
}

// Builds the text of a bill's payment code: a fixed head, name=value fields parted by "|", and the
// sum last. RebuildReport asks for it only when the bill's template has an object named Barcode2D.
QString PaymentQrText(const TkvtDataRecord &ABill)
{
    const TkvtDataRecord *b = &ABill;
    const int vatID = b->GetInt(QStringLiteral("VAT_VALUE_ID"));
    QString purpose = QStringLiteral("Оплата по счету № %1 от %2. ")
                          .arg(S(b, QStringLiteral("NUM")), DateText(b->GetDateTime(QStringLiteral("CREATED"))));
    // VAT id 0 stands for a bill without VAT; any other id prints the rate's label and the VAT sum
    // with two decimals.
    if (vatID == 0)
        purpose += QStringLiteral("НДС не облагается.");
    else
        purpose += QStringLiteral("В т.ч. НДС ") + VatRates::VatLabel(vatID) + QStringLiteral(" - ") +
                   Rtl::FormatFloat(QStringLiteral("0.00"), Rtl::RoundMoney(b->GetFloat(QStringLiteral("VAT_SUM")), 2)) +
                   QStringLiteral(" руб.");
    // The fields go out in this order, and each value passes through QrValue in the loop below.
    const std::pair<const char *, QString> fields[] = {
        {"Name", S(b, QStringLiteral("RECIPIENT_F1_NAME"))},
        {"PersonalAcc", S(b, QStringLiteral("RECIPIENT_F5_RA_SCHET"))},
        {"BankName", S(b, QStringLiteral("RECIPIENT_F8_BANK"))},
        {"BIC", S(b, QStringLiteral("RECIPIENT_F7_BIK"))},
        {"CorrespAcc", S(b, QStringLiteral("RECIPIENT_F6_KO_SCHET"))},
        {"KPP", S(b, QStringLiteral("RECIPIENT_F4_KPP"))},
        {"PayeeINN", S(b, QStringLiteral("RECIPIENT_F3_INN"))},
        {"Purpose", purpose},
        {"LastName", S(b, QStringLiteral("CONTRACTOR_F1_NAME"))},
        {"PayerAddress", S(b, QStringLiteral("CONTRACTOR_F2_ADDRESS"))},
    };
    QString text = QStringLiteral("ST00011|");
    for (const auto &[name, value] : fields)
        text += QLatin1String(name) + u'=' + QrValue(value) + u'|';
    // The sum is in whole kopecks and ends the text without a separator: 1234.5 gives
    // "Sum=123450".
    return text + QStringLiteral("Sum=") + QString::number(Kopecks(b->GetFloat(QStringLiteral("RETAIL_SUM"))));
}

// The line under a bill or an act: the total in words, then the VAT. It raises where
// CurrencyToWords does, for a negative total or one above its limit.
QString AmountInWordsText(double ARetailSum, int AVatValueID, const QString &AVatName, double AVatSum)
{
    const QString words = CurrencyToWords(ARetailSum);
    // The words already end with a blank, so the VAT name can follow them directly.
    if (AVatValueID == 0)
        return words + AVatName;
    // Splitting whole kopecks keeps roubles and kopecks in step: 200.05 is 20005, which gives 200
    // and "05".
    const qint64 vat = Kopecks(AVatSum);
    // The trailing blank is cut here, so the comma stands right after the last word.
    return words.trimmed() + QStringLiteral(", в т.ч. НДС ") + AVatName + QStringLiteral(" - ") +
           QString::number(vat / 100) + QStringLiteral(" руб. ") +
           QStringLiteral("%1").arg(vat % 100, 2, 10, QLatin1Char('0')) + QStringLiteral(" коп. ");
}

// One line for a seller or buyer. INN 123 with KPP 45 ends in "ИНН/КПП: 123/45", with a blank KPP
// in "ИНН/КПП: 123". Without a name the line stays empty, even if the other two are known.
QString SellerBuyerLine(const QString &AName, const QString &AINN, const QString &AKPP)
{
    if (AName.isEmpty())
        return AName;
    // An entrepreneur has no KPP: the INN stands alone.
    return AName + QStringLiteral(", ИНН/КПП: ") + AINN + (AKPP.trimmed().isEmpty() ? QString() : u'/' + AKPP);
}

QString PartyText(const QString &AName, const QString &AINN, const QString &AKPP, const QString &AAddress)
{
    QString text = AName;
    // Adds a part together with its lead-in, or neither, so a missing KPP leaves no bare ", КПП "
    // behind.
    const auto add = [&text](const QString &APrefix, const QString &AValue) {
        if (!AValue.trimmed().isEmpty())
            text += APrefix + AValue;
    };
    add(QStringLiteral(", ИНН "), AINN);
    add(QStringLiteral(", КПП "), AKPP);
    add(QStringLiteral(", "), AAddress);
    return text;
}

// Lists the requisites of one party, a line each. APrefix picks the party: "RECIPIENT_" with
// "F3_INN" reads RECIPIENT_F3_INN. Phone and e-mail fields do not follow that pattern, so their
// full names are passed in.
QString RequisitesLines(const TkvtDataRecord &ADoc, const QString &APrefix, const QString &APhoneField,
                        const QString &AEmailField)
{
    const std::pair<const char *, QString> lines[] = {
        {"Юр. адрес: ", APrefix + QStringLiteral("F2_ADDRESS")}, {"ОГРН: ", APrefix + QStringLiteral("F9_OGRN")},
        {"ИНН: ", APrefix + QStringLiteral("F3_INN")},             {"КПП: ", APrefix + QStringLiteral("F4_KPP")},
        {"Расчетный счет: ", APrefix + QStringLiteral("F5_RA_SCHET")},
        {"Кор. счет: ", APrefix + QStringLiteral("F6_KO_SCHET")},  {"БИК: ", APrefix + QStringLiteral("F7_BIK")},
        {"Банк: ", APrefix + QStringLiteral("F8_BANK")},           {"Телефон: ", APhoneField},
        {"Е-mail: ", AEmailField},
    };
    QString text;
    for (const auto &[caption, field] : lines) {
        const QString value = S(&ADoc, field);
        // A blank requisite drops its whole line, caption included. Each line kept ends with a
        // break, so the block reaches the report unquoted through LiteralReportText.
        if (!value.trimmed().isEmpty())
            text += QString::fromUtf8(caption) + value + QStringLiteral("\r\n");
    }
    return text;
}

// The folder proposed for a document's files: "docs" and "195" give "docs/000195". An empty number
// gives the source folder itself. The folder is only named here; whoever saves into it creates it.
QString ExportFolder(const QString &ASourceFolder, const QString &ANumber)
{
    if (ANumber.isEmpty())
        return ASourceFolder;
    QString folder = ASourceFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // Padding only ever lengthens: a number of more than six characters stays whole.
    return folder + ANumber.rightJustified(6, u'0');
}

// The order number for a marker; an order of several items gets a second line such as "(2 из 3)".
// The title is quoted or not by LiteralReportText, depending on that second line.
QString MarkerTitleValue(qint64 AOrderID, int APosition, int AItemCount)
{
    const QString title = QStringLiteral("ЗАКАЗ ") + QString::number(AOrderID);
    if (AItemCount < 2)
        return LiteralReportText(title);
    return LiteralReportText(title + QStringLiteral("\r\n(%1 из %2)").arg(APosition).arg(AItemCount));
}

// Gives a report the functions its templates may call. Template() does this for each report it
// creates, since a new report starts with a registry of its own. A wrong number of arguments or a
// null first argument yields an empty text.
void RegisterBlankFunctions(Report::TFunctionRegistry &AFunctions)
{
    AFunctions.Register(QStringLiteral("SUM_IN_WORDS"), [](const QList<Rtl::TVariant> &AArgs) -> Rtl::TVariant {
        if (AArgs.size() != 1 || AArgs[0].IsNull())
            return QString();
        // A negative sum, or one above kMaxRoublesInWords, raises out of this function.
        return CurrencyToWords(AArgs[0].ToDouble());
    });
    AFunctions.Register(QStringLiteral("COUNT_WORDS"),
                        [](const QList<Rtl::TVariant> &AArgs) { return CountWord(AArgs, kCountNominative); });
    AFunctions.Register(QStringLiteral("COUNT_WORDS_PREP"),
                        [](const QList<Rtl::TVariant> &AArgs) { return CountWord(AArgs, kCountPrepositional); });
    AFunctions.Register(QStringLiteral("COUNT_NOUN"), [](const QList<Rtl::TVariant> &AArgs) -> Rtl::TVariant {
        if (AArgs.size() != 4 || AArgs[0].IsNull())
            return QString();
        // After the count the template passes the noun's forms in the order one, few, many, as
        // WordForCount takes them.
        return WordForCount(AArgs[0].ToInt64(), AArgs[1].ToString(), AArgs[2].ToString(), AArgs[3].ToString());
    });
    AFunctions.Register(QStringLiteral("LONG_DATE"), [](const QList<Rtl::TVariant> &AArgs) -> Rtl::TVariant {
        if (AArgs.size() != 1 || AArgs[0].IsNull() || AArgs[0].IsEmpty())
            return QString();
        int y = 0, m = 0, d = 0;
        Rtl::DecodeDate(AArgs[0].ToDateTime(), y, m, d);
        // Day 5 and month 3 give "05 марта". The clamp keeps the index inside the table of twelve
        // months.
        return QStringLiteral("%1 %2 %3 года")
            .arg(d, 2, 10, QLatin1Char('0'))
            .arg(QString::fromUtf8(kMonthsGenitive[std::clamp(m, 1, 12) - 1]))
            .arg(y);
    });
}

namespace {

// Lets an order tab act as a source of blanks by passing each request on to the frame. It keeps
// only a reference, so it must not outlive the frame; the resolver makes a new one at each call in
// the orders section.
class TOrderTabBlanksSource final : public IBlanksSource {
public:
    explicit TOrderTabBlanksSource(IFrORDER &AFrame) : FFrame(AFrame) {}
    TkvtVTAdapter *BlanksOrderAdapter() const override { return FFrame.vtaWO_ORDERS(); }
    TkvtDataList *BlanksList(TBlanksListRole ARole) const override
    {
        switch (ARole) {
        case TBlanksListRole::blrOrders: return FFrame.kvtWO_ORDERS();
        case TBlanksListRole::blrItems: return FFrame.kvtWO_PROD();
        case TBlanksListRole::blrComponents: return FFrame.kvtWO_PROD_COMP();
        case TBlanksListRole::blrPrepress: return FFrame.kvtWO_PROD_COMP_PREPR();
        case TBlanksListRole::blrPostpress: return FFrame.kvtWO_PROD_COMP_POSTP();
        // The interface has no accessor for this list, so it is looked up by object name among the
        // frame's children. The result is null when the frame is no QObject or has no such child.
        case TBlanksListRole::blrTechCardMaterials: {
            auto *owner = dynamic_cast<QObject *>(&FFrame);
            return owner ? owner->findChild<TkvtDataList *>(QStringLiteral("kvtVIRT_TECH_CARD_MAT")) : nullptr;
        }
        }
        // Reached only for a role outside the cases above.
        return nullptr;
    }
    qint64 BlanksCurOrderID() const override { return FFrame.CurOrderID(); }

private:
    IFrORDER &FFrame;
};

} // namespace

std::unique_ptr<IBlanksSource> OrderTabBlanksSource(IFrORDER &AFrame)
{
    return std::make_unique<TOrderTabBlanksSource>(AFrame);
}

// ---- TfrmBLANKS ----

TfrmBLANKS::TfrmBLANKS() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmBLANKS"));
    setMinimumSize(1220, 900);
    resize(1202, 853);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pnlCaption = new Html::THtmlPanel(this);
    pnlCaption->setObjectName(QStringLiteral("pnlCaption"));
    pnlCaption->setFixedHeight(kCaptionHeight);
    // A bar, not a page: its buttons sit over it and it never scrolls.
    pnlCaption->setFrameShape(QFrame::NoFrame);
    pnlCaption->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pnlCaption->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // SetTitle finds this element by its id and writes the title into it; it starts empty.
    pnlCaption->SetHtml(QStringLiteral("<div id=\"blancTitle\" style=\"padding:8px;font-weight:bold\"></div>"));
    auto *captionRow = new QHBoxLayout(pnlCaption);
    // The buttons lie in a layout over the panel, so the wide left margin keeps the title beneath
    // them readable.
    captionRow->setContentsMargins(200, 3, 3, 3);
    // Tags run from 1 to 5 and array indexes from 0 to 4. The tag matters beyond the look:
    // sbuBL_MODE_1Click stores it as the document type.
    for (int i = 0; i < 5; ++i) {
        auto *b = new TkvtSpeedButton(pnlCaption, this);
        b->setObjectName(QStringLiteral("sbuBL_MODE_%1").arg(i + 1));
        b->SetTag(i + 1);
        // All five share group 1 until the labels mode moves the third and fourth into group 2.
        b->SetGroupIndex(1);
        b->SetCaption(QString::fromUtf8(kVariantCaptions[i]));
        b->setFixedSize(kModeButtonWidth, kCaptionButtonHeight);
        b->OnClick = [this](QObject *ASender) { sbuBL_MODE_1Click(ASender); };
        captionRow->addWidget(b);
        sbuBL_MODE[size_t(i)] = b;
    }
    captionRow->addStretch();
    kvtSpeedButton1 = new TkvtSpeedButton(pnlCaption, this);
    kvtSpeedButton1->setObjectName(QStringLiteral("kvtSpeedButton1"));
    kvtSpeedButton1->SetCaption(QStringLiteral("☰"));
    kvtSpeedButton1->setFixedSize(kCaptionButtonWidth, kCaptionButtonHeight);
    kvtSpeedButton1->OnClick = [this](QObject *) { kvtSpeedButton1Click(); };
    captionRow->addWidget(kvtSpeedButton1);
    // It gets no click handler here; BindCaptionControls below receives it together with the
    // caption panel.
    sbuCLOSE = new TkvtSpeedButton(pnlCaption, this);
    sbuCLOSE->setObjectName(QStringLiteral("sbuCLOSE"));
    sbuCLOSE->SetCaption(QStringLiteral("✕"));
    sbuCLOSE->setFixedSize(kCaptionButtonWidth, kCaptionButtonHeight);
    captionRow->addWidget(sbuCLOSE);
    root->addWidget(pnlCaption);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    paEXPORT = new QWidget(this);
    paEXPORT->setObjectName(QStringLiteral("paEXPORT"));
    paEXPORT->setFixedWidth(kExportWidth);
    auto *exportColumn = new QVBoxLayout(paEXPORT);
    exportColumn->setContentsMargins(kExportMargin, kExportMargin, kExportMargin, kExportMargin);
    exportColumn->setSpacing(kExportMargin);
    // In the column's order: XML, print, mail, PDF, ODT, XLS.
    const std::pair<int, const char *> exports[] = {{6, "XML"}, {1, "Печать"}, {2, "Почта"},
                                                    {3, "PDF"}, {5, "ODT"},    {4, "XLS"}};
    // The tag is also the array index, so sbuEXPORT[6] is the XML button although it stands first
    // in the column. SetupModeButtons relies on that index.
    for (const auto &[tag, caption] : exports) {
        auto *b = new TkvtSpeedButton(paEXPORT, this);
        b->setObjectName(QStringLiteral("sbuEXPORT_%1").arg(tag));
        b->SetTag(tag);
        b->SetCaption(QString::fromUtf8(caption));
        // The button has no size of its own; a layout would give it none.
        b->setFixedSize(kExportWidth - 2 * kExportMargin, kExportButtonHeight);
        b->Font().SetSize(8);
        b->OnClick = [this](QObject *ASender) { sbuEXPORTClick(ASender); };
        exportColumn->addWidget(b);
        sbuEXPORT[size_t(tag)] = b;
    }
    exportColumn->addStretch();
    body->addWidget(paEXPORT);

    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    paORDERS_TOP = new Html::THtmlPanel(this);
    paORDERS_TOP->setObjectName(QStringLiteral("paORDERS_TOP"));
    paORDERS_TOP->setFrameShape(QFrame::NoFrame);
    paORDERS_TOP->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paORDERS_TOP->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The resolver and the style go in ahead of the markup that refers to them.
    paORDERS_TOP->SetImageResolver(LabelsBarPicture);
    paORDERS_TOP->SetStyleSheet(QString::fromUtf8(kLabelsBarCss));
    paORDERS_TOP->SetHtml(QString::fromUtf8(kLabelsBarHtml));
    // Only single clicks on elements with an id count, so a double click adds no further action of
    // its own.
    paORDERS_TOP->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick && !AEvent.Element.Id().isEmpty())
            paORDERS_TOPElementClickEx(AEvent.Element.Id());
    };
    // The bar starts hidden; the labels mode gives it a height.
    SetLabelsBarHeight(0);
    right->addWidget(paORDERS_TOP);
    frxPREVIEW = new Report::TPreviewWidget(this);
    frxPREVIEW->setObjectName(QStringLiteral("frxPREVIEW"));
    right->addWidget(frxPREVIEW, 1);
    body->addLayout(right, 1);
    root->addLayout(body, 1);

    // The wheel anywhere over the window goes to the preview.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);

    // FormCreate.
    TFormHelper::Instance().BindCaptionControls(pnlCaption, sbuCLOSE, nullptr, nullptr);
    // The starting state, first variant and order form, holds until the caller sets another mode.
    sbuBL_MODE[0]->SetDown(true);
    fMODE = TBlankMode::bmORDER_FORM;
    // Finds the source for the section open at the moment of the call, so the window follows a
    // change of tab. In the orders section each call replaces FOrderTabSource and destroys the one
    // before it: a pointer obtained earlier must not be used after another call.
    FSourceResolver = [this]() -> IBlanksSource * {
        if (gPrimary.P == kSectionOrders) {
            IFrORDER *frame = gOrders.FrORDERS ? gOrders.FrORDERS->GetCurrentFrame() : nullptr;
            FOrderTabSource = frame ? OrderTabBlanksSource(*frame) : nullptr;
            return FOrderTabSource.get();
        }
        if (gPrimary.P == kSectionTasks)
            return dynamic_cast<IBlanksSource *>(gSections.FrTASKS);
        // Other sections have no source; bills, acts, invoices and the journal are read from the
        // lists of DMM.
        return nullptr;
    };
    // Asks for the file to export to. The folder is created first, so the dialog can open in it
    // even for a document exported for the first time. The dialog does not ask before an existing
    // file is replaced.
    OnAskExportFile = [this](const QString &AFolder, const QString &AFileName, const QString &AFilter) {
        QDir().mkpath(AFolder);
        return QFileDialog::getSaveFileName(this, QString(), QDir(AFolder).filePath(AFileName), AFilter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    gSections.frmBLANKS = this;
}

TfrmBLANKS::~TfrmBLANKS()
{
    // A window destroyed without being closed must also take its hook off DMA.
    FormClose();
    // The adapter and the preview point into the report, so both let go of it before the members,
    // the owned report among them, are destroyed.
    fraREPORT.SetReport(nullptr);
    frxPREVIEW->SetPages(nullptr);
    // Another window may have put itself here since, so only a pointer to this one is cleared.
    if (gSections.frmBLANKS == this)
        gSections.frmBLANKS = nullptr;
    if (frmBLANKS == this)
        frmBLANKS = nullptr;
}

// Without a data module the window loads resources of its own, once, on first need, so a form can
// still be built.
TDMMResources &TfrmBLANKS::Resources()
{
    if (DMM)
        return DMM->Resources();
    if (!FOwnResources)
        FOwnResources = std::make_unique<TDMMResources>();
    return *FOwnResources;
}

// Each build starts from the template as stored, so no text or variable of an earlier document
// stays behind.
Report::TReport *TfrmBLANKS::Template(const QString &AComponent)
{
    // The preview holds the old report's pages and the adapter the old report itself. Both must
    // drop them here, because the assignment below destroys that report.
    frxPREVIEW->SetPages(nullptr);
    fraREPORT.SetReport(nullptr);
    FOwnedReport = Resources().CreateReport(AComponent);
    RegisterBlankFunctions(FOwnedReport->Functions());
    // FReport only points at the report FOwnedReport owns, and becomes invalid with the next call
    // of this method.
    FReport = FOwnedReport.get();
    return FReport;
}

Rtl::TDateTime TfrmBLANKS::GetStartPeriod() const { return Rtl::Date(); }
Rtl::TDateTime TfrmBLANKS::GetEndPeriod() const { return Rtl::Date(); }

QString TfrmBLANKS::TitleText() const { return FCaptionTitle; }

void TfrmBLANKS::SetTitle(const QString &ACaptionBar, const QString &AWindow)
{
    FCaptionTitle = ACaptionBar;
    if (Html::THtmlElement e = pnlCaption->ElementById(QStringLiteral("blancTitle")))
        e.SetInnerText(ACaptionBar);
    setWindowTitle(AWindow);
}

// Height and visibility go together: zero hides the bar altogether.
void TfrmBLANKS::SetLabelsBarHeight(int AHeight)
{
    FLabelsBarHeight = AHeight;
    paORDERS_TOP->setFixedHeight(AHeight);
    paORDERS_TOP->setVisible(AHeight > 0);
}

// The number, from 1, of the first pressed button from the left, or 1 when none is down. In labels
// mode, where two groups can each have a pressed button, this gives the printer and not the
// format.
int TfrmBLANKS::PressedVariant() const
{
    for (size_t i = 0; i < sbuBL_MODE.size(); ++i)
        if (sbuBL_MODE[i]->Down())
            return int(i) + 1;
    return 1;
}

// Templates declare different variables. Skipping the undeclared ones lets RebuildReport offer one
// list of values to each of them.
void TfrmBLANKS::SetVariableIfDeclared(const QString &AName, const QString &AValue)
{
    if (FReport && FReport->HasVariable(AName))
        FReport->SetVariable(AName, AValue);
}

// Replaces the text of a report object; brackets in it are still read as expressions. An object
// that is missing or holds no text is passed over, as not every template has each one.
void TfrmBLANKS::SetObjectText(const QString &AObject, const QString &AText)
{
    if (auto *t = dynamic_cast<Report::TTextObject *>(FReport ? FReport->FindObject(AObject) : nullptr)) {
        t->Source = AText;
        // The source and its parsed form have to change together, or the object would go on
        // holding the template of its old text.
        t->Text = Report::TTextTemplate::Parse(AText);
    }
}

void TfrmBLANKS::SetObjectLiteral(const QString &AObject, const QString &AText)
{
    if (!FReport || !FReport->FindObject(AObject))
        return;
    // Texts from the data never read as expressions: the object shows a variable holding them.
    const QString variable = QStringLiteral("TEXT_") + AObject.toUpper();
    // For memoCUSTOMER the object shows "[TEXT_MEMOCUSTOMER]" and the customer's text goes into
    // that variable, so a "[" in a company name is printed as it is.
    SetObjectText(AObject, u'[' + variable + u']');
    FReport->SetVariable(variable, LiteralReportText(AText));
}

// Visibility in the report is an expression, so the fixed answer is given as a parsed True or
// False.
void TfrmBLANKS::SetObjectVisible(const QString &AObject, bool AVisible)
{
    if (Report::TReportObject *o = FReport ? FReport->FindObject(AObject) : nullptr)
        o->Visible = Report::TExpression::Parse(AVisible ? QStringLiteral("True") : QStringLiteral("False"));
}

// The row selected in the documents section for one kind of document. It is null when the section
// does not exist, the mode has no list there, or nothing is selected.
TkvtDataRecord *TfrmBLANKS::CurrentDocsRecord(TBlankMode AMode) const
{
    IFrDOCS *docs = gSections.FrDOCS;
    if (!docs)
        return nullptr;
    TkvtVTAdapter *a = nullptr;
    switch (AMode) {
    case TBlankMode::bmBILL: a = docs->vtaBK_DOCS_1_SCH(); break;
    case TBlankMode::bmACT: a = docs->vtaBK_DOCS_2_ACT(); break;
    case TBlankMode::bmINVOICE: a = docs->vtaBK_DOCS_3_NAK(); break;
    case TBlankMode::bmWAYBILL: a = docs->vtaBK_DOCS_4_FAC(); break;
    default: break;
    }
    return a ? a->CurrentRecord() : nullptr;
}

// The bill of an order, found by its ORDER_ID. It is null without an order, without the bills
// list, or when the order has no bill yet, so callers must test it.
TkvtDataRecord *TfrmBLANKS::OrderBill(TkvtDataRecord *AOrder) const
{
    if (!AOrder || !DMM || !DMM->kvtBK_DOCS_1_SCH)
        return nullptr;
    return DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ORDER_ID"), AOrder->GetInt64(QStringLiteral("ID")));
}

TkvtDataRecord *TfrmBLANKS::SourceOrderRecord() const
{
    IBlanksSource *source = FSourceResolver ? FSourceResolver() : nullptr;
    TkvtVTAdapter *adapter = source ? source->BlanksOrderAdapter() : nullptr;
    return adapter ? adapter->CurrentRecord() : nullptr;
}

// Gives -1 when the current section has no source.
qint64 TfrmBLANKS::SourceOrderID() const
{
    IBlanksSource *source = FSourceResolver ? FSourceResolver() : nullptr;
    return source ? source->BlanksCurOrderID() : -1;
}

// The document behind the shown form. A bill opened outside the documents section is found through
// the current order, the same choice RebuildReport makes; order forms, labels, markers and the
// journal have no document.
TkvtDataRecord *TfrmBLANKS::ShownDocument() const
{
    switch (fMODE) {
    case TBlankMode::bmBILL:
        return gPrimary.P == kSectionDocs ? CurrentDocsRecord(fMODE) : OrderBill(SourceOrderRecord());
    case TBlankMode::bmACT:
    case TBlankMode::bmINVOICE:
    case TBlankMode::bmWAYBILL: return CurrentDocsRecord(fMODE);
    default: return nullptr;
    }
}

// Writes the prepared pages as PDF/A. Before any form has been built it raises.
void TfrmBLANKS::ExportPdf(const QString &AFile) const
{
    if (!FReport)
        throw Rtl::Exception(QStringLiteral("Форма не построена"));
    // A copy, so the title filled in below does not stay on the report and turn up in a later
    // export under another window title.
    Report::TPdfOptions options = FReport->PdfExport;
    options.PdfA = true;
    if (options.Title.isEmpty())
        options.Title = windowTitle();
    Report::ExportToPdf(FReport->PreparedPages(), AFile, options);
}

// Builds the form for the current mode. The order of the steps matters: the mode picks component
// and record, Template() then replaces the report, and only after that can texts, variables and
// data sets be set, since they live in the new report. Labels leave early for their own path, and
// an unknown mode leaves the preview as it is.
void TfrmBLANKS::RebuildReport()
{
    // Resolved once for the whole build, so the lists, the order id and the current record all
    // come from the same tab.
    IBlanksSource *source = FSourceResolver ? FSourceResolver() : nullptr;
    TkvtVTAdapter *orderAdapter = source ? source->BlanksOrderAdapter() : nullptr;
    const auto list = [source](TBlanksListRole ARole) { return source ? source->BlanksList(ARole) : nullptr; };
    const qint64 curOrderID = source ? source->BlanksCurOrderID() : -1;
    TkvtDataRecord *orderRecord = orderAdapter ? orderAdapter->CurrentRecord() : nullptr;

    QString component;
    TkvtDataRecord *record = nullptr;
    // The place of the current item within its order, counted from 1; only markers use it.
    int itemPosition = 0;
    switch (fMODE) {
    case TBlankMode::bmORDER_FORM:
        SetTitle(QStringLiteral("Бланк заказа"), QStringLiteral("Бланк заказа"));
        component = QStringLiteral("frepORDER_PRINT_FORM");
        record = orderRecord;
        break;
    case TBlankMode::bmTECH_CARD:
        SetTitle(QStringLiteral("Техкарта"), QStringLiteral("Техкарта"));
        component = QStringLiteral("frepORDER_TECH_CARD");
        record = orderRecord;
        break;
    case TBlankMode::bmORDER_DELIVERY:
        SetTitle(QStringLiteral("Бланк  доставки"), QStringLiteral("Бланк доставки"));
        component = QStringLiteral("frepDELIVERY_FORM");
        record = orderRecord;
        break;
    case TBlankMode::bmBILL:
        SetTitle(QStringLiteral("Счет"), QStringLiteral("Счет"));
        component = QStringLiteral("frepBK_DOC_1_SCH");
        // The documents section prints the selected bill, other sections the bill of the current
        // order.
        record = gPrimary.P == kSectionDocs ? CurrentDocsRecord(fMODE) : OrderBill(orderRecord);
        // Kept for SetupModeButtons, which pauses the change tracking of this list while it
        // presses a type button.
        FBillList = DMM ? DMM->kvtBK_DOCS_1_SCH : nullptr;
        FBillID = record ? record->GetInt64(QStringLiteral("ID")) : 0;
        FDocTypeID = record ? record->GetInt(QStringLiteral("INT_DOC_TYPE_ID")) : 0;
        break;
    case TBlankMode::bmACT:
        SetTitle(QStringLiteral("Акт"), QStringLiteral("Акт"));
        component = QStringLiteral("frepBK_DOC_2_ACT");
        record = CurrentDocsRecord(fMODE);
        break;
    case TBlankMode::bmINVOICE:
        SetTitle(QStringLiteral("Накладная"), QStringLiteral("Накладная"));
        component = QStringLiteral("frepBK_DOC_3_NAK");
        record = CurrentDocsRecord(fMODE);
        break;
    case TBlankMode::bmWAYBILL:
        SetTitle(QStringLiteral("Счет-фактура\\УПД"), QStringLiteral("Счет-фактура\\УПД"));
        record = CurrentDocsRecord(fMODE);
        FDocTypeID = record ? record->GetInt(QStringLiteral("INT_DOC_TYPE_ID")) : 0;
        // Type 2 takes the УПД template. Any other type, including the 0 used without a record,
        // takes the invoice.
        component = FDocTypeID == 2 ? QStringLiteral("frepBK_DOC_4_UPD") : QStringLiteral("frepBK_DOC_4_FAC");
        break;
    case TBlankMode::bmLABELS:
        // The buttons and the bar are ready before the labels arrive, so the window does not wait
        // for the server to change its look.
        SetupModeButtons(true);
        SetLabelsBarHeight(kLabelsBarHeight);
        if (DMA) {
            // The answer may come after the window has been destroyed; the guarded pointer then
            // reads null and the callback does nothing.
            QPointer<TfrmBLANKS> self(this);
            DMA->ReloadUserLabels([self](bool ASuccess) {
                if (!self)
                    return;
                if (ASuccess)
                    self->ShowLabels();
                else
                    ShowToast(QStringLiteral("Не удалось загрузить этикетки: сервер недоступен"), TkvtToastType::ttError);
            });
        } else {
            // With nothing to reload from, the labels already in memory are shown.
            ShowLabels();
        }
        // ShowLabels sets up title, template and data itself, so none of the steps below apply.
        return;
    case TBlankMode::bmMARKERS: {
        SetTitle(QStringLiteral("Маркеры"), QStringLiteral("Маркеры"));
        component = QStringLiteral("frepMARKERS");
        // Called here because step 6 does not do it for markers, unlike the other modes.
        SetupModeButtons(false);
        // In this mode the current record is read as a task: its ORDER_ID leads to the order and
        // its PRODUCTION_ID to the item. The record used by the later steps is the order.
        TkvtDataRecord *task = orderRecord;
        TkvtDataList *orders = list(TBlanksListRole::blrOrders);
        TkvtDataList *items = list(TBlanksListRole::blrItems);
        if (task && orders)
            record = orders->FindByField(QStringLiteral("ID"), task->GetInt64(QStringLiteral("ORDER_ID")));
        if (record && items) {
            // A record found here implies a task, since it was looked up through one, so the loop
            // below uses the task without a test.
            std::vector<TkvtDataRecord *> rows =
                items->FindAllByField(QStringLiteral("PARENT_ID"), record->GetInt64(QStringLiteral("ID")));
            // Ordering by id gives each item a fixed place, whatever order the list holds its rows
            // in.
            std::sort(rows.begin(), rows.end(), [](TkvtDataRecord *A, TkvtDataRecord *B) {
                return A->GetInt64(QStringLiteral("ID")) < B->GetInt64(QStringLiteral("ID"));
            });
            // With ids 10, 12 and 15 and a task for 12, the count stops at 2, which
            // MarkerTitleValue prints as "(2 из 3)".
            for (TkvtDataRecord *r : rows) {
                ++itemPosition;
                if (r->GetInt64(QStringLiteral("ID")) == task->GetInt64(QStringLiteral("PRODUCTION_ID")))
                    break;
            }
        }
        // Step 6 filters the tasks by this record, as the order's own record cannot tell which
        // item is meant.
        FSourceRecord = task;
        break;
    }
    // The journal has no head record. It prints a whole list, and its filter captions arrive as
    // variables in step 5 when the audit section is open.
    case TBlankMode::bmORDERS_REP_1:
        SetTitle(QStringLiteral("Журнал заказов"), QStringLiteral("Журнал заказов"));
        component = QStringLiteral("frepAU_MAGAZ_1");
        break;
    default:
        return;
    }
    // Each mode that gets here is something other than labels, so the labels bar goes.
    SetLabelsBarHeight(0);

    // Step 3: one template on the preview, given to the adapter.
    frxPREVIEW->SetPages(nullptr);
    // From here on FReport is new; anything set on it earlier would be lost.
    FReport = Template(component);
    fraREPORT.SetReport(FReport);

    // Step 4: the mode's own texts.
    if (fMODE == TBlankMode::bmBILL && record) {
        // Without a record these objects keep the texts of the template.
        SetObjectLiteral(QStringLiteral("memoNOTES_TOP"), S(record, QStringLiteral("NOTES_TOP_TEMPL")));
        SetObjectLiteral(QStringLiteral("memoRECIPIENT"),
                      PartyText(S(record, QStringLiteral("RECIPIENT_F1_NAME")), S(record, QStringLiteral("RECIPIENT_F3_INN")),
                                S(record, QStringLiteral("RECIPIENT_F4_KPP")), S(record, QStringLiteral("RECIPIENT_F2_ADDRESS"))));
        SetObjectLiteral(QStringLiteral("memoCUSTOMER"),
                      PartyText(S(record, QStringLiteral("CONTRACTOR_F1_NAME")), S(record, QStringLiteral("CONTRACTOR_F3_INN")),
                                S(record, QStringLiteral("CONTRACTOR_F4_KPP")), S(record, QStringLiteral("CONTRACTOR_F2_ADDRESS"))));
        // Document type 2 makes the bill a contract as well, which adds conditions and requisites
        // and removes the accountant's signature.
        const bool contract = FDocTypeID == 2;
        // Set as text and not as a literal, because the bracketed fields must be evaluated. Their
        // data set name has to match the one docData gets in step 6.
        SetObjectText(QStringLiteral("DocTitle"),
                      (contract ? QStringLiteral("Счет-договор") : QStringLiteral("Счет")) +
                          QStringLiteral(" № [СЧЕТА.\"PREFIX\"][СЧЕТА.\"NUM\"][СЧЕТА.\"POSTFIX\"] от [СЧЕТА.\"CREATED\"]"));
        SetObjectVisible(QStringLiteral("bndNOTES_CENTER"), contract);
        SetObjectVisible(QStringLiteral("bndREKVIZ"), contract);
        SetObjectVisible(QStringLiteral("MemoBUH_TITLE"), !contract);
        SetObjectVisible(QStringLiteral("MemoBUH_SIGN_LINE"), !contract);
        // The accountant's name is blanked through its text, while the title and the line beside
        // it are hidden as objects.
        SetObjectText(QStringLiteral("MemoBUH_SIGN_PLACE"), contract ? QString() : QStringLiteral("[СЧЕТА.\"OUR_ACCOUNTANT\"]"));
        if (contract) {
            SetObjectLiteral(QStringLiteral("memoNOTES_CENTER"), S(record, QStringLiteral("NOTES_CENTER_TEMPL")));
            SetObjectLiteral(QStringLiteral("memoDETAILS_PERFO"),
                          RequisitesLines(*record, QStringLiteral("RECIPIENT_"), QStringLiteral("OUR_ORG_PHONE"),
                                          QStringLiteral("OUR_ORG_EMAIL")));
            SetObjectLiteral(QStringLiteral("memoDETAILS_CONTRA"),
                          RequisitesLines(*record, QStringLiteral("CONTRACTOR_"), QStringLiteral("CONTRA_ORG_PHONE"),
                                          QStringLiteral("CONTRA_ORG_EMAIL")));
        }
        // The code's text is worked out only if the template has the object that shows it.
        if (FReport->FindObject(QStringLiteral("Barcode2D")))
            SetVariableIfDeclared(QStringLiteral("QR_TEXT"), QuotedReportText(PaymentQrText(*record)));
    } else if (fMODE == TBlankMode::bmACT && record) {
        SetObjectLiteral(QStringLiteral("memoNOTES_CENTER"), S(record, QStringLiteral("NOTES_CENTER_TEMPL")));
    } else if (fMODE == TBlankMode::bmWAYBILL && record) {
        // Seller and buyer are put together here because the KPP, with its slash, is left out for
        // an entrepreneur.
        SetVariableIfDeclared(QStringLiteral("MEMO_14"),
                              QuotedReportText(SellerBuyerLine(S(record, QStringLiteral("SELLER_F1_NAME")),
                                                               S(record, QStringLiteral("SELLER_F3_INN")),
                                                               S(record, QStringLiteral("SELLER_F4_KPP")))));
        SetVariableIfDeclared(QStringLiteral("MEMO_19"),
                              QuotedReportText(SellerBuyerLine(S(record, QStringLiteral("BUYER_F1_NAME")),
                                                               S(record, QStringLiteral("BUYER_F3_INN")),
                                                               S(record, QStringLiteral("BUYER_F4_KPP")))));
    }

    // Step 5: variables.
    if (gPrimary.P == kSectionAudit) {
        // The caption reader is optional; while it is not set, the filters print as empty texts.
        const auto caption = [this](const QString &AButton) {
            return AuditFilterCaption ? AuditFilterCaption(AButton) : QString();
        };
        // On the left the report's variable, on the right the filter button whose caption fills
        // it. The names do not always match: STORAGES is read from htecbWAREHOUSES.
        const std::pair<const char *, QString> filters[] = {
            {"PERIOD", caption(QStringLiteral("htecbPERIOD"))},
            {"STATUSES", caption(QStringLiteral("htecbSTATUSES"))},
            {"MANAGERS", caption(QStringLiteral("htecbMANAGERS"))},
            {"PAY_TYPES", caption(QStringLiteral("htecbPAY_TYPES"))},
            {"PAY_SIZES", caption(QStringLiteral("htecbPAY_SIZES"))},
            {"STORAGES", caption(QStringLiteral("htecbWAREHOUSES"))},
            {"TAGS", caption(QStringLiteral("htecbFILTER_TAGS"))},
        };
        for (const auto &[name, caption] : filters)
            SetVariableIfDeclared(QLatin1String(name), QuotedReportText(caption.trimmed()));
    } else {
        const auto flag = [](bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); };
        // Templates count the variants from zero: the first button gives 0.
        SetVariableIfDeclared(QStringLiteral("BLANC_MODE"), QString::number(PressedVariant() - 1));
        SetVariableIfDeclared(QStringLiteral("OPT_SHOW_LOGO"), flag(gPrimary.Opt_show_logo));
        SetVariableIfDeclared(QStringLiteral("OPT_SHOW_BARQR_CODE"), flag(gPrimary.Opt_show_barqr_code));
        // The delivery blank names its logo and code options by their own names.
        SetVariableIfDeclared(QStringLiteral("LOGO_VIEW"), flag(gPrimary.Opt_show_logo));
        SetVariableIfDeclared(QStringLiteral("BAR_QR_CODE_VIEW"), flag(gPrimary.Opt_show_barqr_code));
        SetVariableIfDeclared(QStringLiteral("OPT_SHOW_STAMP"), flag(gPrimary.Opt_show_stamp));
        SetVariableIfDeclared(QStringLiteral("OPT_SHOW_SIGNATURE"), flag(gPrimary.Opt_show_signature));
        if ((fMODE == TBlankMode::bmBILL || fMODE == TBlankMode::bmACT) && record)
            SetVariableIfDeclared(QStringLiteral("AMOUNT_IN_WORDS"),
                                  QuotedReportText(AmountInWordsText(record->GetFloat(QStringLiteral("RETAIL_SUM")),
                                                                     record->GetInt(QStringLiteral("VAT_VALUE_ID")),
                                                                     S(record, QStringLiteral("VAT_NAME")),
                                                                     record->GetFloat(QStringLiteral("VAT_SUM")))));
        // The operations may run over several lines, hence the literal form that keeps line
        // breaks.
        SetVariableIfDeclared(QStringLiteral("MARKER_OPERATIONS"), LiteralReportText(gPrimary.CurMarkerOperations));
        // The total in the title is the order's own counter, while the position was counted from
        // the rows in step 2.
        if (fMODE == TBlankMode::bmMARKERS && record)
            SetVariableIfDeclared(QStringLiteral("MARKER_TITLE"),
                                  MarkerTitleValue(record->GetInt64(QStringLiteral("ID")), itemPosition,
                                                   record->GetInt(QStringLiteral("PROD_COUNTER_REAL"))));
    }

    // Step 6: data sets by mode.
    fraREPORT.Reset();
    // With no record the head filter looks for ID 0.
    const qint64 recordID = record ? record->GetInt64(QStringLiteral("ID")) : 0;
    // Binds the order tree: orders, items, components, and the two lists of finishing work. Only
    // the orders are filtered by id; the others follow their parents through PARENT_ID, so a
    // missing link would let rows of other orders in. Several bands read the same components.
    const auto orderData = [&](bool APictures) {
        const QString orders = QStringLiteral("ЗАКАЗЫ"), items = QStringLiteral("ПОДЗАКАЗЫ"),
                      comps = QStringLiteral("КОМПОНЕНТЫ"), pre = QStringLiteral("ДОПРАБОТЫ_ПРЕПРЕСС"),
                      post = QStringLiteral("ДОПРАБОТЫ_ПОСТПРЕСС");
        fraREPORT.From(list(TBlanksListRole::blrOrders), orders)
            .From(list(TBlanksListRole::blrItems), items)
            .From(list(TBlanksListRole::blrComponents), comps)
            .From(list(TBlanksListRole::blrPrepress), pre)
            .From(list(TBlanksListRole::blrPostpress), post)
            .Filter(orders, QStringLiteral("ID"), curOrderID)
            .BandToDataset(QStringLiteral("Production"), items)
            .BandToDataset(QStringLiteral("Components"), comps)
            .BandToDataset(QStringLiteral("DESIGN"), comps)
            .BandToDataset(QStringLiteral("COMPONENTS_SUBCO"), comps)
            .BandToDataset(QStringLiteral("PREPRESS"), pre)
            .BandToDataset(QStringLiteral("POSTPRESS"), post)
            .BandToDataset(QStringLiteral("Delivery"), orders)
            .MasterDetail(items, orders, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .MasterDetail(comps, items, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .MasterDetail(pre, comps, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .MasterDetail(post, comps, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .Sort(items, QStringLiteral("INTERNAL_INDEX"));
        // Only the order form asks for the logo, signature and stamp; the tech card is built
        // without them.
        if (APictures)
            fraREPORT.Picture(orders, QStringLiteral("OUR_COMPANY_LOGO"), QStringLiteral("pviewLOGO"))
                .Picture(orders, QStringLiteral("OUR_DIRECTOR_SIGN"), QStringLiteral("pviewDIR_SIGN"))
                .Picture(orders, QStringLiteral("OUR_COMPANY_STAMP"), QStringLiteral("pviewFIRM_STAMP"));
    };
    // The pattern shared by bill, act, invoice and waybill: one head row chosen by id, and its
    // items joined by PARENT_ID and printed in the order of their ids.
    const auto docData = [&](TkvtDataList *AHeads, TkvtDataList *AItems, const QString &AHead, const QString &AItem,
                             const QString &AItemBand) {
        fraREPORT.From(AHeads, AHead)
            .From(AItems, AItem)
            .Filter(AHead, QStringLiteral("ID"), recordID)
            .BandToDataset(AItemBand, AItem)
            .MasterDetail(AItem, AHead, QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .Sort(AItem, QStringLiteral("ID"));
    };
    switch (fMODE) {
    case TBlankMode::bmORDER_FORM:
        SetupModeButtons(true);
        orderData(true);
        break;
    case TBlankMode::bmTECH_CARD:
        SetupModeButtons(true);
        // The summary list is computed from items and components, so it has to be filled before
        // ShowPrepared reads it for the report.
        if (DMM && list(TBlanksListRole::blrTechCardMaterials))
            DMM->BuildMaterialsSummary(list(TBlanksListRole::blrItems), list(TBlanksListRole::blrComponents),
                                       DMM->kvtHB_STORAGE, DMM->kvtHB_ST_UNITS, int(curOrderID),
                                       list(TBlanksListRole::blrTechCardMaterials));
        orderData(false);
        fraREPORT.From(list(TBlanksListRole::blrTechCardMaterials), QStringLiteral("ТЕХКАРТА_МАТЕРИАЛЫ"))
            .BandToDataset(QStringLiteral("TechCardMaterials"), QStringLiteral("ТЕХКАРТА_МАТЕРИАЛЫ"));
        break;
    case TBlankMode::bmORDER_DELIVERY:
        SetupModeButtons(false);
        // Delivery needs orders and items only, so it binds these two itself instead of using the
        // whole tree.
        fraREPORT.From(list(TBlanksListRole::blrOrders), QStringLiteral("ЗАКАЗЫ"))
            .From(list(TBlanksListRole::blrItems), QStringLiteral("ПОДЗАКАЗЫ"))
            .Filter(QStringLiteral("ЗАКАЗЫ"), QStringLiteral("ID"), curOrderID)
            .BandToDataset(QStringLiteral("Production"), QStringLiteral("ПОДЗАКАЗЫ"))
            .MasterDetail(QStringLiteral("ПОДЗАКАЗЫ"), QStringLiteral("ЗАКАЗЫ"), QStringLiteral("ID"), QStringLiteral("PARENT_ID"))
            .Picture(QStringLiteral("ЗАКАЗЫ"), QStringLiteral("OUR_COMPANY_LOGO"), QStringLiteral("pviewLOGO"))
            .Sort(QStringLiteral("ПОДЗАКАЗЫ"), QStringLiteral("INTERNAL_INDEX"));
        break;
    case TBlankMode::bmBILL:
        SetupModeButtons(false);
        docData(DMM ? DMM->kvtBK_DOCS_1_SCH : nullptr, DMM ? DMM->kvtBK_DOCS_1_SCH_ITEMS : nullptr, QStringLiteral("СЧЕТА"),
                QStringLiteral("СЧЕТА_ДЕТАЛИ"), QStringLiteral("Bill_Items"));
        // Unlike the three documents below, the bill also carries pictures, taken from fields of
        // its own head row.
        fraREPORT.Picture(QStringLiteral("СЧЕТА"), QStringLiteral("OUR_COMPANY_LOGO"), QStringLiteral("pviewLOGO"))
            .Picture(QStringLiteral("СЧЕТА"), QStringLiteral("OUR_DIRECTOR_SIGN"), QStringLiteral("pviewDIR_SIGN"))
            .Picture(QStringLiteral("СЧЕТА"), QStringLiteral("OUR_COMPANY_STAMP"), QStringLiteral("pviewFIRM_STAMP"));
        break;
    case TBlankMode::bmACT:
        SetupModeButtons(false);
        docData(DMM ? DMM->kvtBK_DOCS_2_ACT : nullptr, DMM ? DMM->kvtBK_DOCS_2_ACT_ITEMS : nullptr, QStringLiteral("АКТЫ"),
                QStringLiteral("АКТЫ_ДЕТАЛИ"), QStringLiteral("ACT_Items"));
        break;
    case TBlankMode::bmINVOICE:
        SetupModeButtons(false);
        docData(DMM ? DMM->kvtBK_DOCS_3_NAK : nullptr, DMM ? DMM->kvtBK_DOCS_3_NAK_ITEMS : nullptr,
                QStringLiteral("НАКЛАДНАЯ"), QStringLiteral("НАКЛАДНАЯ_ДЕТАЛИ"), QStringLiteral("NAK_Items"));
        break;
    case TBlankMode::bmWAYBILL:
        SetupModeButtons(false);
        docData(DMM ? DMM->kvtBK_DOCS_4_FAC : nullptr, DMM ? DMM->kvtBK_DOCS_4_FAC_ITEMS : nullptr,
                QStringLiteral("СЧЕТА_ФАКТУРЫ"), QStringLiteral("СЧЕТА_ФАКТУРЫ_ДЕТАЛИ"), QStringLiteral("bndMaster"));
        // This second band repeats over the head row, while bndMaster runs over the items.
        fraREPORT.BandToDataset(QStringLiteral("bndMaster2"), QStringLiteral("СЧЕТА_ФАКТУРЫ"));
        break;
    case TBlankMode::bmMARKERS:
        // The data set is the task list behind the adapter, narrowed to the current item, so tasks
        // of the same item all pass the filter.
        fraREPORT.From(orderAdapter ? orderAdapter->DataList() : nullptr, QStringLiteral("ЗАДАЧИ"))
            .Filter(QStringLiteral("ЗАДАЧИ"), QStringLiteral("PRODUCTION_ID"),
                    FSourceRecord ? FSourceRecord->GetInt64(QStringLiteral("PRODUCTION_ID")) : 0)
            .BandToDataset(QStringLiteral("MasterData"), QStringLiteral("ЗАДАЧИ"));
        break;
    case TBlankMode::bmORDERS_REP_1:
        SetupModeButtons(false);
        // The audit list is printed as it stands, without a filter here.
        fraREPORT.From(DMM ? DMM->kvtAU_ORDERS : nullptr, QStringLiteral("АУДИТ_ЖУРНАЛ_ЗАКАЗОВ"))
            .BandToDataset(QStringLiteral("MasterData1"), QStringLiteral("АУДИТ_ЖУРНАЛ_ЗАКАЗОВ"));
        break;
    default:
        break;
    }
    ShowPrepared();
}

// Prepares the bound report and shows its pages. Each build ends here, so the template, variables
// and data sets must be complete beforehand.
void TfrmBLANKS::ShowPrepared(bool AWholePages)
{
    // The preview must not point at pages while PrepareReport makes them anew.
    frxPREVIEW->SetPages(nullptr);
    // A percentage the user has chosen survives the rebuild; only the fitting modes are set again.
    if (frxPREVIEW->ZoomMode() != Report::TZoomMode::zmPercent)
        frxPREVIEW->SetZoomMode(AWholePages ? Report::TZoomMode::zmWholePage : Report::TZoomMode::zmPageWidth);
    // On failure the log receives the form's name and the report's own message, the user a shorter
    // reason in Russian, and the preview stays empty.
    if (!fraREPORT.PrepareReport()) {
        if (TExceptionHandler *log = TExceptionHandler::Instance())
            log->LogException(std::make_exception_ptr(Rtl::Exception(
                QStringLiteral("Print form %1 was not built: %2").arg(FReport->Name, FReport->LastError()))));
        ShowToast(QStringLiteral("Не удалось построить форму «%1»: %2. Подробности записаны в журнал ошибок.")
                      .arg(windowTitle(), FReport->Template()
                                              ? QStringLiteral("шаблон формы не удалось заполнить данными")
                                              : QStringLiteral("шаблон формы не загружен")),
                  TkvtToastType::ttError);
        return;
    }
    // The preview keeps only a pointer to these pages, which is why Template() and the destructor
    // clear it before the report goes.
    frxPREVIEW->SetPages(&FReport->PreparedPages());
}

// Arranges the caption buttons for the current mode. AVisible is only the starting point: bills
// and waybills pass false and still get two buttons, labels pass true and lose the fifth.
void TfrmBLANKS::SetupModeButtons(bool AVisible)
{
    pnlCaption->BeginUpdate();
    // Captions, groups and visibility all go back to the defaults first, since the previous mode
    // may have changed any of them.
    for (size_t i = 0; i < sbuBL_MODE.size(); ++i) {
        sbuBL_MODE[i]->SetCaption(QString::fromUtf8(kVariantCaptions[i]));
        sbuBL_MODE[i]->SetGroupIndex(1);
        sbuBL_MODE[i]->setVisible(AVisible);
    }
    // Hidden for each mode; the labels case below raises it again.
    SetLabelsBarHeight(0);
    sbuEXPORT[6]->setVisible(TransferXmlAvailable(fMODE));
    // Turns the first two buttons into a choice of document type and hides the other three.
    const auto pressTypeButtons = [this](const QString &AFirst, const QString &ASecond) {
        for (size_t i = 0; i < sbuBL_MODE.size(); ++i)
            sbuBL_MODE[i]->setVisible(i < 2);
        sbuBL_MODE[0]->SetCaption(AFirst);
        sbuBL_MODE[1]->SetCaption(ASecond);
        // Pressing the button here only shows the stored type. Tracking is paused meanwhile so
        // that the bill is not taken for changed, and it is switched back on only if it was on
        // before.
        const bool tracking = FBillList && FBillList->IsChangeTrackingEnabled();
        if (tracking)
            FBillList->DisableChangeTracking();
        // Index 1 stands for type 2, the same number that button carries as its tag; types other
        // than 2 press the first button.
        sbuBL_MODE[FDocTypeID == 2 ? 1 : 0]->SetDown(true);
        if (tracking)
            FBillList->EnableChangeTracking();
    };
    switch (fMODE) {
    case TBlankMode::bmTECH_CARD:
        // The tech card has no "+" variants, so three buttons remain.
        sbuBL_MODE[3]->setVisible(false);
        sbuBL_MODE[4]->setVisible(false);
        break;
    case TBlankMode::bmBILL:
        pressTypeButtons(QStringLiteral("Счет"), QStringLiteral("Счет-договор"));
        break;
    case TBlankMode::bmWAYBILL:
        pressTypeButtons(QStringLiteral("Счет-фактура"), QStringLiteral("УПД"));
        break;
    case TBlankMode::bmLABELS: {
        SetLabelsBarHeight(kLabelsBarHeight);
        sbuBL_MODE[4]->setVisible(false);
        // Two choices share the row: the first pair picks the printer, the second the label's
        // size.
        const char *const captions[] = {"Принтер этикеток", "Принтер А4", "Этикетка 62 мм", "Этикетка 58 мм"};
        for (size_t i = 0; i < 4; ++i)
            sbuBL_MODE[i]->SetCaption(QString::fromUtf8(captions[i]));
        // A group of their own lets a size stay pressed beside a printer.
        sbuBL_MODE[2]->SetGroupIndex(2);
        sbuBL_MODE[3]->SetGroupIndex(2);
        sbuBL_MODE[gPrimary.LabelsPrinter == 2 ? 1 : 0]->SetDown(true);
        // Both 2 and 4 mean the 58 mm label and anything else the 62 mm one. ShowLabels reads the
        // setting by the same rule, so button and page agree.
        sbuBL_MODE[gPrimary.LabelsFormat == 2 || gPrimary.LabelsFormat == 4 ? 3 : 2]->SetDown(true);
        break;
    }
    default:
        break;
    }
    // Lined up left to right in the order 1 to 5.
    if (auto *row = qobject_cast<QHBoxLayout *>(pnlCaption->layout()))
        for (int i = 0; i < 5; ++i) {
            // Each button is taken out and put back at its own index, which leaves the stretch and
            // the two buttons after it at the end of the row.
            row->removeWidget(sbuBL_MODE[size_t(i)]);
            row->insertWidget(i, sbuBL_MODE[size_t(i)]);
        }
    pnlCaption->EndUpdate();
}

// Builds the labels form: new template, page size for the chosen printer and label, the user's
// labels as data. It runs after a reload from the server, from RebuildReport as well as from the
// polling hook set in FormShow.
void TfrmBLANKS::ShowLabels()
{
    if (!frxPREVIEW)
        return;
    frxPREVIEW->SetPages(nullptr);
    FReport = Template(QStringLiteral("frepLABELS"));
    fraREPORT.SetReport(FReport);
    SetLabelsBarHeight(kLabelsBarHeight);
    SetTitle(QStringLiteral(" Этикетки"), QStringLiteral("Этикетки"));
    // Called after the title is set and while fMODE is labels, so it also presses the buttons that
    // match the saved printer and size.
    SetupModeButtons(true);
    // Settings outside the known values fall back to the label printer and the 62 mm label.
    const int printer = gPrimary.LabelsPrinter == 2 ? 2 : 1;
    const int format = gPrimary.LabelsFormat == 2 || gPrimary.LabelsFormat == 4 ? 4 : 3;
    // A template that did not load has no page to resize; the preview stays empty.
    if (!FReport->Template() || FReport->Template()->Pages.empty())
        return;
    // The report hands its template out as const, but the page must be resized before the report
    // is prepared. The change concerns this build, as the next one takes a new report.
    Report::TReportPage &page = const_cast<Report::TReportTemplate *>(FReport->Template())->Pages.front();
    // For a label printer the page is the label itself, 62 × 46 or 58 × 40; otherwise labels are
    // laid out on an A4 sheet.
    if (printer == 1) {
        page.Width = format == 3 ? 62 : 58;
        page.Height = format == 3 ? 46 : 40;
        page.Orientation = Report::TOrientation::orPortrait;
        page.MarginLeft = page.MarginRight = page.MarginTop = 3;
        page.MarginBottom = 0;
    } else {
        page.Width = 210;
        page.Height = 297;
        page.Orientation = Report::TOrientation::orPortrait;
        page.MarginLeft = page.MarginRight = page.MarginTop = page.MarginBottom = 10;
    }
    // Printer and size in one number: the label printer with the 62 mm label gives 13, A4 with the
    // 58 mm label gives 24.
    FReport->SetVariable(QStringLiteral("LABELS_VIEW_ID"), QString::number(printer * 10 + format));
    FReport->PdfExport.Subject = QStringLiteral("Этикетки");
    fraREPORT.Reset();
    const QString labels = QStringLiteral("ЭТИКЕТКИ");
    // All four bands are bound to the same list, whichever view is chosen, and the filter keeps
    // the current user's labels only.
    fraREPORT.From(DMM ? DMM->kvtWO_LABELS : nullptr, labels)
        .Filter(labels, QStringLiteral("PARENT_USER_ID"), DMM ? DMM->USER_ID : 0)
        .BandToDataset(QStringLiteral("MData_62_A4"), labels)
        .BandToDataset(QStringLiteral("MData_62"), labels)
        .BandToDataset(QStringLiteral("MData_58_A4"), labels)
        .BandToDataset(QStringLiteral("MData_58"), labels)
        .Sort(labels, QStringLiteral("ID"));
    // A single label is shown as a whole page, an A4 sheet at the width of the window.
    ShowPrepared(printer == 1);
    // The labels go by id, so a new one is on the last page.
    if (std::exchange(FShowNewLabel, false))
        frxPREVIEW->SetCurrentPage(frxPREVIEW->PageCount() - 1);
}

// The document whose type the first two caption buttons change: the current order's bill in the
// orders section, the selected bill or waybill in the documents section. Null means that the
// buttons only choose a variant of the form.
TkvtDataRecord *TfrmBLANKS::VariantDocument() const
{
    if (gPrimary.P == kSectionOrders && fMODE == TBlankMode::bmBILL) {
        IBlanksSource *source = FSourceResolver ? FSourceResolver() : nullptr;
        TkvtVTAdapter *a = source ? source->BlanksOrderAdapter() : nullptr;
        return OrderBill(a ? a->CurrentRecord() : nullptr);
    }
    if (gPrimary.P == kSectionDocs && (fMODE == TBlankMode::bmBILL || fMODE == TBlankMode::bmWAYBILL))
        return CurrentDocsRecord(fMODE);
    return nullptr;
}

// Stores what the pressed button means, then rebuilds. The storing comes first because
// RebuildReport reads the type back from the record and the label settings from gPrimary.
void TfrmBLANKS::sbuBL_MODE_1Click(QObject *ASender)
{
    const auto *button = dynamic_cast<TkvtSpeedButton *>(ASender);
    const int tag = button ? int(button->Tag()) : 0;
    if (TkvtDataRecord *doc = VariantDocument()) {
        // These modes show the first two buttons only, so the tag written is 1 or 2.
        doc->SetField(QStringLiteral("INT_DOC_TYPE_ID"), TFieldValue(qint64(tag)));
        if (DMA)
            DMA->DoSaveAll();
    } else if (fMODE == TBlankMode::bmLABELS && (gPrimary.P == kSectionOrders || gPrimary.P == kSectionTasks)) {
        // Read from the buttons and not from the tag, since either pair may have been clicked and
        // both settings are stored at once.
        gPrimary.LabelsPrinter = sbuBL_MODE[1]->Down() ? 2 : 1;
        gPrimary.LabelsFormat = sbuBL_MODE[3]->Down() ? 4 : 3;
    }
    RebuildReport();
}

// Gives the file name, without extension, for the shown form and puts the number that names its
// folder into ANumber. Where a form has no number, ANumber is left as passed, so callers hand in
// an empty text and ExportFolder then stays at the source folder. An empty result means there is
// nothing to name.
QString TfrmBLANKS::ExportTitle(QString &ANumber) const
{
    const auto dated = [&ANumber](const QString &APrefix, const QString &ANum, Rtl::TDateTime ADate) {
        ANumber = ANum;
        return APrefix + ANum + QStringLiteral(" от ") + DateText(ADate);
    };
    // A document's file is named by the number it prints; its folder by the number alone.
    const auto document = [&ANumber](const QString &APrefix, const TkvtDataRecord *ADoc, Rtl::TDateTime ADate) {
        // For the printed number "А-195/26" the file name holds "А-195_26", while the folder is
        // made from 195.
        ANumber = S(ADoc, QStringLiteral("NUM"));
        return APrefix + FileNamePart(PrintedNumber(ADoc)) + QStringLiteral(" от ") + DateText(ADate);
    };
    // The labels go to the folder of the order they were opened for, the journal to the shop's.
    if (fMODE == TBlankMode::bmLABELS) {
        const TkvtDataRecord *current = SourceOrderRecord();
        if (current && (gPrimary.P == kSectionOrders || gPrimary.P == kSectionTasks)) {
            // A task's own ID is not the order's, so the tasks section reads ORDER_ID.
            ANumber = QString::number(current->GetInt64(gPrimary.P == kSectionTasks ? QStringLiteral("ORDER_ID") : QStringLiteral("ID")));
            return QStringLiteral("Этикетки заказа № ") + ANumber;
        }
        // Labels opened elsewhere are named by today's date and get no folder number.
        return QStringLiteral("Этикетки от ") + DateText(Rtl::Date());
    }
    if (fMODE == TBlankMode::bmORDERS_REP_1)
        return (QStringLiteral("Журнал заказов ") +
                FileNamePart(AuditFilterCaption ? AuditFilterCaption(QStringLiteral("htecbPERIOD")) : QString()))
            .trimmed();
    if (gPrimary.P == kSectionOrders) {
        IBlanksSource *source = FSourceResolver ? FSourceResolver() : nullptr;
        TkvtVTAdapter *a = source ? source->BlanksOrderAdapter() : nullptr;
        TkvtDataRecord *order = a ? a->CurrentRecord() : nullptr;
        if (!order)
            return {};
        // Relies on the order of the enum: the order form, the tech card and the delivery blank
        // must stay next to each other, with no other mode between them.
        if (fMODE >= TBlankMode::bmORDER_FORM && fMODE <= TBlankMode::bmORDER_DELIVERY)
            return dated(QStringLiteral("Заказ № "), QString::number(source->BlanksCurOrderID()),
                         order->GetDateTime(QStringLiteral("ADDED")));
        if (fMODE == TBlankMode::bmBILL)
            if (TkvtDataRecord *bill = OrderBill(order))
                return document(QStringLiteral("Счет № "), bill, bill->GetDateTime(QStringLiteral("ADDED")));
        // In the orders section an order without a bill, or a mode not handled above, ends here
        // with an empty name.
        return {};
    }
    if (gPrimary.P == kSectionDocs)
        if (TkvtDataRecord *doc = CurrentDocsRecord(fMODE))
            return document(DocsTitlePrefix(fMODE, sbuBL_MODE[0]->Down()), doc, doc->GetDateTime(QStringLiteral("CREATED")));
    return {};
}

// Runs the action given by the button's tag: print, mail, PDF, XLSX, ODT or XML.
void TfrmBLANKS::sbuEXPORTClick(QObject *ASender)
{
    const auto *button = dynamic_cast<TkvtSpeedButton *>(ASender);
    const int tag = button ? int(button->Tag()) : 0;
    QString number;
    const QString title = ExportTitle(number);
    // An order without a bill has nothing to export or send in this mode, so the click does
    // nothing.
    if (gPrimary.P == kSectionOrders && fMODE == TBlankMode::bmBILL && title.isEmpty())
        return;
    const QString folder = ExportFolder(gPrimary.SourcePath, number);
    // The path shared by PDF, XLSX and ODT: propose a name, stop quietly if the user cancels,
    // write, and report a failure as a toast so that the exception does not leave the click
    // handler.
    const auto exportTo = [&](const QString &AExtension, const QString &AFilter,
                              const std::function<void(const QString &)> &AWrite) {
        if (!FReport || !OnAskExportFile)
            return;
        const QString file = OnAskExportFile(folder, title + AExtension, AFilter);
        if (file.isEmpty())
            return;
        try {
            AWrite(file);
        } catch (const std::exception &E) {
            ShowToast(QStringLiteral("Не удалось сохранить файл: ") + QString::fromUtf8(E.what()), TkvtToastType::ttError);
        }
    };
    switch (tag) {
    case 1:
        if (FReport) {
            QPrinter printer;
            if (!title.isEmpty()) {
                // The file the dialog's file printer proposes; a real printer stays the default.
                printer.setOutputFileName(QDir(folder).filePath(title + QStringLiteral(".pdf")));
                // A name ending in .pdf switches QPrinter to PDF output, so the native format has
                // to be restored after the name is set, not before.
                printer.setOutputFormat(QPrinter::NativeFormat);
            }
            // A printer named by the form takes precedence over the system's default; the user can
            // still change it in the dialog.
            if (!FReport->PrinterName.isEmpty())
                printer.setPrinterName(FReport->PrinterName);
            QPrintDialog dialog(&printer, this);
            if (dialog.exec() != QDialog::Accepted)
                break;
            // The folder is made only once the user has really chosen to print to a file, so
            // cancelling or printing on paper leaves no empty folder behind.
            if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
                QDir().mkpath(QFileInfo(printer.outputFileName()).path());
            if (!FReport->Print(printer))
                ShowToast(QStringLiteral("Принтер недоступен"), TkvtToastType::ttError);
        }
        break;
    case 2:
        if (frmMAIL) {
            frmMAIL->PrepareMailForm(QStringLiteral("MAIL_1"));
            frmMAIL->show();
            frmMAIL->raise();
        }
        break;
    case 3:
        exportTo(QStringLiteral(".pdf"), QStringLiteral("PDF (*.pdf)"), [this](const QString &AFile) { ExportPdf(AFile); });
        break;
    case 4:
        exportTo(QStringLiteral(".xlsx"), QStringLiteral("XLSX (*.xlsx)"),
                 [this](const QString &AFile) { Report::ExportToXlsx(FReport->PreparedPages(), AFile); });
        break;
    case 5:
        exportTo(QStringLiteral(".odt"), QStringLiteral("ODT (*.odt)"),
                 [this](const QString &AFile) { Report::ExportToOdt(FReport->PreparedPages(), AFile); });
        break;
    // The XML is made from the document's record and not from the prepared pages, so it needs no
    // report and does not go through exportTo.
    case 6: {
        if (!TransferXmlAvailable(fMODE))
            return;
        TkvtDataRecord *doc = CurrentDocsRecord(fMODE);
        if (!doc) {
            ShowToast(kDocumentNotChosen, TkvtToastType::ttWarning);
            return;
        }
        // The file is named by its own id, which the exchange reads it by.
        TEDODocContext context = TransferDocumentContext(*doc);
        // One stamp serves both the file name and the contents, so the two agree even if the clock
        // moves on while the dialog is open.
        const TEDOFileStamp stamp = TEDOFileStamp::Current();
        const QString name = EDOFileId(context, stamp) + QStringLiteral(".xml");
        // This file is proposed on the desktop and not in the document's folder.
        const QString file = OnAskExportFile ? OnAskExportFile(TovrinUtils::GetDesktopFolder(), name, QStringLiteral("xml (*.xml)"))
                                             : QString();
        if (!file.isEmpty())
            ExportTransferDocument(context, file, stamp);
        break;
    }
    default:
        break;
    }
}

// Collects all that the XML needs: names, numbers and sums from the document, addresses from the
// two reference lists, and the item rows. A company or customer that cannot be found leaves its
// address empty and does not stop the export.
TEDODocContext TfrmBLANKS::TransferDocumentContext(const TkvtDataRecord &ADoc) const
{
    const TkvtDataRecord *doc = &ADoc;
    TEDODocContext c;
    const int vatID = doc->GetInt(QStringLiteral("VAT_VALUE_ID"));
    // The first button means a plain invoice. With the second, the VAT decides: an id below 1
    // makes a transfer document without an invoice, any other id the full one.
    c.Kind = sbuBL_MODE[0]->Down() ? TEDODocKind::edoSCHF : vatID < 1 ? TEDODocKind::edoDOP : TEDODocKind::edoUPD;
    // The number the document prints, which the tax service matches the paper by.
    c.DocNum = PrintedNumber(doc);
    c.DocDate = doc->GetDateTime(QStringLiteral("CREATED"));
    c.VatValueID = vatID;
    c.RetailSum = doc->GetFloat(QStringLiteral("RETAIL_SUM"));
    c.DocShipName = S(doc, QStringLiteral("DOC_SHIP_NAME")).trimmed();
    c.DocShipNum = S(doc, QStringLiteral("DOC_SHIP_NUM")).trimmed();
    c.DocBaseName = S(doc, QStringLiteral("DOC_BASE_NAME")).trimmed();
    c.DocBaseNum = S(doc, QStringLiteral("DOC_BASE_NUM")).trimmed();
    c.DocShipDate = doc->GetDateTime(QStringLiteral("DOC_SHIP_DATE"));
    c.DocBaseDate = doc->GetDateTime(QStringLiteral("DOC_BASE_DATE"));
    // Our companies and the customers name these fields alike, so one filler serves both parties.
    const auto fillAddress = [](const TkvtDataRecord *ARec, TEDOParty &AParty) {
        AParty.AddrRegionCode = S(ARec, QStringLiteral("ADDR_REGION_CODE")).trimmed();
        AParty.AddrRegionName = S(ARec, QStringLiteral("ADDR_REGION_NAME")).trimmed();
        AParty.AddrDistrict = S(ARec, QStringLiteral("ADDR_DISTRICT")).trimmed();
        AParty.AddrRegionIndex = S(ARec, QStringLiteral("ADDR_REGION_INDEX")).trimmed();
        AParty.AddrCity = S(ARec, QStringLiteral("ADDR_CITY")).trimmed();
        AParty.AddrStreet = S(ARec, QStringLiteral("ADDR_STREET")).trimmed();
        AParty.AddrHouse = S(ARec, QStringLiteral("ADDR_HOUSE")).trimmed();
        AParty.AddrBlock = S(ARec, QStringLiteral("ADDR_BLOCK")).trimmed();
        AParty.AddrFlat = S(ARec, QStringLiteral("ADDR_FLAT")).trimmed();
        AParty.Director = S(ARec, QStringLiteral("DIRECTOR")).trimmed();
    };
    // Name, INN and KPP come from the document, not from the reference list, so the file repeats
    // what the document holds.
    c.Seller.Name = S(doc, QStringLiteral("SELLER_F1_NAME"));
    c.Seller.INN = S(doc, QStringLiteral("SELLER_F3_INN"));
    c.Seller.KPP = S(doc, QStringLiteral("SELLER_F4_KPP"));
    const TkvtDataRecord *company =
        DMM && DMM->kvtHB_OUR_COMPANIES
            ? DMM->kvtHB_OUR_COMPANIES->FindByField(QStringLiteral("ID"), doc->GetInt64(QStringLiteral("OUR_COMPANY_ID")))
            : nullptr;
    if (company) {
        c.Seller.OrgTypeID = company->GetInt(QStringLiteral("ORG_TYPE_ID"));
        // Roles 1 and 2 have titles of their own; any other value, also a missing one, gives the
        // general director.
        const int role = company->GetInt(QStringLiteral("DIRECTOR_FUNC_ID"));
        c.Seller.DirectorRole = role == 1 ? QStringLiteral("Директор")
                                : role == 2 ? QStringLiteral("Руководитель")
                                            : QStringLiteral("Генеральный директор");
        fillAddress(company, c.Seller);
        c.Seller.EDOIdentific = S(company, QStringLiteral("EDO_IDENTIFIC")).trimmed();
        if (c.Seller.EDOIdentific.isEmpty())
            c.Seller.EDOIdentific = kEDOSenderPlaceholder;
        c.VatPercent = VatRates::VatLabel(company->GetInt(QStringLiteral("VAT_VALUE")));
    } else {
        c.VatPercent = QStringLiteral("Без НДС");
    }
    c.Buyer.Name = S(doc, QStringLiteral("BUYER_F1_NAME"));
    c.Buyer.INN = S(doc, QStringLiteral("BUYER_F3_INN"));
    c.Buyer.KPP = S(doc, QStringLiteral("BUYER_F4_KPP"));
    if (const TkvtDataRecord *customer =
            DMM && DMM->kvtHB_CUSTOMERS
                ? DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ID"), doc->GetInt64(QStringLiteral("CONTRACTOR_ID")))
                : nullptr) {
        c.Buyer.OrgTypeID = customer->GetInt(QStringLiteral("CLASSIFIC_ID"));
        fillAddress(customer, c.Buyer);
        c.Buyer.EDOIdentific = S(customer, QStringLiteral("EDO_IDENTIFIC")).trimmed();
        if (c.Buyer.EDOIdentific.isEmpty())
            c.Buyer.EDOIdentific = kEDORecipientPlaceholder;
    } else {
        c.Buyer.EDOIdentific = kEDORecipientPlaceholder;
    }
    if (DMM && DMM->kvtBK_DOCS_4_FAC_ITEMS)
        for (TkvtDataRecord *r :
             DMM->kvtBK_DOCS_4_FAC_ITEMS->FindAllByField(QStringLiteral("PARENT_ID"), doc->GetInt64(QStringLiteral("ID")))) {
            TEDOItem item;
            item.Name = S(r, QStringLiteral("NAME"));
            item.Quantity = r->GetInt(QStringLiteral("QUANTITY"));
            item.VatCost = r->GetFloat(QStringLiteral("VAT_COST"));
            item.TotalCost = r->GetFloat(QStringLiteral("TOTAL_COST"));
            // The row total includes the VAT, so it comes off first: a total of 1200 with 200 of
            // VAT for 4 pieces gives 1000 and a price of 250. A quantity of 0 gives a price of 0
            // instead of a division by zero.
            item.FirstCost = item.TotalCost - item.VatCost;
            item.Price = item.Quantity == 0 ? 0 : item.FirstCost / item.Quantity;
            c.Items.push_back(item);
        }
    return c;
}

// Saves the XML and tells the user what needs attention. An error ends it at once; the warnings
// that follow concern a file already written, and several may appear for one export.
void TfrmBLANKS::ExportTransferDocument(const TEDODocContext &AContext, const QString &AFileName, const TEDOFileStamp &AStamp)
{
    const TEDOSaveResult result = SaveEDOXml(AContext, AFileName, AStamp);
    if (!result.Saved) {
        ShowToast(result.Error, TkvtToastType::ttError);
        return;
    }
    if (!result.Replaced.empty())
        ShowToast(QStringLiteral("В документе заменены символы, которых нет в кодировке windows-1251"), TkvtToastType::ttWarning);
    // A stand-in id of the exchange reaches nobody: the file is written, and the user told.
    if (AContext.Seller.EDOIdentific == kEDOSenderPlaceholder)
        ShowToast(QStringLiteral("У продавца «%1» не указан идентификатор ЭДО: в файле стоит условный %2. "
                                 "Укажите его в реквизитах организации.")
                      .arg(AContext.Seller.Name, kEDOSenderPlaceholder),
                  TkvtToastType::ttWarning);
    if (AContext.Buyer.EDOIdentific == kEDORecipientPlaceholder)
        ShowToast(QStringLiteral("У покупателя «%1» не указан идентификатор ЭДО: в файле стоит условный %2. "
                                 "Укажите его в карточке контрагента.")
                      .arg(AContext.Buyer.Name, kEDORecipientPlaceholder),
                  TkvtToastType::ttWarning);
}

void TfrmBLANKS::kvtSpeedButton1Click()
{
    if (!frmPopups)
        return;
    // Opens the options menu under the button. Its check boxes were set by FormShow, so they show
    // the options as they were when the window appeared.
    frmPopups->PreparePopup(this, frmPopups->crdBLANC_MENU, DMM ? DMM->kvtHB_COMMON_SETTINGS : nullptr, 0);
    ShowDropDown(kvtSpeedButton1, frmPopups, 220, 180, {}, false);
}

void TfrmBLANKS::paORDERS_TOPElementClickEx(const QString &AElementId)
{
    // The ids are those of kLabelsBarHtml; a click on the caption, which has an id too, does
    // nothing.
    if (AElementId == QLatin1String("append_cur_order"))
        AppendCurrentOrderLabel();
    else if (AElementId == QLatin1String("clear_all"))
        ClearLabels();
}

// Adds a label for the current order, or for the order of the current task, and saves. In both
// sections a missing selection ends with a warning and no row.
void TfrmBLANKS::AppendCurrentOrderLabel()
{
    if (!DMM || !DMM->kvtWO_LABELS)
        return;
    IBlanksSource *source = FSourceResolver ? FSourceResolver() : nullptr;
    TkvtVTAdapter *a = source ? source->BlanksOrderAdapter() : nullptr;
    TkvtDataRecord *current = a ? a->CurrentRecord() : nullptr;
    // Stays null outside the orders and tasks sections; the label is then added without an order
    // and the check for a double is skipped.
    TFieldValue orderID;
    if (gPrimary.P == kSectionOrders) {
        if (!current) {
            ShowToast(QStringLiteral("Не выбран заказ"), TkvtToastType::ttWarning);
            return;
        }
        orderID = TFieldValue(current->GetInt64(QStringLiteral("ID")));
    } else if (gPrimary.P == kSectionTasks) {
        if (!current) {
            ShowToast(QStringLiteral("Не выбрана задача"), TkvtToastType::ttWarning);
            return;
        }
        orderID = TFieldValue(current->GetInt64(QStringLiteral("ORDER_ID")));
    }
    // One label per order: a second would print the same parcel twice.
    if (!orderID.IsNull())
        for (const TkvtDataRecord *r : DMM->kvtWO_LABELS->FindAllByField(QStringLiteral("ORDER_ID"), orderID))
            if (r->GetInt64(QStringLiteral("PARENT_USER_ID")) == qint64(DMM->USER_ID)) {
                // Only the current user's labels count: one made by another user for the same
                // order is no obstacle.
                ShowToast(QStringLiteral("У заказа № %1 уже есть этикетка").arg(orderID.AsString()), TkvtToastType::ttWarning);
                return;
            }
    TkvtDataRecord *row = DMM->kvtWO_LABELS->Add();
    row->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
    row->SetField(QStringLiteral("PARENT_USER_ID"), TFieldValue(qint64(DMM->USER_ID)));
    if (!orderID.IsNull())
        row->SetField(QStringLiteral("ORDER_ID"), orderID);
    // Set before the save, because the save can lead back to ShowLabels through the hook of
    // FormShow. ShowLabels clears the flag, so the jump to the last page happens once.
    FShowNewLabel = true;
    if (DMA)
        DMA->DoSaveAll();
}

// Deletes the current user's labels after a confirmation; those of other users stay. Without a
// dialog service there is no way to ask, so nothing is deleted.
void TfrmBLANKS::ClearLabels()
{
    if (!DMM || !DMM->kvtWO_LABELS || !gShell.Dialogs ||
        gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), QStringLiteral("Удалить все этикетки ?")) != 1)
        return;
    for (TkvtDataRecord *r :
         DMM->kvtWO_LABELS->FindAllByField(QStringLiteral("PARENT_USER_ID"), TFieldValue(qint64(DMM->USER_ID))))
        DMM->kvtWO_LABELS->Delete(r->RecNo());
    if (DMA)
        DMA->DoSaveAll();
}

bool TfrmBLANKS::LabelsReloadRegistered() const { return DMA && bool(DMA->FAfterPollingSaved); }

// Brings the option check boxes in line with the current settings and, in labels mode, hooks the
// window to DMA so that labels are reloaded after a save.
void TfrmBLANKS::FormShow()
{
    if (frmPopups) {
        frmPopups->chbOPT_SHOW_LOGO->SetChecked(gPrimary.Opt_show_logo);
        frmPopups->chbOPT_SHOW_REQ->SetChecked(gPrimary.Opt_show_req);
        frmPopups->chbOPT_SHOW_BARQR_CODE->SetChecked(gPrimary.Opt_show_barqr_code);
        frmPopups->chbOPT_SHOW_STAMP->SetChecked(gPrimary.Opt_show_stamp);
        frmPopups->chbOPT_SHOW_SIGNATURE->SetChecked(gPrimary.Opt_show_signature);
    }
    if (fMODE == TBlankMode::bmLABELS && DMA) {
        // The hook is kept by DMA and may be called when this window is gone, so it holds a
        // guarded pointer and not this.
        QPointer<TfrmBLANKS> self(this);
        DMA->FAfterPollingSaved = [self] {
            if (!self || self->fMODE != TBlankMode::bmLABELS || !DMA)
                return;
            DMA->ReloadUserLabels([self](bool ASuccess) {
                // Checked a second time, because the window may be closed or switched to another
                // form while the reload is under way.
                if (ASuccess && self && self->fMODE == TBlankMode::bmLABELS)
                    self->ShowLabels();
            });
        };
    }
}

// Shows a hidden window and brings one that is already open to the front.
void TfrmBLANKS::Present()
{
    if (!isVisible())
        show();
    else
        TovrinUtils::ForceForegroundWindow(this);
}

// Takes the hook off DMA. Both closeEvent and the destructor call it, so it may run twice;
// clearing an empty hook changes nothing.
void TfrmBLANKS::FormClose()
{
    if (DMA)
        DMA->FAfterPollingSaved = nullptr;
}

void TfrmBLANKS::showEvent(QShowEvent *AEvent)
{
    // The steps after it need the window's final size for centring. A spontaneous event, sent by
    // the window system, for example on restoring, does not centre it, so the window stays where
    // the user left it.
    QWidget::showEvent(AEvent);
    // Centred on the window it is opened from.
    if (const QWidget *owner = QApplication::activeWindow(); owner && owner != this && !AEvent->spontaneous())
        move(owner->frameGeometry().center() - rect().center());
    FormShow();
    // Opened from another window, it takes the keys: Esc closes it.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop once the show has finished. The timer is tied to this window,
        // so the call is dropped if the window is destroyed first.
        raise();
        activateWindow();
    });
}

void TfrmBLANKS::closeEvent(QCloseEvent *AEvent)
{
    // A closed window must no longer reload labels in the background; showing it again sets the
    // hook anew.
    FormClose();
    QWidget::closeEvent(AEvent);
}

void TfrmBLANKS::keyPressEvent(QKeyEvent *AEvent)
{
    // Esc with a modifier key is left to the base class.
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(AEvent);
}

// Sends a copy of the wheel event to the preview, with the position converted to the viewport's
// coordinates. The original is then accepted, so it does not travel on to parent widgets.
void TfrmBLANKS::PassWheel(QWheelEvent *AEvent)
{
    QPoint delta = AEvent->angleDelta();
    // Alt alone turns the wheel sideways.
    if (AEvent->modifiers() == Qt::AltModifier && delta.x() == 0)
        delta = QPoint(delta.y(), 0);
    // Alt is taken out of the modifiers, since its effect is already in the swapped delta: a turn
    // of (0, 120) goes out as (120, 0).
    QWheelEvent passed(frxPREVIEW->viewport()->mapFromGlobal(AEvent->globalPosition()), AEvent->globalPosition(),
                       AEvent->pixelDelta(), delta, AEvent->buttons(), AEvent->modifiers() & ~Qt::AltModifier,
                       AEvent->phase(), AEvent->inverted());
    // The viewport is itself watched by eventFilter, so without this flag the copy would be caught
    // and sent again without end.
    FPassingWheel = true;
    QApplication::sendEvent(frxPREVIEW->viewport(), &passed);
    FPassingWheel = false;
    AEvent->accept();
}

void TfrmBLANKS::wheelEvent(QWheelEvent *AEvent) { PassWheel(AEvent); }

// Catches the wheel over the child widgets that existed when the constructor installed the filter;
// widgets added later need it installed too. Returning true keeps the original from its target,
// and while a copy is being passed on the event goes through untouched.
bool TfrmBLANKS::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() == QEvent::Wheel && !FPassingWheel) {
        PassWheel(static_cast<QWheelEvent *>(AEvent));
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}
