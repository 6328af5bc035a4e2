// The service section: the mail templates with their visual and source editors, the mailbox
// settings with their connection tests.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umMailSettings.h"
#include "Velmora_2/Orders/uSERVICE_p.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Html/Html.Sanitize.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QSyntaxHighlighter>
#include <QTextEdit>
#include <QToolButton>

namespace {

const QString kSubject = QStringLiteral("HT_TEMPL_SUBJECT");
const QString kName = QStringLiteral("HT_TEMPL_NAME");
const QString kBody = QStringLiteral("HT_TEMPL_BODY");
// Pairs lie side by side, the opening bracket at an even index and its closing one right after it;
// MatchingBracket relies on that.
const QString kBrackets = QStringLiteral("<>()[]{}");

// Tags, attribute names, quoted values, entities, comments and the mail form's placeholders.
class THtmlHighlighter final : public QSyntaxHighlighter {
public:
    explicit THtmlHighlighter(QTextDocument *ADocument) : QSyntaxHighlighter(ADocument)
    {
        const auto format = [](const char *AColor, bool ABold = false) {
            QTextCharFormat result;
            result.setForeground(QColor(QLatin1String(AColor)));
            if (ABold)
                result.setFontWeight(QFont::Bold);
            return result;
        };
        // Order matters, since a later setFormat replaces an earlier one on the same characters. A
        // placeholder such as %NAME% inside a quoted value first gets the string colour, and the
        // placeholder colour then goes over it.
        FRules = {{QRegularExpression(QStringLiteral("</?[A-Za-z][A-Za-z0-9:-]*|/?>")), format("#000080", true)},
                  {QRegularExpression(QStringLiteral("\\b[A-Za-z_:][A-Za-z0-9_:.-]*(?=\\s*=)")), format("#800000")},
                  {QRegularExpression(QStringLiteral("\"[^\"]*\"|'[^']*'")), format("#008000")},
                  {QRegularExpression(QStringLiteral("&#?[A-Za-z0-9]+;")), format("#808000")},
                  {QRegularExpression(QStringLiteral("%[A-Za-z_0-9]+%")), format("#C04000", true)}};
        FComment = format("#808080");
    }

protected:
    // Qt calls this for one text block, here one line, at a time. The rules see only that line, so
    // only comments can run on to the next one, through the block state.
    void highlightBlock(const QString &AText) override
    {
        for (const auto &[pattern, format] : FRules)
            for (auto it = pattern.globalMatch(AText); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                setFormat(int(match.capturedStart()), int(match.capturedLength()), format);
            }
        // Comments over several lines: the block state says one is open.
        setCurrentBlockState(0);
        // State 1 left by the line above means that a comment is still open, so the grey starts at
        // column 0 without a new opening mark. The first line has no predecessor and gets -1,
        // which counts as closed.
        qsizetype start = previousBlockState() == 1 ? 0 : AText.indexOf(QLatin1String("<!--"));
        while (start >= 0) {
            const qsizetype end = AText.indexOf(QLatin1String("-->"), start);
            // No end on this line: the rest turns grey and state 1 hands the open comment to the
            // next line, which Qt highlights again when the state has changed.
            if (end < 0) {
                setCurrentBlockState(1);
                setFormat(int(start), int(AText.size() - start), FComment);
                break;
            }
            // The 3 is the length of the end mark, so it turns grey too and the next search begins
            // behind it.
            setFormat(int(start), int(end + 3 - start), FComment);
            start = AText.indexOf(QLatin1String("<!--"), end + 3);
        }
    }

private:
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> FRules;
    QTextCharFormat FComment;
};

// The bracket at or just before the caret and its partner, shown together.
void HighlightBracketPair(QPlainTextEdit *AEditor)
{
    const QString text = AEditor->toPlainText();
    const int caret = AEditor->textCursor().position();
    // The character right of the caret wins over the one left of it. With the caret at 4 in
    // a(b)(c), index 4 is the second opening bracket, so that pair is shown and not the one ending
    // at 3.
    int at = -1;
    if (caret < text.size() && kBrackets.contains(text[caret]))
        at = caret;
    else if (caret > 0 && kBrackets.contains(text[caret - 1]))
        at = caret - 1;
    QList<QTextEdit::ExtraSelection> selections;
    const int partner = at >= 0 ? ServiceEditors::MatchingBracket(text, at) : -1;
    if (partner >= 0)
        for (const int position : {at, partner}) {
            QTextEdit::ExtraSelection selection;
            selection.format.setBackground(QColor(QStringLiteral("#c8e0ff")));
            selection.cursor = QTextCursor(AEditor->document());
            selection.cursor.setPosition(position);
            selection.cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
            selections << selection;
        }
    // Also reached with an empty list, which wipes the pair marked before once the caret has left
    // it.
    AEditor->setExtraSelections(selections);
}

} // namespace

