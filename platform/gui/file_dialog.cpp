// The open and save choosers: the framework's options and filter syntax,
// shown by the installed window system.
#include "platform/gui/core.h"

namespace qsf {

namespace {

// A backslash separates folders only where the platform uses it; elsewhere it may be part of a
// name. Without a separator the name starts at 0.
size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of(platform::kPathSeparator == '/' ? "/" : "\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

// Splits the text at each bar, then joins the parts in pairs. "a|*.a|b|*.b|" gives four parts and
// two filters; a description left without a pattern is dropped.
std::vector<gui::FileFilter> ParseFileFilter(std::string_view filter) {
  std::vector<gui::FileFilter> filters;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < filter.size()) {
    size_t bar = filter.find('|', start);
    if (bar == std::string_view::npos) bar = filter.size();
    parts.emplace_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  // "desc|pattern|" ends with a bar; the empty part after it is no pair.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // A pair of empty parts ends the list, even if more follows.
    if (parts[i].empty() && parts[i + 1].empty()) break;
    filters.push_back(gui::FileFilter{parts[i], parts[i + 1]});
  }
  return filters;
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                         DWORD dwFlags, const char* lpszFilter, CWnd* pParentWnd)
    : open_(bOpenFileDialog != FALSE),
      defaultExt_(lpszDefExt != nullptr ? lpszDefExt : ""),
      initialName_(lpszFileName != nullptr ? lpszFileName : "") {
  m_ofn.Flags = dwFlags;
  m_pParentWnd = pParentWnd;
  if (lpszFilter != nullptr) filters_ = ParseFileFilter(lpszFilter);
}

INT_PTR CFileDialog::DoModal() {
  gui::FileChooserRequest request;
  request.open = open_;
  request.filters = filters_;
  request.filterIndex = static_cast<int>(m_ofn.nFilterIndex);
  request.initialName = initialName_;
  request.initialDir = m_ofn.lpstrInitialDir;
  request.defaultExt = defaultExt_;
  request.fileMustExist = (m_ofn.Flags & OFN_FILEMUSTEXIST) != 0;
  // A file that must exist needs an existing folder too, so either flag sets this.
  request.pathMustExist = (m_ofn.Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) != 0;
  request.overwritePrompt = (m_ofn.Flags & OFN_OVERWRITEPROMPT) != 0;
  request.flags = m_ofn.Flags;
  CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
  request.owner = owner != nullptr ? gui::PeerOf(owner->m_hWnd) : nullptr;

  gui::FileChooserResult result = gui::CurrentWindowSystem().ChooseFile(request);
  // Returns before path_ is touched, so a cancelled run leaves the object's path as it was.
  if (!result.chosen || result.path.empty()) return IDCANCEL;
  path_ = result.path;
  // The dot is searched from the name on, so one in a folder does not count: "/out.d/site" with
  // "csv" becomes "/out.d/site.csv". The test comes after the chooser has closed, so its own
  // checks saw the name without the extension.
  if (!defaultExt_.empty() && path_.find('.', NameStart(path_)) == std::string::npos) {
    path_ += "." + defaultExt_;
  }
  // Hands back the filter the user ended on.
  m_ofn.nFilterIndex = static_cast<DWORD>(result.filterIndex);
  return IDOK;
}

std::string CFileDialog::GetFileName() const { return path_.substr(NameStart(path_)); }

std::string CFileDialog::GetFileTitle() const {
  std::string name = GetFileName();
  size_t dot = name.rfind('.');
  // A dot at position 0 begins a hidden file's name, not an extension: ".hidden" is all title.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string CFileDialog::GetFileExt() const {
  std::string name = GetFileName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

}  // namespace qsf
