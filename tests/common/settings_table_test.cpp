/*
 * Checks the worker's table of setting definitions against its readers and parsers and against two
 * files kept in the source tree. Each definition carries a name, a form, a fallback, an optional
 * list of values, a shown default and help text; the tests walk worker_settings() and check that
 * names are unique and found by find_setting, that every fallback reads with its form's reader,
 * that the shown default is built from the fallback, and that the README table and the example
 * environment file list exactly these settings. source_file reads paths relative to
 * LORVANE_SOURCE_DIR, which the build has to define.
 */
#include "worker/common/settings_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Reads the whole file as bytes; a missing file records a failure and yields an empty string, so
// the later comparisons fail rather than the test stopping.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(LORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// getline splits on '\n' only, so a last line without a newline is kept and a trailing newline
// adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

TEST(SettingsTable, NamesAreUniqueAndFoundByName) {
  std::set<std::string_view> names;
  for (const SettingDefinition* definition : worker_settings()) {
    // insert reports false for a repeated name; find_setting must return the very same definition
    // object, not just an equal one.
    EXPECT_TRUE(names.insert(definition->name).second) << definition->name;
    EXPECT_EQ(find_setting(definition->name), definition) << definition->name;
  }
  EXPECT_EQ(find_setting("LORVANE_NO_SUCH_SETTING"), nullptr);
}

// A default the worker's own parser refuses would stop it with its settings
// unset.
TEST(SettingsTable, EveryDefaultReadsWithItsParser) {
  const MapSettings unset;
  for (const SettingDefinition* definition : worker_settings()) {
    // A number or seconds setting with an empty fallback has no default: it must read as empty
    // text, and its numeric reader is not called since such readers refuse an empty value (as
    // LORVANE_SEGMENT_TOP_N shows below).
    if (definition->fallback.empty() && (definition->form == SettingForm::whole_number ||
                                         definition->form == SettingForm::decimal_seconds)) {
      // No default: unset, the module leaves the feature off.
      EXPECT_EQ(setting_text(unset, *definition), "") << definition->name;
      continue;
    }
    switch (definition->form) {
      case SettingForm::whole_number:
        EXPECT_NO_THROW((void)setting_whole_number(unset, *definition)) << definition->name;
        break;
      case SettingForm::decimal_seconds:
        EXPECT_NO_THROW((void)setting_seconds(unset, *definition)) << definition->name;
        break;
      // Switches keep no written fallback; unset, an on switch reads false and an off switch reads
      // true, which comparing with form == off_switch expresses.
      case SettingForm::on_switch:
      case SettingForm::off_switch:
        EXPECT_EQ(definition->fallback, "") << definition->name;
        EXPECT_EQ(setting_switch(unset, *definition), definition->form == SettingForm::off_switch)
            << definition->name;
        break;
      case SettingForm::text:
        EXPECT_EQ(setting_text(unset, *definition), definition->fallback) << definition->name;
        break;
    }
  }
}

TEST(SettingsTable, ReadersApplyTheDefaultAndTheEmptyRule) {
  struct Case {
    const SettingDefinition& definition;
    std::optional<std::string> value;
    std::string text;
  };
  // The empty rule is per setting: for poll seconds an empty value is kept as given, for tags mode
  // it falls back to "hybrid"; case is not folded, so "Query" stays as written.
  const Case cases[] = {
      {setting::k_poll_seconds, std::nullopt, "1.0"},
      {setting::k_poll_seconds, "", ""},  // an empty value is a value here
      {setting::k_poll_seconds, "2.5", "2.5"},
      {setting::k_tags_mode, std::nullopt, "hybrid"},
      {setting::k_tags_mode, "", "hybrid"},  // and the default there
      {setting::k_tags_mode, "Query", "Query"},
  };
  for (const Case& c : cases) {
    MapSettings settings;
    if (c.value) {
      settings.set(c.definition.name, *c.value);
    }
    EXPECT_EQ(setting_text(settings, c.definition), c.text)
        << c.definition.name << "=" << c.value.value_or("<unset>");
  }
  // An empty JPEG quality falls back to 85, while the same empty text for LORVANE_SEGMENT_TOP_N
  // throws an error that names the variable.
  EXPECT_EQ(
      setting_whole_number(MapSettings{{{"LORVANE_JPEG_QUALITY", ""}}}, setting::k_jpeg_quality),
      85);
  EXPECT_THAT(
      [] {
        (void)setting_whole_number(MapSettings{{{"LORVANE_SEGMENT_TOP_N", ""}}},
                                   setting::k_segment_top_n);
      },
      ThrowsMessage<SettingError>(HasSubstr("LORVANE_SEGMENT_TOP_N")));
  // The error quotes both name and value in the form NAME='value'.
  EXPECT_THAT(
      [] {
        (void)setting_seconds(MapSettings{{{"LORVANE_POLL_SECONDS", "soon"}}},
                              setting::k_poll_seconds);
      },
      ThrowsMessage<SettingError>(HasSubstr("LORVANE_POLL_SECONDS='soon'")));
  // "false" turns the off switch for generated names off, and "YES" turns retries on, since
  // on-switch words ignore case.
  EXPECT_FALSE(setting_switch(MapSettings{{{"LORVANE_GENERATE_NAMES", "false"}}},
                              setting::k_generate_names));
  EXPECT_TRUE(
      setting_switch(MapSettings{{{"LORVANE_RETRY_FAILED", "YES"}}}, setting::k_retry_failed));
}

