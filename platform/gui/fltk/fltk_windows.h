// The FLTK backend's windows, for the backend and its tests.
#ifndef QSF_PLATFORM_GUI_FLTK_FLTK_WINDOWS_H_
#define QSF_PLATFORM_GUI_FLTK_FLTK_WINDOWS_H_

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Tree.H>

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/window_system.h"

namespace qsf::gui::fltk {

class FltkGui;

// Text for an FLTK label: '@' would start a symbol; `noPrefix` keeps '&'.
std::string LabelText(std::string_view text, bool noPrefix);
// The 32x32 (or 16x16) image of an icon with its transparency.
std::unique_ptr<Fl_RGB_Image> IconImageOf(const IconResource& icon, int size);
// Centres `window` over `owner` (or the screen when there is none).
void PlaceOver(Fl_Window* window, Fl_Window* owner);
// Runs a modal window until it hides.
void RunModalLoop(Fl_Window* window);
// The icon a shown window offers the window manager (_NET_WM_ICON: width,
// height and ARGB pixels per image), for tests.
std::vector<long> WindowIconProperty(Fl_Window* window);

// What a shown window with a dialog frame tells the window manager: no
// minimize or maximize box (Motif hints; WM_NORMAL_HINTS fix its size), the
// legacy WM_NAME and WM_ICON_NAME as compound text beside FLTK's UTF-8
// _NET_WM_NAME. Call again after the title changes.
// `owner` (may be null) is the window it belongs to: then it is a transient
// dialog of that window (_NET_WM_WINDOW_TYPE, WM_TRANSIENT_FOR), else a
// normal window.
void ApplyDialogDecorations(Fl_Window* window, Fl_Window* owner);
// Shows `window` with those hints on it before it first maps, which is when
// most managers read them (FLTK maps inside show()); held over that call.
class DecoratedShow {
 public:
  DecoratedShow(Fl_Window* window, Fl_Window* owner);
  ~DecoratedShow();
  DecoratedShow(const DecoratedShow&) = delete;
  DecoratedShow& operator=(const DecoratedShow&) = delete;

 private:
  Fl_Window* window_;  // the show this one is inside of, if any
  Fl_Window* owner_;
};
// The window a box or chooser opening now belongs to: the modal one, else
// the first shown one other than `self`.
Fl_Window* OwnerFor(Fl_Window* self);
// The window manager's move by keyboard and mouse, as the system menu's
// Move starts it (_NET_WM_MOVERESIZE).
void StartWindowMove(Fl_Window* window);

// The commands of an edit's menu, each item's user_data.
enum class EditMenuCommand { kUndo = 1, kCut, kCopy, kPaste, kDelete, kSelectAll };
// The edit menu while it is up (its items, ended by an empty one), else
// nullptr; for tests, which read what it offers.
const Fl_Menu_Item* ShownEditMenu();

// One template on screen.
class DialogWindow final : public Fl_Double_Window, public DialogPeer {
 public:
  DialogWindow(FltkGui* gui, const DialogTemplate& tmpl, DialogSite& site, DialogPeer* owner);
  ~DialogWindow() override;

  const DialogTemplate& dialogTemplate() const { return tmpl_; }
  // The widget of template control `index` (nullptr for none).
  Fl_Widget* control(int index) const { return widgets_[index]; }
  Fl_Widget* controlById(int id) const;
  // Pixels of a rectangle given in dialog units.
  void ToPixels(int x, int y, int cx, int cy, int* px, int* py, int* pw, int* ph) const;
  int baseUnitX() const { return baseX_; }
  int baseUnitY() const { return baseY_; }
  // The system menu as shown; picking returns the command, or 0.
  const std::vector<MenuItem>& systemMenu() const { return menu_; }
  unsigned PopUpSystemMenu(int x, int y);
  bool ended() const { return ended_; }
  int paints() const { return paints_; }  // draw() calls so far
  // Edits report leaving once the click that moved the focus is done.
  void QueueFocusLeft(int index);
  void FlushFocusLeft();
  DialogSite& site() { return site_; }

  // Fl_Window
  int handle(int event) override;
  void draw() override;

  // DialogPeer
  void SetText(int control, std::string_view text) override;
  void SetChecked(int control, bool checked) override;
  void SetEnabled(int control, bool enabled) override;
  void SetVisible(int control, bool visible) override;
  void SetFocus(int control) override;
  void SetSystemMenu(std::span<const MenuItem> items) override;
  void SetIcon(const IconResource* icon, bool big) override;
  bool IsIconic() const override;
  void ClientSize(int* width, int* height) const override;
  void Invalidate() override;
  void StartMove() override { StartWindowMove(this); }
  void RunModal() override;
  void EndModal() override;

 private:
  static void OnWidget(Fl_Widget* widget, void* data);
  static void OnClose(Fl_Widget* widget, void* data);
  int FocusedIndex() const;
  bool HandleDialogKey();
  bool PressTakesTheFocus();  // true when a box cancelled the press
  // Moves the focus to control `index`, drawn as focused; `byKey`: by Tab,
  // an arrow or a mnemonic.
  void FocusControl(int index, bool byKey);
  static void OnFlushTimer(void* data);
  void DrawAsDialog();  // the default painting
  friend class DialogSurface;

