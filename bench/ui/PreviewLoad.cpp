// How much of the UI thread live previews take: 16 simulated channels hand
// pictures to a Pane16 pane window (884 x 720, as in the main window) at
// 25 pictures per second each, from 16 threads, while the window paints
// them with the main window's kind of overlays (name, "录", "侦").
//
//   bench_ui_preview [seconds] [--cif] [--no-overlay] [--channels N]
//
// By default each picture is the size of its pane's inner rectangle (the
// board scales to it); --cif hands over 352 x 288 pictures instead, which
// the window clips. Runs offscreen unless QT_QPA_PLATFORM says otherwise
// (e.g. xcb under Xvfb). Prints UI-thread and process CPU time per second.
#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "ui/TVideoWindow.h"

namespace {

using namespace talvane;

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One board channel: a moving picture at a steady rate.
void RunChannel(TMPreviewSurface* surface, TMChannelHandle channel, TMRect rect, int width, int height,
                const std::atomic<bool>& stop) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; !stop; ++frame) {
        // A bar that moves, on a channel-tinted background: cheap, but every
        // picture differs.
        const uint32_t base = 0xff000000u | (static_cast<uint32_t>(channel * 13 % 200) << 16) | 0x3040u;
        const int bar = (frame * 4) % width;
        for (int y = 0; y < height; ++y) {
            uint32_t* row = pixels.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) row[x] = (x >= bar && x < bar + 12) ? 0xffe0e0e0u : base + (y & 0x1f);
        }
        surface->Present(surface->Context, channel, &rect, pixels.data(), width, height, width * 4);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int seconds = 10;
    int channels = 16;
    bool cif = false;
    bool overlay = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cif") == 0) cif = true;
        else if (std::strcmp(argv[i], "--no-overlay") == 0) overlay = false;
        else if (std::strcmp(argv[i], "--channels") == 0 && i + 1 < argc) channels = std::atoi(argv[++i]);
        else seconds = std::max(1, std::atoi(argv[i]));
    }
    channels = std::clamp(channels, 1, 16);

    QWidget console;
    console.resize(1024, 768);
    auto* win = new TVideoWindow(&console);
    win->setGeometry(3, 3, 884, 720);
    win->SetPaneStyle(TPaneStyle::Pane16);
    win->SetBorderColor(QColor(49, 99, 99));
    uint64_t paints = 0;
    win->OnPaint = [&](TVideoWindow*) { ++paints; };
    if (overlay) {
        win->OnPaintRect = [channels](TVideoWindow* sender, int slot, TRect& r) {
            if (slot >= channels || r.IsEmptySlot()) return;
            TVideoCanvas& canvas = sender->Canvas();
            canvas.Brush.setStyle(Qt::NoBrush);
            canvas.FontColor = QColor(0, 255, 0);
            canvas.TextOut(r.Left + 2, r.Bottom - 15, QStringLiteral("通道 %1").arg(slot + 1));
            QFont bold = canvas.Font;
            bold.setBold(true);
            canvas.Font = bold;
            canvas.TextOut(r.Left + 5, r.Top + 5, QStringLiteral("录"));
            canvas.FontColor = QColor(255, 0, 0);
            canvas.TextOut(r.Left + 20, r.Top + 5, QStringLiteral("侦"));
        };
    }
    console.show();
    QCoreApplication::processEvents();

    std::atomic<bool> stop{false};
    std::vector<std::thread> boards;
    TMPreviewSurface* surface = win->Handle();
    for (int ch = 0; ch < channels; ++ch) {
        const TMRect rect = win->GetPaneRect(ch);
        const int width = cif ? 352 : rect.Right - rect.Left + 1;
        const int height = cif ? 288 : rect.Bottom - rect.Top + 1;
        boards.emplace_back(RunChannel, surface, ch, rect, width, height, std::cref(stop));
    }

    // Skip the first second (threads starting, first paints), then measure.
    double uiStart = 0, processStart = 0;
    TPreviewSurface::TCounters countersStart;
    uint64_t paintsStart = 0;
    QTimer::singleShot(1000, [&] {
        uiStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        countersStart = win->PreviewCounters();
        paintsStart = paints;
    });
    double ui = 0, process = 0;
    TPreviewSurface::TCounters counters;
    uint64_t paintCount = 0;
    QTimer::singleShot(1000 + seconds * 1000, [&] {
        ui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - uiStart;
        process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        const auto end = win->PreviewCounters();
        counters.Presented = end.Presented - countersStart.Presented;
        counters.Posted = end.Posted - countersStart.Posted;
        counters.Painted = end.Painted - countersStart.Painted;
        paintCount = paints - paintsStart;
        app.quit();
    });
    app.exec();
    stop = true;
    for (auto& board : boards) board.join();

    std::printf("platform %s, %d channels, %s pictures, overlays %s, %d s measured\n",
                qPrintable(QGuiApplication::platformName()), channels, cif ? "352x288" : "pane-sized",
                overlay ? "on" : "off", seconds);
    std::printf("UI thread CPU      %6.1f %% of one core\n", 100.0 * ui / seconds);
    std::printf("process CPU        %6.1f %% of one core (board threads included)\n", 100.0 * process / seconds);
    std::printf("pictures handed    %8.1f /s\n", double(counters.Presented) / seconds);
    std::printf("repaint requests   %8.1f /s\n", double(counters.Posted) / seconds);
    std::printf("pictures painted   %8.1f /s\n", double(counters.Painted) / seconds);
    std::printf("window repaints    %8.1f /s\n", double(paintCount) / seconds);
    return 0;
}
