/*
 * Turns component names into pictures, reports and dialogs. A request for an image list goes from
 * its name through a fixed table to numbered SVG files under one resource root, while flags and
 * avatars are painted in code. Finished lists and icon names are kept in the object after first
 * use, so later requests skip the files. Picture paths from HTML end in the same lists and yield
 * one image. Reports and dialogs are built anew on each call and belong to the caller.
 */
#include "Velmora_2/Model/umDMM.Resources.h"

#include <QFile>
#include <QFileDialog>
#include <QPainter>

namespace {

const QString kResourceRoot = QStringLiteral(":/dmm/");
const QString kFormsPrefix = QStringLiteral("_forms/DMM/");

// The number is padded to three digits, so index 7 of svgs_SYMBOLS gives
// ":/dmm/Icons/svgs_SYMBOLS/007.svg". File names in the resources must keep that padding or they
// are not found.
QString IconFile(const QString &ACollection, int AIndex)
{
    return kResourceRoot + QStringLiteral("Icons/%1/%2.svg").arg(ACollection).arg(AIndex, 3, 10, QLatin1Char('0'));
}

// Avatars are drawn, not stored: a face on a coloured disc per index. The index is the user's
// SEX (0 a woman, 1 a man); 2 stands for everyone.
QPixmap Avatar(int AIndex, int ASize)
{
    static const QColor colours[] = {QColor(0xE8, 0x6F, 0x8E), QColor(0x5B, 0x8D, 0xEF), QColor(0x6A, 0xB0, 0x4C)};
    QPixmap pixmap(ASize, ASize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The remainder wraps larger indexes round the three colours: 4 gets the colour of 1. The
    // index must not be negative, as the remainder would be negative too.
    p.setBrush(colours[AIndex % 3]);
    p.drawEllipse(QRectF(0, 0, ASize, ASize));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(ASize * 0.33, ASize * 0.18, ASize * 0.34, ASize * 0.34));
    // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse:
    // the shoulders. At size 50 its box runs from 28 to 58, and the flat edge lies at 43, inside
    // the disc.
    p.drawChord(QRectF(ASize * 0.18, ASize * 0.56, ASize * 0.64, ASize * 0.6), 0, 180 * 16);
    return pixmap;
}

// Flags of the storage section: three stripes each.
QPixmap Flag(const QColor &ATop, const QColor &AMiddle, const QColor &ABottom)
{
    // The stripes of 4, 3 and 4 pixels cover the height of 11 exactly, so the pixmap needs no fill
    // of its own first.
    QPixmap pixmap(16, 11);
    QPainter p(&pixmap);
    p.fillRect(0, 0, 16, 4, ATop);
    p.fillRect(0, 4, 16, 3, AMiddle);
    p.fillRect(0, 7, 16, 4, ABottom);
    return pixmap;
}

} // namespace

// An image list: the collection it shows, its size and which icons in which order.
struct TDMMResources::TListDef {
    const char *Name;
    // Empty for the lists that are painted in code; ImageList picks those by name and reads no
    // files for them.
    const char *Collection;
    int Size;
    int Count;        // icons 0 .. Count - 1 of the collection
    int ExtraIcon;    // appended after them when 0 or more
};

const TDMMResources::TListDef *TDMMResources::FindListDef(const QString &AName)
{
    // With an extra icon, position and icon number part at the end: svg_vil_16_16 holds icons 0 to
    // 129 and then 128 again at position 130, whereas position 130 of svg_vil_18_18 is icon 130.
    // The table is static, so the pointers handed out stay valid.
    static const TListDef defs[] = {
        {"svg_vil_16_16", "svgs_SYMBOLS", 16, 130, 128},
        {"svg_vil_18_18", "svgs_SYMBOLS", 18, 131, -1},
        {"svg_vil_20_20", "svgs_SYMBOLS", 20, 130, 128},
        {"svg_vil_24_24", "svgs_SYMBOLS", 24, 133, -1},
        {"svg_vil_32_32", "svgs_SYMBOLS", 32, 130, 128},
        {"svg_vil_2_100_100", "svgs_MAINICONS", 100, 92, -1},
        {"svg_vil_20_20_2", "svgs_SYMBOLS_2", 20, 10, -1},
        {"svg_vil_16_16_3", "svgs_SYMBOLS_2", 16, 10, -1},
        {"svgs_vil_order_statuses", "svgs_order_statuses", 16, 11, -1},
        {"vilMAIN_MENU", "ilMAIN_MENU", 40, 13, -1},
        {"ilFLAGS", "", 11, 0, -1},
        {"ilAVATAR_ICONS", "", 50, 0, -1},
    };
    for (const TListDef &d : defs)
        if (AName == QLatin1String(d.Name))
            return &d;
    return nullptr;
}