  FltkGui* gui_;
  const DialogTemplate& tmpl_;
  DialogSite& site_;
  Fl_Window* owner_;
  int baseX_ = 0, baseY_ = 0, fontPx_ = 12;
  std::vector<Fl_Widget*> widgets_;
  std::vector<std::string> labels_;
  std::vector<MenuItem> menu_;
  std::unique_ptr<Fl_RGB_Image> bigIcon_, smallIcon_;
  std::vector<std::unique_ptr<Fl_RGB_Image>> iconImages_;  // of icon controls
  std::vector<int> pendingFocusLeft_;
  static constexpr int kNoFocus = -2;
  int initialFocus_ = kNoFocus;
  std::string caption_;
  std::string xclass_;
  bool ended_ = false;
  int paints_ = 0;
};

// A message box with one OK button and the exclamation icon.
class MessageBoxWindow final : public Fl_Window {
 public:
  MessageBoxWindow(const std::string& title, std::string_view text);
  Fl_Box* text() const { return text_; }
  Fl_Widget* icon() const { return icon_; }
  const std::string& said() const { return said_; }  // the text as given
  Fl_Button* ok() const { return ok_; }
  int handle(int event) override;
  void show() override;

 private:
  std::string title_, label_;
  std::string said_;  // the text as given, also the window's icon name
  Fl_Widget* icon_;
  Fl_Box* text_;
  Fl_Button* ok_;
};

// The open and save chooser.
class FileChooserWindow final : public Fl_Double_Window {
 public:
  FileChooserWindow(FltkGui* gui, const FileChooserRequest& request);
  ~FileChooserWindow() override;
  // Runs modally; the result when it closes.
  FileChooserResult Run();

  Fl_Input* folderInput() const { return folder_; }
  Fl_Hold_Browser* list() const { return list_; }
  Fl_Input* nameInput() const { return name_; }
  Fl_Choice* typeChoice() const { return types_; }
  Fl_Button* okButton() const { return ok_; }
  Fl_Button* cancelButton() const { return cancel_; }
  const std::string& folder() const { return folderPath_; }
  void ShowFolder(const std::string& folder);
  // What OK does: accept the name, open a folder, or refuse with a box.
  void Accept();
  int handle(int event) override;

 private:
  static void OnEvent(Fl_Widget* widget, void* data);
  bool Matches(const std::string& name) const;

  FltkGui* gui_;
  const FileChooserRequest& request_;
  Fl_Input* folder_;
  Fl_Hold_Browser* list_;
  Fl_Input* name_;
  Fl_Choice* types_;
  Fl_Button* ok_;
  Fl_Button* cancel_;
  std::vector<Fl_Menu_Item> typeItems_;
  std::vector<std::string> typeLabels_;
  std::vector<std::string> entries_;  // list lines, folders end with '/'
  std::string folderPath_;
  FileChooserResult result_;
  bool done_ = false;
};

// The folder browser: a lazily expanded folder tree with a path field.
class FolderBrowserWindow final : public Fl_Double_Window, public FolderBrowserControl {
 public:
  FolderBrowserWindow(const FolderBrowseRequest& request, FolderBrowseEvents& events);
  ~FolderBrowserWindow() override;
  // Runs modally; true with *chosen set when the user chose an item.
  bool Run(ShellItem* chosen);

  Fl_Tree* tree() const { return tree_; }
  Fl_Input* pathInput() const { return path_; }
  Fl_Button* okButton() const { return ok_; }
  Fl_Button* cancelButton() const { return cancel_; }
  const ShellItem& selection() const { return selection_; }
  // Opens the tree down to `path` and selects it; false when it is not
  // a folder under the root.
  bool SelectPath(const std::string& path);
  // What OK does with the path field's text.
  void Accept();
  int handle(int event) override;
  void draw() override;

  // FolderBrowserControl
  void EnableOk(bool enable) override;
  void SetSelection(const std::string& path) override;

 private:
  struct Node {
    ShellItem item;
    bool filled = false;
  };
  static void OnEvent(Fl_Widget* widget, void* data);
  static void OnRedraw(void* data);
  Fl_Tree_Item* AddNode(Fl_Tree_Item* parent, const ShellItem& item);
  void Fill(Fl_Tree_Item* item);
  void Selected(Fl_Tree_Item* item);

  const FolderBrowseRequest& request_;
  FolderBrowseEvents& events_;
  Fl_Box* title_;
  Fl_Tree* tree_;
  Fl_Input* path_;
  Fl_Button* ok_;
  Fl_Button* cancel_;
  std::string titleText_;
  std::vector<std::unique_ptr<Node>> nodes_;
  ShellItem selection_;
  bool done_ = false;
  bool chosen_ = false;
  int selecting_ = 0;
  int selections_ = 0;
  Fl_Tree_Item* scrollTo_ = nullptr;
};

}  // namespace qsf::gui::fltk

#endif  // QSF_PLATFORM_GUI_FLTK_FLTK_WINDOWS_H_
