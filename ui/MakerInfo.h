// The maker's texts shown in the about box: one place, so the main window
// and any other caller show the same.
#pragma once

#include <QString>

namespace talvane {

struct TMakerInfo {
    QString Author;
    QString WebAddress;
    QString EMail;
    QString RightsNotice;
    QString ProductLine;
};

inline TMakerInfo DefaultMakerInfo() {
    return TMakerInfo{
        QStringLiteral("Talvane 开发组"),
        QStringLiteral("https://talvane.example.org/"),
        QStringLiteral("support@talvane.example.org"),
        QStringLiteral("版权所有 (C) 2024 Talvane 开发组"),
        QStringLiteral("Talvane 数字硬盘录像系统"),
    };
}

}  // namespace talvane
