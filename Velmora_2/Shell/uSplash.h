#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QProgressBar;

// The splash picture, painted in code; a click on it closes the splash.
class TSplashImage : public QWidget {
public:
    explicit TSplashImage(QWidget *AParent);
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
};

// The window shown while the handbooks of the second loading phase arrive and the main form
// builds its sections: the version on top, the current step and a progress bar at the bottom.
class TfrmSPLASH : public QWidget {
public:
    static constexpr int kClientWidth = 604;
    static constexpr int kClientHeight = 354;

    // FormCreate: shows the version, paints the window once, then runs ALoadHandbooks, which
    // returns when the second loading phase is done or has timed out.
    explicit TfrmSPLASH(const std::function<void()> &ALoadHandbooks);

    void Image1Click();

    TSplashImage *scGPImage1 = nullptr;
    QLabel *lblAPP_VERSION = nullptr;
    QLabel *lblLoading = nullptr;
    QProgressBar *prbPROGRESS = nullptr;
};

// The one instance, from the end of the login to the shutdown.
inline TfrmSPLASH *frmSPLASH = nullptr;

// Reports a step of the main form's construction: AFrame (a frame just made, or none) is set to
// fill its future parent, the splash shows APercent and AText and repaints once.
void SplashStep(QWidget *AFrame, int APercent, const QString &AText);
