// The service section: the user's own settings, the staff accounts with their passwords, the
// company settings, the firm's legal entities and the algorithms of additional works.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umSettingsFile.h"
#include "Velmora_2/Orders/uSERVICE_p.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtImage.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {


// The controls of a legal entity's pictures, by tag.
const char *const kPictureFields[] = {"FIRM_LOGO", "FIRM_STAMP", "DIRECTOR_SIGN"};
// Indexed by tag minus one, like the pictures above. BuildSettingsEditors and kvtSpeedButton1Click
// both rely on this order, so a new folder needs its entry at the same position here and in the
// captions of the folder loop, and a higher tag limit in both places.
const char *const kFolderFields[] = {"SOURCE_PATH", "FINAL_PATH", "IMPOSIT_PATH"};

} // namespace

// ---------------------------------------------------------------------------------------------
// Editors

void TFrSERVICE::BuildSettingsEditors()
{
    using namespace ServiceEditors;
    // Personal settings, bound to the user's own row.
    const TBindProc own = [this](QWidget *AControl, const QString &AField) { dnavHB_USERS_SETTINGS->AddBinding(AControl, AField); };
    {
        // Each editor column lives in its own block with the bind procedure of its data source:
        // own for the user's row, later account, common, firm and algorithm. Passing the wrong one
        // would tie the control to a field of another table.
        TEditorColumn column(this, FPersonalCards[0], own);
        column.Group(QStringLiteral("Прочее"));
        column.Check("chkOPT_APP_ON_FULLSCREEN", QStringLiteral("Восстанавливать при запуске окно программы на полный экран"),
                     "OPT_APP_ON_FULLSCREEN");
        // The melodies in their own order: the system sound, then the signals and calls by number.
        column.Lookup("cbbOPT_NOTIFIC_SOUND_ID", QStringLiteral("Мелодия уведомления о поступлении задания:"),
                      "OPT_NOTIFIC_SOUND_ID", &TDMM::kvtACT_NOTIFIC_SOUNDS, QString(), QStringLiteral("ID"));
        column.Lookup("cbbOPT_AFTER_CREATE_ORDER_ID", QStringLiteral("Действие после создания заказа\\заявки: "),
                      "OPT_AFTER_CREATE_ORDER_ID", &TDMM::kvtACT_AFTER_CREATE_ORDER);
        column.Lookup("cbbOPT_SELECT_PRODUCT_ID", QStringLiteral("Дополнительные опции подбора в Сделках:"),
                      "OPT_SELECT_PRODUCT_ID", &TDMM::kvtACT_SELECT_PRODUCT);
        column.Lookup("cbbOPT_NOTIFIC_WINDOW_ID", QStringLiteral("Опции вывода всплывающих уведомлений:"),
                      "OPT_NOTIFIC_WINDOW_ID", &TDMM::kvtACT_NOTIFIC_WINDOW);
        // Built and bound like the other checks, then hidden at once: the binding to the user's
        // row stays while the user sees no control, which is why the caption is empty.
        column.Check("chkOPT_SHOW_ORDER_CARD", QString(), "OPT_SHOW_ORDER_CARD")->hide();
        column.Finish();
    }
    {
        // The register card keeps its service buttons below the settings.
        TEditorColumn column(this, FPersonalCards[1], own, 0);
        column.Group(QStringLiteral("Драйвер"));
        column.Check("chkOPT_FR_IS_ONLINE", QStringLiteral("Касса включена"), "OPT_FR_IS_ONLINE");
        column.Check("chkOPT_FR_BARCODE_IN_CHECK", QStringLiteral("Печать штрих-кода в чеках"), "OPT_FR_BARCODE_IN_CHECK");
        column.Check("chkOPT_FR_BARCODE_IN_RECEIPT", QStringLiteral("Печать штрих-кода в квитанциях"), "OPT_FR_BARCODE_IN_RECEIPT");
        column.Group(QStringLiteral("Касса"));
        column.Lookup("cbbOPT_FR_VENDOR_ID", QStringLiteral("Производитель:"), "OPT_FR_VENDOR_ID", &TDMM::kvtFR_VENDORS);
        column.Lookup("cbbOPT_FR_FFD_VERSION_ID", QStringLiteral("Версия ФФД:"), "OPT_FR_FFD_VERSION_ID", &TDMM::kvtFR_FFD_VERSIONS);
        column.Lookup("cbbOPT_FR_RECEIPT_FORMAT_ID", QStringLiteral("Формат квитанции:"), "OPT_FR_RECEIPT_FORMAT_ID",
                      &TDMM::kvtFR_RECEIPT_FORMATS);
        column.Edit("edtOPT_FR_CASHIER_LASTNAME", QStringLiteral("ФИО кассира:"), "OPT_FR_CASHIER_LASTNAME");
        column.Edit("edtOPT_FR_CASHIER_INN", QStringLiteral("ИНН кассира:"), "OPT_FR_CASHIER_INN");
        // Only the heading is placed here, and this column is left without the Finish call that
        // closes the other ones, because the service buttons come after it on the same card.
        column.Group(QStringLiteral("Сервисные функции"));
    }
    {
        TEditorColumn column(this, FPersonalCards[2], own);
        column.Group(QStringLiteral("Подпись отправителя"));
        column.Memo("mmoMAIL_SENDER_SIGN", "MAIL_SENDER_SIGN", 200);
        column.Finish();
    }

    // The account of the grid's row.
    const TBindProc account = [this](QWidget *AControl, const QString &AField) { vtaACCOUNTS->AddBinding(AControl, AField); };
    {
        TEditorColumn column(this, EditorOf(FPages[1].Right), account);
        column.Edit("edtNAME", QStringLiteral("ФИО сотрудника:"), "NAME");
        column.Lookup("cbbROLE_ID", QStringLiteral("Категория\\Роль:"), "ROLE_ID", &TDMM::kvtHB_ST_USERS_ROLES);
        column.Lookup("cbbSEX", QStringLiteral("Пол:"), "SEX", &TDMM::kvtUSER_SEX);
        // The filter keeps warehouses marked as deleted out of the choice. The same condition is
        // used below for legal entities, deliveries and production folders.
        column.Lookup("cbbWAREHOUSE_PARENT_ID", QStringLiteral("Склад\\Про-во\\Офис:"), "WAREHOUSE_PARENT_ID",
                      &TDMM::kvtHB_WAREHOUSES, QStringLiteral("DELETED = FALSE"));
        column.Edit("edtINN_CASHIER", QStringLiteral("ИНН кассира:"), "INN_CASHIER");
        // Unlike the other editors of this column, the two password boxes are given no field name,
        // so the typed text never reaches the account's record through a binding. SaveAccounts
        // reads it straight from the boxes and sends only a hash.
        edtPASSWORD = column.Password("edtPASSWORD", QStringLiteral("Пароль:"));
        edtPASSWORD_REP = column.Password("edtPASSWORD_REP", QStringLiteral("Повтор пароля:"));
        // Typing in an unbound box changes no record, so the save button has to be told about it
        // here. DMA is tested at the time of the keystroke, not when the handler is assigned.
        for (TkvtPasswordEdit *edit : {edtPASSWORD, edtPASSWORD_REP})
            edit->OnChange = [](QObject *) {
                if (DMA)
                    DMA->RefreshSaveButtonState();
            };
        column.Group(QStringLiteral("Права"));
        column.Check("chkSHOW_OTHER_ORDERS_FL", QStringLiteral("Просмотр чужих заказов"), "SHOW_OTHER_ORDERS_FL");
        column.Check("chkEDIT_OTHER_ORDERS_FL", QStringLiteral("Редакция чужих заказов"), "EDIT_OTHER_ORDERS_FL");
        column.Check("chkMANAGER_REASS_FL", QStringLiteral("Переназначение менеджера"), "MANAGER_REASS_FL");
        column.Check("chkWAREHOUSE_REASS_FL", QStringLiteral("Переназначение склада"), "WAREHOUSE_REASS_FL");
        column.Check("chkSHOW_FIRST_PRICE_FL", QStringLiteral("Показ себестоимости \r\nв карточках"), "SHOW_FIRST_PRICE_FL");
        column.Check("chkMAIL_SEND_FL", QStringLiteral("Отправка писем"), "MAIL_SEND_FL");
        column.Check("chkUSER_BLOCKED", QStringLiteral("Пользователь заблокирован"), "USER_BLOCKED");
        column.Finish();
    }

    // The company settings row.
    const TBindProc common = [this](QWidget *AControl, const QString &AField) { dnavHB_COMMON_SETTINGS->AddBinding(AControl, AField); };
    {
        TEditorColumn column(this, FCommonCards[0], common);
        column.Group(QStringLiteral("Каталоги папок"));
        const std::pair<const char *, const char16_t *> folders[] = {
            {"edtSOURCE_PATH", u"Каталог для папок заказов с файлами заказчика:"},
            {"edtFINAL_PATH", u"Каталог для папок заказов с финальными файлами:"},
            {"edtIMPOSIT_PATH", u"Каталог для папок заказов с файлами спуска:"}};
        // Tags run from 1 while the arrays start at 0. Tag 2, for example, takes folders[1] and
        // kFolderFields[1], which gives the control edtFINAL_PATH, the field FINAL_PATH and a
        // button that calls kvtSpeedButton1Click(2). The tag is captured by value, since the loop
        // variable is gone by the time of the click.
        for (int tag = 1; tag <= 3; ++tag) {
            const auto &[name, caption] = folders[tag - 1];
            column.Edit(name, QString::fromUtf16(caption), kFolderFields[tag - 1]);
            column.Button(QStringLiteral("Обзор"), [this, tag] { kvtSpeedButton1Click(tag); });
        }
        column.Group(QStringLiteral("Курсы валют вручную"));
        column.Check("chkCUSTOM_DOLL_FL", QStringLiteral("\"Зафиксировать\" курс доллара"), "CUSTOM_DOLL_FL");
        column.Edit("edtCUSTOM_DOLL_RATE", QStringLiteral("Значение:"), "CUSTOM_DOLL_RATE");
        column.Check("chkCUSTOM_EURO_FL", QStringLiteral("\"Зафиксировать\" курс евро"), "CUSTOM_EURO_FL");
        column.Edit("edtCUSTOM_EURO_RATE", QStringLiteral("Значение:"), "CUSTOM_EURO_RATE");
        column.Group(QStringLiteral("Разное"));
        const std::pair<const char *, const char16_t *> various[] = {
            {"CONT_BK_SCHET_NUMB_FL",
             u"\"Сквозная нумерация\" для каждого типа документов на все организации\r\n(единый счетчик)"},
            {"TEMPL_MAT_BINDING_FL", u"Активировать привязку материалов к форматам в складском модуле и шаблонах"},
            {"CHANGE_STAT_FINDOC_ARCH_FL",
             u"Менять статус закрывающих документов на статус \"АРХИВ\", \r\nв случае установки статуса счета \"АРХИВ\""},
            {"CHANGE_STAT_FINDOC_UZAK_FL", u"Менять статус закрывающих документов на статус \"У ЗАКАЗЧИКА\", \r\nв "
                                           u"случае установки статуса счета \"ОТПРАВЛЕН\""},
            {"CHANGE_STAT_BILL_PAID_FL", u"Менять статус заказа на \"ПРОИЗВОДСТВО\", в случае установки статуса счета \"ОПЛАЧЕН\""},
            {"CHANGE_STAT_BILL_SENT_FL", u"Менять статус заказа на \"ОПЛАТА\", в случае установки статуса счета \"ОТПРАВЛЕН\""},
            {"CR_POS_POSTPR_READY_FL", u"В новом счете создавать отдельные позиции для компонентов типа \"Дизайн\""},
            {"PLAY_OPER_LIST_ALWAYS", u"Принудительно активировать операции в заказе, в статусе ПРОИЗВОДСТВО, \r\nдаже если "
                                      u"он не оплачен и не находится в режиме Постоплаты"}};
        // The control name is the field with a prefix: TEMPL_MAT_BINDING_FL becomes
        // chkTEMPL_MAT_BINDING_FL. The byte array behind constData() is a temporary that lives
        // until the end of this call, so the pointer must not be kept beyond it.
        for (const auto &[field, caption] : various)
            column.Check((QStringLiteral("chk") + QLatin1String(field)).toLatin1().constData(), QString::fromUtf16(caption), field);
        column.Finish();
    }
    {
        TEditorColumn column(this, FCommonCards[1], common);
        column.Group(QStringLiteral("Настройки заказов"));
        column.Lookup("cbbDEF_OUR_COMP_ID", QStringLiteral("Основное юридическое лицо: "), "DEF_OUR_COMP_ID",
                      &TDMM::kvtHB_OUR_COMPANIES, QStringLiteral("DELETED = FALSE"));
        column.Lookup("cbbDEF_PAYMENT_TYPE_ID", QStringLiteral("Оплата по умолчанию:"), "DEF_PAYMENT_TYPE_ID", &TDMM::kvtPAYMENT_TYPES);
        column.Lookup("cbbDEF_DELIVERY_TYPE_ID", QStringLiteral("Доставка по умолчанию:"), "DEF_DELIVERY_TYPE_ID",
                      &TDMM::kvtHB_DELIVERY, QStringLiteral("DELETED = FALSE"));
        column.Lookup("cbbDEF_BASE_CURR_ID", QStringLiteral("Базовая валюта:"), "DEF_BASE_CURR_ID", &TDMM::kvtHB_ST_CURRENCIES);
        // The last argument is the order field, as for the melodies of the personal settings: the
        // folders are listed by fID instead of the usual order.
        column.Lookup("cbbDEF_PRODUCTION_FOLDER_ID", QStringLiteral("Папка по умолчанию в режиме подбора:"),
                      "DEF_PRODUCTION_FOLDER_ID", &TDMM::kvtDEF_HB_PRODUCTION_FO, QStringLiteral("DELETED = FALSE"), fID);
        column.Lookup("cbbSTAT_FILT_TYPE_ID", QStringLiteral("Фильтр статусов \"В РАБОТЕ\" в модуле Сделки:"),
                      "STAT_FILT_TYPE_ID", &TDMM::kvtSTAT_FILT_TYPES);
        column.Lookup("cbbCOMMUNIC_TYPE_ID", QStringLiteral("Коммуникация сотрудников:"), "COMMUNIC_TYPE_ID", &TDMM::kvtCOMMUNIC_TYPES);
        column.Lookup("cbbLINE_INTERP_KIND_ID", QStringLiteral("Способ расчета линейной интерполяции:"), "LINE_INTERP_KIND_ID",
                      &TDMM::kvtLINE_INTERP_KINDS);
        column.Lookup("cbbDEFAULT_CUST_ID", QStringLiteral("Контрагент по умолчанию (системная запись):"), "DEFAULT_CUST_ID",
                      &TDMM::kvtDEFAULT_CUSTOMERS);
        column.Edit("edtDEF_DELIVERY_COST", QStringLiteral("Стоимость платной доставки:"), "DEF_DELIVERY_COST");
        column.Lookup("cbbDEF_DELIVERY_DATE_DELTA", QStringLiteral("Дата выдачи:"), "DEF_DELIVERY_DATE_DELTA",
                      &TDMM::kvtDELIVERY_DATE_DELTAS);
        column.Group(QStringLiteral("Округления в расчетах"));
        column.Lookup("cbbROUND_ORDER_ID", QStringLiteral("Округление стоимости (безналичный расчет):"), "ROUND_ORDER_ID",
                      &TDMM::kvtROUND_ORDERS);
        column.Lookup("cbbROUND_ITEM_ID", QStringLiteral("Округление цены (безналичный расчет):"), "ROUND_ITEM_ID",
                      &TDMM::kvtROUND_ITEMS);
        column.Finish();
    }
    {
        TEditorColumn column(this, FCommonCards[2], common);
        column.Group(QStringLiteral(" Шаблоны текстовых блоков в Актах"));
        column.Memo("mmoACT_NOTES_TOP_TEMPL", "ACT_NOTES_TOP_TEMPL", 80, QStringLiteral("Верхний блок:"));
        column.Memo("mmoACT_NOTES_CENTER_TEMPL", "ACT_NOTES_CENTER_TEMPL", 80, QStringLiteral("Средний блок:"));
        column.Group(QStringLiteral(" Шаблоны текстовых блоков в Счетах"));
        column.Memo("mmoSCH_NOTES_TOP_TEMPL", "SCH_NOTES_TOP_TEMPL", 80, QStringLiteral("Верхний блок:"));
        column.Memo("mmoSCH_NOTES_CENTER_TEMPL", "SCH_NOTES_CENTER_TEMPL", 80,
                    QStringLiteral("Средний блок (в счете-договоре):"));
        column.Finish();
    }

    // The legal entity of the grid's row.
    const TBindProc firm = [this](QWidget *AControl, const QString &AField) { vtaOUR_FIRMS->AddBinding(AControl, AField); };
    {
        TEditorColumn column(this, EditorOf(crdREQUIS), firm);
        const char16_t *const pictures[] = {u"Лого:", u"Печать:", u"Подпись:"};
        // Builds one picture with its load and delete buttons per tag. FFirmPictures keeps the
        // control at tag minus one, the position where kvtSpeedButton10Click and
        // kvtSpeedButton11Click look for it, so tag 3 is the control at index 2, bound to
        // DIRECTOR_SIGN.
        for (int tag = 1; tag <= 3; ++tag) {
            FFirmPictures[size_t(tag - 1)] = column.Picture(QString::fromUtf16(pictures[tag - 1]), kPictureFields[tag - 1]);
            column.Button(QStringLiteral("Загрузить"), [this, tag] { kvtSpeedButton10Click(tag); });
            column.Button(QStringLiteral("Удалить"), [this, tag] { kvtSpeedButton11Click(tag); });
        }
        column.Memo("mmoREQUISITES", "REQUISITES", 80, QStringLiteral("Текст заголовка в бланках заказа и доставки"));
        column.Group(QStringLiteral("Реквизиты"));
        // The control name departs from its field here: the account column already has an edtNAME,
        // also bound to a field called NAME but in another table.
        column.Edit("edtFIRM_NAME", QStringLiteral("Наименование:"), "NAME");
        column.Lookup("cbbORG_TYPE_ID", QStringLiteral("Форма собственности:"), "ORG_TYPE_ID", &TDMM::kvtORG_TYPES);
        // In this array and the two below the caption comes first and the field second, the
        // reverse of the check list in the company settings. The order of the entries is the order
        // on the screen.
        const std::pair<const char16_t *, const char *> requisites[] = {
            {u"ИНН:", "TIN_INN"}, {u"КПП:", "TRRC_KPP"}, {u"ОГРН:", "OGRN"}};
        // Names are derived from the field again, so TIN_INN gives edtTIN_INN. Renaming a field in
        // the array therefore renames its control too.
        for (const auto &[caption, field] : requisites)
            column.Edit((QStringLiteral("edt") + QLatin1String(field)).toLatin1().constData(), QString::fromUtf16(caption), field);
        column.Lookup("cbbTAX_SYSTEM_ID", QStringLiteral("СНО:"), "TAX_SYSTEM_ID", &TDMM::kvtTAX_SYSTEMS);
        column.Date("dteREGISTR_DATE", QStringLiteral("Дата регистрации:"), "REGISTR_DATE");
        column.Lookup("cbbVAT_VALUE", QStringLiteral("НДС, %:"), "VAT_VALUE", &TDMM::kvtHB_ST_VAT_VALUES);
        const std::pair<const char16_t *, const char *> more[] = {
            {u"ОКПО:", "OKPO"},
            {u"БИК:", "BIC_BIK"},
            {u"Банк:", "BANK"},
            {u"Корреспондентский счет:", "CORR_ACCOUNT"},
            {u"Расчетный счет:", "CURR_ACCOUNT"},
            {u"Телефон организации:", "ORG_PHONE"},
            {u"Эл. почта организации:", "ORG_EMAIL"},
            {u"Идентификатор ЭДО:", "EDO_IDENTIFIC"}};
        for (const auto &[caption, field] : more)
            column.Edit((QStringLiteral("edt") + QLatin1String(field)).toLatin1().constData(), QString::fromUtf16(caption), field);
        column.Group(QStringLiteral("Подписи и адреса"));
        column.Lookup("cbbDIRECTOR_FUNC_ID", QStringLiteral("Должность руководителя:"), "DIRECTOR_FUNC_ID", &TDMM::kvtDIRECTOR_FUNCS);
        const std::pair<const char16_t *, const char *> signatures[] = {
            {u"Руководитель:", "DIRECTOR"},
            {u"Главный бухгалтер:", "ACCOUNTANT"},
            {u"Юридический адрес (строчно):", "ADDRESS_JUR"},
            {u"Фактический адрес (строчно):", "ADDRESS_REAL"},
            {u"Префикс для счетов:", "PREFIX_INVOICE"},
            {u"Префикс для актов:", "PREFIX_ACT"},
            {u"Префикс для накладных:", "PREFIX_WAYBILL"},
            {u"Префикс для счетов-фактур:", "PREFIX_TAX_INVOICE"},
            {u"Код региона:", "ADDR_REGION_CODE"},
            {u"Индекс региона:", "ADDR_REGION_INDEX"},
            {u"Наим. региона:", "ADDR_REGION_NAME"},
            {u"Район:", "ADDR_DISTRICT"},
            {u"Город:", "ADDR_CITY"},
            {u"Улица:", "ADDR_STREET"},
            {u"Дом:", "ADDR_HOUSE"},
            {u"Корпус:", "ADDR_BLOCK"},
            {u"Кв-ра\\Офис:", "ADDR_FLAT"}};
        for (const auto &[caption, field] : signatures)
            column.Edit((QStringLiteral("edt") + QLatin1String(field)).toLatin1().constData(), QString::fromUtf16(caption), field);
        column.Finish();
    }

    // The algorithm of the grid's row.
    const TBindProc algorithm = [this](QWidget *AControl, const QString &AField) { vtaALGORITHMS->AddBinding(AControl, AField); };
    {
        TEditorColumn column(this, EditorOf(crdALGORITHMS), algorithm);
        column.Edit("edtNAME_SHORT", QStringLiteral("Алгоритм:"), "NAME_SHORT");
        // The control is kept because its list depends on the algorithm: vtaALGORITHMSFocusChanged
        // sets it up again with another filter on each change of row. The setup given here holds
        // only until then.
        cbbREF_COLUMN_ID = column.Lookup("cbbREF_COLUMN_ID", QStringLiteral("Референсная колонка:"), "REF_COLUMN_ID",
                                         &TDMM::kvtADDW_REF_COLUMNS);
        column.Finish();
    }
    // Passes on just the record. The flag taken by reference is left as it came, so this handler
    // has no say in it.
    vtaALGORITHMS->OnFocusChanged = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *, int, bool &) {
        vtaALGORITHMSFocusChanged(ARecord);
    };
}

