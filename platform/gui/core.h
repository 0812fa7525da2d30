// Inside the framework core: the live windows behind HWND. Not for dialog
// authors (they use afxwin.h) nor for backends (they see window_system.h).
#ifndef QSF_PLATFORM_GUI_CORE_H_
#define QSF_PLATFORM_GUI_CORE_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/afxwin.h"
#include "platform/gui/window_system.h"

namespace qsf::gui {

// A live window. Its messages go to the subclassing object's message map
// when there is one, else straight to DefaultProc.
class WindowHandle {
 public:
  WindowHandle() = default;
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;
  virtual ~WindowHandle();  // detaches the subclassing object

  CWnd* subclass = nullptr;

  // The window's own processing of a message.
  virtual LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The object FromHandle returns when nothing subclasses the window.
  virtual CWnd* Permanent() { return nullptr; }

  // What CWnd asks of any window; windows without the notion answer so.
  virtual DialogCore* Dialog() { return nullptr; }  // the dialog it is
  virtual int ControlId() const { return 0; }
  virtual bool Enable(bool) { return false; }  // returns: it was disabled
  virtual bool IsEnabled() const { return true; }
  virtual void Show(bool) {}
  virtual bool IsVisible() const { return true; }
  virtual void SetText(std::string_view) {}
  virtual std::string GetText() const { return {}; }
  virtual void Focus() {}
};

class DialogCore;

// One control of a running dialog.
class ControlHandle final : public WindowHandle {
 public:
  ControlHandle(DialogCore* dialog, int index);
  LRESULT DefaultProc(UINT, WPARAM, LPARAM) override { return 0; }
  CWnd* Permanent() override { return &wrapper_; }
  int ControlId() const override;
  bool Enable(bool enable) override;
  bool IsEnabled() const override;
  void Show(bool show) override;
  bool IsVisible() const override;
  void SetText(std::string_view text) override;
  std::string GetText() const override;
  void Focus() override;
  int index() const { return index_; }

 private:
  DialogCore* dialog_;
  int index_;
  CWnd wrapper_;
};

// A running dialog: its controls' state, its system menu and icons, and the
// dialog manager's default processing. The backend's peer shows it.
class DialogCore final : public WindowHandle, public DialogSite {
 public:
  explicit DialogCore(const DialogTemplate& tmpl);
  ~DialogCore() override;

  // Makes the peer; false when the window system cannot.
  bool Create(DialogPeer* owner);
  DialogPeer* peer() const { return peer_.get(); }
  const DialogTemplate& dialogTemplate() const { return tmpl_; }

  void End(int result);
  bool ended() const { return ended_; }
  int result() const { return result_; }

  struct Control {
    const ControlTemplate* tmpl;
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    std::unique_ptr<ControlHandle> handle;
  };
  int IndexOf(int id) const;  // -1 when absent
  Control& control(int index) { return controls_[index]; }
  const Control& control(int index) const { return controls_[index]; }
  int controlCount() const { return static_cast<int>(controls_.size()); }
  ControlHandle* Handle(int id);

  void SetControlText(int index, std::string_view text);
  // `always`: tell the peer even when the state is unchanged (the radio
  // exchange sets every button of a group, so a native group's tab stop
  // moves to the checked one).
  void SetControlChecked(int index, bool checked, bool always = false);
  void SetControlEnabled(int index, bool enabled);
  void SetControlVisible(int index, bool visible);
  // Focus moved by the framework (after a failed exchange): the control
  // that loses it reports nothing.
  void FocusQuietly(int index);
  void FocusFirstTabStop();
  // The radio buttons of the group that starts at `index`, in order.
  std::vector<int> RadioGroup(int index) const;

  CMenu& systemMenu() { return systemMenu_; }
  void ResetSystemMenu();
  void MenuChanged();
  HICON SetIcon(HICON icon, bool big);
  HICON Icon(bool big) const { return big ? bigIcon_ : smallIcon_; }
  PaintSurface* surface() const { return surface_; }

  // WindowHandle
  LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DialogCore* Dialog() override { return this; }
  void SetText(std::string_view text) override;
  std::string GetText() const override { return caption_; }

  // DialogSite
  void TextEdited(int control, std::string_view text) override;
  void FocusLeft(int control) override;
  void Clicked(int control) override;
  void EnterPressed() override;
  void EscapePressed() override;
  void CloseBoxPressed() override;
  void SystemCommand(unsigned id) override;
  void Paint(PaintSurface& surface) override;
  const IconResource* QueryDragIcon() override;

 private:
  void Command(int id, UINT code);

  const DialogTemplate& tmpl_;
  std::vector<Control> controls_;
  std::unique_ptr<DialogPeer> peer_;
  std::string caption_;
  CMenu systemMenu_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  PaintSurface* surface_ = nullptr;
  int quietFocus_ = 0;
  bool ended_ = false;
  int result_ = -1;
};

// The peer of the dialog `window` belongs to, for owning choosers and boxes.
DialogPeer* PeerOf(HWND window);

}  // namespace qsf::gui

#endif  // QSF_PLATFORM_GUI_CORE_H_
