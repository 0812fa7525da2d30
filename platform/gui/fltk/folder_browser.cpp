// The folder browser: a tree of folders under the root (or under
// "Computer": home, desktop, documents and the file system), filled as
// folders are opened, with a path field. It reports every event to the
// shell's callback adapter.
#include <FL/Fl.H>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <filesystem>

#include "platform/gui/fltk/fltk_windows.h"
#include "platform/gui/shell.h"
#include "platform/platform.h"

namespace qsf::gui::fltk {

namespace fs = std::filesystem;

namespace {

constexpr int kW = 440, kH = 480, kFontPx = 12;

// Brings a path to one spelling so that paths can be compared as text: absolute, links resolved as
// far as the path exists, no trailing slash except for "/" itself. "/home/u/../v/" becomes
// "/home/v" when no links are involved. When resolving fails, the given text is only tidied
// lexically.
std::string Normal(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  std::string s = (p.empty() ? fs::path(path) : p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Both paths must already be in Normal's form. The character after the prefix has to be a slash,
// so "/home/ab" is not under "/home/a": position 7 holds 'b'. "/" needs its own case because it
// already ends with the slash that test looks for.
bool Under(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// The tree as the shell's browser keys it: Up and Down move the selection
// (and so fill "Folder:"), Right opens a folder or goes to its first
// subfolder, Left closes it or goes to its parent, Enter presses OK.
class FolderTree final : public Fl_Tree {
 public:
  FolderTree(int x, int y, int w, int h, std::function<void()> accept)
      : Fl_Tree(x, y, w, h), accept_(std::move(accept)) {}
  int handle(int event) override {
    // Keys with a modifier and all other events keep the toolkit's own tree behaviour.
    if (event != FL_KEYBOARD || Fl::event_state(FL_SHIFT | FL_CTRL | FL_ALT | FL_META))
      return Fl_Tree::handle(event);
    Fl_Tree_Item* at = get_item_focus();
    if (at == nullptr) at = first_selected_item();
    switch (Fl::event_key()) {
      case FL_Enter:
      case FL_KP_Enter:
        accept_();
        return 1;
      case FL_Up:
      case FL_Down:
        // Returning 1 even with nothing to move from keeps the arrow key from moving the focus out
        // of the tree.
        if (at == nullptr) return 1;
        Go(next_visible_item(at, Fl::event_key()));
        return 1;
      case FL_Right:
        if (at == nullptr) return 1;
        // An unfilled folder counts as having children because of its placeholder, so Right can
        // open it. Once filled and found empty it has none, and Right does nothing.
        if (at->is_close() && at->has_children()) {
          open(at, 1);  // fills it
        } else if (at->is_open() && at->has_children()) {
          Go(at->child(0));
        }
        return 1;
      case FL_Left:
        if (at == nullptr) return 1;
        if (at->is_open() && at->has_children()) {
          close(at, 1);
        } else if (at->parent() != nullptr && at->parent() != root()) {
          Go(at->parent());
        }
        return 1;
      default:
        return Fl_Tree::handle(event);
    }
  }

 private:
  void Go(Fl_Tree_Item* item) {
    // Stops at either end of the list, where there is no next item, and on a placeholder, whose
    // label is empty.
    if (item == nullptr || item->label() == nullptr || *item->label() == '\0') return;
    set_item_focus(item);
    select_only(item, 1);  // the selection's callback fills "Folder:"
    show_item(item);
  }
  std::function<void()> accept_;
};

}  // namespace

FolderBrowserWindow::FolderBrowserWindow(const FolderBrowseRequest& request,
                                         FolderBrowseEvents& events)
    : Fl_Double_Window(kW, kH),
      request_(request),
      events_(events),
      titleText_(LabelText(request.title, true)) {
  label("Browse for Folder");
  xclass("qsf_folder");
  begin();
  int treeTop = request.title.empty() ? 10 : 52;  // room for the title only when there is one
  title_ = new Fl_Box(10, 8, kW - 20, treeTop - 12);
  title_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  title_->label(titleText_.c_str());
  if (request.title.empty()) title_->hide();
  // The tree gives up the height the title takes: 52 + 340 or 10 + 382, so its bottom edge is at
  // 392 either way, 10 pixels above the path row.
  tree_ = new FolderTree(10, treeTop, kW - 20, kH - treeTop - 88, [this] { Accept(); });
  auto* caption = new Fl_Box(10, kH - 78, 60, 26, "Folder:");
  caption->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
  path_ = new Fl_Input(70, kH - 78, kW - 80, 26);
  ok_ = new Fl_Button(kW - 190, kH - 40, 85, 28, "OK");
  cancel_ = new Fl_Button(kW - 95, kH - 40, 85, 28, "Cancel");
  end();
  Fl_Group::current(nullptr);
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(title_), static_cast<Fl_Widget*>(caption),
                       static_cast<Fl_Widget*>(path_), static_cast<Fl_Widget*>(ok_),
                       static_cast<Fl_Widget*>(cancel_)}) {
    w->labelsize(kFontPx);
  }
  path_->textsize(kFontPx);
  // Enter in the field must reach Accept even when the text was not edited.
  path_->when(FL_WHEN_ENTER_KEY | FL_WHEN_NOT_CHANGED);
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(tree_), static_cast<Fl_Widget*>(path_),
                       static_cast<Fl_Widget*>(ok_), static_cast<Fl_Widget*>(cancel_),
                       static_cast<Fl_Widget*>(this)}) {
    w->callback(&FolderBrowserWindow::OnEvent, this);
  }
  // The toolkit's root is only a holder; its single child is the item made below, which Run
  // fetches as child(0).
  tree_->showroot(0);
  tree_->selectmode(FL_TREE_SELECT_SINGLE);
  tree_->item_labelfont(FL_HELVETICA);
  tree_->item_labelsize(kFontPx);
  tree_->when(FL_WHEN_CHANGED);