TDMMResources::TDMMResources() = default;
TDMMResources::~TDMMResources() = default;

QStringList TDMMResources::CollectionNames()
{
    return {QStringLiteral("svgs_SYMBOLS"), QStringLiteral("svgs_MAINICONS"), QStringLiteral("svgs_SYMBOLS_2"),
            QStringLiteral("svgs_order_statuses"), QStringLiteral("ilMAIN_MENU")};
}

int TDMMResources::CollectionCount(const QString &ACollection) const
{
    int n = 0;
    // Counting stops at the first missing number: with 000, 001 and 003 present the result is 2.
    // Icons must therefore be numbered without gaps.
    while (QFile::exists(IconFile(ACollection, n)))
        ++n;
    return n;
}

namespace {

// A one-colour symbolic picture drawn in AColor: its shapes' own fills and the fill they inherit.
QByteArray WithFill(QByteArray ASvg, const char *AColor)
{
    // Just these two exact spellings are replaced; a shape with another fill of its own keeps it.
    for (const char *own : {"fill=\"#2e3436\"", "fill=\"#2e3434\""})
        ASvg.replace(own, QByteArray("fill=\"") + AColor + '"');
    // Shapes without a fill inherit it from the root element, so the colour goes there as well:
    // "<svg width=..." becomes "<svg fill="#ffffff" width=...". An empty document has no root and
    // stays empty.
    if (const qsizetype at = ASvg.indexOf("<svg"); at >= 0)
        ASvg.insert(at + 4, QByteArray(" fill=\"") + AColor + '"');
    return ASvg;
}

} // namespace

