#include "shell/failure_box.h"

#include <gtest/gtest.h>

#include "base/catalog.h"
#include "base/language.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kReport =
    "WebView2 shell: the window \"main\" has no web view: no runtime {url}: (0x80070002)";

TEST(FailureBox, SaysInEnglishWhatFailedAndWhereTheRuntimeIs) {
  EXPECT_EQ(missing_runtime_remedy("en"),
            "Velmora Switch needs the Microsoft Edge WebView2 Runtime. Get it from "
            "https://developer.microsoft.com/microsoft-edge/webview2/ and start Velmora Switch "
            "again.");
  EXPECT_EQ(failure_box_text("en", "the report", "the remedy"),
            "Velmora Switch has encountered a problem and needs to close.\n\nthe report\n\nthe "
            "remedy");
  EXPECT_EQ(failure_box_text("en", "the report", ""),
            "Velmora Switch has encountered a problem and needs to close.\n\nthe report");
}

// The report keeps the words it came with, in every language; only the box's own words and
// the remedy follow the language.
TEST(FailureBox, SpeaksEachLanguageAroundTheReportAsItCame) {
  for (const std::string_view language : kShippedLanguages) {
    const std::string remedy = missing_runtime_remedy(language);
    const std::string_view address = kWebView2RuntimeAddress;
    const std::size_t at = remedy.find(address);
    ASSERT_NE(at, std::string::npos) << language;
    EXPECT_EQ(remedy.find(address, at + 1), std::string::npos) << language;
    EXPECT_EQ(remedy.find('{'), std::string::npos) << language << ": " << remedy;
    // The product keeps its name, and the runtime the name Microsoft gives it.
    EXPECT_NE(remedy.find("Velmora Switch"), std::string::npos) << language;
    EXPECT_NE(remedy.find("WebView2 Runtime"), std::string::npos) << language;
    if (language != kSourceLanguage) {
      EXPECT_NE(remedy, missing_runtime_remedy("en")) << language;
    }

    const std::string text = failure_box_text(language, kReport, remedy);
    const std::string lead(catalog_text(language, "box.failure"));
    EXPECT_EQ(text, lead + "\n\n" + std::string(kReport) + "\n\n" + remedy) << language;
    if (language != kSourceLanguage) {
      EXPECT_NE(lead, catalog_text("en", "box.failure")) << language;
    }
  }
}

// A second start that finds the program running without a window tells so without the words of
// a failure, in the run's language.
TEST(FailureBox, ARunningProgramWithoutWindowIsToldWithoutTheFailureWords) {
  EXPECT_EQ(failure_box_text("en", running_without_window_text("en"),
                             running_without_window_remedy("en"), false),
            "Velmora Switch seems to be running already, but its window did not appear or does "
            "not respond.\n\nWait a moment and start it again, or end velmora-switch.exe in Task "
            "Manager.");
  for (const std::string_view language : kShippedLanguages) {
    const std::string text = running_without_window_text(language);
    const std::string remedy = running_without_window_remedy(language);
    EXPECT_NE(text.find("Velmora Switch"), std::string::npos) << language;
    EXPECT_NE(remedy.find("velmora-switch.exe"), std::string::npos) << language;
    if (language != kSourceLanguage) {
      EXPECT_NE(text, running_without_window_text("en")) << language;
      EXPECT_NE(remedy, running_without_window_remedy("en")) << language;
    }
  }
}

}  // namespace
}  // namespace velmora::shell
