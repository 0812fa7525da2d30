// Data exchange between a dialog's controls and its members, with the
// framework's range checks. A failed exchange stops every later call of
// the same pass, so gathering ends at the first bad control.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/gui/core.h"

namespace qsf {

namespace {

// Moves values between a dialog's controls and a program's variables, in the direction set by
// m_bSaveAndValidate. Each DDX function finds its control through Prepare, which also records the
// id as the last control, then either writes to the control or reads from it. Text that won't
// parse, or a value a DDV check refuses, raises a message box and calls Fail, which latches
// failed_ and focuses the last recorded control. A DDV call therefore belongs directly after the
// DDX call for the same control.
std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Null when the exchange has no window or that window has no handle. The DDX functions use the
// result unchecked because Prepare has already succeeded by then.
gui::DialogCore* DialogOf(CDataExchange* pDX) {
  HWND window = pDX->m_pDlgWnd != nullptr ? pDX->m_pDlgWnd->m_hWnd : nullptr;
  return window != nullptr ? window->Dialog() : nullptr;
}

// The control `id` for this pass, or -1 (failed pass, no such control).
int Prepare(CDataExchange* pDX, int id) {
  if (pDX->PrepareCtrl(id) == nullptr) return -1;
  return DialogOf(pDX)->IndexOf(id);
}

}  // namespace

std::string FormatDialogDouble(double value) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale: 2.50 becomes "2.5". At most 24 characters are needed, and no terminator
  // is written.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Checks the whole text against the grammar before converting, because from_chars alone would
// accept "inf" or "nan" and stop quietly at trailing characters. On failure *value is left
// untouched.
bool ParseDialogDouble(std::string_view text, double* value) {
  text = Trim(text);
  // [sign] digits [. digits] | [sign] . digits, then [e [sign] digits]
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t start = i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // The count covers both sides of the point, so "5." and ".5" pass while "." and "-" fail.
  if (digits == 0) return false;
  bool negativeExponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    size_t expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  // from_chars refuses a leading '+', so conversion starts after the sign and the minus is put
  // back at the end.
  std::string_view body = text.substr(start);
  double parsed = 0;
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
  // The same error code covers both ends of the range, so the exponent's sign decides: "1e-400"
  // gives 0, "1e400" is refused.
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero; too large is no number.
    if (!negativeExponent) return false;
    parsed = 0;
  } else if (ec != std::errc() || ptr != body.data() + body.size() || !std::isfinite(parsed)) {
    return false;
  }
  *value = negative ? -parsed : parsed;
  return true;
}

