// The open and save chooser: a folder's list filtered by the chosen file
// type, a name field that takes typed paths as they are, OK and Cancel.
#include <FL/Fl.H>
#include <FL/filename.H>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <filesystem>
#include <unistd.h>

#include "platform/gui/fltk/fltk_gui.h"
#include "platform/gui/fltk/fltk_windows.h"

namespace qsf::gui::fltk {

namespace fs = std::filesystem;

namespace {

constexpr int kW = 600, kH = 420, kFontPx = 12;

// The cast matters: std::tolower is undefined for negative values other than EOF, and a byte above
// 127 is negative where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

Fl_Box* Caption(int x, int y, int w, int h, const char* text) {
  auto* box = new Fl_Box(x, y, w, h, text);
  box->align(FL_ALIGN_INSIDE | FL_ALIGN_RIGHT);
  box->labelsize(kFontPx);
  return box;
}

}  // namespace

// Widgets are made first, then the type menu, then the start folder is listed. ShowFolder has to
// come after the menu is filled, because it filters through Matches, which reads the selected type
// from types_.
FileChooserWindow::FileChooserWindow(FltkGui* gui, const FileChooserRequest& request)
    : Fl_Double_Window(kW, kH), gui_(gui), request_(request) {
  label(request.open ? "Open" : "Save As");
  xclass(request.open ? "qsf_file_open" : "qsf_file_save");
  begin();
  Caption(10, 10, 90, 26, "Look in:");
  folder_ = new Fl_Input(105, 10, kW - 210, 26);
  auto* up = new Fl_Button(kW - 95, 10, 85, 26, "Up");
  list_ = new Fl_Hold_Browser(10, 46, kW - 20, kH - 46 - 100);
  Caption(10, kH - 88, 90, 26, "File name:");
  name_ = new Fl_Input(105, kH - 88, kW - 210, 26);
  ok_ = new Fl_Button(kW - 95, kH - 88, 85, 26, request.open ? "Open" : "Save");
  Caption(10, kH - 52, 90, 26, "Files of type:");
  types_ = new Fl_Choice(105, kH - 52, kW - 210, 26);
  cancel_ = new Fl_Button(kW - 95, kH - 52, 85, 26, "Cancel");
  end();
  // Leaves no group open, so widgets made later elsewhere do not become children of this window.
  Fl_Group::current(nullptr);

  // One callback serves every control, and OnEvent tells them apart by pointer. The Up button is
  // not kept in a member, so it is the one that falls through to OnEvent's last branch; a new
  // control here needs its own branch before that.
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(folder_), static_cast<Fl_Widget*>(up),
                       static_cast<Fl_Widget*>(list_), static_cast<Fl_Widget*>(name_),
                       static_cast<Fl_Widget*>(ok_), static_cast<Fl_Widget*>(types_),
                       static_cast<Fl_Widget*>(cancel_)}) {
    w->labelsize(kFontPx);
    w->callback(&FileChooserWindow::OnEvent, this);
  }
  folder_->textsize(kFontPx);
  name_->textsize(kFontPx);
  list_->textsize(kFontPx);
  types_->textsize(kFontPx);
  // FL_WHEN_NOT_CHANGED makes Enter report even when the text was not edited, so a name filled in
  // by the program can be accepted straight away.
  folder_->when(FL_WHEN_ENTER_KEY | FL_WHEN_NOT_CHANGED);
  name_->when(FL_WHEN_ENTER_KEY | FL_WHEN_NOT_CHANGED);
  callback(&FileChooserWindow::OnEvent, this);

  std::vector<FileFilter> filters = request.filters;
  if (filters.empty()) filters.push_back(FileFilter{"All files (*)", "*"});
  // Menu items hold bare pointers into these strings, so all labels are stored before the first
  // c_str() is taken. Growing typeLabels_ afterwards could move the strings and leave the menu
  // pointing at freed or moved text.
  typeLabels_.reserve(filters.size());
  for (const FileFilter& f : filters) typeLabels_.push_back(LabelText(f.description, false));
  for (const std::string& l : typeLabels_) {
    Fl_Menu_Item item{};
    item.text = l.c_str();
    item.labelfont_ = FL_HELVETICA;
    item.labelsize_ = kFontPx;
    typeItems_.push_back(item);
  }
  // The zeroed item ends the menu. FLTK uses the array in place, so typeItems_ must not change
  // size once menu() has been given its data.
  typeItems_.push_back(Fl_Menu_Item{});
  types_->menu(typeItems_.data());
  int index = request.filterIndex;
  // The request counts filters from 1 and the menu from 0. With three filters, index 3 selects
  // item 2, while 0 or 4 falls back to the first.
  types_->value(index >= 1 && index <= static_cast<int>(filters.size()) ? index - 1 : 0);

  std::string start = request.initialDir;
  std::string name = request.initialName;
  // A name that carries a path is split: "/home/u/a.txt" leaves "a.txt" in the name field, and
  // "/home/u" becomes the start folder only if the request gave none.
  if (!name.empty() && name.find('/') != std::string::npos) {
    fs::path p(name);
    if (start.empty()) start = p.parent_path().string();
    name = p.filename().string();
  }
  if (start.empty()) start = gui->last_folder();
  std::error_code ec;
  // Last resort when neither the request nor the remembered folder names an existing directory.
  if (start.empty() || !fs::is_directory(start, ec)) start = fs::current_path(ec).string();
  name_->value(name.c_str());
  ShowFolder(start);
  PlaceOver(this, dynamic_cast<Fl_Window*>(request.owner));
}

