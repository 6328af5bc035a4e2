#pragma once

#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Report.h"
#include "Platform/Widgets/Widgets.ImageList.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QFileDialog;
class QWidget;

// The shared visual resources of the data module: the SVG icon collections and the image lists
// over them, the report templates of the print forms with the settings of their exports, and
// two file dialogs. Frames and panels find them by component name.
class TDMMResources {
public:
    TDMMResources();
    ~TDMMResources();

    // svgs_SYMBOLS, svgs_MAINICONS, svgs_SYMBOLS_2, svgs_order_statuses, ilMAIN_MENU.
    static QStringList CollectionNames();
    int CollectionCount(const QString &ACollection) const;
    // The SVG document of icon AIndex; empty outside the collection.
    QByteArray Svg(const QString &ACollection, int AIndex) const;
    // The icon's name in its collection ("avatar-default-symbolic"; "0" to "12" for ilMAIN_MENU).
    QString IconName(const QString &ACollection, int AIndex) const;

    static QStringList ImageListNames();
    // Rendered at its size the first time it is asked for; nullptr for an unknown name.
    Widgets::TImageList *ImageList(const QString &AName);
    // "_forms/DMM/" + list name + "/" + index, as HTML panels address pictures; a null image for
    // anything else.
    QImage FormsImage(const QString &APath);

    // The report components of the print forms, each with its template in the resources.
    static QStringList ReportNames();
    static QString ReportTemplateFile(const QString &AComponent);
    // A report with its template loaded, its component name and the export settings below.
    std::unique_ptr<Report::TReport> CreateReport(const QString &AComponent) const;
    // frxPDFExport.
    static Report::TPdfOptions PdfExportOptions();

    // FolderChooser: a folder dialog that can make new folders.
    static std::unique_ptr<QFileDialog> CreateFolderChooser(QWidget *AParent);
    // FileSaveDialog1: saves an XML file.
    static std::unique_ptr<QFileDialog> CreateFileSaveDialog(QWidget *AParent);

private:
    struct TListDef;
    static const TListDef *FindListDef(const QString &AName);

    QHash<QString, std::shared_ptr<Widgets::TImageList>> FLists;
    mutable QHash<QString, QStringList> FIconNames;
};
