#include "files/settings_file.h"

#include <array>
#include <new>
#include <string>

#include "files/number_text.h"
#include "platform/afx.h"

namespace qsf {
namespace {

// The lines, one string each, in file order.
std::array<std::string, kSettingsLineCount> LinesOf(const RunSettings& settings) {
  std::array<std::string, kSettingsLineCount> lines;
  size_t n = 0;
  // "%s" ends the path at a NUL; a line feed in it would end the line and
  // let the rest pass for keys of its own, so it ends the path as well.
  std::string_view path = settings.parameterPath;
  path = path.substr(0, path.find_first_of(std::string_view("\0\n", 2)));
  lines[n++] = std::string(kSettingsParameterKey) + ":" + std::string(path) + "\n";
  for (LandCoverClass c : kAllClasses) {
    std::string& line = lines[n++];
    line = Info(c).settingsKey;
    line += ':';
    AppendLf(line, settings.fractionOf(c));
    line += '\n';
  }
  for (const SettingsIntegerKey& k : kSettingsIntegerKeys) {
    lines[n++] = std::string(k.key) + ":" + FormatD(settings.*k.member) + "\n";
  }
  return lines;
}

// A line without a colon has the empty key, which names nothing.
void ApplySettingsLine(std::string_view key, std::string_view value, RunSettings& settings) {
  if (key == kSettingsParameterKey) {
    settings.parameterPath = std::string(value);
    return;
  }
  for (LandCoverClass c : kAllClasses) {
    if (key == Info(c).settingsKey) {
      settings.fractionOf(c) = Atof(value);
      return;
    }
  }
  for (const SettingsIntegerKey& k : kSettingsIntegerKeys) {
    if (key == k.key) {
      settings.*k.member = Atoi(value);
      return;
    }
  }
}

// The error report of a failed save or load. Out of memory, even the
// report's own text may not be made; the fixed box needs none.
void ReportFailure(const CException& e) {
  try {
    e.ReportError();
  } catch (const std::bad_alloc&) {
    try {
      AfxMessageBox("Out of memory.");
    } catch (const std::bad_alloc&) {
      // Nothing is left to tell the user with; the false result still says it.
    }
  }
}

}  // namespace

std::string FormatSettings(const RunSettings& settings) {
  std::string text;
  for (const std::string& line : LinesOf(settings)) text += line;
  return text;
}

bool SettingsLines::Next(SettingsLine& out) {
  std::string_view line;
  if (!lines_.Next(line)) return false;
  out.line = ++lineNo_;
  out.text = UpToNul(line);
  const size_t colon = out.text.find(':');
  out.hasColon = colon != std::string_view::npos;
  out.key = out.hasColon ? out.text.substr(0, colon) : std::string_view();
  out.value = out.hasColon ? out.text.substr(colon + 1) : std::string_view();
  return true;
}

void ApplySettingsText(std::string_view text, RunSettings& settings) {
  SettingsLines lines(text);
  SettingsLine line;
  while (lines.Next(line)) {
    if (line.hasColon) ApplySettingsLine(line.key, line.value, settings);
  }
}

void ReportSettingsFileFailure(const platform::IoStatus* status) {
  if (status != nullptr) {
    ReportFailure(CFileException(*status));
  } else {
    ReportFailure(CMemoryException());
  }
}

bool SaveSettingsFile(const std::string& path, const RunSettings& settings) {
  try {
    CStdioFile file(path, CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText);
    for (const std::string& line : LinesOf(settings)) file.WriteString(line);
    file.Close();
    return true;
  } catch (const CException& e) {
    ReportFailure(e);
  } catch (const std::bad_alloc&) {
    // The framework's strings throw its memory exception; ours throw this.
    ReportFailure(CMemoryException());
  }
  return false;
}

bool LoadSettingsFile(const std::string& path, RunSettings& settings) {
  std::string bytes;
  return LoadSettingsFile(path, settings, bytes);
}

bool LoadSettingsFile(const std::string& path, RunSettings& settings, std::string& bytes) {
  try {
    // Into a copy, so that a load that fails halfway changes nothing.
    RunSettings loaded = settings;
    const platform::IoStatus status = platform::Files().ReadWholeFile(path, &bytes);
    if (!status.ok()) throw CFileException(status);
    // The lines as the framework's text file reads them.
    ApplySettingsText(bytes, loaded);
    settings = std::move(loaded);
    return true;
  } catch (const CException& e) {
    ReportFailure(e);
  } catch (const std::bad_alloc&) {
    ReportFailure(CMemoryException());
  }
  return false;
}

}  // namespace qsf
