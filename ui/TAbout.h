// The about box: the program's icon, product line, title with version,
// author, rights notice, web address and e-mail address, built in code from
// what the caller passes. The two addresses are links: pointing at one turns
// it red and underlined, the dialog's own surface turns both blue again, a
// click opens the web address (maximised) or a new mail to the address.
//
// UI thread.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <array>

#include "ui/MakerInfo.h"

class QLabel;
class QPushButton;

namespace talvane {

class TAbout : public QDialog {
    Q_OBJECT

public:
    TAbout(QWidget* owner, const QIcon& icon, const QString& title, const QString& version, const QString& author,
           const QString& webAddress, const QString& eMail, const QString& rightsNotice,
           const QString& productLine);

    QPushButton* CmdClose = nullptr;
    QLabel* ImgApp = nullptr;
    QWidget* BeLine = nullptr;
    // Lines 1 ... 6 (index 0 is unused); each label's "Tag" is its line.
    std::array<QLabel*, 7> InfoLabel{};

    void CmdCloseClick();
    // The mouse is over line 5 or 6.
    void LbMouseMove(QLabel* sender);
    void LbClick(QLabel* sender);
    // The mouse is over the dialog's own surface.
    void FormMouseMove();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* PressedLink = nullptr;
};

// Creates the box with these values, shows it modally and destroys it when
// it closes.
void ShowAboutBox(QWidget* owner, const QIcon& icon, const QString& title, const QString& version,
                  const QString& author, const QString& webAddress, const QString& eMail,
                  const QString& rightsNotice, const QString& productLine);
void ShowAboutBox(QWidget* owner, const QIcon& icon, const QString& title, const QString& version,
                  const TMakerInfo& maker);

// Line numbers of the two links.
inline constexpr int WebLine = 5;
inline constexpr int MailLine = 6;

}  // namespace talvane
