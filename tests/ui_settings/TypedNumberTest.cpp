// Numbers typed key by key into the dialog's number fields, as a user types
// them: a value past either end of the range is taken as typed and clamped
// into the range when the field loses the focus, and OK stores the clamped
// value.
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

#include "SettingsFixture.h"

namespace talvane::test {
namespace {

// Replaces the field's text by typing `keys` one key at a time, then moves
// the focus away as a click elsewhere does.
void TypeThenLeave(TSpinEdit* field, const QString& keys) {
    auto* edit = field->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(field, &focusIn);
    edit->selectAll();
    for (QChar key : keys) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + key.digitValue(), Qt::NoModifier, QString(key));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + key.digitValue(), Qt::NoModifier, QString(key));
        QApplication::sendEvent(field, &release);
    }
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &focusOut);
}

struct TTypedCase {
    const char* Name;
    const char* Field;
    const char* Keys;
    int Shown;
};

// The two fields a user meets first, with the values that were cut digit
// by digit before.
const TTypedCase TypedCases[] = {
    {"KeyFrameAboveMaximum", "SE_KeyFrameIntervals", "500", 400},
    {"FrameRateAboveMaximum", "SE_FrameRate", "35", 30},
    {"KeyFrameInRange", "SE_KeyFrameIntervals", "250", 250},
    {"FileSizeBelowMinimum", "SE_FileSize", "7", 50},
    {"FileSizeFarAbove", "SE_FileSize", "99999999", 10000},
    {"BitRateAboveMaximum", "SE_Maxbps", "100001", 100000},
    {"DiskEndSizeBelowMinimum", "SE_DiskEndSize", "0", 10},
};

TEST_F(TSettingsTest, TypedNumberIsClampedWhenTheFieldLosesTheFocus) {
    for (const TTypedCase& row : TypedCases) {
        SCOPED_TRACE(row.Name);
        Open(0);
        TSpinEdit* field = Spin(row.Field);
        ASSERT_NE(field, nullptr);
        TypeThenLeave(field, QString::fromLatin1(row.Keys));
        EXPECT_EQ(field->text().toStdString(), std::to_string(row.Shown));
        EXPECT_EQ(field->value(), row.Shown);
    }
}

// Every number field of every page, including those nothing reads.
TEST_F(TSettingsTest, EveryNumberFieldClampsWhatIsTyped) {
    Open(0);
    const QList<TSpinEdit*> fields = Dialog->findChildren<TSpinEdit*>();
    ASSERT_GE(fields.size(), 10);
    for (TSpinEdit* field : fields) {
        SCOPED_TRACE(field->objectName().toStdString());
        const int above = field->maximum() + 1;
        TypeThenLeave(field, QString::number(above));
        EXPECT_EQ(field->value(), field->maximum()) << "typed " << above;

        TypeThenLeave(field, QString::number(field->maximum()) + QStringLiteral("9"));
        EXPECT_EQ(field->value(), field->maximum()) << "typed one digit too many";

        if (field->minimum() > 0) {
            TypeThenLeave(field, QString::number(field->minimum() - 1));
            EXPECT_EQ(field->value(), field->minimum()) << "typed " << field->minimum() - 1;
        }
    }
}

TEST_F(TSettingsTest, OkStoresTheClampedTypedNumbers) {
    Open(0);
    TypeThenLeave(Spin("SE_KeyFrameIntervals"), QStringLiteral("500"));
    TypeThenLeave(Spin("SE_FrameRate"), QStringLiteral("35"));
    Click("Bt_Save");
    EXPECT_EQ(Record(0).KeyFrameIntervals, 400);
    EXPECT_EQ(Record(0).FrameRate, 30);
}

}  // namespace
}  // namespace talvane::test