// Counts only brackets of the same kind as the one at APosition, forwards from an opening one and
// backwards from a closing one. In (a(b)) from 0 the depth goes 1, 2, 1, 0 and the answer is 5;
// from 5 it goes the same way back to 0. Returns -1 for a position outside the text, another
// character or a missing partner.
int ServiceEditors::MatchingBracket(const QString &AText, int APosition)
{
    if (APosition < 0 || APosition >= AText.size())
        return -1;
    const qsizetype kind = kBrackets.indexOf(AText[APosition]);
    if (kind < 0)
        return -1;
    // Clearing the lowest bit gives the opening bracket and setting it the closing one: a closing
    // brace has index 7, which leads to 6 and 7, and its odd index makes the step -1.
    const QChar open = kBrackets[kind & ~qsizetype(1)];
    const QChar close = kBrackets[kind | 1];
    const int step = kind % 2 == 0 ? 1 : -1;
    int depth = 0;
    for (int i = APosition; i >= 0 && i < AText.size(); i += step) {
        // Adding and subtracting the step makes the count work in both directions: the starting
        // bracket brings depth to 1, so it cannot be 0 before the partner is met.
        if (AText[i] == open)
            depth += step;
        else if (AText[i] == close)
            depth -= step;
        if (depth == 0)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Editors

void TFrSERVICE::BuildMailEditors()
{
    using namespace ServiceEditors;
    // Templates: the grid above the subject, the editor tabs and the body.
    QWidget *templates = FCommonCards[5];
    vtaMAIL_TEMPLATES->Tree()->setMaximumHeight(200);
    auto *templatesLayout = static_cast<QVBoxLayout *>(templates->layout());
    edtTEMPL_SUBJECT = new TkvtEdit(templates, this);
    edtTEMPL_SUBJECT->setObjectName(QStringLiteral("edtTEMPL_SUBJECT"));
    edtTEMPL_SUBJECT->Label().SetCaption(QStringLiteral("Тема:"));
    edtTEMPL_SUBJECT->setFixedHeight(54);
    edtTEMPL_SUBJECT->OnChange = [this](QObject *ASender) { htedTEMPLATESChange(ASender); };
    templatesLayout->addWidget(edtTEMPL_SUBJECT);
    paTEMPL_TABS_MENU = NewMenuPanel(templates, QStringLiteral("paTEMPL_TABS_MENU"),
                                     QStringLiteral("<div class=\"bar\"><a class=\"item\" id=\"hteVIS_HT_EDITOR\">ВИЗУАЛЬНЫЙ РЕДАКТОР</a>"
                                                    "<a class=\"item\" id=\"hteCODE_EDITOR\">РЕДАКТОР HTML-КОДА</a></div>"));
    paTEMPL_TABS_MENU->setFixedHeight(kTopHeight);
    paTEMPL_TABS_MENU->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTEMPL_TABS_MENU->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paTEMPL_TABS_MENU->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        if (!AEvent.DoubleClick)
            paTEMPL_TABS_MENUElementClickEx(AEvent.Element, AEvent.Button, AEvent.Modifiers);
    };
    templatesLayout->addWidget(paTEMPL_TABS_MENU);
    templatesLayout->addWidget(new QLabel(QStringLiteral("Тело письма:"), templates));
    // ShowingCodeEditor goes by position: the visual editor has to be added first as 0 and the
    // code splitter second as 1.
    Cards_TEMPL_EDITORS = new QStackedWidget(templates);
    Cards_TEMPL_EDITORS->setObjectName(QStringLiteral("Cards_TEMPL_EDITORS"));
    auto *visual = new QWidget(Cards_TEMPL_EDITORS);
    visual->setObjectName(QStringLiteral("crdVIS_EDITOR"));
    auto *visualLayout = new QVBoxLayout(visual);
    visualLayout->setContentsMargins(0, 0, 0, 0);
    htedTEMPLATES = new QTextEdit(visual);
    htedTEMPLATES->setObjectName(QStringLiteral("htedTEMPLATES"));
    htedTEMPLATES->setAcceptRichText(true);
    // Qt also emits textChanged when the program sets the text, which is why loading runs under
    // FSaveChangeBlocker.
    connect(htedTEMPLATES, &QTextEdit::textChanged, this, [this] { htedTEMPLATESChange(htedTEMPLATES); });
    // Font, size, text and background colour of the selection.
    auto *formatBar = new QHBoxLayout;
    // Only the properties set in AFormat change; the rest of the selection's formatting stays.
    // Without a selection the format applies to what is typed next. The focus goes back to the
    // text so that typing can go on after a pick.
    const auto merge = [this](const QTextCharFormat &AFormat) {
        htedTEMPLATES->mergeCurrentCharFormat(AFormat);
        htedTEMPLATES->setFocus();
    };
    auto *font = new QFontComboBox(visual);
    font->setObjectName(QStringLiteral("cbbTEMPL_FONT"));
    connect(font, &QFontComboBox::currentFontChanged, this, [merge](const QFont &AFont) {
        QTextCharFormat format;
        format.setFontFamilies({AFont.family()});
        merge(format);
    });
    formatBar->addWidget(font);
    auto *size = new QComboBox(visual);
    size->setObjectName(QStringLiteral("cbbTEMPL_FONT_SIZE"));
    for (const int points : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36})
        size->addItem(QString::number(points), points);
    // Qt sends activated only for a choice by the user, and also when the same size is picked
    // again, so it can be applied to another selection.
    connect(size, &QComboBox::activated, this, [merge, size](int AIndex) {
        QTextCharFormat format;
        format.setFontPointSize(size->itemData(AIndex).toInt());
        merge(format);
    });
    formatBar->addWidget(size);
    const auto colourButton = [&](const char *AName, const QString &ACaption, bool ABackground) {
        auto *button = new QToolButton(visual);
        button->setObjectName(QLatin1String(AName));
        button->setText(ACaption);
        // The handler outlives this method, so it takes merge and the flag by value, while
        // colourButton itself may use references as it runs only here.
        connect(button, &QToolButton::clicked, this, [this, merge, ABackground] {
            const QColor colour = QColorDialog::getColor(Qt::black, this);
            if (!colour.isValid())
                return;
            QTextCharFormat format;
            if (ABackground)
                format.setBackground(colour);
            else
                format.setForeground(colour);
            merge(format);
        });
        formatBar->addWidget(button);
    };
    colourButton("btnTEMPL_TEXT_COLOR", QStringLiteral("Цвет текста"), false);
    colourButton("btnTEMPL_BACK_COLOR", QStringLiteral("Цвет фона"), true);
    formatBar->addStretch(1);
    visualLayout->addLayout(formatBar);
    visualLayout->addWidget(htedTEMPLATES, 1);
    Cards_TEMPL_EDITORS->addWidget(visual);
    auto *code = new QSplitter(Qt::Horizontal, Cards_TEMPL_EDITORS);
    code->setObjectName(QStringLiteral("crdCODE_EDITOR"));
    sedtTEMPLATE = new QPlainTextEdit(code);
    sedtTEMPLATE->setObjectName(QStringLiteral("sedtTEMPLATE"));
    sedtTEMPLATE->setLineWrapMode(QPlainTextEdit::NoWrap);
    sedtTEMPLATE->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // No pointer is kept, because the document is the highlighter's parent and deletes it with
    // itself.
    new THtmlHighlighter(sedtTEMPLATE->document());
    connect(sedtTEMPLATE, &QPlainTextEdit::textChanged, this, [this] { htedTEMPLATESChange(sedtTEMPLATE); });
    connect(sedtTEMPLATE, &QPlainTextEdit::cursorPositionChanged, this, [this] { HighlightBracketPair(sedtTEMPLATE); });
    paTEMPL_PREVIEW = new Html::THtmlPanel(code);
    paTEMPL_PREVIEW->setObjectName(QStringLiteral("paTEMPL_PREVIEW"));
    code->addWidget(sedtTEMPLATE);
    code->addWidget(paTEMPL_PREVIEW);
    Cards_TEMPL_EDITORS->addWidget(code);
    templatesLayout->addWidget(Cards_TEMPL_EDITORS, 1);

    {
        // The name edit gets no binding: vtaMAIL_TEMPLATESFocusChanged fills it and
        // htedTEMPLATESChange writes it back, as with the subject. A second writer would bypass
        // FSaveChangeBlocker.
        const TBindProc none = [](QWidget *, const QString &) {};
        TEditorColumn column(this, EditorOf(crdMAIL_TEMPL), none);
        edtTEMPL_NAME = column.Edit("edtTEMPL_NAME", QStringLiteral("Наименование шаблона:"), "HT_TEMPL_NAME");
        edtTEMPL_NAME->OnChange = [this](QObject *ASender) { htedTEMPLATESChange(ASender); };
        column.Finish();
    }
    vtaMAIL_TEMPLATES->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int, bool &) {
        vtaMAIL_TEMPLATESFocusChanged(ARecord);
    };

    // The mailbox: the company settings row, login and password stored scrambled.
    dnavHB_COMMON_SETTINGS->OnEncryptField = [this](QObject *ASender, const QString &AField, const QString &AInput,
                                                    QString &AOutput) {
        dnavHB_COMMON_SETTINGSEncryptField(ASender, AField, AInput, AOutput);
    };
    dnavHB_COMMON_SETTINGS->OnDecryptField = [this](QObject *ASender, const QString &AField, const QString &AInput,
                                                    QString &AOutput) {
        dnavHB_COMMON_SETTINGSDecryptField(ASender, AField, AInput, AOutput);
    };
    const TBindProc common = [this](QWidget *AControl, const QString &AField) {
        // Encryption is switched on by the type of the control, ahead of its binding. Of the edits
        // below only the login and the password are created through column.Password.
        if (auto *password = qobject_cast<TkvtPasswordEdit *>(AControl))
            password->SetUseEncryption(true);
        dnavHB_COMMON_SETTINGS->AddBinding(AControl, AField);
    };
    TEditorColumn column(this, FCommonCards[6], common);
    column.Group(QStringLiteral("Общий емейл-аккаунт"));
    edtMAIL_LOGIN = column.Password("edtMAIL_LOGIN", QStringLiteral("Логин:"), "MAIL_LOGIN");
    // The login is the shop's address, no secret: it reads as typed, and is stored scrambled as
    // the mail form expects it.
    edtMAIL_LOGIN->SetPasswordChar(QChar());
    edtMAIL_PASS = column.Password("edtMAIL_PASS", QStringLiteral("Пароль:"), "MAIL_PASS");
    column.Edit("edtMAIL_FROM", QStringLiteral("От кого (ФИО или компания):"), "MAIL_FROM");
    column.Edit("edtMAIL_IMAP_SENT_FOLDER", QStringLiteral("Папка Отправленные:"), "MAIL_IMAP_SENT_FOLDER");
    column.Group(QStringLiteral("Настройки протоколов"));
    column.Edit("edtMAIL_SMTP_HOST", QStringLiteral("SMTP-Хост:"), "MAIL_SMTP_HOST");
    column.Edit("edtMAIL_SMTP_PORT", QStringLiteral("SMTP-Порт:"), "MAIL_SMTP_PORT");
    btnTEST_SMTP = column.Button(QStringLiteral("Проверить SMTP"), [this] { btnTEST_SMTPClick(); });
    btnTEST_SMTP->setObjectName(QStringLiteral("btnTEST_SMTP"));
    column.Edit("edtMAIL_IMAP_HOST", QStringLiteral("IMAP-Хост:"), "MAIL_IMAP_HOST");
    column.Edit("edtMAIL_IMAP_PORT", QStringLiteral("IMAP-Порт:"), "MAIL_IMAP_PORT");
    btnTEST_IMAP = column.Button(QStringLiteral("Проверить IMAP"), [this] { btnTEST_IMAPClick(); });
    btnTEST_IMAP->setObjectName(QStringLiteral("btnTEST_IMAP"));
    column.Group(QStringLiteral("Папки аккаунта"));
    // The null field leaves the memo unbound; btnTEST_IMAPClick fills it from the server's answer.
    mmoMAIL_FOLDERS = column.Memo("mmoMAIL_FOLDERS", nullptr, 120, QStringLiteral("Папки аккаунта:"));
    mmoMAIL_FOLDERS->SetReadOnly(true);

    // The default templates; 4 to 8 also start the automatic mail of their order status.
    const auto templateLookup = [&](int ANumber, const QString &ACaption) {
        // ANumber is part of the column name: 7 gives the field MAIL_TEMPLATE_ID_7 and the box
        // cbbMAIL_TEMPLATE_ID_7. The thirteen columns follow this pattern, so renumbering would
        // move a stored choice to another purpose.
        const QByteArray field = "MAIL_TEMPLATE_ID_" + QByteArray::number(ANumber);
        column.Lookup(("cbb" + field).constData(), ACaption, field.constData(), &TDMM::kvtHB_MAIL_HTML_TEMPL, QString(),
                      QStringLiteral("ID"), kName);
    };
    column.Group(QStringLiteral("Базовые"));
    templateLookup(1, QStringLiteral("Стандартное письмо:"));
    templateLookup(2, QStringLiteral("Бланк заказа:"));
    templateLookup(3, QStringLiteral("Техкарта:"));
    auto *note = new QLabel(QStringLiteral("* Примечание: установленные опции автоматически запускают отправку писем в "
                                           "фоновом режиме в момент назначения статуса !"),
                            column.Column());
    note->setWordWrap(true);
    column.Layout()->addWidget(note);
    column.Group(QStringLiteral("Статусы заказов"));
    const char16_t *const triggers[] = {u"Триггер - Заказ оплачен *:", u"Триггер - Заказ в производстве *:",
                                        u"Триггер - Заказ выполнен *:", u"Триггер - Заказ в доставке *:",
                                        u"Триггер - Заказ выдан *:"};
    // Columns 4 to 8 meet captions 0 to 4, so the array and the loop must change together. Each
    // status has two fields: the check box goes to MAIL_TEMPLATE_ID_4_FL, for instance, and the
    // template to MAIL_TEMPLATE_ID_4.
    for (int n = 4; n <= 8; ++n) {
        const QByteArray flag = "MAIL_TEMPLATE_ID_" + QByteArray::number(n) + "_FL";
        column.Check(("chk" + flag).constData(), QString::fromUtf16(triggers[n - 4]), flag.constData());
        templateLookup(n, QString());
    }
    column.Group(QStringLiteral("Первичная бухгалтерия"));
    const char16_t *const documents[] = {u"Счет:", u"Акт:", u"Накладная:", u"Счет-фактура\\УПД:", u"Договор:"};
    for (int n = 9; n <= 13; ++n)
        templateLookup(n, QString::fromUtf16(documents[n - 9]));
    column.Finish();
}

