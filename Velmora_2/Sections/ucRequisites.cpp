/*
 * Checks a customer's tax and bank numbers and turns what is wrong into Russian lines for the
 * user. Check trims each field, skips blank ones and appends a TProblem for a field that fails;
 * InnProblem and OgrnProblem return a text, and an empty text means the number passed. The field
 * name is the key throughout: it finds the value reported with a problem and, in ProblemLines, the
 * caption. The bank accounts are compared with the BIC, so the BIC is judged before them.
 */
#include "Velmora_2/Sections/ucRequisites.h"

#include "Platform/Rtl/Rtl.Requisites.h"

#include <QRegularExpression>

namespace Requisites {

namespace {

using Rtl::Requisites::IsDigits;

const QString kInn = QStringLiteral("TIN_INN");
const QString kKpp = QStringLiteral("TRRC_KPP");
const QString kOgrn = QStringLiteral("OGRN");
const QString kOkpo = QStringLiteral("OKPO");
const QString kBic = QStringLiteral("BIC_BIK");
const QString kAccount = QStringLiteral("CURR_ACCOUNT");
const QString kCorrAccount = QStringLiteral("CORR_ACCOUNT");

QString Caption(const QString &AField)
{
    if (AField == kInn)
        return QStringLiteral("ИНН");
    if (AField == kKpp)
        return QStringLiteral("КПП");
    if (AField == kOgrn)
        return QStringLiteral("ОГРН");
    if (AField == kOkpo)
        return QStringLiteral("ОКПО");
    if (AField == kBic)
        return QStringLiteral("БИК");
    if (AField == kAccount)
        return QStringLiteral("Расчетный счет");
    // The fallback, not a test: a name unmatched above gets this caption too, so a newly checked
    // field needs its own branch.
    return QStringLiteral("Корреспондентский счет");
}

QString InnProblem(const QString &AInn, bool AEntrepreneur)
{
    if (!IsDigits(AInn))
        return QStringLiteral("только цифры");
    if (AEntrepreneur && AInn.size() != 12)
        return QStringLiteral("у индивидуального предпринимателя — 12 цифр");
    // Stands before the general length test: 12 digits without the entrepreneur type bring the
    // advice to change the type, while 11 digits fall through to the plain "10 digits" text.
    if (!AEntrepreneur && AInn.size() == 12)
        return QStringLiteral("12 цифр — это ИНН физического лица: для ИП выберите форму собственности «ИП»");
    if (!AEntrepreneur && AInn.size() != 10)
        return QStringLiteral("у организации — 10 цифр");
    // The length is already right here, 10 digits or 12 by type, so a wrong length is never
    // reported as a control digit mismatch.
    if (!Rtl::Requisites::InnControlMatches(AInn))
        return QStringLiteral("не сходятся контрольные цифры");
    return {};
}

QString OgrnProblem(const QString &AOgrn, bool AEntrepreneur)
{
    if (!IsDigits(AOgrn))
        return QStringLiteral("только цифры");
    if (AEntrepreneur && AOgrn.size() != 15)
        return QStringLiteral("у индивидуального предпринимателя (ОГРНИП) — 15 цифр");
    if (!AEntrepreneur && AOgrn.size() != 13)
        return QStringLiteral("у организации — 13 цифр");
    if (!Rtl::Requisites::OgrnControlMatches(AOgrn))
        return QStringLiteral("не сходится контрольная цифра");
    return {};
}

} // namespace

const QStringList &CheckedFields()
{
    static const QStringList fields = {kInn, kKpp, kOgrn, kOkpo, kBic, kAccount, kCorrAccount};
    return fields;
}

std::vector<TProblem> Check(const TCustomerRequisites &ARequisites)
{
    std::vector<TProblem> problems;
    const bool entrepreneur = ARequisites.OrgType == kEntrepreneur;
    const auto value = [&ARequisites](const QString &AField) {
        // Repeats the order of CheckedFields by position. Reordering or extending one list without
        // the other reports a wrong value, and an unlisted name gives index -1, outside the array.
        const QString *const fields[] = {&ARequisites.Inn, &ARequisites.Kpp, &ARequisites.Ogrn, &ARequisites.Okpo,
                                         &ARequisites.Bic, &ARequisites.Account, &ARequisites.CorrAccount};
        return fields[CheckedFields().indexOf(AField)]->trimmed();
    };
    const auto error = [&problems, &value](const QString &AField, const QString &AText) {
        if (!AText.isEmpty())
            problems.push_back({AField, value(AField), AText, TSeverity::sError});
    };
    const QString inn = ARequisites.Inn.trimmed();
    if (!inn.isEmpty())
        error(kInn, InnProblem(inn, entrepreneur));
    // The company data service writes "0" for an entrepreneur's KPP: there is none.
    const QString kpp = ARequisites.Kpp.trimmed();
    if (!kpp.isEmpty() && kpp != u"0") {
        // "770801001" and "7708AB001" fit; "7708ab001" does not, as lower case is refused.
        static const QRegularExpression shape(QStringLiteral("^[0-9]{4}[0-9A-Z]{2}[0-9]{3}$"));
        if (entrepreneur)
            problems.push_back({kKpp, kpp, QStringLiteral("у индивидуального предпринимателя КПП нет: в документах он не печатается"),
                                TSeverity::sWarning});
        else if (!shape.match(kpp).hasMatch())
            error(kKpp, QStringLiteral("9 знаков: 4 цифры, 2 цифры или заглавные латинские буквы, 3 цифры"));
    }
    const QString ogrn = ARequisites.Ogrn.trimmed();
    if (!ogrn.isEmpty())
        error(kOgrn, OgrnProblem(ogrn, entrepreneur));
    const QString okpo = ARequisites.Okpo.trimmed();
    if (!okpo.isEmpty() && (!IsDigits(okpo) || okpo.size() != (entrepreneur ? 10 : 8)))
        error(kOkpo, entrepreneur ? QStringLiteral("у индивидуального предпринимателя — 10 цифр")
                                  : QStringLiteral("у организации — 8 цифр"));
    const QString bic = ARequisites.Bic.trimmed();
    // False for an empty BIC as well as a malformed one, and then the two account checks below
    // stop at digits and length: a bad BIC brings one error of its own, not three.
    const bool bicRight = IsDigits(bic) && bic.size() == 9;
    if (!bic.isEmpty() && !bicRight)
        error(kBic, QStringLiteral("9 цифр"));
    const QString account = ARequisites.Account.trimmed();
    if (!account.isEmpty()) {
        if (!IsDigits(account) || account.size() != 20)
            error(kAccount, QStringLiteral("20 цифр"));
        else if (bicRight && !Rtl::Requisites::AccountKeyMatches(account, bic))
            error(kAccount, QStringLiteral("счет не открыт в банке с БИК %1: проверьте счет и БИК").arg(bic));
    }
    const QString corr = ARequisites.CorrAccount.trimmed();
    if (!corr.isEmpty()) {
        if (!IsDigits(corr) || corr.size() != 20)
            error(kCorrAccount, QStringLiteral("20 цифр"));
        else if (bicRight && !Rtl::Requisites::CorrAccountKeyMatches(corr, bic))
            error(kCorrAccount, QStringLiteral("счет не принадлежит банку с БИК %1").arg(bic));
    }
    return problems;
}

QString ProblemLines(const std::vector<TProblem> &AProblems)
{
    QStringList lines;
    // The three-argument arg fills all places in one pass, so a "%1" typed into a value stays as
    // typed.
    for (const TProblem &problem : AProblems)
        lines << QStringLiteral("%1 «%2»: %3").arg(Caption(problem.Field), problem.Value, problem.Text);
    return lines.join(u'\n');
}

} // namespace Requisites
