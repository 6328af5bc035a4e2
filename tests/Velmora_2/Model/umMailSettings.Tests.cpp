// What a user reads of a mail connection that failed: every kind of failure in Russian, naming
// the server; the mail library's words are kept only where they are the mail's own fault.

#include "Velmora_2/Model/umMailSettings.h"

#include <gtest/gtest.h>

namespace {

// Asks for the user's text for each kind of mail failure and compares the whole sentence. The same
// technical text and port 465 go in with each row, so just the kind and the host decide the
// answer. For Message the technical text comes back unchanged; the other kinds give a Russian
// sentence instead of it. An empty host gives a sentence of its own, without an address.
TEST(MailFailureTextTest, EveryKindIsToldInRussianNamingTheServer)
{
    // This text speaks of a refused login in all rows, so a function that judged by the words and
    // not by the kind would fail the others.
    const QString technical = QStringLiteral("EMailAuthenticationError: Login denied: 535 5.7.8 Authentication credentials invalid");
    struct TCase {
        const char *Name;
        TMailFailure Failure;
        QString Host;
        QString Told;
    };
    // The first and the seventh row are both Unreachable and differ in the host: with it empty the
    // user is told to enter an address, not shown a bare ":465".
    const TCase cases[] = {
        {"not reached", TMailFailure::Unreachable, QStringLiteral("mail.shop.ru"),
         QStringLiteral("Почтовый сервер mail.shop.ru:465 недоступен: проверьте адрес и порт сервера в настройках почты и "
                        "подключение к сети.")},
        {"no TLS", TMailFailure::Tls, QStringLiteral("mail.shop.ru"),
         QStringLiteral("Почтовый сервер mail.shop.ru:465 не установил защищённое соединение (SSL/TLS): проверьте порт сервера "
                        "в настройках почты.")},
        {"a certificate that fails", TMailFailure::Certificate, QStringLiteral("mail.shop.ru"),
         QStringLiteral("Сертификат почтового сервера mail.shop.ru:465 не прошёл проверку: соединение не установлено, письмо и "
                        "пароль не отправлены.")},
        {"a refused login", TMailFailure::Authentication, QStringLiteral("mail.shop.ru"),
         QStringLiteral("Почтовый сервер mail.shop.ru:465 не принял логин или пароль: проверьте их в настройках почты.")},
        {"a refused recipient", TMailFailure::Refused, QStringLiteral("mail.shop.ru"),
         QStringLiteral("Почтовый сервер mail.shop.ru:465 отклонил письмо: проверьте адреса получателей (ответ сервера "
                        "записан в журнал ошибок).")},
        {"anything else", TMailFailure::Other, QStringLiteral("mail.shop.ru"),
         QStringLiteral("Не удалось обменяться данными с почтовым сервером mail.shop.ru:465 (подробности записаны в журнал "
                        "ошибок).")},
        {"no server set", TMailFailure::Unreachable, QString(),
         QStringLiteral("В настройках почты не указан адрес почтового сервера: укажите его адрес и порт.")},
        {"the mail's own fault", TMailFailure::Message, QStringLiteral("mail.shop.ru"), technical},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MailFailureText(c.Failure, technical, c.Host, 465), c.Told);
    }
}

} // namespace
