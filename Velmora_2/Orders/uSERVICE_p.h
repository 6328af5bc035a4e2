/*
 * Builds a vertical column of labelled input controls inside a card and ties them to record fields
 * through a callback the caller supplies. The control methods append from top to bottom, so call
 * order is screen order, and Finish closes the column. A typical control goes through Named, which
 * names it and adds it to the layout, and then Bound, which hands it to the callback with its
 * field name. The builder owns no widgets: they belong to their Qt parents, so it can be dropped
 * once the column is built.
 */
#pragma once

// The editor cards of the settings and mail pages: a column of labelled controls, each bound to
// one field of its owner's current record.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtImage.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ServiceEditors {

using TBindProc = std::function<void(QWidget *AControl, const QString &AFieldName)>;

// The partner of the bracket at APosition (one of "<>()[]{}"), nesting counted; -1 for none.
int MatchingBracket(const QString &AText, int APosition);

// The record editor a right card was made with (its first child).
inline QWidget *EditorOf(QWidget *ACard)
{
    // A null card, a card without a layout and an empty layout give null; so does a first item
    // that is a spacer or nested layout, whose widget() is null.
    QLayoutItem *item = ACard && ACard->layout() ? ACard->layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

class TEditorColumn {
public:
    // The column scrolls inside ACard; with AInsertAt it is put into the card's own layout at that
    // place instead, without scrolling.
    TEditorColumn(TFrSERVICE *AFrame, QWidget *ACard, TBindProc ABind, int AInsertAt = -1)
        : FFrame(AFrame), FBind(std::move(ABind))
    {
        // A card that already has a layout keeps it, margins included. It must be a QBoxLayout,
        // since the cast below is unchecked.
        if (!ACard->layout()) {
            auto *layout = new QVBoxLayout(ACard);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        auto *cardLayout = static_cast<QBoxLayout *>(ACard->layout());
        FColumn = new QWidget;
        FLayout = new QVBoxLayout(FColumn);
        FLayout->setContentsMargins(12, 8, 12, 8);
        FLayout->setSpacing(6);
        if (AInsertAt >= 0) {
            cardLayout->insertWidget(AInsertAt, FColumn);
            return;
        }
        auto *scroll = new QScrollArea(ACard);
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the column follow the viewport's size; otherwise the stretch from Finish would get
        // no spare height.
        scroll->setWidgetResizable(true);
        scroll->setWidget(FColumn);
        cardLayout->addWidget(scroll, 1);
    }

    QWidget *Column() const { return FColumn; }
    QVBoxLayout *Layout() const { return FLayout; }

    void Group(const QString &ACaption)
    {
        auto *label = new QLabel(ACaption, FColumn);
        label->setStyleSheet(QStringLiteral("font-weight:bold;color:#423026;padding-top:6px;"));
        FLayout->addWidget(label);
    }
    TkvtEdit *Edit(const char *AName, const QString &ACaption, const char *AField)
    {
        auto *edit = Named(new TkvtEdit(FColumn, FFrame), AName);
        edit->Label().SetCaption(ACaption);
        edit->setFixedHeight(54);
        // The callback runs at once, while the page is being built, on a control that already has
        // its name, caption and height.
        return Bound(edit, AField);
    }
    // Not bound: its text is only read.
    TkvtPasswordEdit *Password(const char *AName, const QString &ACaption, const char *AField = nullptr)
    {
        auto *edit = Named(new TkvtPasswordEdit(FColumn, FFrame), AName);
        edit->Label().SetCaption(ACaption);
        edit->setFixedHeight(54);
        return AField ? Bound(edit, AField) : edit;
    }
    // NAME of the list shown, ID stored; the list is bound again at every show.
    TkvtLookupComboBox *Lookup(const char *AName, const QString &ACaption, const char *AField, TkvtDataList *TDMM::*AList,
                               const QString &AFilter = QString(), const QString &ASortField = QStringLiteral("NAME"),
                               const QString &ADisplayField = QStringLiteral("NAME"))
    {
        auto *lookup = Named(new TkvtLookupComboBox(FColumn, FFrame), AName);
        lookup->Label().SetCaption(ACaption);
        lookup->setFixedHeight(54);
        // The setup is stored in the frame and runs later, so it captures the control and its
        // arguments, not this builder. The list is looked up in DMM through a member pointer at
        // that time; without DMM nothing happens. The control must live as long as the stored
        // setup can run.
        FFrame->FLookupSetups.push_back([lookup, AList, AFilter, ASortField, ADisplayField] {
            if (DMM)
                lookup->SetupLookup(DMM->*AList, ADisplayField, QStringLiteral("ID"), ASortField, TSortDirection::asdAscending,
                                    AFilter);
        });
        return Bound(lookup, AField);
    }
    TkvtCheckBox *Check(const char *AName, const QString &ACaption, const char *AField)
    {
        auto *check = Named(new TkvtCheckBox(FColumn, FFrame), AName);
        check->Label().SetCaption(ACaption);
        check->setFixedHeight(ACaption.contains(u'\n') ? 44 : 26);
        return Bound(check, AField);
    }
    TkvtMemo *Memo(const char *AName, const char *AField, int AHeight, const QString &ACaption = QString())
    {
        auto *memo = Named(new TkvtMemo(FColumn, FFrame), AName);
        memo->Label().SetCaption(ACaption);
        // AHeight leaves the caption out: with one, 80 becomes a control of 100.
        memo->setFixedHeight(ACaption.isEmpty() ? AHeight : AHeight + 20);
        return AField ? Bound(memo, AField) : memo;
    }
    TkvtDateEdit *Date(const char *AName, const QString &ACaption, const char *AField)
    {
        auto *date = Named(new TkvtDateEdit(FColumn, FFrame), AName);
        date->Label().SetCaption(ACaption);
        date->SetDisplayFormat(QStringLiteral("dd.mm.yy"));
        date->setFixedHeight(54);
        return Bound(date, AField);
    }
    TkvtImage *Picture(const QString &ACaption, const char *AField)
    {
        FLayout->addWidget(new QLabel(ACaption, FColumn));
        // The object name comes from the field: PHOTO gives imgPHOTO. The temporary byte array
        // lives to the end of this statement, long enough for Named to copy it.
        auto *image = Named(new TkvtImage(FColumn, FFrame), (QByteArray("img") + AField).constData());
        image->SetProportional(true);
        image->SetCenter(true);
        image->setFixedHeight(100);
        return Bound(image, AField);
    }
    TkvtSpeedButton *Button(const QString &ACaption, std::function<void()> AClick)
    {
        auto *button = new TkvtSpeedButton(FColumn, FFrame);
        button->SetCaption(ACaption);
        button->setFixedHeight(30);
        button->OnClick = [click = std::move(AClick)](QObject *) { click(); };
        FLayout->addWidget(button);
        return button;
    }
    // Takes up spare height so the controls stay together at the top. Call it last, as a control
    // added later would land below the stretch.
    void Finish() { FLayout->addStretch(1); }

private:
    template <class T>
    T *Named(T *AControl, const char *AName)
    {
        AControl->setObjectName(QLatin1String(AName));
        FLayout->addWidget(AControl);
        return AControl;
    }
    template <class T>
    T *Bound(T *AControl, const char *AField)
    {
        FBind(AControl, QLatin1String(AField));
        return AControl;
    }

    TFrSERVICE *FFrame;
    TBindProc FBind;
    QWidget *FColumn = nullptr;
    QVBoxLayout *FLayout = nullptr;
};

} // namespace ServiceEditors