void TFrSERVICE::BindMailEditors()
{
    // The shown template again, as the lists may have been loaded since.
    vtaMAIL_TEMPLATESFocusChanged(vtaMAIL_TEMPLATES->CurrentRecord());
}

// ---------------------------------------------------------------------------------------------
// Templates

bool TFrSERVICE::ShowingCodeEditor() const { return Cards_TEMPL_EDITORS->currentIndex() == 1; }

// Loads a template, or empties the editors for null, and returns to the visual tab. The source
// goes as it is into the code editor, while QTextEdit parses it into a document of its own.
void TFrSERVICE::vtaMAIL_TEMPLATESFocusChanged(TkvtDataRecord *ARecord)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Keeps the four settings below from reaching the record through htedTEMPLATESChange.
    // Otherwise the mere showing of a template would replace its stored HTML with what QTextEdit
    // writes, which even for a single bold word is a full document. The earlier value is put back
    // at the end, so a nested call does not lift the block too soon.
    const bool blocked = std::exchange(FSaveChangeBlocker, true);
    edtTEMPL_SUBJECT->SetText(ARecord ? ARecord->GetStr(kSubject) : QString());
    edtTEMPL_NAME->SetText(ARecord ? ARecord->GetStr(kName) : QString());
    const QString body = ARecord ? ARecord->GetStr(kBody) : QString();
    htedTEMPLATES->setHtml(body);
    sedtTEMPLATE->setPlainText(body);
    Cards_TEMPL_EDITORS->setCurrentIndex(0);
    MarkSelected(paTEMPL_TABS_MENU, QStringLiteral("hteVIS_HT_EDITOR"));
    FSaveChangeBlocker = blocked;
    QApplication::restoreOverrideCursor();
}

