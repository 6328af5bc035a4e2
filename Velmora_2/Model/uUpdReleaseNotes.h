#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The release notes of an offered update, shown beside the question whether to install it.
class TfrmUpdReleaseNotes : public QWidget {
public:
    explicit TfrmUpdReleaseNotes(QWidget *AParent = nullptr);

    QPlainTextEdit *mmoUPDATE_INFO = nullptr;
    QPushButton *btnCLOSE = nullptr;
};

// The one instance; made at start-up, with no owner.
inline TfrmUpdReleaseNotes *frmUpdReleaseNotes = nullptr;