bool ParseDialogInt(std::string_view text, int* value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int parsed = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars stops at the first character it can't use, so "12.5" is caught by the pointer
  // check, and a number too large for int by the error code.
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

namespace afx_text {

// Limits of 0.5 and 10 read "Please enter a number between 0.5 and 10."
std::string NumberOutOfRange(double minVal, double maxVal) {
  return "Please enter a number between " + FormatDialogDouble(minVal) + " and " +
         FormatDialogDouble(maxVal) + ".";
}

std::string IntegerOutOfRange(int minVal, int maxVal) {
  return "Please enter an integer between " + std::to_string(minVal) + " and " +
         std::to_string(maxVal) + ".";
}

}  // namespace afx_text

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

CWnd* CDataExchange::PrepareCtrl(int id) {
  if (failed_) return nullptr;
  gui::DialogCore* dialog = DialogOf(this);
  CWnd* control = dialog != nullptr ? CWnd::FromHandle(dialog->Handle(id)) : nullptr;
  // A missing control is only logged: failed_ stays clear, so the pass goes on and that variable
  // keeps its value.
  if (control == nullptr) {
    std::fprintf(stderr, "data exchange: dialog has no control %d\n", id);
    return nullptr;
  }
  // Recorded only once the control is found, since Fail later looks this id up to place the focus.
  m_idLastControl = id;
  return control;
}

void CDataExchange::Fail() {
  // Only the first failure of a pass moves the focus.
  if (failed_) return;
  failed_ = true;
  gui::DialogCore* dialog = DialogOf(this);
  int index = dialog != nullptr ? dialog->IndexOf(m_idLastControl) : -1;
  if (index >= 0) dialog->FocusQuietly(index);
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
  int index = Prepare(pDX, id);
  if (index < 0) return;
  gui::DialogCore* dialog = DialogOf(pDX);
  if (pDX->m_bSaveAndValidate) {
    value = dialog->control(index).text;
  } else {
    dialog->SetControlText(index, value);
  }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
  int index = Prepare(pDX, id);
  if (index < 0) return;
  gui::DialogCore* dialog = DialogOf(pDX);
  if (pDX->m_bSaveAndValidate) {
    int parsed = 0;
    // Parsing into a local keeps the caller's value intact when the text is refused.
    if (!ParseDialogInt(dialog->control(index).text, &parsed)) {
      AfxMessageBox(afx_text::kNotAnInteger);
      pDX->Fail();
      return;
    }
    value = parsed;
  } else {
    dialog->SetControlText(index, std::to_string(value));
  }
}

void DDX_Text(CDataExchange* pDX, int id, double& value) {
  int index = Prepare(pDX, id);
  if (index < 0) return;
  gui::DialogCore* dialog = DialogOf(pDX);
  if (pDX->m_bSaveAndValidate) {
    double parsed = 0;
    if (!ParseDialogDouble(dialog->control(index).text, &parsed)) {
      AfxMessageBox(afx_text::kNotANumber);
      pDX->Fail();
      return;
    }
    value = parsed;
  } else {
    dialog->SetControlText(index, FormatDialogDouble(value));
  }
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
  int index = Prepare(pDX, id);
  if (index < 0) return;
  gui::DialogCore* dialog = DialogOf(pDX);
  if (pDX->m_bSaveAndValidate) {
    value = dialog->control(index).checked ? 1 : 0;
  } else {
    dialog->SetControlChecked(index, value != 0);
  }
}

// `id` names the group's first button. The value is a zero-based position among the group's radio
// buttons, not a control index or id, and -1 means that none is checked.
void DDX_Radio(CDataExchange* pDX, int id, int& value) {
  int index = Prepare(pDX, id);
  if (index < 0) return;
  gui::DialogCore* dialog = DialogOf(pDX);
  std::vector<int> group = dialog->RadioGroup(index);
  if (pDX->m_bSaveAndValidate) {
    value = -1;
    for (size_t i = 0; i < group.size(); ++i) {
      if (dialog->control(group[i]).checked) value = static_cast<int>(i);
    }
  } else {
    // Every button of the group, changed or not: a native radio button
    // takes the group's tab stop when checked and gives it up when not.
    for (size_t i = 0; i < group.size(); ++i) {
      // A value outside the group, such as -1, matches no position and so clears every button.
      dialog->SetControlChecked(group[i], static_cast<int>(i) == value, true);
    }
  }
}

void DDV_MinMaxDouble(CDataExchange* pDX, double const& value, double minVal, double maxVal) {
  // After a failed parse the variable still holds its old value; checking it would raise a second
  // box for text already refused.
  if (!pDX->m_bSaveAndValidate || pDX->failed()) return;
  if (value >= minVal && value <= maxVal) return;  // false for NaN
  AfxMessageBox(afx_text::NumberOutOfRange(minVal, maxVal));
  pDX->Fail();
}

// Both limits are allowed values. DDX_Text has already stored the number by now, so a refused
// value stays in the variable.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
  if (!pDX->m_bSaveAndValidate || pDX->failed()) return;
  if (value >= minVal && value <= maxVal) return;
  AfxMessageBox(afx_text::IntegerOutOfRange(minVal, maxVal));
  pDX->Fail();
}

}  // namespace qsf