// Runs the stored lookup setups in the order they were added. The editors above name their lists
// as &TDMM members, which needs no data module object, so building the controls and attaching the
// data can be two separate steps. The list is not emptied, and a second call runs each setup
// again.
void TFrSERVICE::BindSettingsEditors()
{
    for (const auto &setup : FLookupSetups)
        setup();
}

// ---------------------------------------------------------------------------------------------
// Accounts

bool TFrSERVICE::HasPendingPassword() const
{
    // Text in either box is enough, so a password typed only once counts as pending and
    // SaveAccounts gets the chance to report the mismatch. Blanks alone do not count, and neither
    // does text left in the boxes while another page or section is shown. Both boxes are created
    // together, so the test of edtPASSWORD stands for the pair.
    return gPrimary.P == kSectionService && FShownPage == pgAccounts && edtPASSWORD &&
           (!edtPASSWORD->Text().trimmed().isEmpty() || !edtPASSWORD_REP->Text().trimmed().isEmpty());
}

// Stricter than HasPendingPassword: the account must be the grid's current one and the two entries
// must be equal and not empty. It does not look at which page is shown. With account 12 current
// and "abc" in both boxes it is true for 12 and false for any other id.
bool TFrSERVICE::PasswordPendingFor(qint64 AAccountID) const
{
    const TkvtDataRecord *account = vtaACCOUNTS ? vtaACCOUNTS->CurrentRecord() : nullptr;
    if (!account || account->GetInt64(fID) != AAccountID || !edtPASSWORD || !edtPASSWORD_REP)
        return false;
    // Trimmed in the same way as in SaveAccounts, so "abc" and "abc " are equal in both places.
    // Changing the trimming in one of them would make the two methods disagree.
    const QString password = edtPASSWORD->Text().trimmed();
    return !password.isEmpty() && password == edtPASSWORD_REP->Text().trimmed();
}

