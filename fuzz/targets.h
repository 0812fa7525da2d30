// The fuzz targets: each takes one input's bytes, runs a reader (or a save
// and a load) on them, and checks what must hold for every input. A broken
// rule aborts, so libFuzzer keeps the input and the corpus replay in the
// normal test suite fails on it.
//
// The same functions serve the libFuzzer programs (fuzz/entry.cpp, built
// with clang when QSF_FUZZ is on) and the replay of fuzz/corpus and
// fuzz/crashes in the ordinary build (reliability/corpus_replay_test.cpp).
#ifndef QSF_FUZZ_TARGETS_H_
#define QSF_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qsf::fuzz {

// Bytes → ParseForcingFile, and the same bytes as a file → ReadForcingFile.
int FuzzForcingReader(const std::uint8_t* data, std::size_t size);
// Bytes → ParseParameterFile, and as a file → ReadParameterFile.
int FuzzParameterReader(const std::uint8_t* data, std::size_t size);
// Bytes → ApplySettingsText, and as a file → LoadSettingsFile.
int FuzzSettingsLoader(const std::uint8_t* data, std::size_t size);
// Bytes → a RunSettings (eight fractions as raw doubles, three ints, the
// rest the parameter path) → SaveSettingsFile → LoadSettingsFile; what was
// saved must load back at the format's precision (see SavedPathReadsAs and
// the checks in the target).
int FuzzSettingsRoundTrip(const std::uint8_t* data, std::size_t size);
// Bytes → a double formatted as "%lf" and a field read as atof reads it,
// each against the C library.
int FuzzNumberText(const std::uint8_t* data, std::size_t size);

// Byte 0 picks the importer's options (layout, columns, separator, times),
// the rest is the source file → import::Convert; on success the output must
// be a whole-day grid of consecutive end labels and readable values.
int FuzzImporter(const std::uint8_t* data, std::size_t size);
// The byte 0 that reads the rest in the layout import::kLayouts[index] and
// with no other option (the seeds of each layout's sample); -1 when none.
int ImporterChoiceOf(std::size_t layoutIndex);
// "FORMAT\nTEXT" → ParseWithFormat and ParseTimeLabel; what reads must
// format and read back to the same minute.
int FuzzTimeStamps(const std::uint8_t* data, std::size_t size);
// Byte 0 picks the rate and the vegetation flag, the rest is one file's
// bytes → every check; findings name a file and a line inside it.
int FuzzInputChecks(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // folder name under fuzz/corpus and fuzz/crashes
  int (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr Target kTargets[] = {
    {"forcing_reader", FuzzForcingReader},   {"parameter_reader", FuzzParameterReader},
    {"settings_loader", FuzzSettingsLoader}, {"settings_roundtrip", FuzzSettingsRoundTrip},
    {"number_text", FuzzNumberText},         {"importer", FuzzImporter},
    {"time_stamps", FuzzTimeStamps},         {"input_checks", FuzzInputChecks},
};

// What a saved parameter path reads back as: the bytes before its first NUL
// or line feed, less one carriage return that then ends them (a reader takes
// CR LF as the line end).
std::string SavedPathReadsAs(std::string_view path);

}  // namespace qsf::fuzz

#endif  // QSF_FUZZ_TARGETS_H_
