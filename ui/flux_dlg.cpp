#include "ui/flux_dlg.h"

#include <cstdio>
#include <iterator>

#include "run/run_command.h"
#include "files/input_checks.h"
#include "files/settings_file.h"
#include "platform/platform.h"
#include "res/qsf_resources.h"
#include "res/resource.h"
#include "ui/about_dlg.h"
#include "ui/folder_chooser.h"

namespace qsf {

namespace {

// A class's fraction edit must be in the dialog template, as an edit.
constexpr bool TemplateHasEdit(int id) {
  for (const gui::ControlTemplate& control : res::kMainControls) {
    if (control.id == id) return control.kind == gui::ControlKind::kEdit;
  }
  return false;
}
constexpr bool EveryClassHasItsEdit() {
  for (const LandCoverInfo& row : kLandCover) {
    if (!TemplateHasEdit(row.editControl)) return false;
  }
  return true;
}
static_assert(EveryClassHasItsEdit(),
              "res/qsf_resources.h: every land-cover class needs its fraction edit in the "
              "main dialog's template");

// Each class's edit, in class order, as res/resource.h names it: the table's
// literal ids and the resource script's macros must be the same numbers.
constexpr int kFractionEdits[] = {IDC_VEG_FRACTION,  IDC_TREE_FRACTION, IDC_GRASS_FRACTION,
                                  IDC_CROP_FRACTION, IDC_PAVE_FRACTION, IDC_BLD_FRACTION,
                                  IDC_SOIL_FRACTION, IDC_WATER_FRACTION};
static_assert(std::size(kFractionEdits) == kClassCount,
              "res/resource.h: a new land-cover class needs its IDC_*_FRACTION here");
constexpr bool TableNamesTheEdits() {
  for (int i = 0; i < kClassCount; ++i) {
    if (kLandCover[i].editControl != kFractionEdits[i]) return false;
  }
  return true;
}
static_assert(TableNamesTheEdits(),
              "engine/qsf.h's kLandCover and res/resource.h differ on a class's edit id");

// The message map's entry for every class's edit.
constexpr bool IsFractionEdit(int id) {
  for (const LandCoverInfo& row : kLandCover) {
    if (row.editControl == id) return true;
  }
  return false;
}

constexpr std::string_view kSettingsExtension = ".set.txt";
constexpr std::string_view kBrowseCaption = "...";

HICON LoadMainIcon() {
  // The icon is a module resource; without an application object (a dialog
  // made on its own, as in tests) it is looked up directly.
  const CWinApp* app = AfxGetApp();
  return app != nullptr ? app->LoadIcon(IDR_MAINFRAME) : gui::FindIcon(IDR_MAINFRAME);
}

void EnableControl(CWnd* dialog, int id, bool enable) {
  // An id that is not in the dialog is skipped.
  if (CWnd* control = dialog->GetDlgItem(id)) control->EnableWindow(enable ? TRUE : FALSE);
}

}  // namespace

BEGIN_MESSAGE_MAP(CFluxDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_EN_KILLFOCUS(IDC_INPUT_PATH, OnFieldChanged)
ON_BN_CLICKED(IDC_BROWSE_INPUT, OnBrowseInput)
ON_BN_CLICKED(IDC_BROWSE_PARAMETERS, OnBrowseParameters)
ON_BN_CLICKED(IDC_BROWSE_OUTPUT_DIR, OnBrowseOutputDir)
ON_BN_CLICKED(IDC_DETAILED_VEGETATION, OnDetailedVegetation)
ON_BN_CLICKED(IDC_RUN, OnRun)
ON_BN_CLICKED(IDC_LOAD_SETTING, OnLoadSetting)
ON_BN_CLICKED(IDC_SAVE_SETTING, OnSaveSetting)
ON_BN_CLICKED(IDC_RUN_PER_DAY_24, OnFieldChanged)
ON_BN_CLICKED(IDC_RUN_PER_DAY_48, OnFieldChanged)
ON_EN_KILLFOCUS(IDC_PARAMETER_PATH, OnFieldChanged)
ON_EN_KILLFOCUS(IDC_OUTPUT_DIR, OnFieldChanged)
ON_CONTROL_FOR(EN_KILLFOCUS, IsFractionEdit, OnFieldChanged)
ON_EN_KILLFOCUS(IDC_BOOTSTRAP_NUM, OnFieldChanged)
END_MESSAGE_MAP()

CFluxDlg::CFluxDlg(CWnd* pParent) : CDialog(IDD_QSF_DIALOG, pParent), m_hIcon(LoadMainIcon()) {}

std::string CFluxDlg::SettingsFileName(std::string path) {
  // "site" becomes "site.set.txt", a name that already ends so is kept, and "site.txt" becomes
  // "site.txt.set.txt". An empty path stays empty.
  if (!path.empty() && !path.ends_with(kSettingsExtension)) path += kSettingsExtension;
  return path;
}

std::string CFluxDlg::FolderOf(const std::string& path) {
  // The result has no trailing separator, and a bare file name gives an empty string.
  const std::string::size_type separator = path.rfind(platform::kPathSeparator);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

void CFluxDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_INPUT_PATH, m_settings.inputPath);
  DDX_Text(pDX, IDC_PARAMETER_PATH, m_settings.parameterPath);
  DDX_Text(pDX, IDC_OUTPUT_DIR, m_settings.outputDir);
  for (LandCoverClass c : kAllClasses) {
    DDX_Text(pDX, Info(c).editControl, m_settings.fractionOf(c));
    DDV_MinMaxDouble(pDX, m_settings.fractionOf(c), 0, 1);
  }
  DDX_Check(pDX, IDC_DETAILED_VEGETATION, m_settings.detailedVegetation);
  DDX_Text(pDX, IDC_BOOTSTRAP_NUM, m_settings.bootstrapCount);
  DDV_MinMaxInt(pDX, m_settings.bootstrapCount, 1, kMaxBootstrap);
  DDX_Radio(pDX, IDC_RUN_PER_DAY_24, m_settings.runPerDayChoice);
  // The input path is gathered first and cannot fail, so even a gathering
  // stopped by a bad number has taken it in.
  if (pDX->m_bSaveAndValidate) MembersChanged();
}

void CFluxDlg::MembersChanged() {
  // A path typed after an earlier pick must not leave the old site's name
  // on the new site's results (and over the old site's files).
  m_settings.fileTitle = FileTitleOf(m_settings.inputPath);
}

BOOL CFluxDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // Windows uses the low four bits of a system command itself, and OnSysCommand masks them off, so
  // an id with any of them set would never match there.
  static_assert((IDM_ABOUTBOX & 0xFFF0) == IDM_ABOUTBOX, "a system command id");
  // With FALSE this is the window's own copy of the system menu, which may be changed.
  if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
    const std::string aboutText = AfxLoadString(IDS_ABOUTBOX);
    if (!aboutText.empty()) {
      sysMenu->AppendMenu(MF_SEPARATOR);
      sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
    }
  }

  // The template leaves the browse buttons without a caption.
  for (int id : {IDC_BROWSE_INPUT, IDC_BROWSE_PARAMETERS, IDC_BROWSE_OUTPUT_DIR}) {
    CWnd* button = GetDlgItem(id);
    std::string caption;
    if (button != nullptr) button->GetWindowText(caption);
    // A caption set in the template is kept.
    if (button != nullptr && caption.empty()) button->SetWindowText(kBrowseCaption);
  }

  // Matches the default flag 0: aggregate vegetation on, its parts off.
  EnableVegetationEdits(false);

  // TRUE sets the large icon and FALSE the small one.
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  // TRUE leaves it to the framework to set the first focus.
  return TRUE;
}