// Sets the typed password and, when called without a callback, also saves the other edits through
// DMA->DoSaveAll. With a callback the result is only reported and saving the records is left to
// the caller, except for a new account, which has to be saved first. The password boxes must
// already exist, because they are read without a test. The callback may run before this method
// returns or later, after the server's reply.
void TFrSERVICE::SaveAccounts(std::function<void(bool ASuccess, const QString &AError)> AOnDone)
{
    // Lets the branches below report without testing AOnDone each time. It is itself never empty,
    // which matters where it is handed on in place of AOnDone.
    const auto done = [AOnDone](bool ASuccess, const QString &AError) {
        if (AOnDone)
            AOnDone(ASuccess, AError);
    };
    if (!DMA)
        return done(false, QStringLiteral("Нет соединения с сервером"));
    const QString password = edtPASSWORD->Text().trimmed();
    const QString repeated = edtPASSWORD_REP->Text().trimmed();
    // Two blank boxes mean that the password stays as it is, not that it is to be emptied. Only
    // the ordinary save remains, and it is started here just for a caller without a callback.
    if (password.isEmpty() && repeated.isEmpty()) {
        if (!AOnDone)
            DMA->DoSaveAll();
        return done(true, QString());
    }
    // A password typed in one box only ends here as well, since "abc" differs from an empty text.
    // Nothing has been sent or saved at this point.
    if (password != repeated) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Пароли не совпадают!"), TkvtToastType::ttError);
        return done(false, QStringLiteral("Пароли не совпадают!"));
    }
    const TkvtDataRecord *account = vtaACCOUNTS->CurrentRecord();
    if (!account) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Сотрудник не выбран!"), TkvtToastType::ttError);
        return done(false, QStringLiteral("Сотрудник не выбран!"));
    }
    // The id and the hash are taken now, before anything asynchronous starts. If the user moves to
    // another row meanwhile, the password still goes to the account it was typed for, and the
    // callbacks carry the hash instead of the text.
    const qint64 id = account->GetInt64(fID);
    const QString hash = DMA->SaltedHash(password);
    // A negative id is a local one, given to a row that the server has not stored yet.
    if (id < 0) {
        // The server knows the account only after its first save: the password follows it.
        QPointer<TFrSERVICE> self(this);
        // The handler is registered before DoSaveAll starts the save, so its completion can't be
        // missed. Swapping the two steps would risk a new account left without its password.
        DMA->WhenPollingSaved([self, id, hash, done](bool ASuccess) {
            // After a successful save the local id is exchanged for the server's. If the save
            // failed or the polling client is gone, the local id is kept, so -5 stays -5 and the
            // test for a positive id below turns the case into a failure.
            const qint64 saved = ASuccess && DMA && DMA->FPolling() ? DMA->FPolling()->GetNewID(id) : id;
            // Hands on done and not AOnDone. As done is never empty, SetAccountPassword will not
            // start another DoSaveAll, which would be needless since the records were saved a
            // moment ago.
            if (self && saved > 0)
                self->SetAccountPassword(saved, hash, done);
            else
                done(false, QStringLiteral("Новый сотрудник не сохранен: пароль не задан"));
        });
        DMA->DoSaveAll();
        return;
    }
    // Here AOnDone itself goes on, because the existing account's other edits have not been saved
    // yet: when it is empty, SetAccountPassword starts DoSaveAll after the password is set.
    SetAccountPassword(id, hash, AOnDone);
}