void TFrSERVICE::paTEMPL_TABS_MENUElementClickEx(const Html::THtmlElement &AElement, Qt::MouseButton, Qt::KeyboardModifiers)
{
    // Clicks outside an element, on one without an id or on a disabled one do nothing.
    if (!AElement || AElement.Id().isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    const THtElements element = THtElements(HtElementFromId(AElement.Id()));
    if (element != THtElements::hteVIS_HT_EDITOR && element != THtElements::hteCODE_EDITOR)
        return;
    const bool code = element == THtElements::hteCODE_EDITOR;
    const bool blocked = std::exchange(FSaveChangeBlocker, true);
    // The body as last written; an editor nobody touched leaves the stored HTML as it was.
    const TkvtDataRecord *templ = vtaMAIL_TEMPLATES->CurrentRecord();
    // The text moves only when the tab really changes; clicking the open tab again keeps caret and
    // undo history, which setting the text would reset. Without a record the text passes straight
    // from one editor to the other.
    if (code && !ShowingCodeEditor())
        sedtTEMPLATE->setPlainText(templ ? templ->GetStr(kBody) : htedTEMPLATES->toHtml());
    else if (!code && ShowingCodeEditor())
        htedTEMPLATES->setHtml(templ ? templ->GetStr(kBody) : sedtTEMPLATE->toPlainText());
    Cards_TEMPL_EDITORS->setCurrentIndex(code ? 1 : 0);
    MarkSelected(paTEMPL_TABS_MENU, AElement.Id());
    FSaveChangeBlocker = blocked;
    // Needed explicitly: the block was on while the source was set, so htedTEMPLATESChange skipped
    // its own refresh.
    if (code)
        RefreshTemplatePreview();
}

// One handler for the four editors of a template, told apart by the sender. An edit goes into the
// current record at once, so the record holds the body in its latest form and the tab switch can
// read it from there.
void TFrSERVICE::htedTEMPLATESChange(QObject *ASender)
{
    TkvtDataRecord *templ = vtaMAIL_TEMPLATES->CurrentRecord();
    if (!FSaveChangeBlocker && templ) {
        if (ASender == edtTEMPL_SUBJECT)
            templ->SetField(kSubject, TFieldValue(edtTEMPL_SUBJECT->Text()));
        else if (ASender == edtTEMPL_NAME)
            templ->SetField(kName, TFieldValue(edtTEMPL_NAME->Text()));
        else if (ASender == htedTEMPLATES)
            templ->SetField(kBody, TFieldValue(htedTEMPLATES->toHtml()));
        else if (ASender == sedtTEMPLATE) {
            // The preview sits beside the source, so edits in the visual editor do not redraw it.
            templ->SetField(kBody, TFieldValue(sedtTEMPLATE->toPlainText()));
            RefreshTemplatePreview();
        }
    }
    if (DMA)
        DMA->RefreshSaveButtonState();
}

void TFrSERVICE::RefreshTemplatePreview()
{
    // Template bodies are user text: only the sanitised part reaches the panel.
    paTEMPL_PREVIEW->SetHtml(Html::SanitizeHtml(sedtTEMPLATE->toPlainText(), Html::TSanitizePolicy()));
}

// ---------------------------------------------------------------------------------------------
// Mailbox

void TFrSERVICE::dnavHB_COMMON_SETTINGSEncryptField(QObject *, const QString &, const QString &AInput, QString &AOutput)
{
    // An empty field stays empty instead of being scrambled, so a cleared login can still be told
    // from a set one.
    if (AInput.isEmpty()) {
        AOutput.clear();
        return;
    }
    try {
        AOutput = TovrinUtils::ScrambleText(AInput);
    } catch (const Rtl::Exception &E) {
        // Kept as it was rather than stored in a form the mail form cannot read.
        AOutput.clear();
        ShowToastTitled(QStringLiteral("Ошибка"), E.Message(), TkvtToastType::ttError);
    }
}

// The counterpart of the encrypt handler: turns the stored form into what the edit shows,
// whichever of the two fields it is called for.
void TFrSERVICE::dnavHB_COMMON_SETTINGSDecryptField(QObject *, const QString &, const QString &AInput, QString &AOutput)
{
    AOutput = UnscrambledMailCredential(AInput);
}

// Starts the test and returns; the outcome arrives in the callback. The button is off in between,
// so a second click cannot start another test.
void TFrSERVICE::btnTEST_SMTPClick()
{
    // The row in memory: unsaved edits are tested.
    const TSmtpConfig config = MailSmtpConfig();
    btnTEST_SMTP->setEnabled(false);
    TkvtToastHandle waiting = ShowProgressToast(QStringLiteral("SMTP"), QStringLiteral("Проверка подключения…"));
    // The section may be gone before the answer comes. The guarded pointer turns null then, so the
    // callback can tell and keeps off its members.
    QPointer<TFrSERVICE> self(this);
    TAsyncSmtpSender::TestConnectionAsync(
        config,
        [self, config, waiting](const TMailTestResult &AResult) mutable {
            // Closed before the check, since the progress toast has to go even if the section is
            // gone.
            waiting.CloseToast();
            if (!self)
                return;
            self->btnTEST_SMTP->setEnabled(true);
            // The message uses the captured copy of the settings, so host and port are those
            // tested even if the user has edited them since.
            if (AResult.Success)
                ShowToastTitled(QStringLiteral("SMTP"), QStringLiteral("Подключение успешно!"), TkvtToastType::ttSuccess);
            else
                ShowToastTitled(QStringLiteral("SMTP"),
                                QStringLiteral("Ошибка: ") + MailFailureText(AResult.Failure, AResult.ErrorMsg, config.Host, config.Port),
                                TkvtToastType::ttError);
        },
        this);
}

// Sends two requests with the same settings, one to test the connection and one to fetch the
// folder names. Neither waits for the other, so each callback must cope with being first.
void TFrSERVICE::btnTEST_IMAPClick()
{
    const TImapConfig config = MailImapConfig();
    btnTEST_IMAP->setEnabled(false);
    // Closed by the connection test's answer, which brings the result, or by a failed folder list.
    TkvtToastHandle waiting = ShowProgressToast(QStringLiteral("IMAP"), QStringLiteral("Проверка подключения…"));
    // Set before either request starts, then lowered once by each answer, success or not: 2, 1, 0.
    FImapAnswersPending = 2;
    QPointer<TFrSERVICE> self(this);
    TImapClient::TestConnectionAsync(
        config,
        [self, config, waiting](const TMailTestResult &AResult) mutable {
            waiting.CloseToast();
            if (!self)
                return;
            --self->FImapAnswersPending;
            self->btnTEST_IMAP->setEnabled(true);
            if (AResult.Success)
                ShowToastTitled(QStringLiteral("IMAP"), QStringLiteral("Подключение успешно!"), TkvtToastType::ttSuccess);
            else
                ShowToastTitled(QStringLiteral("IMAP"),
                                QStringLiteral("Ошибка: ") + MailFailureText(AResult.Failure, AResult.ErrorMsg, config.Host, config.Port),
                                TkvtToastType::ttError);
        },
        this);
    TImapClient::GetFoldersAsync(
        config,
        [self, config, waiting](const TMailTestResult &AResult, const QStringList &AFolders) mutable {
            if (!AResult.Success)
                waiting.CloseToast();
            if (!self)
                return;
            --self->FImapAnswersPending;
            self->btnTEST_IMAP->setEnabled(true);
            // Names go one to a line. A failed request leaves the list from an earlier test in
            // place.
            if (AResult.Success)
                self->mmoMAIL_FOLDERS->SetText(AFolders.join(u'\n'));
            else
                ShowToastTitled(QStringLiteral("IMAP"),
                                QStringLiteral("Ошибка: ") + MailFailureText(AResult.Failure, AResult.ErrorMsg, config.Host, config.Port),
                                TkvtToastType::ttError);
        },
        this);
}