void CFluxDlg::EnableVegetationEdits(bool detailed) {
  // The aggregate edit and the edits of its parts are never enabled together: detailed turns the
  // parts on and the aggregate off. Classes with any other participation are left as they are.
  for (const LandCoverInfo& row : kLandCover) {
    if (row.participation == Participation::kDetailedVegetation) {
      EnableControl(this, row.editControl, detailed);
    } else if (row.participation == Participation::kAggregateVegetation) {
      EnableControl(this, row.editControl, !detailed);
    }
  }
}

void CFluxDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CFluxDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  // Creating the paint context also validates the window; without it Windows would keep sending
  // paint messages.
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  CRect rect;
  GetClientRect(&rect);
  // Centres the icon, rounding an odd remainder up: a width of 35 with a 32 wide icon gives (35 -
  // 32 + 1) / 2 = 2.
  const int x = (rect.Width() - iconWidth + 1) / 2;
  const int y = (rect.Height() - iconHeight + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CFluxDlg::OnQueryDragIcon() { return m_hIcon; }

void CFluxDlg::OnFieldChanged() { UpdateData(TRUE); }

void CFluxDlg::OnBrowseInput() {
  CFileDialog chooser(TRUE, nullptr, nullptr, kChooserFlags, kInputFilter);
  if (chooser.DoModal() != IDOK) return;
  m_settings.inputPath = chooser.GetPathName();
  // The path was set directly and not through a gathering, so the file title has to be renewed
  // here.
  MembersChanged();
  // Only an empty output folder is filled in; one already chosen stays.
  if (m_settings.outputDir.empty()) m_settings.outputDir = FolderOf(m_settings.inputPath);
  UpdateData(FALSE);
}

void CFluxDlg::OnBrowseParameters() {
  CFileDialog chooser(TRUE, nullptr, nullptr, kChooserFlags, kParameterFilter);
  if (chooser.DoModal() != IDOK) return;
  m_settings.parameterPath = chooser.GetPathName();
  UpdateData(FALSE);
}

void CFluxDlg::OnBrowseOutputDir() {
  CFolderChooser chooser(0, nullptr, 0);
  // Gathers first, so that the write-back after a choice does not undo what was typed.
  UpdateData(TRUE);
  if (chooser.Browse() == 1) {
    m_settings.outputDir = chooser.ChosenPath();
    UpdateData(FALSE);
  }
}

void CFluxDlg::OnDetailedVegetation() {
  // The flag must be gathered before it is used, since the click has changed only the control.
  UpdateData(TRUE);
  EnableVegetationEdits(m_settings.detailedVegetation == 1);
  UpdateData(FALSE);
}

void CFluxDlg::OnLoadSetting() {
  CFileDialog chooser(TRUE, nullptr, nullptr, kChooserFlags, kSettingsFilter);
  if (chooser.DoModal() != IDOK) return;
  if (LoadSettingsFile(chooser.GetPathName(), m_settings)) {
    // The loaded values must reach the controls first: OnDetailedVegetation gathers them again,
    // and would otherwise replace the loaded settings with the old contents of the dialog.
    UpdateData(FALSE);
    OnDetailedVegetation();
  }
}

void CFluxDlg::OnSaveSetting() {
  // Takes in the current fields before the chooser opens.
  UpdateData(TRUE);
  CFileDialog chooser(FALSE, nullptr, nullptr, kChooserFlags, kSettingsFilter);
  // Saving is how a settings file comes to exist, so a new name must do.
  chooser.m_ofn.Flags &= ~OFN_FILEMUSTEXIST;
  if (chooser.DoModal() != IDOK) return;
  const std::string path = SettingsFileName(chooser.GetPathName());
  UpdateData(TRUE);
  SaveSettingsFile(path, m_settings);  // a failure has shown its own box
}

void CFluxDlg::OnRun() {
  // Off the window's thread, which keeps the dialog painted and movable;
  // the controls stay inert until the run is over. The gathering reads the
  // controls, so it runs on the window thread.
  AfxRunOffTheWindowThread(this, [this] {
    RunOptions options = m_runOptions;
    options.ensemble.progress = [given = options.ensemble.progress](int done, int total) {
      if (given) given(done, total);
      AfxShowRunProgress(done, total);
    };
    RunCommand(
        m_settings, m_library, m_results,
        [this] { AfxCallOnWindowThread([this] { UpdateData(TRUE); }); }, options, {},
        [](const std::vector<checks::Finding>& all) {
          // The checks' warnings go where a terminal sees them; the boxes stay.
          std::vector<checks::Finding> findings = all;
          std::erase_if(findings, [](const checks::Finding& f) { return f.note; });
          std::fputs(checks::FormatFindings("qsf", findings).c_str(), stderr);
        });
  });
}

}  // namespace qsf
