// The full-lyrics drawer without AppKit: its geometry, identifiers, row styles and the rules
// for which index may become current and which double-click seeks.
#pragma once

#include <cstddef>

namespace tunelo::drawer {

struct Rect {
    double x, y, width, height;
};

// The panel's content size; every other rectangle is laid out from it.
constexpr double kPanelWidth = 420.0;
constexpr double kPanelHeight = 520.0;

// Where every launch opens the panel (screen points); nothing saves a moved panel.
constexpr Rect kPanelRect{150.0, 150.0, kPanelWidth, kPanelHeight};
constexpr Rect kBackgroundRect{0.0, 0.0, kPanelWidth, kPanelHeight};
// 15 points free at the left, right and bottom, 35 at the top of the content area.
constexpr Rect kScrollRect{15.0, 15.0, kPanelWidth - 30.0, kPanelHeight - 50.0};
constexpr double kColumnWidth = kPanelWidth - 50.0;
constexpr Rect kRowViewRect{0.0, 0.0, 380.0, 28.0};
constexpr Rect kLabelRect{10.0, 2.0, 360.0, 24.0};
// The table's row height governs the layout; the row view's own 28 points do not.
constexpr double kRowHeight = 30.0;

constexpr long kFloatingWindowLevel = 3;
constexpr long kBackingBuffered = 2;

constexpr const char* kPanelTitle = "Tunelo Full Lyrics";
constexpr const char* kColumnIdentifier = "LyricsColumn";
constexpr const char* kCellIdentifier = "LyricCell";
constexpr const char* kDoubleAction = "rowDoubleClicked:";
constexpr const char* kDefaultPlayer = "Spotify";

enum class Weight { Medium, Bold };

// A colour as AppKit makes it: red, green, blue and alpha, or (grey) white and alpha.
struct Colour {
    bool grey;
    double red_or_white, green, blue, alpha;
};

struct RowStyle {
    const char* prefix; // put before the line's text
    double font_size;
    Weight weight;
    Colour colour;
};

// The current row: "▶ " and the text, 15-point bold, opaque light cyan.
constexpr RowStyle kCurrentRow{"\xE2\x96\xB6 ", 15.0, Weight::Bold, {false, 0.3, 0.9, 1.0, 1.0}};
// Every other row: the text unchanged, 13-point medium, light grey at 85 % opacity.
constexpr RowStyle kOtherRow{"", 13.0, Weight::Medium, {true, 0.85, 0.0, 0.0, 0.85}};

inline const RowStyle& row_style(bool current) {
    return current ? kCurrentRow : kOtherRow;
}

// A row of a table of `count` lines. An index outside the rows (-1 included) marks none: the
// highlight stays where it was, and a double-click there seeks nothing.
inline bool is_row(long long index, std::size_t count) {
    return index >= 0 && static_cast<unsigned long long>(index) < count;
}

} // namespace tunelo::drawer
