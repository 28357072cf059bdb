// Texts the strategy module shows or hands out, in one place.
#pragma once

#include "rules/settings.hpp"

#include <locale>
#include <sstream>
#include <string>

namespace velmora::texts {

inline constexpr const char *kModuleName = "Velmora";

// process_pellum_data's doc text, with the settings step's own defaults.
inline const char *process_pellum_data_doc() {
    static const std::string doc = [] {
        std::ostringstream divisor;  // 3.0 reads "3", as the text has always had it
        divisor.imbue(std::locale::classic());
        divisor << rules::kDefaultDivisor;
        return std::string("\n"
                           "    Parse HTML form data for Pellum.\n"
                           "\n"
                           "    Accepted/tolerant keys:\n"
                           "      - batches  | pellum_batches         : odd integer >= 1 (default ") +
               std::to_string(rules::kDefaultBatches) +
               ")\n"
               "      - divisor  | pellum_divisor         : float > 0 (default " +
               divisor.str() +
               ")\n"
               "      - ec       | pellum_ec              : one of {\"red\",\"black\",\"even\",\"odd\",\"high\",\"low\"} "
               "(default \"" +
               rules::kKinds[rules::kDefaultKind] +
               "\")\n"
               "\n"
               "    Returns normalized tuple: (batches:int, divisor:float, ec_kind:str)\n"
               "    ";
    }();
    return doc.c_str();
}

// Live run.
inline constexpr const char *kStrategyName = "Velmora";  // graph label, report's strategy name
inline constexpr const char *kLiveStatsTitle = "Live Stats";
inline constexpr const char *kLiveStatsIcon = "assets/Quintarra_logo.ico";
inline constexpr const char *kManualEntryTitle = "Input";
inline constexpr const char *kManualEntryPrompt = "Enter the result:";

// End-of-run report.
// The outcome's names are the rules' own (rules/live_rules.hpp).
inline constexpr const char *kReportDateFormat = "%d/%m/%Y";
// The report's sender: this environment variable when set and not empty,
// else the default address.
inline constexpr const char *kFromAddrVariable = "VELMORA_FROM_ADDR";
inline constexpr const char *kDefaultFromAddr = "velmora@localhost";

// The simulator's verdicts and the offline calculations' notices.
inline constexpr const char *kVerdictYes = "yes";
inline constexpr const char *kVerdictNo = "no";
inline constexpr const char *kPercentageStart = "Please wait while calculating the probability ...";
inline constexpr const char *kOptimalStart = "Please wait while calculating the optimal base unit ...";

}  // namespace velmora::texts
