// Where the main window puts its controls (1024 x 768 client area). The
// artwork is drawn to fit: labels beside the invisible click areas, and
// every small bitmap cut from the background at its own place, so that it
// sits seamlessly on it.
#pragma once

#include <QRect>
#include <QSize>
#include <array>

namespace artwork {

inline constexpr QSize WindowSize(1024, 768);

inline constexpr QRect VideoWin(3, 3, 884, 720);
inline constexpr QRect LbTime(407, 740, 200, 12);
inline constexpr std::array<QRect, 4> LbPane = {QRect(33, 732, 38, 25), QRect(80, 732, 38, 25),
                                                QRect(128, 732, 38, 25), QRect(175, 732, 38, 25)};
inline constexpr QRect CmdExit(909, 65, 31, 31);
inline constexpr QRect CmdMenu(886, 748, 17, 17);
inline constexpr QRect CmdYTControl(948, 672, 31, 29);

// Skinned buttons by Tag 1 ... 6: 抓图, 设置, 回放, 全部开启, 全部关闭, 抓帧.
inline constexpr std::array<QRect, 7> SkinnedButton = {QRect(),
                                                       QRect(902, 548, 31, 15),
                                                       QRect(902, 598, 31, 15),
                                                       QRect(986, 598, 31, 15),
                                                       QRect(944, 573, 31, 15),
                                                       QRect(944, 598, 31, 15),
                                                       QRect(902, 573, 31, 15)};

// Pan-tilt direction buttons n = 1 ... 8, clockwise from the top left.
inline constexpr std::array<QRect, 9> PtzButton = {QRect(),
                                                   QRect(930, 652, 18, 18),
                                                   QRect(956, 640, 17, 22),
                                                   QRect(982, 654, 19, 19),
                                                   QRect(920, 676, 20, 18),
                                                   QRect(990, 678, 22, 16),
                                                   QRect(932, 700, 18, 17),
                                                   QRect(958, 712, 18, 21),
                                                   QRect(982, 700, 17, 19)};

// Channel i = 0 ... 15.
inline constexpr QRect NumberButton(int channel) { return QRect(964, 160 + 24 * channel, 18, 18); }
inline constexpr QRect RecordIndicator(int channel) { return QRect(989, 162 + 24 * channel, 17, 14); }

}  // namespace artwork
