#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The licence agreement: a borderless window with a title bar, its close button and the text.
class TfrmLICENSE : public QWidget {
public:
    explicit TfrmLICENSE(QWidget *AParent = nullptr);

    void CloseButtonClick();

    QWidget *paTITLE = nullptr;
    QLabel *lbCAPTION = nullptr;
    QToolButton *CloseButton = nullptr;
    QPlainTextEdit *mmLICENSE = nullptr;
};
