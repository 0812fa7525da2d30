// The installed window system, the null one that serves before any is
// installed, and this machine's special folders.
#include "platform/gui/window_system.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gui/shell.h"

namespace qsf::gui {

namespace {

// Keeps no state. Dialogs and choosers fail as if cancelled, while special folders and metrics
// still give real answers.
class NullWindowSystem final : public WindowSystem {
 public:
  std::unique_ptr<DialogPeer> CreateDialogPeer(const DialogTemplate&, DialogSite&,
                                               DialogPeer*) override {
    return nullptr;
  }
  FileChooserResult ChooseFile(const FileChooserRequest&) override { return {}; }
  bool BrowseForFolder(const FolderBrowseRequest&, FolderBrowseEvents&, ShellItem*) override {
    return false;
  }
  bool ResolveSpecialFolder(int folderId, ShellItem* item) override {
    return ResolvePosixSpecialFolder(folderId, item);
  }
  int SystemMetric(Metric metric) override {
    return metric == Metric::kIconWidth || metric == Metric::kIconHeight ? 32 : 16;
  }
};

WindowSystem* installed = nullptr;

// Built on first use, so it is ready even for a call made during static initialisation.
NullWindowSystem& Null() {
  static NullWindowSystem null;
  return null;
}

// The folder an XDG user-dirs entry names ("$HOME/Desktop"), or empty.
std::string XdgUserDir(const std::string& home, const std::string& key) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset or empty variable counts the same: with home "/home/u" the file is
  // "/home/u/.config/user-dirs.dirs". A missing file reads no lines and gives an empty result.
  std::string file =
      (config != nullptr && *config != '\0' ? std::string(config) : home + "/.config") +
      "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Tests for a prefix at the very start, so commented-out lines do not match. The first
    // matching entry wins.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // Drops the five characters of "$HOME": "$HOME/Desktop" becomes "/home/u/Desktop".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    return value;
  }
  return {};
}

// Fills the item only on success. The error code overload reports a failed lookup as false instead
// of throwing.
bool ExistingFolder(const std::string& path, ShellItem* item) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_directory(path, ec)) return false;
  std::filesystem::path p(path);
  item->path = path;
  item->hasPath = true;
  // A path ending in a slash, such as "/", has no last component, so the whole path is shown.
  item->displayName = p.filename().empty() ? path : p.filename().string();
  return true;
}

}  // namespace

WindowSystem& CurrentWindowSystem() { return installed != nullptr ? *installed : Null(); }

WindowSystem* InstallWindowSystem(WindowSystem* system) {
  WindowSystem* previous = installed;
  installed = system;
  return previous;
}

bool ResolvePosixSpecialFolder(int folderId, ShellItem* item) {
  // Handled before HOME is read, so it resolves without a home directory.
  if (folderId == CSIDL_DRIVES) {
    *item = ShellItem{"", false, "Computer"};
    return true;
  }
  const char* homeEnv = std::getenv("HOME");
  std::string home = homeEnv != nullptr ? homeEnv : "";
  if (home.empty()) return false;
  switch (folderId) {
    case CSIDL_PROFILE:
      return ExistingFolder(home, item);
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: {
      std::string dir = XdgUserDir(home, "XDG_DESKTOP_DIR");
      // The default applies only when no entry was found; an entry naming a missing folder fails.
      return ExistingFolder(dir.empty() ? home + "/Desktop" : dir, item);
    }
    case CSIDL_PERSONAL: {
      std::string dir = XdgUserDir(home, "XDG_DOCUMENTS_DIR");
      return ExistingFolder(dir.empty() ? home + "/Documents" : dir, item);
    }
    default:
      return false;
  }
}

}  // namespace qsf::gui
