#include "ui/TAbout.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVariant>

#include "platform/qt/Fonts.h"
#include "platform/qt/Shell.h"
#include "ui/WindowPlacement.h"

namespace talvane {

namespace {

const QColor LinkColour(0, 0, 255);
const QColor PointedLinkColour(255, 0, 0);
// Each info label carries its line number under this dynamic property. LbClick reads it back to
// tell the web line from the mail line.
const char* const TagProperty = "Tag";

// A sunken line along the bottom edge of its rectangle, separating the
// texts from the button.
class TBevelLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Dark over light on the bottom two rows gives the sunken look.
        const int bottom = height() - 1;
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, bottom, width() - 1, bottom);
    }
};

// Works on a copy of the label's palette because QLabel draws its text in the WindowText role.
void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

int Tag(const QObject* object) { return object->property(TagProperty).toInt(); }

}  // namespace

TAbout::TAbout(QWidget* owner, const QIcon& icon, const QString& title, const QString& version,
               const QString& author, const QString& webAddress, const QString& eMail,
               const QString& rightsNotice, const QString& productLine)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                         Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TAbout"));
    setFont(SongFont(9));
    setFixedSize(311, 157);
    setWindowTitle(QStringLiteral("关于 ") + title);
    // Without tracking, mouseMoveEvent would only arrive while a button is held, and the links
    // would not reset on a plain move.
    setMouseTracking(true);  // FormMouseMove without a button held

    ImgApp = new QLabel(this);
    ImgApp->setObjectName(QStringLiteral("ImgApp"));
    const QPixmap picture = icon.pixmap(32, 32);
    ImgApp->setPixmap(picture);
    // Falls back to 32x32 when the icon yields no pixmap, so the layout stays the same.
    ImgApp->setGeometry(16, 16, picture.isNull() ? 32 : picture.width(), picture.isNull() ? 32 : picture.height());

    BeLine = new TBevelLine(this);
    BeLine->setObjectName(QStringLiteral("BeLine"));
    BeLine->setGeometry(3, 113, 305, 9);

    CmdClose = new QPushButton(QStringLiteral("关闭(&C)"), this);
    CmdClose->setObjectName(QStringLiteral("CmdClose"));
    CmdClose->setGeometry(232, 128, 72, 22);
    CmdClose->setAutoDefault(false);
    connect(CmdClose, &QPushButton::clicked, this, [this] { CmdCloseClick(); });

    const QString lines[7] = {QString(),
                              productLine,
                              title + QStringLiteral(" 版本:") + version,
                              QStringLiteral("作者:") + author,
                              rightsNotice,
                              webAddress,
                              eMail};
    for (int line = 1; line <= 6; ++line) {
        auto* label = new QLabel(lines[line], this);
        label->setObjectName(QStringLiteral("InfoLabel%1").arg(line));
        label->setProperty(TagProperty, line);
        label->setTextFormat(Qt::PlainText);
        label->move(62, 16 * line);
        label->adjustSize();
        InfoLabel[line] = label;
    }
    for (int line : {WebLine, MailLine}) {
        QLabel* label = InfoLabel[line];
        label->setCursor(Qt::PointingHandCursor);
        SetTextColour(label, LinkColour);
        label->setMouseTracking(true);
        // Mouse tracking lets move events reach the filter without a button held, so the link
        // lights up on hover.
        label->installEventFilter(this);
    }

    // Only the dialog's own surface resets the links; a move over any
    // control stays with that control.
    for (QWidget* child : {static_cast<QWidget*>(ImgApp), BeLine, static_cast<QWidget*>(CmdClose)})
        child->setAttribute(Qt::WA_NoMousePropagation);
    // This covers all six labels, including the plain ones, so a move over any text line leaves
    // the links as they are.
    for (int line = 1; line <= 6; ++line) InfoLabel[line]->setAttribute(Qt::WA_NoMousePropagation);

    CmdClose->setFocus();

    // The dialog centres on the owner's screen, or on the primary screen without an owner. With no
    // screen at all it keeps its default position.
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        move(CentredTopLeft(screen->geometry(), size()));
}

// The dialog has no accept path, so exec() always ends Rejected.
void TAbout::CmdCloseClick() { reject(); }

// Only the colour and the underline change here. FormMouseMove undoes these and also clears bold,
// italic and strike-out.
void TAbout::LbMouseMove(QLabel* sender) {
    SetTextColour(sender, PointedLinkColour);
    QFont font = sender->font();
    font.setUnderline(true);
    sender->setFont(font);
}

void TAbout::FormMouseMove() {
    for (int line : {WebLine, MailLine}) {
        QLabel* label = InfoLabel[line];
        SetTextColour(label, LinkColour);
        QFont font = label->font();
        font.setBold(false);
        font.setItalic(false);
        font.setUnderline(false);
        font.setStrikeOut(false);
        label->setFont(font);
    }
}

// The target is the label's own displayed text, with "mailto:" prefixed for mail. Any other tag
// does nothing.
void TAbout::LbClick(QLabel* sender) {
    switch (Tag(sender)) {
    case WebLine: ShellOpen(sender->text(), TShowWindow::Maximized, this); break;
    case MailLine: ShellOpen(QStringLiteral("mailto:") + sender->text(), TShowWindow::Normal, this); break;
    default: break;
    }
}

bool TAbout::eventFilter(QObject* watched, QEvent* event) {
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label || (label != InfoLabel[WebLine] && label != InfoLabel[MailLine]))
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: LbMouseMove(label); return true;
    case QEvent::MouseButtonPress:
        // The pressed label is remembered so that a release counts as a click only on the same
        // label.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) PressedLink = label;
        return true;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Pressing on the web line, dragging off and releasing outside it opens nothing, because
        // the release point must lie inside the label.
        const bool click = mouse->button() == Qt::LeftButton && PressedLink == label &&
                           label->rect().contains(mouse->position().toPoint());
        // Cleared on every left release, even one that was no click, so an old press cannot pair
        // with a later release.
        if (mouse->button() == Qt::LeftButton) PressedLink = nullptr;
        if (click) LbClick(label);
        return true;
    }
    default: return QDialog::eventFilter(watched, event);
    }
}

void TAbout::mouseMoveEvent(QMouseEvent* event) {
    // Resetting the links comes first, then Qt's default handling runs.
    FormMouseMove();
    QDialog::mouseMoveEvent(event);
}

void TAbout::keyPressEvent(QKeyEvent* event) {
    // Esc presses the close button, as for a dialog's cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Going through click() sends Esc down the same path as the button, CmdCloseClick.
        CmdClose->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowAboutBox(QWidget* owner, const QIcon& icon, const QString& title, const QString& version,
                  const QString& author, const QString& webAddress, const QString& eMail,
                  const QString& rightsNotice, const QString& productLine) {
    // The dialog lives on the stack and is destroyed as soon as the modal exec() returns.
    TAbout about(owner, icon, title, version, author, webAddress, eMail, rightsNotice, productLine);
    about.exec();
}

void ShowAboutBox(QWidget* owner, const QIcon& icon, const QString& title, const QString& version,
                  const TMakerInfo& maker) {
    // Unpacks the maker's texts into the field-by-field overload.
    ShowAboutBox(owner, icon, title, version, maker.Author, maker.WebAddress, maker.EMail, maker.RightsNotice,
                 maker.ProductLine);
}

}  // namespace talvane
