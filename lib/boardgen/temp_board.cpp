// A temporary board directory for one test or benchmark run.
#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

#include "boardgen.h"

namespace fs = std::filesystem;

namespace boardgen {

TempBoard::TempBoard() : TempBoard(fs::temp_directory_path().string()) {}

TempBoard::TempBoard(const std::string &parent) {
  static std::atomic<unsigned> serial{0};
  std::random_device rd;
  fs::path base = parent;
  for (;;) {
    fs::path dir = base / ("qavo-board-" + std::to_string(rd()) + "-" + std::to_string(++serial));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
      path = dir.string();
      return;
    }
    if (ec) {  // not just a name taken: leave path empty for the test to see
      if (!fs::exists(dir)) return;
    }
  }
}

TempBoard::~TempBoard() {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string TempBoard::file(const std::string &name) const { return path + "/" + name; }

}  // namespace boardgen