// The shown default is made from the default: each rule of the README's
// "Default" column, then every row of the table against the first rule.
TEST(SettingsTable, ShownDefaultIsMadeFromTheDefault) {
  struct Case {
    std::string_view name;
    std::string_view fallback;
    SettingForm form;
    std::string_view note;
    std::string shown;
  };
  // A unit note appears only for a name ending in _BYTES whose value is a whole count of KiB or
  // more, in the largest whole unit: 65536 = 64 × 1024 gives 64 KiB, 268435456 = 256 × 1024² gives
  // 256 MiB, 3221225472 = 3 × 1024³ gives 3 GiB, while 1536, 512, 0 and the _SIDE value stay bare.
  // An empty fallback shows off or on for switches, "none" for text, or the note when there is
  // one.
  const Case cases[] = {
      {"LORVANE_X", "1.0", SettingForm::decimal_seconds, "", "`1.0`"},
      {"LORVANE_X", "https://h", SettingForm::text, "(a note)", "`https://h` (a note)"},
      {"LORVANE_X_BYTES", "65536", SettingForm::whole_number, "", "`65536` (64 KiB)"},
      {"LORVANE_X_BYTES", "268435456", SettingForm::whole_number, "", "`268435456` (256 MiB)"},
      {"LORVANE_X_BYTES", "3221225472", SettingForm::whole_number, "", "`3221225472` (3 GiB)"},
      {"LORVANE_X_BYTES", "1536", SettingForm::whole_number, "", "`1536`"},  // no whole unit
      {"LORVANE_X_BYTES", "512", SettingForm::whole_number, "", "`512`"},    // below one KiB
      {"LORVANE_X_BYTES", "0", SettingForm::whole_number, "", "`0`"},
      {"LORVANE_X_SIDE", "2048", SettingForm::whole_number, "", "`2048`"},  // not bytes
      {"LORVANE_X", "", SettingForm::on_switch, "", "off"},
      {"LORVANE_X", "", SettingForm::off_switch, "", "on"},
      {"LORVANE_X", "", SettingForm::text, "", "none"},
      {"LORVANE_X", "", SettingForm::text, "required with `x`", "required with `x`"},
      {"LORVANE_X", "", SettingForm::decimal_seconds, "unset (none)", "unset (none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(ShownDefault(c.name, c.fallback, c.form, c.note)), c.shown)
        << c.name << "=" << c.fallback;
  }
  for (const SettingDefinition* definition : worker_settings()) {
    const std::string shown(definition->shown_default);
    // rfind starting at position 0 can only match at the start, so this checks the shown default
    // begins with the backquoted fallback.
    if (!definition->fallback.empty()) {
      EXPECT_EQ(shown.rfind("`" + std::string(definition->fallback) + "`", 0), 0U)
          << definition->name;
    }
    EXPECT_FALSE(shown.empty()) << definition->name;
  }
}

// A setting with a fixed set of values defaults to one of them, and a switch
// knows exactly the words its parser turns it from its default with.
TEST(SettingsTable, EveryDefaultIsOneOfTheSettingsValues) {
  // The switch spellings in several cases, mixed with near misses, empty text, a leading space and
  // "2".
  const std::string_view words[] = {"1",   "true", "TRUE",  "Yes",   "yes",   "on",
                                    "y",   "0",    "false", "False", "FALSE", "no",
                                    "off", "n",    "",      " 1",    "2"};
  for (const SettingDefinition* definition : worker_settings()) {
    const std::span<const std::string_view> values = definition->values;
    // For on switches the word is lower-cased before the lookup, since that parser ignores case;
    // off-switch words are looked up exactly as written.
    const auto known = [&](std::string_view word, bool lowered) {
      const std::string compared = lowered ? to_lower(word) : std::string(word);
      return std::find(values.begin(), values.end(), compared) != values.end();
    };
    switch (definition->form) {
      case SettingForm::on_switch:
        for (const std::string_view word : words) {
          EXPECT_EQ(parse_on_switch(word), known(word, true))
              << definition->name << " '" << word << "'";
        }
        break;
      case SettingForm::off_switch:
        for (const std::string_view word : words) {
          // parse_off_switch returns whether the switch stays on, so its negation must be true
          // exactly for the words in the definition's values.
          EXPECT_EQ(!parse_off_switch(word), known(word, false))
              << definition->name << " '" << word << "'";
        }
        break;
      case SettingForm::text:
      case SettingForm::whole_number:
      case SettingForm::decimal_seconds:
        // Only settings with a fixed list are checked: the fallback must be one of the listed
        // values, compared as written.
        if (!values.empty()) {
          EXPECT_TRUE(known(definition->fallback, false)) << definition->name;
        }
        break;
    }
  }
}

// The README's configuration table is the definitions' default and help
// columns, one row per setting, in the table's order.
TEST(SettingsTable, ReadmeTableMatchesTheDefinitions) {
  // A row is a backquoted upper-case name and two cells; rows whose name find_setting doesn't know
  // are skipped, so other tables in the README don't count. Comparing whole vectors checks count,
  // order and cell text at once.
  const std::regex row(R"(^\| `([A-Z_]+)` \| (.*) \| (.*) \|$)");
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(source_file("README.md"))) {
    std::smatch m;
    if (std::regex_match(line, m, row) && find_setting(m[1].str()) != nullptr) {
      rows.push_back({m[1].str(), m[2].str(), m[3].str()});
    }
  }
  std::vector<std::vector<std::string>> expected;
  for (const SettingDefinition* definition : worker_settings()) {
    expected.push_back({std::string(definition->name), std::string(definition->shown_default),
                        std::string(definition->help)});
  }
  EXPECT_EQ(rows, expected);
}

