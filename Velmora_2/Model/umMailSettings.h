#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"

class TkvtDataRecord;

// The shop's mailbox as the company settings row (HB_COMMON_SETTINGS, ID 1) describes it: SMTP
// and IMAP over implicit TLS, the login and password unscrambled. Without a row the settings stay
// empty and IMAP off. A stored login or password that is not in scrambled form is left empty, so
// the server refuses the login instead of the program failing at start.
TSmtpConfig MailSmtpConfig(const TkvtDataRecord *ASettings);
TImapConfig MailImapConfig(const TkvtDataRecord *ASettings);
// The same from the data model's row held in memory (unsaved edits included).
TSmtpConfig MailSmtpConfig();
TImapConfig MailImapConfig();
// PEM roots trusted for the mailbox's TLS in place of the system's store (a mail server
// certified by the shop's own authority); empty: the system's store.
void SetMailTrustedCAFile(const QString &APemFile);
// The company settings row of the data model; nullptr when not loaded.
TkvtDataRecord *MailSettingsRecord();
// The stored login or password in clear; empty for a text not in scrambled form.
QString UnscrambledMailCredential(const QString &AStored);
// What a user reads of a mail connection that failed: a Russian sentence naming the server
// (AHost:APort) and what to check, with ATechnical (the mail library's or the server's own words)
// in the error log. A message that is no mail to send (a bad address) keeps ATechnical, which says
// so in Russian.
QString MailFailureText(TMailFailure AFailure, const QString &ATechnical, const QString &AHost, int APort);
