#pragma once

// The parameter page's markup pieces shared by the engine's source files. Not for other units.

#include <QString>

#include <vector>

class TkvtDataList;
class TkvtDataRecord;

namespace TemplatePage {

// " name=\"value\"", the value escaped.
QString Attr(const QString &AName, const QString &AValue);
// One choice button of a group; AContent is markup, ATitle plain text.
QString GroupButton(const QString &AId, const QString &AType, const QString &AClass, bool AChecked,
                    const QString &AContent, const QString &ATitle = QString());
// A block title with its delete-all, sort and add buttons.
QString BlockTitle(const QString &ATitle, const QString &ADeleteAllId, const QString &ASortId, const QString &AAddId,
                   const QString &AAddCaption);
// The scale class of embedded controls at the screen's pixels per inch.
QString ScaleClass();

// What the component's section is made of. Lists may be null (their rows are then missing).
struct TComponentSectionInput {
    const TkvtDataRecord *Component = nullptr;
    // Every component of the product, the current one included.
    std::vector<TkvtDataRecord *> ProductComponents;
    TkvtDataList *PrintAreaDL = nullptr;
    // The print formats handbook (ID, WIDTH, HEIGHT) behind the device format titles.
    TkvtDataList *PrintFormatsDL = nullptr;
    TkvtDataList *CompMatDL = nullptr;
    TkvtDataList *StorageDL = nullptr;
    TkvtDataList *PrepressDL = nullptr;
    TkvtDataList *PostpressDL = nullptr;
    QString ScaleClass;
};

// The section of the current component: empty unless it has a work type and a device.
QString ComponentSection(const TComponentSectionInput &AInput);

} // namespace TemplatePage
