#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

// Small changes to an element of an HTML panel, found by its id. Routines with a result answer
// false when the panel's document has no element of that id, and then change nothing. Refreshing
// lays the document out and repaints it. Main thread only.

// Runs the panel's named function; an undefined name does nothing and leaves AResult as it was.
void HtRunFunction(Html::THtmlPanel *APanel, const QString &AFunction, const QVariantList &AArgs, QVariant &AResult);
// Merges the declarations into the element's inline style; no refresh.
bool HtSetCSS(Html::THtmlPanel *APanel, const QString &AId, const QString &ACSS);
bool HtSetInnerText(Html::THtmlPanel *APanel, const QString &AId, const QString &AText, bool ARefresh);
bool HtSetInnerHTML(Html::THtmlPanel *APanel, const QString &AId, const QString &AHTML, bool ARefresh);
// The value as text (Empty gives ""); Null raises Rtl::EVariantTypeCastError. No refresh.
bool HtSetAttr(Html::THtmlPanel *APanel, const QString &AId, const QString &AAttr, const Rtl::TVariant &AValue);
bool HtAddHTML(Html::THtmlPanel *APanel, const QString &AId, const QString &AHTML, bool ARefresh);
bool HtAddHTMLTo(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, const QString &AHTML, bool ARefresh);
// The class routines refresh the document in every case, found or not.
bool HtAddClass(Html::THtmlPanel *APanel, const QString &AId, const QString &AClass, bool ARefresh);
bool HtRemoveClass(Html::THtmlPanel *APanel, const QString &AId, const QString &AClass, bool ARefresh);
// Scrolls the element to the top of the panel's visible area.
bool HtScrollIntoTop(Html::THtmlPanel *APanel, const QString &AId);
// The details button of a filter bar that fits its content: opens the bar to at least
// AOpenHeight, and a second call fits it to its content again.
void HtToggleOpenHeight(Html::THtmlPanel *APanel, int AOpenHeight);
// The THtElements value an element id stands for: the three families by their id's text
// ("hteNEW_OR_ITEM_" anywhere: 16; "hteALL_WORKS": 17; "hteWORK_TOPIC_" anywhere: 18), else
// the value of that name; -1 for anything else (empty, a number, an unknown name).
int HtElementFromId(const QString &AId);
// Every data text that goes into a panel's markup passes through here.
QString HtEscape(const QString &AText);
// The selection scripts of a menu panel: "setselected" marks the element it is called for, the
// function named AElemFunction (id) the element of that id, as the only one of AItemSelector with
// the class "checked", and refreshes the panel; disabled or missing elements change nothing.
void HtRegisterSelectionScripts(Html::THtmlPanel *APanel, const QString &AItemSelector,
                                const QString &AElemFunction = QStringLiteral("setselected_elem"));
// What the items' onclick="setselected()" asks for: a single click on one of AItemSelector marks
// it (the panel's "setselected", registered by HtRegisterSelectionScripts).
void HtSelectOnClick(Html::THtmlPanel *APanel, const QString &AItemSelector);

// The routines as the data model reaches them (gShell.HtmlPanels).
IHtmlPanelRoutines &HtmlPanelRoutines();