void TFrSERVICE::SavePendingPassword(std::function<void(bool ASuccess, const QString &AError)> AOnDone)
{
    // Having nothing to set is a success, reported at once within this call. The check also makes
    // sure that the password boxes exist before SaveAccounts reads them.
    if (!HasPendingPassword()) {
        if (AOnDone)
            AOnDone(true, QString());
        return;
    }
    SaveAccounts(std::move(AOnDone));
}

// Sends the hash for an account the server already knows and reports once the reply has come. The
// save button is disabled for the time of the request, and RefreshSaveButtonState works out its
// state again on both outcomes. An empty AOnDone is meaningful: it asks for DoSaveAll after
// success.
void TFrSERVICE::SetAccountPassword(qint64 AAccountID, const QString &AHash,
                                    std::function<void(bool ASuccess, const QString &AError)> AOnDone)
{
    TSQLRestClient *client = DMA ? DMA->FRestClient() : nullptr;
    if (!client) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Нет подключения к БД фирмы"), TkvtToastType::ttError);
        if (AOnDone)
            AOnDone(false, QStringLiteral("Нет подключения к БД фирмы"));
        return;
    }
    // The hash goes to the server's own table; the account lists never carry it.
    btnSave->setEnabled(false);
    // The reply can arrive after the form has been destroyed. The guarded pointer is then null,
    // whereas a captured this would dangle.
    QPointer<TFrSERVICE> self(this);
    // The id and the hash travel as parameters for the two question marks, in that order, and are
    // not pasted into the SQL text.
    client->ExecuteSQLAsync(
        QStringLiteral("SELECT RESULT FROM PRC_SET_USER_PASSWORD(?, ?)"),
        {Rtl::TVariant(AAccountID), Rtl::TVariant(AHash)}, [self, AOnDone](const Json::Value *AReply, const QString &AError) {
            const auto done = [AOnDone](bool ASuccess, const QString &AText) {
                if (AOnDone)
                    AOnDone(ASuccess, AText);
            };
            // Without the form there are no boxes to clear and no button to restore, so the reply
            // is not examined. The callback still gets its one call, so that a waiting caller can
            // go on.
            if (!self)
                return done(false, QStringLiteral("Пароль не изменен"));
            // The reply may be null, hence the tests at each step. The shape that passes is
            // {"success": true, "data": [{"RESULT": "OK"}]}.
            const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
            const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
            // Exactly one row is expected. An empty array, two rows or a row without RESULT all
            // leave result null, which counts as a failure below.
            const Json::Value *result = data && data->IsArray() && data->Count() == 1 ? data->At(0).Find("RESULT") : nullptr;
            // An answered request is not enough: the procedure can run and still return something
            // other than OK, and that is treated like a connection error.
            if (!AError.isEmpty() || !success || !success->AsBool() || !result || result->AsString() != u"OK") {
                const Json::Value *error = AReply ? AReply->Find("error") : nullptr;
                // The most specific text wins: the client's own error, then the server's error
                // string, then a general phrase. The general one covers a reply that arrived well
                // formed but with a RESULT other than OK.
                const QString text = !AError.isEmpty() ? AError
                                     : error && error->IsString() ? error->AsString()
                                                                  : QStringLiteral("пароль не изменен");
                ShowToastTitled(QStringLiteral("Ошибка"), text, TkvtToastType::ttError);
                if (DMA)
                    DMA->RefreshSaveButtonState();
                return done(false, QStringLiteral("Пароль не изменен: ") + text);
            }
            // Cleared on success only, so after a failure the user can try again without retyping.
            // It has to come before DoSaveAll and the button refresh, because HasPendingPassword
            // reads these boxes and would still see the same password as waiting to be set.
            self->edtPASSWORD->SetText(QString());
            self->edtPASSWORD_REP->SetText(QString());
            ShowToastTitled(QStringLiteral("Готово"), QStringLiteral("Пароль изменен успешно!"), TkvtToastType::ttSuccess);
            if (DMA) {
                // Without a callback nobody else continues the save, so the remaining edits go out
                // now, after the password has been accepted. If setting it fails, this save is not
                // started.
                if (!AOnDone)
                    DMA->DoSaveAll();
                DMA->RefreshSaveButtonState();
            }
            done(true, QString());
        });
}