QByteArray TDMMResources::Svg(const QString &ACollection, int AIndex) const
{
    QFile f(IconFile(ACollection, AIndex));
    // The index is tested before the file is opened; a negative index or a missing file gives an
    // empty array.
    return AIndex >= 0 && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TDMMResources::IconName(const QString &ACollection, int AIndex) const
{
    // The menu collection has no names, so the number itself serves as one while it is in range.
    if (ACollection == QLatin1String("ilMAIN_MENU"))
        return AIndex >= 0 && AIndex < CollectionCount(ACollection) ? QString::number(AIndex) : QString();
    auto it = FIconNames.find(ACollection);
    if (it == FIconNames.end()) {
        QStringList names;
        QFile f(kResourceRoot + QStringLiteral("Icons/%1/index.txt").arg(ACollection));
        // The text after the first blank of a line is the name, and the order of the lines gives
        // the index, not what stands before the blank. Lines without a blank are passed over. If
        // the file cannot be opened, the empty list is kept and it is not tried again.
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (const int blank = line.indexOf(' '); blank > 0)
                    names.append(QString::fromUtf8(line.mid(blank + 1)).trimmed());
        it = FIconNames.insert(ACollection, names);
    }
    // An index outside the list gives an empty string here, not an error.
    return it->value(AIndex);
}

QStringList TDMMResources::ImageListNames()
{
    return {QStringLiteral("svg_vil_16_16"),    QStringLiteral("svg_vil_18_18"),   QStringLiteral("svg_vil_20_20"),
            QStringLiteral("svg_vil_24_24"),    QStringLiteral("svg_vil_32_32"),   QStringLiteral("svg_vil_2_100_100"),
            QStringLiteral("svg_vil_20_20_2"),  QStringLiteral("svg_vil_16_16_3"), QStringLiteral("svgs_vil_order_statuses"),
            QStringLiteral("vilMAIN_MENU"),     QStringLiteral("ilFLAGS"),         QStringLiteral("ilAVATAR_ICONS")};
}

Widgets::TImageList *TDMMResources::ImageList(const QString &AName)
{
    // The map keeps ownership; callers borrow the pointer and must not delete it or use it after
    // this object is gone.
    if (auto it = FLists.find(AName); it != FLists.end())
        return it->get();
    const TListDef *def = FindListDef(AName);
    if (!def)
        return nullptr;
    std::shared_ptr<Widgets::TImageList> list;
    if (AName == QLatin1String("ilFLAGS")) {
        // Flags are not square, so the size is given here instead of being taken from the table
        // row.
        list = std::make_shared<Widgets::TImageList>(16, 11);
        list->Add(Flag(Qt::white, QColor(0x00, 0x39, 0xA6), QColor(0xD5, 0x2B, 0x1E)));
        list->Add(Flag(QColor(0x00, 0x57, 0xB7), QColor(0x00, 0x57, 0xB7), QColor(0xFF, 0xD7, 0x00)));
        list->Add(Flag(Qt::white, QColor(0xD2, 0x2B, 0x2B), QColor(0x00, 0x96, 0x39)));
    } else if (AName == QLatin1String("ilAVATAR_ICONS")) {
        list = std::make_shared<Widgets::TImageList>(def->Size, def->Size);
        for (int i = 0; i < 3; ++i)
            list->Add(Avatar(i, def->Size));
    } else {
        list = std::make_shared<Widgets::TImageList>(def->Size, def->Size);
        const QString collection = QLatin1String(def->Collection);
        // The main menu's pictures stand on the dark left bar: they are drawn white.
        const bool white = AName == QLatin1String("vilMAIN_MENU");
        for (int i = 0; i < def->Count; ++i)
            list->AddSvg(white ? WithFill(Svg(collection, i), "#ffffff") : Svg(collection, i));
        // Goes in last, so that the positions before it still equal the icon numbers.
        if (def->ExtraIcon >= 0)
            list->AddSvg(Svg(collection, def->ExtraIcon));
    }
    return FLists.insert(AName, list)->get();
}

QImage TDMMResources::FormsImage(const QString &APath)
{
    if (!APath.startsWith(kFormsPrefix))
        return {};
    // "_forms/DMM/ilFLAGS/2" leaves "ilFLAGS/2", which splits into the list name and the position
    // in that list. A further slash makes three parts and is refused.
    const QStringList parts = APath.mid(kFormsPrefix.size()).split(u'/');
    if (parts.size() != 2)
        return {};
    bool ok = false;
    const int index = parts[1].toInt(&ok);
    Widgets::TImageList *list = ImageList(parts[0]);
    // The null test must stand before Count(), which is called on the list.
    if (!ok || !list || index < 0 || index >= list->Count())
        return {};
    return list->Image(index).toImage();
}

QStringList TDMMResources::ReportNames()
{
    return {QStringLiteral("frepORDER_PRINT_FORM"), QStringLiteral("frepORDER_TECH_CARD"), QStringLiteral("frepDELIVERY_FORM"),
            QStringLiteral("frepBK_DOC_1_SCH"),     QStringLiteral("frepBK_DOC_2_ACT"),    QStringLiteral("frepBK_DOC_3_NAK"),
            QStringLiteral("frepBK_DOC_4_FAC"),     QStringLiteral("frepBK_DOC_4_UPD"),    QStringLiteral("frepAU_MAGAZ_1"),
            QStringLiteral("frepLABELS"),           QStringLiteral("frepMARKERS")};
}

QString TDMMResources::ReportTemplateFile(const QString &AComponent)
{
    return kResourceRoot + QStringLiteral("Reports/%1.xml").arg(AComponent);
}

std::unique_ptr<Report::TReport> TDMMResources::CreateReport(const QString &AComponent) const
{
    auto report = std::make_unique<Report::TReport>();
    report->Name = AComponent;
    report->PdfExport = PdfExportOptions();
    report->LoadFromFile(ReportTemplateFile(AComponent));
    return report;
}

Report::TPdfOptions TDMMResources::PdfExportOptions()
{
    Report::TPdfOptions options;
    options.Author = QStringLiteral("Velmora");
    options.Subject = QStringLiteral("Velmora. Документы");
    options.Creator = QStringLiteral("Velmora");
    return options;
}

std::unique_ptr<QFileDialog> TDMMResources::CreateFolderChooser(QWidget *AParent)
{
    // The dialog has two owners, the returned pointer and AParent. Destroying it detaches it from
    // the parent, so the pointer must be released before the parent goes.
    auto dialog = std::make_unique<QFileDialog>(AParent, QStringLiteral("Выберите каталог для папок заказов"));
    dialog->setObjectName(QStringLiteral("FolderChooser"));
    dialog->setFileMode(QFileDialog::Directory);
    // Qt's own dialog, whose tool bar makes new folders on every desktop.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    return dialog;
}

std::unique_ptr<QFileDialog> TDMMResources::CreateFileSaveDialog(QWidget *AParent)
{
    auto dialog = std::make_unique<QFileDialog>(AParent);
    dialog->setObjectName(QStringLiteral("FileSaveDialog1"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds this suffix when the typed name has none: "order" is returned as "order.xml".
    dialog->setDefaultSuffix(QStringLiteral("xml"));
    dialog->setNameFilter(QStringLiteral("xml (*.xml)"));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Сохранить файл XML"));
    return dialog;
}
