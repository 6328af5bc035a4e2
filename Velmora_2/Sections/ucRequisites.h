#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The checks of a customer's requisites the customer card makes, in the user's words. An error is
// a number no real requisite can be (letters in an INN, a wrong length, control digits that do not
// match, an account that is not of its BIC's bank); a warning is what the documents leave out (the
// KPP of an entrepreneur). Empty fields are not checked.
namespace Requisites {

// The organisation types of kvtORG_TYPES, which a customer's CLASSIFIC_ID and a company's ORG_TYPE_ID hold.
inline constexpr int kLegalEntity = 0;
inline constexpr int kEntrepreneur = 1;

enum class TSeverity { sError, sWarning };

struct TProblem {
    QString Field; // the customer's field: "TIN_INN", "TRRC_KPP", …
    QString Value;
    QString Text;
    TSeverity Severity = TSeverity::sError;
};

struct TCustomerRequisites {
    int OrgType = kLegalEntity;
    QString Inn;
    QString Kpp;
    QString Ogrn;
    QString Okpo;
    QString Bic;
    QString Account;
    QString CorrAccount;
};

// The fields checked, in the order their problems are told.
const QStringList &CheckedFields();
// Every problem, in the order of CheckedFields.
std::vector<TProblem> Check(const TCustomerRequisites &ARequisites);
// The problems as lines "ИНН «77081234ab»: только цифры" for a message.
QString ProblemLines(const std::vector<TProblem> &AProblems);

} // namespace Requisites