// ---------------------------------------------------------------------------------------------
// Folders and pictures

void TFrSERVICE::kvtSpeedButton1Click(int ATag)
{
    // Lets the user pick one of the three folders and posts it to the company settings row. The
    // tag must be 1 to 3 because it indexes kFolderFields; another tag or a missing row ends the
    // click with no effect.
    TkvtDataRecord *settings = dnavHB_COMMON_SETTINGS->CurrentRecord();
    if (!settings || ATag < 1 || ATag > 3)
        return;
    const QString field = QLatin1String(kFolderFields[ATag - 1]);
    // The row holds the folder in its mapped form, so it is turned into a local path for the
    // dialog to open at. The chosen path goes the opposite way through the same PathMap before it
    // is posted.
    const QString start = SettingsFile::LocalFolder(SettingsFile::PathMap(), settings->GetStr(field));
    QString chosen;
    // When FChooseFolder is set it replaces the dialog completely and gets the same start folder.
    // An empty answer from it means the same as a cancelled dialog: the row stays unchanged.
    if (FChooseFolder) {
        chosen = FChooseFolder(start);
    } else {
        std::unique_ptr<QFileDialog> dialog = TDMMResources::CreateFolderChooser(this);
        dialog->setDirectory(start);
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().front();
    }
    if (chosen.isEmpty())
        return;
    // Posted through the navigator that the editors are bound to, not set on the record directly,
    // and followed by a refresh of the save button, since the value did not come from typing in
    // the edit.
    dnavHB_COMMON_SETTINGS->FieldPostValue(settings, field,
                                           TFieldValue(SettingsFile::MapLocalPath(SettingsFile::PathMap(), chosen)));
    if (DMA)
        DMA->RefreshSaveButtonState();
}

