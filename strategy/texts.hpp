// Texts the strategy module shows or hands out, in one place.
#pragma once

namespace velmora::texts {

inline constexpr const char *kModuleName = "Velmora";

inline constexpr const char *kProcessPellumDataDoc =
    "\n"
    "    Parse HTML form data for Pellum.\n"
    "\n"
    "    Accepted/tolerant keys:\n"
    "      - batches  | pellum_batches         : odd integer >= 1 (default 5)\n"
    "      - divisor  | pellum_divisor         : float > 0 (default 3)\n"
    "      - ec       | pellum_ec              : one of {\"red\",\"black\",\"even\",\"odd\",\"high\",\"low\"} (default \"red\")\n"
    "\n"
    "    Returns normalized tuple: (batches:int, divisor:float, ec_kind:str)\n"
    "    ";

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
