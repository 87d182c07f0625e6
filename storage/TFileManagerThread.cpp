#include "storage/TFileManagerThread.h"

namespace talvane {

bool TFileManagerThread::Start(const std::vector<std::string>&) { return false; }
bool TFileManagerThread::WaitForIdle(std::chrono::milliseconds) { return true; }
int TFileManagerThread::RunningPasses() { return 0; }
void TFileManagerThread::CollectDayFolders(const std::string&, std::vector<std::string>&) {}
void TFileManagerThread::SetTodayFunction(TTodayFunction) {}
void TFileManagerThread::CleanupPass(const std::vector<std::string>&) {}

}  // namespace talvane