// Judges by the file's extension only, in any letter case, and never opens the file. "Logo.JPEG"
// gives ifJPEG, while "logo.png", a name without an extension or any other ending gives ifPNG.
TkvtImageFormat TFrSERVICE::PictureFormatOf(const QString &AFileName)
{
    const QString name = AFileName.toLower();
    return name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg")) ? TkvtImageFormat::ifJPEG
                                                                                         : TkvtImageFormat::ifPNG;
}

void TFrSERVICE::kvtSpeedButton10Click(int ATag)
{
    TkvtDataRecord *firm = vtaOUR_FIRMS->CurrentRecord();
    if (!firm || ATag < 1 || ATag > 3)
        return;
    // FChoosePicture, when set, stands in for the dialog. The file filter applies only to the
    // dialog, so a name from the hook can have any extension, and the two checks after loading
    // have to deal with it.
    const QString fileName =
        FChoosePicture ? FChoosePicture()
                       : QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Изображения (*.png *.jpg *.jpeg)"));
    if (fileName.isEmpty())
        return;
    TkvtImage *image = FFirmPictures[size_t(ATag - 1)];
    // The picture is loaded into the control first and reaches the record only after both checks.
    // A file that can't be read raises an exception, whose message is shown, and the field keeps
    // its former value.
    try {
        image->LoadFromFile(fileName);
    } catch (const Rtl::Exception &E) {
        ShowToastTitled(QStringLiteral("Ошибка"), E.Message(), TkvtToastType::ttError);
        return;
    }
    // Loading can also end without an exception and without a picture. Such an empty image must
    // not go on to SaveToField, so it is reported with the file's name.
    if (image->IsEmpty()) {
        ShowToastTitled(QStringLiteral("Ошибка"), QStringLiteral("Файл не является картинкой: ") + fileName, TkvtToastType::ttError);
        return;
    }
    image->SaveToField(firm, QLatin1String(kPictureFields[ATag - 1]), PictureFormatOf(fileName), true, false, false, 90);
    if (DMA)
        DMA->RefreshSaveButtonState();
}

