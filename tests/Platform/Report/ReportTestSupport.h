#pragma once

#include "Platform/Report/Report.DataSet.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Report.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <vector>

namespace ReportTest {

using TRow = QHash<QString, Rtl::TVariant>;

// The client's format settings for the test, the previous ones back afterwards.
class TClientFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSaved = Rtl::FormatSettings();
        Rtl::FormatSettings() = Rtl::TFormatSettings::Client();
    }
    void TearDown() override { Rtl::FormatSettings() = FSaved; }

private:
    Rtl::TFormatSettings FSaved;
};

// Rows in memory; a filter, asked on First, links a detail to its master's current row.
class TRowsDataSet : public Report::TReportDataSet {
public:
    explicit TRowsDataSet(const QString &AUserName, std::vector<TRow> ARows = {}) : Rows(std::move(ARows))
    {
        UserName = AUserName;
    }
    std::vector<TRow> Rows;
    std::function<bool(const TRow &)> Filter;

    void First() override
    {
        FView.clear();
        for (size_t i = 0; i < Rows.size(); ++i)
            if (!Filter || Filter(Rows[i]))
                FView.push_back(i);
        FPos = 0;
    }
    void Next() override { ++FPos; }
    bool Eof() const override { return FPos >= FView.size(); }
    Rtl::TVariant GetValue(const QString &AField) const override
    {
        return Eof() ? Rtl::TVariant::Null() : Rows[FView[FPos]].value(AField, Rtl::TVariant::Null());
    }
    QStringList Fields() const override { return Rows.empty() ? QStringList() : QStringList(Rows[0].keys()); }

private:
    std::vector<size_t> FView;
    size_t FPos = 0;
};

inline std::vector<TRow> NumberedRows(int ACount)
{
    std::vector<TRow> rows;
    for (int i = 1; i <= ACount; ++i)
        rows.push_back({{QStringLiteral("N"), Rtl::TVariant(qint64(i))}, {QStringLiteral("V"), Rtl::TVariant(qint64(i))}});
    return rows;
}

// A tool's stdout; a tool that fails fails the test with its errors.
inline QString RunTool(const QString &AProgram, const QStringList &AArgs)
{
    QByteArray output;
    QString errors;
    if (TestSupport::RunToEnd(AProgram, AArgs, 60000, output, errors) != 0) {
        ADD_FAILURE() << qPrintable(AProgram) << " failed: " << errors.toStdString();
        return QString();
    }
    return QString::fromUtf8(output);
}

// A report written to PDF in a temporary folder and read back with poppler's tools.
class TPdfFile {
public:
    explicit TPdfFile(const Report::TPreparedReport &AReport, const Report::TPdfOptions &AOptions = {})
    {
        FPath = FDir.path() + QStringLiteral("/report.pdf");
        Report::ExportToPdf(AReport, FPath, AOptions);
    }
    const QString &Path() const { return FPath; }
    QString Folder() const { return FDir.path(); }
    // One page's text as pdftotext -layout gives it; pages count from 1.
    QString PageText(int APage) const
    {
        return RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(APage),
                                                     QStringLiteral("-l"), QString::number(APage), FPath, QStringLiteral("-")});
    }
    QString Info(bool AMeta = false) const
    {
        return RunTool(QStringLiteral("pdfinfo"), AMeta ? QStringList{QStringLiteral("-meta"), FPath} : QStringList{FPath});
    }
    int Pages() const
    {
        for (const QString &line : Info().split(u'\n'))
            if (line.startsWith(QLatin1String("Pages:")))
                return line.mid(6).trimmed().toInt();
        return -1;
    }
    QString Fonts() const { return RunTool(QStringLiteral("pdffonts"), {FPath}); }

private:
    QTemporaryDir FDir;
    QString FPath;
};

// A pixel differs when a channel is further off than this; a page passes while few pixels do.
constexpr int kChannelTolerance = 48;
constexpr double kMaxDifferingShare = 0.005;
constexpr int kRenderDpi = 100;

// One page of the PDF as poppler renders it.
inline QImage RenderPage(const TPdfFile &APdf, int APage)
{
    const QString prefix = APdf.Folder() + QStringLiteral("/render");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kRenderDpi), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(APage),
                                         QStringLiteral("-l"), QString::number(APage), APdf.Path(), prefix});
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// The symbols zbarimg finds on the first page rendered at 300 dpi, as raw bytes, its last line
// end dropped; AExitCode gets zbarimg's exit code (4 when it finds none), AErrors its errors.
inline QByteArray FirstPageSymbols(const TPdfFile &APdf, std::optional<int> &AExitCode, QString &AErrors)
{
    const QString prefix = APdf.Folder() + QStringLiteral("/page");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), QStringLiteral("-f"),
                                         QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), APdf.Path(), prefix});
    const QStringList pngs = QDir(APdf.Folder()).entryList({QStringLiteral("page*.png")});
    AExitCode.reset();
    if (pngs.isEmpty())
        return {};
    QByteArray output;
    AExitCode = TestSupport::RunToEnd(QStringLiteral("zbarimg"),
                                      {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"),
                                       APdf.Folder() + u'/' + pngs.front()},
                                      60000, output, AErrors);
    if (output.endsWith('\n'))
        output.chop(1);
    return output;
}

// Compares a page with the committed picture AReferenceDir/AName.png; with
// VELMORA_REMAKE_REPORT_REFERENCES set (scripts/remake-report-references) it writes the picture.
inline void CheckAgainstReference(const QImage &AImage, const QString &AReferenceDir, const QString &AName)
{
    ASSERT_FALSE(AImage.isNull()) << qPrintable(AName);
    const QString file = AReferenceDir + u'/' + AName + QStringLiteral(".png");
    if (qEnvironmentVariableIsSet("VELMORA_REMAKE_REPORT_REFERENCES")) {
        QDir().mkpath(AReferenceDir);
        ASSERT_TRUE(AImage.save(file)) << qPrintable(file);
        return;
    }
    const QImage reference = QImage(file).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << "missing reference " << qPrintable(file) << "; run scripts/remake-report-references";
    ASSERT_EQ(AImage.size(), reference.size()) << qPrintable(AName);
    qint64 differing = 0;
    for (int y = 0; y < AImage.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(AImage.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(reference.constScanLine(y));
        for (int x = 0; x < AImage.width(); ++x)
            if (std::abs(qRed(a[x]) - qRed(b[x])) > kChannelTolerance || std::abs(qGreen(a[x]) - qGreen(b[x])) > kChannelTolerance ||
                std::abs(qBlue(a[x]) - qBlue(b[x])) > kChannelTolerance)
                ++differing;
    }
    const double share = double(differing) / (double(AImage.width()) * AImage.height());
    EXPECT_LT(share, kMaxDifferingShare) << qPrintable(AName) << ": " << differing << " pixels differ";
}

} // namespace ReportTest