FileChooserWindow::~FileChooserWindow() = default;

// Tests a name against the selected filter's patterns, split at semicolons and compared without
// case. For "*.TXT; *.qif" the first pass takes 0 to 5 and tries "*.txt", the second starts at 6,
// trims the blank and tries "*.qif", then start becomes 13, past the size of 12, and the loop
// ends. A request without filters matches every name.
bool FileChooserWindow::Matches(const std::string& name) const {
  int index = types_->value();
  std::string patterns = index >= 0 && index < static_cast<int>(request_.filters.size())
                             ? request_.filters[index].patterns
                             : "*";
  std::string lowerName = Lower(name);
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string pattern = Lower(Trimmed(patterns.substr(start, end - start)));
    if (pattern == "*.*") pattern = "*";  // every name, as users expect
    // Empty pieces, as after a trailing semicolon, are skipped; an empty pattern list therefore
    // matches nothing.
    if (!pattern.empty() && fl_filename_match(lowerName.c_str(), pattern.c_str())) return true;
    start = end + 1;
  }
  return false;
}

// Makes a folder current and rebuilds the list from it. The path is made absolute with links
// resolved where possible, and is remembered in the gui at once, so browsing counts even if the
// user then cancels.
void FileChooserWindow::ShowFolder(const std::string& folder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  folderPath_ = canonical.empty() ? folder : canonical.string();
  folder_->value(folderPath_.c_str());
  gui_->last_folder() = folderPath_;

  std::vector<std::string> folders, files;
  // The error_code forms keep an unreadable folder from throwing: the loop stops and the list
  // shows what was read so far. Each entry has its own typeEc, so one that cannot be examined does
  // not end the listing.
  for (fs::directory_iterator it(folderPath_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeEc;
    if (it->is_directory(typeEc)) {
      folders.push_back(name);
    } else if (Matches(name)) {
      files.push_back(name);
    }
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  // entries_ runs parallel to list_, folders first: browser line n is entries_[n - 1]. The
  // trailing slash is how OnEvent recognizes a folder, so both must be filled in the same order.
  entries_.clear();
  list_->clear();
  for (const std::string& f : folders) {
    entries_.push_back(f + "/");
    list_->add(LabelText(f + "/", true).c_str());
  }
  for (const std::string& f : files) {
    entries_.push_back(f);
    list_->add(LabelText(f, true).c_str());
  }
}

// Turns the typed name into a result, or keeps the chooser open. A relative name is taken from the
// current folder; a name that is itself a folder is opened instead of returned.
void FileChooserWindow::Accept() {
  std::string name = Trimmed(name_->value());
  if (name.empty()) return;
  fs::path path = name[0] == '/' ? fs::path(name) : fs::path(folderPath_) / name;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    ShowFolder(path.string());
    name_->value("");
    return;
  }
  std::string full = path.lexically_normal().string();
  // Only a name without any dot gets the default extension: with "txt", "notes" becomes
  // "notes.txt" and "notes.old" stays. This precedes the existence check, which must look at the
  // final name.
  if (!request_.defaultExt.empty() && path.filename().string().find('.') == std::string::npos) {
    full += "." + request_.defaultExt;
  }
  if (request_.fileMustExist && !fs::is_regular_file(full, ec)) {
    gui_->ShowMessage(full + "\nThe file does not exist.");
    return;
  }
  std::string parent = fs::path(full).parent_path().string();
  if (request_.pathMustExist && !fs::is_directory(parent, ec)) {
    gui_->ShowMessage(parent + "\nThe folder does not exist.");
    return;
  }
  // The filter index goes back counted from 1, as it came in the request. Hiding the window is
  // what ends the loop in Run.
  result_ = FileChooserResult{true, full, types_->value() + 1};
  done_ = true;
  hide();
}

void FileChooserWindow::OnEvent(Fl_Widget* widget, void* data) {
  auto* self = static_cast<FileChooserWindow*>(data);
  if (widget == self) {  // close box or Escape
    self->done_ = true;
    self->result_ = FileChooserResult{};
    self->hide();
  } else if (widget == self->cancel_) {
    self->done_ = true;
    self->result_ = FileChooserResult{};
    self->hide();
  } else if (widget == self->ok_ || widget == self->name_) {
    self->Accept();
  } else if (widget == self->folder_) {
    std::error_code ec;
    if (fs::is_directory(self->folder_->value(), ec)) {
      self->ShowFolder(self->folder_->value());
    } else {
      // A folder that does not exist is reported and the field returns to the one still listed.
      self->gui_->ShowMessage(std::string(self->folder_->value()) + "\nThe folder does not exist.");
      self->folder_->value(self->folderPath_.c_str());
    }
  } else if (widget == self->types_) {
    self->ShowFolder(self->folderPath_);
  } else if (widget == self->list_) {
    // Browser lines count from 1, and 0 means nothing is selected.
    int line = self->list_->value();
    if (line < 1 || line > static_cast<int>(self->entries_.size())) return;
    const std::string& entry = self->entries_[line - 1];
    bool isFolder = entry.back() == '/';
    bool doubleClick = Fl::event_clicks() != 0;
    // A single click on a folder only selects it. On a double click the new path is built as a
    // separate string before ShowFolder clears entries_, which entry refers into, so entry must
    // not be used after that call.
    if (isFolder) {
      if (doubleClick)
        self->ShowFolder(self->folderPath_ + "/" + entry.substr(0, entry.size() - 1));
    } else {
      self->name_->value(entry.c_str());
      if (doubleClick) self->Accept();
    }
  } else {  // Up
    // The parent of "/" is "/", so Up at the root just lists it again.
    self->ShowFolder(fs::path(self->folderPath_).parent_path().string());
  }
}

// FLTK offers a key as FL_SHORTCUT after the focused widget has declined it, so Enter accepts from
// the list too, while the two input fields handle it through their own callbacks.
int FileChooserWindow::handle(int event) {
  if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
    Accept();
    return 1;
  }
  return Fl_Double_Window::handle(event);
}

FileChooserResult FileChooserWindow::Run() {
  Fl_Window* owner = dynamic_cast<Fl_Window*>(request_.owner);
  if (owner == nullptr) owner = OwnerFor(this);
  set_modal();
  {
    DecoratedShow decorated(this, owner);
    show();
  }
  std::setlocale(LC_NUMERIC, "C");
  // Typing goes to the name, as in every chooser (only once shown: FLTK
  // shows a window to focus one of its widgets).
  name_->take_focus();
  while (shown()) Fl::wait();
  return done_ ? result_ : FileChooserResult{};
}

}  // namespace qsf::gui::fltk