void TFrSERVICE::kvtSpeedButton11Click(int ATag)
{
    const TkvtDataRecord *firm = vtaOUR_FIRMS->CurrentRecord();
    // Deletion goes through the polling client and the list of companies in the data module, so
    // all of these must be present along with a current firm and a tag of 1 to 3. Otherwise the
    // click does nothing.
    if (!firm || ATag < 1 || ATag > 3 || !DMA || !DMA->FPolling() || !DMM)
        return;
    const QString field = QLatin1String(kPictureFields[ATag - 1]);
    QPointer<TFrSERVICE> self(this);
    // The callback keeps the id instead of the record pointer, because the record may be gone or
    // no longer current when the answer comes.
    const qint64 id = firm->GetInt64(fID);
    DMA->FPolling()->DeleteImageLocal(DMM->kvtHB_OUR_COMPANIES, QStringLiteral("HB_OUR_COMPANIES"), field, id,
                                      [self, ATag, id](bool ASuccess, const QString &AError) {
                                          if (!ASuccess) {
                                              ShowToastTitled(QStringLiteral("Ошибка"),
                                                              QStringLiteral("Ошибка удаления картинки: ") + AError,
                                                              TkvtToastType::ttError);
                                              return;
                                          }
                                          // The control shows whichever firm is current, so it is
                                          // cleared only if that is still the one whose picture
                                          // was deleted. If the logo of firm 5 is deleted and the
                                          // user has moved to firm 7 by then, the logo of 7 stays
                                          // on the screen. The success message appears in either
                                          // case.
                                          if (self)
                                              if (const TkvtDataRecord *shown = self->vtaOUR_FIRMS->CurrentRecord();
                                                  shown && shown->GetInt64(fID) == id)
                                                  self->FFirmPictures[size_t(ATag - 1)]->Clear();
                                          ShowToastTitled(QStringLiteral("Готово"), QStringLiteral("Картинка удалена успешно!"),
                                                          TkvtToastType::ttSuccess);
                                      });
}