// The example environment file names every setting once, only settings the
// worker reads, and a commented line shows the default that applies.
TEST(SettingsTable, EnvironmentExampleMatchesTheDefinitions) {
  // Both plain and commented assignments count; a leading '#' marks a line that only shows the
  // value.
  const std::regex assignment(R"(^#?([A-Z][A-Z0-9_]*)=(.*)$)");
  std::map<std::string, int> seen;
  for (const std::string& line : lines_of(source_file("packaging/lorvane-worker.env.example"))) {
    std::smatch m;
    if (!std::regex_match(line, m, assignment)) {
      continue;
    }
    const std::string name = m[1].str();
    const SettingDefinition* definition = find_setting(name);
    // ASSERT stops the test at the first name the worker doesn't read.
    ASSERT_NE(definition, nullptr) << "the worker reads no " << name;
    ++seen[name];
    const bool commented = line.front() == '#';
    // A commented line for a setting with a fallback must show exactly that fallback; uncommented
    // lines and settings without a fallback may hold any value.
    if (commented && !definition->fallback.empty()) {
      EXPECT_EQ(m[2].str(), definition->fallback) << line;
    }
  }
  for (const SettingDefinition* definition : worker_settings()) {
    // operator[] yields zero for a name never seen, so both a missing setting and a repeated one
    // fail here.
    EXPECT_EQ(seen[std::string(definition->name)], 1) << definition->name;
  }
}

}  // namespace
}  // namespace lorvane
