// The main dialog: the program's only working window, on template 102.
//
// It owns the run's records for the program's whole life: one RunSettings
// (kept in step with the controls: every edit that loses focus and every
// radio click gathers all controls with the range checks), one
// ParameterLibrary and one ResultSeries (both refilled by each run and kept
// until the next). Its buttons pick the three paths, load and save settings
// files, switch detailed vegetation and start a run.
//
// Usage: CFluxDlg dlg; dlg.DoModal();
//
// fileTitle, which names a run's files, always follows inputPath: it is the
// input file's name without folder and last extension, whether the path
// was picked through the chooser or typed into its field.
#ifndef QSF_UI_FLUX_DLG_H_
#define QSF_UI_FLUX_DLG_H_

#include <string>

#include "engine/qsf.h"
#include "platform/gui/afxwin.h"
#include "run/run_options.h"

namespace qsf {

class CFluxDlg : public CDialog {
 public:
  explicit CFluxDlg(CWnd* pParent = nullptr);

  // The records as the dialog holds them (for inspection; the controls
  // are the way to change them).
  const RunSettings& settings() const { return m_settings; }
  const ParameterLibrary& library() const { return m_library; }
  const ResultSeries& results() const { return m_results; }
  // The options of the QSF button's runs: the record every front end fills
  // (the dialog shows none of them; tests and embedders set them here).
  RunOptions& runOptions() { return m_runOptions; }

  // The file-chooser filters.
  static constexpr const char* kInputFilter =
      "csv  ファイル   (*.csv)|*.csv|dat  ファイル   (*.dat)|*.dat|全ての ファイル   (*.*)|*.*|";
  static constexpr const char* kParameterFilter =
      "dat  ファイル   (*.prm.txt)|*.prm.txt|全ての ファイル   (*.*)|*.*|";
  static constexpr const char* kSettingsFilter = "Setting  File   (*.set.txt)|*.set.txt|";
  // The options every chooser of the dialog starts from.
  static constexpr DWORD kChooserFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;

  // The name Save Setting writes for the chosen `path`: ".set.txt" appended
  // unless the path is empty or already ends in exactly that.
  static std::string SettingsFileName(std::string path);
  // The folder of `path`: everything before its last separator ("" without one).
  static std::string FolderOf(const std::string& path);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnFieldChanged();
  void OnBrowseInput();
  void OnBrowseParameters();
  void OnBrowseOutputDir();
  void OnDetailedVegetation();
  void OnLoadSetting();
  void OnSaveSetting();
  void OnRun();

  DECLARE_MESSAGE_MAP()

 private:
  // The members derived from others, brought in line after every change of
  // the members (a gathering, a pick): fileTitle from inputPath.
  void MembersChanged();
  // Enables the edits of the detailed-vegetation classes when `detailed`,
  // those of the aggregate class otherwise; the others stay as they are.
  void EnableVegetationEdits(bool detailed);

  RunSettings m_settings;
  ParameterLibrary m_library;
  ResultSeries m_results;
  // The desktop program's runs end as they always have for a library with
  // no set for the run: "QSF successfully done." with empty results.
  RunOptions m_runOptions = [] {
    RunOptions o;
    o.failWithoutSets = false;
    return o;
  }();
  HICON m_hIcon;
};

}  // namespace qsf

#endif  // QSF_UI_FLUX_DLG_H_