// ---------------------------------------------------------------------------------------------
// Algorithms

QString TFrSERVICE::IntegerListOrEmpty(const QString &AText, const QString &AWhat)
{
    // Accepts whole numbers separated by commas, with optional minus signs and blanks: " 3, 7,-1 "
    // comes back as "3, 7,-1". Texts such as "3,,7", "3;7" or "3, x" are refused as a whole, with
    // no attempt to keep the valid part. The result is put into a filter expression as it is, so
    // nothing but such a list may pass.
    static const QRegularExpression list(QStringLiteral("^\\s*-?\\d+(\\s*,\\s*-?\\d+)*\\s*$"));
    if (list.match(AText).hasMatch())
        return AText.trimmed();
    // An empty text is an ordinary case and returns empty without a word. Only a text that is
    // present but malformed is logged, cut to 80 characters.
    if (!AText.trimmed().isEmpty())
        qWarning("TFrSERVICE: %s is not a list of integers: %s", qPrintable(AWhat), qPrintable(AText.left(80)));
    return {};
}

// Narrows the reference column's list to the ids named by the focused algorithm. REF_COLUMNS_AVAIL
// of "3, 7" gives the filter ID IN (3, 7). No record, an empty field and a malformed one all lead
// to an empty text and so to the filter that matches no column.
void TFrSERVICE::vtaALGORITHMSFocusChanged(TkvtDataRecord *ARecord)
{
    if (!cbbREF_COLUMN_ID || !DMM)
        return;
    const QString ids =
        ARecord ? IntegerListOrEmpty(ARecord->GetStr(QStringLiteral("REF_COLUMNS_AVAIL")), QStringLiteral("REF_COLUMNS_AVAIL"))
                : QString();
    // An algorithm without a valid list offers no column.
    cbbREF_COLUMN_ID->SetupLookup(DMM->kvtADDW_REF_COLUMNS, QStringLiteral("NAME"), fID, QStringLiteral("NAME"),
                                  TSortDirection::asdAscending,
                                  ids.isEmpty() ? QStringLiteral("ID IN (-1000000)") : QStringLiteral("ID IN (") + ids + u')');
    // Comes after the new setup on purpose: the bound controls, the lookup among them, take their
    // values from the record again, now against the list that belongs to this algorithm. In the
    // reverse order the value would be shown against the previous row's list.
    vtaALGORITHMS->UpdateAllBindings(ARecord);
}