  Fl_Tree_Item* top;
  if (request.root != nullptr) {
    top = AddNode(tree_->root(), *request.root);
  } else {
    top = AddNode(tree_->root(), ShellItem{"", false, "Computer"});
    Fill(top);
  }
  // Opened without the callback, so OnEvent does not fill it; Fill is called directly in both
  // cases.
  tree_->open(top, 0);
  if (request.root != nullptr) Fill(top);
  // Set directly rather than through Selected: no event goes out before Run has called
  // Initialized, and selections_ stays 0 so that Run knows to announce the first selection.
  selection_ = static_cast<Node*>(top->user_data())->item;
  PlaceOver(this, dynamic_cast<Fl_Window*>(request.owner));
}

FolderBrowserWindow::~FolderBrowserWindow() {
  // A redraw timer set by draw may still be pending and holds a pointer to this window.
  Fl::remove_timeout(&FolderBrowserWindow::OnRedraw, this);
}

void FolderBrowserWindow::OnRedraw(void* data) {
  static_cast<FolderBrowserWindow*>(data)->tree_->redraw();
}

Fl_Tree_Item* FolderBrowserWindow::AddNode(Fl_Tree_Item* parent, const ShellItem& item) {
  // The tree items point at these nodes without owning them. Each node is allocated on its own, so
  // its address holds when the vector grows, and it lives as long as the window.
  nodes_.push_back(std::make_unique<Node>(Node{item}));
  Fl_Tree_Item* added = tree_->add(parent, LabelText(item.displayName, true).c_str());
  added->user_data(nodes_.back().get());
  // Every folder may hold folders: a placeholder shows the opener until
  // the folder is filled.
  tree_->add(added, "");
  tree_->close(added, 0);
  return added;
}

