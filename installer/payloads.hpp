// Texts the installer writes into the host's page and script or prints, in
// one place.
//
// A payload is written line by line as (indentation, text, trailing blanks):
// the host's page keeps its own deep indentation, and some of its lines carry
// blanks at the end that must come out byte for byte. Every payload begins
// with a line feed, and each of its lines ends with one.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::installer {

inline constexpr const char *kModuleName = "Add_strategy_Velmora";

struct TextLine {
    int indent;
    const char *text;
    int trailing_blanks;
};

inline std::string line_text(const TextLine &line) {
    return std::string(static_cast<std::size_t>(line.indent), ' ') + line.text +
           std::string(static_cast<std::size_t>(line.trailing_blanks), ' ');
}

template <std::size_t N>
std::string payload_text(const TextLine (&lines)[N]) {
    std::string text = "\n";
    for (const TextLine &line : lines) {
        text += line_text(line);
        text += '\n';
    }
    return text;
}

// code1: the strategy's entry in the host's strategy dropdown.
inline constexpr TextLine kDropdownOption[] = {
    {44, "<option value=\"Velmora\">Velmora</option>", 0},
};

// code2: the three settings containers. It ends with the divisor container
// still open; the host's closing line after the anchor field, written a second
// time by the two-line insertion, closes it.
inline constexpr TextLine kSettingsBlock[] = {
    {36, "<div id=\"pellum_ec_container\" class=\"hidden\">", 0},
    {40, "<select id=\"pellum_ec\" name=\"pellum_ec\">", 0},
    {44, "<option value=\"\" disabled selected>Select an even bet:</option>", 0},
    {44, "<option value=\"red\">Red</option>", 0},
    {44, "<option value=\"black\">Black</option>", 0},
    {44, "<option value=\"even\">Even</option>", 0},
    {44, "<option value=\"odd\">Odd</option>", 0},
    {44, "<option value=\"low\">Low</option>", 0},
    {44, "<option value=\"high\">High</option>", 0},
    {40, "</select>", 0},
    {36, "</div>", 0},
    {0, "", 0},
    {36, "<div id=\"pellum_batches_container\" class=\"hidden\">", 0},
    // \xE2\x80\xA6 is the horizontal ellipsis, spelled as UTF-8 bytes so the
    // source's own encoding cannot change it.
    {40,
     "<input type=\"number\" id=\"pellum_batches\" name=\"pellum_batches\" placeholder=\"Batches (Odd)\" "
     "min=\"1\" step=\"2\" inputmode=\"numeric\" pattern=\"[0-9]*\" title=\"Odd numbers only (1, 3, 5, "
     "\xE2\x80\xA6)\" oninput=\"this.setCustomValidity(this.validity.stepMismatch ? 'Please enter an odd "
     "number.' : '')\">",
     0},
    {36, "</div>", 1},
    {36, "<div id=\"pellum_divisor_container\" class=\"hidden\">", 0},
    {40,
     "<input type=\"number\" id=\"pellum_divisor\" name=\"pellum_divisor\" placeholder=\"Divisor (multiple "
     "of 0.5)\" min=\"1\" step=\"0.5\">",
     6},
};

// code3: the call that registers the toggle, placed right after the host's
// own toggle call.
inline constexpr TextLine kToggleCall[] = {
    {0, "toggleVelmoraOptions();", 0},
};

// code4: the toggle function. It ends inside the else branch; the host's three
// closing lines after the anchor, written a second time by the three-line
// insertion, complete it.
inline constexpr TextLine kToggleFunction[] = {
    {0, "function toggleVelmoraOptions() {", 0},
    {4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0},
    {4, "var PellumEvenBetContainer = document.getElementById('pellum_ec_container');", 1},
    {4, "var PellumEvenBet = document.getElementById('pellum_ec');", 1},
    {4, "var PellumBatchesContainer = document.getElementById('pellum_batches_container');", 1},
    {4, "var PellumBatches = document.getElementById('pellum_batches');", 1},
    {4, "var PellumDivisorContainer = document.getElementById('pellum_divisor_container');", 1},
    {4, "var PellumDivisor = document.getElementById('pellum_divisor');", 0},
    {4, "", 0},
    {4, "// Event listener for strategy selection", 0},
    {4, "strategyDropdown.addEventListener('change', function () {", 0},
    {8, "if (this.value === 'Velmora') {", 0},
    {12, "PellumEvenBetContainer.classList.remove('hidden');", 1},
    {12, "PellumBatchesContainer.classList.remove('hidden');", 0},
    {12, "PellumDivisorContainer.classList.remove('hidden');", 5},
    {8, "} else {", 0},
    {12, "PellumEvenBetContainer.classList.add('hidden');", 2},
    {12, "PellumEvenBet.value = \"\";", 0},
    {12, "PellumBatchesContainer.classList.add('hidden');", 2},
    {12, "PellumBatches.value = \"\";", 1},
    {12, "PellumDivisorContainer.classList.add('hidden');", 1},
    {12, "PellumDivisor.value = \"\";", 0},
};

// The anchor texts of the four installation steps.
inline constexpr TextLine kCorvessaOptionAnchor = {0, "<option value=\"Corvessa\">Corvessa</option>", 1};
inline constexpr TextLine kTiberlinFieldAnchor = {
    40,
    "<input type=\"number\" id=\"tiberlin_center_input\" name=\"tiberlin_center\" placeholder=\"Tiberlin\" "
    "min=\"1\" max=\"36\">",
    0};
inline constexpr TextLine kHarnabyCallAnchor = {0, "toggleHarnabyOptions();", 0};
inline constexpr TextLine kTiberlinClearAnchor = {0, "tiberlinInput.value = \"\";", 0};

// What shows that a step's payload is already in its file: a line holding
// the text, or, for the toggle call, a line that is exactly the call as the
// payload writes it.
inline constexpr const char *kOptionInstalled = "<option value=\"Velmora\">Velmora</option>";
inline constexpr const char *kSettingsInstalled = "id=\"pellum_ec_container\"";
inline constexpr const char *kToggleCallInstalled = "toggleVelmoraOptions();";
inline constexpr const char *kToggleFunctionInstalled = "function toggleVelmoraOptions() {";

// Printed lines.
inline constexpr const char *kNotFoundBefore = "Target line '";
inline constexpr const char *kNotFoundAfter = "' not found in file. Code not added.";
inline constexpr const char *kErrorPrefix = "An error occurred: ";
inline constexpr const char *kAlreadyInstalledBefore = "Velmora is already installed in ";
inline constexpr const char *kAlreadyInstalledAfter = "; nothing was added.";

// Error descriptions of the insertion functions.
inline constexpr const char *kTooFewLines = "fewer than three lines follow the target line";

}  // namespace velmora::installer
