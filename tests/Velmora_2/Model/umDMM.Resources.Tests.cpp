/*
 * Checks the module's resources against fixed expectations: icon collections, image lists,
 * pictures addressed by path, print forms and two file dialogs. Svg and IconName read a collection
 * by name and index, ImageList gives a rendered list by name, and FormsImage turns a path into one
 * image of such a list. The panel test follows that route to its end by using FormsImage as an
 * HTML panel's image resolver. Tests that need an instance build their own TDMMResources, so they
 * share no state and can run in any order. Reports are created from that instance, while the
 * dialogs come from static calls.
 */
#include "Velmora_2/Model/umDMM.Resources.h"

#include "Platform/Html/Html.Panel.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPainter>
#include <QSet>

namespace {

TEST(DMMResourcesTest, CollectionsHaveTheirCountsAndOrder)
{
    TDMMResources r;
    // These counts are a contract, because pictures are addressed by position. Inserting or
    // removing an icon shifts the index of those after it.
    const std::pair<const char *, int> counts[] = {
        {"svgs_SYMBOLS", 133}, {"svgs_MAINICONS", 92}, {"svgs_SYMBOLS_2", 10}, {"svgs_order_statuses", 11}, {"ilMAIN_MENU", 13}};
    for (const auto &[name, count] : counts)
        EXPECT_EQ(r.CollectionCount(QLatin1String(name)), count) << name;
    // Statuses 0 to 5 share one picture.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(r.Svg(QStringLiteral("svgs_order_statuses"), i), r.Svg(QStringLiteral("svgs_order_statuses"), 0)) << i;
    // The set drops equal pictures, so six entries for indexes 5 to 10 mean that all six differ.
    // Index 5 stands for the shared picture, which makes six distinct pictures among the eleven
    // entries.
    QSet<QByteArray> later;
    for (int i = 5; i <= 10; ++i)
        later.insert(r.Svg(QStringLiteral("svgs_order_statuses"), i));
    EXPECT_EQ(later.size(), 6);
    // In this collection the last icon's name is simply its index as text.
    EXPECT_EQ(r.IconName(QStringLiteral("ilMAIN_MENU"), 12), QStringLiteral("12"));
    // Valid indexes end at 132, so 133 is one past the end and gives empty data instead of
    // failing.
    EXPECT_TRUE(r.Svg(QStringLiteral("svgs_SYMBOLS"), 133).isEmpty());
}

TEST(DMMResourcesTest, NamedIndexesHaveFittingPictures)
{
    TDMMResources r;
    // The names tie each index to its meaning, which the counts alone can't do. Two indexes may
    // share a name, as 107 and 112 do.
    const std::pair<int, const char *> icons[] = {
        {0, "avatar-default-symbolic"},      {94, "preferences-system-notifications-symbolic"},
        {104, "emblem-important-symbolic"},  {105, "dialog-warning-symbolic"},
        {106, "emblem-ok-symbolic"},         {107, "media-playback-pause-symbolic"},
        {108, "process-stop-symbolic"},      {31, "text-x-generic-symbolic"},
        {38, "folder-symbolic"},             {109, "alarm-symbolic"},
        {110, "appointment-soon-symbolic"},  {111, "document-open-recent-symbolic"},
        {112, "media-playback-pause-symbolic"},
    };
    for (const auto &[index, name] : icons)
        EXPECT_EQ(r.IconName(QStringLiteral("svgs_SYMBOLS"), index), QLatin1String(name)) << index;
    Widgets::TImageList *list = r.ImageList(QStringLiteral("svg_vil_24_24"));
    ASSERT_NE(list, nullptr);
    // The loop adds 103 to 127, 25 more, so 31 pictures are examined.
    QList<int> named = {2, 31, 38, 57, 93, 94};
    for (int i = 103; i <= 127; ++i)
        named.append(i);
    for (int index : named) {
        // Converting to ARGB32 gives pixel() a real alpha channel to read, whatever format the
        // pixmap had.
        const QImage image = list->Image(index).toImage().convertToFormat(QImage::Format_ARGB32);
        // A right name doesn't prove that anything is drawn. Pixels that aren't fully transparent
        // are counted, and more than ten are required, so a blank or nearly blank picture fails.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 10) << index;
    }
}

TEST(DMMResourcesTest, ImageListsFollowTheirCollections)
{
    TDMMResources r;
    const struct {
        const char *Name;
        // Size is compared with the width only. Flags aren't square, so their height of 11 is
        // checked after the loop.
        int Size;
        // A list need not hold the whole collection: the 24-pixel list has all 133 symbols, the
        // other symbol sizes only 131. An index valid in one size can therefore be out of range in
        // another.
        int Count;
    } lists[] = {
        {"svg_vil_16_16", 16, 131}, {"svg_vil_18_18", 18, 131},       {"svg_vil_20_20", 20, 131},
        {"svg_vil_24_24", 24, 133}, {"svg_vil_32_32", 32, 131},       {"svg_vil_2_100_100", 100, 92},
        {"svg_vil_20_20_2", 20, 10}, {"svg_vil_16_16_3", 16, 10},     {"svgs_vil_order_statuses", 16, 11},
        {"vilMAIN_MENU", 40, 13},   {"ilAVATAR_ICONS", 50, 3},        {"ilFLAGS", 16, 3},
    };
    for (const auto &l : lists) {
        Widgets::TImageList *list = r.ImageList(QLatin1String(l.Name));
        ASSERT_NE(list, nullptr) << l.Name;
        EXPECT_EQ(list->Width(), l.Size) << l.Name;
        EXPECT_EQ(list->Count(), l.Count) << l.Name;
        // The same pointer must come back, so callers may keep it and compare it; the test never
        // deletes it.
        EXPECT_EQ(r.ImageList(QLatin1String(l.Name)), list) << l.Name; // rendered once
    }
    EXPECT_EQ(r.ImageList(QStringLiteral("ilFLAGS"))->Height(), 11);
    // Image 130 of the 16-, 20- and 32-pixel lists is the collection's icon 128.
    Widgets::TImageList icon128(16, 16);
    // The reference is drawn from the collection's SVG by the same class at the same size, so the
    // two images can be compared exactly. Position 130 holding icon 128 shows that list positions
    // and collection indexes part ways near the end.
    icon128.AddSvg(r.Svg(QStringLiteral("svgs_SYMBOLS"), 128));
    EXPECT_EQ(r.ImageList(QStringLiteral("svg_vil_16_16"))->Image(130).toImage(), icon128.Image(0).toImage());
    EXPECT_EQ(r.ImageList(QStringLiteral("nope")), nullptr);
}

TEST(DMMResourcesTest, FormsPathsResolveToImages)
{
    TDMMResources r;
    // The path reads as fixed prefix, list name, then image index, here image 94 of the 18-pixel
    // list.
    const QImage bell = r.FormsImage(QStringLiteral("_forms/DMM/svg_vil_18_18/94"));
    EXPECT_EQ(bell.size(), QSize(18, 18));
    EXPECT_EQ(bell, r.ImageList(QStringLiteral("svg_vil_18_18"))->Image(94).toImage());
    EXPECT_EQ(r.FormsImage(QStringLiteral("_forms/DMM/ilAVATAR_ICONS/1")).size(), QSize(50, 50));
    // Each entry breaks one part of the path: 131 is one past the last image (0 to 130), then a
    // negative and a non-numeric index, an unknown list, a missing index, a foreign prefix and one
    // segment too many. The answer is a null image in each case.
    for (const char *bad : {"_forms/DMM/svg_vil_18_18/131", "_forms/DMM/svg_vil_18_18/-1", "_forms/DMM/svg_vil_18_18/x",
                            "_forms/DMM/nope/1", "_forms/DMM/svg_vil_18_18", "file:///etc/passwd", "_forms/DMM/a/b/c"})
        EXPECT_TRUE(r.FormsImage(QLatin1String(bad)).isNull()) << bad;
}

// A user's SEX names the avatar picture: 0 a woman's (a rose disc), 1 a man's (a blue one).
TEST(DMMResourcesTest, AvatarsFollowTheUsersSex)
{
    TDMMResources r;
    const auto disc = [&](int ASex) {
        // The point (25, 4) is in the middle of the 50-pixel width and close to the top edge,
        // where the disc's own colour shows.
        return r.FormsImage(QStringLiteral("_forms/DMM/ilAVATAR_ICONS/%1").arg(ASex)).pixelColor(25, 4);
    };
    const QColor woman = disc(0), man = disc(1);
    // Comparing red with blue instead of testing an exact colour lets the shade change without
    // breaking the test.
    EXPECT_GT(woman.red(), woman.blue()) << "the woman's avatar " << woman.name().toStdString();
    EXPECT_GT(man.blue(), man.red()) << "the man's avatar " << man.name().toStdString();
}

TEST(DMMResourcesTest, NotificationIconShowsInAPanel)
{
    const QString bell = QStringLiteral("_forms/DMM/svg_vil_18_18/94");
    // The resolver below holds a reference to r, so r is declared before the panel and outlives
    // it.
    TDMMResources r;
    Html::THtmlPanel panel;
    panel.resize(200, 100);
    // The resolver is set before the HTML, so it is already there when the panel meets the img
    // source.
    panel.SetImageResolver([&r](const QString &ASource) { return r.FormsImage(ASource); });
    panel.SetStyleSheet(QStringLiteral("body { margin: 0; background: #ffffff }"));
    panel.SetHtml(QStringLiteral("<img id=bell src='%1'> Заказ 15").arg(bell));
    panel.show();
    const QRect at = panel.ViewRect(panel.ElementById(QStringLiteral("bell")));
    // An assertion that stops the test, because the pixel loops below read the grabbed and the
    // expected image at the same coordinates and need equal sizes.
    ASSERT_EQ(at.size(), QSize(18, 18));
    const QImage shown = panel.viewport()->grab().toImage().copy(at).convertToFormat(QImage::Format_RGB32);
    // The list's picture on the panel's white ground, pixel for pixel.
    QImage expected(at.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    // The temporary painter ends with this statement, so the image is complete and free before it
    // is read.
    QPainter(&expected).drawImage(0, 0, r.FormsImage(bell));
    int dark = 0;
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            dark += qGray(shown.pixel(x, y)) < 160;
            // Grey levels may differ by up to 32 before a pixel counts as different, which leaves
            // room for small blending differences. At most 3 of the 324 pixels may exceed that.
            differing += std::abs(qGray(shown.pixel(x, y)) - qGray(expected.pixel(x, y))) > 32;
        }
    // Needed beside the comparison: if both images were plain white they would match perfectly,
    // and only this count would notice.
    EXPECT_GT(dark, 10) << "the bell is drawn where the element is";
    EXPECT_LE(differing, 3) << "the panel shows the list's picture 94";
}

TEST(DMMResourcesTest, EveryPrintFormLoadsWithItsDataSetsAndVariables)
{
    TDMMResources r;
    // Data sets and variables are compared as ordered lists, so a changed order in a template
    // fails just as a missing name does.
    const struct {
        const char *Name;
        QStringList DataSets;
        QStringList Variables;
    } forms[] = {
        {"frepORDER_PRINT_FORM", {"ЗАКАЗЫ", "ПОДЗАКАЗЫ", "КОМПОНЕНТЫ", "ДОПРАБОТЫ_ПРЕПРЕСС", "ДОПРАБОТЫ_ПОСТПРЕСС"},
         {"BLANC_MODE", "OPT_SHOW_LOGO", "OPT_SHOW_STAMP", "OPT_SHOW_SIGNATURE"}},
        {"frepORDER_TECH_CARD", {"ЗАКАЗЫ", "ПОДЗАКАЗЫ", "КОМПОНЕНТЫ", "ДОПРАБОТЫ_ПРЕПРЕСС", "ДОПРАБОТЫ_ПОСТПРЕСС", "ТЕХКАРТА_МАТЕРИАЛЫ"},
         {"BLANC_MODE"}},
        {"frepDELIVERY_FORM", {"ЗАКАЗЫ", "ПОДЗАКАЗЫ"}, {"LOGO_VIEW", "BAR_QR_CODE_VIEW"}},
        {"frepBK_DOC_1_SCH", {"СЧЕТА", "СЧЕТА_ДЕТАЛИ"},
         {"OPT_SHOW_LOGO", "OPT_SHOW_BARQR_CODE", "OPT_SHOW_STAMP", "OPT_SHOW_SIGNATURE", "AMOUNT_IN_WORDS", "QR_TEXT"}},
        {"frepBK_DOC_2_ACT", {"АКТЫ", "АКТЫ_ДЕТАЛИ"}, {"AMOUNT_IN_WORDS"}},
        {"frepBK_DOC_3_NAK", {"НАКЛАДНАЯ", "НАКЛАДНАЯ_ДЕТАЛИ"}, {"ITOGO", "VAT_PERCENT"}},
        {"frepBK_DOC_4_FAC", {"СЧЕТА_ФАКТУРЫ", "СЧЕТА_ФАКТУРЫ_ДЕТАЛИ"}, {"VAT_PERCENT"}},
        {"frepBK_DOC_4_UPD", {"СЧЕТА_ФАКТУРЫ", "СЧЕТА_ФАКТУРЫ_ДЕТАЛИ"}, {"MEMO_14", "MEMO_19"}},
        {"frepAU_MAGAZ_1", {"АУДИТ_ЖУРНАЛ_ЗАКАЗОВ"}, {"PERIOD", "STATUSES", "MANAGERS", "PAY_TYPES", "PAY_SIZES", "STORAGES", "TAGS"}},
        {"frepLABELS", {"ЭТИКЕТКИ"}, {"LABELS_VIEW_ID"}},
        {"frepMARKERS", {"ЗАДАЧИ"}, {"MARKER_TITLE", "MARKER_OPERATIONS"}},
    };
    // The table below has eleven rows too, so a report added to ReportNames without a row here
    // stops the test.
    ASSERT_EQ(TDMMResources::ReportNames().size(), 11);
    for (const auto &f : forms) {
        std::unique_ptr<Report::TReport> report = r.CreateReport(QString::fromUtf8(f.Name));
        EXPECT_EQ(report->Name, QString::fromUtf8(f.Name));
        EXPECT_EQ(report->Template()->DataSetNames, f.DataSets) << f.Name;
        QStringList vars;
        for (const auto &v : report->Template()->Variables)
            vars.append(v.Name);
        EXPECT_EQ(vars, f.Variables) << f.Name;
        EXPECT_EQ(report->PdfExport.Author, QStringLiteral("Velmora"));
        EXPECT_EQ(report->PdfExport.Subject, QStringLiteral("Velmora. Документы"));
        EXPECT_EQ(report->PdfExport.Creator, QStringLiteral("Velmora"));
        // The print forms window gives the templates their functions; here they only have to exist.
        for (const char *function : {"SUM_IN_WORDS", "COUNT_WORDS", "COUNT_WORDS_PREP", "COUNT_NOUN", "LONG_DATE"})
            report->Functions().Register(QLatin1String(function), [](const QList<Rtl::TVariant> &) { return Rtl::TVariant(QString()); });
        // Preparing comes after the functions are registered. No data is supplied, so this shows
        // that the template itself can be processed; on failure the report's own error text is
        // printed.
        EXPECT_TRUE(report->PrepareReport()) << f.Name << ": " << qPrintable(report->LastError());
    }
}

TEST(DMMResourcesTest, Dialogs)
{
    // No parent window is needed to create either dialog, and neither is shown, so only their
    // settings are checked.
    auto folder = TDMMResources::CreateFolderChooser(nullptr);
    EXPECT_EQ(folder->objectName(), QStringLiteral("FolderChooser"));
    EXPECT_EQ(folder->windowTitle(), QStringLiteral("Выберите каталог для папок заказов"));
    EXPECT_EQ(folder->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folder->testOption(QFileDialog::ShowDirsOnly));
    auto save = TDMMResources::CreateFileSaveDialog(nullptr);
    EXPECT_EQ(save->objectName(), QStringLiteral("FileSaveDialog1"));
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("xml"));
    EXPECT_EQ(save->nameFilters(), QStringList(QStringLiteral("xml (*.xml)")));
    EXPECT_EQ(save->labelText(QFileDialog::FileName), QStringLiteral("Сохранить файл XML"));
}

} // namespace