void FolderBrowserWindow::Fill(Fl_Tree_Item* item) {
  Node* node = static_cast<Node*>(item->user_data());
  // Placeholders and the hidden root have no node. A filled folder is not read again, so its
  // subfolders stay as they were at the first opening.
  if (node == nullptr || node->filled) return;
  node->filled = true;
  tree_->clear_children(item);
  if (!node->item.hasPath) {
    // "Computer": the user's folders, then the whole file system.
    const int ids[] = {CSIDL_PROFILE, CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL};
    for (int id : ids) {
      ShellItem special;
      if (ResolvePosixSpecialFolder(id, &special)) AddNode(item, special);
    }
    AddNode(item, ShellItem{"/", true, "File System"});
    return;
  }
  std::vector<std::string> names;
  std::error_code ec;
  // An unreadable folder gives no names, and an error midway keeps those read so far; neither
  // throws.
  for (fs::directory_iterator it(node->item.path, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    // Dot folders are left out. A link to a folder counts as one, and an entry whose type cannot
    // be read is skipped.
    if (!name.empty() && name[0] != '.' && it->is_directory(typeEc)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Keeps the root from doubling its slash: "/" gives "/home", and "/home" gives "/home/u".
    std::string base = node->item.path == "/" ? "" : node->item.path;
    AddNode(item, ShellItem{base + "/" + name, true, name});
  }
}

void FolderBrowserWindow::Selected(Fl_Tree_Item* item) {
  Node* node = item != nullptr ? static_cast<Node*>(item->user_data()) : nullptr;
  if (node == nullptr) return;  // a placeholder
  selection_ = node->item;
  path_->value(selection_.hasPath ? selection_.path.c_str() : "");
  // With the flag set, "Computer", which has no path, cannot be chosen. This comes before the
  // event so that the callback's own EnableOk has the last word.
  EnableOk(!(request_.flags & BIF_RETURNONLYFSDIRS) || selection_.hasPath);
  ++selections_;
  // Counts how deeply SelectionChanged calls are nested, as the callback may select again through
  // SetSelection, which checks this depth.
  ++selecting_;
  events_.SelectionChanged(selection_);
  --selecting_;
}

// For "/home/u/a/b" with "/" and "/home/u" in the tree, the search starts at "/home/u" (length 7
// against 1), then fills and opens one level at a time. A folder that Fill leaves out, such as a
// dot folder, ends the walk with false; levels opened by then stay open and the selection is
// unchanged.
bool FolderBrowserWindow::SelectPath(const std::string& wanted) {
  std::string path = Normal(wanted);
  // Start from the deepest folder already in the tree that holds it.
  Fl_Tree_Item* best = nullptr;
  size_t bestLength = 0;
  for (Fl_Tree_Item* item = tree_->first(); item != nullptr; item = tree_->next(item)) {
    Node* node = static_cast<Node*>(item->user_data());
    if (node == nullptr || !node->item.hasPath) continue;
    std::string folder = Normal(node->item.path);
    if (Under(path, folder) && (best == nullptr || folder.size() > bestLength)) {
      best = item;
      bestLength = folder.size();
    }
  }
  if (best == nullptr) return false;
  Fl_Tree_Item* at = best;
  while (Normal(static_cast<Node*>(at->user_data())->item.path) != path) {
    Fill(at);
    tree_->open(at, 0);
    Fl_Tree_Item* next = nullptr;
    for (int i = 0; i < at->children(); ++i) {
      Node* child = static_cast<Node*>(at->child(i)->user_data());
      if (child != nullptr && child->item.hasPath && Under(path, Normal(child->item.path))) {
        next = at->child(i);
        break;
      }
    }
    if (next == nullptr) return false;
    at = next;
  }
  // Selected without the callback, since Selected is called by hand below. That call comes last
  // because its event may lead back into this method, and the inner call's scroll target must then
  // stand.
  tree_->select_only(at, 0);
  // The tree places its items when it draws: scroll once it has.
  scrollTo_ = at;
  redraw();
  Selected(at);
  return true;
}

void FolderBrowserWindow::EnableOk(bool enable) {
  if (enable) {
    ok_->activate();
  } else {
    ok_->deactivate();
  }
}

void FolderBrowserWindow::SetSelection(const std::string& path) {
  // Inside the first event the depth is 1, so four further nested moves are allowed and the
  // request made at depth 5 is dropped.
  if (selecting_ > 4) return;  // a callback that keeps moving the selection
  SelectPath(path);
}

void FolderBrowserWindow::Accept() {
  std::string text = path_->value();
  std::string current = selection_.hasPath ? selection_.path : "";
  // The field still shows the selection, so OK takes it as it is. For "Computer" both texts are
  // empty, and the button's state decides.
  if (text == current) {
    if (!ok_->active()) return;
    chosen_ = true;
    done_ = true;
    hide();
    return;
  }
  std::error_code ec;
  if (!text.empty() && fs::is_directory(text, ec)) {
    if (!SelectPath(text)) {
      // Outside the tree's folders: still a folder the user named.
      selection_ = ShellItem{Normal(text), true, fs::path(Normal(text)).filename().string()};
      ++selections_;
      events_.SelectionChanged(selection_);
    }
    // Checked after the selection has changed, because the event just sent may have disabled OK;
    // the window then stays open on the new folder.
    if (!ok_->active()) return;
    chosen_ = true;
    done_ = true;
    hide();
    return;
  }
  if (request_.flags & BIF_VALIDATE) {
    // A true answer keeps the browser open for another try; false closes it with nothing chosen.
    if (!events_.ValidateFailed(text)) {
      done_ = true;
      chosen_ = false;
      hide();
    }
    return;
  }
  platform::Services().ShowMessage(text + "\nThe folder does not exist.");
}

void FolderBrowserWindow::OnEvent(Fl_Widget* widget, void* data) {
  auto* self = static_cast<FolderBrowserWindow*>(data);
  if (widget == self->tree_) {
    Fl_Tree_Item* item = self->tree_->callback_item();
    // Deselecting and closing items also arrive here and need no action.
    switch (self->tree_->callback_reason()) {
      case FL_TREE_REASON_OPENED:
        self->Fill(item);
        break;
      case FL_TREE_REASON_SELECTED:
        self->Selected(item);
        break;
      default:
        break;
    }
  } else if (widget == self->ok_ || widget == self->path_) {
    self->Accept();
  } else {  // Cancel, the close box, Escape
    self->done_ = true;
    self->chosen_ = false;
    self->hide();
  }
}

void FolderBrowserWindow::draw() {
  Fl_Double_Window::draw();
  if (scrollTo_ != nullptr) {
    Fl_Tree_Item* item = scrollTo_;
    // Cleared first so that the scroll happens once per SelectPath and not at every later drawing.
    scrollTo_ = nullptr;
    tree_->show_item_middle(item);
    // Damage done while drawing is forgotten when the drawing ends.
    Fl::add_timeout(0.0, &FolderBrowserWindow::OnRedraw, this);
  }
}

int FolderBrowserWindow::handle(int event) {
  // Enter arrives as a shortcut when the focused widget did not use it; the tree and the path
  // field handle it themselves.
  if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
    Accept();
    return 1;
  }
  return Fl_Double_Window::handle(event);
}

bool FolderBrowserWindow::Run(ShellItem* chosen) {
  Fl_Window* owner = dynamic_cast<Fl_Window*>(request_.owner);
  if (owner == nullptr) owner = OwnerFor(this);
  set_modal();
  {
    DecoratedShow decorated(this, owner);
    show();
  }
  Fl::flush();
  // Hands the callback its control over the window before any SelectionChanged, so it can pick the
  // starting folder or set the OK button first.
  events_.Initialized(*this);
  // The first selection is announced unless the callback chose one.
  if (!done_ && selections_ == 0) {
    Fl_Tree_Item* top = tree_->root()->child(0);  // the root itself is hidden
    tree_->select_only(top, 0);
    Selected(top);
  }
  // As the shell's browser: the keys start in the tree, on the selection.
  if (!done_) {
    tree_->take_focus();
    if (Fl_Tree_Item* selected = tree_->first_selected_item()) tree_->set_item_focus(selected);
  }
  while (!done_ && shown()) Fl::wait();
  hide();
  if (chosen_) *chosen = selection_;
  return chosen_;
}

}  // namespace qsf::gui::fltk
